// Thin RAII layer over the SQLite C API: a connection, prepared statements
// (owned, or leased from the connection's cache so hot statements are prepared
// once and reused), a session object for patch recording, and the error value
// every call returns instead of a status code. Values reach SQL only through
// bound parameters; the getters that read row and column numbers check their
// range and fail rather than wrap.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#if !defined(SQLITE_ENABLE_SESSION) || !defined(SQLITE_ENABLE_PREUPDATE_HOOK)
#error "the store needs SQLite's session and pre-update-hook interfaces enabled"
#endif

namespace tabrin::store::sqlite {

/// A failed SQLite call: its result code and the text to show.
struct Error {
  int code = SQLITE_ERROR;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

/// Whether SQLite, or an allocation the store made, ran out of memory; SQLite
/// reports some such failures as an I/O error of its own kind.
inline bool is_out_of_memory(const Error& error) {
  return (error.code & 0xff) == SQLITE_NOMEM || error.code == SQLITE_IOERR_NOMEM;
}

/// The failure of an allocation that threw, as SQLite reports its own.
inline Error out_of_memory() {
  return Error{SQLITE_NOMEM, "out of memory"};
}

/// One bound parameter: NULL, a 64-bit integer or UTF-8 text.
using Param = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

class Connection;

/// A prepared statement, finalized when dropped.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  /// Parameter indexes are 1-based, as in SQL.
  [[nodiscard]] Result<void> bind_text(int index, std::string_view text);
  [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<void> bind_null(int index);
  /// Binds `text` without copying it, for per-row writes where copying every
  /// text shows. SQLite reads it on each step, so it must outlive every step
  /// until it is rebound or the bindings are cleared.
  [[nodiscard]] Result<void> bind_borrowed_text(int index, std::string_view text);
  /// Binds the parameters to indexes 1, 2, ... in order.
  [[nodiscard]] Result<void> bind_all(std::initializer_list<Param> params);

  /// Advances one row: true when a row is ready, false when the statement is done.
  [[nodiscard]] Result<bool> step();
  /// Steps to completion, for statements that return no rows.
  [[nodiscard]] Result<void> run();
  /// Makes the statement ready to run again; bindings are cleared as well.
  void reset();

  /// Column getters for the current row; indexes are 0-based, as in SQLite.
  int column_type(int index) const;
  bool column_is_null(int index) const { return column_type(index) == SQLITE_NULL; }
  std::int64_t column_int64(int index) const;
  std::string column_text(int index) const;
  std::optional<std::string> column_opt_text(int index) const;
  /// An integer in 0..4294967295, or an error naming `what` (such as "cell.row").
  [[nodiscard]] Result<std::uint32_t> column_u32(int index, std::string_view what) const;
  /// NULL gives none; otherwise as column_u32.
  [[nodiscard]] Result<std::optional<std::uint32_t>> column_opt_u32(int index,
                                                                    std::string_view what) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  [[nodiscard]] Result<void> check_bind(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
};

/// A statement borrowed from a connection's cache, reset and handed back when
/// dropped. Falls back to owning a fresh statement when the cached one is busy
/// (a nested use of the same SQL text).
class CachedStatement {
 public:
  CachedStatement(Statement* cached, bool* in_use) : cached_(cached), in_use_(in_use) {}
  explicit CachedStatement(Statement owned) : owned_(std::move(owned)) {}
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return cached_ != nullptr ? *cached_ : owned_; }
  Statement* operator->() { return &**this; }

 private:
  Statement* cached_ = nullptr;
  bool* in_use_ = nullptr;
  Statement owned_;
};

/// One SQLite database connection, closed when dropped (after its cached
/// statements are finalized).
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  /// sqlite3_open_v2 with the given flags, the connection made defensive:
  /// triggers and views of the database's schema never run, functions
  /// called from the schema must be harmless, and the schema cannot be
  /// written by hand. The handle is closed again on failure.
  [[nodiscard]] static Result<Connection> open(std::string_view filename, int flags);

  /// Runs a batch of statements; it stops at the first failing one.
  [[nodiscard]] Result<void> exec(std::string_view sql);
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  /// Leases the cached prepared statement for `sql`, preparing it on first use.
  [[nodiscard]] Result<CachedStatement> prepare_cached(std::string_view sql);
  /// Leases the cached statement for `sql`, binds `params` to it in order and
  /// steps it to completion, for statements that return no rows.
  [[nodiscard]] Result<void> run_cached(std::string_view sql, std::initializer_list<Param> params);

  void busy_timeout(int milliseconds);
  /// True when no transaction is open.
  bool autocommit() const;
  /// Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  /// Rows changed by every INSERT, UPDATE or DELETE since the connection
  /// opened, foreign-key actions included; it only grows, rollbacks too.
  std::int64_t total_changes() const;
  /// The connection's current error code and message.
  Error last_error() const;
  /// Turns foreign-key enforcement on or off, inside a transaction too
  /// (PRAGMA foreign_keys is ignored there), and says whether it was on.
  /// A change compiles every prepared statement anew on its next run, as
  /// the checks are part of its program.
  bool enforce_foreign_keys(bool on);

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

 private:
  struct CacheEntry {
    Statement stmt;
    bool in_use = false;
  };
  void close();
  /// The defensive settings open applies.
  [[nodiscard]] Result<void> distrust_schema();

  sqlite3* db_ = nullptr;
  // Boxed so a connection moves without invalidating its entries; std::map
  // nodes themselves never move.
  std::unique_ptr<std::map<std::string, CacheEntry, std::less<>>> cache_;
};

/// A session object recording changes on one connection; deleted when dropped.
/// It must be dropped before its connection closes.
class Session {
 public:
  Session() = default;
  explicit Session(sqlite3_session* session) : session_(session) {}
  Session(Session&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  sqlite3_session* handle() const { return session_; }

 private:
  sqlite3_session* session_ = nullptr;
};

}  // namespace tabrin::store::sqlite
