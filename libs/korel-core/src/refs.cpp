// A1 references: readers, writers, extraction and the three rewriters.
//
// Copying (shift_formula_refs) scans bytes and never needs a valid formula, so
// a half-typed text still pastes sensibly. The structural rewriters read
// lexer tokens instead and splice replacements into the original bytes, so
// every character they do not rewrite (blanks, case, strings) survives as
// typed. Because lexer positions count characters, splicing maps them to byte
// offsets first; when that mapping cannot be trusted the text is returned
// unchanged rather than risk corrupting it.
#include "korel_core/refs.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "korel_core/a1.hpp"
#include "korel_core/dag.hpp"
#include "korel_core/lexer.hpp"
#include "korel_core/types.hpp"
#include "shared_formula.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace korel_core::refs {

namespace {

// Positions are 0-based, read from the text by a1::written_position. Two of
// them name no cell and still have to be rewritten as typed: a written row 0
// wraps to kNoRow, which comes before every row in the text's order, and
// letters worth 4294967295 or more read as kNoColumn. Neither is a row or
// column any cell id reaches.
constexpr std::uint32_t kNoRow = a1::written_position(1, 0).row;
constexpr std::uint32_t kNoColumn =
    a1::written_position(std::numeric_limits<std::uint32_t>::max(), 1).col;

bool is_word(char c) {
  return text::is_ascii_alnum(c) || c == '_';
}

template <class Pred>
std::size_t run_of(std::string_view text, std::size_t p, Pred pred) {
  std::size_t q = p;
  while (q < text.size() && pred(text[q])) ++q;
  return q;
}

/// Letters as a formula reads them: a 0-based column, over-long letters
/// reading as kNoColumn.
std::uint32_t formula_column(std::string_view letters) {
  return a1::written_position(a1::column_number_saturating(letters), 1).col;
}

/// A row in the text's order: kNoRow (a written row 0) is -1.
std::int64_t text_row(std::uint32_t row) {
  return row == kNoRow ? -1 : std::int64_t{row};
}

/// Two lines of an axis as a span, the first in the text's order first.
std::pair<std::int64_t, std::int64_t> ordered(std::int64_t a, std::int64_t b) {
  return a <= b ? std::pair{a, b} : std::pair{b, a};
}

/// The number a line is written with: the inverse of a1::written_position.
std::uint64_t written_number(std::uint32_t index) {
  return static_cast<std::uint32_t>(index + 1u);
}

/// The letters of a whole column in a range, "$" first when marked or when
/// the letters alone would read back as TRUE or FALSE (columns that far out
/// exist on the widest grid).
std::string whole_column(std::uint32_t col, bool marked) {
  std::string letters = a1::column_letters(written_number(col));
  if (marked || letters == "TRUE" || letters == "FALSE") letters.insert(0, 1, '$');
  return letters;
}

std::string whole_row(std::uint32_t row, bool marked) {
  return (marked ? "$" : "") + std::to_string(written_number(row));
}

/// A CellRef token's text as the cell it names; none for a written row 0,
/// an unreadable text or the column that names none.
std::optional<Position> named_cell(std::string_view token_text) {
  auto at = parse_ref(token_text);
  if (!at || at->row == kNoRow || at->col == kNoColumn) return std::nullopt;
  return at;
}

/// Byte offset of every character position of `s`, plus one for its end.
std::vector<std::size_t> char_offsets(std::string_view s) {
  std::vector<std::size_t> offs;
  offs.reserve(s.size() + 1);
  std::size_t p = 0;
  while (p < s.size()) {
    offs.push_back(p);
    p += text::char_length_per_byte(s, p);
  }
  offs.push_back(s.size());
  return offs;
}

/// One rewritten stretch, in lexer character positions [from, to).
struct Replacement {
  std::uint64_t from;
  std::uint64_t to;
  std::string text;
};

/// The formula with each replacement spliced in; `body` is the text after "=".
std::string splice(std::string_view formula, std::string_view body, std::size_t char_count,
                   const std::vector<Replacement>& reps) {
  if (reps.empty()) return std::string(formula);
  auto offs = char_offsets(body);
  // If our reading of the characters disagrees with the lexer's, the
  // positions cannot be mapped to bytes safely: leave the formula alone.
  if (offs.size() != char_count + 1) return std::string(formula);
  std::string out = "=";
  std::size_t byte = 0;
  for (const auto& r : reps) {
    std::size_t from = offs[r.from];
    out.append(body.substr(byte, from - byte));
    out += r.text;
    byte = offs[r.to];
  }
  out.append(body.substr(byte));
  return out;
}

std::uint64_t token_end(const Token& t) {
  return t.position + t.length;
}

/// Tokens of the text after "=", with the lexer's character count; none when
/// the text is no formula or the lexer rejects it.
struct Lexed {
  std::vector<Token> tokens;
  std::u32string chars;
};

std::optional<Lexed> lex_formula(std::string_view formula) {
  if (formula.empty() || formula.front() != '=') return std::nullopt;
  Lexer lexer(formula.substr(1));
  auto tokens = lexer.tokenize();
  if (!tokens) return std::nullopt;
  return Lexed{std::move(*tokens), lexer.chars()};
}

bool kind_at(const std::vector<Token>& toks, std::size_t i, TokenType t) {
  return i < toks.size() && toks[i].token_type == t;
}

/// Number Colon Number: the three tokens of a whole-row range.
bool is_row_range(const std::vector<Token>& toks, std::size_t i) {
  return kind_at(toks, i, TokenType::Number) && kind_at(toks, i + 1, TokenType::Colon) &&
         kind_at(toks, i + 2, TokenType::Number);
}

/// Two letters-only Function tokens around a Colon: a whole-column range.
bool is_col_range(const std::vector<Token>& toks, std::size_t i) {
  return kind_at(toks, i, TokenType::Function) && text::is_ascii_letters(toks[i].text) &&
         kind_at(toks, i + 1, TokenType::Colon) && kind_at(toks, i + 2, TokenType::Function) &&
         text::is_ascii_letters(toks[i + 2].text);
}

bool is_cell_range(const std::vector<Token>& toks, std::size_t i) {
  return kind_at(toks, i, TokenType::CellRef) && kind_at(toks, i + 1, TokenType::Colon) &&
         kind_at(toks, i + 2, TokenType::CellRef);
}

/// A whole-row token's row: plain digits, 32 bits, not 0.
std::optional<std::uint32_t> row_token_index(const Token& t) {
  auto n = text::read_decimal<std::uint32_t>(t.text);
  if (!n || *n == 0) return std::nullopt;
  return *n - 1;
}

/// A whole-column token's column; none for letters that name no column.
std::optional<std::uint32_t> column_token_index(const Token& t) {
  const std::uint32_t col = formula_column(t.text);
  if (col == kNoColumn) return std::nullopt;
  return col;
}

std::string encode_stretch(const std::u32string& chars, std::uint64_t from, std::uint64_t to) {
  return text::encode_utf8(std::u32string_view(chars).substr(from, to - from));
}

/// Sorted, unique copy of a list of indexes (deletion reads its lists as sets).
std::vector<std::uint32_t> as_set(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::uint32_t count_below(const std::vector<std::uint32_t>& sorted, std::uint32_t x) {
  return static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), x) -
                                    sorted.begin());
}

bool contains(const std::vector<std::uint32_t>& sorted, std::uint32_t x) {
  return std::binary_search(sorted.begin(), sorted.end(), x);
}

/// Insertion moves a line by the number of entries at or before it.
std::uint64_t moved(const std::vector<std::uint32_t>& sorted, std::uint32_t x) {
  return x + static_cast<std::uint64_t>(std::upper_bound(sorted.begin(), sorted.end(), x) -
                                        sorted.begin());
}

// The last row a formula can name, and the last column: the one after it
// is kNoColumn.
constexpr std::uint64_t kLastRow = kNoRow - 1;
constexpr std::uint64_t kLastCol = kNoColumn - 1;

/// The references a formula's tokens hold, in the order extract_refs lists
/// them; `count` tokens from `first`.
struct Site {
  RefKind kind;
  std::size_t first;
  std::size_t count;
};

std::optional<Site> site_at(const std::vector<Token>& toks, std::size_t i) {
  const Token& t = toks[i];
  if (is_row_range(toks, i)) return Site{RefKind::RowRange, i, 3};
  if (is_cell_range(toks, i)) return Site{RefKind::Range, i, 3};
  if (t.token_type == TokenType::CellRef && kind_at(toks, i + 1, TokenType::Hash))
    return Site{RefKind::SpillRef, i, 2};
  if (t.token_type == TokenType::CellRef) return Site{RefKind::CellRef, i, 1};
  if (is_col_range(toks, i)) return Site{RefKind::ColumnRange, i, 3};
  if (t.token_type == TokenType::Function && !kind_at(toks, i + 1, TokenType::LParen))
    return Site{RefKind::Name, i, 1};
  // Everything else, the "#REF!" error literal included, names no cell.
  return std::nullopt;
}

/// Calls on_site for every reference of the tokens, in text order.
template <class OnSite>
void walk_sites(const std::vector<Token>& toks, OnSite&& on_site) {
  std::size_t i = 0;
  while (i < toks.size()) {
    auto site = site_at(toks, i);
    if (!site) {
      ++i;
      continue;
    }
    on_site(*site);
    i += site->count;
  }
}

/// A cell at byte p. `as_formula` reads it as the lexer does: row 0 (which
/// names no row) too, and letters past 32 bits as the column that names none.
std::optional<CellAt> read_cell(std::string_view text, std::size_t p, bool as_formula) {
  if (p >= text.size()) return std::nullopt;
  CellAt c;
  std::size_t q = p;
  if (text[q] == '$') {
    c.col_abs = true;
    ++q;
  }
  std::size_t letters_end = run_of(text, q, text::is_ascii_letter);
  if (letters_end == q || letters_end >= text.size()) return std::nullopt;
  std::string_view letters = text.substr(q, letters_end - q);
  q = letters_end;
  if (text[q] == '$') {
    c.row_abs = true;
    ++q;
  }
  std::size_t digits_end = run_of(text, q, text::is_ascii_digit);
  if (digits_end == q) return std::nullopt;
  if (digits_end < text.size() &&
      (text::is_ascii_letter(text[digits_end]) || text[digits_end] == '_')) {
    return std::nullopt;
  }
  auto col = as_formula ? a1::column_number_saturating(letters) : a1::column_number(letters);
  auto row = text::read_decimal<std::uint32_t>(text.substr(q, digits_end - q));
  if (!col || !row || (*row == 0 && !as_formula)) return std::nullopt;
  c.length = digits_end - p;
  c.at = a1::written_position(*col, *row);
  return c;
}

}  // namespace

// --- readers and writers ----------------------------------------------------

std::optional<Position> parse_ref(std::string_view text) {
  auto d = std::find_if(text.begin(), text.end(), [](char c) { return text::is_ascii_digit(c); });
  if (d == text.end()) return std::nullopt;
  std::string_view letters(text.begin(), d);
  if (!text::is_ascii_letters(letters)) return std::nullopt;
  auto row = text::read_decimal<std::uint32_t>(std::string_view(d, text.end()));
  if (!row) return std::nullopt;
  return a1::written_position(a1::column_number_saturating(letters), *row);
}

std::optional<CellAt> parse_cell(std::string_view text, std::size_t p) {
  return read_cell(text, p, false);
}

std::optional<ColAt> parse_col_letters(std::string_view text, std::size_t p) {
  if (p >= text.size()) return std::nullopt;
  ColAt c;
  std::size_t q = p;
  if (text[q] == '$') {
    c.abs = true;
    ++q;
  }
  std::size_t end = run_of(text, q, text::is_ascii_letter);
  if (end == q) return std::nullopt;
  if (end < text.size() && (text::is_ascii_digit(text[end]) || text[end] == '_'))
    return std::nullopt;
  auto col = a1::column_number(text.substr(q, end - q));
  if (!col) return std::nullopt;
  c.length = end - p;
  c.col = *col - 1;
  return c;
}

std::optional<RowAt> parse_row_num(std::string_view text, std::size_t p) {
  if (p >= text.size()) return std::nullopt;
  std::size_t end = run_of(text, p, text::is_ascii_digit);
  if (end == p) return std::nullopt;
  if (end < text.size() &&
      (text[end] == '.' || text::is_ascii_letter(text[end]) || text[end] == '_')) {
    return std::nullopt;
  }
  auto row = text::read_decimal<std::uint32_t>(text.substr(p, end - p));
  if (!row || *row == 0) return std::nullopt;
  return RowAt{*row - 1, end - p};
}

void write_cell(Position at, bool col_abs, bool row_abs, std::string& out) {
  // Built on the stack and appended once: a structural edit writes every
  // reference of the sheet this way.
  std::array<char, 40> buf;
  char* const letters_end = buf.data() + 16;
  char* begin = letters_end;
  for (std::uint64_t n = written_number(at.col); n > 0; n /= 26) {
    --n;
    *--begin = static_cast<char>('A' + n % 26);
  }
  if (col_abs) *--begin = '$';
  char* end = letters_end;
  if (row_abs) *end++ = '$';
  end = std::to_chars(end, buf.data() + buf.size(), written_number(at.row)).ptr;
  out.append(begin, end);
}

// --- extraction -------------------------------------------------------------

namespace {

std::vector<Position> single_cell(std::string_view token_text) {
  auto at = named_cell(token_text);
  if (!at) return {};
  return {*at};
}

/// Every cell of the rectangle of two corners, row by row; none over
/// MAX_ARRAY_CELLS. A written row 0 and kNoColumn count for the size but
/// name no grid line, so the rectangle is clipped to the lines that exist.
std::vector<Position> range_cells(std::string_view a, std::string_view b) {
  auto pa = parse_ref(a);
  auto pb = parse_ref(b);
  if (!pa || !pb) return {};
  const auto [r0, r1] = ordered(text_row(pa->row), text_row(pb->row));
  const auto [c0, c1] = ordered(pa->col, pb->col);
  const auto height = static_cast<std::uint64_t>(r1 - r0 + 1);
  const auto width = static_cast<std::uint64_t>(c1 - c0 + 1);
  // Each side is at most 2^32, so test them apart before multiplying.
  if (height > MAX_ARRAY_CELLS || width > MAX_ARRAY_CELLS || height * width > MAX_ARRAY_CELLS) {
    return {};
  }
  const std::int64_t first_row = std::max<std::int64_t>(r0, 0);
  const std::int64_t last_col = std::min<std::int64_t>(c1, kLastCol);
  std::vector<Position> cells;
  if (r1 < 0 || c0 > last_col) return cells;
  cells.reserve(static_cast<std::size_t>((r1 - first_row + 1) * (last_col - c0 + 1)));
  for (std::int64_t r = first_row; r <= r1; ++r) {
    for (std::int64_t c = c0; c <= last_col; ++c) {
      cells.push_back(Position{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)});
    }
  }
  return cells;
}

}  // namespace

std::vector<FormulaRef> extract_refs(std::string_view formula) {
  auto lexed = lex_formula(formula);
  if (!lexed) return {};
  const auto& toks = lexed->tokens;
  std::vector<FormulaRef> out;
  walk_sites(toks, [&](const Site& s) {
    const Token& t = toks[s.first];
    const std::uint64_t from = t.position, to = token_end(toks[s.first + s.count - 1]);
    std::vector<Position> cells;
    if (s.kind == RefKind::Name) {
      out.push_back(FormulaRef{t.text, {}, from + 1, to + 1, s.kind});
      return;
    }
    if (s.kind == RefKind::Range) cells = range_cells(t.text, toks[s.first + 2].text);
    if (s.kind == RefKind::CellRef || s.kind == RefKind::SpillRef) cells = single_cell(t.text);
    // Whole-text positions are one past the lexer's, which start after "=".
    out.push_back(FormulaRef{encode_stretch(lexed->chars, from, to), std::move(cells), from + 1,
                             to + 1, s.kind});
  });
  return out;
}

std::vector<FormulaRef> extract_refs(std::string_view formula, const MarkedFormula& marks) {
  if (marks.error) return {};
  const std::vector<TokenMark>& m = marks.tokens;
  // Character positions of bytes, counted forward once.
  std::size_t byte = 1;
  std::uint64_t chars = 0;
  const auto chars_at = [&](std::size_t b) {
    for (; byte < b; ++chars) byte += text::char_length_per_byte(formula, byte);
    return chars;
  };
  // The few tokens a reference may span, as the lexer would have written
  // them: only a cell's or a name's text is ever read, and it is the typed
  // text without "$", in upper case.
  std::vector<Token> window;
  const auto token = [&](const TokenMark& t) {
    Token out;
    out.token_type = t.token_type;
    if (t.token_type == TokenType::CellRef || t.token_type == TokenType::Function) {
      for (char c : formula.substr(t.start, t.end - t.start)) {
        if (c != '$') out.text += text::ascii_upper(c);
      }
    }
    return out;
  };
  const auto type_at = [&](std::size_t k) {
    return k < m.size() ? m[k].token_type : TokenType::Eof;
  };
  std::vector<FormulaRef> out;
  std::size_t i = 0;
  while (i < m.size()) {
    // The kinds alone rule out most tokens, before any text is made: a
    // number begins only a row range, a function's call no reference.
    const TokenType type = m[i].token_type;
    const bool may_begin = type == TokenType::CellRef ||
                           (type == TokenType::Number && type_at(i + 1) == TokenType::Colon &&
                            type_at(i + 2) == TokenType::Number) ||
                           (type == TokenType::Function && type_at(i + 1) != TokenType::LParen);
    if (!may_begin) {
      ++i;
      continue;
    }
    window.clear();
    for (std::size_t k = i; k < m.size() && k < i + 3; ++k) window.push_back(token(m[k]));
    const std::optional<Site> site = site_at(window, 0);
    if (!site) {
      ++i;
      continue;
    }
    const TokenMark& first = m[i];
    const TokenMark& last = m[i + site->count - 1];
    // Whole-text positions are one past those counted from after "=".
    const std::uint64_t from = chars_at(first.start) + 1, to = chars_at(last.end) + 1;
    if (site->kind == RefKind::Name) {
      out.push_back(FormulaRef{window[0].text, {}, from, to, site->kind});
    } else {
      std::vector<Position> cells;
      if (site->kind == RefKind::Range) cells = range_cells(window[0].text, window[2].text);
      if (site->kind == RefKind::CellRef || site->kind == RefKind::SpillRef) {
        cells = single_cell(window[0].text);
      }
      // A reference's text is ASCII: its bytes are its characters.
      out.push_back(FormulaRef{std::string(formula.substr(first.start, last.end - first.start)),
                               std::move(cells), from, to, site->kind});
    }
    i += site->count;
  }
  return out;
}

// --- copying ----------------------------------------------------------------

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

/// The byte after ":" when the text at p is a colon with blanks either
/// side, as the lexer reads a range; none otherwise.
std::optional<std::size_t> after_colon(std::string_view s, std::size_t p) {
  const std::size_t q = run_of(s, p, is_blank);
  if (q >= s.size() || s[q] != ':') return std::nullopt;
  return run_of(s, q + 1, is_blank);
}

struct Axis {
  std::int64_t offset;
  std::uint32_t bound;
};

/// A moved line: the new index, or none when it leaves 0..bound-1. A marked
/// part keeps its line and is never checked.
std::optional<std::uint32_t> move_part(std::uint32_t index, bool abs, Axis axis) {
  if (abs) return index;
  const std::int64_t v = std::int64_t{index} + axis.offset;
  if (v < 0 || v >= std::int64_t{axis.bound}) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

/// A cell moved by copying: the new cell, or none when it leaves the grid.
std::optional<CellAt> move_cell(const CellAt& c, Axis rows, Axis cols) {
  auto col = move_part(c.at.col, c.col_abs, cols);
  // A written row 0 names no row: it stays, unchecked, while the column moves.
  auto row = c.at.row == kNoRow ? std::optional(kNoRow) : move_part(c.at.row, c.row_abs, rows);
  if (!col || !row) return std::nullopt;
  CellAt m = c;
  m.at = Position{*row, *col};
  return m;
}

/// Copying: one pass over the bytes, each reference form moved whole.
class Copier {
 public:
  Copier(std::string_view s, Axis rows, Axis cols) : s_(s), rows_(rows), cols_(cols) {}

  std::string run() {
    out_ = "=";
    i_ = 1;
    while (i_ < s_.size()) step();
    return std::move(out_);
  }

 private:
  void step() {
    const char b = s_[i_];
    if (b == '"' || b == '\'') return copy_quoted(b);
    if (!text::is_ascii_alnum(b) && b != '$') {
      out_ += b;
      ++i_;
      return;
    }
    if (text::is_ascii_letter(b) || b == '$') {
      if (cell_form() || column_range()) return;
      if (b == '$') {
        out_ += '$';
        ++i_;
        return;
      }
      return copy_word();
    }
    if (!row_range()) copy_word();
  }

  void copy_quoted(char quote) {
    const std::size_t close = s_.find(quote, i_ + 1);
    const std::size_t end = close == std::string_view::npos ? s_.size() : close + 1;
    copy_to(end);
  }

  void copy_word() { copy_to(run_of(s_, i_, is_word)); }
  void copy_to(std::size_t end) {
    out_.append(s_.substr(i_, end - i_));
    i_ = end;
  }

  void write(const CellAt& c) { write_cell(c.at, c.col_abs, c.row_abs, out_); }

  /// A cell, a spilled cell ("A1#") or a cell range at i_.
  bool cell_form() {
    auto c = read_cell(s_, i_, true);
    if (!c) return false;
    const std::size_t after = i_ + c->length;
    std::optional<std::size_t> second = after_colon(s_, after);
    std::optional<CellAt> d = second ? read_cell(s_, *second, true) : std::nullopt;
    if (d) return cell_range(*c, after, *second, *d);
    const bool spill = after < s_.size() && s_[after] == '#';
    const std::size_t end = after + (spill ? 1 : 0);
    auto m = move_cell(*c, rows_, cols_);
    if (!m) {
      out_ += "#REF!";
      i_ = end;
    } else if (m->at == c->at) {
      copy_to(end);
    } else {
      write(*m);
      if (spill) out_ += '#';
      i_ = end;
    }
    return true;
  }

  /// Both corners move; either leaving the grid makes the range "#REF!". The
  /// blanks around the colon are kept as typed.
  bool cell_range(const CellAt& c, std::size_t after, std::size_t second, const CellAt& d) {
    const std::size_t end = second + d.length;
    auto mc = move_cell(c, rows_, cols_);
    auto md = move_cell(d, rows_, cols_);
    if (!mc || !md) {
      out_ += "#REF!";
      i_ = end;
    } else if (mc->at == c.at && md->at == d.at) {
      copy_to(end);
    } else {
      write(*mc);
      out_.append(s_.substr(after, second - after));
      write(*md);
      i_ = end;
    }
    return true;
  }

  bool column_range() {
    auto l = parse_col_letters(s_, i_);
    if (!l) return false;
    const std::size_t after = i_ + l->length;
    auto second = after_colon(s_, after);
    auto r = second ? parse_col_letters(s_, *second) : std::nullopt;
    if (!r) return false;
    const std::size_t end = *second + r->length;
    auto a = move_part(l->col, l->abs, cols_);
    auto z = move_part(r->col, r->abs, cols_);
    if (!a || !z) {
      out_ += "#REF!";
      i_ = end;
    } else if (*a == l->col && *z == r->col) {
      copy_to(end);
    } else {
      out_ += whole_column(*a, l->abs);
      out_.append(s_.substr(after, *second - after));
      out_ += whole_column(*z, r->abs);
      i_ = end;
    }
    return true;
  }

  /// Whole rows; they carry no markers here.
  bool row_range() {
    auto r = parse_row_num(s_, i_);
    if (!r) return false;
    const std::size_t after = i_ + r->length;
    auto second = after_colon(s_, after);
    auto q = second ? parse_row_num(s_, *second) : std::nullopt;
    if (!q) return false;
    const std::size_t end = *second + q->length;
    auto a = move_part(r->row, false, rows_);
    auto z = move_part(q->row, false, rows_);
    if (!a || !z) {
      // A "$" written before the first number goes with the range.
      if (s_[i_ - 1] == '$' && !out_.empty() && out_.back() == '$') out_.pop_back();
      out_ += "#REF!";
      i_ = end;
    } else if (*a == r->row && *z == q->row) {
      copy_to(end);
    } else {
      out_ += whole_row(*a, false);
      out_.append(s_.substr(after, *second - after));
      out_ += whole_row(*z, false);
      i_ = end;
    }
    return true;
  }

  std::string_view s_;
  Axis rows_;
  Axis cols_;
  std::string out_;
  std::size_t i_ = 1;
};

}  // namespace

std::string shift_formula_refs(std::string_view formula, std::int32_t row_offset,
                               std::int32_t col_offset, std::uint32_t row_bound,
                               std::uint32_t col_bound) {
  if (formula.empty() || formula.front() != '=' || (row_offset == 0 && col_offset == 0) ||
      row_bound == 0 || col_bound == 0) {
    return std::string(formula);
  }
  return Copier(formula, Axis{row_offset, row_bound}, Axis{col_offset, col_bound}).run();
}

// --- structural edits -------------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>> trim_and_shift_range(
    std::uint32_t lo, std::uint32_t hi, const std::vector<std::uint32_t>& deleted) {
  // 64-bit so stepping past the last 32-bit index cannot wrap.
  std::uint64_t l = lo;
  std::uint64_t h = hi;
  while (l <= h && l <= std::numeric_limits<std::uint32_t>::max() &&
         contains(deleted, static_cast<std::uint32_t>(l)))
    ++l;
  if (l > h) return std::nullopt;
  while (contains(deleted, static_cast<std::uint32_t>(h))) {
    if (h == l) return std::nullopt;
    --h;
  }
  auto l32 = static_cast<std::uint32_t>(l);
  auto h32 = static_cast<std::uint32_t>(h);
  return std::pair{l32 - count_below(deleted, l32), h32 - count_below(deleted, h32)};
}

namespace {

/// A span of one axis of a reference, in the text's order: rows as text_row
/// gives them, so a written row 0 (-1) comes first.
using Span = std::pair<std::int64_t, std::int64_t>;

std::uint32_t line_of(std::int64_t text_line) {
  return text_line < 0 ? kNoRow : static_cast<std::uint32_t>(text_line);
}

/// Deletion of one axis of a reference: a written row 0 names no line, stays
/// and bounds nothing. None when every line the span covers is deleted.
std::optional<Span> delete_span(Span span, const std::vector<std::uint32_t>& deleted) {
  const auto [lo, hi] = span;
  if (hi < 0) return span;
  auto r = trim_and_shift_range(static_cast<std::uint32_t>(std::max<std::int64_t>(lo, 0)),
                                static_cast<std::uint32_t>(hi), deleted);
  if (!r) return std::nullopt;
  return Span{lo < 0 ? lo : std::int64_t{r->first}, std::int64_t{r->second}};
}

/// A line after insertion, or none past `last`; a written row 0 names no
/// line and stays.
std::optional<std::uint32_t> insert_line(std::uint32_t line, const std::vector<std::uint32_t>& ins,
                                         std::uint64_t last) {
  if (line == kNoRow) return line;
  const std::uint64_t m = moved(ins, line);
  if (m > last) return std::nullopt;
  return static_cast<std::uint32_t>(m);
}

/// One corner of a cell reference as typed: the cell and its "$" markers.
struct Corner {
  Position at;
  bool col_abs;
  bool row_abs;
};

/// The formula's tokens and characters, with the readers the rewriters share.
struct Rewriting {
  Lexed lexed;

  bool marked(std::uint64_t pos) const {
    return pos < lexed.chars.size() && lexed.chars[pos] == U'$';
  }
  const Token& token(std::size_t i) const { return lexed.tokens[i]; }
  std::uint64_t site_end(const Site& s) const { return token_end(token(s.first + s.count - 1)); }

  /// A CellRef token's corner; "$" first marks the column, "$" right after
  /// the letters marks the row.
  std::optional<Corner> corner(const Token& t) const {
    auto at = parse_ref(t.text);
    if (!at) return std::nullopt;
    const auto& chars = lexed.chars;
    const bool col_abs = marked(t.position);
    std::uint64_t p = t.position + (col_abs ? 1 : 0);
    while (p < chars.size() && text::is_ascii_letter(chars[p])) ++p;
    return Corner{*at, col_abs, marked(p)};
  }

  /// Both corners of a site (the same one twice for a single cell); none when
  /// either is unreadable or names no column, which leaves the site alone.
  std::optional<std::pair<Corner, Corner>> corners(const Site& s) const {
    auto a = corner(token(s.first));
    auto b = s.kind == RefKind::Range ? corner(token(s.first + 2)) : a;
    if (!a || !b || a->at.col == kNoColumn || b->at.col == kNoColumn) return std::nullopt;
    return std::pair{*a, *b};
  }
};

std::optional<Rewriting> start_rewriting(std::string_view formula) {
  auto lexed = lex_formula(formula);
  if (!lexed) return std::nullopt;
  return Rewriting{std::move(*lexed)};
}

/// The formula with every site's replacement spliced in; `rewrite` gives a
/// replacement or none to keep the site as typed.
template <class Rewrite>
std::string rewrite_sites(std::string_view formula, const Rewriting& rw, Rewrite&& rewrite) {
  std::vector<Replacement> reps;
  walk_sites(rw.lexed.tokens, [&](const Site& s) {
    if (auto rep = rewrite(s)) reps.push_back(std::move(*rep));
  });
  return splice(formula, formula.substr(1), rw.lexed.chars.size(), reps);
}

/// The lines of a whole-row or whole-column range site; none when either
/// end names no line, which leaves the site alone.
std::optional<std::pair<std::uint32_t, std::uint32_t>> line_range(const Rewriting& rw,
                                                                  const Site& s) {
  const bool rows = s.kind == RefKind::RowRange;
  auto read = [&](const Token& t) { return rows ? row_token_index(t) : column_token_index(t); };
  auto a = read(rw.token(s.first));
  auto b = read(rw.token(s.first + 2));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

/// Deletion of a whole-row or whole-column range of lines a:b.
std::optional<Replacement> delete_lines(const Rewriting& rw, const Site& s, std::uint32_t a,
                                        std::uint32_t b, const std::vector<std::uint32_t>& del,
                                        bool columns) {
  const Span span = ordered(a, b);
  auto r = delete_span(span, del);
  const std::uint64_t from = rw.token(s.first).position, to = rw.site_end(s);
  if (!r) return Replacement{from, to, "#REF!"};
  if (*r == span) return std::nullopt;
  auto name = [&](std::int64_t n) {
    return columns ? whole_column(line_of(n), false) : whole_row(line_of(n), false);
  };
  return Replacement{from, to, name(r->first) + ":" + name(r->second)};
}

/// Deletion of a cell or a cell range; markers are dropped when rewritten and
/// a range comes out with its top-left corner first.
std::optional<Replacement> delete_cells(const Rewriting& rw, const Site& s,
                                        const std::vector<std::uint32_t>& del_cols,
                                        const std::vector<std::uint32_t>& del_rows) {
  auto cs = rw.corners(s);
  if (!cs) return std::nullopt;
  const auto [a, b] = *cs;
  const Token& t = rw.token(s.first);
  const bool range = s.kind == RefKind::Range;
  const std::uint64_t to = range ? rw.site_end(s) : token_end(t);
  const Span cspan = ordered(a.at.col, b.at.col);
  const Span rspan = ordered(text_row(a.at.row), text_row(b.at.row));
  auto c = delete_span(cspan, del_cols);
  auto r = delete_span(rspan, del_rows);
  if (!c || !r) return Replacement{t.position, to, "#REF!"};
  if (*c == cspan && *r == rspan) return std::nullopt;
  std::string text;
  write_cell(Position{line_of(r->first), line_of(c->first)}, false, false, text);
  if (range) {
    text += ':';
    write_cell(Position{line_of(r->second), line_of(c->second)}, false, false, text);
  }
  return Replacement{t.position, to, std::move(text)};
}

/// Insertion of a whole-row or whole-column range; markers kept.
std::optional<Replacement> insert_lines(const Rewriting& rw, const Site& s, std::uint32_t a,
                                        std::uint32_t b, const std::vector<std::uint32_t>& ins,
                                        bool columns) {
  const std::uint64_t last = columns ? kLastCol : kLastRow;
  auto ma = insert_line(a, ins, last);
  auto mb = insert_line(b, ins, last);
  const Token& first = rw.token(s.first);
  const Token& end = rw.token(s.first + 2);
  const std::uint64_t from = first.position, to = token_end(end);
  if (!ma || !mb) return Replacement{from, to, "#REF!"};
  if (*ma == a && *mb == b) return std::nullopt;
  auto name = [&](std::uint32_t n, bool marked) {
    return columns ? whole_column(n, marked) : whole_row(n, marked);
  };
  std::string text = name(*ma, rw.marked(first.position));
  text += ':';
  text += name(*mb, rw.marked(end.position));
  return Replacement{from, to, std::move(text)};
}

/// Insertion of a cell or a cell range, corners in the order typed.
std::optional<Replacement> insert_cells(const Rewriting& rw, const Site& s,
                                        const std::vector<std::uint32_t>& ins_cols,
                                        const std::vector<std::uint32_t>& ins_rows) {
  auto cs = rw.corners(s);
  if (!cs) return std::nullopt;
  const bool range = s.kind == RefKind::Range;
  const Token& t = rw.token(s.first);
  const std::uint64_t to = range ? rw.site_end(s) : token_end(t);
  bool beyond = false, changed = false;
  auto move = [&](Corner c) {
    auto col = insert_line(c.at.col, ins_cols, kLastCol);
    auto row = insert_line(c.at.row, ins_rows, kLastRow);
    if (!col || !row) {
      beyond = true;
      return c;
    }
    const Position at{*row, *col};
    changed = changed || at != c.at;
    c.at = at;
    return c;
  };
  const Corner a = move(cs->first);
  const Corner b = move(cs->second);
  if (beyond) return Replacement{t.position, to, "#REF!"};
  if (!changed) return std::nullopt;
  std::string text;
  write_cell(a.at, a.col_abs, a.row_abs, text);
  if (range) {
    text += ':';
    write_cell(b.at, b.col_abs, b.row_abs, text);
  }
  return Replacement{t.position, to, std::move(text)};
}

/// Sorted copy of a list of indexes (insertion counts its repeats).
std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

/// The one walk of both structural rewriters: the edit's lists made ready by
/// `ready`, then every site of the formula handed to `lines` (whole rows or
/// columns) or `cells` (a cell or a cell range).
template <class Lines, class Cells>
std::string rewrite_lexed(std::string_view formula, const Rewriting& rw,
                          const std::vector<std::uint32_t>& cols,
                          const std::vector<std::uint32_t>& rows, Lines&& lines, Cells&& cells) {
  return rewrite_sites(formula, rw, [&](const Site& s) -> std::optional<Replacement> {
    switch (s.kind) {
      case RefKind::RowRange:
      case RefKind::ColumnRange: {
        const bool columns = s.kind == RefKind::ColumnRange;
        // A range whose ends name no line is left as typed.
        auto range = line_range(rw, s);
        if (!range) return std::nullopt;
        return lines(rw, s, range->first, range->second, columns ? cols : rows, columns);
      }
      case RefKind::Range:
      case RefKind::CellRef:
      case RefKind::SpillRef:
        return cells(rw, s, cols, rows);
      case RefKind::Name:
        return std::nullopt;
    }
    return std::nullopt;
  });
}

template <class Lines, class Cells>
std::string rewrite_structural(std::string_view formula, const Deletion& edit,
                               std::vector<std::uint32_t> (*ready)(std::vector<std::uint32_t>),
                               Lines&& lines, Cells&& cells) {
  if (formula.empty() || formula.front() != '=' || (edit.columns.empty() && edit.rows.empty())) {
    return std::string(formula);
  }
  auto rw = start_rewriting(formula);
  if (!rw) return std::string(formula);
  return rewrite_lexed(formula, *rw, ready(edit.columns), ready(edit.rows), lines, cells);
}

}  // namespace

std::string adjust_refs_for_deletion(std::string_view formula, const Deletion& deletion) {
  return rewrite_structural(formula, deletion, &as_set, delete_lines, delete_cells);
}

std::string adjust_refs_for_insertion(std::string_view formula, const Deletion& insertion) {
  return rewrite_structural(formula, insertion, &sorted, insert_lines, insert_cells);
}

// --- many formulas of one edit ------------------------------------------------

struct StructuralRewrite::Shapes {
  /// What is known of a shape. Its second formula is rewritten alone and
  /// the shape is trusted when that formula's references are exactly the
  /// shape's and the shape's texts give the same rewrite; the first is only
  /// noted, so a formula alone in its shape costs no more than its key.
  struct Shape {
    enum class State : std::uint8_t { Seen, Shared, Alone };
    State state = State::Seen;
    std::vector<std::string> texts;
  };
  /// The most shapes noted. When they are all noted and fewer formulas than
  /// that were written from a shape, the sheet repeats too little to pay for
  /// the keys: the rest is rewritten formula by formula.
  static constexpr std::size_t kMostShapes = 1024;

  /// The rewrite of `formula` alone, learning from it whether `shape` is shared.
  std::string learn(const std::string& formula, Shape& shape, Change change);

  std::vector<std::uint32_t> cols;  ///< sets for a deletion, sorted for an insertion
  std::vector<std::uint32_t> rows;
  std::unordered_map<std::string, Shape> by_key;
  std::size_t repeats = 0;  ///< formulas written from a shared shape
  bool few_repeats = false;
  // Scratch space, kept from formula to formula.
  std::string key;
  std::vector<shared::Written> refs;
  std::vector<std::optional<Position>> cells;
  std::vector<Position> read;

  /// The lines of one axis as one block: `n` lines at `at` (none when `n`
  /// is 0), inserted before line `at` or deleted from it on.
  struct Block {
    std::uint32_t at = 0;
    std::uint32_t n = 0;
  };
  /// Both axes' lines as blocks, when they are: a cell then moves by
  /// arithmetic alone.
  std::optional<std::pair<Block, Block>> blocks;  ///< columns, rows
  void find_blocks(Change change) {
    const auto block = [&](const std::vector<std::uint32_t>& lines) -> std::optional<Block> {
      if (lines.empty()) return Block{};
      // An insertion's lines are sorted, a deletion's a set.
      const bool one = change == Change::Insertion
                           ? lines.front() == lines.back()
                           : std::uint64_t{lines.back()} - lines.front() + 1 == lines.size();
      if (!one) return std::nullopt;
      return Block{lines.front(), static_cast<std::uint32_t>(lines.size())};
    };
    const auto c = block(cols), r = block(rows);
    if (c && r) blocks.emplace(*c, *r);
  }
  /// moved_cell by the blocks, into `p`: false when the cell goes.
  bool move(Position& p, Change change) const {
    return line(p.col, blocks->first, kLastCol, change) &&
           line(p.row, blocks->second, kLastRow, change);
  }
  /// The stretch of an axis that line `x` lies in: the lines of one stretch
  /// move by one offset, and the stretches follow each other along the axis
  /// as their numbers do; -1 for a line that goes or is pushed past `last`.
  [[gnu::always_inline]] static int stretch(std::int64_t x, Block b, std::uint64_t last,
                                            Change change) {
    if (x < std::int64_t{b.at}) return 0;
    if (change == Change::Insertion) return static_cast<std::uint64_t>(x) + b.n <= last ? 1 : -1;
    return x - b.at < std::int64_t{b.n} ? -1 : 1;
  }
  /// Whether every line from `x + first` to `x + last_offset` moves by the
  /// offset of line `x`: a stretch is unbroken, so its ends tell.
  [[gnu::always_inline]] static bool moves_along(std::uint32_t x, std::int64_t first,
                                                 std::int64_t last_offset, Block b,
                                                 std::uint64_t last, Change change) {
    const std::int64_t from = std::int64_t{x} + first, to = std::int64_t{x} + last_offset;
    if (from < 0 || to > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return false;
    const int own = stretch(x, b, last, change);
    return own >= 0 && stretch(from, b, last, change) == own && stretch(to, b, last, change) == own;
  }
  /// Each shape's reach by program index, as the sheet `reach_of` tells it
  /// (one sheet per rewrite, not recalculated while it runs); `reach_known`
  /// says which are found.
  const Sheet* reach_of = nullptr;
  std::vector<Sheet::ShapeReach> reach;
  std::vector<char> reach_known;
  /// The sheet's shared formulas, as `reach_of` tells them.
  std::optional<Sheet::SharedFormulas> shared;
  [[gnu::always_inline]] const Sheet::ShapeReach& reach_for(const Sheet& sheet,
                                                            std::int32_t shape) {
    const auto i = static_cast<std::size_t>(shape);
    if (reach_of == &sheet && i < reach.size() && reach_known[i]) return reach[i];
    return find_reach(sheet, i);
  }
  [[gnu::always_inline]] const Sheet::SharedFormulas& shared_of(const Sheet& sheet) {
    if (reach_of != &sheet) learn_sheet(sheet);
    return *shared;
  }
  void learn_sheet(const Sheet& sheet) {
    reach.clear();
    reach_known.clear();
    shared = sheet.shared_formulas();
    reach_of = &sheet;
  }
  const Sheet::ShapeReach& find_reach(const Sheet& sheet, std::size_t i) {
    if (reach_of != &sheet) learn_sheet(sheet);
    if (i >= reach.size()) {
      reach.resize(i + 1);
      reach_known.resize(i + 1, 0);
    }
    reach[i] = sheet.shape_reach(static_cast<std::int32_t>(i));
    reach_known[i] = 1;
    return reach[i];
  }
  static bool line(std::uint32_t& x, Block b, std::uint64_t last, Change change) {
    if (x < b.at) return true;
    if (change == Change::Insertion) {
      const std::uint64_t m = std::uint64_t{x} + b.n;
      x = static_cast<std::uint32_t>(m);
      return m <= last;
    }
    if (x - b.at < b.n) return false;
    x -= b.n;
    return true;
  }
};

namespace {

using ShapeTexts = std::vector<std::string>;

Position written_cell(shared::Written w) {
  return a1::written_position(w.col, w.row);
}

/// A cell moved by the edit; none when it is deleted or pushed past the last line.
std::optional<Position> moved_cell(Position at, StructuralRewrite::Change change,
                                   const std::vector<std::uint32_t>& cols,
                                   const std::vector<std::uint32_t>& rows) {
  if (change == StructuralRewrite::Change::Insertion) {
    auto col = insert_line(at.col, cols, kLastCol);
    auto row = insert_line(at.row, rows, kLastRow);
    if (!col || !row) return std::nullopt;
    return Position{*row, *col};
  }
  if (contains(cols, at.col) || contains(rows, at.row)) return std::nullopt;
  return Position{at.row - count_below(rows, at.row), at.col - count_below(cols, at.col)};
}

/// The texts of a shape with its references written between them, "#REF!" for none.
std::string assemble(const ShapeTexts& texts, const std::vector<std::optional<Position>>& cells) {
  std::string out = texts[0];
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i]) {
      write_cell(*cells[i], false, false, out);
    } else {
      out += "#REF!";
    }
    out += texts[i + 1];
  }
  return out;
}

/// Whether the lexer reads the references of `rw` exactly where the shape
/// has them: every cell site one of them, every other site a name.
bool sites_are_the_shapes(const Rewriting& rw, const ShapeTexts& texts,
                          const std::vector<shared::Written>& refs) {
  // Lexer positions start after "=", with which the first text begins; a
  // shaped text is ASCII, so its characters are its bytes.
  std::uint64_t p = texts[0].size() - 1;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    std::string cell;
    write_cell(written_cell(refs[i]), false, false, cell);
    spans.emplace_back(p, p + cell.size());
    p += cell.size() + texts[i + 1].size();
  }
  bool same = true;
  std::size_t k = 0;
  walk_sites(rw.lexed.tokens, [&](const Site& s) {
    if (s.kind == RefKind::Name) return;
    const Token& t = rw.token(s.first);
    same = same && s.kind == RefKind::CellRef && k < spans.size() &&
           spans[k] == std::pair{t.position, token_end(t)};
    ++k;
  });
  return same && k == spans.size();
}

}  // namespace

StructuralRewrite::StructuralRewrite(Deletion lines, Change change)
    : lines_(std::move(lines)), change_(change), shapes_(std::make_unique<Shapes>()) {
  const auto ready = change == Change::Insertion ? &sorted : &as_set;
  shapes_->cols = ready(lines_.columns);
  shapes_->rows = ready(lines_.rows);
  shapes_->find_blocks(change);
}

StructuralRewrite::~StructuralRewrite() = default;

std::string StructuralRewrite::alone(std::string_view formula) const {
  return change_ == Change::Insertion ? adjust_refs_for_insertion(formula, lines_)
                                      : adjust_refs_for_deletion(formula, lines_);
}

std::string StructuralRewrite::Shapes::learn(const std::string& formula, Shape& shape,
                                             Change change) {
  shape.state = Shape::State::Alone;
  auto rw = start_rewriting(formula);
  if (!rw) return formula;
  std::string want = change == Change::Insertion
                         ? rewrite_lexed(formula, *rw, cols, rows, insert_lines, insert_cells)
                         : rewrite_lexed(formula, *rw, cols, rows, delete_lines, delete_cells);
  shape.texts = shared::shape_texts(key);
  if (shape.texts.size() != refs.size() + 1) return want;
  cells.clear();
  for (const shared::Written& w : refs) cells.emplace_back(written_cell(w));
  if (assemble(shape.texts, cells) != formula || !sites_are_the_shapes(*rw, shape.texts, refs)) {
    return want;
  }
  cells.clear();
  for (const shared::Written& w : refs)
    cells.push_back(moved_cell(written_cell(w), change, cols, rows));
  if (assemble(shape.texts, cells) == want) shape.state = Shape::State::Shared;
  return want;
}

std::string StructuralRewrite::operator()(const std::string& formula, Position at) {
  if (formula.empty() || formula.front() != '=' || (lines_.columns.empty() && lines_.rows.empty()))
    return formula;
  Shapes& s = *shapes_;
  if (s.few_repeats || !shared::shape_of(formula, at.col + 1, at.row + 1, s.key, s.refs))
    return alone(formula);
  const auto found = s.by_key.find(s.key);
  if (found == s.by_key.end()) {
    if (s.by_key.size() < Shapes::kMostShapes) {
      s.by_key.emplace(s.key, Shapes::Shape{});
    } else {
      s.few_repeats = s.repeats < s.by_key.size();
    }
    return alone(formula);
  }
  Shapes::Shape& shape = found->second;
  switch (shape.state) {
    case Shapes::Shape::State::Seen:
      return s.learn(formula, shape, change_);
    case Shapes::Shape::State::Alone:
      return alone(formula);
    case Shapes::Shape::State::Shared:
      break;
  }
  ++s.repeats;
  s.cells.clear();
  bool changed = false;
  for (const shared::Written& w : s.refs) {
    const Position was = written_cell(w);
    s.cells.push_back(moved_cell(was, change_, s.cols, s.rows));
    changed = changed || s.cells.back() != was;
  }
  return changed ? assemble(shape.texts, s.cells) : formula;
}

std::optional<std::string_view> StructuralRewrite::known(const Sheet& before,
                                                         std::string_view formula, Position from,
                                                         Position to) {
  Shapes& s = *shapes_;
  // Where a cell goes, false when it goes away; the blocks' arithmetic when they serve.
  const auto move = [&](Position& p) {
    if (s.blocks) return s.move(p, change_);
    const std::optional<Position> moved = moved_cell(p, change_, s.cols, s.rows);
    if (moved) p = *moved;
    return moved.has_value();
  };
  if (Position own = from; !move(own) || own != to) return std::nullopt;
  const Sheet::SharedFormulas& shared = s.shared_of(before);
  const auto was = shared.at(from);
  if (!was || was->text != formula) return std::nullopt;
  const auto there = from == to ? was : shared.at(to);
  if (!there || there->shape != was->shape) return std::nullopt;
  if (s.blocks) {
    // Each axis moves apart from the other, so the shape's reach on each decides.
    const Sheet::ShapeReach& r = s.reach_for(before, was->shape);
    const bool along = !r.reads || (Shapes::moves_along(from.col, r.first_col, r.last_col,
                                                        s.blocks->first, kLastCol, change_) &&
                                    Shapes::moves_along(from.row, r.first_row, r.last_row,
                                                        s.blocks->second, kLastRow, change_));
    if (!along) return std::nullopt;
    return there->text;
  }
  if (!before.shape_cells(was->shape, from, s.read)) return std::nullopt;
  // Each cell read moves by the formula's own offset, the same as its shape.
  const auto offset = [](Position a, Position b) {
    return std::pair{std::int64_t{b.row} - a.row, std::int64_t{b.col} - a.col};
  };
  const auto along = offset(from, to);
  for (const Position cell : s.read) {
    Position moved = cell;
    if (!move(moved) || offset(cell, moved) != along) return std::nullopt;
  }
  return there->text;
}

}  // namespace korel_core::refs
