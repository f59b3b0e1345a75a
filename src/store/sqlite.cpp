// The RAII wrappers over the SQLite C API declared in sqlite.hpp. Errors are
// read from the connection right after the failing call, before any other call
// on it can replace them.
#include "store/sqlite.hpp"

#include <fmt/format.h>

#include <limits>
#include <type_traits>

namespace tabrin::store::sqlite {
namespace {

/// SQLite counts every allocation under a global mutex for memory
/// statistics nothing here reads; without the count a full sheet's
/// write-back runs about 5 % fewer instructions. The setting only takes
/// before SQLite starts: afterwards the call fails and the count stays.
void configure_once() {
  // A function-local static is initialised exactly once, even when several threads open their
  // first connection together, so later opens skip the call. Its result is dropped because a
  // refused setting only costs speed.
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

// Reports the connection's extended code rather than `rc`, so the cause stays precise
// (SQLITE_IOERR_NOMEM instead of plain SQLITE_IOERR). `rc` counts only without a connection, as
// when sqlite3_open_v2 could not allocate one. The next call on the connection may overwrite both
// code and message.
Error error_of(sqlite3* db, int rc) {
  if (db == nullptr) return Error{rc, sqlite3_errstr(rc)};
  return Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

// Only integers are shown by value; for the other types the type alone explains why column_u32
// refused the column.
std::string describe_value(sqlite3_stmt* stmt, int index) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
      return fmt::format("{}", sqlite3_column_int64(stmt, index));
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-assignment would finalize the statement and then keep nothing.
  // Finalizing a null statement does nothing, so an empty target needs no check.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view text) {
  // A non-null pointer even for empty text, so the value binds as '' and not NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text before the call returns, so the caller's buffer
  // may go at once.
  return check_bind(
      sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_borrowed_text(int index, std::string_view text) {
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_STATIC takes no copy: SQLite keeps this very pointer and reads through it at each step.
  return check_bind(
      sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

// Stops at the first parameter that fails and leaves the earlier ones bound. In rename_sheet, {to,
// from} puts `to` at index 1 and `from` at 2, matching the order of the question marks in the SQL.
Result<void> Statement::bind_all(std::initializer_list<Param> params) {
  int index = 1;
  for (const Param& param : params) {
    Result<void> bound = std::visit(
        [&](const auto& value) -> Result<void> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return bind_null(index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return bind_int64(index, value);
          } else {
            return bind_text(index, value);
          }
        },
        param);
    if (!bound) return bound;
    ++index;
  }
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is read here, while the connection still describes this step; a reset or another
  // statement could replace it.
  return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
}

// Rows that do turn up are stepped over and dropped. Stopping at the first one would leave the
// statement active and possibly its work unfinished.
Result<void> Statement::run() {
  for (;;) {
    Result<bool> row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  // sqlite3_reset repeats the error of the last step, which step() has already returned, so its
  // result is ignored. A reset alone keeps the bindings; clearing them also drops pointers left by
  // bind_borrowed_text.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_type(int index) const {
  return sqlite3_column_type(stmt_, index);
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

std::string Statement::column_text(int index) const {
  // The text is fetched before its length because fetching may convert the value, and the length
  // must be that of the converted text: the integer 12 becomes "12", 2 bytes. Building the string
  // from the length also keeps embedded zero bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // NULL comes back as empty text here; column_opt_text is the getter that tells the two apart.
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string> Statement::column_opt_text(int index) const {
  if (column_is_null(index)) return std::nullopt;
  return column_text(index);
}

Result<std::uint32_t> Statement::column_u32(int index, std::string_view what) const {
  // The type is checked first because sqlite3_column_int64 converts silently: the text "abc" would
  // read as 0 and pass the range check.
  if (column_type(index) == SQLITE_INTEGER) {
    const std::int64_t value = column_int64(index);
    // Compared in 64 bits before narrowing: 4294967295 passes, while 4294967296, which would wrap
    // to 0, is refused, as is -1.
    if (value >= 0 && value <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      return static_cast<std::uint32_t>(value);
    }
  }
  return std::unexpected(
      Error{SQLITE_MISMATCH, fmt::format("{} holds {}, not an integer from 0 to 4294967295", what,
                                         describe_value(stmt_, index))});
}

Result<std::optional<std::uint32_t>> Statement::column_opt_u32(int index,
                                                               std::string_view what) const {
  if (column_is_null(index)) return std::optional<std::uint32_t>{};
  auto value = column_u32(index, what);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::uint32_t>{*value};
}

// ---- CachedStatement ----

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cached_(std::exchange(other.cached_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)),
      owned_(std::move(other.owned_)) {}

// A moved-from lease holds null and does nothing here; an owned statement is finalized by its own
// destructor. A cached one is reset before its flag clears, so the next user finds it idle and
// unbound. Both pointers lead into the connection's cache, so a lease must end before the
// connection closes.
CachedStatement::~CachedStatement() {
  if (cached_ != nullptr) {
    cached_->reset();
    *in_use_ = false;
  }
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  cache_.reset();  // finalize first: an unfinalized statement keeps the database open
  // The v2 close also accepts statements that callers still own from prepare(): SQLite then puts
  // off the real close until the last of them is finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Connection> Connection::open(std::string_view filename, int flags) {
  // Must come before sqlite3_open_v2, which starts SQLite and so ends the time when the setting
  // can be made.
  configure_once();
  const std::string name(filename);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // The error is copied out first, as closing destroys it.
    Error error = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  Connection conn;
  // From here `conn` owns the handle, so the early return below closes it.
  conn.db_ = db;
  conn.cache_ = std::make_unique<std::map<std::string, CacheEntry, std::less<>>>();
  if (auto guarded = conn.distrust_schema(); !guarded) return std::unexpected(guarded.error());
  return conn;
}

Result<void> Connection::distrust_schema() {
  // A database file is outside input, and its schema may carry SQL of its
  // own: a trigger runs inside the store's writes, a view stands where a
  // table was expected, and a function called from the schema runs with the
  // connection's rights. None of it runs here; the workbook's own schema
  // needs none of it (foreign-key actions are not triggers). Every database
  // of the connection is covered, attached ones too.
  struct Setting {
    int option;
    int value;
  };
  static constexpr Setting kSettings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
  };
  for (const Setting& setting : kSettings) {
    // Starts as neither 0 nor 1, so an option that reports nothing back cannot pass for one that
    // took effect.
    int now = -1;
    const int rc = sqlite3_db_config(db_, setting.option, setting.value, &now);
    if (rc != SQLITE_OK || now != setting.value) {
      return std::unexpected(
          Error{rc != SQLITE_OK ? rc : SQLITE_MISUSE,
                "this SQLite cannot refuse a workbook's own triggers and views"});
    }
  }
  return {};
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs zero-terminated text, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error{sqlite3_extended_errcode(db_),
              message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc))};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed along, so the text needs no terminator.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_of(db_, rc));
  }
  return Statement(stmt);
}

// The cache is keyed by the exact SQL text, so the same query with different spacing gets its own
// entry. Entries stay until the connection closes; SQL with values formatted into it would add one
// per value, which bound parameters avoid.
Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  auto found = cache_->find(sql);
  if (found != cache_->end()) {
    CacheEntry& entry = found->second;
    // Sharing a busy statement would reset the outer user's rows, so a nested use gets a separate
    // one that never enters the cache.
    if (entry.in_use) {
      auto fresh = prepare(sql);
      if (!fresh) return std::unexpected(fresh.error());
      return CachedStatement(std::move(*fresh));
    }
    entry.in_use = true;
    return CachedStatement(&entry.stmt, &entry.in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long, so it spares the
  // small, fast lookaside memory.
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_of(db_, rc));
  }
  // The entry starts in use because its lease is handed out on the next line. Later insertions
  // leave these pointers valid, as map nodes stay in place.
  auto [it, inserted] = cache_->emplace(std::string(sql), CacheEntry{Statement(stmt), true});
  return CachedStatement(&it->second.stmt, &it->second.in_use);
}

Result<void> Connection::run_cached(std::string_view sql, std::initializer_list<Param> params) {
  auto stmt = prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_all(params); !bound) return bound;
  // The result is complete before the lease is dropped, so the reset that follows cannot disturb
  // the error.
  return (*stmt)->run();
}

void Connection::busy_timeout(int milliseconds) {
  sqlite3_busy_timeout(db_, milliseconds);
}

// This can turn true without a COMMIT or ROLLBACK from the store: SQLite ends the transaction
// itself on some errors, such as a full disk.
bool Connection::autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

std::int64_t Connection::total_changes() const {
  return sqlite3_total_changes64(db_);
}

bool Connection::enforce_foreign_keys(bool on) {
  // Only an unknown option fails, and this one is known.
  int was = 0;
  // The value -1 only queries the setting.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &was);
  // Set only on a real change, since each change makes the prepared statements compile again. The
  // returned old state lets a caller put it back afterwards.
  if ((was != 0) != on) sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, on ? 1 : 0, nullptr);
  return was != 0;
}

Error Connection::last_error() const {
  return error_of(db_, SQLITE_ERROR);
}

// ---- Session ----

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    // The old session is deleted before the new one is taken, so its connection must still be open
    // at this point.
    if (session_ != nullptr) sqlite3session_delete(session_);
    session_ = std::exchange(other.session_, nullptr);
  }
  return *this;
}

Session::~Session() {
  if (session_ != nullptr) sqlite3session_delete(session_);
}

}  // namespace tabrin::store::sqlite
