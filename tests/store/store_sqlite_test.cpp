// The SQLite RAII layer: binding, stepping, the checked row/column getters and
// the statement cache, on in-memory connections.
#include <gtest/gtest.h>

#include <string>

#include "store/sqlite.hpp"

namespace tabrin::store::sqlite {
namespace {

// Tests the SQLite layer from single statements up to the connection's statement cache. A
// statement is prepared, bound, stepped and read, and each stage that can fail returns an error
// with SQLite's code and a message. step() gives true for a row and false at the end, apart from
// failure, so its result is checked on two levels. Cached statements are lent out as leases, and
// ending a lease is what makes the statement ready for its next user.
store::sqlite::Connection memory() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.has_value());
  return std::move(*conn);
}

TEST(SqliteStatement, BindsTextIntegerAndNullAndReadsThemBack) {
  store::sqlite::Connection conn = memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a, b, c, d);"));
  auto insert = conn.prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
  ASSERT_TRUE(insert);
  // The explicit length keeps the zero byte and the y; built from the literal alone, the string
  // would end after x. Reading it back whole shows that lengths are passed on both ways.
  const std::string with_nul("x\0y", 3);
  // The last value is a view with a null data pointer. SQLite binds a null text pointer as NULL,
  // so the layer has to treat this case apart for typeof(d) to be text.
  ASSERT_TRUE(insert->bind_all(
      {std::string_view(with_nul), std::int64_t{-7}, nullptr, std::string_view()}));
  ASSERT_TRUE(insert->run());

  auto select = conn.prepare("SELECT a, b, c, d, typeof(d) FROM t");
  ASSERT_TRUE(select);
  auto row = select->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(select->column_text(0), with_nul);
  EXPECT_EQ(select->column_int64(1), -7);
  EXPECT_TRUE(select->column_is_null(2));
  EXPECT_EQ(select->column_opt_text(2), std::nullopt);
  // Empty text is text, not NULL.
  EXPECT_EQ(select->column_opt_text(3), std::optional<std::string>(""));
  EXPECT_EQ(select->column_text(4), "text");
  auto done = select->step();
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
}

TEST(SqliteStatement, BoundTextNeverBecomesSql) {
  store::sqlite::Connection conn = memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (name TEXT);"));
  const std::string_view hostile = "x'; DROP TABLE t; --";
  auto insert = conn.prepare("INSERT INTO t VALUES (?)");
  ASSERT_TRUE(insert);
  // Parameter numbers start at 1, while the column numbers used for reading start at 0.
  ASSERT_TRUE(insert->bind_text(1, hostile));
  ASSERT_TRUE(insert->run());
  auto select = conn.prepare("SELECT name FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(select->column_text(0), hostile);
}

TEST(SqliteStatement, CheckedUnsignedGetterRefusesWhatWouldWrap) {
  struct Case {
    const char* value_sql;
    std::optional<std::uint32_t> expected;  // none: must fail
    const char* described;
  };
  // Cut to 32 bits, -1 would become 4294967295 and 4294967296 would become 0, both of which look
  // like valid rows. The stored type counts too: '12' is refused as text instead of being
  // converted to 12.
  const Case cases[] = {
      {"0", 0u, ""},
      {"4294967295", 4294967295u, ""},
      {"-1", std::nullopt, "holds -1"},
      {"4294967296", std::nullopt, "holds 4294967296"},
      {"-9223372036854775808", std::nullopt, "holds -9223372036854775808"},
      {"1.5", std::nullopt, "holds a real number"},
      {"'12'", std::nullopt, "holds text"},
      {"x'01'", std::nullopt, "holds a blob"},
      {"NULL", std::nullopt, "holds NULL"},
  };
  store::sqlite::Connection conn = memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_sql);
    auto stmt = conn.prepare(std::string("SELECT ") + c.value_sql);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    // The name given here serves only the error message; the column is found by its index. For -1
    // the text reads "cell.row holds -1, not an integer from 0 to 4294967295".
    auto value = stmt->column_u32(0, "cell.row");
    if (c.expected) {
      ASSERT_TRUE(value) << value.error().message;
      EXPECT_EQ(*value, *c.expected);
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().code, SQLITE_MISMATCH);
      EXPECT_EQ(value.error().message,
                std::string("cell.row ") + c.described + ", not an integer from 0 to 4294967295");
    }
  }
}

TEST(SqliteStatement, OptionalUnsignedGetterTakesNullAsNone) {
  store::sqlite::Connection conn = memory();
  auto stmt = conn.prepare("SELECT NULL, 3, -3");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  // The result has two layers: the outer one tells failure, the inner one tells NULL. Only NULL
  // becomes none, and -3 still fails the range check.
  auto none = stmt->column_opt_u32(0, "cell.owner_row");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto three = stmt->column_opt_u32(1, "cell.owner_row");
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, std::optional<std::uint32_t>(3));
  auto bad = stmt->column_opt_u32(2, "cell.owner_col");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("cell.owner_col holds -3"), std::string::npos);
}

TEST(SqliteConnection, ReportsSqliteTextsForFailures) {
  store::sqlite::Connection conn = memory();
  auto bad_prepare = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad_prepare);
  EXPECT_EQ(bad_prepare.error().code, SQLITE_ERROR);
  EXPECT_NE(bad_prepare.error().message.find("syntax error"), std::string::npos);

  // A batch stops at its first failing statement; the ones before stay done.
  auto batch = conn.exec("CREATE TABLE a (x); CREATE TABLE a (x); CREATE TABLE b (x);");
  // The second statement fails, so table a exists and b was never made; the two inserts below
  // confirm both.
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message, "table a already exists");
  EXPECT_TRUE(conn.exec("INSERT INTO a VALUES (1);"));
  EXPECT_FALSE(conn.exec("INSERT INTO b VALUES (1);"));

  ASSERT_TRUE(conn.exec("CREATE TABLE u (k PRIMARY KEY);"));
  auto insert = conn.prepare("INSERT INTO u VALUES (1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->run());
  // Rewinds the finished statement so that the same insert runs again and meets the key 1 it
  // stored before.
  insert->reset();
  auto dup = insert->run();
  ASSERT_FALSE(dup);
  // SQLite keeps the primary result code in the low byte and the detail above it. The mask lets
  // any kind of constraint failure match.
  EXPECT_EQ(dup.error().code & 0xff, SQLITE_CONSTRAINT);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: u.k");
}

TEST(SqliteConnection, OpenFailureIsAnError) {
  // Without the create flag and with no such directory, the open has to fail, and the error must
  // carry its text although no connection is returned.
  auto conn =
      store::sqlite::Connection::open("/nonexistent-dir-for-tabrin/x.db", SQLITE_OPEN_READWRITE);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, SQLITE_CANTOPEN);
  EXPECT_EQ(conn.error().message, "unable to open database file");
}

TEST(SqliteConnection, CachedStatementsAreReusedAndResetAfterEachLease) {
  store::sqlite::Connection conn = memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v INTEGER);"));
  // Equal handles mean that the same compiled statement was lent out again rather than prepared
  // anew.
  sqlite3_stmt* first_handle = nullptr;
  for (std::int64_t v = 1; v <= 3; ++v) {
    auto lease = conn.prepare_cached("INSERT INTO t VALUES (?)");
    ASSERT_TRUE(lease);
    if (first_handle == nullptr) first_handle = (*lease)->handle();
    EXPECT_EQ((*lease)->handle(), first_handle);
    ASSERT_TRUE((*lease)->bind_int64(1, v));
    ASSERT_TRUE((*lease)->run());
  }
  // A lease that ends mid-result leaves the statement reset, with its bindings cleared.
  {
    // The lease ends after the row with 2, while the row with 3 is still to come.
    auto lease = conn.prepare_cached("SELECT v FROM t WHERE v >= ? ORDER BY v");
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->bind_int64(1, 2));
    ASSERT_TRUE(*(*lease)->step());
    EXPECT_EQ((*lease)->column_int64(0), 2);
  }
  // Nothing is bound this time. A statement that had not been reset would go on to 3, and one that
  // kept its binding would start again at 2.
  auto again = conn.prepare_cached("SELECT v FROM t WHERE v >= ? ORDER BY v");
  ASSERT_TRUE(again);
  auto row = (*again)->step();
  ASSERT_TRUE(row);
  EXPECT_FALSE(*row) << "v >= NULL matches nothing once the binding is cleared";
}

TEST(SqliteConnection, RunCachedBindsInOrderAndReportsEachFailure) {
  store::sqlite::Connection conn = memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a, b UNIQUE);"));
  const char* insert = "INSERT INTO t VALUES (?, ?)";
  ASSERT_TRUE(conn.run_cached(insert, {std::int64_t{1}, std::string_view("x")}));
  ASSERT_TRUE(conn.run_cached(insert, {nullptr, std::string_view("y")}));
  // Checks the values by position: had the two parameters been swapped, neither row would match
  // and the count would be 0.
  auto select =
      conn.prepare("SELECT count(*) FROM t WHERE (a = 1 AND b = 'x') OR (a IS NULL AND b = 'y')");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(select->column_int64(0), 2);

  // Only b is unique, so the repeated 'x' is what fails. The full extended code is compared here,
  // without a mask.
  auto duplicate = conn.run_cached(insert, {std::int64_t{2}, std::string_view("x")});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_UNIQUE);
  // The statement has two placeholders, so binding the third value is out of range.
  auto too_many = conn.run_cached(insert, {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().code, SQLITE_RANGE);
  auto bad_sql = conn.run_cached("INSERT INTO missing VALUES (?)", {std::int64_t{1}});
  ASSERT_FALSE(bad_sql);
  EXPECT_EQ(bad_sql.error().code, SQLITE_ERROR);
  // A failed run leaves the cached statement ready for the next one.
  EXPECT_TRUE(conn.run_cached(insert, {std::int64_t{3}, std::string_view("z")}));
}

TEST(SqliteConnection, NestedUseOfOneCachedTextGetsItsOwnStatement) {
  store::sqlite::Connection conn = memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2);"));
  const std::string_view sql = "SELECT v FROM t ORDER BY v";
  auto outer = conn.prepare_cached(sql);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(*(*outer)->step());
  {
    // The outer lease still holds the cached statement for this text. Sharing it would move or
    // reset the outer cursor, so a second statement is handed out and starts at row 1.
    auto inner = conn.prepare_cached(sql);
    ASSERT_TRUE(inner);
    EXPECT_NE((*inner)->handle(), (*outer)->handle());
    ASSERT_TRUE(*(*inner)->step());
    EXPECT_EQ((*inner)->column_int64(0), 1);
  }
  // The outer lease's position is untouched by the inner one.
  ASSERT_TRUE(*(*outer)->step());
  EXPECT_EQ((*outer)->column_int64(0), 2);
}

TEST(SqliteConnection, MovedConnectionKeepsItsCacheAndTransactionState) {
  store::sqlite::Connection conn = memory();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v);"));
  {
    // Puts a statement into the cache before the move, so that the connection has one to take
    // along.
    auto lease = conn.prepare_cached("INSERT INTO t VALUES (?)");
    ASSERT_TRUE(lease);
  }
  EXPECT_TRUE(conn.autocommit());
  ASSERT_TRUE(conn.exec("BEGIN;"));
  // The move happens inside an open transaction. The new owner must report it as open, and the old
  // object must test false because it no longer holds a connection.
  Connection moved = std::move(conn);
  EXPECT_FALSE(static_cast<bool>(conn));
  EXPECT_FALSE(moved.autocommit());
  auto lease = moved.prepare_cached("INSERT INTO t VALUES (?)");
  ASSERT_TRUE(lease);
  // Running the statement cached before the move shows that it still belongs to the same open
  // database.
  ASSERT_TRUE((*lease)->bind_int64(1, 5));
  ASSERT_TRUE((*lease)->run());
  EXPECT_EQ(moved.changes(), 1);
}

}  // namespace
}  // namespace tabrin::store::sqlite
