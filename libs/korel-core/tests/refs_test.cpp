// Tests of the refs module: the A1 readers and writers, reference extraction
// (kinds, character spans, cells) and the three rewriters for copying,
// insertion and deletion, including formulas that already hold "#REF!".
#include "korel_core/refs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korel_core/dag.hpp"
#include "korel_core/parser.hpp"
#include "korel_core/tokens.hpp"

namespace korel_core {
namespace {

using Cells = std::vector<Position>;

// --- readers and writers ----------------------------------------------------

TEST(RefsReaders, ParseRef) {
  struct Case {
    const char* text;
    std::optional<Position> want;
  };
  // A position holds the row first, then the column, both from zero. "ab12" gives row 12 - 1 = 11
  // and column 1 * 26 + 2 - 1 = 27, whatever the case of its letters. For "A0" the 0 - 1 wraps to
  // 4294967295, and letters too long for 32 bits stop at 4294967294, while a row number past 32
  // bits is refused.
  const std::vector<Case> cases = {
      {"A1", Position{0, 0}},
      {"ab12", Position{11, 27}},
      // A written row 0 and over-long letters name no cell but still read.
      {"A0", Position{4294967295u, 0}},
      {"XFD4294967295", Position{4294967294u, 16383}},
      {"ZZZZZZZ1", Position{0, 4294967294u}},
      {"A4294967296", std::nullopt},
      {"12", std::nullopt},
      {"A", std::nullopt},
      {"A1B", std::nullopt},
      {"A_1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refs::parse_ref(c.text), c.want) << c.text;
}

TEST(RefsReaders, ParseCell) {
  struct Case {
    const char* text;
    std::size_t pos;
    std::optional<refs::CellAt> want;
  };
  // After the position come the length read from `pos`, then whether a "$" fixes the column and
  // the row. "x+B7" read from 2 gives length 2, not the end offset 4. A dot may follow the digits,
  // a letter or underscore may not. "A0" is refused here although parse_ref reads it, and a `pos`
  // past the end gives nothing.
  const std::vector<Case> cases = {
      {"A1", 0, refs::CellAt{{0, 0}, 2, false, false}},
      {"A1.5", 0, refs::CellAt{{0, 0}, 2, false, false}},
      {"$ab$12+1", 0, refs::CellAt{{11, 27}, 6, true, true}},
      {"A$3", 0, refs::CellAt{{2, 0}, 3, false, true}},
      {"x+B7", 2, refs::CellAt{{6, 1}, 2, false, false}},
      {"A1B", 0, std::nullopt},
      {"A_1", 0, std::nullopt},
      {"AB", 0, std::nullopt},
      {"A1_", 0, std::nullopt},
      {"A0", 0, std::nullopt},
      {"1A", 0, std::nullopt},
      {"A1", 5, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refs::parse_cell(c.text, c.pos), c.want) << c.text;
}

TEST(RefsReaders, ParseColLettersAndRowNum) {
  // The length counts the "$", so "$AB:C" gives 3 and the reader stops at the colon.
  EXPECT_EQ(refs::parse_col_letters("$AB:C", 0), (refs::ColAt{27, 3, true}));
  EXPECT_EQ(refs::parse_col_letters("c", 0), (refs::ColAt{2, 1, false}));
  // Letters that run into a digit or underscore belong to a cell or a name, and a "$" needs a
  // letter behind it, so none of these is a whole column.
  EXPECT_EQ(refs::parse_col_letters("AB1", 0), std::nullopt);
  EXPECT_EQ(refs::parse_col_letters("AB_", 0), std::nullopt);
  EXPECT_EQ(refs::parse_col_letters("$1", 0), std::nullopt);

  EXPECT_EQ(refs::parse_row_num("12:3", 0), (refs::RowAt{11, 2}));
  EXPECT_EQ(refs::parse_row_num("7", 0), (refs::RowAt{6, 1}));
  // A decimal or an exponent must not pass for a row, or "1.5" would be read as row 1. The "$" of
  // "$1" is refused as well: unlike the column reader, this one starts at the digit.
  for (const char* none : {"1.5", "1E5", "1e5", "0", "$1", "1_", "4294967296"}) {
    EXPECT_EQ(refs::parse_row_num(none, 0), std::nullopt) << none;
  }
}

TEST(RefsWriters, WriteAndFormat) {
  std::string out = "=";
  // The writer appends, so the "=" already in `out` has to survive. The first flag puts "$" before
  // the column and the second before the row.
  refs::write_cell(Position{2, 26}, true, true, out);
  EXPECT_EQ(out, "=$AA$3");
  // The positions a written column 0 and row 0 read as write back as typed.
  out.clear();
  // written_position takes the column, then the row, as typed numbers from one. Column 0 writes no
  // letters, which leaves the bare "5".
  refs::write_cell(a1::written_position(0, 5), false, false, out);
  EXPECT_EQ(out, "5");
  out.clear();
  refs::write_cell(a1::written_position(3, 0), false, false, out);
  EXPECT_EQ(out, "C0");
  out.clear();
  refs::write_cell(Position{0, 1}, false, true, out);
  EXPECT_EQ(out, "B$1");
  EXPECT_EQ(a1::cell_id(Position{0, 25}), "Z1");
  EXPECT_EQ(a1::cell_id(Position{99, 26}), "AA100");
}

// --- extraction -------------------------------------------------------------

struct Want {
  // Names are expected in upper case and without a "$", so "=$taxrate" yields "TAXRATE"; the other
  // kinds keep the text as typed.
  std::string text;
  RefKind kind;
  // Offsets count from the "=" at 0, and `end` is one past the last character: in "=a1+B2" the
  // first reference is 1 to 3.
  std::uint64_t start;
  std::uint64_t end;
  // Expected row by row. Empty for whole columns, whole rows, names, a written row 0 and ranges
  // too large to list.
  Cells cells;
};

void expect_refs(const std::string& formula, const std::vector<Want>& want) {
  auto got = refs::extract_refs(formula);
  // A wrong count has to leave the helper here, since the loop indexes `got` by the size of
  // `want`. The return ends this call alone, so the calling test goes on to its next formula.
  ASSERT_EQ(got.size(), want.size()) << formula;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << formula << " #" << i;
    EXPECT_EQ(got[i].kind, want[i].kind) << formula << " #" << i;
    EXPECT_EQ(got[i].start, want[i].start) << formula << " #" << i;
    EXPECT_EQ(got[i].end, want[i].end) << formula << " #" << i;
    EXPECT_EQ(got[i].cells, want[i].cells) << formula << " #" << i;
  }
}

TEST(ExtractRefs, KindsSpansAndCells) {
  struct Case {
    std::string formula;
    std::vector<Want> want;
  };
  // The order is along each row before the next, and it doesn't depend on which corners were
  // typed: "A1:B2" and "B2:A1" both expect this list.
  const Cells square = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  // Some texts split in ways that are easy to miss. "=1e5" is a number 1 followed by the cell e5,
  // and "=A:B1" is a name A and a cell B1, not a range. A word before "(" is a function and no
  // name. A formula that can't be split into tokens, such as one with an unclosed string, yields
  // nothing, even for the A1 before the fault.
  const std::vector<Case> cases = {
      {"=a1+B2",
       {{"a1", RefKind::CellRef, 1, 3, {{0, 0}}}, {"B2", RefKind::CellRef, 4, 6, {{1, 1}}}}},
      {"=SUM(A1:B2)", {{"A1:B2", RefKind::Range, 5, 10, square}}},
      {"=B2:A1", {{"B2:A1", RefKind::Range, 1, 6, square}}},
      {"=$a$1", {{"$a$1", RefKind::CellRef, 1, 5, {{0, 0}}}}},
      {"=A1 : B2", {{"A1 : B2", RefKind::Range, 1, 8, square}}},
      {"=A:C", {{"A:C", RefKind::ColumnRange, 1, 4, {}}}},
      {"=$B:$b", {{"$B:$b", RefKind::ColumnRange, 1, 6, {}}}},
      {"=1:3", {{"1:3", RefKind::RowRange, 1, 4, {}}}},
      {"=$1:$3", {{"$1:$3", RefKind::RowRange, 1, 6, {}}}},
      {"=A1#", {{"A1#", RefKind::SpillRef, 1, 4, {{0, 0}}}}},
      {"=taxrate*2", {{"TAXRATE", RefKind::Name, 1, 8, {}}}},
      {"=$taxrate", {{"TAXRATE", RefKind::Name, 1, 9, {}}}},
      {"=SUM", {{"SUM", RefKind::Name, 1, 4, {}}}},
      {"=SUM(", {}},
      {"=A0", {{"A0", RefKind::CellRef, 1, 3, {}}}},
      {"=1e5", {{"e5", RefKind::CellRef, 2, 4, {{4, 4}}}}},
      {"=A:B1", {{"A", RefKind::Name, 1, 2, {}}, {"B1", RefKind::CellRef, 3, 5, {{0, 1}}}}},
      {"=1+2", {}},
      {"A1", {}},
      {"", {}},
      {"=", {}},
      {"=A1&\"abc", {}},
      {"=A1 @x", {}},
  };
  for (const auto& c : cases) expect_refs(c.formula, c.want);
}

TEST(ExtractRefs, PositionsCountCharactersNotBytes) {
  // "é" and "→" take 2 and 3 bytes but one position each.
  expect_refs("=\"é→\"&b3", {{"b3", RefKind::CellRef, 6, 8, {{2, 1}}}});
  // The five characters before A1 are "=", the quote, "ü", the quote and "&", so the start is 5;
  // counted in bytes it would be 6.
  expect_refs("=\"ü\"&A1:A2", {{"A1:A2", RefKind::Range, 5, 10, {{0, 0}, {1, 0}}}});
}

TEST(ExtractRefs, LargeRangesListNoCells) {
  // 26 columns by 5000 rows is past the limit, so the range is still reported as one reference but
  // without its cells.
  auto over = refs::extract_refs("=A1:Z5000");  // 130000 cells
  ASSERT_EQ(over.size(), 1u);
  EXPECT_TRUE(over[0].cells.empty());

  // 10 columns by 10000 rows lies right on the limit and is still listed in full, which pins the
  // comparison as inclusive. The second cell being B1 shows the row by row order on a large range
  // too.
  auto exact = refs::extract_refs("=A1:J10000");  // exactly 100000 cells
  ASSERT_EQ(exact.size(), 1u);
  ASSERT_EQ(exact[0].cells.size(), 100000u);
  EXPECT_EQ(exact[0].cells.front(), (Position{0, 0}));
  EXPECT_EQ(exact[0].cells[1], (Position{0, 1}));
  EXPECT_EQ(exact[0].cells.back(), (Position{9999, 9}));

  // Both sides at the 32-bit limit: the product must not wrap to something small.
  auto huge = refs::extract_refs("=A1:FXSHRXX4294967295");
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_TRUE(huge[0].cells.empty());
}

TEST(ExtractRefs, StartsMatchHighlightingSpans) {
  // The "ß" takes two bytes, so the second formula fails if one side counts bytes and the other
  // characters. The third has blanks around its references.
  for (const char* f : {"=SUM(A1:B2)+c3*$D$4", "=\"ß\" & A1# & 1:2 & B:C", "= x1 +  y2:z3"}) {
    auto spans = tokens::formula_tokens(f);
    for (const auto& r : refs::extract_refs(f)) {
      // Names are passed over because the search below accepts the cell and range token classes
      // alone. Spills, whole rows and whole columns do have to match one of those two.
      if (r.kind == RefKind::Name) continue;
      bool found = false;
      for (const auto& s : spans) {
        if (s.start == r.start &&
            (s.token_class == TokenClass::CellRef || s.token_class == TokenClass::Range)) {
          found = true;
        }
      }
      EXPECT_TRUE(found) << f << " " << r.text;
    }
  }
}

TEST(ExtractRefs, ErrorLiteralIsSkipped) {
  // The literal covers offsets 4 to 9, so A2 starts at 10. It has to be stepped over as a whole
  // for the references behind it to be found at their right offsets.
  expect_refs("=A1+#REF!+A2", {{"A1", RefKind::CellRef, 1, 3, {{0, 0}}},
                               {"A2", RefKind::CellRef, 10, 12, {{1, 0}}}});
  // A "#" directly after the literal is skipped with it; no spill reference comes out of it.
  expect_refs("=#REF!#+B1", {{"B1", RefKind::CellRef, 8, 10, {{0, 1}}}});
  expect_refs("=SUM(#REF!)", {});
}

// --- copying ----------------------------------------------------------------

TEST(ShiftFormulaRefs, MovesWithinBounds) {
  struct Case {
    const char* formula;
    std::int32_t rows;
    std::int32_t cols;
    const char* want;
  };
  // With 1000 rows and 26 columns, a relative part is checked against the grid even when it
  // doesn't move: "=AB1" moved down breaks because column 27 is outside, while "=$AB1" becomes
  // "=$AB2". One corner leaving breaks the whole range, and a spill loses its "#" with it. A
  // reference that doesn't move keeps its typed case. Unfinished text is still rewritten: "=A1:"
  // becomes "=A2:", and A1 moves before an unclosed string.
  const std::vector<Case> cases = {
      {"=A1+$B$2", 1, 1, "=B2+$B$2"},
      {"=SUM(A1:B2)", 2, 0, "=SUM(A3:B4)"},
      {"=A1", -1, 0, "=#REF!"},
      {"=Z1", 0, 1, "=#REF!"},
      {"=AB1", 1, 0, "=#REF!"},
      {"=$AB1", 1, 0, "=$AB2"},
      {"=a1", 1, 0, "=A2"},
      {"=a1", 0, 0, "=a1"},
      {"=$a$1", 5, 3, "=$a$1"},
      {"=a$1", 5, 0, "=a$1"},
      {"=a$1", 5, 1, "=B$1"},
      {"=A:B", 0, 1, "=B:C"},
      {"=$A:b", 0, 1, "=$A:C"},
      {"=a:b", 3, 0, "=a:b"},
      {"=Y:Z", 0, 1, "=#REF!"},
      {"=1:2", 3, 0, "=4:5"},
      {"=1:2", 0, 3, "=1:2"},
      {"=999:1000", 1, 0, "=#REF!"},
      {"=$1:$3", 1, 0, "=$1:$3"},
      {"=$1:3", 1, 0, "=$2:4"},
      {"=A1#", 1, 0, "=A2#"},
      {"=A1#", -1, 0, "=#REF!"},
      {"=A1:B2", 999, 0, "=#REF!"},
      {"=B2:A1", 1, 1, "=C3:B2"},
      {"=A1:", 1, 0, "=A2:"},
      {"=\"A1\"&A1", 1, 0, "=\"A1\"&A2"},
      {"='B2'&B2", 1, 0, "='B2'&B3"},
      {"=\"it's A1\"&A1", 1, 0, "=\"it's A1\"&A2"},
      {"=A1&\"B2", 1, 0, "=A2&\"B2"},
      {"=SUM(A1, B2)", 1, 0, "=SUM(A2, B3)"},
      {"=SUM(A1)+TOTAL_2+A1B", 1, 0, "=SUM(A2)+TOTAL_2+A1B"},
      {"=1.5+A1", 1, 0, "=1.5+A2"},
      {"=A1+1E5", 1, 0, "=A2+1E5"},
      {"=\"é\"&A1", 0, 1, "=\"é\"&B1"},
      {"=\u00e9A1", 0, 1, "=\u00e9B1"},
      {"A1", 1, 1, "A1"},
      {"=A1", 0, 0, "=A1"},
      {"=", 1, 1, "="},
      {"", 1, 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refs::shift_formula_refs(c.formula, c.rows, c.cols, 1000, 26), c.want)
        << c.formula << " by " << c.rows << "," << c.cols;
  }
}

TEST(ShiftFormulaRefs, ZeroBoundLeavesTextAlone) {
  // With no rows or no columns there is no grid to check against, so the formula comes back
  // unchanged instead of turning into "#REF!".
  EXPECT_EQ(refs::shift_formula_refs("=A1", 1, 1, 0, 26), "=A1");
  EXPECT_EQ(refs::shift_formula_refs("=A1", 1, 1, 1000, 0), "=A1");
  // Offsets far beyond 32 bits of row numbers must not wrap around.
  EXPECT_EQ(refs::shift_formula_refs("=A4294967295", 2147483647, 0, 4294967295u, 26), "=#REF!");
  // The lowest 32-bit offset is written as a subtraction because the literal 2147483648 doesn't
  // fit a 32-bit int. Row index 0 plus this offset is negative and must be seen as outside the
  // grid, not wrapped to a large row.
  EXPECT_EQ(refs::shift_formula_refs("=A1", -2147483647 - 1, 0, 1000, 26), "=#REF!");
}

TEST(ShiftFormulaRefs, MovesReferencesAroundErrorLiteral) {
  // The letters inside the literal must not be taken for a reference, and the scan has to resume
  // right behind it so that A2 still moves.
  EXPECT_EQ(refs::shift_formula_refs("=A1+#REF!+A2", 1, 0, 1000, 26), "=A2+#REF!+A3");
  EXPECT_EQ(refs::shift_formula_refs("=#REF!#+B1", 0, 1, 1000, 26), "=#REF!#+C1");
  EXPECT_EQ(refs::shift_formula_refs("=SUM(#REF!,A1:A2)", 2, 0, 1000, 26), "=SUM(#REF!,A3:A4)");
}

// --- deletion ---------------------------------------------------------------

struct EditCase {
  const char* formula;
  // The insertion tests use the same type; there each index is the place where a new line goes in.
  Deletion edit;
  const char* want;
};

Deletion rows(std::vector<std::uint32_t> r) {
  // Columns are the first member and rows the second. Both are lists of the same type, so swapping
  // them would compile and silently edit the other axis.
  return Deletion{{}, std::move(r)};
}
Deletion cols(std::vector<std::uint32_t> c) {
  return Deletion{std::move(c), {}};
}

TEST(AdjustRefsForDeletion, Examples) {
  // Indices count from zero, so rows({1}) removes row 2: A2 breaks and A3 becomes A2. A rewritten
  // reference loses its "$" signs, inner blanks and typed corner order, as "=B2:A1" becoming
  // "=A1:B1" shows, while an untouched one stays as typed. A range shrinks to its surviving lines:
  // rows 1 to 10 without the first two leave 8. A formula that can't be split into tokens is left
  // alone.
  const std::vector<EditCase> cases = {
      {"=A1+A2+A3", rows({1}), "=A1+#REF!+A2"},
      {"=B1", cols({0}), "=A1"},
      {"=$B$1", cols({0}), "=A1"},
      {"=A1", cols({0}), "=#REF!"},
      {"=A1:C3", cols({0}), "=A1:B3"},
      {"=A:A", cols({0}), "=#REF!"},
      {"=B:D", cols({0}), "=A:C"},
      {"=$B:$D", cols({0}), "=A:C"},
      {"=d:b", cols({0}), "=A:C"},
      {"=C:D", cols({0, 1}), "=A:B"},
      {"=SUM(A1:A10)", rows({0, 1}), "=SUM(A1:A8)"},
      {"=SUM(A1:A2)", rows({0, 1}), "=SUM(#REF!)"},
      {"=1:5", rows({0, 1}), "=1:3"},
      {"=3:4", rows({0, 1}), "=1:2"},
      {"=1:2", rows({0, 1}), "=#REF!"},
      {"=$3:$4", rows({0}), "=2:3"},
      {"=B2:A1", rows({0}), "=A1:B1"},
      {"=B2:A1", rows({5}), "=B2:A1"},
      {"=A5#", rows({1}), "=A4#"},
      {"=A5#", rows({4}), "=#REF!#"},
      {"=a5", rows({1}), "=A4"},
      {"=a1", rows({1}), "=a1"},
      {"=A1 : A9", rows({3}), "=A1:A8"},
      {"=A1 : A9", rows({20}), "=A1 : A9"},
      {"=A1+A2", rows({1, 1}), "=A1+#REF!"},  // a repeated index counts once
      {"=A5", rows({1, 1}), "=A4"},
      {"=A0+A5", rows({1}), "=A0+A4"},
      {"=A0:B5", rows({1}), "=A0:B4"},  // row 0 stays, the other corner moves
      {"=\"é→\"&A3&'x'", rows({0}), "=\"é→\"&A2&'x'"},
      {"=\"\xff\"&A3", rows({0}), "=\"\xff\"&A2"},  // bad UTF-8 bytes survive
      {"=\"\xe2\x82\"&A3", rows({0}), "=\"\xe2\x82\"&A2"},
      {"=C3", Deletion{{0}, {0}}, "=B2"},
      {"=A1&\"abc", rows({0}), "=A1&\"abc"},
      {"=A2 @ 1", rows({0}), "=A2 @ 1"},
      {"A2", rows({0}), "A2"},
      {"=A2", Deletion{}, "=A2"},
      {"", rows({0}), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refs::adjust_refs_for_deletion(c.formula, c.edit), c.want) << c.formula;
  }
}

TEST(AdjustRefsForDeletion, TrimAndShiftRange) {
  using R = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(refs::trim_and_shift_range(0, 9, {0, 1}), (R{{0, 7}}));
  EXPECT_EQ(refs::trim_and_shift_range(2, 3, {0, 1}), (R{{0, 1}}));
  // Nothing of the range survives, which gives no range at all rather than an empty one.
  EXPECT_EQ(refs::trim_and_shift_range(0, 1, {0, 1}), R{});
  EXPECT_EQ(refs::trim_and_shift_range(3, 5, {4}), (R{{3, 4}}));
  EXPECT_EQ(refs::trim_and_shift_range(3, 5, {}), (R{{3, 5}}));
  // The highest index that names a row must also work, where stepping past the end of the range
  // comes close to the 32-bit limit.
  EXPECT_EQ(refs::trim_and_shift_range(4294967294u, 4294967294u, {4294967294u}), R{});
}

TEST(AdjustRefsForDeletion, LaterEditsStillMoveAroundErrorLiteral) {
  // After a first deletion wrote #REF!, the good references keep following
  // their cells through further deletions.
  std::string f = refs::adjust_refs_for_deletion("=A1+A2+A3", rows({1}));
  // This has to hold before going on, because the next deletion takes this text as its input.
  ASSERT_EQ(f, "=A1+#REF!+A2");
  f = refs::adjust_refs_for_deletion(f, rows({0}));
  EXPECT_EQ(f, "=#REF!+#REF!+A1");
  // Here the literal carries a "#" behind it, and the range after it must still move from rows 5
  // and 6 to 4 and 5.
  EXPECT_EQ(refs::adjust_refs_for_deletion("=#REF!#+A5:A6", rows({0})), "=#REF!#+A4:A5");
  EXPECT_EQ(refs::adjust_refs_for_deletion("=SUM(#REF!, B:C)", cols({0})), "=SUM(#REF!, A:B)");
}

// --- insertion --------------------------------------------------------------

TEST(AdjustRefsForInsertion, Examples) {
  // A repeated index counts each time here, so this puts two rows in before row 3; in a deletion
  // it would count once.
  const Deletion two_rows_at_2 = rows({2, 2});
  // A line at or after the insertion point moves, one before it stays. So A1:A5 grows to A1:A7,
  // A3:A5 moves as a whole and A1:A2 keeps its size. Unlike deletion, insertion keeps the "$"
  // signs and the typed corner order. No grid size applies: Z1 may become AA1. For {0, 5} and
  // column index 1, only the 0 counts, so B becomes C.
  const std::vector<EditCase> cases = {
      {"=A1+A3+A5", two_rows_at_2, "=A1+A5+A7"},
      {"=SUM(A1:A5)", two_rows_at_2, "=SUM(A1:A7)"},
      {"=SUM(A3:A5)", two_rows_at_2, "=SUM(A5:A7)"},
      {"=SUM(A1:A2)", two_rows_at_2, "=SUM(A1:A2)"},
      {"=$A$3", two_rows_at_2, "=$A$5"},
      {"=A$3", two_rows_at_2, "=A$5"},
      {"=$a3", two_rows_at_2, "=$A5"},
      {"=3:4", two_rows_at_2, "=5:6"},
      {"=$3:$4", two_rows_at_2, "=$5:$6"},
      {"=1:1", two_rows_at_2, "=1:1"},
      {"=1:3", two_rows_at_2, "=1:5"},
      {"=A3#", two_rows_at_2, "=A5#"},
      {"=a1", two_rows_at_2, "=a1"},
      {"=A1", cols({0}), "=B1"},
      {"=A:B", cols({0}), "=B:C"},
      {"=$A:$B", cols({0}), "=$B:$C"},
      {"=B2:A1", cols({0}), "=C2:B1"},
      {"=$B$2:a1", cols({0}), "=$C$2:B1"},
      {"=Z1", cols({0}), "=AA1"},
      {"=A1000", rows({0}), "=A1001"},
      {"=A1", rows({0, 0, 0}), "=A4"},
      {"=B2", Deletion{{0, 5}, {1}}, "=C3"},
      {"=A0+A3", two_rows_at_2, "=A0+A5"},
      {"=\"ü\" & A3", two_rows_at_2, "=\"ü\" & A5"},
      {"='\xc3'&A3", two_rows_at_2, "='\xc3'&A5"},
      {"=A1 : A3", two_rows_at_2, "=A1:A5"},
      {"=A3&\"abc", two_rows_at_2, "=A3&\"abc"},
      {"A3", two_rows_at_2, "A3"},
      {"=A3", Deletion{}, "=A3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refs::adjust_refs_for_insertion(c.formula, c.edit), c.want) << c.formula;
  }
}

TEST(AdjustRefsForInsertion, MovesReferencesAroundErrorLiteral) {
  EXPECT_EQ(refs::adjust_refs_for_insertion("=A1+#REF!+A2", rows({0})), "=A2+#REF!+A3");
  EXPECT_EQ(refs::adjust_refs_for_insertion("=#REF!#&B1", cols({1})), "=#REF!#&C1");
  EXPECT_EQ(refs::adjust_refs_for_insertion("=SUM(#REF!)", rows({0})), "=SUM(#REF!)");
}

// --- rewritten formulas still parse ----------------------------------------

enum class Edit { Shift, ShiftWidest, Delete, Insert };

struct RewriteCase {
  const char* formula;
  Edit edit;
  // Delete and Insert ignore both offsets, so their cases pass 0, 0.
  std::int32_t rows;  // offset for Shift
  std::int32_t cols;
  Deletion lines;  // for Delete and Insert
  const char* want;
};

std::string rewrite(const RewriteCase& c) {
  switch (c.edit) {
    case Edit::Shift:
      return refs::shift_formula_refs(c.formula, c.rows, c.cols, 1000, 26);
    case Edit::ShiftWidest:
      // The widest bounds let columns such as FALSF, far beyond the 26 of the other shift, move
      // without turning into "#REF!".
      return refs::shift_formula_refs(c.formula, c.rows, c.cols, 4294967295u, 4294967295u);
    case Edit::Delete:
      return refs::adjust_refs_for_deletion(c.formula, c.lines);
    case Edit::Insert:
      return refs::adjust_refs_for_insertion(c.formula, c.lines);
  }
  // Each enumerator returns above; this line gives the function a value on the path after the
  // switch.
  return {};
}

TEST(Rewriters, RangesRowZeroAndLimitsStayParseable) {
  const std::vector<RewriteCase> cases = {
      // A range with blanks around its colon moves as one reference.
      {"=A1 : A9", Edit::Shift, -5, 0, {}, "=#REF!"},
      {"=SUM(A1 :A9)", Edit::Shift, -5, 0, {}, "=SUM(#REF!)"},
      {"=A1 : A9", Edit::Shift, 1, 0, {}, "=A2 : A10"},
      {"=SUM(A : C)", Edit::Shift, 0, 1, {}, "=SUM(B : D)"},
      {"=1 :2", Edit::Shift, 1, 0, {}, "=2 :3"},
      {"=A1 : A9", Edit::Shift, 0, 0, {}, "=A1 : A9"},
      // A "$" before a whole-row range goes with it when the range leaves the grid.
      {"=$8598:7*2", Edit::Shift, 1, 0, {}, "=#REF!*2"},
      {"=$5:7", Edit::Shift, 1, 0, {}, "=$6:8"},
      // Row 0 names no row: it stays while the column and the other corner move.
      {"=A0:A2", Edit::Shift, 3, -1, {}, "=#REF!"},
      {"=A0:A2", Edit::Shift, 3, 0, {}, "=A0:A5"},
      // Letters past 32 bits name no column, which no relative move keeps.
      {"=CCCCCCCCCCCCCCCCCC5:A52", Edit::Shift, 0, 1, {}, "=#REF!"},
      {"=$CCCCCCCCCCCCCCCCCC5", Edit::Shift, 1, 1, {}, "=$MWLQKWU6"},
      {"=B0", Edit::Shift, 0, -1, {}, "=A0"},
      {"=A0:B5", Edit::Insert, 0, 0, rows({0, 0}), "=A0:B7"},
      {"=B0", Edit::Insert, 0, 0, cols({0}), "=C0"},
      {"=B0:A2", Edit::Delete, 0, 0, rows({0}), "=A0:B1"},
      {"=A0:A1", Edit::Delete, 0, 0, rows({0}), "=#REF!"},
      {"=B0", Edit::Delete, 0, 0, cols({0}), "=A0"},
      {"=A0", Edit::Delete, 0, 0, cols({0}), "=#REF!"},
      // Insertion never writes a reference past the 32-bit limits.
      {"=A4294967295", Edit::Insert, 0, 0, rows({0}), "=#REF!"},
      {"=4294967295:1", Edit::Insert, 0, 0, rows({0}), "=#REF!"},
      {"=SUM(A1:A4294967295)", Edit::Insert, 0, 0, rows({5}), "=SUM(#REF!)"},
      {"=MWLQKWT1", Edit::Insert, 0, 0, cols({0}), "=#REF!"},
      {"=A:MWLQKWT", Edit::Insert, 0, 0, cols({0}), "=#REF!"},
      {"=A4294967294", Edit::Insert, 0, 0, rows({0}), "=A4294967295"},
      // Letters that name no column are left alone, so an inverse edit restores them.
      {"=A:MWLQKWU", Edit::Insert, 0, 0, cols({0}), "=A:MWLQKWU"},
      {"=A:MWLQKWU", Edit::Delete, 0, 0, cols({0}), "=A:MWLQKWU"},
      {"=MWLQKWU1:B2", Edit::Insert, 0, 0, cols({0}), "=MWLQKWU1:B2"},
      // Whole columns whose letters spell a boolean are written with a "$".
      {"=FALSF:FASUMF", Edit::ShiftWidest, 0, -1, {}, "=$FALSE:FASUME"},
      {"=$TRUE:TRUF", Edit::ShiftWidest, 0, -1, {}, "=$TRUE:$TRUE"},
      {"=TRUD:TRUD", Edit::Insert, 0, 0, cols({0}), "=$TRUE:$TRUE"},
      {"=A:FALSF", Edit::Delete, 0, 0, cols({0}), "=A:$FALSE"},
      {"=TRUD1:B2", Edit::Insert, 0, 0, cols({0}), "=TRUE1:C2"},
  };
  for (const auto& c : cases) {
    const std::string got = rewrite(c);
    EXPECT_EQ(got, c.want) << c.formula;
    // The text alone isn't enough, since a rewrite could produce something that reads differently
    // or not at all. For instance, a bare TRUE:TRUE has letters that spell a boolean, hence the
    // "$" in the expected text, while TRUE1 has a row and needs none.
    EXPECT_TRUE(Parser::parse(got).has_value()) << c.formula << " -> " << got;
  }
}

// --- many formulas of one edit ----------------------------------------------

using Change = refs::StructuralRewrite::Change;

// The single-formula functions serve as the reference result that a shared StructuralRewrite must
// reproduce.
std::string alone(const std::string& formula, const Deletion& lines, Change change) {
  return change == Change::Insertion ? refs::adjust_refs_for_insertion(formula, lines)
                                     : refs::adjust_refs_for_deletion(formula, lines);
}

/// Each formula of a column filled down from `first` at `at`, as copying writes them.
std::vector<std::pair<std::string, Position>> filled_down(const std::string& first, Position at,
                                                          std::uint32_t count) {
  std::vector<std::pair<std::string, Position>> cells;
  for (std::uint32_t k = 0; k < count; ++k) {
    // Step 0 shifts by nothing and keeps the first text exactly as typed. Later steps go through
    // the 1000 by 26 grid, so a reference outside it breaks: "=ZZZ2+C1" is followed by
    // "=#REF!+C2". Such cases test the odd reference in the first cell and the error literal in
    // the rest.
    cells.emplace_back(refs::shift_formula_refs(first, static_cast<std::int32_t>(k), 0, 1000, 26),
                       Position{at.row + k, at.col});
  }
  return cells;
}

TEST(StructuralRewrite, FormulasOfOneShapeGiveWhatEachGivesAlone) {
  struct Case {
    const char* first;  // filled down from B2
    Deletion lines;
    Change change;
  };
  const std::vector<Case> cases = {
      // Column A deleted: the references to it break, the others move.
      {"=A2*2+B1", cols({0}), Change::Deletion},
      {"=A2*2+B1", rows({0}), Change::Deletion},
      {"=A2*2+B1", rows({3, 4}), Change::Deletion},
      {"=A2*2+B1", rows({0, 0, 2}), Change::Insertion},
      {"=A2*2+B1", cols({1}), Change::Insertion},
      {"=SUM(A2)-LOG10(B1)", cols({0}), Change::Deletion},
      {"=ZZZ2+C1", cols({0}), Change::Insertion},
      {"=A9999999+B2", rows({0}), Change::Insertion},
      // Texts the lexer reads as references a shape does not stand for.
      {"=a2+B1", cols({0}), Change::Deletion},
      {"=A02+B1", rows({0}), Change::Deletion},
      {"=ABCD2+B1", cols({0}), Change::Deletion},
      {"=A1.5+B1", rows({0}), Change::Deletion},
      {"=1E5+B1", rows({0}), Change::Insertion},
      {"=TRUE+x+B1", rows({0}), Change::Insertion},
      // Not shaped at all: ranges, markers, spills, strings.
      {"=SUM(A1:A2)+$B$1+A1#&\"A1\"", rows({0}), Change::Deletion},
      {"=A2+", rows({0}), Change::Deletion},
      // References already removed stay as they are.
      {"=#REF!*2+B1", cols({0}), Change::Deletion},
      {"=#REF!*2+B1", rows({0}), Change::Insertion},
      {"=A2#REF!+B1", cols({0}), Change::Deletion},
      {"=#REF!#+A2", cols({1}), Change::Insertion},
  };
  for (const auto& c : cases) {
    // One object serves the whole column, because what it keeps from one formula and uses for the
    // next is what is under test; a new one per formula would prove nothing.
    refs::StructuralRewrite rewrite(c.lines, c.change);
    // Starts at B2 and runs to B7. "=A2*2+B1" in B2 and "=A3*2+B2" in B3 point to the same places
    // relative to their own cells.
    for (const auto& [formula, at] : filled_down(c.first, Position{1, 1}, 6)) {
      EXPECT_EQ(rewrite(formula, at), alone(formula, c.lines, c.change)) << formula;
    }
  }
}

/// A random formula of plain references, with now and then a piece a shape
/// does not stand for or a lexer would read otherwise.
std::string random_formula(std::mt19937& rng) {
  const auto pick = [&](std::uint32_t n) {
    // The upper bound is inclusive, hence n - 1. `n` must be at least 1, as 0 would wrap to the
    // largest 32-bit value.
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
  };
  static const std::vector<const char*> pieces = {
      "A1",    "B2",  "C10",    "Z3",   "AA7", "ZZZ1", "a3",     "A03",   "ABCD2",
      "1.5",   "2",   "1E5",    "TRUE", "x",   "SUM(", "LOG10(", ")",     "$A$1",
      "A1:B3", "A1#", "\"B2\"", " ",    "A0",  "9:9",  "B:C",    "#REF!", "#REF!#"};
  static const std::vector<const char*> operators = {"+", "-", "*", "/", "&", "=", "<>", "^"};
  std::string f = "=";
  // One to five pieces joined by operators. The result need not parse, for example when "SUM(" is
  // never closed; both ways of rewriting have to agree on such texts too.
  const std::uint32_t n = 1 + pick(5);
  for (std::uint32_t k = 0; k < n; ++k) {
    if (k > 0) f += operators[pick(static_cast<std::uint32_t>(operators.size()))];
    f += pieces[pick(static_cast<std::uint32_t>(pieces.size()))];
  }
  return f;
}

TEST(StructuralRewrite, RandomFilledFormulasGiveWhatEachGivesAlone) {
  // A fixed seed makes a failure repeatable with the same standard library. The distributions may
  // draw other numbers from it in another library.
  std::mt19937 rng(20261218);
  const auto pick = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<std::string, Position>> cells;
    for (int block = 0; block < 4; ++block) {
      const auto filled = filled_down(random_formula(rng), Position{pick(6), pick(6)}, 1 + pick(5));
      cells.insert(cells.end(), filled.begin(), filled.end());
    }
    std::vector<std::uint32_t> lines;
    // One to three lines from 0 to 11, unsorted and possibly repeated, so both readings of a
    // repeated index get exercised. The blocks start in the first six rows and columns, which puts
    // many edits inside or next to them.
    for (std::uint32_t k = 0, n = 1 + pick(3); k < n; ++k) lines.push_back(pick(12));
    const Change change = pick(2) == 0 ? Change::Insertion : Change::Deletion;
    const Deletion edit = pick(2) == 0 ? rows(lines) : cols(lines);
    // Shared by the four blocks, so formulas of different shapes follow each other through the
    // same object.
    refs::StructuralRewrite rewrite(edit, change);
    for (const auto& [formula, at] : cells) {
      ASSERT_EQ(rewrite(formula, at), alone(formula, edit, change))
          << formula << " at " << at.row << "," << at.col;
    }
  }
}

TEST(StructuralRewrite, ManyShapesOfOneFormulaEachGiveWhatEachGivesAlone) {
  // More shapes than are noted, then a block filled down: past the noted
  // shapes every formula is rewritten alone.
  std::vector<std::pair<std::string, Position>> cells;
  for (std::uint32_t k = 0; k < 1500; ++k) {
    // No two of these have the same offsets from their own cell. At k = 0 the cell in row 1 reads
    // A1, no row away; at k = 1 the cell in row 2 reads A8, six rows away. Within a column of 50
    // the offset keeps changing, and the next column changes the distance to A and B.
    cells.emplace_back("=A" + std::to_string(k * 7 % 997 + 1) + "+B" + std::to_string(k + 1),
                       Position{k % 50, k / 50});
  }
  // These 40 share one shape but come after the others, so they meet an object that has already
  // seen 1500. Some positions coincide with earlier ones, which doesn't matter because no sheet is
  // built here.
  const auto filled = filled_down("=C2*2+D1", Position{1, 3}, 40);
  cells.insert(cells.end(), filled.begin(), filled.end());
  for (const Change change : {Change::Insertion, Change::Deletion}) {
    refs::StructuralRewrite rewrite(rows({3, 7}), change);
    for (const auto& [formula, at] : cells) {
      ASSERT_EQ(rewrite(formula, at), alone(formula, rows({3, 7}), change)) << formula;
    }
  }
}

/// Where an edit of `lines` along one axis moves line `x`; none when it goes.
std::optional<std::uint32_t> moved_line(std::uint32_t x, std::vector<std::uint32_t> lines,
                                        Change change) {
  if (change == Change::Insertion) {
    // Each line inserted at or before x moves it on by one.
    return x + static_cast<std::uint32_t>(std::count_if(lines.begin(), lines.end(),
                                                        [&](std::uint32_t l) { return l <= x; }));
  }
  // A deletion reads its lines as a set.
  std::sort(lines.begin(), lines.end());
  // std::unique drops neighbouring duplicates only, so the sort has to come first, and the
  // searches below need the order as well.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  if (std::binary_search(lines.begin(), lines.end(), x)) return std::nullopt;
  return x - static_cast<std::uint32_t>(std::lower_bound(lines.begin(), lines.end(), x) -
                                        lines.begin());
}

TEST(StructuralRewrite, TextsKnownFromTheSheetAreWhatEachGivesAlone) {
  // Blocks of formulas filled down and across, numbers between them, as a
  // recalculated sheet holds them; then every formula of random edits that
  // the sheet can answer for must get the text the rewrite gives it alone.
  std::mt19937 rng(20261219);
  const auto pick = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
  };
  static const std::vector<const char*> plain = {"=A2*2+B1", "=B3-C2",    "=-A1&B2",
                                                 "=A1<>B1",  "=C3/#REF!", "=A1+1"};
  // Counts the answers given, because a `known` that never answered would pass every comparison
  // below.
  std::size_t known = 0;
  for (int round = 0; round < 150; ++round) {
    std::map<Position, std::string> texts;
    for (int block = 0; block < 5; ++block) {
      const std::string first =
          pick(2) == 0 ? std::string(plain[pick(plain.size())]) : random_formula(rng);
      const Position at{pick(8), pick(8)};
      const bool down = pick(2) == 0;
      for (std::uint32_t k = 0, n = 1 + pick(6); k < n; ++k) {
        const auto dk = static_cast<std::int32_t>(k);
        // Assignment lets a later block overwrite cells of an earlier one, which cuts filled runs
        // short and puts different shapes side by side.
        texts[down ? Position{at.row + k, at.col} : Position{at.row, at.col + k}] =
            refs::shift_formula_refs(first, down ? dk : 0, down ? 0 : dk, 1000, 26);
      }
    }
    // emplace leaves an occupied position as it is, so these numbers go into gaps and never
    // replace a formula.
    for (int k = 0; k < 6; ++k) texts.emplace(Position{pick(14), pick(14)}, std::to_string(k));
    std::vector<Sheet::PlacedText> placed;
    for (const auto& [pos, text] : texts) placed.push_back({pos, text});
    Sheet sheet;
    // Random formulas can read each other in a cycle: no pass, nothing known.
    if (!sheet.replace_cells_at(placed)) continue;

    // A block of lines, or scattered ones, which only the general moves serve.
    std::vector<std::uint32_t> lines;
    const Change change = pick(2) == 0 ? Change::Insertion : Change::Deletion;
    const std::uint32_t at = pick(12), n = 1 + pick(3);
    for (std::uint32_t k = 0; k < n; ++k) {
      // An insertion repeats `at` to add several lines in one place, and a deletion takes
      // neighbours: at = 4 and n = 3 give {4, 4, 4} or {4, 5, 6}. About one line in four is drawn
      // freely instead, which breaks up the block.
      lines.push_back(pick(4) == 0 ? pick(12) : change == Change::Insertion ? at : at + k);
    }
    const bool along_rows = pick(2) == 0;
    const Deletion edit = along_rows ? rows(lines) : cols(lines);
    refs::StructuralRewrite rewrite(edit, change);
    for (const auto& [from, formula] : texts) {
      if (!formula.starts_with('=')) continue;
      const auto line = moved_line(along_rows ? from.row : from.col, lines, change);
      // A formula whose own line is deleted has no new cell, so there is nothing to ask for.
      if (!line) continue;
      const Position to = along_rows ? Position{*line, from.col} : Position{from.row, *line};
      // The sheet still holds the texts from before the edit. The call passes both the old cell
      // and the new one, since the answer depends on where the formula lands.
      const auto text = rewrite.known(sheet, formula, from, to);
      // Having no answer is allowed and not a failure; a wrong answer is.
      if (text) {
        ++known;
        ASSERT_EQ(std::string(*text), alone(formula, edit, change))
            << formula << " from " << from.row << "," << from.col << " to " << to.row << ","
            << to.col;
      }
      // A cell the edit does not move the formula to: nothing is known there.
      const Position elsewhere{to.row + 1, to.col};
      // One row below the right target the same formula would have other offsets, so any answer
      // here would mean that `to` isn't checked.
      EXPECT_FALSE(rewrite.known(sheet, formula, from, elsewhere).has_value()) << formula;
    }
  }
  // The sheet answers for most shared formulas.
  EXPECT_GT(known, 500u);
}

}  // namespace
}  // namespace korel_core
