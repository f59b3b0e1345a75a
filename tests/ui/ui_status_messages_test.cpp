// What the status line of an 80 x 24 screen says when something typed goes
// wrong: a cycle names its cells first, a formula that does not read says
// why, and a workbook file asked of an in-memory workbook says how to get
// one. Each message must show beside the mode and the cell address, the
// part that matters first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tui/buffer.hpp>
#include <tui/terminal.hpp>
#include <vector>

#include "keys_fixture.hpp"
#include "temp_dir.hpp"
#include "ui/draw.hpp"

namespace tabrin::ui {
namespace {

class StatusMessages : public testing_support::KeysTest {
 protected:
  /// The status line of the 80 x 24 screen, without its trailing blanks.
  std::string status_line() {
    tui::Buffer buf(80, 24);
    tui::Frame frame(buf);
    ui::draw(frame, app());
    std::string line = buf.row_text(23);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }
  void expect_shown(const std::string& message) {
    const std::string line = status_line();
    // All of it, after the blank the line keeps before a message.
    EXPECT_TRUE(line.ends_with(" " + message)) << line;
  }
};

TEST_F(StatusMessages, ACycleNamesItsCellsBeforeThoseThatReadThem) {
  struct Typed {
    std::uint32_t row, col;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Typed> cells;  ///< the last one closes the cycle
    std::string shown;
  };
  std::vector<Typed> long_cycle;
  for (std::uint32_t r = 0; r < 20; ++r)
    long_cycle.push_back({r, 0, "=A" + std::to_string((r + 1) % 20 + 1)});
  const std::vector<Case> cases{
      {"the budget's",
       {{9, 3, "=1+1"},
        {0, 4, "5"},
        {1, 4, "=E1*2"},
        {0, 2, "=A1+1"},
        {1, 2, "=C1"},
        {2, 2, "=B1*2"},
        {3, 2, "=SUM(A1:B1)"},
        {0, 0, "=B1"},
        {0, 1, "=A1"}},
       "Error: Cycle: A1, B1 (and 4 cells that depend on them)"},
      {"a cell reading itself",
       {{1, 0, "=A1"}, {0, 0, "=A1"}},
       "Error: Cycle: A1 (and 1 cell that depends on it)"},
      {"no readers", {{0, 1, "=A1"}, {0, 0, "=B1"}}, "Error: Cycle: A1, B1"},
      {"in sheet order", {{9, 0, "=A2"}, {1, 0, "=A10"}}, "Error: Cycle: A2, A10"},
      {"too long to list", long_cycle, "Error: Cycle of 20 cells: A1, A2, A3, A4, A5, A6, A7, …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_as(":memory:");
    for (const Typed& cell : c.cells) type_at(cell.row, cell.col, cell.text);
    expect_shown(c.shown);
  }
}

TEST_F(StatusMessages, AFormulaThatDoesNotReadSaysWhy) {
  struct Case {
    const char* keys;
    std::uint32_t row, col;  ///< the cell written
    const char* raw;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"i=1+<Enter>", 0, 0, "=1+", "A1: the formula does not read: Unexpected token: Eof ()"},
      {"i=Expenses!C7<Tab>", 0, 0, "=Expenses!C7",
       "A1: the formula does not read: Unexpected character: ! at p…"},
      {"li=SUM(1<S-Tab>", 0, 1, "=SUM(1",
       "B1: the formula does not read: Expected RParen but got Eof"},
      {"i=1+2<Enter>", 0, 0, "=1+2", "Changed in memory; :w FILE.csv exports"},
      {"i1+<Enter>", 0, 0, "1+", "Changed in memory; :w FILE.csv exports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    start_as(":memory:");
    press(c.keys);
    EXPECT_EQ(stored_raw(c.row, c.col), c.raw);
    expect_shown(c.shown);
  }
}

TEST_F(StatusMessages, RepeatingAFormulaThatDoesNotReadSaysWhyAgain) {
  press("i=1+<Enter>");
  press(".");
  EXPECT_EQ(stored_raw(1, 0), "=1+");
  expect_shown("A2: the formula does not read: Unexpected token: Eof ()");
  press("j.");
  EXPECT_EQ(stored_raw(2, 0), "=1+");
  expect_shown("A3: the formula does not read: Unexpected token: Eof ()");
}

TEST_F(StatusMessages, AWorkbookFileAskedInMemorySaysHowToGetOne) {
  const testing_support::TempDir dir;
  for (const std::string name : {"b.tabrin", "B.TABRIN"}) {
    press(":w " + dir.file(name) + "<Enter>");
    expect_shown("No workbook file in memory: run tabrin FILE or :w FILE.csv");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  press(":w " + dir.file("b.csv") + "<Enter>");
  EXPECT_TRUE(std::filesystem::exists(dir.file("b.csv")));
}

}  // namespace
}  // namespace tabrin::ui
