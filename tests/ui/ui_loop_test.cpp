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
#include <filesystem>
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
#include "keys_fixture.hpp"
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

// ---- the rows a row or column edit moved ----

/// The cells, formats and widths of the workbook file at `path`, read by a
/// connection of its own, one line a row, after the file's integrity check
/// and the rows that break a foreign key.
std::vector<std::string> file_rows(const std::string& path) {
  std::vector<std::string> out;
  auto conn = store::sqlite::Connection::open(path, SQLITE_OPEN_READONLY);
  EXPECT_TRUE(conn);
  if (!conn) return out;
  for (const char* sql :
       {"PRAGMA integrity_check", "PRAGMA foreign_key_check",
        "SELECT sheet_name, row, col, quote(raw), quote(computed), quote(owner_row), "
        "quote(owner_col) FROM cell ORDER BY sheet_name, row, col",
        "SELECT 'format', sheet_name, row, col, format_json, '', '' FROM cell_format "
        "ORDER BY sheet_name, row, col",
        "SELECT 'width', sheet_name, col, width, '', '', '' FROM column_meta "
        "ORDER BY sheet_name, col"}) {
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return out;
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(stmt->handle()); ++i) {
        line += stmt->column_text(i) + "|";
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

/// A saved workbook file with a sheet of 300 rows (A holds 1 to 300, B =A*2,
/// C =B+1), the sums of A and C in D1 and D2, =SEQUENCE(3,2) in E5, italic
/// B3, bold C4, usd A6 and E 8 wide.
app::App saved_filled_book(const std::string& path) {
  app::App app = testing_support::file_app(path);
  std::vector<store::CellChange> cells;
  for (std::uint32_t r = 0; r < 300; ++r) {
    const std::string n = std::to_string(r + 1);
    cells.push_back({r, 0, n, std::nullopt});
    cells.push_back({r, 1, "=A" + n + "*2", std::nullopt});
    cells.push_back({r, 2, "=B" + n + "+1", std::nullopt});
  }
  cells.push_back({0, 3, "=SUM(A1:A300)", std::nullopt});
  cells.push_back({1, 3, "=SUM(C1:C300)", std::nullopt});
  cells.push_back({4, 4, "=SEQUENCE(3,2)", std::nullopt});
  testing_support::write_cells(app, cells);
  app::put_cursor(app, korel_core::Position{2, 1});
  testing_support::run(app, "fmt italic");
  app::put_cursor(app, korel_core::Position{3, 2});
  testing_support::run(app, "fmt bold");
  app::put_cursor(app, korel_core::Position{5, 0});
  testing_support::run(app, "fmt usd");
  testing_support::run(app, "colwidth E 8");
  testing_support::run(app, "w");
  EXPECT_EQ(app.status().text, "saved");
  return app;
}

/// What the editor showed at one read of the loop: the screen, and whether
/// the rows a row or column edit moved still waited for the database.
struct Read {
  std::vector<std::string> lines;
  bool move_pending = false;
};

/// The editor over the workbook file at `path`, the cursor at `at`, taking
/// `keys` through the loop and the key map with a key waiting at every
/// question, so the loop writes nothing after a frame; with `finish_first`
/// every key's moved rows reach the database right after it is handled.
/// Answers the reads, the first before any key and each next one after a key.
std::vector<Read> run_keys(const std::string& path, korel_core::Position at, std::string_view keys,
                           bool finish_first) {
  app::App app = saved_filled_book(path);
  app::put_cursor(app, at);
  ScriptedConsole console;
  console.keys_waiting = true;
  for (const term::Key& key : testing_support::parse_keys(keys)) console.events.emplace_back(key);
  std::vector<Read> reads;
  console.on_read = [&] {
    reads.push_back({console.backend_.screen.lines(), app.store().move_pending()});
  };
  const ui::Dispatch keymap = ui::key_dispatch();
  ui::Dispatch dispatch = keymap;
  const auto finishing = [&](const ui::KeyHandler& handler) {
    return [&, handler](app::App& a, const term::Key& key) {
      const ui::KeyOutcome outcome = handler(a, key);
      if (finish_first && a.store().move_pending()) {
        EXPECT_TRUE(a.store().write_back());
      }
      return outcome;
    };
  };
  dispatch.normal_visual = finishing(keymap.normal_visual);
  dispatch.prompt = finishing(keymap.prompt);
  dispatch.insert = finishing(keymap.insert);
  auto terminal = tui::Terminal::full_screen(console.backend());
  EXPECT_TRUE(terminal);
  if (terminal) {
    EXPECT_TRUE(ui::run_loop(*terminal, console, app, dispatch));
  }
  EXPECT_FALSE(app.store().write_back_pending());
  return reads;
}

/// A line of the screen without its right border and the blanks before it.
std::string trimmed(std::string line) {
  if (line.ends_with("│")) line.resize(line.size() - std::string_view("│").size());
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

/// The header and the rows of the grid, as drawn.
std::vector<std::string> grid_of(const Read& read) {
  return {read.lines.begin() + 4, read.lines.begin() + 22};
}

/// Fails unless the screen holds `line` (trimmed), and says what it holds.
testing::AssertionResult shows(const Read& read, const std::string& line) {
  for (const std::string& drawn : read.lines) {
    if (trimmed(drawn) == line) return testing::AssertionSuccess();
  }
  std::string screen;
  for (const std::string& drawn : read.lines) screen += drawn + "\n";
  return testing::AssertionFailure() << "no line " << line << " in\n" << screen;
}

// The rows a row edit moved go right after its frame, without the rest the
// computed texts wait for (here a key always comes within it), in slices
// that stop once a key waits: that key is taken with the rest still waiting,
// and the way out writes it.
TEST_F(UiLoopTest, TheMovedRowsGoRightAfterTheFrameInSlicesThatStopForAKey) {
  for (const bool key_comes : {false, true}) {
    SCOPED_TRACE(key_comes ? "a key comes during the slices" : "no key comes");
    start_as(":memory:");
    console = ScriptedConsole{};
    std::vector<store::CellChange> column;
    for (std::uint32_t r = 0; r < 900; ++r) {
      const std::string n = std::to_string(r + 1);
      column.push_back({r, 0, n, {}});
      column.push_back({r, 1, "=A" + n + "*2", {}});
    }
    ASSERT_TRUE(app().store().apply(app().sheets().active_name(), column));
    ASSERT_TRUE(app().store().write_back());
    put_cursor(app(), korel_core::Position{0, 0});
    testing_support::run(app(), "row ins above");
    ASSERT_EQ(app().status().text, "Inserted row");
    ASSERT_TRUE(app().store().move_pending());
    // Row r holds r once moved, r + 1 before.
    const auto rows_moved = [this] {
      auto stmt =
          store::unsettled_conn_of(app().store())
              .prepare("SELECT count(*) FROM cell WHERE col = 0 AND raw = CAST(row AS TEXT)");
      EXPECT_TRUE(stmt);
      auto found = stmt ? stmt->step() : store::sqlite::Result<bool>(false);
      return found && *found ? stmt->column_int64(0) : -1;
    };
    ASSERT_EQ(rows_moved(), 0);
    struct Seen {
      std::int64_t rows_moved;
      bool move_pending;
      std::string row_2;
    };
    std::vector<Seen> seen;
    console.on_read = [&] {
      seen.push_back({rows_moved(), app().store().move_pending(),
                      trimmed(console.backend_.screen.lines()[6])});
    };
    console.key_within_rest = true;
    // The loop's own look finds no key, nor the one before the first slice.
    if (key_comes) console.key_arrives_at = 3;
    console.events = {press(U'x'), press(U'q')};
    ASSERT_TRUE(run_loop(logging_dispatch()));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(taken, (std::vector<std::string>{"normal:x", "normal:q"}));
    for (const Seen& read : seen) EXPECT_EQ(read.row_2, "│   2             1            2");
    if (key_comes) {
      EXPECT_GT(seen[0].rows_moved, 0);
      EXPECT_LT(seen[0].rows_moved, 900) << "the key waited for every moved row";
      EXPECT_TRUE(seen[0].move_pending);
      EXPECT_EQ(seen[1].rows_moved, seen[0].rows_moved);
    } else {
      EXPECT_EQ(seen[0].rows_moved, 900);
      EXPECT_FALSE(seen[0].move_pending);
    }
    EXPECT_TRUE(console.rests_asked.empty());
    EXPECT_FALSE(app().store().write_back_pending());
    EXPECT_EQ(rows_moved(), 900);
    taken.clear();
  }
}

// A row or column edit on a file workbook draws its moved and recalculated
// cells while their rows still wait for the database; the keys after it are
// taken at once: an undo says the history ended with the edit, a move, a
// save that holds everything, then an edit of a cell with its undo and redo,
// and a quit without saving. Every frame and the saved file are those of the
// same keys with the moved rows written right after each key.
TEST(UiLoopMovedRows, AreDrawnAtOnceAndSavedAsIfWrittenFirst) {
  struct Case {
    const char* name;
    korel_core::Position at;
    const char* edit;
    std::vector<std::string> drawn;  ///< lines of the frame after the edit
    const char* typed;               ///< keys that edit the cell one row down
    std::vector<std::string> drawn_typed;
    std::size_t cells;                            ///< stored in the saved file
    std::vector<std::string> saved;               ///< among its cells (file_rows)
    std::vector<std::string> formats_and_widths;  ///< its own, all
  };
  const Case cases[] = {
      {"row inserted above",
       {2, 0},
       ":row ins above<Enter>",
       {"│A3:", "│   1             1            2            3        45150", "│   3",
        "│   4             3            6            7",
        "│   6             5           10           11                     1",
        "│   7         $6.00           12           13                     3",
        " -- NORMAL -- A3                                                 Inserted row"},
       "s1000<Enter>",
       {"│   1             1            2            3        46147",
        "│   2             2            4            5        92594",
        "│   4          1000         2000         2001"},
       908,
       {"Sheet1|0|3|'=SUM(A1:A301)'|'45150'|NULL|NULL|", "Sheet1|3|1|'=A4*2'|'6'|NULL|NULL|",
        "Sheet1|300|2|'=B301+1'|'601'|NULL|NULL|", "Sheet1|5|4|'=SEQUENCE(3,2)'|'1'|5|4|",
        "Sheet1|7|5|''|'6'|5|4|"},
       {"format|Sheet1|3|1|{\"i\":true}|||", "format|Sheet1|4|2|{\"b\":true}|||",
        "format|Sheet1|6|0|{\"n\":{\"k\":\"usd\",\"d\":2}}|||", "width|Sheet1|4|8||||"}},
      {"row deleted",
       {2, 0},
       ":row del<Enter>y",
       {"│A3: 4", "│   1             1            2            3        45147",
        "│   2             2            4            5        90593",
        "│   3             4            8            9",
        "│   4             5           10           11                     1",
        "│   5         $6.00           12           13                     3",
        " -- NORMAL -- A3                                                Deleted row 3"},
       "s1000<Enter>",
       {"│   1             1            2            3        46142",
        "│   4          1000         2000         2001                     1"},
       905,
       {"Sheet1|0|3|'=SUM(A1:A299)'|'45147'|NULL|NULL|", "Sheet1|2|1|'=A3*2'|'8'|NULL|NULL|",
        "Sheet1|298|2|'=B299+1'|'601'|NULL|NULL|", "Sheet1|3|4|'=SEQUENCE(3,2)'|'1'|3|4|",
        "Sheet1|5|5|''|'6'|3|4|"},
       {"format|Sheet1|2|2|{\"b\":true}|||", "format|Sheet1|4|0|{\"n\":{\"k\":\"usd\",\"d\":2}}|||",
        "width|Sheet1|4|8||||"}},
      {"column inserted left",
       {0, 1},
       ":col ins left<Enter>",
       {"│B1:", "│           A            B            C            D            E",
        "│   1             1                         2            3        45150",
        "│   6         $6.00                        12           13",
        " -- NORMAL -- B1                                              Inserted column"},
       "s=C2*10<Enter>",
       {"│   2             2           40            4            5        90600"},
       908,
       {"Sheet1|0|4|'=SUM(A1:A300)'|'45150'|NULL|NULL|", "Sheet1|1|2|'=A2*2'|'4'|NULL|NULL|",
        "Sheet1|299|3|'=C300+1'|'601'|NULL|NULL|", "Sheet1|4|5|'=SEQUENCE(3,2)'|'1'|4|5|",
        "Sheet1|6|6|''|'6'|4|5|"},
       {"format|Sheet1|2|2|{\"i\":true}|||", "format|Sheet1|3|3|{\"b\":true}|||",
        "format|Sheet1|5|0|{\"n\":{\"k\":\"usd\",\"d\":2}}|||", "width|Sheet1|5|8||||"}},
      {"column deleted",
       {0, 1},
       ":col del<Enter>y",
       {"│B1: =#REF!+1", "│           A            B            C          D          E",
        "│   1             1 #REF!               45150",
        "│   5             5 #REF!                            1            2",
        " -- NORMAL -- B1                                               Deleted column"},
       "s=A2*5<Enter>",
       {"│   2             2           10 #REF!"},
       608,
       {"Sheet1|0|2|'=SUM(A1:A300)'|'45150'|NULL|NULL|",
        "Sheet1|1|2|'=SUM(B1:B300)'|'#REF!'|NULL|NULL|",
        "Sheet1|299|1|'=#REF!+1'|'#REF!'|NULL|NULL|", "Sheet1|4|3|'=SEQUENCE(3,2)'|'1'|4|3|",
        "Sheet1|6|4|''|'6'|4|3|"},
       {"format|Sheet1|3|1|{\"b\":true}|||", "format|Sheet1|5|0|{\"n\":{\"k\":\"usd\",\"d\":2}}|||",
        "width|Sheet1|3|8||||"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keys = std::string(c.edit) + "uj:w<Enter>" + c.typed + "u<C-r>:q!<Enter>";
    // The read after a key is the one of its index plus one.
    const std::size_t edited = testing_support::parse_keys(c.edit).size();
    const std::size_t undone = edited + 1;
    const std::size_t moved = edited + 2;
    const std::size_t saved = moved + 3;
    const std::size_t typed = saved + testing_support::parse_keys(c.typed).size();
    testing_support::TempDir dir;
    const std::string path = dir.file("book.tabrin");
    const std::vector<Read> reads = run_keys(path, c.at, keys, false);
    ASSERT_EQ(reads.size(), testing_support::parse_keys(keys).size());
    const std::vector<std::string> file = file_rows(path);

    for (const std::string& line : c.drawn) EXPECT_TRUE(shows(reads[edited], line));
    for (const std::size_t i : {edited, undone, moved}) {
      EXPECT_TRUE(reads[i].move_pending) << "read " << i;
    }
    EXPECT_TRUE(trimmed(reads[undone].lines[23]).ends_with("  Nothing to undo"));
    EXPECT_EQ(grid_of(reads[undone]), grid_of(reads[edited]));
    EXPECT_TRUE(
        trimmed(reads[moved].lines[23])
            .starts_with(" -- NORMAL -- " + korel_core::a1::cell_id({c.at.row + 1, c.at.col})));
    EXPECT_TRUE(trimmed(reads[saved].lines[23]).ends_with("  saved"));
    EXPECT_FALSE(reads[saved].move_pending);
    EXPECT_EQ(grid_of(reads[saved]), grid_of(reads[edited]));
    for (const std::string& line : c.drawn_typed) EXPECT_TRUE(shows(reads[typed], line));
    EXPECT_TRUE(trimmed(reads[typed + 1].lines[23]).ends_with("  Undo"));
    EXPECT_EQ(grid_of(reads[typed + 1]), grid_of(reads[edited]));
    EXPECT_TRUE(trimmed(reads[typed + 2].lines[23]).ends_with("  Redo"));
    EXPECT_EQ(grid_of(reads[typed + 2]), grid_of(reads[typed]));

    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[0], "ok|");
    // No row breaks a foreign key: the cells come next.
    EXPECT_EQ(file[1], "Sheet1|0|0|'1'|'1'|NULL|NULL|");
    EXPECT_EQ(std::count_if(file.begin(), file.end(),
                            [](const std::string& row) { return row.starts_with("Sheet1|"); }),
              c.cells);
    for (const std::string& row : c.saved) {
      EXPECT_NE(std::find(file.begin(), file.end(), row), file.end()) << row;
    }
    const auto last_cell = std::find_if(file.begin(), file.end(), [](const std::string& row) {
      return row.starts_with("format|") || row.starts_with("width|");
    });
    EXPECT_EQ(std::vector<std::string>(last_cell, file.end()), c.formats_and_widths);

    // The same keys over the same file, each key's moved rows written at once.
    ASSERT_TRUE(std::filesystem::remove(path));
    const std::vector<Read> finished = run_keys(path, c.at, keys, true);
    ASSERT_EQ(finished.size(), reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].lines, finished[i].lines) << "read " << i;
      EXPECT_FALSE(finished[i].move_pending) << "read " << i;
    }
    EXPECT_EQ(file, file_rows(path));
  }
}

// Whatever comes right after a row insertion, while its moved rows wait,
// draws and saves what it does once they are written: an export of the same
// sheet, a width, a format, another sheet and back, a search, a yank and a
// put, a cleared cell.
TEST(UiLoopMovedRows, WhatComesNextSeesTheMovedRows) {
  struct Case {
    const char* keys;
  };
  const Case cases[] = {
      {":w out.csv<Enter>"},
      {":colwidth A 20<Enter>"},
      {":fmt bold<Enter>"},
      {":tabnew Two<Enter>ix<Enter>gT"},
      {"/599<Enter>"},
      {"jyyggP"},
      {"jx"},
      {"jVjd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    testing_support::TempDir dir;
    const std::string path = dir.file("book.tabrin");
    std::string keys = std::string(":row ins above<Enter>") + c.keys + ":w<Enter>:q<Enter>";
    // The export goes beside the workbook.
    const std::size_t export_at = keys.find("out.csv");
    if (export_at != std::string::npos) {
      keys.replace(export_at, std::string_view("out.csv").size(), dir.file("out.csv"));
    }
    const std::vector<Read> reads = run_keys(path, {2, 0}, keys, false);
    EXPECT_TRUE(reads[testing_support::parse_keys(":row ins above<Enter>").size()].move_pending);
    const std::vector<std::string> file = file_rows(path);
    const std::string csv = testing_support::read_file(dir.file("out.csv"));
    EXPECT_EQ(csv.empty(), export_at == std::string::npos);
    ASSERT_TRUE(std::filesystem::remove(path));
    std::filesystem::remove(dir.file("out.csv"));
    const std::vector<Read> finished = run_keys(path, {2, 0}, keys, true);
    ASSERT_EQ(finished.size(), reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].lines, finished[i].lines) << "read " << i;
    }
    EXPECT_EQ(file, file_rows(path));
    EXPECT_EQ(csv, testing_support::read_file(dir.file("out.csv")));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[0], "ok|");
    EXPECT_TRUE(file[1].starts_with("Sheet1|0|0|")) << "a row breaks a foreign key";
  }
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
