// Search over computed texts with wrap-around, the visual selections, the
// data region around the cursor and the selection statistics. Statistics run
// on every drawn frame, so they walk the rectangle through the position
// index, take a number cell's number as it is and parse each other text
// once, without building a list of values.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <queue>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "app/app.hpp"
#include "app/cursor_moves.hpp"
#include "app/stats.hpp"
#include "text/ascii.hpp"
#include "text/case.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {

std::optional<double> read_stat_number(std::string_view text) {
  const std::optional<text::DecimalNumber> number = text::read_decimal_number(text);
  if (!number) return std::nullopt;
  double v = 0;
  if (number->kind == text::DecimalNumber::Kind::Infinity) {
    v = std::numeric_limits<double>::infinity();
  } else if (number->kind == text::DecimalNumber::Kind::NotANumber) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    const std::string_view body = number->unsigned_text;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
      v = number->magnitude() >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
      return std::nullopt;
    }
  }
  return number->negative ? -v : v;
}

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The longest shortest form in fixed notation is a subnormal: "0.", 323
  // zeros and its digits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

void StatsAccumulator::add_value(double v) {
  ++values_;
  sum_ += v;
  if (std::isnan(v)) return;
  min_ = std::min(min_, v);
  max_ = std::max(max_, v);
}

std::string StatsAccumulator::text() const {
  if (values_ == 0) return fmt::format("Count: {}", cells_);
  const double mean = sum_ / static_cast<double>(values_);
  const std::string mean_text =
      std::isfinite(mean) ? fmt::format("{:.2f}", mean) : shortest_decimal(mean);
  return fmt::format("Count: {}  Sum: {}  Min: {}  Max: {}  Mean: {}", cells_,
                     shortest_decimal(sum_), shortest_decimal(min_), shortest_decimal(max_),
                     mean_text);
}

}  // namespace tabrin::app

namespace tabrin::app {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Unicode lower case; ASCII texts, the common case, without ICU.
std::string lowered(std::string_view s) {
  return is_ascii(s) ? text::ascii_lower(s) : text::to_lower(s);
}

/// The cell's computed text, a number's made in `room`: the statistics of a
/// whole sheet keep no text of the cells they read.
std::string_view computed_of(const store::StoredCell* cell, store::NumberText& room) {
  return cell ? cell->computed.text_in(room).value_or(std::string_view()) : std::string_view();
}

bool on_grid(const store::StoredCell& cell) {
  return cell.row <= kLastRow && cell.col <= kLastCol;
}

/// Whether `hay` lowered holds `needle`, which is lowered already. An ASCII
/// text, the common case, is compared in place rather than lowered into a
/// copy.
bool holds_ignoring_case(std::string_view hay, std::string_view needle) {
  if (!is_ascii(hay)) return lowered(hay).find(needle) != std::string::npos;
  const auto same = [](char h, char n) { return text::ascii_lower(h) == n; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), same) != hay.end();
}

/// Whether `needle` can be part of a finite number's text: a sign, digits
/// and a point are all such a text holds (types::format_number).
bool may_be_in_finite_number(std::string_view needle) {
  return needle.find_first_not_of("-.0123456789") == std::string_view::npos;
}

// Every matching loaded cell on the grid in row, then column order; one
// stored outside it (another writer's) is no place the cursor can go. A
// finite number's text is made only when the pattern may be part of it, and
// then kept: the next step (n, N) or search reads it without making it again.
std::vector<Position> search_matches(const App& app) {
  const std::string& pattern = *app.search_pattern();
  const bool ignore_case = app.search_ignore_case();
  const std::string needle = ignore_case ? lowered(pattern) : pattern;
  const bool numbers_may_match = may_be_in_finite_number(needle);
  const bool has_letters =
      std::any_of(needle.begin(), needle.end(), [](char c) { return text::is_ascii_letter(c); });
  std::vector<Position> out;
  for (const store::StoredCell& cell : app.loaded_cells()) {
    if (!on_grid(cell)) continue;
    const std::optional<double> number = cell.computed.number();
    if (number && !numbers_may_match && std::isfinite(*number)) continue;
    const std::string_view hay = cell.computed.text().value_or(std::string_view());
    // Lowering an ASCII text, as a number's is, changes only its letters: a
    // needle without letters is found in it as it is.
    const bool as_is = !ignore_case || (!has_letters && (number.has_value() || is_ascii(hay)));
    const bool hit =
        as_is ? hay.find(needle) != std::string_view::npos : holds_ignoring_case(hay, needle);
    if (hit) out.push_back({cell.row, cell.col});
  }
  std::sort(out.begin(), out.end());
  return out;
}

const char* visual_word(VisualKind kind) {
  switch (kind) {
    case VisualKind::Rows:
      return "V-LINE";
    case VisualKind::Columns:
      return "V-COLUMN";
    case VisualKind::Block:
      break;
  }
  return "VISUAL";
}

std::uint64_t key_of(Position p) {
  return (std::uint64_t{p.row} << 32) | p.col;
}

// The bounding box of the filled cells on the grid reached from `start` over
// all eight neighbours; every cell is visited once.
CellRect flood_region(const App& app, Position start) {
  std::unordered_set<std::uint64_t> filled;
  for (const store::StoredCell& cell : app.loaded_cells()) {
    if (on_grid(cell) && app::is_filled(app, cell.row, cell.col)) {
      filled.insert(key_of({cell.row, cell.col}));
    }
  }
  CellRect box{start.row, start.col, start.row, start.col};
  std::unordered_set<std::uint64_t> visited{key_of(start)};
  std::queue<Position> work;
  work.push(start);
  while (!work.empty()) {
    const Position p = work.front();
    work.pop();
    box = {std::min(box.top, p.row), std::min(box.left, p.col), std::max(box.bottom, p.row),
           std::max(box.right, p.col)};
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const std::int64_t r = std::int64_t{p.row} + dr;
        const std::int64_t c = std::int64_t{p.col} + dc;
        if (r < 0 || c < 0 || r > UINT32_MAX || c > UINT32_MAX) continue;
        const Position q{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)};
        if (!filled.contains(key_of(q)) || !visited.insert(key_of(q)).second) continue;
        work.push(q);
      }
    }
  }
  return box;
}

}  // namespace

CellRect App::selection_rect() const {
  return view_.rect(mode_.is(ModeKind::Visual) ? std::optional(mode_.visual) : view_.prompt_kind());
}

void App::search_step(bool reverse) {
  if (!search_pattern_) {
    status_ = Status::warning("No search pattern");
    return;
  }
  const bool forward = (search_direction == SearchDirection::Forward) != reverse;
  const std::vector<Position> matches = search_matches(*this);
  if (matches.empty()) {
    status_ = Status::warning(fmt::format("Pattern not found: {}", *search_pattern_));
    return;
  }
  Position to;
  if (forward) {
    auto it = std::upper_bound(matches.begin(), matches.end(), view_.cursor());
    to = it == matches.end() ? matches.front() : *it;
  } else {
    auto it = std::lower_bound(matches.begin(), matches.end(), view_.cursor());
    to = it == matches.begin() ? matches.back() : *std::prev(it);
  }
  place_cursor(to.row, to.col);
  status_ = Status::info(fmt::format("/{}", *search_pattern_));
}

void App::commit_search(SearchDirection direction) {
  const std::string pattern(text::trim_white_space(edit_.text()));
  mode_ = Mode::of(ModeKind::Normal);
  edit_.clear();
  if (pattern.empty()) {
    search_pattern_.reset();
    return;
  }
  search_pattern_ = pattern;
  search_direction = direction;
  search_ignore_case_ = true;
  search_step(false);
}

void App::search_current_cell(SearchDirection direction) {
  store::NumberText room;
  const std::string_view shown =
      computed_of(cells.find(view_.cursor().row, view_.cursor().col), room);
  if (text::trim_white_space(shown).empty()) {
    status_ = Status::warning("Empty cell");
    return;
  }
  search_pattern_ = std::string(shown);
  search_direction = direction;
  search_ignore_case_ = false;
  search_step(false);
}

void App::clear_search() {
  if (!search_pattern_) return;
  search_pattern_.reset();
  status_ = Status::success("Cleared search");
}

void App::enter_visual(VisualKind kind) {
  mode_ = Mode::visual_of(kind);
  view_.anchor_at(view_.cursor());
  switch (kind) {
    case VisualKind::Block:
      status_ = Status::info("VISUAL \u2014 y/d/c/o/Esc, motions extend");
      break;
    case VisualKind::Rows:
      status_ = Status::info("V-LINE \u2014 y/d/c/Esc");
      break;
    case VisualKind::Columns:
      status_ = Status::info("V-COLUMN \u2014 y/d/c/Esc");
      break;
  }
}

void App::switch_visual_kind(VisualKind kind) {
  if (!mode_.is(ModeKind::Visual)) return;
  mode_ = Mode::visual_of(kind);
  status_ = Status::info(visual_word(kind));
}

void App::exit_visual() {
  view_.end_selection(visual_kind());
  mode_ = Mode::of(ModeKind::Normal);
  status_.clear();
}

bool App::reselect_last_visual() {
  const std::optional<LastVisual> last = view_.last_visual();
  if (!last) return false;
  mode_ = Mode::visual_of(last->kind);
  view_.select(last->anchor, last->cursor);
  status_ = Status::info(fmt::format("{} (re-select)", visual_word(last->kind)));
  return true;
}

void App::select_data_region() {
  const CellRect box = app::is_filled(*this, view_.cursor().row, view_.cursor().col)
                           ? flood_region(*this, view_.cursor())
                           : CellRect{0, 0, kLastRow, kLastCol};
  const Position top_left{std::min(box.top, kLastRow), std::min(box.left, kLastCol)};
  const Position bottom_right{std::min(box.bottom, kLastRow), std::min(box.right, kLastCol)};
  mode_ = Mode::visual_of(VisualKind::Block);
  view_.select(top_left, bottom_right);
  status_ = Status::info(fmt::format("Selected {}:{}", korel_core::a1::cell_id(top_left),
                                     korel_core::a1::cell_id(bottom_right)));
}

std::optional<std::string> App::selection_stats() const {
  if (!view_.selecting()) return std::nullopt;
  const CellRect r = selection_rect();
  app::StatsAccumulator acc;
  std::uint64_t stored = 0;
  store::NumberText room;
  cells.for_each_in({r.top, r.left}, {r.bottom, r.right}, [&](const store::StoredCell& cell) {
    if (const std::optional<double> number = cell.computed.number()) {
      acc.add_number(*number);
    } else {
      acc.add(computed_of(&cell, room));
    }
    ++stored;
  });
  acc.add_empty((std::uint64_t{r.bottom} - r.top + 1) * (std::uint64_t{r.right} - r.left + 1) -
                stored);
  return acc.text();
}

void App::select_lines_from(VisualKind kind, Position corner) {
  mode_ = Mode::visual_of(kind);
  view_.anchor_at(corner);
  place_cursor(corner.row, corner.col);
  drag_start = corner;
}

void App::drag_to_cell(std::uint32_t row, std::uint32_t col) {
  if (!drag_start || view_.cursor() == Position{row, col}) return;
  if (!mode_.is(ModeKind::Normal) && !mode_.is(ModeKind::Visual)) return;
  if (mode_.is(ModeKind::Normal)) {
    mode_ = Mode::visual_of(VisualKind::Block);
    view_.anchor_at(*drag_start);
  }
  place_cursor(std::min(row, kLastRow), std::min(col, kLastCol));
}

}  // namespace tabrin::app
