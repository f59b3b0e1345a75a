// The grid: see grid_view.hpp. Cells are painted straight into the buffer,
// one styled area and one line each; every lookup that repeats per cell is
// prepared once per frame.
#include "ui/grid_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <korel_core/a1.hpp>
#include <korel_core/refs.hpp>
#include <korel_core/types.hpp>
#include <optional>
#include <text/case.hpp>
#include <text/utf8.hpp>
#include <tui/widgets.hpp>

#include "app/cell_display.hpp"
#include "app/loaded_cells.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "ui/cell_text.hpp"
#include "ui/colors.hpp"
#include "ui/layout.hpp"

namespace tabrin::ui {
namespace {

using tui::Attr;
using tui::Style;

// What stays the same for every cell of one frame, gathered by draw_grid. It refers to the App and
// the colour tables without owning them, so it must not outlive that call.
struct Frame {
  const app::App& app;
  const ReferenceColors& refs;
  std::optional<app::CellRect> selection;
  std::optional<std::string> needle;  ///< the search pattern, lower-cased when ignoring case
  bool insert = false;
};

// All four bounds are inclusive, so a rectangle whose top equals its bottom is one row high, not
// empty.
bool inside(const app::CellRect& r, std::uint32_t row, std::uint32_t col) {
  return row >= r.top && row <= r.bottom && col >= r.left && col <= r.right;
}

// In a rectangle of rows 2 to 4 and columns 1 to 3 only the cell at row 3, column 2 is off the
// edge. One that is a single row or column wide is edge throughout.
bool on_edge(const app::CellRect& r, std::uint32_t row, std::uint32_t col) {
  return inside(r, row, col) &&
         (row == r.top || row == r.bottom || col == r.left || col == r.right);
}

Style content_style(ContentClass cls) {
  switch (cls) {
    case ContentClass::Error:
      return colors::fg_bold(colors::kError);
    case ContentClass::Boolean:
      return colors::fg_bold(colors::kBoolean);
    case ContentClass::Number:
      return colors::fg(colors::kNumber);
    case ContentClass::Text:
      break;
  }
  return colors::fg(colors::kText);
}

/// Content colour and modifiers with the spill marks.
Style spill_style(const Frame& f, const store::StoredCell* cell, std::uint32_t row,
                  std::uint32_t col, Style style) {
  // Needs both owner coordinates; a cell with only one of them keeps its plain content style.
  if (cell && cell->owner_row && cell->owner_col) style = style.with(Attr::Dim | Attr::Italic);
  // Comes after the content colour is set, so the anchor's colour replaces it. The question is
  // asked by position and so does not depend on a stored cell.
  if (f.app.loaded_cells().is_spill_anchor({row, col})) {
    style = style.with_fg(colors::kSpillAnchor).with(Attr::Bold);
  }
  return style;
}

// The needle was lower-cased by draw_grid when case is ignored, so only the shown text is lowered
// here. An empty pattern never becomes a needle: it would be found in every cell.
bool is_match(const Frame& f, std::string_view shown) {
  if (!f.needle) return false;
  if (f.app.search_ignore_case()) return text::to_lower(shown).find(*f.needle) != std::string::npos;
  return shown.find(*f.needle) != std::string_view::npos;
}

/// Highlights 1 to 7 in order; none when the content style applies.
std::optional<Style> highlight(const Frame& f, std::uint32_t row, std::uint32_t col,
                               std::string_view shown, Style content) {
  const bool cursor = f.app.view().cursor().row == row && f.app.view().cursor().col == col;
  // Tested first, so the cell being edited keeps its own colour even when the typed formula refers
  // to it.
  if (cursor && f.insert) return colors::dark_on(colors::kInsertCursor);
  const auto& p = f.app.edit_session().pointing();
  // Only pointing of the kind Cell is handled here; with another kind the cell can still get a
  // colour from the reference table below.
  if (p && p->kind == app::PointingKind::Cell && p->current.row == row && p->current.col == col) {
    return colors::dark_on(colors::kPointedCell);
  }
  if (auto it = f.refs.by_cell.find(cell_key(row, col)); it != f.refs.by_cell.end()) {
    return colors::dark_on(it->second);
  }
  // Reached only outside insert mode, since the insert cursor has already returned above.
  if (cursor) return colors::dark_on(colors::kCursor);
  if (f.selection && inside(*f.selection, row, col)) {
    return Style{}.with_fg(colors::kText).with_bg(colors::kSelection);
  }
  // Only the outline of the copied area is marked; its inner cells go on to the search test.
  if (f.app.registers().copied() && on_edge(f.app.registers().copied()->rect, row, col)) {
    return colors::fg(colors::kCopiedEdge).with(Attr::Bold | Attr::Underline);
  }
  // Starts from the content style and replaces just the two colours, so a matching error or
  // boolean stays bold.
  if (is_match(f, shown)) {
    Style s = content;
    s.fg = colors::kOnHighlight;
    s.bg = colors::kSearchMatch;
    return s;
  }
  // The empty result also tells decorated that a format's background and the link and date colours
  // may be used.
  return std::nullopt;
}

tui::Color to_color(const app::format::Rgb& c) {
  return tui::Color::rgb(c.red, c.green, c.blue);
}

/// The format, link and date colouring laid over the chosen style.
Style decorated(const Frame& f, const store::StoredCell* cell, std::uint32_t row, std::uint32_t col,
                Style style, bool highlighted) {
  // Points at the stored format instead of copying it for each cell, and is null when there is no
  // stored cell.
  const std::optional<app::format::CellFormat>* fmt =
      cell ? &f.app.loaded_cells().format_of(*cell) : nullptr;
  // Remembers that the format chose a text colour, which the link and date colours must then leave
  // alone.
  bool own_fg = false;
  if (fmt && fmt->has_value()) {
    const app::format::CellFormat& cf = **fmt;
    // The comma keeps both assignments under the one condition. Unlike the background below, this
    // colour is laid over a highlight too.
    if (cf.fg) style.fg = to_color(*cf.fg), own_fg = true;
    if (cf.bold) style = style.with(Attr::Bold);
    if (cf.italic) style = style.with(Attr::Italic);
    if (cf.underline) style = style.with(Attr::Underline);
    if (cf.strike) style = style.with(Attr::Strike);
    // A highlight keeps its background, or the cursor and the selection would vanish on filled
    // cells.
    if (cf.bg && !highlighted) style.bg = to_color(*cf.bg);
  }
  if (!cell) return style;
  // The underline is added even under a highlight, while the link colour gives way to a highlight
  // or to the format's own colour.
  if (app::link_of(f.app, row, col)) {
    style = style.with(Attr::Underline);
    if (!own_fg && !highlighted) style.fg = colors::kLink;
  }
  // Runs after the link test, so a date that is also a link gets the date colour and keeps the
  // underline.
  if (!own_fg && !highlighted && app::holds_date_time(f.app, row, col)) {
    style.fg = colors::kDateTime;
  }
  return style;
}

// The cuts below step over no more characters than they keep, so a cell
// of a long text costs the width of its column, not its length.

/// The last `n` characters of `text`.
std::string last_chars(std::string_view text, std::size_t n) {
  // Walks back from the end one character at a time: for "abcdef" and n = 4 the start goes from 6
  // to 2 and leaves "cdef". A shorter text stops at 0 and is returned whole.
  std::size_t start = text.size();
  for (; n > 0 && start > 0; --n) start = text::prev_char(text, start);
  return std::string(text.substr(start));
}

std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, text::byte_offset_of_char(text, n)));
}

/// The edit buffer in the cursor cell, framed when there is room.
std::string edit_text(std::string_view buffer, std::uint16_t w) {
  // Two bars and at least one character need a width of 3; anything narrower shows the start of
  // the buffer unframed.
  if (w < 3) return first_chars(buffer, w);
  const std::size_t inner = w - 2u;
  // Keeps the tail, so the end of a long buffer stays in sight while typing.
  std::string shown = last_chars(buffer, inner);
  // Fills up to the right bar: at width 10 the inner room is 8, and "hello" gets 3 spaces. The min
  // keeps the unsigned subtraction from wrapping below zero.
  const std::size_t pad = inner - std::min(inner, text::char_count(shown));
  return "│" + shown + std::string(pad, ' ') + "│";
}

/// How a cell's text may be fitted: a number's digits are never cut, and
/// neither is a dollar amount, a percentage, a date or a time.
CellShape shape_of(const Frame& f, std::uint32_t row, std::uint32_t col, std::string_view shown,
                   ContentClass cls, std::uint16_t width) {
  // The Number class also holds forms such as "$5" and "12%", which the decimal grammar does not
  // take. Those become Whole, so only a plain number can lose decimals.
  if (cls == ContentClass::Number) {
    return text::read_decimal_number(shown) ? CellShape::Number : CellShape::Whole;
  }
  // The value behind a text is looked up only for one that does not fit.
  const bool fits = text::byte_offset_of_char(shown, cell_room(width)) >= shown.size();
  // A date or time is classed as Text by its characters, so the value behind it has to be asked.
  // For a text that fits, the shape makes no difference, because cell_text returns it whole.
  if (cls == ContentClass::Text && !fits && app::holds_moment(f.app, row, col))
    return CellShape::Whole;
  // Errors and booleans end here as well and are cut like text.
  return CellShape::Text;
}

// An alignment set in the cell's format wins. Without one the class decides: numbers right,
// booleans centred, errors and text left.
tui::Align alignment(const store::StoredCell* cell, const app::App& app, ContentClass cls) {
  if (cell) {
    const auto& fmt = app.loaded_cells().format_of(*cell);
    if (fmt && fmt->align) {
      switch (*fmt->align) {
        case app::format::CellAlign::Left:
          return tui::Align::Left;
        case app::format::CellAlign::Center:
          return tui::Align::Center;
        case app::format::CellAlign::Right:
          return tui::Align::Right;
      }
    }
  }
  if (cls == ContentClass::Number) return tui::Align::Right;
  if (cls == ContentClass::Boolean) return tui::Align::Center;
  return tui::Align::Left;
}

void draw_cell(tui::Buffer& buf, const Frame& f, tui::Rect at, std::uint32_t row,
               std::uint32_t col) {
  // A view scrolled to the end can show places past the last row or column. They are painted as
  // empty cells, and no stored cell or text is looked up for them.
  const bool in_grid = row <= app::kLastRow && col <= app::kLastCol;
  const store::StoredCell* cell = in_grid ? f.app.loaded_cells().find(row, col) : nullptr;
  const bool editing =
      f.insert && f.app.view().cursor().row == row && f.app.view().cursor().col == col;
  // A view, never a copy: a cell may hold a text of many megabytes.
  std::string room;
  // The view may point into room, which is therefore declared first and must live until the text
  // has been put into the buffer.
  const std::string_view shown = editing   ? std::string_view(f.app.edit_session().text())
                                 : in_grid ? app::shown_text(f.app, row, col, room)
                                           : std::string_view();
  // Judged by the shown characters, not the stored value, so a cell being edited changes its class
  // as the buffer is typed.
  const ContentClass cls = content_class(shown);
  const Style content = spill_style(f, cell, row, col, content_style(cls));
  const std::optional<Style> high = highlight(f, row, col, shown, content);
  const Style style = decorated(f, cell, row, col, high.value_or(content), high.has_value());
  // Styles the full width before any text is put, so that a highlight or fill also covers the
  // blank part of the cell.
  buf.set_style(at, style);
  // The edit buffer has its own frame and its own cut, so it skips the fitting and alignment
  // below.
  if (editing) {
    buf.put_text(at.x, at.y, edit_text(shown, at.width), {}, at.width);
    return;
  }
  // The width is the clipped one from column_spans, so in a column cut off by the table's edge a
  // number is shortened to what is really visible.
  tui::Line line(cell_text(shown, at.width, shape_of(f, row, col, shown, cls, at.width)));
  line.align = alignment(cell, f.app, cls);
  buf.put_line(at.x, at.y, line, at.width);
}

Style header_style(bool current) {
  return current ? colors::fg_bold(colors::kCurrentHeader) : colors::fg(colors::kHeader);
}

/// The x and width of each shown column, clipped to the table.
std::vector<tui::Rect> column_spans(const app::App& app, tui::Rect table) {
  std::vector<tui::Rect> spans;
  // Held in 32 bits, so adding a column's width cannot wrap the position round before it is
  // compared with the table's right edge.
  std::uint32_t x = std::uint32_t{table.x} + kFirstColumnX;
  for (std::uint32_t i = 0; i < app.view().visible_cols() && x < table.right(); ++i) {
    // Added in 64 bits, so a left column near the top of the 32-bit range cannot wrap round to a
    // small one.
    const std::uint64_t col = std::uint64_t{app.view().left_col()} + i;
    const std::uint32_t w = col <= app::kLastCol
                                ? display_width(app, static_cast<std::uint32_t>(col))
                                : display_width(app, app::kLastCol + 1);
    // Clips the last column: with the right edge at 80, x = 74 and w = 10 the span is 6 wide. The
    // full width is still added to x, giving 85, which ends the loop.
    const auto clipped = static_cast<std::uint16_t>(std::min<std::uint32_t>(w, table.right() - x));
    spans.push_back(tui::Rect{static_cast<std::uint16_t>(x), table.y, clipped, 1});
    // The extra 1 leaves a blank column between neighbours.
    x += w + 1;
  }
  return spans;
}

void draw_header(tui::Buffer& buf, const app::App& app, tui::Rect table,
                 const std::vector<tui::Rect>& spans) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // Span i belongs to column left_col + i because column_spans leaves no column out; draw_body
    // counts on the same order.
    const std::uint32_t col = app.view().left_col() + static_cast<std::uint32_t>(i);
    tui::Line letters(korel_core::a1::col_name(col), header_style(col == app.view().cursor().col));
    letters.align = tui::Align::Center;
    buf.put_line(spans[i].x, table.y, letters, spans[i].width);
  }
}

void draw_body(tui::Buffer& buf, const Frame& f, tui::Rect table,
               const std::vector<tui::Rect>& spans) {
  const app::App& app = f.app;
  // The second condition leaves a line for the header. In a table 10 high i runs from 0 to 8 at
  // most, and the last row lands on the table's bottom line.
  for (std::uint32_t i = 0; i < app.view().visible_rows() && i + 1u < table.height; ++i) {
    const std::uint32_t row = app.view().top_row() + i;
    const auto y = static_cast<std::uint16_t>(table.y + 1 + i);
    // Rows count from zero inside and from one on screen. The width limit keeps the number inside
    // the gutter, and inside a table narrower than the gutter.
    buf.put_text(table.x, y, fmt::format("{:>4}", row + 1),
                 header_style(row == app.view().cursor().row),
                 std::min<std::uint16_t>(kGutterWidth, table.width));
    for (std::size_t c = 0; c < spans.size(); ++c) {
      // The spans carry the header's y, so each cell takes a copy and moves it to its own line.
      tui::Rect at = spans[c];
      at.y = y;
      draw_cell(buf, f, at, row, app.view().left_col() + static_cast<std::uint32_t>(c));
    }
  }
}

}  // namespace

// Tests the forms from the most specific to the general, and the first that fits decides. "#N/A"
// is an error, but "#5" is not, since an upper-case letter must follow the sign.
ContentClass content_class(std::string_view s) {
  if (s.size() >= 2 && s[0] == '#' && text::is_ascii_upper(s[1])) return ContentClass::Error;
  if (s == "TRUE" || s == "FALSE") return ContentClass::Boolean;
  if (text::read_decimal_number(s)) return ContentClass::Number;
  // Only the character after the dollar sign is looked at, so "$1,234.50" counts as a number
  // without its comma being read.
  if (s.size() >= 2 && s[0] == '$' && text::is_ascii_digit(s[1])) return ContentClass::Number;
  if (s.size() >= 3 && s[0] == '-' && s[1] == '$' && text::is_ascii_digit(s[2]))
    return ContentClass::Number;
  // Takes off the percent sign and then one leading minus, so "-12.5%" is judged by "12.5".
  if (!s.empty() && s.back() == '%') {
    std::string_view num = s.substr(0, s.size() - 1);
    if (!num.empty() && num[0] == '-') num.remove_prefix(1);
    if (text::read_decimal_number(num)) return ContentClass::Number;
  }
  return ContentClass::Text;
}

ReferenceColors reference_colors(const app::App& app) {
  ReferenceColors out;
  if (!app.mode().is(app::ModeKind::Insert) || !app.edit_session().text().starts_with("="))
    return out;
  const korel_core::MarkedFormula* marks = app.edit_session().marks();
  // The session's marks are used when it has them; otherwise the references are found from the
  // text alone.
  const std::vector<korel_core::FormulaRef> refs =
      marks ? korel_core::refs::extract_refs(app.edit_session().text(), *marks)
            : korel_core::refs::extract_refs(app.edit_session().text());
  for (const korel_core::FormulaRef& ref : refs) {
    // Upper-cased so that "a1" and "A1" count as one reference and share a colour.
    const std::string key = text::ascii_upper(ref.text);
    // The table's size before the insertion picks the colour, and a text already present keeps its
    // first one. In "=A1+B2+a1" the colours are the first, the second and the first again; a
    // seventh distinct reference starts over at the first.
    auto [it, added] = out.by_text.try_emplace(
        key, colors::kReferences[out.by_text.size() % colors::kReferences.size()]);
    const tui::Color color = it->second;
    out.by_start.try_emplace(ref.start, color);
    // try_emplace leaves an existing entry alone, so a cell covered by two references keeps the
    // colour of the one listed first.
    for (const korel_core::Position& p : ref.cells)
      out.by_cell.try_emplace(cell_key(p.row, p.col), color);
  }
  return out;
}

void draw_grid(tui::Buffer& buf, tui::Rect area, const app::App& app, const ReferenceColors& refs) {
  tui::Block block;
  // The modified mark: quitting now would lose changes.
  block.title = tui::Line(fmt::format(" {}{} | {} ", app.workbook_name(),
                                      app.unsaved() ? " [+]" : "", app.sheets().active_name()));
  block.render(area, buf);
  const tui::Rect table = block.inner(area);
  // In an area too small for anything inside the border, the border and title are all that is
  // drawn.
  if (table.empty()) return;
  Frame f{app, refs, {}, {}, app.mode().is(app::ModeKind::Insert)};
  if (app.view().selecting()) f.selection = app.selection_rect();
  if (app.search_pattern() && !app.search_pattern()->empty()) {
    // Lower-cased once here instead of once per cell in is_match.
    f.needle =
        app.search_ignore_case() ? text::to_lower(*app.search_pattern()) : *app.search_pattern();
  }
  // The header and the body share these spans, so the column letters stay above their cells.
  const std::vector<tui::Rect> spans = column_spans(app, table);
  draw_header(buf, app, table, spans);
  draw_body(buf, f, table, spans);
}

}  // namespace tabrin::ui
