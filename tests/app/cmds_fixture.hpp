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

inline app::App make_app(store::Store store, std::string name) {
  auto app = app::App::create(std::move(store), std::move(name));
  EXPECT_TRUE(app) << (app ? "" : app.error().line());
  return std::move(*app);
}

inline app::App memory_app(std::string name = ":memory:") {
  auto store = store::Store::open_in_memory();
  EXPECT_TRUE(store);
  return make_app(std::move(*store), std::move(name));
}

inline app::App file_app(const std::string& path) {
  auto store = store::Store::open(path);
  EXPECT_TRUE(store) << (store ? "" : store.error().message());
  return make_app(std::move(*store), path);
}

/// Types `line` at the `:` prompt and presses Enter.
inline app::CommandOutcome run(app::App& app, std::string_view line) {
  app::type_at_prompt(app, app::Mode::of(app::ModeKind::Command), line);
  return app.run_command();
}

/// Writes raw texts through the editor's write path.
inline void write_cells(app::App& app, std::vector<store::CellChange> changes) {
  auto written = app.apply_changes_recorded(changes);
  ASSERT_TRUE(written) << written.error().message();
}

inline std::vector<std::string> sheet_names(const app::App& app) {
  std::vector<std::string> out;
  for (const store::SheetMeta& s : app.sheets().list()) out.push_back(s.name);
  return out;
}

inline std::vector<std::string> stored_sheet_names(app::App& app) {
  auto listed = app.store().list_sheets();
  EXPECT_TRUE(listed);
  std::vector<std::string> out;
  if (listed) {
    for (const store::SheetMeta& s : *listed) out.push_back(s.name);
  }
  return out;
}

/// The raw text of a loaded cell; none when it is not loaded.
inline std::optional<std::string> raw_at(const app::App& app, std::uint32_t row,
                                         std::uint32_t col) {
  const store::StoredCell* cell = app.loaded_cells().find(row, col);
  if (cell == nullptr) return std::nullopt;
  return cell->raw();
}

}  // namespace tabrin::testing_support
