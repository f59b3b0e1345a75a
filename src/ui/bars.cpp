// The bars around the grid: the formula bar with the cursor's address and
// its raw text or the text being typed (formula syntax coloured), the tab
// line of sheet labels and the status line with the mode, pending keys, the
// patch badge and the last message, or the prompt being typed.
#include "ui/bars.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <korel_core/a1.hpp>
#include <korel_core/lexer.hpp>
#include <korel_core/tokens.hpp>
#include <korel_core/types.hpp>
#include <text/utf8.hpp>
#include <tui/widgets.hpp>
#include <tui/width.hpp>

#include "ui/colors.hpp"
#include "ui/layout.hpp"

namespace tabrin::ui {
namespace {

using tui::Attr;
using tui::Span;
using tui::Style;

std::string address(const app::App& app) {
  return korel_core::a1::cell_id(app.view().cursor());
}

std::string_view bar_title(const app::Mode& mode) {
  switch (mode.kind) {
    case app::ModeKind::Normal:
      return " Formula ";
    case app::ModeKind::Insert:
      return " Insert ";
    case app::ModeKind::Command:
      return " Command ";
    case app::ModeKind::Shell:
      return " Shell ";
    case app::ModeKind::Search:
      return " Search ";
    case app::ModeKind::Picker:
      return " Picker ";
    case app::ModeKind::Patch:
      return " Patch ";
    case app::ModeKind::Visual:
      break;
  }
  if (mode.visual == app::VisualKind::Rows) return " V-Line ";
  if (mode.visual == app::VisualKind::Columns) return " V-Column ";
  return " Visual ";
}

Style token_style(korel_core::TokenClass cls) {
  using korel_core::TokenClass;
  switch (cls) {
    case TokenClass::Number:
      return colors::fg(colors::kNumber);
    case TokenClass::String:
      return colors::fg(colors::kString);
    case TokenClass::Boolean:
      return colors::fg_bold(colors::kBoolean);
    case TokenClass::CellRef:
    case TokenClass::Range:
      return colors::fg(colors::kReference);
    case TokenClass::Name:
      return colors::fg(colors::kName);
    case TokenClass::Function:
      return colors::fg_bold(colors::kFunction);
    default:
      return {};
  }
}

/// Cuts a formula text at the character positions of its token spans, which
/// only move forward: one walk over the text in all, where counting from
/// the start for every token made a long formula cost the square of its length.
/// Positions count as the lexer's do, each byte of an invalid sequence one.
class FormulaCutter {
 public:
  explicit FormulaCutter(std::string_view text) : text_(text) {}
  /// The characters [from, to), both limited to the text's length; `from`
  /// is at least the `to` of the previous call.
  std::string chars(std::size_t from, std::size_t to) {
    const std::size_t a = byte_of(from);
    const std::size_t b = byte_of(std::max(from, to));
    return std::string(text_.substr(a, b - a));
  }
  /// Whether no character lies at or after character `from`, which is at
  /// least the `to` of the previous call.
  bool at_end(std::size_t from) { return byte_of(from) >= text_.size(); }

 private:
  std::size_t byte_of(std::size_t chars) {
    assert(chars >= chars_);
    for (; chars_ < chars && byte_ < text_.size(); ++chars_) {
      byte_ += text::char_length_per_byte(text_, byte_);
    }
    return byte_;
  }

  std::string_view text_;
  std::size_t chars_ = 0;
  std::size_t byte_ = 0;
};

/// The spans of a formula drawn in `columns`, from its marks: the spans past
/// them are never made, so a long formula costs one reading (none while it
/// is edited: the edit buffer's marks are shared) and no more. False when
/// text is left after the spans made.
bool append_formula(std::vector<Span>& out, std::string_view text,
                    const korel_core::MarkedFormula& marks, const ReferenceColors& refs,
                    std::size_t columns) {
  korel_core::tokens::SpanReader spans(text, marks);
  FormulaCutter cut(text);
  std::size_t used = 0;
  const auto add = [&](std::string chars, Style style) {
    used += tui::text_width(chars);
    out.push_back(Span{std::move(chars), style});
  };
  std::size_t p = 0;
  while (used < columns) {
    const std::optional<korel_core::TokenSpan> next = spans.next();
    if (!next) break;
    const korel_core::TokenSpan& s = *next;
    if (s.start > p) add(cut.chars(p, s.start), {});
    Style style = token_style(s.token_class);
    const bool is_ref = s.token_class == korel_core::TokenClass::CellRef ||
                        s.token_class == korel_core::TokenClass::Range;
    if (auto it = refs.by_start.find(s.start); is_ref && it != refs.by_start.end()) {
      style = colors::fg_bold(it->second);
    }
    add(cut.chars(std::max<std::size_t>(p, s.start), s.end), style);
    p = std::max<std::size_t>(p, s.end);
  }
  if (used >= columns) return cut.at_end(p);
  std::string rest = cut.chars(p, text.size());
  if (!rest.empty()) add(std::move(rest), {});
  return true;
}

/// The longest start of `text` that takes at most `columns`; reads no further.
std::string_view within_columns(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const text::Decoded d = text::decode_utf8(text, at);
    const std::size_t w =
        d.valid ? static_cast<std::size_t>(std::max(tui::char_width(d.code_point), 0)) : 1;
    if (used + w > columns) break;
    used += w;
    at += d.length;
  }
  return text.substr(0, at);
}

/// The spans cut to `columns`, the last of them "…" when anything is left
/// out: what they hold past `columns`, or more text after them (`more`).
void fit_spans(std::vector<Span>& spans, std::size_t columns, bool more) {
  std::size_t total = 0;
  for (const Span& s : spans) total += tui::text_width(s.text);
  if (total <= columns && !more) return;
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  std::size_t used = 0;
  std::size_t kept = 0;
  for (; kept < spans.size(); ++kept) {
    const std::size_t w = tui::text_width(spans[kept].text);
    if (used + w > room) {
      spans[kept].text = std::string(within_columns(spans[kept].text, room - used));
      ++kept;
      break;
    }
    used += w;
  }
  spans.resize(kept);
  if (columns > 0) spans.push_back(Span{"…", {}});
}

std::string pending_keys(const app::App& app) {
  const app::PendingKeys& pending = app.pending();
  std::string keys;
  if (pending.count()) keys += std::to_string(*pending.count());
  if (pending.op()) {
    static constexpr std::string_view kLetters = "dcy";
    keys += kLetters[static_cast<std::size_t>(*pending.op())];
  }
  if (pending.prefix() == app::Prefix::G) keys += 'g';
  if (pending.prefix() == app::Prefix::Z) keys += 'z';
  if (pending.mark()) {
    static constexpr std::string_view kMarks = "m`'";
    keys += kMarks[static_cast<std::size_t>(*pending.mark())];
  }
  return keys;
}

std::string mode_label(const app::App& app) {
  switch (app.mode().kind) {
    case app::ModeKind::Insert:
      return app.edit_session().pointing() ? " -- INSERT (point) -- " : " -- INSERT -- ";
    case app::ModeKind::Visual:
      if (app.mode().visual == app::VisualKind::Rows) return " -- V-LINE -- ";
      if (app.mode().visual == app::VisualKind::Columns) return " -- V-COLUMN -- ";
      return " -- VISUAL -- ";
    case app::ModeKind::Picker:
      return " -- PICKER -- ";
    case app::ModeKind::Patch:
      return " -- PATCH -- ";
    default:
      return " -- NORMAL -- ";
  }
}

std::optional<std::string> patch_badge(const app::App& app) {
  const auto status = app.store().patch_status();
  if (!status) return std::nullopt;
  std::string name = std::filesystem::path(status->path).filename().string();
  if (name.empty() || !text::is_utf8(name)) name = "<patch>";
  return status->paused ? fmt::format(" [patch: {} paused] ", name)
                        : fmt::format(" [patch: {}] ", name);
}

// A failure outranks the selection statistics: it would otherwise stay
// hidden for as long as the selection lasts.
std::string message(const app::App& app) {
  const app::Status& status = app.status();
  if (status.is_failure() && !status.empty()) return status.text;
  if (std::optional<std::string> stats = app.selection_stats()) return *std::move(stats);
  if (!status.empty()) return status.text;
  return ":q quit  i/a:insert  v:visual  /:search  hjkl:move";
}

/// `text` when it has at most `room` characters, else its first room - 1
/// and "…"; looks at no more of it than that.
std::string fitted(std::string_view text, std::size_t room) {
  if (room == 0) return {};
  if (text::byte_offset_of_char(text, room) == text.size()) return std::string(text);
  return std::string(text.substr(0, text::byte_offset_of_char(text, room - 1))) + "…";
}

void draw_prompt(tui::Frame& frame, const app::App& app, tui::Rect area) {
  std::string_view lead = ":";
  if (app.mode().is(app::ModeKind::Shell)) lead = "!";
  if (app.mode().is(app::ModeKind::Search)) {
    lead = app.mode().search == app::SearchDirection::Forward ? "/" : "?";
  }
  const Style style = colors::fg(colors::kPrompt);
  frame.buffer().put_line(
      area.x, area.y,
      tui::Line({Span{std::string(lead), style}, Span{app.edit_session().text(), style}}),
      area.width);
  const std::size_t before = text::char_count(
      std::string_view(app.edit_session().text()).substr(0, app.edit_session().caret()));
  const std::size_t x = area.x + 1 + before;
  if (x < area.right()) frame.set_cursor(static_cast<std::uint16_t>(x), area.y);
}

}  // namespace

void draw_formula_bar(tui::Frame& frame, const app::App& app, tui::Rect area,
                      const ReferenceColors& refs) {
  const tui::Color color = colors::mode_color(app.mode(), false);
  tui::Block block;
  block.title = tui::Line(std::string(bar_title(app.mode())), colors::fg(color));
  block.border_style = colors::fg(color);
  block.render(area, frame.buffer());
  const tui::Rect inner = block.inner(area);
  if (inner.empty()) return;
  const bool insert = app.mode().is(app::ModeKind::Insert);
  const std::string prefix = address(app) + ": ";
  std::string_view shown = app.edit_session().text();
  if (!insert) {
    const store::StoredCell* cell =
        app.loaded_cells().find(app.view().cursor().row, app.view().cursor().col);
    shown = cell ? std::string_view(cell->raw()) : std::string_view();
  }
  std::vector<Span> spans{Span{prefix, {}}};
  std::optional<korel_core::MarkedFormula> cell_marks;
  const korel_core::MarkedFormula* marks = nullptr;
  if (insert) {
    marks = app.edit_session().marks();
  } else if (cell_marks = korel_core::lexer::mark_formula(shown); cell_marks) {
    marks = &*cell_marks;
  }
  const std::size_t used = tui::text_width(prefix);
  const std::size_t columns = inner.width > used ? inner.width - used : 0;
  bool more = false;
  if (marks) {
    more = !append_formula(spans, shown, *marks, refs, columns);
  } else if (!shown.empty()) {
    const std::string_view start = within_columns(shown, columns);
    more = start.size() < shown.size();
    spans.push_back(Span{std::string(start), {}});
  }
  fit_spans(spans, inner.width, more);
  frame.buffer().put_line(inner.x, inner.y, tui::Line(std::move(spans)), inner.width);
  if (insert) {
    const std::size_t before = text::char_count(
        std::string_view(app.edit_session().text()).substr(0, app.edit_session().caret()));
    const std::size_t x = area.x + 1 + text::char_count(prefix) + before;
    if (x < inner.right()) frame.set_cursor(static_cast<std::uint16_t>(x), inner.y);
  }
}

void draw_tab_line(tui::Frame& frame, const app::App& app, tui::Rect area) {
  const TabLine tabs = tab_line(app, area.width);
  const Style other = colors::fg(colors::kOtherSheet);
  std::vector<Span> spans;
  if (tabs.window.more_left) spans.push_back(Span{"…", other});
  for (std::size_t i = tabs.window.start; i < tabs.window.end; ++i) {
    if (i > tabs.window.start) spans.push_back(Span{"│", other});
    const Style style = i == app.sheets().active_index() ? Style{}.with(Attr::Reverse) : other;
    spans.push_back(Span{tabs.labels[i], style});
  }
  if (tabs.window.more_right) spans.push_back(Span{"…", other});
  frame.buffer().put_line(area.x, area.y, tui::Line(std::move(spans)), area.width);
}

void draw_status_line(tui::Frame& frame, const app::App& app, tui::Rect area) {
  if (app.mode().is(app::ModeKind::Command) || app.mode().is(app::ModeKind::Shell) ||
      app.mode().is(app::ModeKind::Search)) {
    draw_prompt(frame, app, area);
    return;
  }
  std::vector<Span> spans;
  const std::string label = mode_label(app) + address(app);
  spans.push_back(Span{label, colors::dark_on(colors::mode_color(app.mode(), true))});
  const std::string keys = pending_keys(app);
  if (!keys.empty()) {
    spans.push_back(Span{" ", {}});
    spans.push_back(Span{keys, colors::fg_bold(colors::kPendingKeys)});
  }
  const std::optional<std::string> badge = patch_badge(app);
  const std::size_t fixed =
      text::char_count(label) + text::char_count(keys) + (badge ? text::char_count(*badge) : 0);
  // At least one blank keeps the message off the address; a message too long
  // for the rest of the line is cut, its last character an ellipsis.
  const std::size_t room = area.width > fixed + 4 ? area.width - fixed - 4 : 0;
  const std::string msg = fitted(message(app), room);
  const std::size_t used = fixed + text::char_count(msg);
  const std::size_t blanks = area.width > used + 3 ? area.width - 3 - used : 1;
  spans.push_back(Span{std::string(blanks, ' '), {}});
  if (badge) spans.push_back(Span{*badge, colors::dark_on(colors::kPatchBadge)});
  spans.push_back(Span{msg, colors::fg(colors::kQuiet)});
  frame.buffer().put_line(area.x, area.y, tui::Line(std::move(spans)), area.width);
}

}  // namespace tabrin::ui
