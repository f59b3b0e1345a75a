// The yank register and clipboard grids: paste planning alone (placement,
// clipping, the fill of a selection, cuts and the moving of formulas), then
// the App's copies and pastes over an in-memory workbook.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/clipboard_html.hpp"
#include "app/export.hpp"
#include "app/grid.hpp"
#include "app_fixture.hpp"
#include "store_fixture.hpp"

namespace tabrin::app {
namespace {

using korel_core::Position;

// The id must parse, since the result is dereferenced unchecked. Positions count from 0, so B2 is
// {1, 1}.
Position at(std::string_view id) {
  return *korel_core::a1::parse_cell_id(id);
}

// Both corners belong to the rectangle. They are taken as given and not sorted, so `from` must be
// the top left one.
CellRect rect(std::string_view from, std::string_view to) {
  Position a = at(from), b = at(to);
  return CellRect{a.row, a.col, b.row, b.col};
}

PastedCell value(std::string text) {
  return PastedCell{std::move(text), std::nullopt};
}
// `text` is the value the source cell showed and `f` its formula with the leading =. The plans
// below write the formula where there is one and the text otherwise.
PastedCell formula(std::string text, std::string f) {
  return PastedCell{std::move(text), f};
}

// The changes of a plan as "B2=text" in order.
std::vector<std::string> written(const PastePlan& plan) {
  std::vector<std::string> out;
  for (const auto& ch : plan.changes) {
    // A formula brings its own =, so =C5 written into C5 reads "C5==C5", while a cell that is
    // cleared reads "C6=" with nothing after it.
    out.push_back(korel_core::a1::cell_id({ch.row, ch.col}) + "=" + ch.raw.str());
    EXPECT_FALSE(ch.format) << "a paste keeps the destination's format";
  }
  return out;
}

// A 2 by 3 grid copied from A1.
PastedGrid two_by_three() {
  PastedGrid g;
  // Holds a relative, an absolute and a mixed set of references, an empty cell, and =A1000, which
  // leaves the grid as soon as it moves down one row.
  g.rows = {{formula("1", "=A1"), value("b"), formula("5", "=$A$1+B1")},
            {value("d"), value(""), formula("#REF!", "=A1000")}};
  g.anchor = Position{0, 0};
  return g;
}

// The shift is the cursor less the anchor. From A1 to C5 it is 4 rows and 2 columns: B1 becomes
// D5, $A$1 stays, and A1000 would be row 1004, so it turns into #REF!. Pasted on its own anchor
// the shift is zero, and A1000 survives.
TEST(PastePlan, MovesFormulasByTheDistanceFromTheAnchor) {
  struct Case {
    std::string cursor;
    bool anchored;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"C5", true, {"C5==C5", "D5=b", "E5==$A$1+D5", "C6=d", "D6=", "E6==#REF!"}},
      {"A1", true, {"A1==A1", "B1=b", "C1==$A$1+B1", "A2=d", "B2=", "C2==A1000"}},
      {"C5", false, {"C5==A1", "D5=b", "E5==$A$1+B1", "C6=d", "D6=", "E6==A1000"}},
  };
  for (const auto& c : cases) {
    PastedGrid g = two_by_three();
    // With no anchor there is no distance to move by, so formulas are written as they were copied.
    if (!c.anchored) g.anchor.reset();
    PastePlan plan = plan_paste(g, at(c.cursor), std::nullopt, {});
    EXPECT_EQ(written(plan), c.want) << c.cursor;
    EXPECT_EQ(plan.rows, 2u);
    EXPECT_EQ(plan.cols, 3u);
  }
}

TEST(PastePlan, ClipsAtColumnZAndRow1000ButAnswersTheGridSize) {
  PastedGrid g;
  // The second row is shorter than the first. The cell it lacks is not written at all, unlike an
  // empty cell, which would clear its target.
  g.rows = {{value("1"), value("2"), value("3")}, {value("4")}};
  PastePlan at_y = plan_paste(g, at("Y1"), std::nullopt, {});
  EXPECT_EQ(written(at_y), (std::vector<std::string>{"Y1=1", "Z1=2", "Y2=4"}));
  // The size is that of the grid and not of what was written: at Y1 the third column falls beyond
  // Z, and at A1000 the second row falls off the bottom, yet 2 by 3 is still answered.
  EXPECT_EQ(at_y.rows, 2u);
  EXPECT_EQ(at_y.cols, 3u);
  PastePlan at_bottom = plan_paste(g, at("A1000"), std::nullopt, {});
  EXPECT_EQ(written(at_bottom), (std::vector<std::string>{"A1000=1", "B1000=2", "C1000=3"}));
  EXPECT_EQ(at_bottom.rows, 2u);
}

TEST(PastePlan, OneCellFillsASelectionOfMoreThanOneCell) {
  PastedGrid one;
  one.rows = {{formula("1", "=A1")}};
  one.anchor = Position{0, 0};
  // The fill covers the selection from its own corner, though the cursor is at B2, and goes row by
  // row. Each copy moves by its own distance from the anchor, so B3 gets =B3. The answered size is
  // the selection's, 3 by 2.
  PastePlan fill = plan_paste(one, at("B2"), rect("A1", "B3"), {});
  EXPECT_EQ(written(fill),
            (std::vector<std::string>{"A1==A1", "B1==B1", "A2==A2", "B2==B2", "A3==A3", "B3==B3"}));
  EXPECT_EQ(fill.rows, 3u);
  EXPECT_EQ(fill.cols, 2u);
  // A selection of one cell, or none, writes only the cursor cell.
  for (std::optional<CellRect> sel :
       {std::optional<CellRect>{rect("B2", "B2")}, std::optional<CellRect>{}}) {
    PastePlan single = plan_paste(one, at("B2"), sel, {});
    EXPECT_EQ(written(single), (std::vector<std::string>{"B2==B2"}));
    EXPECT_EQ(single.rows, 1u);
    EXPECT_EQ(single.cols, 1u);
  }
  // Without an anchor the formula is written unchanged everywhere.
  one.anchor.reset();
  EXPECT_EQ(written(plan_paste(one, at("A1"), rect("A1", "A2"), {})),
            (std::vector<std::string>{"A1==A1", "A2==A1"}));
}

// B2 is both a cut cell and the target of "a". The clears follow the writes in the plan, so
// clearing B2 too would erase what was just pasted; only A1, B1 and A2 are emptied.
TEST(PastePlan, ACutClearsOnlyOutsideTheDestination) {
  PastedGrid g;
  g.rows = {{value("a"), value("b")}, {value("c"), value("d")}};
  g.anchor = Position{0, 0};
  const std::vector<Position> cut = {at("A1"), at("B1"), at("A2"), at("B2")};
  PastePlan plan = plan_paste(g, at("B2"), std::nullopt, cut);
  EXPECT_EQ(written(plan),
            (std::vector<std::string>{"B2=a", "C2=b", "B3=c", "C3=d", "A1=", "B1=", "A2="}));
}

TEST(PastePlan, AFarAnchorMovesReferencesOffTheGrid) {
  // An anchor such as ZZZZZZZZ1 saturates to a huge column: the shift does
  // not fit 32 bits and must not wrap into a small one.
  PastedGrid g;
  g.rows = {{formula("", "=A1+$B$2+C$3")}};
  // The column shift is 0 - 4294967295, which cut to 32 bits would be +1 and turn =A1 into =B1.
  // The pinned column of $B$2 takes no part in the shift, while the C of C$3 does.
  g.anchor = Position{0, 4294967295u};
  PastePlan plan = plan_paste(g, at("A1"), std::nullopt, {});
  EXPECT_EQ(written(plan), (std::vector<std::string>{"A1==#REF!+$B$2+#REF!"}));
  // Far in rows: only the references with a relative row leave the grid.
  g.anchor = Position{4294967295u, 0};
  EXPECT_EQ(written(plan_paste(g, at("A1"), std::nullopt, {})),
            (std::vector<std::string>{"A1==#REF!+$B$2+C$3"}));
  // Minus two to the 40th has 32 low zero bits, so a narrowed shift would be 0 and leave =A1
  // unchanged.
  EXPECT_EQ(shift_formula("=A1", -std::int64_t{1} << 40, 0), "=#REF!");
  EXPECT_EQ(shift_formula("=B2", -1, -1), "=A1");
}

// The cut is not carried out either: with nothing to paste, A1 keeps its content.
TEST(PastePlan, EmptyGridWritesNothing) {
  const std::vector<Position> cut = {at("A1")};
  PastePlan plan = plan_paste(PastedGrid{}, at("A1"), std::nullopt, cut);
  EXPECT_TRUE(plan.changes.empty());
  EXPECT_EQ(plan.rows, 0u);
  EXPECT_EQ(plan.cols, 0u);
}

}  // namespace
}  // namespace tabrin::app

// ---- the App's copies and pastes over an in-memory workbook ----

namespace tabrin::app {
namespace {

using testing_support::AppTest;

class GridApp : public AppTest {};

// The start of a cell's tag, left without its closing >, so that a formula attribute can follow it
// or the tag can be closed at once.
const std::string kTd = R"(<td style="border:1px solid #cccccc;padding:2px 3px")";

TEST_F(GridApp, YankHtmlAndTsvOfATwoByTwoSelectionByteForByte) {
  type_at(2, 1, "1.50");
  type_at(2, 2, "=B3*2");
  type_at(3, 1, "a&b <c> \"d\" 'e'");
  put_cursor(app(), Position{2, 1});
  app().enter_visual(VisualKind::Block);
  put_cursor(app(), Position{3, 2});
  const std::string html = app().yank_html();
  EXPECT_EQ(html,
            "<meta charset=\"utf-8\"><table style=\"border-collapse:collapse;border:none\" "
            "data-sheets-source-anchor=\"B3\">\n<tbody>\n<tr>" +
                kTd + ">1.5</td>" + kTd + " data-sheets-formula=\"=B3*2\">3</td></tr>\n<tr>" + kTd +
                ">a&amp;b &lt;c&gt; &quot;d&quot; 'e'</td>" + kTd +
                "></td></tr>\n</tbody>\n</table>");
  // The text with quotes is put in quotes and its own are doubled. The empty C4 still leaves its
  // tab, so both lines have two fields, and no newline ends the text.
  EXPECT_EQ(app().yank_tsv(), "1.5\t3\n\"a&b <c> \"\"d\"\" 'e'\"\t");
  // The HTML read back gives the same grid as the cells themselves, formula and anchor included,
  // so a paste from it can move formulas as the register's does.
  EXPECT_EQ(app::parse_pasted_grid(html), app().build_grid_over({2, 1, 3, 2}));
  app().exit_visual();
  put_cursor(app(), Position{0, 0});
  EXPECT_EQ(app().yank_tsv(), "") << "the cursor cell alone, empty";
  // The first and the last match are at the same place, so there is no second row.
  EXPECT_EQ(app().yank_html().find("<tr>"), app().yank_html().rfind("<tr>"));
}

TEST_F(GridApp, WholeRowsAndColumnsAreCopiedWide) {
  put_cursor(app(), Position{1, 3});
  app().enter_visual(VisualKind::Rows);
  // The cursor is in column D, but a row selection starts at column A and spans all 26 columns,
  // and the anchor follows that corner.
  const PastedGrid rows = app().build_grid_over(app().selection_rect());
  EXPECT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows.front().size(), 26u);
  EXPECT_EQ(rows.anchor, (Position{1, 0}));
  app().switch_visual_kind(VisualKind::Columns);
  EXPECT_EQ(app().selection_rect(), (CellRect{0, 3, 999, 3}));
  app().exit_visual();
  // The cursor is still at D2, so the block runs from A1 to D2.
  select_from(app(), Position{0, 0});  // a selection outside visual mode is a block
  EXPECT_EQ(app().selection_rect(), (CellRect{0, 0, 1, 3}));
}

TEST_F(GridApp, PasteWithACutIsOneUndoGroup) {
  type_at(0, 0, "5");
  type_at(0, 1, "=A1+1");
  type_at(1, 0, "x");
  put_cursor(app(), Position{0, 0});
  app().enter_visual(VisualKind::Block);
  put_cursor(app(), Position{1, 1});
  app().yank_selection();
  app().exit_visual();
  put_cursor(app(), Position{4, 2});
  const auto pasted =
      app().apply_pasted_grid(app().registers().yanked()->grid, CellRect{0, 0, 1, 1});
  ASSERT_TRUE(pasted) << pasted.error().message();
  EXPECT_EQ(*pasted, (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_EQ(stored_raw(4, 3), "=C5+1");
  EXPECT_EQ(stored_raw(5, 2), "x");
  EXPECT_FALSE(stored_raw(5, 3)) << "a pasted empty cell deletes";
  EXPECT_FALSE(stored_raw(0, 0));
  // One undo must bring back the cut cells and remove the pasted ones together.
  app().undo();
  EXPECT_EQ(stored_raw(0, 0), "5");
  EXPECT_EQ(stored_raw(0, 1), "=A1+1");
  EXPECT_EQ(stored_raw(1, 0), "x");
  EXPECT_FALSE(stored_raw(4, 2));
  EXPECT_FALSE(stored_raw(4, 3));
}

// A long text is held once: the register, the pasted cell and the cell it
// was copied from share its value, and the pasted cell stores its bytes.
TEST_F(GridApp, AYankAndPasteOfALongTextShareItsOneValue) {
  const std::string text(1000, 't');
  type_at(0, 0, text);
  put_cursor(app(), Position{0, 0});
  app().yank_selection();
  ASSERT_NE(app().loaded_cells().find(0, 0), nullptr);
  // Addresses are compared because equal bytes would hold for a copy as well.
  const char* source = app().loaded_cells().find(0, 0)->raw().data();
  // A reference into the register, used until after the paste, so no other yank may replace the
  // grid in between.
  const store::RawText& yanked = app().registers().yanked()->grid.rows.at(0).at(0).text;
  ASSERT_NE(yanked.shared(), nullptr);
  EXPECT_EQ(yanked.str().data(), source) << "the register holds a copy";
  put_cursor(app(), Position{0, 2});
  ASSERT_TRUE(app().paste_from_register());
  const store::StoredCell* pasted = app().loaded_cells().find(0, 2);
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->raw(), text);
  EXPECT_EQ(pasted->raw().data(), source) << "the pasted cell holds a copy";
  EXPECT_TRUE(pasted->computed.shares(*yanked.shared())) << "its computed text is a copy";
  EXPECT_EQ(stored_raw(0, 2), text);
  app().undo();
  EXPECT_FALSE(stored_raw(0, 2));
  // Undoing the paste removes the cell but leaves the register's value where it was, ready for
  // another paste.
  EXPECT_EQ(app().registers().yanked()->grid.rows.at(0).at(0).text.str().data(), source);
}

TEST_F(GridApp, TextsThatAreNotUtf8KeepEveryByteThroughPasteUndoRedoAndExport) {
  // As a workbook written elsewhere may hold them: stored, then loaded. The
  // constants first, whose computed texts are their own bytes.
  std::vector<std::string> texts;
  for (const auto& text : testing_support::byte_texts()) texts.push_back(text.bytes);
  const std::string& sheet = app().sheets().active_name();
  std::vector<store::CellChange> constants;
  std::vector<store::CellChange> formulas;
  std::vector<store::StoredCell> shown;
  for (std::uint32_t r = 0; r < texts.size(); ++r) {
    // Texts that begin with = are kept apart, because the expected export can be built here only
    // for constants, whose shown text is known.
    const bool formula = texts[r].starts_with('=');
    (formula ? formulas : constants).push_back({r, 0, texts[r], std::nullopt});
    if (!formula) shown.push_back({r, 0, texts[r], texts[r], {}, {}, {}});
  }
  // Joins the bytes of the first two texts in one computed value. Both must be constants, as
  // formulas are not stored until after the export is checked.
  constants.push_back({0, 1, "=A1&A2", std::nullopt});
  shown.push_back({0, 1, "", texts[0] + texts[1], {}, {}, {}});
  // Goes straight to the store, past the App's recorded write path, so refresh_cells has to load
  // the cells before the App can see them.
  ASSERT_TRUE(app().store().apply(sheet, constants));
  app().refresh_cells();
  auto exported = app::render_sheet_export(app().store(), sheet, app::ExportFormat::Csv);
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(*exported, app::render_export(shown, app::ExportFormat::Csv,
                                          [](const store::StoredCell&) { return false; }));
  ASSERT_TRUE(app().store().apply(sheet, formulas));
  app().refresh_cells();

  put_cursor(app(), Position{0, 0});
  app().enter_visual(VisualKind::Block);
  put_cursor(app(), Position{static_cast<std::uint32_t>(texts.size() - 1), 0});
  app().yank_selection();
  app().exit_visual();
  // Pasted over cells holding other bytes, so undo has them to restore.
  std::vector<store::CellChange> others;
  for (std::uint32_t r = 0; r < texts.size(); ++r)
    others.push_back({r, 2, "\x80" + texts[r], std::nullopt});
  ASSERT_TRUE(app().store().apply(sheet, others));
  app().refresh_cells();
  put_cursor(app(), Position{0, 2});
  ASSERT_TRUE(app().paste_from_register());
  // Reads each row back from the database, with nullopt for a cell that is not stored.
  auto column = [&](std::uint32_t col) {
    std::vector<std::optional<std::string>> out;
    for (std::uint32_t r = 0; r < texts.size(); ++r) out.push_back(stored_raw(r, col));
    return out;
  };
  // The source column as stored is the measure for both paste and redo. Its formulas must hold no
  // relative column reference, because a paste two columns to the right would rewrite it.
  const auto want = column(0);
  EXPECT_EQ(column(2), want);
  app().undo();
  for (std::uint32_t r = 0; r < texts.size(); ++r) EXPECT_EQ(stored_raw(r, 2), "\x80" + texts[r]);
  app().redo();
  EXPECT_EQ(column(2), want);
}

}  // namespace
}  // namespace tabrin::app
