// Format commands and the colour picker: one change applied to the format
// of every non-empty cell of the selection, the decimal step, format
// removal, colour arguments and the picker's own state. Every command is one
// write through the recorded change path, so one command is one undo group.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/app.hpp"
#include "app/cell_display.hpp"
#include "app/format_commands.hpp"
#include "app/picker.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {
namespace format {

// A leading '#' commits to the hex parser, with no fall back to the palette names. Blank text, bad
// hex and an unknown name all give the same empty result, so the caller cannot tell them apart.
std::optional<Rgb> parse_color_arg(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '#') return parse_hex_color(trimmed);
  for (const NamedColor& named : PALETTE) {
    if (text::ascii_iequal(named.name, trimmed)) return named.rgb;
  }
  return std::nullopt;
}

// Index 0 answers three cases: no colour, a colour outside the palette, and a match on the first
// entry.
std::size_t palette_index_of(std::optional<Rgb> color) {
  if (!color) return 0;
  auto it = std::find_if(PALETTE.begin(), PALETTE.end(),
                         [&](const NamedColor& named) { return named.rgb == *color; });
  return it == PALETTE.end() ? 0 : static_cast<std::size_t>(it - PALETTE.begin());
}

}  // namespace format

std::size_t wrap_swatch(std::size_t swatch, int step) {
  const auto n = static_cast<long long>(format::PALETTE.size());
  // The remainder takes the sign of the dividend, so a step back past the first swatch is negative
  // here and gets n added below. With 8 swatches, swatch 0 and step -1 give -1, then 7.
  const long long moved = (static_cast<long long>(swatch % format::PALETTE.size()) + step) % n;
  return static_cast<std::size_t>(moved < 0 ? moved + n : moved);
}

void hex_append(std::string& hex, char32_t c) {
  // Seven characters are '#' and six digits; further digits and other characters are dropped
  // silently.
  if (text::hex_digit_value(c) >= 0 && hex.size() < 7) hex.push_back(static_cast<char>(c));
}

void hex_erase_last(std::string& hex) {
  // The first character, the '#', is never erased.
  if (hex.size() >= 2) hex.pop_back();
}

namespace {

// The changes that apply `change` to every non-empty cell of the rectangle,
// row by row and left to right; spill cells (empty raw text) are skipped.
std::vector<store::CellChange> format_changes(
    const App& app, const CellRect& rect, const std::function<void(format::CellFormat&)>& change) {
  std::vector<store::CellChange> out;
  const auto visit = [&](const store::StoredCell& cell) {
    if (cell.raw().empty()) return;
    format::CellFormat fmt_now;
    if (cell.format_json) {
      // A stored format that cannot be parsed counts as the default one, so the write replaces it.
      fmt_now = format::parse_format_json(*cell.format_json).value_or(format::CellFormat{});
    }
    change(fmt_now);
    // The raw text goes along unchanged, because a change carries both content and format.
    out.push_back({cell.row, cell.col, cell.raw(), format::to_format_json(fmt_now)});
  };
  app.loaded_cells().for_each_in({rect.top, rect.left}, {rect.bottom, rect.right}, visit);
  return out;
}

// Writes collected format changes; false (with the status set) when nothing
// was written.
bool write_format_changes(App& app, const std::vector<store::CellChange>& changes) {
  if (changes.empty()) {
    app.set_status(Status::warning("No cells to format"));
    return false;
  }
  return app.report_write(app.apply_changes_recorded(changes));
}

}  // namespace

bool apply_format_update(App& app, const std::function<void(format::CellFormat&)>& change) {
  return write_format_changes(app, format_changes(app, app.selection_rect(), change));
}

void bump_format_decimals(App& app, std::int8_t step) {
  auto bump = [step](format::CellFormat& f) {
    // The step still applies after this default, so a cell without a number format ends at 3
    // decimals for a step of +1.
    if (!f.number) f.number = format::NumberFormat{format::NumberKind::Usd, 2};
    // Computed as int so that 0 with a step of -1 is held at 0 instead of wrapping in the unsigned
    // field.
    const int decimals = std::clamp(int{f.number->decimals} + step, 0, 10);
    f.number->decimals = static_cast<std::uint8_t>(decimals);
  };
  if (write_format_changes(app, format_changes(app, app.selection_rect(), bump))) {
    app.set_status(Status::success(fmt::format("Decimals {:+}", int{step})));
  }
}

void clear_format_in_selection(App& app) {
  // The empty change only collects the non-empty cells; the format it encodes is overwritten
  // below.
  std::vector<store::CellChange> changes = format_changes(app, app.selection_rect(), [](auto&) {});
  for (store::CellChange& change : changes) change.format = "null";
  if (write_format_changes(app, changes)) app.set_status(Status::success("Format cleared"));
}

void App::open_color_picker(bool background) {
  if (!mode_.is(ModeKind::Normal) && !mode_.is(ModeKind::Visual)) return;
  const CellRect rect = selection_rect();
  const auto current = app::get_format(*this, rect.top, rect.left);
  std::optional<format::Rgb> color;
  if (current) color = background ? current->bg : current->fg;
  // The rectangle is kept from the moment of opening, and apply_color_picker paints that one. The
  // starting swatch comes from its top left cell alone.
  picker_ = ColorPicker{background ? PickerTarget::Background : PickerTarget::Foreground,
                        format::palette_index_of(color), std::nullopt, rect};
  mode_ = Mode::of(ModeKind::Picker);
}

void App::apply_color_picker() {
  if (!picker_) return;
  std::optional<format::Rgb> color;
  // Hex text, when present, wins over the swatch. If it does not parse, the picker stays open with
  // the text intact.
  if (picker_->hex) {
    color = format::parse_hex_color(*picker_->hex);
    if (!color) {
      status_ = Status::warning(fmt::format("Bad hex: {}", *picker_->hex));
      return;
    }
  } else {
    color = format::PALETTE[picker_->swatch % format::PALETTE.size()].rgb;
  }
  const bool background = picker_->target == PickerTarget::Background;
  // The conditional selects the field itself, so the other colour of the cell is kept.
  auto paint = [&](format::CellFormat& f) { (background ? f.bg : f.fg) = color; };
  const std::vector<store::CellChange> changes = format_changes(*this, picker_->rect, paint);
  if (!changes.empty()) {
    // A failed write returns before the close, which would clear the status.
    if (!report_write(apply_changes_recorded(changes))) return;
  }
  close_color_picker();
}

void App::close_color_picker() {
  picker_.reset();
  // The mode becomes Normal even when the picker was opened from Visual.
  mode_ = Mode::of(ModeKind::Normal);
  status_.clear();
}

void App::color_picker_move(int step) {
  if (picker_ && !picker_->hex) picker_->swatch = app::wrap_swatch(picker_->swatch, step);
}

void App::color_picker_toggle_hex() {
  if (!picker_) return;
  if (picker_->hex) {
    // Leaving hex entry discards the typed digits and returns to the swatch chosen before, which
    // color_picker_move leaves alone during hex entry.
    picker_->hex.reset();
  } else {
    picker_->hex = "#";
  }
}

void App::color_picker_hex_input(char32_t c) {
  if (picker_ && picker_->hex) app::hex_append(*picker_->hex, c);
}

void App::color_picker_hex_backspace() {
  if (picker_ && picker_->hex) app::hex_erase_last(*picker_->hex);
}

}  // namespace tabrin::app
