// The lesson table and the seeding of it. Cells are written with their A1 ids
// so the table reads like the sheets it makes; the ids are turned into
// positions at compile time, and a malformed one fails the build.
//
// Every statement goes through the store's own functions with bound values:
// lesson names and texts are data, never SQL.
#include "app/tutor.hpp"

#include <vector>

#include "app/app.hpp"
#include "store/store.hpp"
#include "store/structural.hpp"
#include "text/ascii.hpp"

namespace tabrin::app::tutor {
namespace {

/// "E8" → row 7, column 4. Only single letters A to Z occur in the table.
consteval LessonCell placed(std::string_view id, std::string_view text) {
  // The length test comes first, so the short-circuit keeps id[0] from being read on an empty id.
  // In a consteval function a throw that is reached cannot be a constant expression, so the build
  // stops at the table entry that caused it.
  if (id.size() < 2 || !text::is_ascii_upper(id[0])) throw "lesson cell id needs a column letter";
  std::uint32_t row = 0;
  // Everything after the first letter has to be a digit, so a two-letter column such as "AA1" is
  // refused at its second A.
  for (char c : id.substr(1)) {
    if (!text::is_ascii_digit(c)) throw "lesson cell id needs a decimal row";
    // Decimal accumulation from the left: for "A16" row goes 0, 1, 16.
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // The bound is tested while the row is still 1-based. "A0" has to stop here, because the row - 1
  // below would wrap the unsigned zero to 4294967295.
  if (row < 1 || row > store::kGridRows) throw "lesson cell row out of the grid";
  // "B10" gives row 9, column 1. The cell keeps a view of the text, not a copy, so callers pass
  // string literals, which live as long as the program.
  return LessonCell{row - 1, static_cast<std::uint32_t>(id[0] - 'A'), text};
}

/// A text cell. A cell reads a text beginning with "=" as a formula and
/// there is no way to mark it literal, so a lesson text never begins so.
consteval LessonCell at(std::string_view id, std::string_view text) {
  // Only the first character counts: an = further in, as in "Try it on B7: =, Up", passes, and so
  // does an empty text.
  if (text.starts_with('=')) throw "a lesson text beginning with = would be read as a formula";
  return placed(id, text);
}

/// A practice formula, computed when the lesson is written.
consteval LessonCell formula(std::string_view id, std::string_view text) {
  // The mirror of the check in at(): a practice formula that lost its = would otherwise be stored
  // as plain text and show itself instead of a result. An empty text is refused too.
  if (!text.starts_with('=')) throw "a lesson formula begins with =";
  return placed(id, text);
}

// The marker's place follows from the directions in A3: four columns right of A is E and five rows
// below 3 is 8. Moving either cell means rewriting the counts in the text.
constexpr LessonCell kMovement[] = {
    at("A1",
       "L1: Movement — read this line in the formula bar above, then j to step down through the "
       "lesson."),
    at("A2", "h moves left, l right, k up and j down: one cell per key press."),
    at("A3", "Try it: from here, l four times and j five times reach TARGET in E8."),
    at("A4", "The arrow keys do the same as h, j, k and l, as in modal text editors."),
    at("A5", "Tab moves right and Shift+Tab left; 0 jumps back to column A of the row."),
    at("E8", "TARGET"),
    at("A9", "Lost? Esc drops a half-typed key; gg goes up to row 1, 0 back to column A."),
    at("A11", "Once you reach TARGET and back, press 'gt' to advance to L2."),
};

// B8 is named in the practice line but has no entry, so the learner finds it empty and :reset
// empties it again.
constexpr LessonCell kInsert[] = {
    at("A1", "L2: Insert — type into cells, then return to normal mode."),
    at("A2", "a edits the cursor cell with the caret after its text, i before it."),
    at("A3", "s edits from an empty text; o opens the cell below for typing, O above."),
    at("A4", "Enter or F2 edits too; while you type, the status line reads EDIT."),
    at("A5", "Enter writes the cell and moves down; Tab moves right, Shift+Tab left."),
    at("A6", "Esc leaves the edit without writing: the cell keeps its old text."),
    at("A7", "In normal mode Backspace or Delete clears the cursor cell."),
    at("A8", "Practice: go to B8, press a, type hello and press Enter."),
    at("A10", "Done? gt for L3."),
};

// In the exercise each reference starts from the edited cell B7, not from the previous reference:
// one Up gives B6, and after the + two Ups give B5.
constexpr LessonCell kPointing[] = {
    at("A1", "L3: Pointing — build formula references with the arrow keys."),
    at("A2", "A text that starts with = is a formula; = in normal mode begins one."),
    at("A3", "After =, an operator, a comma or (, an arrow key inserts a reference."),
    at("A4", "More arrows move it; Shift with an arrow stretches it to a range (B2:C4)."),
    at("A5", "Typing ends it; after the next operator an arrow or a click starts anew."),
    at("A6", "Functions are offered as you type: Down/Up choose, Tab takes, Esc hides."),
    at("A7", "Try it on B7: =, Up, +, Up, Up and Enter make the formula =B6+B5."),
    at("A9", "Done? gt for L4."),
};

// The landing text must stay in A16: 15j from row 1 ends on row 16, and the 16G named in A3 and
// A16 points to the same row.
constexpr LessonCell kCounts[] = {
    at("A1", "L4: Counts — type a number before a key to repeat it."),
    at("A2", "5j moves five rows down and 3l three columns right."),
    at("A3", "A count before G picks a row: 16G. gg goes to row 1, G to the last used."),
    at("A4", "3x clears the cursor cell and the two right of it; operators take counts."),
    at("A5", "Esc drops a count typed by mistake."),
    at("A6", "Try it: go to A1 and type 15j."),
    at("A16", "You made it: 15j from A1 lands here. gg goes back up, 16G down again."),
    at("A17", "Done? gt for L5."),
};

// The gaps at D3 and G3 make the exercise work. They split row 3 into the runs A3:C3, E3:F3 and
// H3, the label in A3 being part of the first. Filling a gap would join two runs and make the
// targets listed in A5 and A6 wrong.
constexpr LessonCell kWords[] = {
    at("A1", "L5: Words — w, b and e hop over runs of filled cells along a row."),
    at("A2", "A run is filled cells side by side; row 3 holds three runs with gaps."),
    at("A3", "Row 3:"),
    at("B3", "apple"),
    at("C3", "pear"),
    at("E3", "plum"),
    at("F3", "fig"),
    at("H3", "kiwi"),
    at("A5", "On row 3, w jumps to the next run's start (E3, H3), b back to a start."),
    at("A6", "e jumps to a run's end or on to the next run: from A3 to C3, E3, F3, H3."),
    at("A7", "0 goes to column A, ^ to the first filled cell of the row, $ to the last."),
    at("A9", "Done? gt for L6."),
};

// Column A forms four blocks: A1:A5, A11:A14, A21:A23 and A41:A42. Their last rows are the targets
// that A5 lists for }, so a line added to or removed from a block, this introduction included,
// changes those numbers.
constexpr LessonCell kSheetJumps[] = {
    at("A1", "L6: Sheet jumps — move through blocks of data down a column."),
    at("A2", "} goes down to the last row of a block of filled cells, { up to the first."),
    at("A3", "Ctrl+Down and Ctrl+Up jump to the data's edge; Ctrl+Left/Right along rows."),
    at("A4", "G goes to the last used row and gg to row 1; 21G goes to row 21."),
    at("A5", "Try it: from A1 press } four times (A5, A14, A23, A42), then { back."),
    at("A11", "Sales"),
    at("A12", "120"),
    at("A13", "340"),
    at("A14", "560"),
    at("A21", "Costs"),
    at("A22", "80"),
    at("A23", "95"),
    at("A41", "The last block: G brings you to its last row from anywhere on the sheet."),
    at("A42", "Done? gt for L7."),
};

// The long empty stretch from row 7 to row 50 is what gives the scroll keys something to cross; A6
// names row 51, so the two have to move together.
constexpr LessonCell kViewport[] = {
    at("A1", "L7: Viewport — scroll the view and move within the screen."),
    at("A2", "Ctrl+d/Ctrl+u move half a screen down/up; Ctrl+f/Ctrl+b a whole screen."),
    at("A3", "H, M and L go to the top, middle and bottom row on the screen."),
    at("A4", "zt, zz and zb put the cursor row at the top, middle or bottom; it stays."),
    at("A5", "zh and zl scroll the columns one step left or right."),
    at("A6", "Try it: Ctrl+d until row 51 shows, go to it, then try zt, zz and zb."),
    at("A51", "Found it. Place this row with zt, zz and zb; Ctrl+u climbs back up."),
    at("A52", "Done? gt for L8."),
};

// From B8, two steps right and two down reach D10, so the selection covers exactly the nine
// numbers: 1 to 9 add up to the 45 promised in A7. Changing a number or moving the block means
// changing that line.
constexpr LessonCell kVisual[] = {
    at("A1", "L8: Visual — select cells and act on the selection."),
    at("A2", "v starts a block selection; motions stretch it, Esc leaves it."),
    at("A3", "V selects whole rows, V again whole columns; v turns it into a block."),
    at("A4", "o swaps corners, gv reselects the last selection, Ctrl+a the data around."),
    at("A5", "While cells are selected the status line shows Count, Sum, Min, Max, Mean."),
    at("A6", "y copies the selection, d or x clears it, c clears it and starts typing."),
    at("A7", "Try it: on B8 press v, l, l, j, j to cover B8:D10 and read the sum, 45."),
    at("B8", "1"),
    at("C8", "2"),
    at("D8", "3"),
    at("B9", "4"),
    at("C9", "5"),
    at("D9", "6"),
    at("B10", "7"),
    at("C10", "8"),
    at("D10", "9"),
    at("A13", "Done? gt for L9."),
};

// Row 8 is filled without a gap from A to F. With the cursor on C8, dl spans C8 and D8, so "two"
// and "three" go and come back with u.
constexpr LessonCell kOperators[] = {
    at("A1", "L9: Operators — d deletes, c changes and y yanks, each with a motion."),
    at("A2", "Doubled, one acts on the cursor cell: dd clears, cc retypes, yy copies."),
    at("A3", "With a motion it spans cursor to target: dl clears two cells, d$ the rest."),
    at("A4", "The count goes first: 2dl clears three cells, 3dj four; d2 cancels."),
    at("A5", "D clears to the row's last filled cell, C also starts typing, Y copies."),
    at("A6", "x clears without copying; what d and c remove goes to the register, for p."),
    at("A7", "Try it: dl on C8, u to bring the words back; then cc on B8, uno, Enter."),
    at("A8", "Practice row:"),
    at("B8", "one"),
    at("C8", "two"),
    at("D8", "three"),
    at("E8", "four"),
    at("F8", "five"),
    at("A11", "Done? gt for L10."),
};

// C4 goes through formula() because at() refuses a leading =. It computes 10 + 1 = 11 from B3.
// Pasting it to D5 moves it one column right and one row down, so its reference B3 becomes C4, as
// A6 says.
constexpr LessonCell kYankPaste[] = {
    at("A1", "L10: Yank and paste — copy cells and put them elsewhere."),
    at("A2", "yy or Y copies the cell, y with a motion a range, visual y the selection."),
    at("A3", "Practice cells:"),
    at("B3", "10"),
    at("C3", "20"),
    at("B4", "30"),
    formula("C4", "=B3+1"),
    at("A6", "p pastes at the cursor; formulas move: C4 (=B3+1) pasted to D5 is =C4+1."),
    at("A7", "Ctrl+c, Ctrl+x, Ctrl+v: the system clipboard; p uses it until you yank."),
    at("A11", "Done? gt for L11."),
};

// The repeat exercise needs B8, C8 and D8 filled side by side: x clears B8, and each l with .
// clears the next one.
constexpr LessonCell kUndoRepeat[] = {
    at("A1", "L11: Undo and repeat — take edits back and do them again."),
    at("A2", "u undoes the last change, Ctrl+r or Ctrl+y redoes it; Ctrl+z undoes too."),
    at("A3", ". repeats the last edit at the cursor: the same text, or the same clear."),
    at("A4", "Try undo: retype B6 with s and a new number, Enter, then u and Ctrl+r."),
    at("A5", "Try repeat: on B8 press x, then l and . twice to clear C8 and D8 too."),
    at("B6", "100"),
    at("B7", "200"),
    at("A8", "Practice row:"),
    at("B8", "red"),
    at("C8", "green"),
    at("D8", "blue"),
    at("A11", "Done? gt for L12."),
};

// The search words step down the sheet in B11, C16, D21 and F31, so /needle and three n visit them
// in turn; E26 does not contain the word. The instruction in A33 does contain it and is therefore
// a match as well. Using the word in an earlier line would add a stop before B11.
constexpr LessonCell kSearch[] = {
    at("A1", "L12: Search — find cells by the value they show."),
    at("A2", "/ with a text and Enter searches forward, ? backward; case is ignored."),
    at("A3", "n goes to the next match and N to the previous one, wrapping around."),
    at("A4", "* searches forward for the cursor cell's text, # backward; case counts."),
    at("A5", ":noh clears the search highlight."),
    at("A6", "Values are searched, never formulas; a match may be part of a longer text."),
    at("B11", "needle"),
    at("C16", "needle"),
    at("D21", "needle"),
    at("E26", "haystack"),
    at("F31", "needle in a haystack"),
    at("A33",
       "Try: /needle and step with n/n/n. Then press * to search the cell text. Done? gt for L13."),
};

// The 3gt example reaches L3 in a seeded tutor because seed_tutor_db orders the sheets by their
// place in LESSONS.
constexpr LessonCell kTabs[] = {
    at("A1", "L13: Tabs — each sheet is a tab, as in modal text editors."),
    at("A2", "gt goes to the next sheet, gT to the previous, wrapping; 3gt to the third."),
    at("A3", "Ctrl+PageDown and Ctrl+PageUp do the same; a click on a tab opens it."),
    at("A4", ":tabnew Name or :sheet new Name adds a sheet (SheetN without a name)."),
    at("A5", ":tabs (or :sheet ls) lists the sheets, the current first in [brackets]."),
    at("A6", ":sheet rename Name renames; :tabclose deletes; :tabfirst, :tablast jump."),
    at("A9", "Done? gt for L14."),
};

// Texts may begin with a colon or a bracket, as many do here; at() refuses only a leading =.
constexpr LessonCell kExCommands[] = {
    at("A1", "L14: Ex commands — the : prompt takes the ex commands of modal editors."),
    at("A2", ":w saves, :q quits, :wq or :x save and quit, :q! quits, dropping changes."),
    at("A3", ":42 goes to row 42, :B7 to cell B7, and :goto C5 to C5."),
    at("A4", ":w out.csv or :w out.tsv exports this sheet's values; it saves nothing."),
    at("A5", ":row ins above|below, :col ins left|right; :row del, :col del ask y/n."),
    at("A6", ":colwidth 20 sets this column's width, auto fits it; :colwidth C 8 sets C."),
    at("A7", ":fmt usd, :fmt bold format the selection; :set nomouse frees the mouse."),
    at("A8", "[+] after the name above the grid marks changes that :w has not saved."),
    at("A9", "The tutor is in memory: :w writes nothing to disk, so [+] stays; :q quits."),
    at("A11", "Done? gt for L15."),
};

// B6:F6 holds the five words of A4 in unsorted order. The goal line spells out both the range and
// the sorted result, so it has to change with the words.
constexpr LessonCell kClosing[] = {
    at("A1", "L15: Closing — put it all together."),
    at("A2", "Goal: sort the row below alphabetically with modal editor keys only."),
    at("A3", "Hints: yy and p copy a word, s retypes a cell, u undoes, . repeats edits."),
    at("A4", "When B6:F6 reads alpha, beta, charlie, delta, echo you are done."),
    at("B6", "delta"),
    at("C6", "alpha"),
    at("D6", "echo"),
    at("E6", "beta"),
    at("F6", "charlie"),
    at("A9", "Made a mess? :reset puts this lesson back as it was."),
    at("A11", "When done, gt for L16 — dates and times."),
};

// B5 and C5 are left empty for the learner. Two weeks after 2024-03-15 is 2024-03-29, and C5-B5
// then gives the 14 days between. The sample formulas stand inside sentences, which keeps their =
// away from the first character.
constexpr LessonCell kDates[] = {
    at("A1", "L16: Dates and times — typed ISO dates, times and spans are values."),
    at("A2", "Typed, 2024-03-15 becomes a date, 09:30 a time, 2024-03-15T09:30 both."),
    at("A4", "Durations are spans: 90m, 1d 12h and 2w are read as spans."),
    at("A5", "Try it: 2024-03-15 in B5, then =B5+WEEKS(2) in C5; it shows 2024-03-29."),
    at("A7", "One date minus another gives the span between them: try =C5-B5."),
    at("A8", "The formula =TODAY() gives today's date and =NOW() the date and time."),
    at("A10", ":today writes today's date in the cursor cell, :now the date and time."),
    at("A11", ":fmt date %a %b %d formats a date cell; :fmt nodate takes it off."),
    at("A13", "DATE, TIME, DAYS, YEARS, PARSE_DATE and more: type = and a few letters."),
    at("A15", "Done? gt for L1 to wrap around. :help for the keymap."),
};

}  // namespace

// The extern declaration in the header gives this table external linkage, which a constexpr
// variable would otherwise lack. Its order is the tab order, and each name serves as both sheet
// name and lookup key, so a renamed lesson no longer matches sheets written under the old name.
// kLessonCount must follow the number of entries: one too many fails to compile, but one too few
// leaves a lesson with an empty name and no cells.
constexpr std::array<Lesson, kLessonCount> LESSONS = {{
    {"L1 Movement", kMovement},
    {"L2 Insert", kInsert},
    {"L3 Pointing", kPointing},
    {"L4 Counts", kCounts},
    {"L5 Words", kWords},
    {"L6 Sheet jumps", kSheetJumps},
    {"L7 Viewport", kViewport},
    {"L8 Visual", kVisual},
    {"L9 Operators", kOperators},
    {"L10 Yank paste", kYankPaste},
    {"L11 Undo repeat", kUndoRepeat},
    {"L12 Search", kSearch},
    {"L13 Tabs", kTabs},
    {"L14 Ex commands", kExCommands},
    {"L15 Closing", kClosing},
    {"L16 Dates", kDates},
}};

// Builds a fresh list on each call, so the caller may keep or consume it without touching the
// constant table. Both apply() and reset_active_sheet() write from it.
std::vector<store::CellChange> Lesson::changes() const {
  std::vector<store::CellChange> out;
  out.reserve(cells.size());
  for (const LessonCell& cell : cells) {
    // The text is copied into an owned string; the conversion is spelled out because a string_view
    // does not turn into a std::string implicitly.
    out.push_back(store::CellChange{cell.row, cell.col, std::string(cell.text), std::nullopt});
  }
  return out;
}

// Hands over all the cells in a single call and expects the lesson's sheet to exist already, since
// it only passes the sheet's name.
std::expected<void, std::string> Lesson::apply(store::Store& store) const {
  if (auto written = store.apply(name, changes()); !written) {
    // Only the message survives here. A caller that needs the structured error, as
    // reset_active_sheet() does, calls Store::apply itself.
    return std::unexpected(written.error().message());
  }
  return {};
}

// A linear scan over the sixteen names, case and spaces included: "l1 movement" finds nothing. The
// pointer leads into the constant table, so it stays valid for the whole run and is not to be
// freed.
const Lesson* find_lesson(std::string_view name) {
  for (const Lesson& lesson : LESSONS) {
    if (lesson.name == name) return &lesson;
  }
  // Null is an ordinary answer, not an error: it is how a sheet that is no lesson is told apart.
  return nullptr;
}

// For each lesson the sheet comes first, since the ordering and the cell writes both address it by
// name. A failure part way returns at once, and this function does not take back the lessons it
// had already seeded.
std::expected<void, std::string> seed_tutor_db(store::Store& store) {
  for (std::size_t i = 0; i < LESSONS.size(); ++i) {
    const Lesson& lesson = LESSONS[i];
    if (auto added = store.add_sheet(lesson.name); !added) {
      return std::unexpected(added.error().message());
    }
    // The position is the 0-based index in LESSONS: L1 gets 0 and L16 gets 15.
    if (auto ordered = store.set_sheet_order(lesson.name, static_cast<std::uint32_t>(i));
        !ordered) {
      return std::unexpected(ordered.error().message());
    }
    // apply() has the same result type as this function, so its failure is passed on unchanged.
    if (auto written = lesson.apply(store); !written) return written;
  }
  return {};
}

// The order matters: everything that can decline the reset runs before the sheet is emptied, and
// once it is emptied the bookkeeping and the reload run whether or not the lesson could be
// written.
store::WriteResult<bool> reset_active_sheet(App& app) {
  const Lesson* lesson = find_lesson(app.sheets().active_name());
  // An ordinary sheet leaves here before anything is changed, so false also means untouched.
  if (lesson == nullptr) return false;
  // Has to precede the clearing: a refusal after it would leave an empty sheet behind.
  if (auto refused = app.refuse_unreadable()) return std::unexpected(std::move(*refused));
  // Clearing is needed because the lesson writes only its own cells. What the learner typed
  // elsewhere, such as hello in B8 of L2, would otherwise survive the reset.
  if (auto cleared = app.store().clear_sheet_cells(lesson->name); !cleared) {
    // A failed clear is reported as nothing written, in contrast to the failure at the end, which
    // is flagged true because the sheet has been emptied by then.
    return std::unexpected(store::WriteError::nothing_written(std::move(cleared.error())));
  }
  // Whatever the lesson's writes did, the reloaded cells show the sheet as
  // it now stands.
  auto written = app.store().apply(lesson->name, lesson->changes());
  // Runs even when the write above failed, because the clearing alone has already changed the
  // workbook.
  app.note_modified();
  // Null stands for success. On failure the pointer leads into written, so this call must come
  // before the return below moves the error out.
  app.note_recalculation(written ? nullptr : &written.error().error);
  app.refresh_cells();
  // Returned only now, after the reload, so that the caller gets the error with the displayed
  // cells already up to date.
  if (!written) return std::unexpected(store::WriteError{std::move(written.error().error), true});
  return true;
}

}  // namespace tabrin::app::tutor
