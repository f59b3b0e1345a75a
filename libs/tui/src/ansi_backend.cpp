// Escape-sequence output: cursor moves, minimal attribute changes and 24-bit colours.
#include "tui/ansi_backend.hpp"

#include <charconv>
#include <utility>

#include "term/modes.hpp"

namespace tui {
namespace {

// Callers pass colour channels or a 16-bit coordinate plus one, so 65536 is the largest value; its
// five digits fit the buffer, and the conversion's error code is not checked.
void append_number(std::string& out, unsigned n) {
  char buf[8];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// The separator goes only between codes: a leading ';' would read as an empty parameter, which SGR
// takes as 0, a full reset.
void append_code(std::string& codes, std::string_view code) {
  if (!codes.empty()) codes += ';';
  codes += code;
}

// A default colour has no RGB value to send, so it gets its own code. As foreground, rgb(137, 180,
// 250) gives "38;2;137;180;250".
void append_color(std::string& codes, Color c, bool foreground) {
  if (c.is_default()) return append_code(codes, foreground ? "39" : "49");
  append_code(codes, foreground ? "38;2;" : "48;2;");
  append_number(codes, c.r());
  codes += ';';
  append_number(codes, c.g());
  codes += ';';
  append_number(codes, c.b());
}

void append_attrs_on(std::string& codes, Attr attrs) {
  static constexpr std::pair<Attr, std::string_view> kOn[] = {
      {Attr::Bold, "1"},      {Attr::Dim, "2"},     {Attr::Italic, "3"},
      {Attr::Underline, "4"}, {Attr::Reverse, "7"}, {Attr::Strike, "9"}};
  for (const auto& [attr, code] : kOn)
    if (has(attrs, attr)) append_code(codes, code);
}

// The changes from `from` to `to`, turning attributes off one by one. Bold
// and dim share their off code, so the one that stays is set again.
std::string incremental(Attr from_attrs, Color from_fg, Color from_bg, Attr to_attrs, Color to_fg,
                        Color to_bg) {
  std::string codes;
  const Attr off = from_attrs & ~to_attrs;
  Attr on = to_attrs & ~from_attrs;
  // From Bold|Dim to Bold, `off` is Dim and `on` starts empty; 22 clears both, so Bold is put back
  // into `on` and the result is "22;1".
  if ((off & (Attr::Bold | Attr::Dim)) != Attr::None) {
    append_code(codes, "22");
    on = on | (to_attrs & (Attr::Bold | Attr::Dim));
  }
  static constexpr std::pair<Attr, std::string_view> kOff[] = {
      {Attr::Italic, "23"}, {Attr::Underline, "24"}, {Attr::Reverse, "27"}, {Attr::Strike, "29"}};
  for (const auto& [attr, code] : kOff)
    if (has(off, attr)) append_code(codes, code);
  // Must follow the off codes: a 22 after the 1 would clear the bold just set.
  append_attrs_on(codes, on);
  if (from_fg != to_fg) append_color(codes, to_fg, true);
  if (from_bg != to_bg) append_color(codes, to_bg, false);
  return codes;
}

// The leading 0 already restores default colours and clears attributes, so only what differs from
// that is added.
std::string from_reset(Attr attrs, Color fg, Color bg) {
  std::string codes = "0";
  append_attrs_on(codes, attrs);
  if (!fg.is_default()) append_color(codes, fg, true);
  if (!bg.is_default()) append_color(codes, bg, false);
  return codes;
}

}  // namespace

std::expected<term::Size, term::IoError> AnsiBackend::size() {
  return term::terminal_size(fd_);
}

// Cells of one row are usually drawn left to right, so a short forward move
// (CUF) is the common case; anything else is an absolute move (CUP).
void AnsiBackend::move_to(std::uint16_t x, std::uint16_t y) {
  // An empty `cursor_` means the position is unknown, which rules out a relative move.
  if (cursor_ && cursor_->y == y && cursor_->x == x) return;
  if (cursor_ && cursor_->y == y && cursor_->x < x) {
    out_ += "\x1b[";
    // CUF without a number moves one column; from x 3 to x 7 it is "ESC[4C".
    if (x - cursor_->x > 1) append_number(out_, x - cursor_->x);
    out_ += 'C';
  } else {
    out_ += "\x1b[";
    // CUP takes the row first and counts from 1, while positions here count from 0.
    append_number(out_, y + 1u);
    out_ += ';';
    append_number(out_, x + 1u);
    out_ += 'H';
  }
  cursor_ = Position{x, y};
}

void AnsiBackend::set_pen(const Cell& cell) {
  if (pen_ && pen_->fg == cell.fg && pen_->bg == cell.bg && pen_->attrs == cell.attrs) return;
  std::string codes = from_reset(cell.attrs, cell.fg, cell.bg);
  if (pen_) {
    std::string changes =
        incremental(pen_->attrs, pen_->fg, pen_->bg, cell.attrs, cell.fg, cell.bg);
    // Bold to plain gives "22" against "0", so the reset wins. `changes` is not empty here,
    // because equal pens returned above; an empty list would itself mean a reset.
    if (changes.size() <= codes.size()) codes = std::move(changes);
  }
  out_ += "\x1b[";
  out_ += codes;
  out_ += 'm';
  pen_ = Pen{cell.fg, cell.bg, cell.attrs};
}

std::expected<void, term::IoError> AnsiBackend::draw(std::span<const CellUpdate> updates) {
  for (const CellUpdate& u : updates) {
    move_to(u.x, u.y);
    set_pen(*u.cell);
    out_.append(u.cell->symbol());
    // Printing moves the terminal's cursor by the character's width, so an adjacent next cell
    // needs no move. `move_to` has just set `cursor_`, so it holds a value.
    cursor_->x = static_cast<std::uint16_t>(cursor_->x + u.cell->width);
  }
  return {};
}

std::expected<void, term::IoError> AnsiBackend::clear() {
  // Erasing fills with the current background: reset it first.
  out_ += "\x1b[0m\x1b[2J";
  pen_ = Pen{};
  // Forces the next move to be absolute.
  cursor_.reset();
  return {};
}

std::expected<void, term::IoError> AnsiBackend::move_cursor(Position at) {
  move_to(at.x, at.y);
  return {};
}

std::expected<void, term::IoError> AnsiBackend::show_cursor() {
  out_ += term::show_cursor();
  return {};
}

std::expected<void, term::IoError> AnsiBackend::hide_cursor() {
  out_ += term::hide_cursor();
  return {};
}

std::expected<void, term::IoError> AnsiBackend::flush() {
  if (out_.empty()) return {};
  auto written = term::write_all(fd_, out_);
  // Emptied even when the write failed, so those bytes are not sent again by a later flush.
  out_.clear();
  return written;
}

}  // namespace tui
