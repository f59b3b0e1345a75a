// A1 text of positions. One overflow rule: a column or row that does not fit
// 32 bits is no position at all; the saturating column reading exists only
// for formulas, where such letters still lex as a (cell-less) reference.
#include "korel_core/a1.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace korel_core::a1 {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint64_t letter_value(char c) {
  return static_cast<std::uint64_t>((c | 0x20) - 'a' + 1);
}

// The column number of all-letter text, or kMax + 1 once it passes 32 bits.
std::uint64_t fold_letters(std::string_view letters) {
  std::uint64_t n = 0;
  for (char c : letters) {
    n = n * 26 + letter_value(c);
    if (n > kMax) return kMax + 1;
  }
  return n;
}

// The letters of a 1-based column number, written to end at `end`; where
// they begin. A 64-bit number has at most kMaxLetters of them.
constexpr std::size_t kMaxLetters = 14;
char* letters_before(char* end, std::uint64_t number) {
  while (number > 0) {
    --number;
    *--end = static_cast<char>('A' + number % 26);
    number /= 26;
  }
  return end;
}

// Letters then the row number, built in place: ids are made for every cell
// the engine names, and short ones fit the string without an allocation.
std::string id_text(std::uint64_t col_number, std::uint64_t row_number) {
  std::array<char, kMaxLetters + 20> buf;
  char* const digits = buf.data() + kMaxLetters;
  char* begin = digits;
  // One or two letters, the columns of nearly every sheet, are written
  // without the general loop's divisions.
  if (const std::uint64_t index = col_number - 1; index < 26 * 27) {
    if (index >= 26) *--begin = static_cast<char>('A' + index % 26);
    *--begin = static_cast<char>(index >= 26 ? 'A' + index / 26 - 1 : 'A' + index);
  } else {
    begin = letters_before(digits, col_number);
  }
  char* const end = std::to_chars(digits, buf.data() + buf.size(), row_number).ptr;
  return std::string(begin, end);
}

// The length of the run of ASCII letters `id` begins with.
std::size_t letter_run(std::string_view id) {
  std::size_t n = 0;
  while (n < id.size() && text::is_ascii_letter(id[n])) ++n;
  return n;
}

}  // namespace

std::string column_letters(std::uint64_t number) {
  std::array<char, kMaxLetters> buf;
  char* const end = buf.data() + buf.size();
  return std::string(letters_before(end, number), end);
}

std::optional<std::uint32_t> column_number(std::string_view letters) {
  if (!text::is_ascii_letters(letters)) return std::nullopt;
  const std::uint64_t n = fold_letters(letters);
  if (n > kMax) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t column_number_saturating(std::string_view letters) {
  return static_cast<std::uint32_t>(std::min(fold_letters(letters), kMax));
}

std::uint32_t column_number_bytewise(std::string_view letters) {
  std::uint64_t n = 0;
  for (char ch : letters) {
    const auto byte = static_cast<unsigned char>(ch);
    const std::uint64_t digit = byte >= 'A' ? std::uint64_t{byte} - 'A' + 1 : 0;
    n = std::min(kMax, n * 26);
    n = std::min(kMax, n + digit);
  }
  return static_cast<std::uint32_t>(n);
}

std::string cell_id(Position p) {
  return id_text(std::uint64_t{p.col} + 1, std::uint64_t{p.row} + 1);
}

std::string written_id(Position p) {
  return id_text(p.col + 1u, p.row + 1u);
}

std::optional<Position> parse_cell_id(std::string_view id) {
  const std::size_t split = letter_run(id);
  const std::string_view digits = id.substr(split);
  if (split == 0 || digits.size() > 10) return std::nullopt;
  const std::optional<std::uint32_t> row = text::read_decimal<std::uint32_t>(digits);
  const std::optional<std::uint32_t> col = column_number(id.substr(0, split));
  if (!row || !col || *row == 0) return std::nullopt;
  return Position{*row - 1, *col - 1};
}

std::optional<Position> parse_keyed_id(std::string_view id) {
  const std::size_t split = letter_run(id);
  const std::optional<std::uint32_t> row = text::read_decimal<std::uint32_t>(id.substr(split));
  if (split == 0 || !row || *row == 0) return std::nullopt;
  return written_position(column_number_bytewise(id.substr(0, split)), *row);
}

std::optional<Position> parse_own_id(std::string_view id) {
  std::size_t split = 0;
  while (split < id.size() && id[split] >= 'A' && id[split] <= 'Z') ++split;
  const std::string_view digits = id.substr(split);
  if (split == 0 || digits.empty() || digits.front() == '0') return std::nullopt;
  const std::optional<std::uint32_t> row = text::read_decimal<std::uint32_t>(digits);
  const std::uint64_t col = fold_letters(id.substr(0, split));
  if (!row || col >= kMax) return std::nullopt;
  return written_position(static_cast<std::uint32_t>(col), *row);
}

}  // namespace korel_core::a1
