// Shared by the store tests: a fixture holding a fresh in-memory workbook
// with the small helpers most of them use, a comparable form of the cell
// changes in a recorded changeset, and undo steps printed byte by byte.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"
#include "store/undo.hpp"
#include "store_access.hpp"

namespace tabrin::testing_support {

/// A text with every byte outside printable ASCII as a C escape, so a
/// failure shows which byte changed; "none" for no text.
inline std::string escaped(const std::optional<std::string>& text) {
  if (!text) return "none";
  std::string out = "\"";
  for (const char c : *text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && c != '\\' && c != '"') {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", b);
    }
  }
  return out + "\"";
}

/// Texts a workbook can hold that are not valid UTF-8, with valid ones
/// beside them that the same paths must keep too.
struct ByteText {
  const char* name;
  std::string bytes;
};
inline const std::vector<ByteText>& byte_texts() {
  static const std::vector<ByteText> texts = {
      {"invalid lead byte", "A\xff\x42"},
      {"lone continuation bytes", "\x80\xbf"},
      {"two-byte sequence cut short", "x\xc3"},
      {"three-byte sequence cut short", "\xe2\x82 end"},
      {"four-byte sequence cut short", "\xf0\x9f\x98"},
      {"overlong slash", "\xc0\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf"},
      {"surrogate half", "\xed\xa0\x80"},
      {"surrogate pair in CESU-8", "\xed\xa0\xbd\xed\xb8\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"valid and invalid mixed", "\xc3\xa9\xff\xe4\xb8\xad\"\\\n"},
      {"NUL inside valid text", std::string("a\0b", 3)},
      {"NUL beside an invalid byte", std::string("\xff\0", 2)},
      {"formula with an invalid byte", "=\"\xfe\"&\"x\""},
      {"replacement character itself", "A\xef\xbf\xbdZ"},
  };
  return texts;
}

}  // namespace tabrin::testing_support

namespace tabrin::store {

inline void PrintTo(const store::UndoOp::Cell& cell, std::ostream* os) {
  using testing_support::escaped;
  *os << "Cell{" << escaped(cell.sheet) << ", " << cell.row << ", " << cell.col << ", "
      << escaped(cell.raw) << ", " << escaped(cell.format) << "}";
}
inline void PrintTo(const UndoOp& op, std::ostream* os) {
  if (const auto* cell = op.get_if<UndoOp::Cell>()) return PrintTo(*cell, os);
  const auto& width = *op.get_if<UndoOp::ColumnWidth>();
  *os << "Width{" << testing_support::escaped(width.sheet) << ", " << width.col << ", "
      << (width.width ? std::to_string(*width.width) : "none") << "}";
}

}  // namespace tabrin::store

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
    auto opened = store::Store::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  store::Store& store() { return *store_; }

  void exec(std::string_view sql) { ASSERT_TRUE(store::conn_of(store()).exec(sql)) << sql; }

  /// The name goes in as a bound parameter, so any text works.
  static void add_sheet(store::Store& store, std::string_view name) {
    auto stmt = store::conn_of(store).prepare("INSERT INTO sheet (name) VALUES (?)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, name));
    ASSERT_TRUE(stmt->run());
  }
  void add_sheet(std::string_view name) { add_sheet(store(), name); }

  /// The integer in the first row of a query; -1 when it cannot be prepared.
  std::int64_t count(std::string_view sql) {
    auto stmt = store::conn_of(store()).prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    return stmt->column_int64(0);
  }

  static std::vector<store::StoredCell> cells_of(store::Store& store, std::string_view sheet) {
    auto snapshot = store.load_sheet(sheet);
    EXPECT_TRUE(snapshot) << snapshot.error().message();
    return snapshot ? snapshot->cells : std::vector<store::StoredCell>{};
  }
  std::vector<store::StoredCell> cells(std::string_view sheet = "Sheet1") {
    return cells_of(store(), sheet);
  }

  /// The sheets' names in tab order.
  std::vector<std::string> sheet_names() {
    auto sheets = store().list_sheets();
    EXPECT_TRUE(sheets) << sheets.error().message();
    std::vector<std::string> out;
    if (sheets) {
      for (const store::SheetMeta& s : *sheets) out.push_back(s.name);
    }
    return out;
  }

  std::optional<store::Store> store_;
};

}  // namespace tabrin::testing_support
