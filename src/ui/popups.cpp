// The pop-ups over the grid: see popups.hpp. Sizes are worked out in 32-bit
// arithmetic with differences held at 0, then narrowed to the screen's
// 16-bit areas, so a tiny grid gives a small or empty pop-up, never a wrap.
#include "ui/popups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <text/utf8.hpp>
#include <tui/widgets.hpp>
#include <vector>

#include "app/picker.hpp"
#include "ui/colors.hpp"
#include "ui/layout.hpp"

namespace tabrin::ui {
namespace {

using tui::Attr;
using tui::Line;
using tui::Span;
using tui::Style;

// Unsigned subtraction held at 0: 1 minus 4 gives 0, not a number near the 32-bit maximum that
// would pass for a huge size.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : 0;
}

// Values over 65535 are capped, since a plain cast would turn 65536 into 0 and move or empty the
// area.
tui::Rect rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  auto narrow = [](std::uint32_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xffff));
  };
  return tui::Rect{narrow(x), narrow(y), narrow(w), narrow(h)};
}

/// The common look: the area cleared, a bordered block with its title, and
/// the lines inside it.
void draw_box(tui::Buffer& buf, tui::Rect area, std::string title, tui::Color border,
              std::optional<tui::Color> fill, std::vector<Line> lines) {
  // Cutting to the buffer first means a box that hangs over the screen edge is drawn smaller, and
  // one wholly outside is skipped. Clearing comes before the block so that grid text does not show
  // through where the lines are short.
  area = area.intersect(buf.area());
  if (area.empty()) return;
  tui::Clear{}.render(area, buf);
  tui::Block block;
  block.title = Line(std::move(title), colors::fg(border));
  block.border_style = colors::fg(border);
  if (fill) block.style = Style{}.with_bg(*fill);
  block.render(area, buf);
  tui::Paragraph paragraph;
  paragraph.lines = std::move(lines);
  paragraph.render(block.inner(area), buf);
}

/// Centred in the grid, halves truncated.
tui::Rect centred(tui::Rect grid, std::uint32_t width, std::uint32_t height) {
  // A box 33 wide in a grid 80 wide starts 23 columns in. One larger than the grid gets an offset
  // of 0 and starts at the grid's own corner.
  return rect(grid.x + minus(grid.width, width) / 2, grid.y + minus(grid.height, height) / 2, width,
              height);
}

// ---- signature help ----

std::vector<Span> signature_spans(const korel_core::SignatureHelp& sig) {
  const Style active = colors::fg_bold(colors::kActiveParameter).with(Attr::Underline);
  const Style other = colors::fg(colors::kQuiet);
  std::vector<Span> spans{Span{sig.name + "(", colors::fg_bold(colors::kFunction)}};
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (i > 0) spans.push_back(Span{", ", {}});
    const korel_core::ParamInfo& p = sig.params[i];
    spans.push_back(
        Span{p.optional ? "[" + p.name + "]" : p.name, sig.active_param == i ? active : other});
  }
  if (sig.variadic) {
    if (!sig.params.empty()) spans.push_back(Span{", ", {}});
    // Once the active index passes the fixed parameters, the repeating one stays highlighted: with
    // two fixed parameters, indexes 2, 3 and 7 all mark it.
    spans.push_back(Span{"[" + sig.variadic->name + ", …]",
                         sig.active_param >= sig.params.size() ? active : other});
  }
  spans.push_back(Span{")", {}});
  return spans;
}

void draw_signature(tui::Buffer& buf, const korel_core::SignatureHelp& sig, tui::Rect grid) {
  std::vector<Span> spans = signature_spans(sig);
  // Counted in characters rather than bytes, because the "…" of a repeating parameter takes
  // several bytes. The count must be taken before the spans are moved into the line.
  std::uint32_t chars = 0;
  for (const Span& s : spans) chars += static_cast<std::uint32_t>(text::char_count(s.text));
  const std::uint32_t width = std::min(chars + 4, minus(grid.width, 2));
  std::vector<Line> lines;
  lines.emplace_back(std::move(spans));
  draw_box(buf, rect(grid.x + 1u, grid.y, width, 3), " signature ", colors::kSignatureBorder,
           std::nullopt, std::move(lines));
}

// ---- completion list ----

constexpr std::size_t kMaxShown = 8;

// Measures the whole list, not just the visible rows, so the box keeps its width while the
// selection scrolls.
std::size_t longest_label(const std::vector<korel_core::CompletionItem>& items) {
  std::size_t longest = 0;
  for (const auto& item : items) longest = std::max(longest, text::char_count(item.label));
  return longest;
}

// `label_width` must be no less than this label's own length, or the padding count wraps;
// longest_label over the same list guarantees that.
std::string completion_row(const korel_core::CompletionItem& item, std::size_t label_width) {
  std::string row = "  " + item.label;
  row.append(label_width - text::char_count(item.label), ' ');
  row += item.kind == korel_core::CompletionKind::Function ? " fn" : " name";
  return row;
}

/// The anchor: just under the cursor cell when it is on screen, else the
/// grid's top-left corner inside the border.
std::pair<std::uint32_t, std::uint32_t> completion_anchor(const app::App& app, tui::Rect grid) {
  // Returns row before column, the reverse of the order that rect() takes.
  const korel_core::Position c = app.view().cursor();
  // The first comparison protects the second: a cursor above the view would make the unsigned
  // difference wrap.
  const bool rows_in =
      c.row >= app.view().top_row() && c.row - app.view().top_row() < app.view().visible_rows();
  const bool cols_in =
      c.col >= app.view().left_col() && c.col - app.view().left_col() < app.view().visible_cols();
  if (!rows_in || !cols_in) return {grid.y + 1u, grid.x + 1u};
  std::uint32_t x = grid.x + 7u;
  // Column widths vary, so the offset is summed from the first visible column. Two columns of
  // width 10 before the cursor add 22, one extra for each.
  for (std::uint32_t col = app.view().left_col(); col < c.col; ++col)
    x += display_width(app, col) + 1u;
  return {grid.y + 2u + (c.row - app.view().top_row()), x};
}

void draw_completion(tui::Buffer& buf, const app::App& app, const app::AutocompleteState& ac,
                     tui::Rect grid) {
  const std::size_t shown = std::min(ac.items.size(), kMaxShown);
  // The first index never exceeds the item count less the shown rows, so the loop below stays
  // inside the list.
  const std::size_t first = completion_first_shown(ac.items.size(), shown, ac.selected);
  const std::size_t label_width = longest_label(ac.items);
  std::vector<Line> lines;
  for (std::size_t i = first; i < first + shown; ++i) {
    Style style = colors::fg(colors::kText);
    if (i == ac.selected) style = style.with_bg(colors::kPopupSelection).with(Attr::Bold);
    lines.emplace_back(completion_row(ac.items[i], label_width), style);
  }
  // The title counts every match, including those scrolled out of sight.
  const std::size_t n = ac.items.size();
  draw_box(buf, completion_area(app, grid), fmt::format(" {} match{} ", n, n == 1 ? "" : "es"),
           colors::kPopupBorder, colors::kPopupFill, std::move(lines));
}

// ---- colour picker ----

void swatch_line(const app::ColorPicker& picker, std::size_t first, std::vector<Span>& out) {
  // A swatch takes seven columns marked or not, since the markers replace blanks, so moving the
  // selection never shifts the row. While a hex value is being typed no swatch is marked.
  out.push_back(Span{" ", {}});
  for (std::size_t i = first; i < std::min(first + 4, app::format::PALETTE.size()); ++i) {
    const bool marked = i == picker.swatch && !picker.hex;
    const app::format::Rgb& rgb = app::format::PALETTE[i].rgb;
    out.push_back(Span{marked ? ">" : " ", {}});
    out.push_back(Span{"█████", colors::fg(tui::Color::rgb(rgb.red, rgb.green, rgb.blue))});
    out.push_back(Span{marked ? "<" : " ", {}});
  }
}

std::vector<Line> picker_lines(const app::ColorPicker& picker) {
  std::vector<Line> lines;
  for (std::size_t first = 0; first < app::format::PALETTE.size(); first += 4) {
    std::vector<Span> spans;
    swatch_line(picker, first, spans);
    lines.emplace_back(std::move(spans));
  }
  const Style info = colors::fg(colors::kText);
  const Style help = colors::fg(colors::kQuiet);
  if (picker.hex) {
    std::string typed = *picker.hex;
    // Fills the entry up to seven places: three typed characters are followed by four underscores.
    // The inner minimum stops the subtraction from wrapping on a longer entry.
    typed.append(7 - std::min<std::size_t>(7, text::char_count(typed)), '_');
    lines.emplace_back(" hex: " + typed, info);
    lines.emplace_back(" 0-9a-f: hex | Enter: apply | ?: swatches | Esc: cancel", help);
  } else {
    // A swatch index past the end shows the last palette entry instead of reading outside the
    // table.
    const app::format::NamedColor& entry =
        app::format::PALETTE[std::min(picker.swatch, app::format::PALETTE.size() - 1)];
    lines.emplace_back(fmt::format(" {}  #{:02x}{:02x}{:02x}", entry.name, entry.rgb.red,
                                   entry.rgb.green, entry.rgb.blue),
                       info);
    lines.emplace_back(" hjkl: nav | Enter: apply | ?: hex | Esc: cancel", help);
  }
  return lines;
}

void draw_picker(tui::Buffer& buf, const app::ColorPicker& picker, tui::Rect grid) {
  const std::uint32_t width = std::min<std::uint32_t>(minus(grid.width, 2), 33);
  const char* title =
      picker.target == app::PickerTarget::Foreground ? " Foreground color " : " Background color ";
  draw_box(buf, centred(grid, width, 10), title, colors::kPopupBorder, colors::kPopupFill,
           picker_lines(picker));
}

// ---- patch view ----

void draw_patch_view(tui::Buffer& buf, const app::PatchShowState& view, tui::Rect grid) {
  const std::size_t count = view.lines.size();
  std::size_t longest = 0;
  for (const std::string& line : view.lines) longest = std::max(longest, text::char_count(line));
  // Capping both counts before the size arithmetic keeps a very long patch or line within 32 bits.
  const auto l = static_cast<std::uint32_t>(std::min<std::size_t>(count, 0xffff));
  const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(longest, 0xffff));
  // A longest line of 50 in a grid 100 wide gives 54; a longest line of 10 is raised to the floor
  // of 36 and gives 40. The last limit wins over that floor, so a grid 30 wide gives 28.
  const std::uint32_t width =
      std::min(std::max(std::min(m, minus(grid.width, 4)), 36u) + 4, minus(grid.width, 2));
  const std::uint32_t height =
      std::min(std::max(std::min(l, minus(grid.height, 4)), 2u) + 4, minus(grid.height, 2));
  std::vector<Line> lines;
  // Two rows go to the border and one more stays blank: ten lines in a grid 24 high make a box of
  // 14 with room for 11. A scroll position past the end simply leaves the body empty.
  const std::size_t room = minus(height, 3);
  for (std::size_t i = view.scroll; i < count && lines.size() < room; ++i) {
    lines.emplace_back(view.lines[i], colors::fg(colors::kText));
  }
  draw_box(buf, centred(grid, width, height),
           fmt::format(" patch ({} change{}, ↕ j/k  q to close) ", count, count == 1 ? "" : "s"),
           colors::kPopupBorder, colors::kPopupFill, std::move(lines));
}

}  // namespace

// With 20 items and 8 shown, selecting index 3 starts at 0, index 10 starts at 3 and index 19
// starts at 12. Taking the smaller value keeps the last page full.
std::size_t completion_first_shown(std::size_t items, std::size_t shown, std::size_t selected) {
  const std::size_t last_page = items > shown ? items - shown : 0;
  const std::size_t following = selected + 1 > shown ? selected + 1 - shown : 0;
  return std::min(last_page, following);
}

// Eight items at most set the height, so three items need 5 rows and twenty need 10. The width
// starts at 20 and grows with the longest label, up to the grid's width less 2.
tui::Rect completion_area(const app::App& app, tui::Rect grid) {
  const std::size_t items =
      app.edit_session().completion() ? app.edit_session().completion()->items.size() : 0;
  const std::uint32_t label =
      app.edit_session().completion()
          ? static_cast<std::uint32_t>(longest_label(app.edit_session().completion()->items))
          : 0;
  const std::uint32_t width = std::min(std::max(label + 8, 20u), minus(grid.width, 2));
  const auto height = static_cast<std::uint32_t>(std::min(items, kMaxShown) + 2);
  const auto [anchor_row, anchor_col] = completion_anchor(app, grid);
  std::uint32_t top = anchor_row + 1;
  // With no room below, the list flips to end just above the anchor row: anchor row 20 and height
  // 10 cover rows 10 to 19, leaving the cell being edited visible.
  if (top + height > grid.bottom()) top = minus(anchor_row, height);
  std::uint32_t left = anchor_col;
  // Too little room on the right slides the list left until its edge meets the grid's.
  if (left + width > grid.right()) left = minus(grid.right(), width);
  return rect(left, top, width, height);
}

// Each pop-up needs both its mode and its data, so state left over from another mode is not
// painted. In insert mode the completion list is drawn second and covers the signature box where
// they overlap.
void draw_popups(tui::Buffer& buf, const app::App& app, tui::Rect grid) {
  const bool insert = app.mode().is(app::ModeKind::Insert);
  if (insert && app.edit_session().signature())
    draw_signature(buf, *app.edit_session().signature(), grid);
  // An empty list is skipped, which would otherwise appear as a box with no rows.
  if (insert && app.edit_session().completion() &&
      !app.edit_session().completion()->items.empty()) {
    draw_completion(buf, app, *app.edit_session().completion(), grid);
  }
  if (app.mode().is(app::ModeKind::Picker) && app.picker()) draw_picker(buf, *app.picker(), grid);
  if (app.mode().is(app::ModeKind::Patch) && app.patch_view())
    draw_patch_view(buf, *app.patch_view(), grid);
}

}  // namespace tabrin::ui
