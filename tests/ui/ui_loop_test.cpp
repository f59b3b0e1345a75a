// The event loop driven by a scripted console over the in-memory backend:
// dispatch by mode, what repeats, releases, pastes and mouse events do, the
// mouse-capture switch, a stop and its continuation, the ways the loop ends,
// and the order of set-up and restore with chosen steps failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <term/modes.hpp>
#include <tui/memory_backend.hpp>
#include <vector>

#include "app_fixture.hpp"
#include "cmds_fixture.hpp"
#include "temp_dir.hpp"
#include "ui/keys.hpp"
#include "ui/loop.hpp"

namespace tabrin::ui {
namespace {

using term::IoError;

IoError io_error(std::string op) {
  return IoError{std::move(op), std::make_error_code(std::errc::io_error)};
}

/// Draws into a MemoryBackend, failing a chosen draw.
class ScreenBackend : public tui::Backend {
 public:
  ScreenBackend() : screen(80, 24) {}
  std::expected<term::Size, IoError> size() override { return screen.size(); }
  std::expected<void, IoError> draw(std::span<const tui::CellUpdate> updates) override {
    return screen.draw(updates);
  }
  std::expected<void, IoError> clear() override { return screen.clear(); }
  std::expected<void, IoError> move_cursor(tui::Position at) override {
    return screen.move_cursor(at);
  }
  std::expected<void, IoError> show_cursor() override { return screen.show_cursor(); }
  std::expected<void, IoError> hide_cursor() override { return screen.hide_cursor(); }
  std::expected<void, IoError> flush() override {
    if (++flushes == fail_flush) return std::unexpected(io_error("flush"));
    return screen.flush();
  }

  tui::MemoryBackend screen;
  int flushes = 0;
  int fail_flush = -1;  ///< the 1-based flush that fails
};

/// A console that replays scripted events, logs every switch and fails the
/// switches named in `failing`.
class ScriptedConsole : public ui::Console {
 public:
  using Step = std::expected<term::Event, IoError>;

  ui::IoResult enable_raw_mode() override { return step("raw on"); }
  ui::IoResult disable_raw_mode() override { return step("raw off"); }
  ui::IoResult enter_alternate_screen() override { return step("alt on"); }
  ui::IoResult leave_alternate_screen() override { return step("alt off"); }
  ui::IoResult set_paste_and_key_modes(bool on) override {
    return step(on ? "paste on" : "paste off");
  }
  ui::IoResult set_mouse_capture(bool on) override { return step(on ? "mouse on" : "mouse off"); }
  ui::IoResult show_cursor() override { return step("cursor"); }
  ui::IoResult stop_process() override { return step("stop"); }
  tui::Backend& backend() override { return backend_; }
  std::expected<term::Event, IoError> next_event() override {
    log.push_back("frame " + std::to_string(backend_.flushes));
    cells_drawn.push_back(backend_.screen.cells_drawn());
    if (on_read) on_read();
    if (events.empty()) return std::unexpected(io_error("end of input"));
    Step next = std::move(events.front());
    events.pop_front();
    return next;
  }
  std::expected<term::Size, IoError> size() override {
    log.emplace_back("size");
    if (fail_size) return std::unexpected(io_error("size"));
    return term::Size{80, 24};
  }

  bool input_pending() override {
    ++questions;
    return keys_waiting || (key_arrives_at && questions >= *key_arrives_at);
  }

  bool input_within(std::chrono::milliseconds wait) override {
    rests_asked.push_back(wait);
    if (rest) return rest(wait);
    return key_within_rest;
  }

  /// Every scripted key counts as typed already.
  void drop_waiting_keys() override {
    log.emplace_back("keys dropped");
    std::erase_if(events, [](const Step& e) { return e && std::holds_alternative<term::Key>(*e); });
  }

  std::deque<Step> events;
  bool keys_waiting = false;     ///< what input_pending answers
  bool key_within_rest = false;  ///< what input_within answers
  std::vector<std::chrono::milliseconds> rests_asked;
  /// The question from which on input_pending answers true (counted from 1).
  std::optional<int> key_arrives_at;
  int questions = 0;
  std::function<void()> on_read;  ///< runs at each read, before its event
  /// When set, answers input_within instead of key_within_rest.
  std::function<bool(std::chrono::milliseconds)> rest;
  std::vector<std::string> log;
  std::vector<std::size_t> cells_drawn;  ///< by the backend, at each read
  std::set<std::string> failing;
  bool fail_size = false;
  ScreenBackend backend_;

 private:
  ui::IoResult step(const std::string& name) {
    log.push_back(name);
    if (failing.contains(name)) return std::unexpected(io_error(name));
    return {};
  }
};

term::Key press(char32_t c) {
  return term::chr(c);
}

term::Key with_kind(term::Key key, term::KeyKind kind) {
  key.kind = kind;
  return key;
}

const term::Mouse kClick{term::MouseKind::Down, term::MouseButton::Left, 10, 6, term::Mod::None};

class UiLoopTest : public testing_support::AppTest {
 protected:
  /// Handlers that log which family took a key; `q` quits.
  ui::Dispatch logging_dispatch() {
    auto family = [this](std::string name) {
      return [this, name](app::App&, const term::Key& key) {
        taken.push_back(name + ":" + std::string(1, static_cast<char>(key.ch)));
        return key.ch == U'q' ? ui::KeyOutcome::Quit : ui::KeyOutcome::Continue;
      };
    };
    ui::Dispatch d;
    d.normal_visual = family("normal");
    d.insert = family("insert");
    d.prompt = family("prompt");
    d.picker = family("picker");
    d.patch = family("patch");
    d.mouse = [this](app::App&, const term::Mouse& m, tui::Rect screen) {
      taken.push_back("mouse " + std::to_string(m.x) + "," + std::to_string(m.y) + " in " +
                      std::to_string(screen.width) + "x" + std::to_string(screen.height));
    };
    return d;
  }

  ui::IoResult run_loop(const ui::Dispatch& dispatch) {
    auto terminal = tui::Terminal::full_screen(console.backend());
    EXPECT_TRUE(terminal);
    return ui::run_loop(*terminal, console, app(), dispatch);
  }

  /// The computed text the database holds for a cell of the active sheet.
  std::string stored_computed(std::uint32_t row, std::uint32_t col) {
    auto stmt = store::unsettled_conn_of(app().store())
                    .prepare("SELECT computed FROM cell WHERE row = ? AND col = ?");
    EXPECT_TRUE(stmt);
    if (!stmt || !stmt->bind_all({std::int64_t{row}, std::int64_t{col}})) return "error";
    auto found = stmt->step();
    return found && *found ? stmt->column_text(0) : std::string("none");
  }

  ScriptedConsole console;
  std::vector<std::string> taken;
};

TEST_F(UiLoopTest, EachModeHandsKeysToItsOwnHandler) {
  struct Case {
    app::Mode mode;
    std::string family;
  };
  const std::vector<Case> cases{
      {app::Mode::of(app::ModeKind::Normal), "normal"},
      {app::Mode::visual_of(app::VisualKind::Rows), "normal"},
      {app::Mode::of(app::ModeKind::Insert), "insert"},
      {app::Mode::of(app::ModeKind::Command), "prompt"},
      {app::Mode::of(app::ModeKind::Shell), "prompt"},
      {app::Mode::search_of(app::SearchDirection::Backward), "prompt"},
      {app::Mode::of(app::ModeKind::Picker), "picker"},
      {app::Mode::of(app::ModeKind::Patch), "patch"},
  };
  const testing_support::TempDir dir;
  for (const Case& c : cases) {
    taken.clear();
    console.events = {press(U'x'), press(U'q')};
    app::enter_mode(app(), c.mode, dir.file("shown.kpatch"));
    EXPECT_TRUE(run_loop(logging_dispatch()));
    EXPECT_EQ(taken, (std::vector<std::string>{c.family + ":x", c.family + ":q"}));
  }
}

TEST_F(UiLoopTest, QuitEndsWithSuccessWithoutAnotherFrame) {
  console.events = {press(U'x'), press(U'q'), press(U'z')};
  ASSERT_TRUE(run_loop(logging_dispatch()));
  // A frame before the first event and after each handled one; none after q.
  EXPECT_EQ(console.log, (std::vector<std::string>{"frame 1", "mouse on", "frame 2"}));
  EXPECT_EQ(console.events.size(), 1u);
}

TEST_F(UiLoopTest, TheFirstFrameHookRunsOnceBetweenTheFirstFrameAndTheFirstRead) {
  ui::Dispatch d = logging_dispatch();
  d.first_frame = [this](app::App&) {
    console.log.push_back("hook after flush " + std::to_string(console.backend_.flushes));
  };
  console.events = {press(U'x'), press(U'q')};
  ASSERT_TRUE(run_loop(d));
  EXPECT_EQ(console.log,
            (std::vector<std::string>{"hook after flush 1", "frame 1", "mouse on", "frame 2"}));
  // A first frame that fails to draw ends the loop before the hook.
  console = ScriptedConsole{};
  console.backend_.fail_flush = 1;
  console.events = {press(U'q')};
  ASSERT_FALSE(run_loop(d));
  EXPECT_EQ(console.log, std::vector<std::string>{});
}

TEST_F(UiLoopTest, RepeatsReleasesPastesAndFocusOnlyRedraw) {
  console.events = {with_kind(press(U'x'), term::KeyKind::Repeat),
                    with_kind(press(U'x'), term::KeyKind::Release), term::Paste{":q!\r"},
                    term::FocusLost{}, press(U'q')};
  ASSERT_TRUE(run_loop(logging_dispatch()));
  EXPECT_EQ(taken, std::vector<std::string>{"normal:q"});
  // Repeats and releases skip the capture check; the paste switches capture on.
  EXPECT_EQ(console.log, (std::vector<std::string>{"frame 1", "frame 2", "frame 3", "mouse on",
                                                   "frame 4", "frame 5"}));
}

TEST_F(UiLoopTest, MouseEventsGetTheWholeScreen) {
  console.events = {kClick, kClick, press(U'q')};
  ASSERT_TRUE(run_loop(logging_dispatch()));
  EXPECT_EQ(taken,
            (std::vector<std::string>{"mouse 10,6 in 80x24", "mouse 10,6 in 80x24", "normal:q"}));
  EXPECT_EQ(console.log, (std::vector<std::string>{"frame 1", "size", "mouse on", "frame 2", "size",
                                                   "frame 3"}));
}

TEST_F(UiLoopTest, CaptureFollowsTheMouseSetting) {
  ui::Dispatch d = logging_dispatch();
  d.normal_visual = [](app::App& app, const term::Key& key) {
    if (key.ch == U'o') app.set_mouse_enabled(false);
    if (key.ch == U'O') app.set_mouse_enabled(true);
    return key.ch == U'q' ? ui::KeyOutcome::Quit : ui::KeyOutcome::Continue;
  };
  console.events = {press(U'o'), press(U'x'), press(U'O'), press(U'o'), press(U'x'), press(U'q')};
  ASSERT_TRUE(run_loop(d));
  // Off from the start: switching the setting off first needs no switch;
  // later each change is applied before the next frame.
  EXPECT_EQ(console.log, (std::vector<std::string>{"frame 1", "frame 2", "frame 3", "mouse on",
                                                   "frame 4", "mouse off", "frame 5", "frame 6"}));
}

// A stop hands the terminal back exactly as quitting does, and the
// continued editor takes it again as on start-up, with mouse capture as the
// setting has it, and draws every cell again over what the shell left.
TEST_F(UiLoopTest, AStopHandsTheTerminalBackAndTakesItAgain) {
  const std::vector<std::string> stopped{"raw off", "mouse off", "paste off", "alt off", "cursor",
                                         "stop",    "raw on",    "alt on",    "paste on"};
  for (const bool mouse : {true, false}) {
    SCOPED_TRACE(mouse ? "mouse on" : "mouse off");
    console = ScriptedConsole{};
    app().set_mouse_enabled(mouse);
    console.events = {press(U'x'), term::Suspend{}, press(U'q')};
    ASSERT_TRUE(run_loop(logging_dispatch()));
    std::vector<std::string> expected{"frame 1"};
    if (mouse) expected.emplace_back("mouse on");
    expected.emplace_back("frame 2");
    for (const std::string& step : stopped) {
      if (mouse || step != "mouse off") expected.push_back(step);
    }
    if (mouse) expected.emplace_back("mouse on");
    expected.emplace_back("frame 3");
    EXPECT_EQ(console.log, expected);
    EXPECT_EQ(taken, (std::vector<std::string>{"normal:x", "normal:q"}));
    taken.clear();
    ASSERT_EQ(console.cells_drawn.size(), 3u);
    EXPECT_EQ(console.cells_drawn[1], console.cells_drawn[0]) << "an unchanged frame";
    EXPECT_EQ(console.cells_drawn[2], 2 * console.cells_drawn[0]) << "the whole frame again";
  }
}

TEST_F(UiLoopTest, AStopGoesAheadPastAFailedRestoreButNotPastAFailedSetUp) {
  struct Case {
    std::string failing;
    std::string reported;  ///< empty: the loop goes on to q
  };
  const std::vector<Case> cases{
      {"raw off", ""},      {"alt off", ""},      {"cursor", ""},           {"stop", "stop"},
      {"raw on", "raw on"}, {"alt on", "alt on"}, {"paste on", "paste on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    console = ScriptedConsole{};
    console.failing = {c.failing};
    console.events = {term::Suspend{}, press(U'q')};
    const auto result = run_loop(logging_dispatch());
    if (c.reported.empty()) {
      EXPECT_TRUE(result);
      EXPECT_NE(std::find(console.log.begin(), console.log.end(), "paste on"), console.log.end());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().op, c.reported);
      EXPECT_EQ(console.log.back(), c.reported);
    }
  }
}

TEST_F(UiLoopTest, AnExceptionInOneKeysHandlingNeverEndsTheEditor) {
  type_at(0, 0, "kept");
  ui::Dispatch d = logging_dispatch();
  d.normal_visual = [this](app::App& app, const term::Key& key) -> ui::KeyOutcome {
    switch (key.ch) {
      case U'a':
        throw std::bad_alloc();
      case U'l':
        throw std::length_error("vector too long");
      case U'o':
        throw 7;  // not even a std::exception
      case U'w': {
        // Written behind the App's back, then thrown before it reloads.
        const store::CellChange b1{0, 1, "written", std::nullopt};
        if (!app.store().apply(app.sheets().active_name(), std::span(&b1, 1))) return {};
        throw std::runtime_error("half-way");
      }
      case U's':
        taken.push_back(app.status().text);
        app.set_status({});
        return ui::KeyOutcome::Continue;
      default:
        return key.ch == U'q' ? ui::KeyOutcome::Quit : ui::KeyOutcome::Continue;
    }
  };
  d.mouse = [](app::App&, const term::Mouse&, tui::Rect) { throw std::runtime_error("click"); };
  console.events = {press(U'a'), press(U's'), press(U'l'), press(U's'), press(U'o'), press(U's'),
                    kClick,      press(U's'), press(U'w'), press(U's'), press(U'q')};
  ASSERT_TRUE(run_loop(d));
  // Memory is named in words and with what became of the work, never as the library's text.
  const std::string bad_alloc = "Error: not enough memory for that; your unsaved changes are kept";
  EXPECT_EQ(taken, (std::vector<std::string>{bad_alloc, "Error: vector too long",
                                             "Error: unexpected failure", "Error: click",
                                             "Error: half-way"}));
  EXPECT_TRUE(console.events.empty());
  // Nothing was saved or rolled back, and the screen shows what the store holds.
  EXPECT_EQ(stored_raw(0, 0), "kept");
  EXPECT_EQ(stored_raw(0, 1), "written");
  ASSERT_NE(app().loaded_cells().find(0, 1), nullptr);
  EXPECT_EQ(app().loaded_cells().find(0, 1)->raw(), "written");
  EXPECT_TRUE(app().store().dirty());
}

TEST_F(UiLoopTest, EmptyHandlersIgnoreEvents) {
  console.events = {press(U'x'), kClick};
  const auto result = run_loop(ui::Dispatch{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().op, "end of input");
}

TEST_F(UiLoopTest, TerminalFailuresEndTheLoopWithTheirError) {
  struct Case {
    std::string name;
    std::function<void(ScriptedConsole&)> arrange;
    std::string op;
  };
  const std::vector<Case> cases{
      {"first draw", [](ScriptedConsole& c) { c.backend_.fail_flush = 1; }, "flush"},
      {"later draw", [](ScriptedConsole& c) { c.backend_.fail_flush = 2; }, "flush"},
      {"read",
       [](ScriptedConsole& c) { c.events.push_front(std::unexpected(io_error("signal TERM"))); },
       "signal TERM"},
      {"size", [](ScriptedConsole& c) { c.fail_size = true; }, "size"},
      {"capture", [](ScriptedConsole& c) { c.failing.insert("mouse on"); }, "mouse on"},
  };
  for (const Case& c : cases) {
    console = ScriptedConsole{};
    console.events = {kClick, press(U'x'), press(U'q')};
    c.arrange(console);
    const auto result = run_loop(logging_dispatch());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().op, c.op) << c.name;
  }
}

TEST_F(UiLoopTest, TheLoopDrawsTheEditor) {
  type_at(0, 0, "hello");
  put_cursor(app(), korel_core::Position{0, 0});
  console.events = {press(U'q')};
  ASSERT_TRUE(run_loop(logging_dispatch()));
  const auto lines = console.backend_.screen.lines();
  EXPECT_TRUE(lines[1].starts_with("│A1: hello")) << lines[1];
  EXPECT_TRUE(lines[23].starts_with(" -- NORMAL -- A1")) << lines[23];
}

TEST_F(UiLoopTest, AnUnchangedFrameSendsNoCells) {
  type_at(0, 0, "hello");
  console.events = {with_kind(press(U'x'), term::KeyKind::Repeat), term::FocusGained{},
                    press(U'q')};
  ASSERT_TRUE(run_loop(logging_dispatch()));
  ASSERT_EQ(console.cells_drawn.size(), 3u);
  EXPECT_GT(console.cells_drawn[0], 0u);
  EXPECT_EQ(console.cells_drawn[1], console.cells_drawn[0]);
  EXPECT_EQ(console.cells_drawn[2], console.cells_drawn[0]);
}

// The editor's cells are the store's kept sheet, read in place. A write-back
// that finds the kept sheet out of step recalculates, which moves those
// cells: the next key and frame read them anew, never the cells that went.
TEST_F(UiLoopTest, AWriteBackThatRecalculatesIsFollowedByTheNextFrame) {
  type_at(0, 0, "1");
  type_at(1, 0, "=A1*7");
  type_at(0, 0, "2");
  ASSERT_TRUE(app().store().write_back_pending());
  // A change the store does not follow retires its kept sheet.
  ASSERT_TRUE(store::unsettled_conn_of(app().store()).exec("UPDATE sheet SET color = color;"));
  ui::Dispatch dispatch;
  std::vector<std::string> seen;
  dispatch.normal_visual = [&](app::App& a, const term::Key& key) {
    if (key.ch == U'q') return ui::KeyOutcome::Quit;
    const store::StoredCell* a2 = a.loaded_cells().find(1, 0);
    seen.push_back(a2 && a2->computed ? std::string(*a2->computed.text()) : "none");
    return ui::KeyOutcome::Continue;
  };
  console.events = {press(U'x'), press(U'x'), press(U'q')};
  ASSERT_TRUE(run_loop(dispatch));
  EXPECT_EQ(seen, (std::vector<std::string>{"14", "14"}));
  EXPECT_FALSE(app().store().write_back_pending());
  bool drawn = false;
  for (const std::string& line : console.backend_.screen.lines()) {
    if (line.find("14") != std::string::npos) drawn = true;
  }
  EXPECT_TRUE(drawn);
}

// The frame after an edit shows the new values straight from the store's
// kept sheet; the database gets them once no key waits, so a burst of keys
// writes only the last ones, and at the latest when the loop ends.
TEST_F(UiLoopTest, AnEditIsDrawnBeforeItsTextsAreWrittenBack) {
  type_at(0, 0, "1");
  type_at(1, 0, "=A1*7");
  ASSERT_TRUE(app().store().write_back());
  const auto stored_a2 = [this] { return stored_computed(1, 0); };
  struct Read {
    bool a2_drawn_as_new;
    std::string stored;
  };
  for (const bool burst : {true, false}) {
    int typed = 0;
    ui::Dispatch dispatch;
    dispatch.normal_visual = [&](app::App&, const term::Key& key) {
      if (key.ch == U'q') return ui::KeyOutcome::Quit;
      type_at(0, 0, std::to_string(++typed + (burst ? 10 : 20)));
      put_cursor(app(), korel_core::Position{5, 5});
      return ui::KeyOutcome::Continue;
    };
    std::vector<Read> reads;
    console.keys_waiting = burst;
    console.on_read = [&] {
      const std::string expected = std::to_string((typed + (burst ? 10 : 20)) * 7);
      bool drawn = false;
      for (const std::string& line : console.backend_.screen.lines()) {
        if (line.find(expected) != std::string::npos) drawn = true;
      }
      reads.push_back({drawn || typed == 0, stored_a2()});
    };
    console.events = {press(U'e'), press(U'e'), press(U'q')};
    ASSERT_TRUE(run_loop(dispatch));
    ASSERT_EQ(reads.size(), 3u);
    const std::string first = reads[0].stored;
    EXPECT_EQ(first, burst ? "7" : "84");
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_TRUE(reads[i].a2_drawn_as_new) << "burst " << burst << " read " << i;
    }
    if (burst) {
      // Nothing reached the database while keys kept coming.
      EXPECT_EQ(reads[1].stored, first);
      EXPECT_EQ(reads[2].stored, first);
      EXPECT_FALSE(app().store().write_back_pending());
      EXPECT_EQ(stored_a2(), "84");
    } else {
      EXPECT_EQ(reads[1].stored, "147");
      EXPECT_EQ(reads[2].stored, "154");
    }
  }
}

// Enter on an edit whose write is refused keeps the edit open; the keys
// typed after it, meant for normal mode (":w" Enter), never reach the cell.
TEST_F(UiLoopTest, KeysTypedAheadOfARefusedEditAreDropped) {
  ui::Dispatch dispatch;
  dispatch.insert = ui::insert_key;
  dispatch.normal_visual = [this](app::App&, const term::Key& key) {
    taken.push_back(std::string(1, static_cast<char>(key.ch)));
    return ui::KeyOutcome::Continue;
  };
  app().start_edit_blank();
  app().edit_session().insert(U'x');
  ASSERT_TRUE(store::unsettled_conn_of(app().store()).exec("PRAGMA query_only = ON;"));
  console.events = {term::key(term::KeyCode::Enter), press(U':'), press(U'w'),
                    term::key(term::KeyCode::Enter)};
  const ui::IoResult ran = run_loop(dispatch);
  ASSERT_TRUE(store::unsettled_conn_of(app().store()).exec("PRAGMA query_only = OFF;"));
  EXPECT_FALSE(ran);  // the script ran out
  EXPECT_EQ(app().mode().kind, app::ModeKind::Insert);
  EXPECT_EQ(app().edit_session().text(), "x");
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(std::count(console.log.begin(), console.log.end(), "keys dropped"), 1);
}

// A save whose merge a reader holds back is tried again while the editor
// waits for keys, and quitting waits for it with the status saying what for;
// either way the reader letting go finishes it and the status says so.
TEST(UiLoopMerge, AMergeAReaderHoldsIsTriedWhileIdleAndWaitedForAtTheQuit) {
  for (const bool at_quit : {false, true}) {
    SCOPED_TRACE(at_quit ? "let go while quitting" : "let go while idle");
    testing_support::TempDir dir;
    const std::string book = dir.file("book.tabrin");
    app::App app = testing_support::file_app(book);
    testing_support::write_cells(app, {{0, 0, "1", std::nullopt}});
    auto reader = store::sqlite::Connection::open(book, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM cell;"));
    auto saved = app.store().commit();
    ASSERT_TRUE(saved && saved->in_journal);

    ScriptedConsole console;
    std::vector<std::string> statuses;
    int idle_rests = 0;
    bool reading = true;
    const auto let_go = [&] {
      if (reading) {
        EXPECT_TRUE(reader->exec("COMMIT;"));
      }
      reading = false;
    };
    console.rest = [&](std::chrono::milliseconds wait) {
      statuses.push_back(app.status().text);
      if (wait < std::chrono::milliseconds(250)) {
        if (at_quit) let_go();
        return false;
      }
      // Idle: no key for two rests, the reader going during the second.
      if (++idle_rests == 2 && !at_quit) let_go();
      return at_quit || idle_rests > 2;
    };
    console.events = {press(U'q')};
    ui::Dispatch dispatch;
    dispatch.normal_visual = [](app::App&, const term::Key& key) {
      return key.ch == U'q' ? ui::KeyOutcome::Quit : ui::KeyOutcome::Continue;
    };
    auto terminal = tui::Terminal::full_screen(console.backend());
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(ui::run_loop(*terminal, console, app, dispatch));
    EXPECT_FALSE(app.store().merge_pending());
    EXPECT_EQ(app.status().text, "merged: the file alone holds every save now");
    const std::string waiting =
        "Quitting: waiting 5 s for a reader; a key quits now";
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), waiting), at_quit ? 1 : 0);
    EXPECT_EQ(app.unmerged_note(), std::nullopt);
  }
}

// Keys that come before the keyboard has rested a moment leave the texts
// waiting, so a run of edits writes only its last values, once it is over;
// a key after a rest finds the texts of the key before it written.
TEST_F(UiLoopTest, TheWriteBackWaitsForTheKeyboardToRest) {
  type_at(0, 0, "1");
  type_at(1, 0, "=A1*7");
  ASSERT_TRUE(app().store().write_back());
  for (const bool rests : {false, true}) {
    int typed = 0;
    ui::Dispatch dispatch;
    dispatch.normal_visual = [&](app::App&, const term::Key& key) {
      if (key.ch == U'q') return ui::KeyOutcome::Quit;
      type_at(0, 0, std::to_string(++typed + (rests ? 20 : 10)));
      return ui::KeyOutcome::Continue;
    };
    std::vector<std::string> stored;
    console.key_within_rest = !rests;
    console.rests_asked.clear();
    console.on_read = [&] { stored.push_back(stored_computed(1, 0)); };
    console.events = {press(U'e'), press(U'e'), press(U'q')};
    ASSERT_TRUE(run_loop(dispatch));
    if (rests) {
      EXPECT_EQ(stored, (std::vector<std::string>{"84", "147", "154"}));
    } else {
      EXPECT_EQ(stored, (std::vector<std::string>{"7", "7", "7"}));
    }
    // Asked only while texts waited, after each edit; the way out writes them all.
    EXPECT_EQ(console.rests_asked.size(), 2u) << "rests " << rests;
    for (const auto wait : console.rests_asked) EXPECT_GT(wait.count(), 0);
    EXPECT_FALSE(app().store().write_back_pending());
    EXPECT_EQ(stored_computed(1, 0), rests ? "154" : "84");
  }
}

// A key that comes while the texts are written back waits for one slice of
// them, not for all: the rest goes after its frame, and all of it before the
// loop ends.
TEST_F(UiLoopTest, AKeyThatComesDuringTheWriteBackStopsIt) {
  std::vector<store::CellChange> column{{0, 0, "1", {}}};
  for (std::uint32_t r = 0; r < 2000; ++r) {
    column.push_back({r, 1, "=A$1+" + std::to_string(r), {}});
  }
  ASSERT_TRUE(app().store().apply(app().sheets().active_name(), column));
  ASSERT_TRUE(app().store().write_back());
  type_at(0, 0, "2");
  ASSERT_TRUE(app().store().write_back_pending());
  const auto texts_written = [this] {
    auto stmt = store::unsettled_conn_of(app().store())
                    .prepare(
                        "SELECT count(*) FROM cell WHERE col = 1 AND computed = CAST(row + 2 "
                        "AS TEXT)");
    EXPECT_TRUE(stmt);
    auto found = stmt ? stmt->step() : store::sqlite::Result<bool>(false);
    return found && *found ? stmt->column_int64(0) : -1;
  };
  std::vector<std::int64_t> written_at_read;
  console.on_read = [&] { written_at_read.push_back(texts_written()); };
  ui::Dispatch dispatch;
  dispatch.normal_visual = [](app::App&, const term::Key& key) {
    return key.ch == U'q' ? ui::KeyOutcome::Quit : ui::KeyOutcome::Continue;
  };
  // The first question finds no key; the key comes during the slice after it.
  console.key_arrives_at = 2;
  console.events = {press(U'x'), press(U'q')};
  ASSERT_TRUE(run_loop(dispatch));
  ASSERT_EQ(written_at_read.size(), 2u);
  EXPECT_GT(written_at_read[0], 0);
  EXPECT_LT(written_at_read[0], 2000) << "the key waited for the whole write-back";
  EXPECT_FALSE(app().store().write_back_pending());
  EXPECT_EQ(texts_written(), 2000);
}

// ---- set-up and restore ----

const std::vector<std::string> kSetUp{"raw on", "alt on", "paste on"};
const std::vector<std::string> kRestore{"raw off", "mouse off", "paste off", "alt off", "cursor"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class UiTerminalTest : public UiLoopTest {
 protected:
  /// The console's log without the loop's own frames and capture switches.
  std::vector<std::string> switches() const {
    std::vector<std::string> out;
    bool in_loop = false;
    for (const std::string& entry : console.log) {
      if (entry.starts_with("frame")) {
        in_loop = true;
        continue;
      }
      if (in_loop && entry == "mouse on") continue;
      out.push_back(entry);
    }
    return out;
  }
};

TEST_F(UiTerminalTest, QuittingRestoresInOrder) {
  console.events = {press(U'x'), press(U'q')};
  ASSERT_TRUE(ui::run_terminal(console, app(), logging_dispatch()));
  EXPECT_EQ(switches(), joined(kSetUp, kRestore));
}

TEST_F(UiTerminalTest, FailedSetUpStepsAreUndone) {
  struct Case {
    std::string failing;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases{
      {"raw on", {"raw on"}},
      {"alt on", {"raw on", "alt on", "alt off", "raw off"}},
      {"paste on", {"raw on", "alt on", "paste on", "paste off", "alt off", "raw off"}},
  };
  for (const Case& c : cases) {
    console = ScriptedConsole{};
    console.failing = {c.failing, "alt off", "raw off"};  // undo failures are ignored
    console.events = {press(U'q')};
    const auto result = ui::run_terminal(console, app(), logging_dispatch());
    ASSERT_FALSE(result) << c.failing;
    EXPECT_EQ(result.error().op, c.failing);
    EXPECT_EQ(console.log, c.log) << c.failing;
  }
}

TEST_F(UiTerminalTest, RestoreTriesEveryStepAndReportsTheFirstFailure) {
  struct Case {
    std::set<std::string> failing;
    bool loop_fails;
    std::string reported;  ///< empty: success
  };
  const std::vector<Case> cases{
      {{"raw off"}, false, "raw off"},
      {{"mouse off"}, false, ""},  // capture off is best effort
      {{"paste off", "cursor"}, false, "paste off"},
      {{"alt off"}, false, "alt off"},
      {{"cursor"}, false, "cursor"},
      {{"raw off", "alt off"}, true, "end of input"},  // the loop's error comes first
      {{}, true, "end of input"},
  };
  for (const Case& c : cases) {
    console = ScriptedConsole{};
    console.failing = c.failing;
    console.events = {press(U'x')};
    if (!c.loop_fails) console.events.push_back(press(U'q'));
    const auto result = ui::run_terminal(console, app(), logging_dispatch());
    if (c.reported.empty()) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().op, c.reported);
    }
    EXPECT_EQ(switches(), joined(kSetUp, kRestore));
  }
}

TEST_F(UiTerminalTest, CaptureTurnedOnIsTurnedOffEvenWithTheSettingOff) {
  ui::Dispatch d = logging_dispatch();
  d.normal_visual = [](app::App& app, const term::Key& key) {
    // The setting goes off and the switch fails: capture may still be on.
    if (key.ch == U'o') app.set_mouse_enabled(false);
    return ui::KeyOutcome::Continue;
  };
  console.failing = {"mouse off"};
  console.events = {press(U'x'), press(U'o')};
  const auto result = ui::run_terminal(console, app(), d);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().op, "mouse off");
  const std::vector<std::string> log = switches();
  EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()), kRestore);
}

TEST_F(UiTerminalTest, ANeverEnabledCaptureWithTheSettingOffIsLeftAlone) {
  app().set_mouse_enabled(false);
  console.events = {press(U'q')};
  ASSERT_TRUE(ui::run_terminal(console, app(), logging_dispatch()));
  EXPECT_EQ(switches(), joined(kSetUp, {"raw off", "paste off", "alt off", "cursor"}));
}

TEST_F(UiTerminalTest, AnExceptionRestoresTheTerminalAndPassesOn) {
  // Thrown by the loop's own step, not by a key's handler (those are contained).
  ui::Dispatch d = logging_dispatch();
  d.first_frame = [](app::App&) { throw std::runtime_error("boom"); };
  console.events = {press(U'x')};
  EXPECT_THROW((void)ui::run_terminal(console, app(), d), std::runtime_error);
  EXPECT_EQ(switches(), joined(kSetUp, kRestore));
}

TEST_F(UiTerminalTest, AFailedDrawRestoresTheTerminal) {
  console.backend_.fail_flush = 1;
  console.events = {press(U'q')};
  const auto result = ui::run_terminal(console, app(), logging_dispatch());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().op, "flush");
  EXPECT_EQ(switches(), joined(kSetUp, kRestore));
}

// ---- the controlling terminal, on a pseudo-terminal ----

/// The editor in a child on a pseudo-terminal: q quits. Answers what it
/// wrote and its exit status.
struct PtyRun {
  std::string output;
  int status = -1;
  int signal = 0;         ///< the signal that ended the child, else 0
  termios modes_after{};  ///< the terminal's settings once the child has gone
};

/// One step of a pseudo-terminal run: `act` runs once `shown` appears in the
/// output after where the step before it ran.
struct PtyStep {
  std::string shown;
  std::function<void(int master, pid_t child)> act;
};

PtyRun run_on_pty(const std::vector<PtyStep>& steps) {
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
  if (child == 0) {
    // A crash the test causes leaves no core file.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    auto store = store::Store::open_in_memory();
    if (!store) ::_exit(3);
    auto app = app::App::create(std::move(*store), ":memory:");
    if (!app) ::_exit(3);
    ui::Dispatch d;
    d.normal_visual = [](app::App&, const term::Key& key) {
      return key.ch == U'q' ? ui::KeyOutcome::Quit : ui::KeyOutcome::Continue;
    };
    ::_exit(ui::run_terminal(*app, d) ? 0 : 1);
  }
  PtyRun run;
  if (child < 0) return run;
  // Held open, so the terminal's settings outlive the child.
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  std::size_t next = 0;
  std::size_t from = 0;
  int status = 0;
  bool gone = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    // Once the child has gone, what it wrote is read to the end and no more.
    if (::poll(&fd, 1, gone ? 0 : 100) <= 0) {
      if (gone) break;
      gone = ::waitpid(child, &status, WNOHANG) == child;
      continue;
    }
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    run.output.append(chunk, static_cast<std::size_t>(n));
    while (next < steps.size() && run.output.find(steps[next].shown, from) != std::string::npos) {
      from = run.output.size();
      steps[next++].act(master, child);
    }
  }
  if (gone || ::waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  if (terminal >= 0) {
    (void)::tcgetattr(terminal, &run.modes_after);
    ::close(terminal);
  }
  ::close(master);
  return run;
}

/// `act` once the first frame is out.
PtyRun run_on_pty(const std::function<void(int master, pid_t child)>& act) {
  return run_on_pty(std::vector<PtyStep>{{"-- NORMAL --", act}});
}

/// True when the sequences appear in `output` in this order, each after the
/// one before (restore steps are looked for from the end).
testing::AssertionResult in_order(const std::string& output, const std::vector<std::string>& seqs,
                                  std::size_t from = 0) {
  std::size_t at = from;
  for (const std::string& seq : seqs) {
    const std::size_t found = output.find(seq, at);
    if (found == std::string::npos) {
      return testing::AssertionFailure() << testing::PrintToString(seq) << " missing after " << at;
    }
    at = found + seq.size();
  }
  return testing::AssertionSuccess();
}

const std::vector<std::string> kSetUpBytes{"\x1b[?1049h", "\x1b[?2004h", "\x1b[>1u"};
const std::vector<std::string> kRestoreBytes{
    "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l", "\x1b[<u", "\x1b[?2004l",
    "\x1b[?1049l", "\x1b[?25h"};

TEST(UiTerminalOnPty, QuitRestoresTheTerminalInOrder) {
  const PtyRun run = run_on_pty([](int master, pid_t) { (void)::write(master, "q", 1); });
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(in_order(run.output, kSetUpBytes));
  const std::size_t frame = run.output.find("-- NORMAL --");
  ASSERT_NE(frame, std::string::npos);
  EXPECT_TRUE(in_order(run.output, kRestoreBytes, frame));
  EXPECT_TRUE(run.output.ends_with("\x1b[?25h"));
}

// SIGTSTP from outside: the terminal is handed back, then taken again, with
// mouse capture, and drawn whole. The child leads a session of its own, an
// orphaned process group in which the kernel discards the stop itself, so
// the editor goes straight on (the stop itself is tested on the signal pipe
// and end to end).
TEST(UiTerminalOnPty, AStopHandsTheTerminalBackAndTakesItAgain) {
  const std::string mouse_on(term::enable_mouse_capture());
  const PtyRun run = run_on_pty({
      {"-- NORMAL --", [](int master, pid_t) { (void)::write(master, "x", 1); }},
      {mouse_on, [](int, pid_t child) { ::kill(child, SIGTSTP); }},
      {"-- NORMAL --", [](int master, pid_t) { (void)::write(master, "q", 1); }},
  });
  EXPECT_EQ(run.status, 0);
  const std::size_t on = run.output.find(mouse_on);
  ASSERT_NE(on, std::string::npos);
  std::vector<std::string> stop_and_continue = kRestoreBytes;
  stop_and_continue.insert(stop_and_continue.end(), kSetUpBytes.begin(), kSetUpBytes.end());
  stop_and_continue.insert(stop_and_continue.end(), {mouse_on, "\x1b[2J", "-- NORMAL --"});
  EXPECT_TRUE(in_order(run.output, stop_and_continue, on + mouse_on.size()));
}

TEST(UiTerminalOnPty, TerminationSignalsRestoreTheTerminal) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    const PtyRun run = run_on_pty([sig](int, pid_t child) { ::kill(child, sig); });
    EXPECT_EQ(run.status, 1) << sig;
    const std::size_t frame = run.output.find("-- NORMAL --");
    ASSERT_NE(frame, std::string::npos);
    EXPECT_TRUE(in_order(run.output, kRestoreBytes, frame)) << sig;
  }
}

// A fault or an abort hands the terminal back as the way out does (its
// bytes, in their order, and the settings from before raw mode) and still
// ends the editor by its signal.
TEST(UiTerminalOnPty, AFatalSignalRestoresTheTerminalAndStillEndsTheEditor) {
  for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    const PtyRun run = run_on_pty({
        {"-- NORMAL --", [](int master, pid_t) { (void)::write(master, "x", 1); }},
        {std::string(term::enable_mouse_capture()),
         [sig](int, pid_t child) { ::kill(child, sig); }},
    });
    const std::size_t on = run.output.find(term::enable_mouse_capture());
    ASSERT_NE(on, std::string::npos);
    EXPECT_TRUE(in_order(run.output, kRestoreBytes, on + term::enable_mouse_capture().size()))
        << testing::PrintToString(run.output.substr(on));
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer its own handler, which takes the signal next,
    // reports a fault and exits.
    EXPECT_EQ(run.signal, sig);
    std::string restore;
    for (const std::string& seq : kRestoreBytes) restore += seq;
    EXPECT_TRUE(run.output.ends_with(restore)) << testing::PrintToString(run.output.substr(on));
#endif
    for (const tcflag_t flag : {tcflag_t{ECHO}, tcflag_t{ICANON}, tcflag_t{ISIG}}) {
      EXPECT_NE(run.modes_after.c_lflag & flag, 0u) << flag;
    }
    EXPECT_NE(run.modes_after.c_oflag & OPOST, 0u);
  }
}

}  // namespace
}  // namespace tabrin::ui
