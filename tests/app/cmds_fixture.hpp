// Shared by the command, sheet and patch tests: an editor over a fresh
// in-memory workbook (or a workbook file in a temporary directory), with
// helpers to type a `:` line and to write and read cells.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app_access.hpp"
#include "temp_dir.hpp"

namespace tabrin::testing_support {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline App make_app(Store store, std::string name) {
  auto app = App::create(std::move(store), std::move(name));
  EXPECT_TRUE(app) << (app ? "" : app.error().line());
  return std::move(*app);
}

inline App memory_app(std::string name = ":memory:") {
  auto store = Store::open_in_memory();
  EXPECT_TRUE(store);
  return make_app(std::move(*store), std::move(name));
}

inline App file_app(const std::string& path) {
  auto store = Store::open(path);
  EXPECT_TRUE(store) << (store ? "" : store.error().message());
  return make_app(std::move(*store), path);
}

/// Types `line` at the `:` prompt and presses Enter.
inline CommandOutcome run(App& app, std::string_view line) {
  AppTestAccess::mode(app) = Mode::of(ModeKind::Command);
  AppTestAccess::set_line(app, std::string(line));
  AppTestAccess::status(app).clear();
  return app.run_command();
}

/// Writes raw texts through the editor's write path.
inline void write_cells(App& app, std::vector<CellChange> changes) {
  auto written = app.apply_changes_recorded(changes);
  ASSERT_TRUE(written) << written.error().message();
}

inline std::vector<std::string> sheet_names(const App& app) {
  std::vector<std::string> out;
  for (const SheetMeta& s : app.sheet_list()) out.push_back(s.name);
  return out;
}

inline std::vector<std::string> stored_sheet_names(App& app) {
  auto listed = app.store().list_sheets();
  EXPECT_TRUE(listed);
  std::vector<std::string> out;
  if (listed) {
    for (const SheetMeta& s : *listed) out.push_back(s.name);
  }
  return out;
}

/// The raw text of a loaded cell; none when it is not loaded.
inline std::optional<std::string> raw_at(const App& app, std::uint32_t row, std::uint32_t col) {
  const StoredCell* cell = app.cell_at(row, col);
  if (cell == nullptr) return std::nullopt;
  return cell->raw;
}

}  // namespace tabrin::testing_support
