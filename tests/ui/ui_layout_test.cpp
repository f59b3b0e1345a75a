// Screen geometry: the split of an 80 x 24 screen, the columns and rows that
// fit, hit-testing of grid, headers and tabs, the tab labels and the window
// of them that fits the tab line.
#include <gtest/gtest.h>

#include <vector>

#include "app_fixture.hpp"
#include "ui/layout.hpp"
#include "ui_screen_fixture.hpp"

namespace tabrin::ui {
namespace {

using ui::GridHit;

using testing_support::kScreen;

class UiLayoutTest : public testing_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app().view().set_view_size(17, 5);
  }
  void add_sheet(const std::string& name) { add_stored_sheet(name); }
};

TEST_F(UiLayoutTest, OneSheetHasNoTabLine) {
  const ui::ScreenAreas areas = ui::grid_layout(app(), kScreen);
  EXPECT_EQ(areas.formula_bar, (tui::Rect{0, 0, 80, 3}));
  EXPECT_EQ(areas.grid, (tui::Rect{0, 3, 80, 20}));
  EXPECT_FALSE(areas.tabline);
  EXPECT_EQ(areas.status, (tui::Rect{0, 23, 80, 1}));
}

TEST_F(UiLayoutTest, TwoSheetsPutTheTabLineAboveTheStatusLine) {
  add_sheet("Second");
  const ui::ScreenAreas areas = ui::grid_layout(app(), kScreen);
  EXPECT_EQ(areas.grid, (tui::Rect{0, 3, 80, 19}));
  ASSERT_TRUE(areas.tabline);
  EXPECT_EQ(*areas.tabline, (tui::Rect{0, 22, 80, 1}));
  EXPECT_EQ(areas.status, (tui::Rect{0, 23, 80, 1}));
}

TEST_F(UiLayoutTest, DisplayWidthsAreLimited) {
  store_widths({{0, 0}, {1, 200}, {2, 7}});
  EXPECT_EQ(ui::display_width(app(), 0), 1);
  EXPECT_EQ(ui::display_width(app(), 1), 80);
  EXPECT_EQ(ui::display_width(app(), 2), 7);
  EXPECT_EQ(ui::display_width(app(), 3), 12);
}

TEST_F(UiLayoutTest, FittingColumnsAndRows) {
  EXPECT_EQ(ui::fitting_columns(app(), 80), 5u);
  EXPECT_EQ(ui::fitting_columns(app(), 10), 1u);  // too narrow still shows one
  EXPECT_EQ(ui::fitting_columns(app(), 3), 1u);
  view_from(app(), app().view().top_row(), 25);  // Z and the empty columns after it
  EXPECT_EQ(ui::fitting_columns(app(), 240), 17u);
  view_from(app(), app().view().top_row(), 0);
  store_widths({{0, 0}});
  EXPECT_EQ(ui::fitting_columns(app(), 80), 6u);  // 2 + 5 * 13 = 67; a 7th would pass 73
  struct Case {
    std::uint16_t height;
    std::uint32_t rows;
  };
  for (const Case& c : std::vector<Case>{{20, 17}, {6, 3}, {3, 0}, {2, 0}, {0, 0}}) {
    EXPECT_EQ(ui::fitting_rows(c.height), c.rows) << c.height;
  }
}

TEST_F(UiLayoutTest, ColumnAtWalksSpansWithTheirSeparators) {
  struct Case {
    std::uint32_t x;
    std::optional<std::uint32_t> col;
  };
  const std::vector<Case> cases{{0, {}}, {5, {}}, {6, 0},   {17, 0},  {18, 0},
                                {19, 1}, {70, 4}, {71, {}}, {200, {}}};
  for (const Case& c : cases) EXPECT_EQ(ui::column_at(app(), c.x), c.col) << c.x;
  app().view().set_view_size(app().view().visible_rows(), 0);
  EXPECT_EQ(ui::column_at(app(), 6), std::nullopt);
}

TEST_F(UiLayoutTest, CellAtOnTheGrid) {
  view_from(app(), 10, app().view().left_col());
  struct Case {
    std::uint32_t x, y;
    GridHit hit;
  };
  const std::vector<Case> cases{
      {0, 5, GridHit::outside()},          // left border
      {5, 3, GridHit::outside()},          // top border
      {3, 4, GridHit::outside()},          // header corner
      {3, 5, GridHit::row_header(10)},     // gutter of the first body row
      {7, 4, GridHit::column_header(0)},   // A's letter row
      {20, 4, GridHit::column_header(1)},  // B starts at 20
      {7, 5, GridHit::cell(10, 0)},       {19, 5, GridHit::cell(10, 0)},  // A's separator
      {31, 21, GridHit::cell(26, 1)},                                     // last body row
      {72, 5, GridHit::outside()},  // right of the last shown column
      {79, 5, GridHit::outside()},  // right border
      {7, 22, GridHit::outside()},  // bottom border
      {7, 23, GridHit::outside()},  // status line
      {7, 1, GridHit::outside()},   // formula bar
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::cell_at(app(), kScreen, c.x, c.y), c.hit) << c.x << "," << c.y;
  }
}

TEST_F(UiLayoutTest, CellAtAnswersOutsidePastTheLastRowAndColumn) {
  view_from(app(), 995, 24);  // Y, Z, then columns that are no cells
  EXPECT_EQ(ui::cell_at(app(), kScreen, 7, 9), GridHit::cell(999, 24));
  EXPECT_EQ(ui::cell_at(app(), kScreen, 20, 9), GridHit::cell(999, 25));
  EXPECT_EQ(ui::cell_at(app(), kScreen, 33, 9), GridHit::outside());
  EXPECT_EQ(ui::cell_at(app(), kScreen, 33, 4), GridHit::outside());
  EXPECT_EQ(ui::cell_at(app(), kScreen, 7, 10), GridHit::outside());  // row 1001
  EXPECT_EQ(ui::cell_at(app(), kScreen, 3, 10), GridHit::outside());
}

TEST_F(UiLayoutTest, CellAtOnTheTabLine) {
  add_sheet("Sheet2");  // labels " Sheet1 " and " Sheet2 ", 8 wide
  app().view().set_view_size(16, app().view().visible_cols());
  struct Case {
    std::uint32_t x;
    GridHit hit;
  };
  const std::vector<Case> cases{{0, GridHit::tab_of(0)},  {7, GridHit::tab_of(0)},
                                {8, GridHit::outside()},  {9, GridHit::tab_of(1)},
                                {16, GridHit::tab_of(1)}, {17, GridHit::outside()}};
  for (const Case& c : cases) EXPECT_EQ(ui::cell_at(app(), kScreen, c.x, 22), c.hit) << c.x;
}

TEST_F(UiLayoutTest, CellAtOnATabLineWithHiddenLabels) {
  for (int i = 0; i < 12; ++i) add_sheet("LongSheetName" + std::to_string(i));
  app().switch_sheet(12);
  app().view().set_view_size(16, app().view().visible_cols());
  const ui::TabLine tabs = ui::tab_line(app(), 80);
  ASSERT_TRUE(tabs.window.more_left);
  EXPECT_EQ(ui::cell_at(app(), kScreen, 0, 22), GridHit::outside());  // the "…"
  EXPECT_EQ(ui::cell_at(app(), kScreen, 1, 22), GridHit::tab_of(tabs.window.start));
}

TEST(UiLabels, SegmentLabel) {
  EXPECT_EQ(ui::segment_label("Sheet1"), " Sheet1 ");
  EXPECT_EQ(ui::segment_label("abcdefghijklmnop"), " abcdefghijklmnop ");
  EXPECT_EQ(ui::segment_label("abcdefghijklmnopq"), " abcdefghijklmno… ");
  EXPECT_EQ(ui::segment_label("ääääääääääääääääää"), " äääääääääääääää… ");
}

TEST(UiLabels, TablineWindow) {
  struct Case {
    std::vector<std::size_t> widths;
    std::size_t active, available;
    ui::TabWindow window;
  };
  const std::vector<Case> cases{
      {{8, 8, 8}, 1, 26, {0, 3, false, false}},  // all fit exactly
      {{8, 8, 8}, 1, 20, {0, 2, false, true}},   // left label first, then the right cannot
      {{8, 8, 8}, 2, 20, {1, 3, true, false}},
      {{8, 8, 8}, 1, 5, {1, 2, true, true}},  // too narrow: the active label anyway
      {{8}, 0, 3, {0, 1, false, false}},
      {{4, 4, 4, 4, 4, 4}, 0, 15, {0, 3, false, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::tabline_window(c.widths, c.active, c.available), c.window)
        << c.active << " in " << c.available;
  }
}

}  // namespace
}  // namespace tabrin::ui
