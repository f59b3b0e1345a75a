// The clipboard bridge over an in-memory clipboard: what a copy or cut
// publishes, pasting HTML tables and plain text, the rule that a cut clears
// its cells only when its own table comes back, and failures as status texts.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <x11_clipboard/clipboard.hpp>

#include "app/shell_payload.hpp"
#include "app_fixture.hpp"
#include "cmds_fixture.hpp"

namespace tabrin::app {
namespace {

using testing_support::ClipboardAppTest;

// Puts the cursor and the selection where a test needs them. Tests that paste several times in one
// body call `move_to` between steps, so that an old selection cannot change what the next copy or
// paste covers.
class ClipboardTest : public ClipboardAppTest {
 protected:
  // A visual block from `from` to `to`, cursor on `to`.
  void select_block(Position from, Position to) {
    // The cursor has to stand on `from` before visual mode starts, because the block is anchored
    // there. The second move then stretches it to `to`, which may lie above or left of `from`.
    put_cursor(app(), from);
    app().enter_visual(VisualKind::Block);
    put_cursor(app(), to);
  }

  void move_to(Position at) {
    // Visual mode ends before the move. Otherwise the move would stretch the selection, and a text
    // paste would fill that selection instead of one cell.
    app().exit_visual();
    put_cursor(app(), at);
  }

  // Fills rows 0..2, columns 0..1 with "r{row}c{col}".
  void fill_block() {
    for (std::uint32_t r = 0; r < 3; ++r) {
      for (std::uint32_t c = 0; c < 2; ++c)
        type_at(r, c, "r" + std::to_string(r) + "c" + std::to_string(c));
    }
  }
};

TEST_F(ClipboardTest, CopyPublishesTheSelectionAsHtmlAndTextAndReportsItsSize) {
  struct Case {
    const char* name;
    Position from, to;
    bool cut;
    const char* status;
    CellRect rect;
  };
  // `rect` gives the first row, first column, last row and last column, all inclusive, so {0, 0,
  // 2, 1} is 3 rows by 2 columns and reads "3x2". The last case selects from (2, 1) back to (0, 0)
  // and expects the same rectangle, so the corners are put in order before they are stored.
  const Case cases[] = {
      {"single cell", {1, 1}, {1, 1}, false, "Copied cell", {1, 1, 1, 1}},
      {"single cell cut", {1, 1}, {1, 1}, true, "Cut cell", {1, 1, 1, 1}},
      {"block", {0, 0}, {2, 1}, false, "Copied 3x2 range", {0, 0, 2, 1}},
      {"block cut from the far corner", {2, 1}, {0, 0}, true, "Cut 3x2 range", {0, 0, 2, 1}},
  };
  fill_block();
  // Replaces "r1c1" with a formula whose raw text and value (`r0c0<x>`) both hold markup
  // characters, so every case here publishes a cell that HTML has to escape.
  type_at(1, 1, "=A1&\"<x>\"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The single cell cases run outside visual mode, which covers a copy without a selection: it
    // takes the cell under the cursor.
    if (c.from == c.to) {
      move_to(c.from);
    } else {
      select_block(c.from, c.to);
    }
    // Both renderings are taken before the copy, from the same selection. The copy must publish
    // exactly these two strings, and a cut must publish the same as a copy.
    const std::string html = app().yank_html();
    const std::string tsv = app().yank_tsv();
    // The clipboard keeps what earlier cases published, so the test counts growth. One copy adds
    // exactly one entry, which carries the HTML and the text together.
    const std::size_t before = clip().published().size();
    app().copy_selection_to_clipboard(c.cut);
    EXPECT_EQ(app().status().text, c.status);
    ASSERT_EQ(clip().published().size(), before + 1);
    EXPECT_EQ(clip().published().back(), (x11clip::MemoryClipboard::Content{html, tsv}));
    // This has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(app().registers().copied());
    EXPECT_EQ(*app().registers().copied(), (CopiedRect{c.rect, c.cut}));
  }
}

TEST_F(ClipboardTest, CopyInVisualModeKeepsTheModeTheSelectionAndTheRegister) {
  fill_block();
  put_cursor(app(), {0, 0});
  // The register first gets the single cell A1. If the later clipboard copy wrote its 3x2 block
  // into the register as well, the grids compared at the end would differ.
  app().yank_selection();
  const auto register_before = app().registers().yanked();
  select_block({0, 0}, {2, 1});
  app().copy_selection_to_clipboard(false);
  EXPECT_TRUE(app().mode().is(ModeKind::Visual));
  EXPECT_TRUE(app().view().selecting());
  EXPECT_EQ(app().view().cursor(), (Position{2, 1}));
  EXPECT_EQ(app().registers().yanked()->grid, register_before->grid);
}

TEST_F(ClipboardTest, CutIsClearedByThePasteOfItsOwnTableInOneUndoStep) {
  fill_block();
  select_block({0, 0}, {2, 1});
  app().copy_selection_to_clipboard(true);
  EXPECT_EQ(stored_raw(0, 0), "r0c0") << "a cut clears nothing before the paste";
  // From (0, 0) to (5, 3) the block moves five rows down and three columns right, so its last cell
  // (2, 1) lands on (7, 4). Source and target do not overlap, so cleared and written cells can be
  // checked apart.
  move_to({5, 3});
  app().paste_from_clipboard();
  EXPECT_EQ(app().status().text, "Pasted 3x2 range");
  // A paste that succeeds uses up the cut, so no rectangle stays marked. A plain copy keeps its
  // mark, as ACopyStaysMarkedAfterPastes shows.
  EXPECT_FALSE(app().registers().copied());
  EXPECT_EQ(stored_raw(5, 3), "r0c0");
  EXPECT_EQ(stored_raw(7, 4), "r2c1");
  EXPECT_FALSE(stored_raw(0, 0));
  EXPECT_FALSE(stored_raw(2, 1));
  // One undo has to bring back the cut cells and remove the pasted ones. If clearing and writing
  // were separate steps, it would restore only one side.
  app().undo();
  EXPECT_EQ(stored_raw(0, 0), "r0c0");
  EXPECT_EQ(stored_raw(2, 1), "r2c1");
  EXPECT_FALSE(stored_raw(5, 3));
}

TEST_F(ClipboardTest, ALaterCopyCancelsAPendingCut) {
  using Clip = x11clip::MemoryClipboard;
  struct Case {
    const char* name;
    void (*later_copy)(App&, Clip&);
    const char* pasted_at_d6;
  };
  // Each case puts something else on the clipboard between the cut and the paste. The last one
  // repeats the text of the first cut cell in a table of its own: equal cell text is not enough to
  // count as the table the cut published, so the source must stay.
  const Case cases[] = {
      {"a yank here publishes another table",
       [](App& a, Clip&) {
         put_cursor(a, {9, 9});
         a.enter_visual(VisualKind::Block);
         a.visual_yank();
       },
       "other"},
      {"another program copies a table",
       [](App&, Clip& c) { c.prime("<table><tr><td>theirs</td></tr></table>", "theirs"); },
       "theirs"},
      {"another program copies text", [](App&, Clip& c) { c.prime(std::nullopt, "plain"); },
       "plain"},
      {"another program copies a look-alike table",
       [](App&, Clip& c) { c.prime("<table><tr><td>r0c0</td></tr></table>", "r0c0"); }, "r0c0"},
  };
  // (9, 9) lies outside the cut block and the paste target, so "other" can reach D6 only through
  // the yank in the first case.
  type_at(9, 9, "other");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block is written again for each case, so a source cell wrongly cleared in one case does
    // not make the following ones fail too.
    fill_block();
    select_block({0, 0}, {2, 1});
    app().copy_selection_to_clipboard(true);
    app().exit_visual();
    c.later_copy(app(), clip());
    move_to({5, 3});
    app().paste_from_clipboard();
    EXPECT_EQ(stored_raw(5, 3), c.pasted_at_d6);
    EXPECT_EQ(stored_raw(0, 0), "r0c0") << "the cut cells stay";
    EXPECT_EQ(stored_raw(2, 1), "r2c1");
    EXPECT_FALSE(app().registers().copied()) << "the cut is no longer pending";
  }
}

TEST_F(ClipboardTest, ACopyStaysMarkedAfterPastes) {
  fill_block();
  select_block({0, 0}, {1, 1});
  app().copy_selection_to_clipboard(false);
  // The same copy is pasted twice. The second paste starts at (9, 0), so the block's last cell
  // "r1c1" ends up at (10, 1), which is checked below.
  for (Position at : {Position{6, 0}, Position{9, 0}}) {
    move_to(at);
    app().paste_from_clipboard();
    EXPECT_EQ(app().status().text, "Pasted 2x2 range");
  }
  EXPECT_EQ(app().registers().copied(), (CopiedRect{{0, 0, 1, 1}, false}));
  EXPECT_EQ(stored_raw(0, 0), "r0c0");
  EXPECT_EQ(stored_raw(10, 1), "r1c1");
}

TEST_F(ClipboardTest, CopiedFormulasMoveAndTextsSurviveTheRoundTrip) {
  type_at(0, 0, "5");
  type_at(0, 1, "=A1*2");
  // This text holds an ampersand, angle brackets and both kinds of quotes, so it comes back
  // unchanged only if escaping on the way out and decoding on the way in match.
  type_at(1, 0, "a & <b> \"c\" 'd'");
  select_block({0, 0}, {1, 1});
  app().copy_selection_to_clipboard(false);
  move_to({4, 2});
  app().paste_from_clipboard();
  EXPECT_EQ(app().status().text, "Pasted 2x2 range");
  // The formula moves from (0, 1) to (4, 3), four rows down and two columns right, so its
  // reference A1 becomes C5. The copied 5 lands in C5, which gives the computed 10 below.
  EXPECT_EQ(stored_raw(4, 3), "=C5*2");
  EXPECT_EQ(stored_raw(5, 2), "a & <b> \"c\" 'd'");
  EXPECT_EQ(app().loaded_cells().find(4, 3)->computed, "10");
}

TEST_F(ClipboardTest, ForeignTableIsPastedAtTheCursor) {
  clip().prime(
      "<html><head><title>sheet</title></head><body><table><tbody>"
      "<tr><th>name</th><th>n</th></tr><tr><td>x</td><td>3</td></tr>"
      "</tbody></table></body></html>",
      "name\tn\nx\t3");
  put_cursor(app(), {2, 2});
  app().paste_from_clipboard();
  // Plain text would have gone whole into C3. A 2x2 result therefore shows that the table was
  // preferred over the text, and that `th` cells count like `td` cells.
  EXPECT_EQ(app().status().text, "Pasted 2x2 range");
  EXPECT_EQ(stored_raw(2, 2), "name");
  EXPECT_EQ(stored_raw(3, 3), "3");
}

TEST_F(ClipboardTest, PlainTextGoesWholeIntoOneCellOrFillsASelection) {
  struct Case {
    const char* name;
    std::optional<std::string> html;
    bool select;
    const char* status;
  };
  // Neither HTML value holds a table, though `<title>` begins with the same `<t` as `<table>`. In
  // both cases the paste has to fall back to the plain text.
  const Case cases[] = {
      {"text only", std::nullopt, false, "Pasted"},
      {"HTML that mentions <t without a table", "<title>a title</title>", false, "Pasted"},
      {"HTML without <t", "<p>para</p>", false, "Pasted"},
      {"text filling a selection", std::nullopt, true, "Pasted into 3x2 selection"},
  };
  // Split at its tab and line break, this text would cover two rows and two columns, so a paste
  // that splits it shows up in the neighbouring cells.
  const std::string text = "one\ttwo\nthree";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip().prime(c.html, text);
    if (c.select) {
      select_block({0, 0}, {2, 1});
    } else {
      move_to({0, 0});
    }
    app().paste_from_clipboard();
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(stored_raw(0, 0), text);
    // With the 3x2 selection, the far corner gets its own full copy of the text. Without one, only
    // A1 is written and this cell stays empty.
    EXPECT_EQ(stored_raw(2, 1), c.select ? std::optional(text) : std::nullopt);
    EXPECT_FALSE(stored_raw(0, 1) && !c.select) << "the text is never split";
    // Empties the sheet again. Otherwise text left in A1 by one case would let the next case pass
    // even if its paste wrote nothing.
    app().undo();
  }
}

TEST_F(ClipboardTest, AContentOverOneMegabyteGoesBothWaysWhole) {
  // 16 characters plus 1,100,000 make 1,100,016 bytes, more than the 1,048,576 of a binary
  // megabyte. The varied start makes a lost or shifted beginning visible among the repeated
  // characters.
  const std::string big = std::string("0123456789abcdef").append(std::string(1100000, 'x'));
  struct Case {
    const char* name;
    std::optional<std::string> html;
    const char* status;
  };
  const Case cases[] = {
      {"plain text, into one cell", std::nullopt, "Pasted"},
      {"an HTML table, as its cells", "<table><tr><td>" + big + "</td><td>7</td></tr></table>",
       "Pasted 1x2 range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain text is the same in both cases, so A1 alone cannot tell the two routes apart. The
    // status and the 7 in B1 can.
    clip().prime(c.html, big);
    move_to({0, 0});
    app().paste_from_clipboard();
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(stored_raw(0, 0), big);
    EXPECT_EQ(stored_raw(0, 1), c.html ? std::optional<std::string>("7") : std::nullopt);
    // Copies A1 back out. The text has no tab, break or quote, so it must be published without
    // added quoting, and the HTML must hold it in one unbroken piece.
    app().copy_selection_to_clipboard(false);
    ASSERT_FALSE(clip().published().empty());
    EXPECT_EQ(clip().published().back().text, big);
    EXPECT_NE(clip().published().back().html.find(big), std::string::npos);
    app().undo();
  }
}

TEST_F(ClipboardTest, NothingToPasteLeavesTheSheetAndTheStatus) {
  struct Case {
    const char* name;
    std::optional<std::string> html, text;
  };
  // Having no content at all and having an empty text count the same: there is nothing to paste,
  // and that is not an error.
  const Case cases[] = {
      {"no owner", std::nullopt, std::nullopt},
      {"empty text", std::nullopt, ""},
      {"no table and empty text", "<title>t</title>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip().prime(c.html, c.text);
    // A known status is set first, so the check can tell a status left alone from one that was
    // cleared or replaced.
    app().set_status(Status::info("before"));
    app().paste_from_clipboard();
    EXPECT_EQ(app().status().text, "before");
    EXPECT_FALSE(stored(0, 0));
  }
}

TEST_F(ClipboardTest, ClipboardFailuresAreReportedAndChangeNothing) {
  type_at(0, 0, "kept");
  put_cursor(app(), {0, 0});
  app().copy_selection_to_clipboard(false);
  // The mark left by the copy that worked. The failing cut at (3, 3) must not replace it, because
  // a pending cut would then stand for a table that never reached the clipboard.
  const auto marked = app().registers().copied();
  clip().fail_with("cannot reach the display");
  put_cursor(app(), {3, 3});
  app().copy_selection_to_clipboard(true);
  EXPECT_EQ(app().status().text, "Clipboard error: cannot reach the display");
  EXPECT_EQ(app().registers().copied(), marked);
  // Each paste starts from a clean status, so none reads the cut's report.
  app().set_status({});
  app().paste_from_clipboard();
  EXPECT_EQ(app().status().text, "Clipboard error: cannot reach the display");
  EXPECT_FALSE(stored(3, 3));
  app().set_status({});
  app().paste_from_register_or_clipboard();  // the register is empty
  EXPECT_EQ(app().status().text, "Clipboard error: cannot reach the display");
  // Syncing the register is silent when it fails, unlike the copies and pastes above, so it must
  // not overwrite a status that another action has set.
  app().set_status(Status::info("quiet"));
  app().sync_register_to_os_clipboard();
  EXPECT_EQ(app().status().text, "quiet");
}

/// Reachable when first asked, then lost while the paste reads.
class LostDuringTheRead final : public x11clip::Clipboard {
 public:
  std::expected<void, std::string> reachable() override {
    // The counter rises with each call, so only the first one succeeds. A check made before the
    // paste passes, and the reads that follow fail.
    if (asked_++ == 0) return {};
    return std::unexpected(std::string(kLost));
  }
  std::expected<void, std::string> set_html(std::string, std::string) override {
    return std::unexpected(std::string(kLost));
  }
  std::expected<std::string, std::string> get_html() override {
    return std::unexpected(std::string(kLost));
  }
  std::expected<std::string, std::string> get_text() override {
    return std::unexpected(std::string(kLost));
  }

 private:
  static constexpr std::string_view kLost = "the X11 connection failed or was lost";
  int asked_ = 0;
};

TEST_F(ClipboardTest, AConnectionLostDuringThePasteIsReported) {
  // Takes the place of the fixture's in-memory clipboard. The object has to be new, because its
  // one successful answer is used up by the first question.
  app().registers().attach_clipboard(std::make_shared<LostDuringTheRead>());
  app().set_status({});
  app().paste_from_clipboard();
  // A failed read must not be taken for an empty clipboard, which would leave the status blank and
  // hide the error.
  EXPECT_EQ(app().status().text, "Clipboard error: the X11 connection failed or was lost");
  EXPECT_FALSE(stored(0, 0));
}

TEST(Clipboard, WithoutAClipboardTheOperationsSaySo) {
  App app = testing_support::memory_app();  // start-up attaches none yet
  app.copy_selection_to_clipboard(false);
  EXPECT_EQ(app.status().text, "Clipboard error: no clipboard is open");
  EXPECT_FALSE(app.registers().copied());
  app.paste_from_clipboard();
  EXPECT_EQ(app.status().text, "Clipboard error: no clipboard is open");
  app.set_status({});
  // The status was cleared just before, so an empty one afterwards shows that the sync stays
  // silent where an explicit copy or paste reports the missing clipboard.
  app.sync_register_to_os_clipboard();
  EXPECT_EQ(app.status().text, "");
}

TEST_F(ClipboardTest, AFailedPasteOfACutKeepsItForARetry) {
  type_at(0, 0, "=B1");
  type_at(0, 2, "=B1");
  put_cursor(app(), {0, 0});
  app().copy_selection_to_clipboard(true);
  put_cursor(app(), {0, 1});
  app().paste_from_clipboard();  // B1 gets =C1 while C1 holds =B1: a cycle
  EXPECT_TRUE(app().status().text.starts_with("Paste error: ")) << app().status().text;
  // The cut is used up only by a paste that succeeds. After this failure the mark still names A1
  // as cut, so the same clipboard content can be pasted into another cell.
  EXPECT_EQ(app().registers().copied(), (CopiedRect{{0, 0, 0, 0}, true}));
}

TEST_F(ClipboardTest, RegisterPasteReportsItsSizeAndCanRepeat) {
  for (std::uint32_t c = 0; c < 3; ++c) {
    type_at(0, c, "a" + std::to_string(c));
    type_at(1, c, "b" + std::to_string(c));
  }
  put_cursor(app(), {0, 0});
  app().yank_selection();
  put_cursor(app(), {5, 0});
  app().paste_from_register_or_clipboard();
  // A register holding one cell reports no size. Larger ones report "2x3" without the word "range"
  // that clipboard pastes add.
  EXPECT_EQ(app().status().text, "Pasted");
  select_block({0, 0}, {1, 2});
  app().yank_selection();
  for (Position at : {Position{10, 0}, Position{20, 0}}) {
    move_to(at);
    app().paste_from_register_or_clipboard();
    EXPECT_EQ(app().status().text, "Pasted 2x3");
    // `at.row + 1` and column 2 are the bottom right corner of the 2x3 block, so the whole block
    // has to arrive on both pastes.
    EXPECT_EQ(stored_raw(at.row + 1, 2), "b2");
  }
  // `yank_selection` fills the register and publishes nothing, whereas the `visual_yank` used in
  // ALaterCopyCancelsAPendingCut does replace the clipboard's content.
  EXPECT_TRUE(clip().published().empty()) << "a register paste never touches the clipboard";
}

}  // namespace
}  // namespace tabrin::app

namespace tabrin::app {
namespace {

// What a copy of raw texts gives when pasted two rows down and two columns
// right, by every path from one editor to itself or to another: the
// clipboard's table read back here, the register, and the same table pasted
// into a second editor over its own workbook.
TEST(ClipboardRoundTrip, RawTextsComeBackThroughEveryPath) {
  struct Case {
    std::string raw;
    std::optional<std::string> format;
    std::string pasted;
  };
  const std::string bold = R"({"b":true})";
  const std::string usd = R"({"n":{"k":"usd","d":2}})";
  // Each case takes one row of column A and is pasted two rows down and two columns right. The
  // shift is therefore the same for all rows, and relative references change alike: A1 becomes C3
  // and A1:A2 becomes C3:C4.
  const std::vector<Case> cases = {
      {"5", std::nullopt, "5"},
      {"-1234.50", std::nullopt, "-1234.5"},
      {"=A1*2", std::nullopt, "=C3*2"},
      {"=SUM(A1:A2)&\"<x>\"", std::nullopt, "=SUM(C3:C4)&\"<x>\""},
      {"say \"hi\", twice", std::nullopt, "say \"hi\", twice"},
      {"a\tb", std::nullopt, "a\tb"},
      {"l1\nl2", std::nullopt, "l1\nl2"},
      {"l1\r\nl2", std::nullopt, "l1\r\nl2"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80",
       std::nullopt,
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80"},
      {"=HYPERLINK(\"https://e.org/x?a=1&b=2\",\"label\")", std::nullopt,
       "=HYPERLINK(\"https://e.org/x?a=1&b=2\",\"label\")"},
      {"<b>&amp;</b> &#196; 'x'", std::nullopt, "<b>&amp;</b> &#196; 'x'"},
      {"  padded  ", std::nullopt, "  padded  "},
      {"TRUE", std::nullopt, "TRUE"},
      {"=1/0", std::nullopt, "=1/0"},
      {"=\"\"", std::nullopt, "=\"\""},
      {"0.5", usd, "0.5"},
      {"bold", bold, "bold"},
      {"=A1&\"\t\"&A2", std::nullopt, "=C3&\"\t\"&C4"},
  };
  const auto n = static_cast<std::uint32_t>(cases.size());

  using testing_support::memory_app;
  using testing_support::write_cells;
  App source = memory_app();
  auto clip = std::make_shared<x11clip::MemoryClipboard>();
  source.registers().attach_clipboard(clip);
  std::vector<store::CellChange> changes;
  // The cells are written as store changes instead of being typed, which sets each raw text and
  // its format directly.
  for (std::uint32_t r = 0; r < n; ++r) changes.push_back({r, 0, cases[r].raw, cases[r].format});
  write_cells(source, changes);

  const auto select_source = [&] {
    put_cursor(source, {0, 0});
    source.enter_visual(VisualKind::Block);
    put_cursor(source, {n - 1, 0});
  };
  const auto pasted_raws = [](App& app) {
    // Reads the raw texts of column C from the store, where every paste in this test lands. They
    // are compared as a list in the order `load_sheet` returns them, so that order has to follow
    // the rows.
    auto loaded = app.store().load_sheet(app.sheets().active_name());
    EXPECT_TRUE(loaded);
    std::vector<std::string> out;
    for (const store::StoredCell& cell : loaded->cells) {
      if (cell.col == 2) out.push_back(cell.raw());
    }
    return out;
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.pasted);

  // Ctrl-c, Ctrl-v in the same editor.
  select_source();
  source.copy_selection_to_clipboard(false);
  source.exit_visual();
  put_cursor(source, {2, 2});
  source.paste_from_clipboard();
  EXPECT_EQ(pasted_raws(source), expected) << "clipboard, same editor";
  // Empties column C again, so the register paste cannot pass on cells that the clipboard paste
  // left behind.
  source.undo();

  // y, p from the register.
  select_source();
  source.yank_selection();
  source.exit_visual();
  put_cursor(source, {2, 2});
  source.paste_from_register_or_clipboard();
  EXPECT_EQ(pasted_raws(source), expected) << "register";

  // The published table pasted into another editor.
  ASSERT_FALSE(clip->published().empty());
  // The second editor has its own workbook, register and clipboard object and knows nothing of the
  // copy. For `=A1*2` to become `=C3*2` here, the place the cells came from has to travel inside
  // the published content.
  App other = memory_app();
  auto other_clip = std::make_shared<x11clip::MemoryClipboard>();
  // `front()` is the content of the clipboard copy made first in this test, whatever later steps
  // may have added.
  other_clip->prime(clip->published().front().html, clip->published().front().text);
  other.registers().attach_clipboard(other_clip);
  put_cursor(other, {2, 2});
  other.paste_from_clipboard();
  EXPECT_EQ(pasted_raws(other), expected) << "clipboard, another editor";
}

}  // namespace
}  // namespace tabrin::app

namespace tabrin::app {
namespace {

using testing_support::ClipboardAppTest;

// `app` is made public here because the paste functions of the spill test call it through a
// `ClipboardOutside` reference. C++ does not allow a class derived from this one, such as a test
// body, to reach a protected member that way.
class ClipboardOutside : public ClipboardAppTest {
 public:
  using ClipboardAppTest::app;
  void copy_block(Position from, Position to) {
    put_cursor(app(), from);
    app().enter_visual(VisualKind::Block);
    put_cursor(app(), to);
    app().copy_selection_to_clipboard(false);
    // Leaves visual mode after the copy, so the caller's next cursor move places a paste and does
    // not stretch the selection.
    app().exit_visual();
  }
};

TEST_F(ClipboardOutside, ALinkLeavesAsItsLabelAndAnAnchorNeverAsItsSeparator) {
  type_at(0, 0, "=HYPERLINK(\"https://e.org/x?a=1&b=2\",\"label\")");
  type_at(0, 1, "plain");
  copy_block({0, 0}, {0, 1});
  ASSERT_FALSE(clip().published().empty());
  const auto& published = clip().published().back();
  // The plain text has room only for the label. The address goes out in the HTML anchor, where its
  // `&` has to be written as `&amp;`.
  EXPECT_EQ(published.text, "label\tplain");
  EXPECT_NE(published.html.find("><a href=\"https://e.org/x?a=1&amp;b=2\">label</a></td>"),
            std::string::npos)
      << published.html;
  // The byte 0x1f is the separator between address and label. It must not leave with a link, since
  // other programs would show or store it as part of the text.
  EXPECT_EQ(published.html.find('\x1f'), std::string::npos);
  // The charset declaration tells the receiving program to read the bytes as UTF-8.
  EXPECT_TRUE(published.html.starts_with("<meta charset=\"utf-8\">"));
}

TEST_F(ClipboardOutside, PlainTextQuotesFieldsHoldingTabsBreaksAndQuotes) {
  type_at(0, 0, "x\ty");
  type_at(1, 1, "l1\nl2");
  type_at(2, 2, "say \"hi\"");
  type_at(3, 3, "plain, text");
  copy_block({0, 0}, {3, 4});
  ASSERT_FALSE(clip().published().empty());
  // The block is 4 rows by 5 columns, so each row has four tabs even where its cells are empty,
  // and no line break follows the last row. A tab, a break or a quote puts the field in quotes and
  // doubles inner quotes, so `say "hi"` becomes `"say ""hi"""`. A comma needs no quoting.
  EXPECT_EQ(clip().published().back().text,
            "\"x\ty\"\t\t\t\t\n"
            "\t\"l1\nl2\"\t\t\t\n"
            "\t\t\"say \"\"hi\"\"\"\t\t\n"
            "\t\t\tplain, text\t");
}

// What another program pastes from that text, tabrin's own `!xclip -o` among
// them: the block, one field per cell.
TEST_F(ClipboardOutside, PlainTextReadsBackAsTheBlockThroughTheShellReader) {
  type_at(0, 0, "x\ty");
  type_at(0, 1, "say \"hi\"");
  type_at(1, 0, "l1\nl2");
  type_at(1, 1, "l3\r\nl4");
  copy_block({0, 0}, {1, 1});
  ASSERT_FALSE(clip().published().empty());
  // The reader has to keep a tab, a line feed and a carriage return with line feed inside quoted
  // fields. Taken as separators, they would give more than two rows of two cells.
  const auto read = shell::detect_payload(clip().published().back().text);
  ASSERT_TRUE(read);
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : read->grid.rows) {
    auto& texts = cells.emplace_back();
    for (const PastedCell& cell : row) texts.push_back(cell.text.str());
  }
  EXPECT_EQ(cells, (std::vector<std::vector<std::string>>{{"x\ty", "say \"hi\""},
                                                          {"l1\nl2", "l3\r\nl4"}}));
}

TEST_F(ClipboardOutside, ASpillCopiedWithItsAnchorSpillsAgainWherePasted) {
  // The formula in A3 spills into A4, giving 1 and 2. The assertion below makes sure the spill
  // exists before anything is copied.
  type_at(2, 0, "=SEQUENCE(2)");
  type_at(0, 1, "b");
  ASSERT_EQ(app().loaded_cells().find(3, 0)->computed, "2");
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas that capture nothing, so the fixture is passed
    // in as an argument.
    void (*paste)(ClipboardOutside&);
  };
  const Case cases[] = {
      {"clipboard",
       [](ClipboardOutside& t) {
         // A1:E4 holds both the anchor and its spilled cell. Pasted at (0, 6), the anchor moves
         // from (2, 0) to (2, 6), its spilled cell to (3, 6), and "b" from (0, 1) to (0, 7).
         t.copy_block({0, 0}, {3, 4});
         put_cursor(t.app(), {0, 6});
         t.app().paste_from_clipboard();
       }},
      {"register",
       [](ClipboardOutside& t) {
         put_cursor(t.app(), {0, 0});
         t.app().enter_visual(VisualKind::Block);
         put_cursor(t.app(), {3, 4});
         t.app().yank_selection();
         t.app().exit_visual();
         put_cursor(t.app(), {0, 6});
         t.app().paste_from_register_or_clipboard();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.paste(*this);
    EXPECT_EQ(stored_raw(2, 6), "=SEQUENCE(2)");
    ASSERT_TRUE(app().loaded_cells().find(3, 6));
    EXPECT_EQ(app().loaded_cells().find(2, 6)->computed, "1");
    EXPECT_EQ(app().loaded_cells().find(3, 6)->computed, "2");
    // The spilled cell must not arrive with a raw text of its own, because content in that cell
    // would block the anchor from spilling into it. Being absent and being empty are both
    // accepted.
    EXPECT_EQ(stored_raw(3, 6).value_or(""), "");
    EXPECT_EQ(stored_raw(0, 7), "b");
    // Removes the pasted cells, so the register case finds the same target area empty.
    app().undo();
  }

  // Other programs get every member's value, marked in the HTML.
  copy_block({2, 0}, {3, 0});
  EXPECT_EQ(clip().published().back().text, "1\n2");
  EXPECT_NE(clip().published().back().html.find(" data-tabrin-spilled>2</td>"), std::string::npos)
      << clip().published().back().html;
  // A member copied without its anchor is its value.
  copy_block({3, 0}, {3, 0});
  put_cursor(app(), {5, 6});
  app().paste_from_clipboard();
  EXPECT_EQ(stored_raw(5, 6), "2");
}

TEST_F(ClipboardOutside, AForeignTableIsReadAsBrowsersReadIt) {
  // The markup leaves out most end tags, so a new `TD` or `TR` has to close the one before it. The
  // first row has a cell two columns wide and then "x", which makes three columns. The second row
  // starts with a cell two rows high, which pushes "c" in the third row from column 0 to column 1.
  clip().prime(
      "<HTML><BODY><TABLE BORDER=1>\n<TR><TD COLSPAN=2>merged<TD>x\n<TR><TD ROWSPAN=2>&#196;pfel"
      "<TD>&minus;1<BR>2<TD>z\n<TR><TD>c</TABLE>",
      "merged\t\tx");
  put_cursor(app(), {0, 0});
  app().paste_from_clipboard();
  EXPECT_EQ(app().status().text, "Pasted 3x3 range");
  EXPECT_EQ(stored_raw(0, 0), "merged");
  // Only the top left cell of a merged area gets the text. The cells it covers, here and at (2,
  // 0), stay empty.
  EXPECT_FALSE(stored_raw(0, 1));
  EXPECT_EQ(stored_raw(0, 2), "x");
  EXPECT_EQ(stored_raw(1, 0), "\xC3\x84pfel");
  // `&minus;` decodes to the character U+2212 and `<BR>` to a line feed. The whole is not a
  // number, so the sign is kept as it came. The literal is split because a hex escape would
  // otherwise take in the digit 1 that follows.
  EXPECT_EQ(stored_raw(1, 1),
            "\xE2\x88\x92"
            "1\n2");
  EXPECT_EQ(stored_raw(1, 2), "z");
  EXPECT_FALSE(stored_raw(2, 0));
  EXPECT_EQ(stored_raw(2, 1), "c");
}

TEST_F(ClipboardOutside, ATableWithoutAReadableCellIsSaid) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    const char* status;
    std::optional<std::string> at_a1;
  };
  const Case cases[] = {
      {"its text pasted", "a\tb",
       "No cell of the clipboard's HTML table could be read; pasted its text", "a\tb"},
      {"no text", "", "No cell of the clipboard's HTML table could be read; nothing pasted",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // There is a table with a row, but a paragraph stands where a cell should be, so the table
    // yields no cell. The paste then falls back to the text, whole in one cell, and the status
    // says so.
    clip().prime("<table><tr><p>a</p></tr></table>", c.text);
    put_cursor(app(), {0, 0});
    app().paste_from_clipboard();
    EXPECT_EQ(app().status().text, c.status);
    EXPECT_EQ(stored_raw(0, 0), c.at_a1);
    // The case that pastes nothing adds no undo step, so only the other one has something to take
    // back.
    if (c.at_a1) app().undo();
  }
}

// Reads in binary mode, so line breaks and non-ASCII bytes reach the paste unchanged. An
// unreadable file fails the test by name and gives an empty string. The check is an EXPECT because
// ASSERT macros work only in functions that return void.
std::string corpus_file(const char* name) {
  std::ifstream in(std::string(TABRIN_PASTED_HTML_CORPUS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The blocks LibreOffice Calc and Gnumeric put on the clipboard, as copied
// from them: each cell lands as typing its text would write it.
TEST_F(ClipboardOutside, CopiesFromOtherSpreadsheetsLandAsTyped) {
  // An empty `raw` means that the cell must not be stored, and an empty `format` that it must have
  // none. Percentages are expected as fractions and currency amounts as bare numbers, with their
  // look kept in the format.
  struct Expected {
    Position at;
    std::optional<std::string> raw;
    std::optional<std::string> format;
  };
  const std::string usd = R"({"n":{"k":"usd","d":2}})";
  const std::string percent = R"({"n":{"k":"percent","d":2}})";
  struct Case {
    const char* file;
    const char* status;
    std::vector<Expected> cells;
  };
  const Case cases[] = {
      {"libreoffice_block.html",
       "Pasted 4x4 range",
       {{{0, 1}, "1234.50", usd},
        {{0, 2}, "-1234.50", usd},
        {{0, 3}, "0.125", percent},
        {{1, 0}, "-17", std::nullopt},
        {{1, 1}, std::nullopt, std::nullopt},
        {{1, 2}, "1234567.89", std::nullopt},
        {{1, 3}, "Smith, John", std::nullopt},
        {{2, 0}, "l1\nL2", std::nullopt},
        {{2, 1}, std::nullopt, std::nullopt},
        {{2, 2}, "=HYPERLINK(\"https://example.org/x\",\"https://example.org/x\")", std::nullopt},
        {{3, 0}, std::nullopt, std::nullopt},
        {{3, 3}, "2469.00", usd}}},
      {"gnumeric_block.html",
       "Pasted 3x4 range",
       {{{0, 0}, "0.25", percent},
        {{0, 1}, "1234.50", usd},
        {{0, 3}, "0.125", percent},
        {{1, 0}, "-17", std::nullopt},
        {{1, 1}, std::nullopt, std::nullopt},
        {{2, 2}, "a & b < c", std::nullopt},
        {{2, 3}, "2469.00", usd}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The text "ignored" would turn up in A1 if the paste used it instead of the table.
    clip().prime(corpus_file(c.file), "ignored");
    put_cursor(app(), {0, 0});
    app().paste_from_clipboard();
    EXPECT_EQ(app().status().text, c.status);
    for (const Expected& e : c.cells) {
      SCOPED_TRACE(korel_core::a1::cell_id(e.at));
      EXPECT_EQ(stored_raw(e.at.row, e.at.col), e.raw);
      EXPECT_EQ(stored_format(e.at.row, e.at.col), e.format);
    }
    app().undo();
  }
}

TEST_F(ClipboardOutside, ForeignNumbersAsTypingWritesThem) {
  // One cell for each rule of reading numbers. The sign U+2212 becomes an ASCII minus only in
  // front of a number, so `−x` keeps it. Commas are dropped where they group thousands, while
  // "12,34" stays text. " 25% " loses its padding and becomes 0.25 with a percent format without
  // decimals, and `−$1,234.50` becomes -1234.50.
  clip().prime(
      "<table><tr><td>&#8722;17</td><td>1,234,567.89</td><td>12,34</td><td>&#8722;x</td>"
      "<td> 25% </td><td>&#8722;$1,234.50</td><td>=1+1</td></tr></table>",
      "ignored");
  put_cursor(app(), {0, 0});
  app().paste_from_clipboard();
  EXPECT_EQ(stored_raw(0, 0), "-17");
  EXPECT_EQ(stored_raw(0, 1), "1234567.89");
  EXPECT_EQ(stored_raw(0, 2), "12,34");
  EXPECT_EQ(stored_raw(0, 3),
            "\xE2\x88\x92"
            "x");
  EXPECT_EQ(stored_raw(0, 4), "0.25");
  EXPECT_EQ(stored_format(0, 4), R"({"n":{"k":"percent","d":0}})");
  EXPECT_EQ(stored_raw(0, 5), "-1234.50");
  EXPECT_EQ(stored_raw(0, 6), "=1+1");
  type_at(2, 0, "=A1*2");
  // Twice -17 is -34, which shows that the converted cell is a real number to formulas and not
  // just text that looks like one.
  EXPECT_EQ(app().loaded_cells().find(2, 0)->computed, "-34");

  // Plain text from another program too.
  clip().prime(std::nullopt, "12.5%");
  put_cursor(app(), {3, 0});
  app().paste_from_clipboard();
  EXPECT_EQ(stored_raw(3, 0), "0.125");
}

TEST_F(ClipboardOutside, OwnCopiesKeepTheirRawTextsAndLineBreaks) {
  // The editor's own copies skip the number reading used for foreign tables: "1,234" has to come
  // back with its comma, although "1,234,567.89" from another program loses its commas.
  type_at(0, 0, "1,234");
  type_at(0, 1, "l1\nl2");
  type_at(0, 2, "  padded  ");
  type_at(0, 3, "=HYPERLINK(\"https://e.org\",\"e\")");
  copy_block({0, 0}, {0, 3});
  const auto& published = clip().published().back();
  // A line break leaves as `<br>` followed by a line feed. On the way back the pair has to count
  // as one break, or the cell would gain an empty line.
  EXPECT_NE(published.html.find(">l1<br>\nl2</td>"), std::string::npos) << published.html;
  EXPECT_EQ(published.text, "1,234\t\"l1\nl2\"\t  padded  \te");
  put_cursor(app(), {1, 0});
  app().paste_from_clipboard();
  EXPECT_EQ(stored_raw(1, 0), "1,234");
  EXPECT_EQ(stored_raw(1, 1), "l1\nl2");
  EXPECT_EQ(stored_raw(1, 2), "  padded  ");
  // The plain text held only the label "e", yet the formula comes back, so the HTML has to carry
  // the raw text beside the value it shows.
  EXPECT_EQ(stored_raw(1, 3), "=HYPERLINK(\"https://e.org\",\"e\")");
}

TEST_F(ClipboardOutside, ATextHoldingTheLinkSeparatorLeavesWhole) {
  // The literal is split after `\x1f` because a hex escape takes in every hex digit that follows,
  // and d, e and f are all hex digits.
  clip().prime(std::nullopt,
               "abc\x1f"
               "def");
  put_cursor(app(), {0, 0});
  app().paste_from_clipboard();
  // A second way for the byte to reach a copy: B1 is a formula whose value holds it without being
  // a link. Neither cell may be cut at the byte or turned into an anchor.
  type_at(0, 1, "=A1");
  copy_block({0, 0}, {0, 1});
  const auto& published = clip().published().back();
  EXPECT_EQ(published.text,
            "abc\x1f"
            "def\tabc\x1f"
            "def");
  EXPECT_EQ(published.html.find("<a "), std::string::npos) << published.html;
  EXPECT_NE(published.html.find(">abc\x1f"
                                "def</td>"),
            std::string::npos);
}

}  // namespace
}  // namespace tabrin::app
