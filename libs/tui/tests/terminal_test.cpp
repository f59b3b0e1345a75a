// The terminal's frames: the exact bytes of a diff, nothing sent for an
// unchanged frame, the cursor, resizing, and the in-memory backend.
#include "tui/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tui/ansi_backend.hpp"
#include "tui/memory_backend.hpp"
#include "tui/widgets.hpp"

namespace {

using tui::Attr;
using tui::Color;
using tui::Frame;
using tui::Style;

// The write end for an AnsiBackend and what reached the read end so far.
struct Capture {
  int r = -1, w = -1;
  Capture() {
    int fds[2];
    // The write end stays open during a test, so a blocking read would wait forever once the pipe
    // is empty. O_NONBLOCK makes it return -1, which ends the loop in take.
    if (pipe2(fds, O_NONBLOCK) == 0) r = fds[0], w = fds[1];
  }
  ~Capture() {
    close(r);
    close(w);
  }
  std::string take() const {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(r, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

// Buffer positions count from 0 and escape sequences from 1: column 1 of row 0 is sent as 1;2H,
// column 4 of row 1 as 2;5H.
void paint_ab_c(Frame& f, Style ab, Style c) {
  f.buffer().put_text(1, 0, "ab", ab, 2);
  f.buffer().put_text(4, 1, "c", c, 1);
}

TEST(AnsiFlush, SendsOnlyChangedCellsWithMinimalAttributes) {
  Capture cap;
  tui::AnsiBackend backend(cap.w);
  tui::Terminal terminal(backend, term::Size{6, 2});
  ASSERT_TRUE(terminal.draw([](Frame&) {}).has_value());
  EXPECT_EQ(cap.take(), "\x1b[0m\x1b[2J\x1b[?25l");  // the first frame clears the screen

  const Style ab = Style{}.with_fg(Color::rgb(1, 2, 3)).with(Attr::Bold);
  // Moving from bold with a foreground colour to this style would need 22 and 39 to turn those
  // off; a single 0 does both, and all of the new style follows it.
  const Style c =
      Style{}
          .with_bg(Color::rgb(10, 20, 30))
          .with(Attr::Dim | Attr::Italic | Attr::Underline | Attr::Reverse | Attr::Strike);
  ASSERT_TRUE(terminal.draw([&](Frame& f) { paint_ab_c(f, ab, c); }).has_value());
  EXPECT_EQ(cap.take(),
            "\x1b[1;2H\x1b[1;38;2;1;2;3mab"                // changes from the default pen
            "\x1b[2;5H\x1b[0;2;3;4;7;9;48;2;10;20;30mc");  // a reset is shorter here

  // Only c differs from the last frame, so ab is not sent. The pen still has c's old style, so 24,
  // 27 and 29 (underline, reverse and strike off) are enough and the background is not repeated.
  const Style c2 = Style{}.with_bg(Color::rgb(10, 20, 30)).with(Attr::Dim | Attr::Italic);
  ASSERT_TRUE(terminal.draw([&](Frame& f) { paint_ab_c(f, ab, c2); }).has_value());
  EXPECT_EQ(cap.take(), "\x1b[2;5H\x1b[24;27;29mc");  // three attributes off

  ASSERT_TRUE(terminal.draw([&](Frame& f) { paint_ab_c(f, ab, c2); }).has_value());
  EXPECT_EQ(cap.take(), "");  // an unchanged frame writes nothing at all
}

TEST(AnsiFlush, MovesForwardWithinARowAndPlacesTheCursor) {
  Capture cap;
  tui::AnsiBackend backend(cap.w);
  tui::Terminal terminal(backend, term::Size{20, 1});
  ASSERT_TRUE(terminal.draw([](Frame&) {}).has_value());
  cap.take();
  ASSERT_TRUE(terminal
                  .draw([](Frame& f) {
                    // The row traced: a leaves the cursor at column 1 and one step forward reaches
                    // 2; 日 is two columns wide and ends at 4, and 5 more reach z at 9. The cursor
                    // at 3 then goes out as 1;4H.
                    f.buffer().put_text(0, 0, "a", {}, 1);
                    f.buffer().put_text(2, 0, "日", {}, 2);
                    f.buffer().put_text(9, 0, "z", {}, 1);
                    f.set_cursor(3, 0);
                  })
                  .has_value());
  EXPECT_EQ(cap.take(), "\x1b[1;1Ha\x1b[C日\x1b[5Cz\x1b[1;4H\x1b[?25h");
  ASSERT_TRUE(terminal
                  .draw([](Frame& f) {
                    f.buffer().put_text(0, 0, "a", {}, 1);
                    f.buffer().put_text(2, 0, "日", {}, 2);
                    f.buffer().put_text(9, 0, "z", {}, 1);
                    f.set_cursor(3, 0);
                  })
                  .has_value());
  EXPECT_EQ(cap.take(), "");  // same cells, same cursor
}

TEST(AnsiFlush, NeutralisedTextCannotEscape) {
  Capture cap;
  tui::AnsiBackend backend(cap.w);
  tui::Terminal terminal(backend, term::Size{40, 1});
  ASSERT_TRUE(terminal
                  .draw([](Frame& f) {
                    // The text holds a clipboard write, a screen clear and a cursor query begun by
                    // U+009B, the one-character form of ESC [. The literal is split because a 6
                    // straight after \x9b would be read as part of the hex escape.
                    f.buffer().put_text(0, 0,
                                        "\x1b]52;c;aGk=\x07\x1b[2J\xC2\x9b"
                                        "6n",
                                        {}, 40);
                  })
                  .has_value());
  const std::string out = cap.take();
  // Cuts away the terminal's own sequences: 6 is the length of the cursor move to 1;1, and the
  // last cursor hide ends the cells.
  const std::size_t from = out.find("\x1b[1;1H") + 6;
  const std::string cells = out.substr(from, out.rfind("\x1b[?25l") - from);
  EXPECT_EQ(cells.find('\x1b'), std::string::npos) << cells;
  EXPECT_EQ(cells.find('\x07'), std::string::npos);
  EXPECT_EQ(cells.find("\xC2\x9b"), std::string::npos);
}

TEST(MemoryTerminal, KeepsTheScreenAndSendsNothingForAnUnchangedFrame) {
  tui::MemoryBackend backend(12, 3);
  auto terminal = tui::Terminal::full_screen(backend);
  ASSERT_TRUE(terminal.has_value());
  const auto paint = [](Frame& f) {
    f.render(tui::Block{.title = tui::Line("T")}, f.area());
    f.render(tui::Paragraph{.lines = {tui::Line("hi", Style{}.with(Attr::Bold))}},
             tui::Rect{1, 1, 10, 1});
    f.set_cursor(3, 1);
  };
  ASSERT_TRUE(terminal->draw(paint).has_value());
  EXPECT_EQ(backend.lines(),
            (std::vector<std::string>{"┌T─────────┐", "│hi        │", "└──────────┘"}));
  EXPECT_EQ(backend.screen().at(1, 1).attrs, Attr::Bold);
  EXPECT_TRUE(backend.cursor_visible());
  EXPECT_EQ(backend.cursor(), (tui::Position{3, 1}));
  // cells_drawn keeps counting over frames, so an equal number after the second draw means that no
  // cell was sent.
  const std::size_t drawn = backend.cells_drawn();
  ASSERT_TRUE(terminal->draw(paint).has_value());
  EXPECT_EQ(backend.cells_drawn(), drawn);
  ASSERT_TRUE(terminal->draw([](Frame&) {}).has_value());
  EXPECT_FALSE(backend.cursor_visible());
  EXPECT_EQ(backend.lines(), (std::vector<std::string>(3, std::string(12, ' '))));
}

TEST(MemoryTerminal, FollowsASizeChangeWithAFullRedraw) {
  tui::MemoryBackend backend(4, 1);
  auto terminal = tui::Terminal::full_screen(backend);
  ASSERT_TRUE(terminal.has_value());
  // The text is clipped to the frame's own width, so the row shows which size the frame had: abcd
  // at 4 columns, abcdef at 6.
  const auto paint = [](Frame& f) { f.buffer().put_text(0, 0, "abcdefgh", {}, f.area().width); };
  ASSERT_TRUE(terminal->draw(paint).has_value());
  EXPECT_EQ(backend.lines(), (std::vector<std::string>{"abcd"}));
  // Only the backend is told; the next draw has to notice the new size by itself.
  backend.resize(6, 2);
  ASSERT_TRUE(terminal->draw(paint).has_value());
  EXPECT_EQ(terminal->size(), (term::Size{6, 2}));
  EXPECT_EQ(backend.lines(), (std::vector<std::string>{"abcdef", "      "}));
}

// A backend whose flush fails once, as a terminal gone away would.
class FailingBackend : public tui::MemoryBackend {
 public:
  using MemoryBackend::MemoryBackend;
  bool fail = false;
  std::expected<void, term::IoError> flush() override {
    if (fail)
      return std::unexpected(term::IoError{"write", std::make_error_code(std::errc::io_error)});
    return MemoryBackend::flush();
  }
};

TEST(MemoryTerminal, AFailedFlushIsReportedAndTheNextFrameStartsAfresh) {
  FailingBackend backend(3, 1);
  tui::Terminal terminal(backend, term::Size{3, 1});
  const auto paint = [](Frame& f) { f.buffer().put_text(0, 0, "xyz", {}, 3); };
  backend.fail = true;
  auto failed = terminal.draw(paint);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "write: Input/output error");
  backend.fail = false;
  // Counted after the failed draw, which may have passed cells on before its flush. The same
  // picture would normally send 0 cells; 3 more show that the failed frame was not taken as shown.
  const std::size_t before = backend.cells_drawn();
  ASSERT_TRUE(terminal.draw(paint).has_value());
  EXPECT_EQ(backend.cells_drawn(), before + 3);  // sent again in full
  EXPECT_EQ(backend.lines(), (std::vector<std::string>{"xyz"}));
}

}  // namespace
