// The X11 clipboard against a real server: each test starts its own Xvfb and
// exchanges content with xclip and with small raw-xcb clients. Skipped only
// when Xvfb or xclip is not installed.
#include "x11_clipboard/x11_clipboard.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "x11_test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using x11clip::X11Clipboard;
using x11clip::X11Options;

class X11ClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!x11test::find_program("Xvfb") || !x11test::find_program("xclip"))
      GTEST_SKIP() << "Xvfb or xclip is not installed";
    xvfb_.emplace();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  }

  std::unique_ptr<X11Clipboard> open(X11Options options = {}) {
    options.display = xvfb_->display();
    auto clip = X11Clipboard::open(options);
    EXPECT_TRUE(clip) << clip.error();
    return clip ? std::move(*clip) : nullptr;
  }
  const std::string& display() const { return xvfb_->display(); }

  std::optional<x11test::Xvfb> xvfb_;
};

// Content large enough that both sides must use INCR (over 1 MB, with
// multi-byte characters across piece boundaries).
std::string large_text() {
  std::string s;
  for (int i = 0; s.size() < 1'500'000; ++i)
    s += "row " + std::to_string(i) + "\t\xC3\xA9\xE2\x82\xAC\n";
  return s;
}

TEST(X11ClipboardOpen, WithoutADisplayIsAnErrorText) {
  unsetenv("DISPLAY");
  auto clip = X11Clipboard::open();
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error(), "no X11 display (DISPLAY is not set)");
  X11Options bad;
  bad.display = ":65000";  // nothing listens there
  auto unreachable = X11Clipboard::open(bad);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().rfind("cannot open X11 display :65000: ", 0), 0)
      << unreachable.error();
}

TEST_F(X11ClipboardTest, PublishedContentIsServedInEveryForm) {
  auto clip = open();
  ASSERT_TRUE(clip);
  const std::string html = "<table><tr><td>caf\xC3\xA9</td><td>\xE2\x82\xAC</td></tr></table>";
  const std::string text = "caf\xC3\xA9\t\xE2\x82\xAC\n";
  ASSERT_TRUE(clip->set_html(html, text));
  struct Case {
    std::string target;
    std::string expected;
  };
  const Case cases[] = {
      {"text/html", html},
      {"UTF8_STRING", text},
      {"TEXT", text},
      {"text/plain", text},
      {"STRING", "caf\xE9\t?\n"},
      {"TARGETS",
       "TARGETS\nMULTIPLE\nTIMESTAMP\ntext/html\nUTF8_STRING\ntext/plain\nSTRING\nTEXT\n"},
  };
  for (const Case& c : cases) {
    // xclip turns a STRING answer into UTF-8 itself on output only with -noutf8 off; compare bytes.
    const auto got = x11test::xclip_out(display(), {"-t", c.target});
    ASSERT_TRUE(got) << c.target;
    EXPECT_EQ(*got, c.expected) << c.target;
  }
  // Still served later while the handle is open, with no manager running.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(x11test::xclip_out(display(), {"-t", "text/html"}), html);
  // Our own content answers without asking the server.
  EXPECT_EQ(clip->get_html().value(), html);
  EXPECT_EQ(clip->get_text().value(), text);
}

TEST_F(X11ClipboardTest, MultipleConvertsEachPairAndRefusesUnknownTargets) {
  auto clip = open();
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->set_html("<b>m</b>", "m"));
  const auto got = x11test::convert_multiple(
      display(), {"text/html", "image/png", "UTF8_STRING", "TIMESTAMP", "MULTIPLE"});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 5u);
  ASSERT_TRUE((*got)[0]);
  EXPECT_EQ((*got)[0]->type, "text/html");
  EXPECT_EQ((*got)[0]->bytes, "<b>m</b>");
  EXPECT_FALSE((*got)[1]);
  ASSERT_TRUE((*got)[2]);
  EXPECT_EQ((*got)[2]->type, "UTF8_STRING");
  EXPECT_EQ((*got)[2]->bytes, "m");
  ASSERT_TRUE((*got)[3]);
  EXPECT_EQ((*got)[3]->type, "INTEGER");
  EXPECT_EQ((*got)[3]->bytes.size(), 4u);
  EXPECT_NE((*got)[3]->bytes, std::string(4, '\0'));
  EXPECT_FALSE((*got)[4]);  // MULTIPLE inside MULTIPLE
}

TEST_F(X11ClipboardTest, ReadsWhatAnotherProgramOffers) {
  auto clip = open();
  ASSERT_TRUE(clip);
  {
    const std::string html = "<meta charset=utf-8><table><tr><td>1</td></tr></table>";
    x11test::XclipOwner owner(display(), "text/html", html);
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(clip->get_html().value(), html);
    EXPECT_EQ(clip->get_text().error(), "the clipboard offers no text");
  }
  {
    x11test::XclipOwner owner(display(), "UTF8_STRING", "a\tb\nc \xE2\x82\xAC");
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(clip->get_text().value(), "a\tb\nc \xE2\x82\xAC");
    EXPECT_EQ(clip->get_html().error(), "the clipboard offers no HTML");
  }
  {
    x11test::XclipOwner owner(display(), "STRING", "caf\xE9");
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(clip->get_text().value(), "caf\xC3\xA9");  // Latin-1 read as UTF-8
  }
}

TEST_F(X11ClipboardTest, AnotherProgramTakingTheClipboardEndsOurOwnership) {
  auto clip = open();
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->set_html("<b>ours</b>", "ours"));
  x11test::XclipOwner owner(display(), "UTF8_STRING", "theirs");
  ASSERT_TRUE(owner.ready());
  // The owner thread learns of the loss asynchronously.
  std::string text;
  for (auto deadline = Clock::now() + std::chrono::seconds(3); Clock::now() < deadline;) {
    text = clip->get_text().value_or("");
    if (text == "theirs") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(text, "theirs");
  // Publishing again takes it back.
  ASSERT_TRUE(clip->set_html("<b>again</b>", "again"));
  EXPECT_EQ(x11test::xclip_out(display(), {"-t", "UTF8_STRING"}), "again");
}

TEST_F(X11ClipboardTest, LargeContentGoesIncrementallyBothWays) {
  const std::string big = large_text();
  const std::string big_html = "<table>" + big + "</table>";
  {
    auto clip = open();
    ASSERT_TRUE(clip);
    ASSERT_TRUE(clip->set_html(big_html, big));
    EXPECT_EQ(x11test::xclip_out(display(), {"-t", "text/html"}), big_html);
    EXPECT_EQ(x11test::xclip_out(display(), {"-t", "UTF8_STRING"}), big);
    // A second handle is another client: it reads our INCR with its own.
    auto other = open();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->get_html().value_or("(failed)"), big_html);
    EXPECT_EQ(other->get_text().value_or("(failed)"), big);
  }
  auto clip = open();
  ASSERT_TRUE(clip);
  x11test::XclipOwner owner(display(), "UTF8_STRING", big);
  ASSERT_TRUE(owner.ready());
  const auto got = clip->get_text();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), big.size());
  EXPECT_TRUE(*got == big);
}

TEST_F(X11ClipboardTest, ReadingWithNoOwner) {
  auto clip = open();
  ASSERT_TRUE(clip);
  EXPECT_TRUE(clip->reachable());  // no owner is no failure
  EXPECT_EQ(clip->get_html().error(), "the clipboard is empty");
  EXPECT_EQ(clip->get_text().error(), "the clipboard is empty");
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersTimesOut) {
  auto clip = open();
  ASSERT_TRUE(clip);
  x11test::SilentOwner silent(display());
  const auto start = Clock::now();
  const auto got = clip->get_html();
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the clipboard owner did not answer in time");
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST_F(X11ClipboardTest, ClosingHandsTheContentToAClipboardManager) {
  x11test::FakeManager manager(display(), true);
  ASSERT_TRUE(manager.ready());
  {
    // The hand-over ends as soon as the manager answers; the long bound only
    // keeps a loaded machine from turning a slow answer into a failure.
    X11Options options;
    options.handover_timeout = std::chrono::seconds(15);
    auto clip = open(options);
    ASSERT_TRUE(clip);
    ASSERT_TRUE(clip->set_html("<table><tr><td>kept</td></tr></table>", "kept"));
  }
  const auto saved = manager.saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->first, "<table><tr><td>kept</td></tr></table>");
  EXPECT_EQ(saved->second, "kept");
}

TEST_F(X11ClipboardTest, ASilentManagerDelaysClosingOnlyUpToTheTimeout) {
  x11test::FakeManager manager(display(), false);
  ASSERT_TRUE(manager.ready());
  X11Options options;
  options.handover_timeout = std::chrono::milliseconds(300);
  auto clip = open(options);
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->set_html("<b>x</b>", "x"));
  const auto start = Clock::now();
  clip.reset();
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(X11ClipboardTest, ALostServerGivesErrorTextsNotAnExit) {
  auto clip = open();
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->set_html("<b>x</b>", "x"));
  xvfb_->kill();
  std::expected<void, std::string> set;
  // The owner thread notices the loss asynchronously; until then a publication
  // may still fail on its own write.
  for (auto deadline = Clock::now() + std::chrono::seconds(3); Clock::now() < deadline;) {
    set = clip->set_html("<b>y</b>", "y");
    if (!set) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(set);
  EXPECT_FALSE(set.error().empty());
  const auto got = clip->get_text();
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().empty());
  // Told apart from an empty clipboard: the loss is what callers report.
  const auto reached = clip->reachable();
  ASSERT_FALSE(reached);
  EXPECT_FALSE(reached.error().empty());
  const auto start = Clock::now();
  clip.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(BackgroundX11ClipboardOpen, EveryCallAnswersWhyTheOpeningFailed) {
  unsetenv("DISPLAY");
  X11Options bad;
  bad.display = ":65000";  // nothing listens there
  struct Case {
    X11Options options;
    std::string error_start;
  };
  const Case cases[] = {
      {X11Options{}, "no X11 display (DISPLAY is not set)"},
      {bad, "cannot open X11 display :65000: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_start);
    x11clip::BackgroundX11Clipboard clip(c.options);
    const std::string errors[] = {clip.reachable().error(), clip.set_html("<b>x</b>", "x").error(),
                                  clip.get_html().error(), clip.get_text().error(),
                                  clip.wait_open().error()};
    for (const std::string& error : errors) EXPECT_EQ(error.rfind(c.error_start, 0), 0) << error;
  }
}

TEST_F(X11ClipboardTest, InTheBackgroundAFirstCallWaitsForTheOpening) {
  using Gate = x11test::GatedDisplay;
  const auto delay = std::chrono::milliseconds(300);
  Gate slow(display(), delay, Gate::Then::Relay);
  ASSERT_FALSE(slow.display().empty());
  X11Options options;
  options.display = slow.display();
  {
    const auto start = Clock::now();
    x11clip::BackgroundX11Clipboard clip(options);
    // The server has not answered yet: publishing waits, then succeeds.
    ASSERT_TRUE(clip.set_html("<b>early</b>", "early"));
    EXPECT_GE(Clock::now() - start, delay);
    EXPECT_EQ(x11test::xclip_out(display(), {"-t", "UTF8_STRING"}), "early");
    EXPECT_EQ(clip.get_text().value_or("(failed)"), "early");
    EXPECT_TRUE(clip.reachable());
  }
  {
    // Closed before the opening ended, never used: the opener closes what it
    // opens on its own thread, and closing here does not wait for it.
    const auto start = Clock::now();
    { x11clip::BackgroundX11Clipboard unused(options); }
    EXPECT_LT(Clock::now() - start, delay);
  }
  Gate dropping(display(), delay, Gate::Then::Close);
  ASSERT_FALSE(dropping.display().empty());
  options.display = dropping.display();
  x11clip::BackgroundX11Clipboard lost(options);
  const auto read = lost.get_text();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().rfind("cannot open X11 display " + dropping.display() + ": ", 0), 0)
      << read.error();
  EXPECT_FALSE(lost.set_html("<b>x</b>", "x"));
}

// A server that accepts and does not answer: the first call waits its bound
// and says so, later calls do not wait again, and closing does not hang.
TEST_F(X11ClipboardTest, InTheBackgroundAServerThatDoesNotAnswerHangsNothing) {
  using Gate = x11test::GatedDisplay;
  Gate silent(display(), std::chrono::seconds(5), Gate::Then::Close);
  ASSERT_FALSE(silent.display().empty());
  X11Options options;
  options.display = silent.display();
  options.open_timeout = std::chrono::milliseconds(200);
  const auto start = Clock::now();
  {
    x11clip::BackgroundX11Clipboard clip(options);
    const auto first = clip.get_text();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "the X11 display does not answer: the clipboard is not open");
    EXPECT_GE(Clock::now() - start, options.open_timeout);
    const auto again = Clock::now();
    EXPECT_FALSE(clip.set_html("<b>x</b>", "x"));
    EXPECT_LT(Clock::now() - again, options.open_timeout);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
