// Shared by the editor's tests: an App over a fresh in-memory workbook, with
// helpers that type into cells and read the stored rows back through the
// store, so write paths are checked in what the database holds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <x11_clipboard/clipboard.hpp>

#include "app/app.hpp"
#include "app/cell_edits.hpp"
#include "app_access.hpp"
#include "store_access.hpp"

namespace tabrin::testing_support {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { start_as(":memory:"); }

  /// The editor started afresh over an empty in-memory workbook, under the
  /// name start-up gives it (the path as typed, ":memory:" or "tutor").
  void start_as(std::string name) {
    app_.reset();
    auto store = store::Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    auto made = app::App::create(std::move(*store), std::move(name));
    ASSERT_TRUE(made) << made.error().line();
    app_.emplace(std::move(*made));
  }

  app::App& app() { return *app_; }

  /// Makes the workbook refuse every write, or take them again, as a full
  /// disk or a lost lock would; reads go on.
  void refuse_writes(bool refuse = true) {
    auto done = store::conn_of(app().store())
                    .exec(refuse ? "PRAGMA query_only = ON;" : "PRAGMA query_only = OFF;");
    ASSERT_TRUE(done) << done.error().message;
  }

  /// A sheet added to the workbook behind the editor's back, as a foreign
  /// file may hold it (any name), then listed; the active sheet stays.
  void add_stored_sheet(const std::string& name) {
    ASSERT_TRUE(app().store().add_sheet(name));
    ASSERT_TRUE(app().resync_sheets());
  }

  /// Widths stored for the active sheet as a foreign file may hold them (any
  /// width), then loaded.
  void store_widths(const std::vector<store::ColumnWidth>& widths) {
    for (const store::ColumnWidth& w : widths) {
      ASSERT_TRUE(app().store().set_column_width(app().sheets().active_name(), w.col, w.width));
    }
    app().refresh_columns();
  }

  /// Types `text` into the cell as the keyboard would and confirms it.
  void type_at(std::uint32_t row, std::uint32_t col, std::string_view text) {
    put_cursor(app(), korel_core::Position{row, col});
    app().start_edit_blank();
    app::type_text(app(), text);
    app().confirm_edit_advancing(0, 0);
  }

  /// Writes `text` into the cell as typing it would, through the write path
  /// alone, so it may hold bytes no key types; the cursor, the view, the
  /// status and what the repeat key replays stay.
  void write_typed(std::uint32_t row, std::uint32_t col, std::string_view text) {
    const store::CellChange typed = app::cell_change_from_typed(row, col, text);
    ASSERT_TRUE(app().apply_changes_recorded(std::span(&typed, 1)));
  }

  /// The stored row of a cell of the active sheet, read from the database.
  std::optional<store::StoredCell> stored(std::uint32_t row, std::uint32_t col) {
    auto loaded = app().store().load_sheet(app().sheets().active_name());
    EXPECT_TRUE(loaded);
    if (!loaded) return std::nullopt;
    for (const store::StoredCell& cell : loaded->cells) {
      if (cell.row == row && cell.col == col) return cell;
    }
    return std::nullopt;
  }

  std::optional<std::string> stored_raw(std::uint32_t row, std::uint32_t col) {
    auto cell = stored(row, col);
    return cell ? std::optional(cell->raw()) : std::nullopt;
  }

  std::optional<std::string> stored_format(std::uint32_t row, std::uint32_t col) {
    auto cell = stored(row, col);
    if (!cell || !cell->format_json) return std::nullopt;
    return *cell->format_json;
  }

 private:
  std::optional<app::App> app_;
};

/// An AppTest whose App reaches a fresh in-memory clipboard.
class ClipboardAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    clip_ = std::make_shared<x11clip::MemoryClipboard>();
    app().registers().attach_clipboard(clip_);
  }
  x11clip::MemoryClipboard& clip() { return *clip_; }

 private:
  std::shared_ptr<x11clip::MemoryClipboard> clip_;
};

}  // namespace tabrin::testing_support
