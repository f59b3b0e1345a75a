// The tutor's lessons, followed as a reader would: each lesson's exercises
// typed through the key maps on an 80 x 24 screen, and what the lesson says
// the keys do is what they do.
#include <gtest/gtest.h>

#include <korel_core/a1.hpp>
#include <korel_datetime/korel_datetime.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tui/buffer.hpp>
#include <tui/terminal.hpp>
#include <vector>
#include <x11_clipboard/clipboard.hpp>

#include "app/cell_display.hpp"
#include "app/tutor.hpp"
#include "app_access.hpp"
#include "keys_fixture.hpp"
#include "store/store.hpp"
#include "ui/draw.hpp"
#include "ui/keys.hpp"

namespace tabrin::ui {
namespace {

/// One exercise: from `start` on a fresh tutor, the keys, then what the
/// lesson says follows. Every check is optional.
struct Exercise {
  // The name of the lesson's sheet, as open() looks it up; a name that matches no sheet fails
  // there.
  const char* lesson;
  const char* start;  ///< the cursor cell before the keys
  // Keys in the notation parse_keys reads, where <Enter> or <C-d> is one key and other characters
  // stand for themselves.
  const char* keys;
  const char* cursor = nullptr;                                 ///< where the cursor ends
  std::vector<std::pair<const char*, const char*>> shown = {};  ///< cells as displayed
  const char* status = nullptr;  ///< the status line's message, stats included
  // With 51Gzb the value is 36: the tutor's screen shows 16 rows, so row 51 at the bottom puts row
  // 36 at the top. With zt it is 51 and with zz 43.
  std::optional<std::uint32_t> top_row = std::nullopt;  ///< the first row on screen, 1-based
  const char* sheet = nullptr;                          ///< the active sheet afterwards
};

// Turns a cell name into a zero-based position: E8 becomes row 7, column 4. A name that does not
// parse is reported as a failure and gives a default Position, so the caller carries on without
// reading an empty optional.
korel_core::Position position_of(std::string_view id) {
  const auto pos = korel_core::a1::parse_cell_id(id);
  EXPECT_TRUE(pos) << id;
  return pos.value_or(korel_core::Position{});
}

// Holds one App over a seeded tutor and drives it by key presses. SetUp gives every test a fresh
// one, and the tests that walk a table call start() again for each entry. The order is start(),
// then open() or gt to reach a lesson, then press(), then the checks on the app or the last frame.
class TutorWalk : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  /// A fresh tutor, as `tabrin tutor` opens it.
  void start() {
    // The lessons must be seeded and committed before App::create, because the store is moved into
    // the app there and cannot be used here afterwards.
    auto store = store::Store::open_in_memory();
    ASSERT_TRUE(store);
    ASSERT_TRUE(app::tutor::seed_tutor_db(*store));
    ASSERT_TRUE(store->commit());
    auto made = app::App::create(std::move(*store), "tutor");
    ASSERT_TRUE(made) << made.error().line();
    // Replaces the app of the previous table entry, and with it that entry's edits, added sheets,
    // undo steps and mode.
    app_.emplace(std::move(*made));
    // A new clipboard for each app, so nothing yanked in one entry can be pasted in the next, and
    // the desktop's clipboard stays out of the test.
    app_->registers().attach_clipboard(std::make_shared<x11clip::MemoryClipboard>());
  }

  // Valid once start() has succeeded; before that the optional is empty and must not be
  // dereferenced.
  app::App& app() { return *app_; }

  // Goes straight to a lesson by its sheet name, without pressing keys. If no sheet has the name,
  // the active one stays and the assertion fails.
  void open(std::string_view lesson) {
    for (std::size_t i = 0; i < app().sheets().list().size(); ++i) {
      if (app().sheets().list()[i].name == lesson) app().switch_sheet(i);
    }
    ASSERT_EQ(app().sheets().active_name(), lesson);
  }

  /// Each key as the event loop hands it over: after a frame of 80 x 24.
  void press(std::string_view keys) {
    // The mode is looked at again for every key, since a key can change it. In "ahello<Enter>k"
    // the a goes to the normal handler, hello and Enter go to the insert handler, and k goes to
    // the normal one again.
    for (const term::Key& key : testing_support::parse_keys(keys)) {
      draw();
      const ui::KeyHandler* handler = &dispatch_.normal_visual;
      switch (app().mode().kind) {
        case app::ModeKind::Insert:
          handler = &dispatch_.insert;
          break;
        // The three modes typed on a prompt share a handler: in "/needle<Enter>n" the text after
        // the slash and the Enter go there, while the last n is a normal key again.
        case app::ModeKind::Command:
        case app::ModeKind::Shell:
        case app::ModeKind::Search:
          handler = &dispatch_.prompt;
          break;
        // Every other mode, visual included, keeps the normal_visual handler chosen above.
        default:
          break;
      }
      (*handler)(app(), key);
    }
    // One more frame after the last key, so that screen_row() and the view's top row reflect the
    // state the keys ended in. This also draws when there were no keys.
    draw();
  }

  /// The message part of the status line as drawn: a failure over the
  /// selection statistics, the statistics over anything else.
  std::string message() {
    // The order matters for operators and selections alike: after "vlljj" no failure stands, so
    // the "Count: 9 ..." statistics win; after "dl" there are no statistics and the status text
    // "Deleted 1x2" is returned.
    if (app().status().is_failure()) return app().status().text;
    return app().selection_stats().value_or(app().status().text);
  }

  /// A row of the last frame drawn.
  std::string screen_row(std::uint16_t y) const { return screen_.row_text(y); }

 private:
  void draw() {
    // A new buffer for each frame, so a text found by screen_row() was drawn in the last frame and
    // is not left from an earlier one.
    screen_ = tui::Buffer(80, 24);
    tui::Frame frame(screen_);
    ui::draw(frame, app());
  }

  // Optional because an App comes from App::create, which can fail, and because start() puts a new
  // one in its place.
  std::optional<app::App> app_;
  tui::Buffer screen_{80, 24};
  // The handlers take the app as an argument, so one set made at construction serves every app
  // that start() creates.
  ui::Dispatch dispatch_ = ui::key_dispatch();
};

// Each entry opens its lesson directly, sets the cursor to the start cell and presses the keys.
// For "16Ggg5j3l" from A1 that is A16, back to A1, down to A6 and right to D6, the cursor
// expected.
TEST_F(TutorWalk, EveryExerciseDoesWhatItsLessonSays) {
  // Fields left off the end of an entry take their defaults, which means no check. For operators
  // the sizes include the cursor cell: 2dl clears three cells in a row, "Deleted 1x3", and 3dj
  // four down, "Deleted 4x1". A bare :tabnew gives Sheet17 because the 16 lessons come first.
  const Exercise exercises[] = {
      // L1: from A3, l four times and j five times reach TARGET; gg and 0 lead back.
      {"L1 Movement", "A3", "lllljjjjj", "E8", {{"E8", "TARGET"}}},
      {"L1 Movement", "E8", "gg0", "A1"},
      {"L1 Movement", "A1", "<Right><Down><Tab><Tab><S-Tab>", "C2"},
      {"L1 Movement", "A1", "gt", "A1", {}, nullptr, std::nullopt, "L2 Insert"},
      // L2: a, i, s, o and O start edits; Esc drops one; Backspace clears.
      {"L2 Insert", "B8", "ahello<Enter>", "B9", {{"B8", "hello"}}},
      {"L2 Insert",
       "B8",
       "ahello<Enter>k"
       "ax<Enter>k"
       "iy<Enter>",
       "B9",
       {{"B8", "yhellox"}}},
      {"L2 Insert",
       "B8",
       "ahello<Enter>k"
       "sbye<Esc>",
       "B8",
       {{"B8", "hello"}}},
      {"L2 Insert", "B8", "ohi<Tab>", "C9", {{"B9", "hi"}}},
      {"L2 Insert", "B8", "Ohi<Enter>", "B8", {{"B7", "hi"}}},
      {"L2 Insert", "B8", "ahello<Enter>k<BS>", "B8", {{"B8", ""}}},
      {"L2 Insert", "B8", "<F2>", "B8", {}, "EDIT \u2014 Enter to confirm, Esc to cancel"},
      // L3: the arrows point at cells right after = and +.
      {"L3 Pointing", "B7", "=SEQ<Tab>3)<Enter>", "B8", {{"B7", "1"}, {"B9", "3"}}},
      // L4: counts repeat motions and aim G.
      {"L4 Counts", "A1", "15j", "A16"},
      {"L4 Counts", "A1", "16Ggg5j3l", "D6"},
      {"L4 Counts", "A1", "3<Esc>j", "A2"},
      // L5: w, b and e over the runs of row 3.
      {"L5 Words", "A3", "w", "E3"},
      {"L5 Words", "A3", "ww", "H3"},
      {"L5 Words", "H3", "b", "E3"},
      {"L5 Words", "H3", "bb", "A3"},
      {"L5 Words", "A3", "e", "C3"},
      {"L5 Words", "A3", "eeee", "H3"},
      {"L5 Words", "C3", "$", "H3"},
      {"L5 Words", "H3", "^", "A3"},
      {"L5 Words", "H3", "0", "A3"},
      // L6: } four times, { back; G and 21G.
      {"L6 Sheet jumps", "A1", "}", "A5"},
      {"L6 Sheet jumps", "A1", "}}}}", "A42"},
      {"L6 Sheet jumps", "A42", "{", "A41"},
      {"L6 Sheet jumps", "A42", "{{{{", "A1"},
      {"L6 Sheet jumps", "A1", "G", "A42"},
      {"L6 Sheet jumps", "A1", "21G", "A21"},
      {"L6 Sheet jumps", "A11", "<C-Down>", "A14"},
      // L7: half pages bring row 51 into view; z places it.
      {"L7 Viewport", "A1", "<C-d><C-d><C-d><C-d><C-d><C-d>", "A49", {}, nullptr, 34},
      {"L7 Viewport", "A1", "51Gzt", "A51", {}, nullptr, 51},
      {"L7 Viewport", "A1", "51Gzb", "A51", {}, nullptr, 36},
      {"L7 Viewport", "A1", "51Gzz", "A51", {}, nullptr, 43},
      {"L7 Viewport", "A1", "51GztH", "A51"},
      {"L7 Viewport", "A1", "51GztL", "A66"},
      // L8: v and four motions cover the block; the status shows its sum.
      {"L8 Visual", "B8", "vlljj", "D10", {}, "Count: 9  Sum: 45  Min: 1  Max: 9  Mean: 5.00"},
      {"L8 Visual", "B8", "vlljjo", "B8"},
      {"L8 Visual", "B8", "vlljjd", "B8", {{"B8", ""}, {"D10", ""}, {"A13", "Done? gt for L9."}}},
      // L9: operators with motions, doubled, and counts before them.
      {"L9 Operators", "C8", "dl", "C8", {{"C8", ""}, {"D8", ""}, {"E8", "four"}}, "Deleted 1x2"},
      {"L9 Operators", "C8", "dlu", "C8", {{"C8", "two"}, {"D8", "three"}}},
      {"L9 Operators", "B8", "ccuno<Enter>", "B9", {{"B8", "uno"}, {"C8", "two"}}},
      {"L9 Operators", "B8", "2dl", "B8", {{"D8", ""}, {"E8", "four"}}, "Deleted 1x3"},
      {"L9 Operators", "B8", "3dj", "B8", {}, "Deleted 4x1"},
      {"L9 Operators", "B8", "d2", "B8", {{"B8", "one"}}, "Cancelled"},
      {"L9 Operators", "B8", "d2l", "C8", {{"B8", "one"}, {"C8", "two"}, {"D8", "three"}}},
      {"L9 Operators", "C8", "d$", "C8", {{"B8", "one"}, {"F8", ""}}, "Deleted 1x4"},
      {"L9 Operators", "C8", "D", "C8", {{"B8", "one"}, {"C8", ""}, {"F8", ""}}, "Deleted 1x4"},
      {"L9 Operators", "C8", "dljp", "C9", {{"C9", "two"}, {"D9", "three"}}},
      // L10: a yanked formula moves with the paste.
      {"L10 Yank paste", "C4", "yyjlp", "D5", {{"D5", "12"}}},
      {"L10 Yank paste", "B3", "yjlp", "C3", {{"C3", "10"}, {"C4", "30"}}, "Pasted 2x1"},
      // L11: undo, redo and repeat.
      {"L11 Undo repeat", "B6", "s500<Enter>", "B7", {{"B6", "500"}}},
      {"L11 Undo repeat", "B6", "s500<Enter>u", nullptr, {{"B6", "100"}}},
      {"L11 Undo repeat", "B6", "s500<Enter>u<C-r>", nullptr, {{"B6", "500"}}},
      {"L11 Undo repeat", "B8", "xl.l.", "D8", {{"B8", ""}, {"C8", ""}, {"D8", ""}}},
      // L12: searches over the shown values.
      {"L12 Search", "A1", "/needle<Enter>", "B11"},
      {"L12 Search", "A1", "/needle<Enter>nnn", "F31"},
      {"L12 Search", "A1", "/needle<Enter>nnnn", "A33"},
      {"L12 Search", "A1", "/NEEDLE<Enter>nnnnn", "B11"},
      {"L12 Search", "A1", "/needle<Enter>N", "A33"},
      {"L12 Search", "B11", "**", "D21"},
      {"L12 Search", "C16", "#", "B11"},
      {"L12 Search", "C16", ":noh<Enter>n", "C16"},
      // L13: sheets as tabs.
      {"L13 Tabs", "A1", "gt", nullptr, {}, nullptr, std::nullopt, "L14 Ex commands"},
      {"L13 Tabs", "A1", "gT", nullptr, {}, nullptr, std::nullopt, "L12 Search"},
      {"L13 Tabs", "A1", "3gt", nullptr, {}, nullptr, std::nullopt, "L3 Pointing"},
      {"L13 Tabs",
       "A1",
       ":tabnew Notes<Enter>",
       nullptr,
       {},
       "Added sheet 'Notes'",
       std::nullopt,
       "Notes"},
      {"L13 Tabs",
       "A1",
       ":tabnew<Enter>",
       nullptr,
       {},
       "Added sheet 'Sheet17'",
       std::nullopt,
       "Sheet17"},
      {"L13 Tabs", "A1", ":tablast<Enter>", nullptr, {}, nullptr, std::nullopt, "L16 Dates"},
      // L14: ex commands.
      {"L14 Ex commands", "A1", ":42<Enter>", "A42"},
      {"L14 Ex commands", "A1", ":B7<Enter>", "B7"},
      {"L14 Ex commands", "A1", ":goto C5<Enter>", "C5"},
      {"L14 Ex commands", "A1", ":row del<Enter>", "A1", {}, "Delete row 1? (y/n)"},
      // L15: the practice row sorted with the keys the hints name.
      {"L15 Closing",
       "B6",
       "salpha<Tab>sbeta<Tab>scharlie<Tab>sdelta<Tab>secho<Enter>",
       nullptr,
       {{"B6", "alpha"}, {"C6", "beta"}, {"D6", "charlie"}, {"E6", "delta"}, {"F6", "echo"}}},
      {"L15 Closing", "B6", "yylp", nullptr, {{"C6", "delta"}}},
      {"L15 Closing", "B6", "sx<Enter>:reset<Enter>", nullptr, {{"B6", "delta"}}, "Lesson reset"},
      // L16: dates, times and spans.
      {"L16 Dates",
       "B5",
       "s2024-03-15<Tab>s=B5+WEEKS(2)<Enter>",
       nullptr,
       {{"B5", "2024-03-15"}, {"C5", "2024-03-29"}}},
      {"L16 Dates",
       "B5",
       "s2024-03-15<Tab>s=B5+WEEKS(2)<Tab>s=C5-B5<Enter>",
       nullptr,
       {{"D5", "14d"}}},
      {"L16 Dates",
       "B2",
       "s09:30<Enter>s2024-03-15T09:30<Enter>",
       nullptr,
       {{"B2", "09:30:00"}, {"B3", "2024-03-15 09:30:00"}}},
      // Spans, not texts: they add up.
      {"L16 Dates",
       "B4",
       "s90m<Tab>s1d 12h<Tab>s2w<Tab>s=B4+C4+D4<Enter>",
       nullptr,
       {{"E4", "2w 1d 13h 30m"}}},
      {"L16 Dates",
       "B5",
       "s2024-03-15<Enter>k:fmt date %a %b %d<Enter>",
       nullptr,
       {{"B5", "Fri Mar 15"}},
       "Date format applied: %a %b %d"},
  };
  for (const Exercise& e : exercises) {
    // Names the lesson, the start cell and the keys in any failure below, since all entries fail
    // on the same lines.
    SCOPED_TRACE(std::string(e.lesson) + " from " + e.start + ": " + e.keys);
    // Entries write cells, add sheets and leave prompts open, so each one needs its own tutor;
    // "Sheet17", for one, holds while there are just the 16 lessons.
    start();
    // The lesson comes before the cursor, because the start cell is meant on that lesson's sheet.
    open(e.lesson);
    put_cursor(app(), position_of(e.start));
    press(e.keys);
    // A null field means the entry says nothing about it. Where a cursor is given, positions are
    // compared, not cell names.
    if (e.cursor) {
      EXPECT_EQ(app().view().cursor(), position_of(e.cursor));
    }
    for (const auto& [id, text] : e.shown) {
      const korel_core::Position at = position_of(id);
      // Compares what the cell displays, so a formula is checked by its result: D5 in L10 shows
      // 12. An empty text checks that the cell shows nothing, as after a delete.
      EXPECT_EQ(app::displayed_for(app(), at.row, at.col), text) << id;
    }
    if (e.status) {
      // The whole message must match here, unlike in the readings further down, where the start of
      // it is enough.
      EXPECT_EQ(message(), e.status);
    }
    if (e.top_row) {
      // The view counts rows from 0 and the table from 1, as the row numbers on screen do.
      EXPECT_EQ(app().view().top_row() + 1, *e.top_row);
    }
    if (e.sheet) {
      EXPECT_EQ(app().sheets().active_name(), e.sheet);
    }
  }
}

/// One instruction followed as written, from where its reader stands: a
/// fresh tutor stepped to the lesson with gt (every lesson starts at A1),
/// then j down column A to the line being read, then the keys the line
/// names. `said` is a piece of the line, so the keys follow its words.
struct Reading {
  // Looked up in app::tutor::LESSONS; its index there is the number of gt presses that lead to it
  // from the first lesson.
  const char* lesson;
  const char* line;  ///< the cell of column A read, where the reader stands
  // Must occur word for word in what the cell in `line` displays, so rewording a lesson means
  // looking at its entry again.
  const char* said;
  // Pressed from the line being read and not from a prepared cell, so they begin with the way to
  // the exercise: "jjls500<Enter>" goes from A4 to B6 before it types.
  const char* keys;
  const char* cursor = nullptr;
  // Cells by what they display; `raw` below holds what is stored. A pasted formula can need both:
  // D5 in L10 displays 12 and stores =C4+1.
  std::vector<std::pair<const char*, const char*>> shown = {};
  std::vector<std::pair<const char*, const char*>> raw = {};
  const char* status = nullptr;  ///< the message, stats included, or its start
  // Looked for within each of the 24 rows on its own, so a text that runs over two rows is not
  // found.
  const char* drawn = nullptr;   ///< a text the frame shows, at 80 x 24
  std::optional<std::uint32_t> top_row = std::nullopt;  ///< 1-based
  const char* sheet = nullptr;
};

// Differs from the test above in how it gets to the exercise: by keys alone, as a reader has to.
// That also checks that gt reaches each lesson used here, that it opens at A1, and that the line
// quoted is in the cell named.
TEST_F(TutorWalk, EveryLessonWorksFromWhereItsReaderStands) {
  const Reading readings[] = {
      {"L1 Movement",
       "A3",
       "l four times and j five times reach TARGET in E8",
       "lllljjjjj",
       "E8",
       {{"E8", "TARGET"}}},
      {"L1 Movement", "A5", "Tab moves right and Shift+Tab left", "<Tab><Tab><S-Tab>", "B5"},
      {"L1 Movement", "A5", "0 jumps back to column A", "<Tab><Tab>0", "A5"},
      // Lost on TARGET: gg keeps the column, 0 then leads home.
      {"L1 Movement", "A9", "gg goes up to row 1, 0 back to column A", "kkkkkklllljjjjjgg", "E1"},
      {"L1 Movement", "A9", "gg goes up to row 1, 0 back to column A", "kkkkkklllljjjjjgg0", "A1"},
      {"L1 Movement",
       "A11",
       "press 'gt' to advance to L2",
       "gt",
       "A1",
       {},
       {},
       nullptr,
       nullptr,
       std::nullopt,
       "L2 Insert"},
      {"L2 Insert",
       "A8",
       "go to B8, press a, type hello and press Enter",
       "lahello<Enter>",
       "B9",
       {{"B8", "hello"}},
       {},
       "Changed in memory; :w FILE.csv exports",
       "tutor [+] | L2 Insert"},
      {"L2 Insert",
       "A4",
       "Enter or F2 edits too; while you type, the status line reads EDIT",
       "<F2>",
       "A4",
       {},
       {},
       "EDIT"},
      {"L2 Insert",
       "A6",
       "Esc leaves the edit without writing",
       "sgone<Esc>",
       "A6",
       {{"A6", "Esc leaves the edit without writing: the cell keeps its old text."}}},
      {"L2 Insert",
       "A10",
       "gt for L3",
       "gt",
       "A1",
       {},
       {},
       nullptr,
       nullptr,
       std::nullopt,
       "L3 Pointing"},
      {"L3 Pointing",
       "A7",
       "on B7: =, Up, +, Up, Up and Enter make the formula =B6+B5",
       "l=<Up>+<Up><Up><Enter>",
       "B8",
       {},
       {{"B7", "=B6+B5"}}},
      {"L4 Counts",
       "A6",
       "go to A1 and type 15j",
       "gg15j",
       "A16",
       {{"A16", "You made it: 15j from A1 lands here. gg goes back up, 16G down again."}}},
      {"L4 Counts", "A6", "go to A1 and type 15j", "gg15jgg16G", "A16"},
      {"L5 Words", "A5", "On row 3, w jumps to the next run's start (E3, H3)", "kkw", "E3"},
      {"L5 Words", "A5", "On row 3, w jumps to the next run's start (E3, H3)", "kkww", "H3"},
      {"L5 Words", "A5", "b back to a start", "kkwwb", "E3"},
      {"L5 Words", "A6", "from A3 to C3, E3, F3, H3", "kkke", "C3"},
      {"L5 Words", "A6", "from A3 to C3, E3, F3, H3", "kkkeeee", "H3"},
      {"L5 Words", "A7", "$ to the last", "kkkk$", "H3"},
      {"L5 Words", "A7", "^ to the first filled cell of the row", "kkkk$^", "A3"},
      {"L6 Sheet jumps", "A5", "from A1 press } four times (A5, A14, A23, A42)", "gg}", "A5"},
      {"L6 Sheet jumps", "A5", "from A1 press } four times (A5, A14, A23, A42)", "gg}}}}", "A42"},
      {"L6 Sheet jumps", "A5", "then { back", "gg}}}}{{{{", "A1"},
      {"L6 Sheet jumps", "A4", "21G goes to row 21", "21G", "A21"},
      {"L6 Sheet jumps", "A4", "G goes to the last used row", "G", "A42"},
      {"L7 Viewport",
       "A6",
       "Ctrl+d until row 51 shows, go to it, then try zt, zz and zb",
       "<C-d><C-d><C-d><C-d><C-d><C-d>",
       nullptr,
       {},
       {},
       nullptr,
       "│  51 "},
      {"L7 Viewport",
       "A6",
       "go to it, then try zt",
       "<C-d><C-d><C-d><C-d><C-d><C-d>51Gzt",
       "A51",
       {},
       {},
       nullptr,
       nullptr,
       51},
      {"L7 Viewport",
       "A6",
       "zz",
       "<C-d><C-d><C-d><C-d><C-d><C-d>51Gzz",
       "A51",
       {},
       {},
       nullptr,
       nullptr,
       43},
      {"L7 Viewport",
       "A6",
       "zb",
       "<C-d><C-d><C-d><C-d><C-d><C-d>51Gzb",
       "A51",
       {},
       {},
       nullptr,
       nullptr,
       36},
      {"L8 Visual",
       "A7",
       "on B8 press v, l, l, j, j to cover B8:D10 and read the sum, 45",
       "jlvlljj",
       "D10",
       {},
       {},
       "Count: 9  Sum: 45  Min: 1  Max: 9  Mean: 5.00"},
      {"L9 Operators", "A7", "dl on C8", "jlldl", "C8", {{"C8", ""}, {"D8", ""}, {"E8", "four"}}},
      {"L9 Operators",
       "A7",
       "u to bring the words back",
       "jlldlu",
       "C8",
       {{"C8", "two"}, {"D8", "three"}}},
      {"L9 Operators",
       "A7",
       "then cc on B8, uno, Enter",
       "jlldluhccuno<Enter>",
       "B9",
       {{"B8", "uno"}, {"C8", "two"}}},
      {"L10 Yank paste",
       "A6",
       "C4 (=B3+1) pasted to D5 is =C4+1",
       "kkllyyjlp",
       "D5",
       {{"D5", "12"}},
       {{"D5", "=C4+1"}}},
      {"L11 Undo repeat",
       "A4",
       "retype B6 with s and a new number, Enter",
       "jjls500<Enter>",
       "B7",
       {{"B6", "500"}}},
      {"L11 Undo repeat", "A4", "then u and Ctrl+r", "jjls500<Enter>u", nullptr, {{"B6", "100"}}},
      {"L11 Undo repeat",
       "A4",
       "then u and Ctrl+r",
       "jjls500<Enter>u<C-r>",
       nullptr,
       {{"B6", "500"}}},
      {"L11 Undo repeat",
       "A5",
       "on B8 press x, then l and . twice to clear C8 and D8 too",
       "jjjlxl.l.",
       "D8",
       {{"B8", ""}, {"C8", ""}, {"D8", ""}}},
      {"L12 Search", "A33", "/needle and step with n/n/n", "/needle<Enter>", "B11"},
      {"L12 Search", "A33", "/needle and step with n/n/n", "/needle<Enter>nnn", "F31"},
      {"L12 Search", "A2", "case is ignored", "/NEEDLE<Enter>", "B11"},
      {"L13 Tabs",
       "A2",
       "gt goes to the next sheet",
       "gt",
       nullptr,
       {},
       {},
       nullptr,
       nullptr,
       std::nullopt,
       "L14 Ex commands"},
      {"L13 Tabs",
       "A2",
       "gT to the previous",
       "gT",
       nullptr,
       {},
       {},
       nullptr,
       nullptr,
       std::nullopt,
       "L12 Search"},
      {"L13 Tabs",
       "A2",
       "3gt to the third",
       "3gt",
       nullptr,
       {},
       {},
       nullptr,
       nullptr,
       std::nullopt,
       "L3 Pointing"},
      {"L13 Tabs",
       "A4",
       ":tabnew Name",
       ":tabnew Name<Enter>",
       nullptr,
       {},
       {},
       "Added sheet 'Name'",
       nullptr,
       std::nullopt,
       "Name"},
      {"L13 Tabs",
       "A5",
       "the current first in [brackets]",
       ":tabs<Enter>",
       nullptr,
       {},
       {},
       "[L13 Tabs] (13 of 16)",
       "[L13 Tabs] (13 of 16)  L1 Movement"},
      {"L13 Tabs",
       "A6",
       ":tablast",
       ":tablast<Enter>",
       nullptr,
       {},
       {},
       nullptr,
       nullptr,
       std::nullopt,
       "L16 Dates"},
      {"L14 Ex commands",
       "A2",
       ":w saves",
       ":w<Enter>",
       nullptr,
       {},
       {},
       "In memory: nothing written to disk; :w FILE.csv exports"},
      {"L14 Ex commands", "A3", ":42 goes to row 42", ":42<Enter>", "A42"},
      {"L14 Ex commands", "A3", ":B7 to cell B7", ":B7<Enter>", "B7"},
      {"L14 Ex commands", "A3", ":goto C5 to C5", ":goto C5<Enter>", "C5"},
      {"L14 Ex commands",
       "A5",
       ":row del, :col del ask y/n",
       ":row del<Enter>",
       "A5",
       {},
       {},
       "Delete row 5? (y/n)"},
      {"L14 Ex commands",
       "A8",
       "[+] after the name above the grid",
       "lsx<Enter>",
       nullptr,
       {},
       {},
       nullptr,
       "tutor [+] | L14 Ex commands"},
      {"L14 Ex commands",
       "A9",
       ":w writes nothing to disk, so [+] stays",
       "lsx<Enter>:w<Enter>",
       nullptr,
       {},
       {},
       "In memory: nothing written to disk",
       "tutor [+] | L14 Ex commands"},
      {"L15 Closing",
       "A4",
       "When B6:F6 reads alpha, beta, charlie, delta, echo",
       "jjlsalpha<Tab>sbeta<Tab>scharlie<Tab>sdelta<Tab>secho<Enter>",
       nullptr,
       {{"B6", "alpha"}, {"C6", "beta"}, {"D6", "charlie"}, {"E6", "delta"}, {"F6", "echo"}}},
      {"L15 Closing",
       "A9",
       ":reset puts this lesson back",
       "kkklsx<Enter>:reset<Enter>",
       nullptr,
       {{"B6", "delta"}},
       {},
       "Lesson reset"},
      {"L16 Dates",
       "A5",
       "2024-03-15 in B5, then =B5+WEEKS(2) in C5; it shows 2024-03-29",
       "ls2024-03-15<Tab>s=B5+WEEKS(2)<Enter>",
       nullptr,
       {{"B5", "2024-03-15"}, {"C5", "2024-03-29"}}},
      {"L16 Dates",
       "A7",
       "try =C5-B5",
       "kkls2024-03-15<Tab>s=B5+WEEKS(2)<Tab>s=C5-B5<Enter>",
       nullptr,
       {{"D5", "14d"}}},
      {"L16 Dates",
       "A4",
       "90m, 1d 12h and 2w are read as spans",
       "ls90m<Tab>s1d 12h<Tab>s2w<Tab>s=B4+C4+D4<Enter>",
       nullptr,
       {{"E4", "2w 1d 13h 30m"}}},
      {"L16 Dates",
       "A11",
       ":fmt date %a %b %d formats a date cell",
       "ls2024-03-15<Enter>k:fmt date %a %b %d<Enter>",
       nullptr,
       {{"B11", "Fri Mar 15"}},
       {},
       "Date format applied: %a %b %d"},
      {"L16 Dates",
       "A15",
       "gt for L1 to wrap around",
       "gt",
       "A1",
       {},
       {},
       nullptr,
       nullptr,
       std::nullopt,
       "L1 Movement"},
  };
  for (const Reading& r : readings) {
    SCOPED_TRACE(std::string(r.lesson) + " " + r.line + ": " + r.keys);
    // Back to the first lesson with unedited sheets, which the count of gt presses below depends
    // on.
    start();
    const korel_core::Position line = position_of(r.line);
    // The way down is by j alone, so a line outside column A could not be reached.
    ASSERT_EQ(line.col, 0u);
    // The reader's way to the lesson and down to the line.
    std::size_t lesson = 0;
    // Finds the lesson's index by name. Without a match the loop ends at the size of LESSONS,
    // which the assertion after it turns into a failure before any key is pressed.
    while (lesson < app::tutor::LESSONS.size() && app::tutor::LESSONS[lesson].name != r.lesson) {
      ++lesson;
    }
    ASSERT_LT(lesson, app::tutor::LESSONS.size());
    // From the first lesson the index is the number of steps: "L3 Pointing" has index 2 and takes
    // two.
    for (std::size_t i = 0; i < lesson; ++i) press("gt");
    ASSERT_EQ(app().sheets().active_name(), r.lesson);
    // If a lesson did not open at A1, the j presses that follow would end on the wrong line.
    ASSERT_EQ(app().view().cursor(), (korel_core::Position{0, 0}));
    // The row is zero-based, so A9 is row 8 and takes eight presses from A1.
    for (std::uint32_t row = 0; row < line.row; ++row) press("j");
    ASSERT_EQ(app().view().cursor(), line);
    // Read before the reader's keys are pressed, as those may write to the sheet or leave it.
    const std::string read = app::displayed_for(app(), line.row, line.col);
    ASSERT_NE(read.find(r.said), std::string::npos) << read;
    press(r.keys);
    if (r.cursor) {
      EXPECT_EQ(app().view().cursor(), position_of(r.cursor));
    }
    for (const auto& [id, text] : r.shown) {
      const korel_core::Position at = position_of(id);
      EXPECT_EQ(app::displayed_for(app(), at.row, at.col), text) << id;
    }
    for (const auto& [id, text] : r.raw) {
      const korel_core::Position at = position_of(id);
      // find() gives null when there is no such cell, so this has to stop the test before the next
      // line follows the pointer.
      ASSERT_NE(app().loaded_cells().find(at.row, at.col), nullptr) << id;
      // The stored text and not the result, which shows that =B6+B5 or =C4+1 was built as the
      // lesson names it.
      EXPECT_EQ(app().loaded_cells().find(at.row, at.col)->raw(), text) << id;
    }
    if (r.status) {
      // A prefix is enough: "EDIT" stands for the whole line with its Enter and Esc hints, and the
      // L14 entry leaves out the part about exporting.
      EXPECT_TRUE(message().starts_with(r.status)) << message();
    }
    // Searches the frame that press() drew after the last key. For L7 the text is the row label "│
    // 51 ", which shows that six Ctrl+d bring row 51 into view without the cursor having to reach
    // it.
    if (r.drawn) {
      bool seen = false;
      for (std::uint16_t y = 0; y < 24; ++y)
        seen = seen || screen_row(y).find(r.drawn) != std::string::npos;
      EXPECT_TRUE(seen) << r.drawn;
    }
    if (r.top_row) {
      // One added for the same reason as above: the table gives rows as the screen numbers them.
      EXPECT_EQ(app().view().top_row() + 1, *r.top_row);
    }
    if (r.sheet) {
      EXPECT_EQ(app().sheets().active_name(), r.sheet);
    }
  }
}

// L16's line on :today, from where its reader stands: a step right, then
// the command writes today's date into the cursor cell.
TEST_F(TutorWalk, TodayWritesTodaysDateWhereTheLessonSays) {
  // Goes to the line directly; only the command is under test here, not the way to it.
  open("L16 Dates");
  put_cursor(app(), position_of("A10"));
  // Row 9, column 0 is A10. If the lesson's line moved or was reworded, the test stops here before
  // it types anything.
  ASSERT_NE(app::displayed_for(app(), 9, 0).find(":today writes today's date in the cursor cell"),
            std::string::npos);
  // The ISO form of the date is expected, which is also how a date cell displays when no format
  // has been applied.
  const std::string today = korel_datetime::today_iso();
  // The l comes first so that the date lands in B10 and the line in A10 is not overwritten.
  press("l:today<Enter>");
  EXPECT_EQ(app::displayed_for(app(), 9, 1), today);
}

// Pointing builds the formulas the lesson names.
TEST_F(TutorWalk, PointingBuildsTheFormulasTheLessonNames) {
  // Arrows after = or an operator point from the cell being edited, here B7. In the first case Up
  // gives B6, and after the + pointing starts from B7 again, so two Ups give B5.
  const struct {
    const char* keys;
    // A shifted arrow stretches the reference into a range, written from its top-left cell. In the
    // second case Up is B6, and right and up stretch it to C5, stored as B5:C6. In the third two
    // Ups are B5, and one more with Shift makes B4:B5.
    const char* raw;
  } cases[] = {
      {"=<Up>+<Up><Up><Enter>", "=B6+B5"},
      {"=<Up><S-Right><S-Up><Enter>", "=B5:C6"},
      {"=SUM(<Up><Up><S-Up>)<Enter>", "=SUM(B4:B5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // Each case writes its formula to B7, so the next one starts on a fresh tutor.
    start();
    open("L3 Pointing");
    put_cursor(app(), position_of("B7"));
    press(c.keys);
    // Row 6, column 1 is B7. The pointer must be known to be set before the next line uses it.
    ASSERT_NE(app().loaded_cells().find(6, 1), nullptr);
    EXPECT_EQ(app().loaded_cells().find(6, 1)->raw(), c.raw);
  }
}

// C4 holds =B3+1. Yanked there and pasted in D5, one row down and one column right, its reference
// moves by the same step, from B3 to C4.
TEST_F(TutorWalk, APastedFormulaMovesAsTheLessonSays) {
  open("L10 Yank paste");
  put_cursor(app(), position_of("C4"));
  press("yyjlp");
  // Row 4, column 3 is D5, where j and l have taken the cursor before the paste.
  ASSERT_NE(app().loaded_cells().find(4, 3), nullptr);
  EXPECT_EQ(app().loaded_cells().find(4, 3)->raw(), "=C4+1");
}

}  // namespace
}  // namespace tabrin::ui
