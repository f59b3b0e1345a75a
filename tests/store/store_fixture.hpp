// Shared by the store tests: a fixture holding a fresh in-memory workbook
// with the small helpers most of them use, and a comparable form of the cell
// changes in a recorded changeset.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"
#include "store_access.hpp"

namespace tabrin::testing_support {

/// The cell changes of a changeset, as "OP row,col" (OP is INSERT, UPDATE or
/// DELETE), sorted; other tables are left out.
inline std::vector<std::string> recorded_cells(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> out;
  sqlite3_changeset_iter* iter = nullptr;
  if (sqlite3changeset_start(&iter, static_cast<int>(bytes.size()),
                             const_cast<std::uint8_t*>(bytes.data())) != SQLITE_OK) {
    ADD_FAILURE() << "changeset does not start";
    return out;
  }
  while (sqlite3changeset_next(iter) == SQLITE_ROW) {
    const char* table = nullptr;
    int columns = 0;
    int op = 0;
    int indirect = 0;
    sqlite3changeset_op(iter, &table, &columns, &op, &indirect);
    if (std::string_view(table) != "cell") continue;
    sqlite3_value* row = nullptr;
    sqlite3_value* col = nullptr;
    if (op == SQLITE_INSERT) {
      sqlite3changeset_new(iter, 1, &row);
      sqlite3changeset_new(iter, 2, &col);
    } else {
      sqlite3changeset_old(iter, 1, &row);
      sqlite3changeset_old(iter, 2, &col);
    }
    const char* name = op == SQLITE_INSERT ? "INSERT" : op == SQLITE_UPDATE ? "UPDATE" : "DELETE";
    out.push_back(std::string(name) + " " + std::to_string(sqlite3_value_int64(row)) + "," +
                  std::to_string(sqlite3_value_int64(col)));
  }
  sqlite3changeset_finalize(iter);
  std::sort(out.begin(), out.end());
  return out;
}

/// A fresh in-memory workbook for every test, with no sheets; a fixture that
/// needs some adds them in its own SetUp after this one.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  Store& store() { return *store_; }

  void exec(std::string_view sql) { ASSERT_TRUE(conn_of(store()).exec(sql)) << sql; }

  /// The name goes in as a bound parameter, so any text works.
  static void add_sheet(Store& store, std::string_view name) {
    auto stmt = conn_of(store).prepare("INSERT INTO sheet (name) VALUES (?)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, name));
    ASSERT_TRUE(stmt->run());
  }
  void add_sheet(std::string_view name) { add_sheet(store(), name); }

  /// The integer in the first row of a query; -1 when it cannot be prepared.
  std::int64_t count(std::string_view sql) {
    auto stmt = conn_of(store()).prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    return stmt->column_int64(0);
  }

  static std::vector<StoredCell> cells_of(Store& store, std::string_view sheet) {
    auto snapshot = store.load_sheet(sheet);
    EXPECT_TRUE(snapshot) << snapshot.error().message();
    return snapshot ? snapshot->cells : std::vector<StoredCell>{};
  }
  std::vector<StoredCell> cells(std::string_view sheet = "Sheet1") {
    return cells_of(store(), sheet);
  }

  /// The sheets' names in tab order.
  std::vector<std::string> sheet_names() {
    auto sheets = store().list_sheets();
    EXPECT_TRUE(sheets) << sheets.error().message();
    std::vector<std::string> out;
    if (sheets) {
      for (const SheetMeta& s : *sheets) out.push_back(s.name);
    }
    return out;
  }

  std::optional<Store> store_;
};

}  // namespace tabrin::testing_support
