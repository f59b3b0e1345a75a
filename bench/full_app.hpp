// An editor over an in-memory workbook holding the full sheet (see
// full_sheet.hpp), the view and cursor in the middle of it, as the frame and
// key benchmarks start from.
#pragma once

#include <benchmark/benchmark.h>

#include <optional>
#include <string_view>

#include "app/app.hpp"
#include "full_sheet.hpp"

namespace tabrin::bench {

/// The editor, named `name`; none after reporting the failure on `state`.
inline std::optional<tabrin::app::App> full_app(benchmark::State& state, std::string_view name) {
  auto store = tabrin::store::Store::open_in_memory();
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  auto app = tabrin::app::App::create(std::move(*store), std::string(name));
  if (!app) {
    state.SkipWithError(app.error().line().c_str());
    return std::nullopt;
  }
  if (auto applied = app->store().apply(app->sheets().active_name(), full_sheet()); !applied) {
    state.SkipWithError(applied.error().message().c_str());
    return std::nullopt;
  }
  app->refresh_cells();
  // The view from row 400, the cursor below it at D421.
  app->place_cursor(420, 3);
  app->view().scroll_by(400 - std::int64_t{app->view().top_row()}, 0);
  return std::move(*app);
}

}  // namespace tabrin::bench
