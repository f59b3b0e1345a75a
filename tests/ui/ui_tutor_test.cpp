// The tutor's lessons, followed as a reader would: each lesson's exercises
// typed through the key maps on an 80 x 24 screen, and what the lesson says
// the keys do is what they do.
#include <gtest/gtest.h>

#include <korel_core/a1.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tui/buffer.hpp>
#include <tui/terminal.hpp>
#include <vector>
#include <x11_clipboard/clipboard.hpp>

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
  const char* lesson;
  const char* start;  ///< the cursor cell before the keys
  const char* keys;
  const char* cursor = nullptr;                                 ///< where the cursor ends
  std::vector<std::pair<const char*, const char*>> shown = {};  ///< cells as displayed
  const char* status = nullptr;  ///< the status line's message, stats included
  std::optional<std::uint32_t> top_row = std::nullopt;  ///< the first row on screen, 1-based
  const char* sheet = nullptr;                          ///< the active sheet afterwards
};

korel_core::Position position_of(std::string_view id) {
  const auto pos = korel_core::a1::parse_cell_id(id);
  EXPECT_TRUE(pos) << id;
  return pos.value_or(korel_core::Position{});
}

class TutorWalk : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  /// A fresh tutor, as `tabrin tutor` opens it.
  void start() {
    auto store = store::Store::open_in_memory();
    ASSERT_TRUE(store);
    ASSERT_TRUE(app::tutor::seed_tutor_db(*store));
    ASSERT_TRUE(store->commit());
    auto made = app::App::create(std::move(*store), "tutor");
    ASSERT_TRUE(made) << made.error().line();
    app_.emplace(std::move(*made));
    app_->attach_clipboard(std::make_shared<x11clip::MemoryClipboard>());
  }

  app::App& app() { return *app_; }

  void open(std::string_view lesson) {
    for (std::size_t i = 0; i < app().sheet_list().size(); ++i) {
      if (app().sheet_list()[i].name == lesson) app().switch_sheet(i);
    }
    ASSERT_EQ(app().active_sheet_name(), lesson);
  }

  /// Each key as the event loop hands it over: after a frame of 80 x 24.
  void press(std::string_view keys) {
    for (const term::Key& key : testing_support::parse_keys(keys)) {
      draw();
      const ui::KeyHandler* handler = &dispatch_.normal_visual;
      switch (app().mode().kind) {
        case app::ModeKind::Insert:
          handler = &dispatch_.insert;
          break;
        case app::ModeKind::Command:
        case app::ModeKind::Shell:
        case app::ModeKind::Search:
          handler = &dispatch_.prompt;
          break;
        default:
          break;
      }
      (*handler)(app(), key);
    }
    draw();
  }

  /// The message part of the status line as drawn: a failure over the
  /// selection statistics, the statistics over anything else.
  std::string message() {
    if (app().status().is_failure()) return app().status().text;
    return app().selection_stats().value_or(app().status().text);
  }

 private:
  void draw() {
    tui::Buffer buf(80, 24);
    tui::Frame frame(buf);
    ui::draw(frame, app());
  }

  std::optional<app::App> app_;
  ui::Dispatch dispatch_ = ui::key_dispatch();
};

TEST_F(TutorWalk, EveryExerciseDoesWhatItsLessonSays) {
  const Exercise exercises[] = {
      // L1: l four times and j seven times reach TARGET; gg and 0 lead back.
      {"L1 Movement", "A1", "lllljjjjjjj", "E8", {{"E8", "TARGET"}}},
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
    SCOPED_TRACE(std::string(e.lesson) + " from " + e.start + ": " + e.keys);
    start();
    open(e.lesson);
    put_cursor(app(), position_of(e.start));
    press(e.keys);
    if (e.cursor) {
      EXPECT_EQ(app().cursor(), position_of(e.cursor));
    }
    for (const auto& [id, text] : e.shown) {
      const korel_core::Position at = position_of(id);
      EXPECT_EQ(app().displayed_for(at.row, at.col), text) << id;
    }
    if (e.status) {
      EXPECT_EQ(message(), e.status);
    }
    if (e.top_row) {
      EXPECT_EQ(app().top_row() + 1, *e.top_row);
    }
    if (e.sheet) {
      EXPECT_EQ(app().active_sheet_name(), e.sheet);
    }
  }
}

// Pointing builds the formulas the lesson names.
TEST_F(TutorWalk, PointingBuildsTheFormulasTheLessonNames) {
  const struct {
    const char* keys;
    const char* raw;
  } cases[] = {
      {"=<Up>+<Up><Up><Enter>", "=B6+B5"},
      {"=<Up><S-Right><S-Up><Enter>", "=B5:C6"},
      {"=SUM(<Up><Up><S-Up>)<Enter>", "=SUM(B4:B5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    start();
    open("L3 Pointing");
    put_cursor(app(), position_of("B7"));
    press(c.keys);
    ASSERT_NE(app().cell_at(6, 1), nullptr);
    EXPECT_EQ(app().cell_at(6, 1)->raw(), c.raw);
  }
}

TEST_F(TutorWalk, APastedFormulaMovesAsTheLessonSays) {
  open("L10 Yank paste");
  put_cursor(app(), position_of("C4"));
  press("yyjlp");
  ASSERT_NE(app().cell_at(4, 3), nullptr);
  EXPECT_EQ(app().cell_at(4, 3)->raw(), "=C4+1");
}

}  // namespace
}  // namespace tabrin::ui
