// A1 references: the small readers and writers of the notation, the listing
// of the references of a formula (for highlighting), and the three rewriters
// that move references when cells are copied or rows and columns are inserted
// or deleted. Everything here is a pure function of its arguments.
//
// Units: FormulaRef positions count characters of the whole formula text ("="
// is position 0), like every lexer position; the byte readers parse_cell,
// parse_col_letters and parse_row_num take byte offsets, since everything
// they accept is ASCII. Cells are korel_core::Position, their A1 text is
// korel_core::a1's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korel_core/a1.hpp"

namespace korel_core {

struct MarkedFormula;
class Sheet;

/// The kind of a reference found in a formula.
enum class RefKind : std::uint8_t {
  CellRef = 0,      ///< one cell: A1, $b$2
  Range = 1,        ///< two cells joined by ":": A1:B5
  ColumnRange = 2,  ///< whole columns: A:C, $B:$B
  RowRange = 3,     ///< whole rows: 1:3
  Name = 4,         ///< an identifier not followed by "(": TAXRATE
  SpillRef = 5,     ///< a cell followed by "#": A1#
};

/// One reference of a formula text, as listed by refs::extract_refs.
struct FormulaRef {
  /// The stretch [start, end) as typed; for a Name the upper-case identifier.
  std::string text;
  /// Cells covered, row by row; empty for column ranges, row ranges, names
  /// and ranges over MAX_ARRAY_CELLS cells.
  std::vector<Position> cells;
  std::uint64_t start = 0;  ///< character position of the first character
  std::uint64_t end = 0;    ///< character position just after the last one
  RefKind kind = RefKind::CellRef;
  friend bool operator==(const FormulaRef&, const FormulaRef&) = default;
};

/// The lines a structural edit touches: 0-based indexes. For a deletion the
/// deleted lines (read as a set); for an insertion the insertion index once
/// per inserted line (repeats counted).
struct Deletion {
  std::vector<std::uint32_t> columns;
  std::vector<std::uint32_t> rows;
  friend bool operator==(const Deletion&, const Deletion&) = default;
};

namespace refs {

/// A cell reference read at a byte offset: the cell it names as a formula
/// writes it (a1::written_position, so a written row 0, which names no row,
/// is row 4294967295) and what the text holds beside it.
struct CellAt {
  Position at;
  std::size_t length = 0;  ///< bytes, markers included
  bool col_abs = false;
  bool row_abs = false;
  friend bool operator==(const CellAt&, const CellAt&) = default;
};

/// Column letters read at a byte offset.
struct ColAt {
  std::uint32_t col = 0;   ///< 0-based column index
  std::size_t length = 0;  ///< bytes, marker included
  bool abs = false;
  friend bool operator==(const ColAt&, const ColAt&) = default;
};

/// A row number read at a byte offset.
struct RowAt {
  std::uint32_t row = 0;   ///< 0-based row index
  std::size_t length = 0;  ///< digits
  friend bool operator==(const RowAt&, const RowAt&) = default;
};

/// A CellRef token's text ("AB12", either case, no markers) as a formula
/// reads it: letters then digits only, the row fitting in 32 bits; a written
/// row 0 and over-long letters are kept as positions that name no cell (row
/// 4294967295, column 4294967294).
std::optional<Position> parse_ref(std::string_view text);

/// A cell such as $ab$12 at byte p; none when letters or digits run on, for
/// row 0, and for letters past 32 bits.
std::optional<CellAt> parse_cell(std::string_view text, std::size_t p);

/// Column letters such as $AB at byte p, not followed by a digit or "_".
std::optional<ColAt> parse_col_letters(std::string_view text, std::size_t p);

/// A non-zero row number at byte p, not followed by ".", a letter or "_".
std::optional<RowAt> parse_row_num(std::string_view text, std::size_t p);

/// Appends [$]LETTERS[$]ROW as a formula writes the cell: the inverse of
/// a1::written_position, so row 4294967295 writes row 0 and column
/// 4294967295 no letters.
void write_cell(Position at, bool col_abs, bool row_abs, std::string& out);

/// Every reference of a formula text in text order; empty for a text that is
/// no formula or that the lexer rejects. Starts equal the highlighting spans.
std::vector<FormulaRef> extract_refs(std::string_view formula);

/// The same list from the marks of the text (lexer::mark_formula), with no
/// lexing of it again.
std::vector<FormulaRef> extract_refs(std::string_view formula, const MarkedFormula& marks);

/// Moves the relative parts of every reference by the offsets (copy and
/// paste); "$" parts stay; a part leaving 1..bound makes the reference
/// "#REF!". Quoted text is never changed. Reads bytes, any text.
std::string shift_formula_refs(std::string_view formula, std::int32_t row_offset,
                               std::int32_t col_offset, std::uint32_t row_bound,
                               std::uint32_t col_bound);

/// The ends of [lo, hi] after deleting the set `deleted` (sorted, unique);
/// none when every line of it is deleted.
std::optional<std::pair<std::uint32_t, std::uint32_t>> trim_and_shift_range(
    std::uint32_t lo, std::uint32_t hi, const std::vector<std::uint32_t>& deleted);

/// References moved for deleted rows or columns (markers moved and dropped
/// when rewritten); a reference wholly deleted becomes "#REF!". A text the
/// lexer rejects, or with nothing to move, comes back unchanged.
std::string adjust_refs_for_deletion(std::string_view formula, const Deletion& deletion);

/// References moved for inserted rows or columns (markers kept); never
/// "#REF!", no bound. A text the lexer rejects comes back unchanged.
std::string adjust_refs_for_insertion(std::string_view formula, const Deletion& insertion);

/// One insertion or deletion of lines applied to many formulas, each giving
/// what adjust_refs_for_insertion or adjust_refs_for_deletion gives. Formulas
/// filled across a block share one shape (one text but for plain references
/// at the same offsets from their cells): a shape is lexed and checked once,
/// and each formula of it is then written from its texts and the formula's
/// own references, moved as cells.
class StructuralRewrite {
 public:
  enum class Change : std::uint8_t { Insertion, Deletion };

  StructuralRewrite(Deletion lines, Change change);
  ~StructuralRewrite();
  StructuralRewrite(const StructuralRewrite&) = delete;
  StructuralRewrite& operator=(const StructuralRewrite&) = delete;

  /// The formula of the cell at `at`, its references moved.
  [[nodiscard]] std::string operator()(const std::string& formula, Position at);
  /// The formula `formula`, which stood at `from` and the edit moves to `to`,
  /// as the edit leaves it, read off `before` (the sheet of the formula as its
  /// last recalculation left it) instead of rewritten: when `before` runs the
  /// formula at `from` through its shape's program and every cell it refers to
  /// moves with it, so its shape holds, the formula `before` holds at `to` in
  /// that shape is the text. None when `before` cannot tell; the view lives
  /// while `before` is not recalculated.
  [[nodiscard]] std::optional<std::string_view> known(const Sheet& before, std::string_view formula,
                                                      Position from, Position to);

 private:
  struct Shapes;
  [[nodiscard]] std::string alone(std::string_view formula) const;

  Deletion lines_;
  Change change_;
  std::unique_ptr<Shapes> shapes_;
};

}  // namespace refs
}  // namespace korel_core
