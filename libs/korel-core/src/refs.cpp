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
#include <limits>

#include "korel_core/lexer.hpp"
#include "korel_core/types.hpp"

namespace korel_core::refs {

namespace {

constexpr std::uint32_t NO_COLUMN = std::numeric_limits<std::uint32_t>::max();

bool is_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_word(char c) {
  return is_alpha(c) || is_digit(c) || c == '_';
}
char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::size_t run_of(std::string_view text, std::size_t p, bool (*pred)(char)) {
  std::size_t q = p;
  while (q < text.size() && pred(text[q])) ++q;
  return q;
}

/// Exact column number of letters; none when it does not fit in 32 bits.
std::optional<std::uint32_t> col_number_exact(std::string_view letters) {
  std::uint64_t v = 0;
  for (char c : letters) {
    v = v * 26 + static_cast<std::uint64_t>(to_upper(c) - 'A' + 1);
    if (v > NO_COLUMN) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

/// Decimal digits to a 32-bit number; none when empty, not digits or too large.
std::optional<std::uint32_t> digits_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > NO_COLUMN) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Column numbers wider than 32 bits cannot be read back, but insertion has no
// bound, so the writers work on 64-bit numbers internally.
std::string col_letters_u64(std::uint64_t n) {
  std::string s;
  while (n > 0) {
    --n;
    s.push_back(static_cast<char>('A' + n % 26));
    n /= 26;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

void write_cell_u64(bool col_abs, std::uint64_t col, bool row_abs, std::uint64_t row,
                    std::string& out) {
  if (col_abs) out += '$';
  if (col <= NO_COLUMN) {
    out += types::index_to_col(static_cast<std::uint32_t>(col));
  } else {
    out += col_letters_u64(col);
  }
  if (row_abs) out += '$';
  out += std::to_string(row);
}

/// A CellRef token's text as (0-based column, 0-based row); none for row 0,
/// an unreadable text or the saturated column, which name no cell.
std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_indexes(std::string_view token_text) {
  auto parts = parse_ref(token_text);
  if (!parts || parts->row == 0) return std::nullopt;
  std::uint32_t col = col_number_saturating(parts->letters);
  if (col == NO_COLUMN) return std::nullopt;
  return std::pair{col - 1, parts->row - 1};
}

bool letters_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_alpha);
}

/// Byte offset of every character position of `s`, plus one for its end.
std::vector<std::size_t> char_offsets(std::string_view s) {
  std::vector<std::size_t> offs;
  offs.reserve(s.size() + 1);
  std::size_t p = 0;
  while (p < s.size()) {
    offs.push_back(p);
    p += lexer::utf8_len_at(s, p);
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
  return kind_at(toks, i, TokenType::Function) && letters_only(toks[i].text) &&
         kind_at(toks, i + 1, TokenType::Colon) && kind_at(toks, i + 2, TokenType::Function) &&
         letters_only(toks[i + 2].text);
}

bool is_cell_range(const std::vector<Token>& toks, std::size_t i) {
  return kind_at(toks, i, TokenType::CellRef) && kind_at(toks, i + 1, TokenType::Colon) &&
         kind_at(toks, i + 2, TokenType::CellRef);
}

/// A whole-row token's row number: plain digits, 32 bits, not 0.
std::optional<std::uint32_t> row_token_number(const Token& t) {
  auto n = digits_u32(t.text);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

std::string encode_stretch(const std::u32string& chars, std::uint64_t from, std::uint64_t to) {
  return lexer::encode_utf8(std::u32string_view(chars).substr(from, to - from));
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
std::uint64_t moved(const std::vector<std::uint32_t>& sorted, std::uint64_t x) {
  return x + static_cast<std::uint64_t>(
                 std::upper_bound(sorted.begin(), sorted.end(), x,
                                  [](std::uint64_t a, std::uint32_t b) { return a < b; }) -
                 sorted.begin());
}

// --- copying --------------------------------------------------------------

struct Axis {
  std::int64_t offset;
  std::uint32_t bound;
};

/// A moved part: the new number, or none when it leaves 1..bound. A marked
/// part keeps its number and is never checked.
std::optional<std::uint32_t> move_part(std::uint32_t n, bool abs, Axis axis) {
  if (abs) return n;
  std::int64_t v = static_cast<std::int64_t>(n) + axis.offset;
  if (v < 1 || v > static_cast<std::int64_t>(axis.bound)) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

/// A cell moved by copying: the new cell, or none when it leaves the grid.
std::optional<CellAt> move_cell(const CellAt& c, Axis rows, Axis cols) {
  auto col = move_part(c.col, c.col_abs, cols);
  auto row = move_part(c.row, c.row_abs, rows);
  if (!col || !row) return std::nullopt;
  CellAt m = c;
  m.col = *col;
  m.row = *row;
  return m;
}

bool same_place(const CellAt& a, const CellAt& b) {
  return a.col == b.col && a.row == b.row;
}

/// A moved whole-column range L:M, written with the markers it had.
void emit_col_range(const ColAt& l, const ColAt& m, std::string& out) {
  if (l.abs) out += '$';
  out += types::index_to_col(l.col);
  out += ':';
  if (m.abs) out += '$';
  out += types::index_to_col(m.col);
}

/// A moved whole-row range R:S (whole rows carry no markers here).
void emit_row_range(std::uint32_t r, std::uint32_t s, std::string& out) {
  out += std::to_string(r);
  out += ':';
  out += std::to_string(s);
}

}  // namespace

// --- readers and writers ----------------------------------------------------

std::uint32_t col_number_saturating(std::string_view letters) {
  std::uint64_t v = 0;
  for (char c : letters) {
    v = v * 26 + static_cast<std::uint64_t>(to_upper(c) - 'A' + 1);
    if (v >= NO_COLUMN) return NO_COLUMN;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<RefParts> parse_ref(std::string_view text) {
  auto d = std::find_if(text.begin(), text.end(), is_digit);
  if (d == text.end() || d == text.begin()) return std::nullopt;
  std::string_view letters(text.begin(), d);
  if (!std::all_of(letters.begin(), letters.end(), is_alpha)) return std::nullopt;
  auto row = digits_u32(std::string_view(d, text.end()));
  if (!row) return std::nullopt;
  return RefParts{std::string(letters), *row};
}

std::optional<CellAt> parse_cell(std::string_view text, std::size_t p) {
  if (p >= text.size()) return std::nullopt;
  CellAt c;
  std::size_t q = p;
  if (text[q] == '$') {
    c.col_abs = true;
    ++q;
  }
  std::size_t letters_end = run_of(text, q, is_alpha);
  if (letters_end == q || letters_end >= text.size()) return std::nullopt;
  std::string_view letters = text.substr(q, letters_end - q);
  q = letters_end;
  if (text[q] == '$') {
    c.row_abs = true;
    ++q;
  }
  std::size_t digits_end = run_of(text, q, is_digit);
  if (digits_end == q) return std::nullopt;
  if (digits_end < text.size() && (is_alpha(text[digits_end]) || text[digits_end] == '_')) {
    return std::nullopt;
  }
  auto col = col_number_exact(letters);
  auto row = digits_u32(text.substr(q, digits_end - q));
  if (!col || !row || *row == 0) return std::nullopt;
  c.length = digits_end - p;
  c.col = *col;
  c.row = *row;
  return c;
}

std::optional<ColAt> parse_col_letters(std::string_view text, std::size_t p) {
  if (p >= text.size()) return std::nullopt;
  ColAt c;
  std::size_t q = p;
  if (text[q] == '$') {
    c.abs = true;
    ++q;
  }
  std::size_t end = run_of(text, q, is_alpha);
  if (end == q) return std::nullopt;
  if (end < text.size() && (is_digit(text[end]) || text[end] == '_')) return std::nullopt;
  auto col = col_number_exact(text.substr(q, end - q));
  if (!col) return std::nullopt;
  c.length = end - p;
  c.col = *col;
  return c;
}

std::optional<RowAt> parse_row_num(std::string_view text, std::size_t p) {
  if (p >= text.size()) return std::nullopt;
  std::size_t end = run_of(text, p, is_digit);
  if (end == p) return std::nullopt;
  if (end < text.size() && (text[end] == '.' || is_alpha(text[end]) || text[end] == '_')) {
    return std::nullopt;
  }
  auto row = digits_u32(text.substr(p, end - p));
  if (!row || *row == 0) return std::nullopt;
  return RowAt{end - p, *row};
}

void write_cell(bool col_abs, std::uint32_t col, bool row_abs, std::uint32_t row,
                std::string& out) {
  write_cell_u64(col_abs, col, row_abs, row, out);
}

void write_cell_indexed(bool col_abs, std::uint32_t col_index, bool row_abs,
                        std::uint32_t row_index, std::string& out) {
  write_cell_u64(col_abs, std::uint64_t{col_index} + 1, row_abs, std::uint64_t{row_index} + 1, out);
}

std::string format_cell(std::uint32_t col_index, std::uint32_t row_index) {
  std::string out;
  write_cell_indexed(false, col_index, false, row_index, out);
  return out;
}

// --- extraction -------------------------------------------------------------

namespace {

std::vector<std::pair<std::uint32_t, std::uint32_t>> single_cell(std::string_view token_text) {
  auto ix = cell_indexes(token_text);
  if (!ix) return {};
  return {{ix->second, ix->first}};
}

/// Every cell of the rectangle of two corners, row by row; none over
/// MAX_ARRAY_CELLS. Row 0 and the saturated column name no grid line, so the
/// rectangle is clipped to the lines that exist.
std::vector<std::pair<std::uint32_t, std::uint32_t>> range_cells(std::string_view a,
                                                                 std::string_view b) {
  auto pa = parse_ref(a);
  auto pb = parse_ref(b);
  if (!pa || !pb) return {};
  std::uint64_t r0 = std::min(pa->row, pb->row);
  std::uint64_t r1 = std::max(pa->row, pb->row);
  std::uint64_t c0 =
      std::min(col_number_saturating(pa->letters), col_number_saturating(pb->letters));
  std::uint64_t c1 =
      std::max(col_number_saturating(pa->letters), col_number_saturating(pb->letters));
  std::uint64_t height = r1 - r0 + 1;
  std::uint64_t width = c1 - c0 + 1;
  // Each side is at most 2^32, so test them apart before multiplying.
  if (height > MAX_ARRAY_CELLS || width > MAX_ARRAY_CELLS || height * width > MAX_ARRAY_CELLS) {
    return {};
  }
  r0 = std::max<std::uint64_t>(r0, 1);
  c1 = std::min<std::uint64_t>(c1, NO_COLUMN - 1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
  if (r1 == 0 || c0 > c1) return cells;
  cells.reserve((r1 - r0 + 1) * (c1 - c0 + 1));
  for (std::uint64_t r = r0; r <= r1; ++r) {
    for (std::uint64_t c = c0; c <= c1; ++c) {
      cells.emplace_back(static_cast<std::uint32_t>(r - 1), static_cast<std::uint32_t>(c - 1));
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
  // A stretch of lexer positions [from, to) as a ref: whole-text positions are +1.
  auto add = [&](std::uint64_t from, std::uint64_t to, RefKind kind,
                 std::vector<std::pair<std::uint32_t, std::uint32_t>> cells) {
    out.push_back(FormulaRef{encode_stretch(lexed->chars, from, to), std::move(cells), from + 1,
                             to + 1, kind});
  };
  std::size_t i = 0;
  while (i < toks.size()) {
    const Token& t = toks[i];
    if (is_row_range(toks, i)) {
      add(t.position, token_end(toks[i + 2]), RefKind::RowRange, {});
      i += 3;
    } else if (is_cell_range(toks, i)) {
      add(t.position, token_end(toks[i + 2]), RefKind::Range,
          range_cells(t.text, toks[i + 2].text));
      i += 3;
    } else if (t.token_type == TokenType::CellRef && kind_at(toks, i + 1, TokenType::Hash)) {
      add(t.position, token_end(toks[i + 1]), RefKind::SpillRef, single_cell(t.text));
      i += 2;
    } else if (t.token_type == TokenType::CellRef) {
      add(t.position, token_end(t), RefKind::CellRef, single_cell(t.text));
      i += 1;
    } else if (is_col_range(toks, i)) {
      add(t.position, token_end(toks[i + 2]), RefKind::ColumnRange, {});
      i += 3;
    } else if (t.token_type == TokenType::Function && kind_at(toks, i + 1, TokenType::LParen)) {
      i += 1;
    } else if (t.token_type == TokenType::Function) {
      out.push_back(FormulaRef{t.text, {}, t.position + 1, token_end(t) + 1, RefKind::Name});
      i += 1;
    } else {
      // Everything else, the "#REF!" error literal included, names no cell.
      i += 1;
    }
  }
  return out;
}

// --- copying ----------------------------------------------------------------

std::string shift_formula_refs(std::string_view formula, std::int32_t row_offset,
                               std::int32_t col_offset, std::uint32_t row_bound,
                               std::uint32_t col_bound) {
  if (formula.empty() || formula.front() != '=' || (row_offset == 0 && col_offset == 0) ||
      row_bound == 0 || col_bound == 0) {
    return std::string(formula);
  }
  const Axis rows{row_offset, row_bound};
  const Axis cols{col_offset, col_bound};
  const std::string_view s = formula;
  const std::size_t n = s.size();
  std::string out = "=";
  std::size_t i = 1;
  auto copy_run = [&] {
    std::size_t end = run_of(s, i, is_word);
    out.append(s.substr(i, end - i));
    i = end;
  };
  while (i < n) {
    const char b = s[i];
    if (b == '"' || b == '\'') {
      std::size_t close = s.find(b, i + 1);
      std::size_t end = close == std::string_view::npos ? n : close + 1;
      out.append(s.substr(i, end - i));
      i = end;
    } else if (!is_alpha(b) && !is_digit(b) && b != '$') {
      out += b;
      ++i;
    } else if (is_alpha(b) || b == '$') {
      if (auto c = parse_cell(s, i)) {
        std::size_t after = i + c->length;
        if (after < n && s[after] == '#') {
          auto m = move_cell(*c, rows, cols);
          if (!m) {
            out += "#REF!";
          } else if (same_place(*m, *c)) {
            out.append(s.substr(i, c->length + 1));
          } else {
            write_cell(m->col_abs, m->col, m->row_abs, m->row, out);
            out += '#';
          }
          i = after + 1;
        } else if (auto d =
                       (after < n && s[after] == ':') ? parse_cell(s, after + 1) : std::nullopt) {
          auto mc = move_cell(*c, rows, cols);
          auto md = move_cell(*d, rows, cols);
          std::size_t end = after + 1 + d->length;
          if (!mc || !md) {
            out += "#REF!";
          } else if (same_place(*mc, *c) && same_place(*md, *d)) {
            out.append(s.substr(i, end - i));
          } else {
            write_cell(mc->col_abs, mc->col, mc->row_abs, mc->row, out);
            out += ':';
            write_cell(md->col_abs, md->col, md->row_abs, md->row, out);
          }
          i = end;
        } else {
          auto m = move_cell(*c, rows, cols);
          if (!m) {
            out += "#REF!";
          } else if (same_place(*m, *c)) {
            out.append(s.substr(i, c->length));
          } else {
            write_cell(m->col_abs, m->col, m->row_abs, m->row, out);
          }
          i = after;
        }
      } else if (auto l = parse_col_letters(s, i); l && i + l->length < n &&
                                                   s[i + l->length] == ':' &&
                                                   parse_col_letters(s, i + l->length + 1)) {
        auto r = *parse_col_letters(s, i + l->length + 1);
        std::size_t end = i + l->length + 1 + r.length;
        auto a = move_part(l->col, l->abs, cols);
        auto z = move_part(r.col, r.abs, cols);
        if (!a || !z) {
          out += "#REF!";
        } else if (*a == l->col && *z == r.col) {
          out.append(s.substr(i, end - i));
        } else {
          emit_col_range(ColAt{l->length, *a, l->abs}, ColAt{r.length, *z, r.abs}, out);
        }
        i = end;
      } else if (b == '$') {
        out += '$';
        ++i;
      } else {
        copy_run();
      }
    } else if (auto r = parse_row_num(s, i); r && i + r->length < n && s[i + r->length] == ':' &&
                                             parse_row_num(s, i + r->length + 1)) {
      auto q = *parse_row_num(s, i + r->length + 1);
      std::size_t end = i + r->length + 1 + q.length;
      auto a = move_part(r->row, false, rows);
      auto z = move_part(q.row, false, rows);
      if (!a || !z) {
        out += "#REF!";
      } else if (*a == r->row && *z == q.row) {
        out.append(s.substr(i, end - i));
      } else {
        emit_row_range(*a, *z, out);
      }
      i = end;
    } else {
      copy_run();
    }
  }
  return out;
}

// --- structural edits -------------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>> trim_and_shift_range(
    std::uint32_t lo, std::uint32_t hi, const std::vector<std::uint32_t>& deleted) {
  // 64-bit so stepping past the last 32-bit index cannot wrap.
  std::uint64_t l = lo;
  std::uint64_t h = hi;
  while (l <= h && l <= NO_COLUMN && contains(deleted, static_cast<std::uint32_t>(l))) ++l;
  if (l > h) return std::nullopt;
  while (contains(deleted, static_cast<std::uint32_t>(h))) {
    if (h == l) return std::nullopt;
    --h;
  }
  auto l32 = static_cast<std::uint32_t>(l);
  auto h32 = static_cast<std::uint32_t>(h);
  return std::pair{l32 - count_below(deleted, l32), h32 - count_below(deleted, h32)};
}

std::string adjust_refs_for_deletion(std::string_view formula, const Deletion& deletion) {
  if (formula.empty() || formula.front() != '=' ||
      (deletion.columns.empty() && deletion.rows.empty())) {
    return std::string(formula);
  }
  auto lexed = lex_formula(formula);
  if (!lexed) return std::string(formula);
  const auto del_cols = as_set(deletion.columns);
  const auto del_rows = as_set(deletion.rows);
  const auto& toks = lexed->tokens;
  std::vector<Replacement> reps;
  std::size_t i = 0;
  while (i < toks.size()) {
    const Token& t = toks[i];
    if (is_row_range(toks, i)) {
      auto a = row_token_number(t);
      auto b = row_token_number(toks[i + 2]);
      if (a && b) {
        std::uint32_t lo = std::min(*a, *b) - 1;
        std::uint32_t hi = std::max(*a, *b) - 1;
        auto r = trim_and_shift_range(lo, hi, del_rows);
        if (!r) {
          reps.push_back({t.position, token_end(toks[i + 2]), "#REF!"});
        } else if (*r != std::pair{lo, hi}) {
          reps.push_back({t.position, token_end(toks[i + 2]),
                          std::to_string(std::uint64_t{r->first} + 1) + ":" +
                              std::to_string(std::uint64_t{r->second} + 1)});
        }
      }
      i += 3;
    } else if (is_col_range(toks, i)) {
      std::uint32_t a = col_number_saturating(t.text) - 1;
      std::uint32_t b = col_number_saturating(toks[i + 2].text) - 1;
      std::uint32_t lo = std::min(a, b);
      std::uint32_t hi = std::max(a, b);
      auto r = trim_and_shift_range(lo, hi, del_cols);
      if (!r) {
        reps.push_back({t.position, token_end(toks[i + 2]), "#REF!"});
      } else if (*r != std::pair{lo, hi}) {
        reps.push_back(
            {t.position, token_end(toks[i + 2]),
             types::index_to_col(r->first + 1) + ":" + types::index_to_col(r->second + 1)});
      }
      i += 3;
    } else if (is_cell_range(toks, i)) {
      auto a = cell_indexes(t.text);
      auto b = cell_indexes(toks[i + 2].text);
      if (a && b) {
        std::pair<std::uint32_t, std::uint32_t> cspan{std::min(a->first, b->first),
                                                      std::max(a->first, b->first)};
        std::pair<std::uint32_t, std::uint32_t> rspan{std::min(a->second, b->second),
                                                      std::max(a->second, b->second)};
        auto c = trim_and_shift_range(cspan.first, cspan.second, del_cols);
        auto r = trim_and_shift_range(rspan.first, rspan.second, del_rows);
        if (!c || !r) {
          reps.push_back({t.position, token_end(toks[i + 2]), "#REF!"});
        } else if (*c != cspan || *r != rspan) {
          reps.push_back(
              {t.position, token_end(toks[i + 2]),
               format_cell(c->first, r->first) + ":" + format_cell(c->second, r->second)});
        }
      }
      i += 3;
    } else if (t.token_type == TokenType::CellRef) {
      if (auto ix = cell_indexes(t.text)) {
        auto [col, row] = *ix;
        if (contains(del_cols, col) || contains(del_rows, row)) {
          reps.push_back({t.position, token_end(t), "#REF!"});
        } else {
          std::uint32_t nc = col - count_below(del_cols, col);
          std::uint32_t nr = row - count_below(del_rows, row);
          if (nc != col || nr != row) {
            reps.push_back({t.position, token_end(t), format_cell(nc, nr)});
          }
        }
      }
      i += 1;
    } else {
      i += 1;
    }
  }
  return splice(formula, formula.substr(1), lexed->chars.size(), reps);
}

std::string adjust_refs_for_insertion(std::string_view formula, const Deletion& insertion) {
  if (formula.empty() || formula.front() != '=' ||
      (insertion.columns.empty() && insertion.rows.empty())) {
    return std::string(formula);
  }
  auto lexed = lex_formula(formula);
  if (!lexed) return std::string(formula);
  auto ins_cols = insertion.columns;
  auto ins_rows = insertion.rows;
  std::sort(ins_cols.begin(), ins_cols.end());
  std::sort(ins_rows.begin(), ins_rows.end());
  const auto& toks = lexed->tokens;
  const auto& chars = lexed->chars;
  auto marked = [&](std::uint64_t pos) { return pos < chars.size() && chars[pos] == U'$'; };

  // A cell token's markers, read from the text as typed: "$" first marks the
  // column, "$" right after the letters marks the row.
  struct Cell {
    std::uint64_t col;
    std::uint64_t row;
    bool col_abs;
    bool row_abs;
  };
  auto read_cell = [&](const Token& t) -> std::optional<Cell> {
    auto ix = cell_indexes(t.text);
    if (!ix) return std::nullopt;
    bool col_abs = marked(t.position);
    std::uint64_t p = t.position + (col_abs ? 1 : 0);
    while (p < chars.size() && chars[p] < 0x80 && is_alpha(static_cast<char>(chars[p]))) ++p;
    return Cell{ix->first, ix->second, col_abs, marked(p)};
  };
  auto move_cell_ins = [&](Cell c) {
    c.col = moved(ins_cols, c.col);
    c.row = moved(ins_rows, c.row);
    return c;
  };
  auto write = [](const Cell& c, std::string& out) {
    write_cell_u64(c.col_abs, c.col + 1, c.row_abs, c.row + 1, out);
  };

  std::vector<Replacement> reps;
  std::size_t i = 0;
  while (i < toks.size()) {
    const Token& t = toks[i];
    if (is_row_range(toks, i)) {
      auto a = row_token_number(t);
      auto b = row_token_number(toks[i + 2]);
      if (a && b) {
        std::uint64_t ma = moved(ins_rows, *a - 1);
        std::uint64_t mb = moved(ins_rows, *b - 1);
        if (ma != *a - 1 || mb != *b - 1) {
          std::string text;
          if (marked(t.position)) text += '$';
          text += std::to_string(ma + 1);
          text += ':';
          if (marked(toks[i + 2].position)) text += '$';
          text += std::to_string(mb + 1);
          reps.push_back({t.position, token_end(toks[i + 2]), std::move(text)});
        }
      }
      i += 3;
    } else if (is_col_range(toks, i)) {
      std::uint64_t a = col_number_saturating(t.text) - 1;
      std::uint64_t b = col_number_saturating(toks[i + 2].text) - 1;
      std::uint64_t ma = moved(ins_cols, a);
      std::uint64_t mb = moved(ins_cols, b);
      if (ma != a || mb != b) {
        std::string text;
        if (marked(t.position)) text += '$';
        text += col_letters_u64(ma + 1);
        text += ':';
        if (marked(toks[i + 2].position)) text += '$';
        text += col_letters_u64(mb + 1);
        reps.push_back({t.position, token_end(toks[i + 2]), std::move(text)});
      }
      i += 3;
    } else if (is_cell_range(toks, i)) {
      auto a = read_cell(t);
      auto b = read_cell(toks[i + 2]);
      if (a && b) {
        Cell ma = move_cell_ins(*a);
        Cell mb = move_cell_ins(*b);
        if (ma.col != a->col || ma.row != a->row || mb.col != b->col || mb.row != b->row) {
          std::string text;
          write(ma, text);
          text += ':';
          write(mb, text);
          reps.push_back({t.position, token_end(toks[i + 2]), std::move(text)});
        }
      }
      i += 3;
    } else if (t.token_type == TokenType::CellRef) {
      if (auto a = read_cell(t)) {
        Cell m = move_cell_ins(*a);
        if (m.col != a->col || m.row != a->row) {
          std::string text;
          write(m, text);
          reps.push_back({t.position, token_end(t), std::move(text)});
        }
      }
      i += 1;
    } else {
      i += 1;
    }
  }
  return splice(formula, formula.substr(1), chars.size(), reps);
}

}  // namespace korel_core::refs
