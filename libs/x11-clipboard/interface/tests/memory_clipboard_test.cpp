// The in-memory stand-in: publications recorded, priming, forced failures.
#include <gtest/gtest.h>

#include "x11_clipboard/clipboard.hpp"

namespace {

using x11clip::MemoryClipboard;

TEST(MemoryClipboard, EmptyOffersNothing) {
  MemoryClipboard clip;
  EXPECT_TRUE(clip.reachable());  // empty, but there
  EXPECT_EQ(clip.get_html().error(), "the clipboard offers no HTML");
  EXPECT_EQ(clip.get_text().error(), "the clipboard offers no text");
  EXPECT_TRUE(clip.published().empty());
}

TEST(MemoryClipboard, SetIsRecordedAndReadBack) {
  MemoryClipboard clip;
  ASSERT_TRUE(clip.set_html("<table>1</table>", "1"));
  // The second publication replaces what is offered but is appended to the record, so the reads
  // below see only "2" while `published` holds both in order.
  ASSERT_TRUE(clip.set_html("<table>2</table>", "2"));
  EXPECT_EQ(clip.get_html().value(), "<table>2</table>");
  EXPECT_EQ(clip.get_text().value(), "2");
  const std::vector<MemoryClipboard::Content> expected{{"<table>1</table>", "1"},
                                                       {"<table>2</table>", "2"}};
  EXPECT_EQ(clip.published(), expected);
}

TEST(MemoryClipboard, PrimedPartsAreOfferedAlone) {
  struct Case {
    std::optional<std::string> html;
    std::optional<std::string> text;
  };
  // HTML alone, text alone, then both present but empty. The last case pins down that an empty
  // string counts as offered content and reads back as a value, unlike an absent part, which reads
  // as an error.
  const Case cases[] = {{"<b>x</b>", std::nullopt}, {std::nullopt, "a\tb"}, {"", ""}};
  for (const Case& c : cases) {
    MemoryClipboard clip;
    clip.prime(c.html, c.text);
    const auto html = clip.get_html();
    const auto text = clip.get_text();
    EXPECT_EQ(html.has_value(), c.html.has_value());
    EXPECT_EQ(text.has_value(), c.text.has_value());
    if (c.html) {
      EXPECT_EQ(*html, *c.html);
    }
    if (c.text) {
      EXPECT_EQ(*text, *c.text);
    }
    // Priming stands for another program's copy, so it must not show up as a publication of ours.
    EXPECT_TRUE(clip.published().empty());
  }
}

TEST(MemoryClipboard, FailureAnswersEveryCallAndChangesNothing) {
  MemoryClipboard clip;
  clip.prime("<i>kept</i>", "kept");
  clip.fail_with("no X11 display");
  EXPECT_EQ(clip.reachable().error(), "no X11 display");
  EXPECT_EQ(clip.set_html("<i>new</i>", "new").error(), "no X11 display");
  EXPECT_EQ(clip.get_html().error(), "no X11 display");
  EXPECT_EQ(clip.get_text().error(), "no X11 display");
  EXPECT_TRUE(clip.published().empty());
  // Clearing the failure uncovers the content primed at the start: reading "kept" and not "new"
  // shows that the refused `set_html` returned before it touched anything.
  clip.fail_with(std::nullopt);
  EXPECT_TRUE(clip.reachable());
  EXPECT_EQ(clip.get_text().value(), "kept");
}

}  // namespace
