// The key map of normal and visual mode, and the lookup and count rules every
// table shares. The two tables differ in their Own stage, and in the General
// keys that the other mode takes at its Own stage, which would never run
// there. A key is tried against the stages in a fixed order (the y/n
// question, Esc, the f prefix, Ctrl-= and Ctrl-a, the mode's own keys, then
// what waits: Ctrl-w, a mark, an operator, g, z; then count digits and the
// General stage); a prefix, a mark and an operator wait while the keys of
// the earlier stages act. What becomes of the count is each binding's rule, so 3 g g and
// 5 Ctrl-w > can carry theirs.
#include <algorithm>
#include <vector>

#include "app/cell_edits.hpp"
#include "app/column_commands.hpp"
#include "app/cursor_moves.hpp"
#include "app/format_commands.hpp"
#include "app/hyperlink.hpp"
#include "app/pointer.hpp"
#include "text/ascii.hpp"
#include "ui/keymap.hpp"
#include "ui/keys.hpp"

namespace tabrin::ui {

// The code must be equal; the other fields narrow the match. Only Ctrl and Shift are examined, so
// a key with some further modifier still matches.
bool KeyMatch::matches(const term::Key& key) const {
  if (key.code != code) return false;
  // A ch of 0 in the pattern stands for any character. For codes other than Char the character is
  // not compared.
  if (code == term::KeyCode::Char && ch != 0 && key.ch != ch) return false;
  if (code == term::KeyCode::F && key.fn != fn) return false;
  const bool with_ctrl = term::has(key.mods, term::Mod::Ctrl);
  const bool with_shift = term::has(key.mods, term::Mod::Shift);
  // Any fails none of these four tests. With and Without each reject one state, so a pattern with
  // C::With and S::Without needs Ctrl held and Shift up.
  if (ctrl == CtrlRule::Without && with_ctrl) return false;
  if (ctrl == CtrlRule::With && !with_ctrl) return false;
  if (shift == ShiftRule::Without && with_shift) return false;
  if (shift == ShiftRule::With && !with_shift) return false;
  return true;
}

// Returns the first row in table order that has the stage, matches the key and passes its guard,
// or null when there is none. The pointer refers into the table behind the span, so that table
// must outlive its use.
const Binding* find_binding(std::span<const Binding> table, Stage stage, const app::App& app,
                            const term::Key& key) {
  for (const Binding& b : table) {
    // A refused guard does not end the search: the loop goes on, and when no row is left the
    // caller tries its next stage. That is how a guarded key steps aside for a later meaning.
    if (b.stage == stage && b.match.matches(key) && (b.when == nullptr || b.when(app))) return &b;
  }
  return nullptr;
}

namespace {

/// The arguments of a key typed after `count`.
KeyArgs counted(const term::Key& key, std::optional<std::uint32_t> count) {
  // n is ready for use as a repeat number, at least 1 even for a missing or zero count, while
  // count still tells whether one was typed. For 3 the action gets n = 3 and count = 3; for no
  // count it gets n = 1 and an empty count.
  return KeyArgs{key, std::max<std::uint32_t>(count.value_or(1), 1), count, nullptr, nullptr};
}

}  // namespace

// Applies the count rule around the action. Every path runs the action once; Repeats hands it the
// number n and leaves the repeating to the operation it calls. Keys after a prefix do not come
// through here in normal and visual mode, see after_prefix.
void run_binding(app::App& app, const Binding& binding, const term::Key& key) {
  switch (binding.count) {
    case CountRule::Repeats: {
      // The count is taken before the action runs. The count field stays empty under this rule, so
      // move() reports an uncounted motion even for 3 j and passes the 3 as n alone.
      const std::uint32_t n = app.take_count();
      binding.run(app, KeyArgs{key, n, std::nullopt, nullptr, nullptr});
      return;
    }
    case CountRule::Taken: {
      // Unlike Repeats, this keeps the difference between no count and a count of 1, which G
      // needs: plain G and 1 G reach move_by with the same n but a different last argument.
      const std::optional<std::uint32_t> count = app.pending().take_typed_count();
      binding.run(app, counted(key, count));
      return;
    }
    // The count stays pending for the next key. In 3 g g the first g runs under this rule and only
    // sets the prefix, so the 3 is still there when the second g is looked up.
    case CountRule::Kept:
      binding.run(app, KeyArgs{key, 1, std::nullopt, nullptr, nullptr});
      return;
    case CountRule::Cleared:
      // The action does not receive the count, but it runs while the count is still pending; the
      // count is dropped afterwards, so it cannot reach the next key.
      binding.run(app, KeyArgs{key, 1, std::nullopt, nullptr, nullptr});
      (void)app.pending().take_typed_count();
      return;
  }
}

namespace {

using term::KeyCode;
using C = CtrlRule;
using S = ShiftRule;

// ---- key patterns ----

constexpr KeyMatch chr(char32_t c) {
  // Ctrl must be up, or Ctrl-d would start the delete operator at the Own stage and never reach
  // its half page motion. Shift is ignored because the character itself already differs, as with g
  // and G.
  return KeyMatch{KeyCode::Char, c, 0, C::Without, S::Any};
}
/// A character whatever the modifiers (the keys after a prefix).
constexpr KeyMatch any_mods(char32_t c) {
  // Lets Ctrl-w be followed by > with Ctrl still held: the key passes the earlier stages unmatched
  // and is then found in the Ctrl-w rows.
  return KeyMatch{KeyCode::Char, c, 0, C::Any, S::Any};
}
// The shift rule separates keys that share a character: Ctrl-z undoes with Shift up and redoes
// with Shift held. A second redo row takes the capital Z, for input that reports the shifted
// letter itself.
constexpr KeyMatch ctrl(char32_t c, S shift = S::Any) {
  return KeyMatch{KeyCode::Char, c, 0, C::With, shift};
}
// The arrow rows set both rules so that plain, Shift, Ctrl and Ctrl-Shift arrows exclude each
// other. With the defaults a row takes the key under any of them, as Enter and Delete do.
constexpr KeyMatch named(KeyCode code, C c = C::Any, S s = S::Any) {
  return KeyMatch{code, 0, 0, c, s};
}

// ---- actions: what the bindings name ----

void escape(app::App& app, const KeyArgs&) {
  app.escape();
}

void fit_column(app::App& app, const KeyArgs&) {
  // Shared by Ctrl-= in the Early stage and by = after Ctrl-w.
  app::autofit_selection_or_column(app);
}

void select_data_region(app::App& app, const KeyArgs&) {
  app.select_data_region();
}

template <app::Motion M>
void move(app::App& app, const KeyArgs& k) {
  // The last argument says whether a count was typed. It can be true just for the bindings that
  // receive a count: 7 G passes n = 7 and true, while 7 j passes n = 7 and false because j is a
  // Repeats row.
  app::move_by(app, M, k.n, k.count.has_value());
}

template <std::int32_t Rows, std::int32_t Cols>
void step(app::App& app, const KeyArgs&) {
  // Moves by the fixed template offsets and does not look at the count. The arrow rows are Kept,
  // so a typed count is neither used nor dropped by an arrow.
  app::move_cursor(app, Rows, Cols);
}

template <std::int32_t Rows, std::int32_t Cols>
void step_selecting(app::App& app, const KeyArgs&) {
  app::move_cursor_selecting(app, Rows, Cols);
}

template <std::int32_t Rows, std::int32_t Cols>
void jump(app::App& app, const KeyArgs&) {
  app::move_cursor_jump(app, Rows, Cols);
}

template <std::int32_t Rows, std::int32_t Cols>
void jump_selecting(app::App& app, const KeyArgs&) {
  app::move_cursor_jump_selecting(app, Rows, Cols);
}

template <app::Operator Op>
void begin_operator(app::App& app, const KeyArgs& k) {
  // Passes the optional count on, so 3 d hands over 3 and a bare d hands over nothing. The motion
  // arrives with a later key, through waiting_steps.
  app.begin_operator(Op, k.count);
}

template <app::Operator Op>
void operator_rest_of_row(app::App& app, const KeyArgs&) {
  // Needs no motion key: the rectangle is computed at once and the operator applied to it, so
  // nothing is left waiting by D or C.
  app.apply_operator(Op, app.rest_of_row());
}

void yank_cell(app::App& app, const KeyArgs&) {
  // Y covers the cursor rectangle, not the rest of the row as D and C do.
  app.apply_operator(app::Operator::Yank, app.cursor_rect());
}

void delete_forward(app::App& app, const KeyArgs& k) {
  // The whole repeat goes down in one call: 4 x calls this once with n = 4.
  app.delete_forward(k.n);
}

void delete_backward(app::App& app, const KeyArgs& k) {
  app.delete_backward(k.n);
}

void paste(app::App& app, const KeyArgs&) {
  app.paste_from_register_or_clipboard();
}

void undo(app::App& app, const KeyArgs&) {
  app.undo();
}

void redo(app::App& app, const KeyArgs&) {
  app.redo();
}

void repeat_last_edit(app::App& app, const KeyArgs&) {
  // A false result means there was no edit to repeat, and the status line is the sole response to
  // the key.
  if (!app.repeat_last_edit()) app.set_status(app::Status::warning("Nothing to repeat"));
}

void start_formula(app::App& app, const KeyArgs&) {
  // The blank edit has to be started first, so that the = goes into the new edit as its first
  // character.
  app.start_edit_blank();
  app.edit_session().insert(U'=');
}

template <bool Reverse>
void search_step(app::App& app, const KeyArgs&) {
  app.search_step(Reverse);
}

template <app::SearchDirection D>
void search_cell(app::App& app, const KeyArgs&) {
  app.search_current_cell(D);
}

template <app::SearchDirection D>
void search_prompt(app::App& app, const KeyArgs&) {
  app.open_prompt(app::Mode::search_of(D));
}

template <app::ModeKind K>
void prompt(app::App& app, const KeyArgs&) {
  app.open_prompt(app::Mode::of(K));
}

template <app::PendingMark M>
void await_mark(app::App& app, const KeyArgs&) {
  // Only records which mark command was given; the letter comes with a later key and is handled by
  // finish_mark. The rows are Cleared, so a count typed before m, ' or ` is gone by then.
  app.pending().await_mark(M);
}

template <app::Prefix P>
void await_prefix(app::App& app, const KeyArgs&) {
  // Sets the state that normal_visual_key and waiting_steps test to choose the stage of the next
  // key. The rows are Kept so that a count typed before the prefix survives.
  app.pending().await_prefix(P);
}

template <app::VisualKind K>
void enter_visual(app::App& app, const KeyArgs&) {
  app.enter_visual(K);
}

void insert_today(app::App& app, const KeyArgs&) {
  app::insert_today_literal(app);
}

void insert_now(app::App& app, const KeyArgs&) {
  app::insert_now_literal(app);
}

void edit_at_end(app::App& app, const KeyArgs&) {
  app.start_edit();
}

void edit_at_start(app::App& app, const KeyArgs&) {
  app.start_edit_at_start();
}

void edit_blank(app::App& app, const KeyArgs&) {
  app.start_edit_blank();
}

template <std::int32_t Rows>
void edit_blank_row(app::App& app, const KeyArgs&) {
  // The cursor moves first, because the edit starts at the cursor. o uses +1 and O uses -1;
  // neither asks here for a row to be inserted.
  app::move_cursor(app, Rows, 0);
  app.start_edit_blank();
}

void delete_cell(app::App& app, const KeyArgs&) {
  app.delete_cell();
}

template <bool Cut>
void copy_to_clipboard(app::App& app, const KeyArgs&) {
  app.copy_selection_to_clipboard(Cut);
}

void paste_from_clipboard(app::App& app, const KeyArgs&) {
  app.paste_from_clipboard();
}

template <int Step>
void cycle_sheet(app::App& app, const KeyArgs&) {
  app.cycle_sheet(Step);
}

void next_sheet(app::App& app, const KeyArgs& k) {
  // Forwards the optional count so that gt and 3 gt can differ. Ctrl-PageDown uses cycle_sheet
  // with +1 instead and takes no count.
  app.next_sheet_or_counted(k.count);
}

void open_link(app::App& app, const KeyArgs&) {
  // The opener is passed in as a function, so the search for a link stays apart from the act of
  // opening it. The warning is set when the call returns false.
  if (!app::open_cursor_link(app, app::hyperlink::open_url))
    app.set_status(app::Status::warning("No link under cursor"));
}

void reselect(app::App& app, const KeyArgs&) {
  // Reached as g v. With nothing to reselect the mode is left alone here and a warning is shown.
  if (!app.reselect_last_visual()) app.set_status(app::Status::warning("No previous selection"));
}

template <app::ViewPlace P>
void scroll_row_to(app::App& app, const KeyArgs&) {
  app.view().scroll_cursor_row_to(P);
}

template <std::int32_t Step>
void scroll_columns(app::App& app, const KeyArgs&) {
  // The row offset is 0, so zh and zl move the view sideways by one column and ignore a count.
  app.view().scroll_by(0, Step);
}

void narrow_column(app::App& app, const KeyArgs& k) {
  // n comes from the count typed before Ctrl-w: in 5 Ctrl-w < the 5 waits while the prefix is set,
  // and after_prefix turns it into n = 5.
  app::narrow_cursor_column(app, k.n);
}

void widen_column(app::App& app, const KeyArgs& k) {
  app::widen_cursor_column(app, k.n);
}

// Having a row is what matters: a matching Own row ends the lookup, and its Cleared rule still
// drops a typed count.
void nothing(app::App&, const KeyArgs&) {}

// The f table: formats of the selection, or of the cursor cell.

template <app::format::NumberKind Kind, std::uint8_t Decimals>
void number_format(app::App& app, const KeyArgs&) {
  // Replaces kind and decimals together and leaves the other fields of the format as they are. f $
  // sets Usd with 2 decimals, f % sets Percent with 0, whatever the decimals were before.
  app::apply_format_update(app, [](app::format::CellFormat& f) {
    f.number = app::format::NumberFormat{Kind, Decimals};
  });
}

template <std::int8_t Step>
void bump_decimals(app::App& app, const KeyArgs&) {
  // Changes the decimals relative to what is there, by -1 for the comma and +1 for the full stop,
  // where number_format sets them outright.
  app::bump_format_decimals(app, Step);
}

template <bool Background>
void color_picker(app::App& app, const KeyArgs&) {
  app.open_color_picker(Background);
}

void align(app::App& app, std::optional<app::format::CellAlign> a) {
  // An empty optional is stored as it is: it stands for no explicit alignment, which is what f a
  // asks for. The other alignment keys store a value.
  app::apply_format_update(app, [a](app::format::CellFormat& f) { f.align = a; });
}
void align_auto(app::App& app, const KeyArgs&) {
  align(app, std::nullopt);
}
template <app::format::CellAlign A>
void align_to(app::App& app, const KeyArgs&) {
  align(app, A);
}

template <bool app::format::CellFormat::*Flag>
void toggle(app::App& app, const KeyArgs&) {
  // The member pointer is a template argument, so one function serves bold, italic, strike and
  // underline. It inverts the flag in the format it is handed, so pressing the key twice restores
  // the first state.
  app::apply_format_update(app, [](app::format::CellFormat& f) { f.*Flag = !(f.*Flag); });
}

// Visual mode.

void visual_delete(app::App& app, const KeyArgs&) {
  app.visual_delete();
}
void visual_yank(app::App& app, const KeyArgs&) {
  app.visual_yank();
}
void visual_change(app::App& app, const KeyArgs&) {
  app.visual_change();
}
void swap_corners(app::App& app, const KeyArgs&) {
  app.view().swap_corners();
}
void visual_v(app::App& app, const KeyArgs&) {
  // v leaves visual mode when the kind is already Block; from Rows or Columns it changes the kind
  // to Block and stays in the mode.
  if (app.mode().visual == app::VisualKind::Block) {
    app.exit_visual();
  } else {
    app.switch_visual_kind(app::VisualKind::Block);
  }
}
void visual_shift_v(app::App& app, const KeyArgs&) {
  // V steps through the kinds: Block becomes Rows, Rows becomes Columns, and Columns leaves visual
  // mode. Started with v, three presses of V are therefore needed to get out; started with V, two
  // are enough.
  const app::VisualKind kind = app.mode().visual;
  if (kind == app::VisualKind::Columns) {
    app.exit_visual();
  } else {
    app.switch_visual_kind(kind == app::VisualKind::Block ? app::VisualKind::Rows
                                                          : app::VisualKind::Columns);
  }
}

// Guards: keys of the Own stage that step aside for a waiting prefix.
bool no_g(const app::App& app) {
  // While g waits, the guarded C and v rows do not match at the Own stage, so the key goes on to
  // the G stage. There v reselects, and C finds no row and is dropped together with the prefix.
  return app.pending().prefix() != app::Prefix::G;
}
bool no_ctrl_w(const app::App& app) {
  // Depends on the prefix still being set during the Own lookup: waiting_steps, which takes it,
  // runs later.
  return app.pending().prefix() != app::Prefix::CtrlW;
}

using R = CountRule;
using St = Stage;
using A = KeyAction;
using app::format::CellAlign;
using app::format::CellFormat;
using app::format::NumberKind;

// ---- the tables ----

/// The bindings normal and visual mode share: every stage but Own, and the
/// General keys but those either mode takes at its Own stage.
constexpr Binding kShared[] = {
    {"Esc", named(KeyCode::Esc), St::Escape, A::Escape, R::Cleared, escape},
    {"Ctrl-=", ctrl(U'='), St::Early, A::FitColumn, R::Cleared, fit_column},
    {"Ctrl-a", ctrl(U'a'), St::Early, A::SelectDataRegion, R::Cleared, select_data_region},

    {"$", any_mods(U'$'), St::Format, A::FormatDollars, R::Cleared,
     number_format<NumberKind::Usd, 2>},
    {"%", any_mods(U'%'), St::Format, A::FormatPercent, R::Cleared,
     number_format<NumberKind::Percent, 0>},
    {",", any_mods(U','), St::Format, A::FewerDecimals, R::Cleared, bump_decimals<-1>},
    {".", any_mods(U'.'), St::Format, A::MoreDecimals, R::Cleared, bump_decimals<+1>},
    {"B", any_mods(U'B'), St::Format, A::FillColour, R::Cleared, color_picker<true>},
    {"F", any_mods(U'F'), St::Format, A::TextColour, R::Cleared, color_picker<false>},
    {"a", any_mods(U'a'), St::Format, A::AlignAuto, R::Cleared, align_auto},
    {"c", any_mods(U'c'), St::Format, A::AlignCenter, R::Cleared, align_to<CellAlign::Center>},
    {"l", any_mods(U'l'), St::Format, A::AlignLeft, R::Cleared, align_to<CellAlign::Left>},
    {"r", any_mods(U'r'), St::Format, A::AlignRight, R::Cleared, align_to<CellAlign::Right>},
    {"b", any_mods(U'b'), St::Format, A::ToggleBold, R::Cleared, toggle<&CellFormat::bold>},
    {"i", any_mods(U'i'), St::Format, A::ToggleItalic, R::Cleared, toggle<&CellFormat::italic>},
    {"s", any_mods(U's'), St::Format, A::ToggleStrike, R::Cleared, toggle<&CellFormat::strike>},
    {"u", any_mods(U'u'), St::Format, A::ToggleUnderline, R::Cleared,
     toggle<&CellFormat::underline>},

    {"Ctrl-w <", any_mods(U'<'), St::CtrlW, A::NarrowColumn, R::Repeats, narrow_column},
    {"Ctrl-w >", any_mods(U'>'), St::CtrlW, A::WidenColumn, R::Repeats, widen_column},
    {"Ctrl-w =", any_mods(U'='), St::CtrlW, A::FitColumn, R::Cleared, fit_column},

    {"gg", any_mods(U'g'), St::G, A::GoToFirstRow, R::Taken, move<app::Motion::FirstRow>},
    {"gt", any_mods(U't'), St::G, A::NextSheet, R::Taken, next_sheet},
    {"gT", any_mods(U'T'), St::G, A::PreviousSheet, R::Cleared, cycle_sheet<-1>},
    {"go", any_mods(U'o'), St::G, A::OpenLink, R::Cleared, open_link},
    {"gv", any_mods(U'v'), St::G, A::Reselect, R::Cleared, reselect},

    {"zt", any_mods(U't'), St::Z, A::ScrollRowToTop, R::Cleared,
     scroll_row_to<app::ViewPlace::Top>},
    {"zz", any_mods(U'z'), St::Z, A::ScrollRowToMiddle, R::Cleared,
     scroll_row_to<app::ViewPlace::Middle>},
    {"zb", any_mods(U'b'), St::Z, A::ScrollRowToBottom, R::Cleared,
     scroll_row_to<app::ViewPlace::Bottom>},
    {"zh", any_mods(U'h'), St::Z, A::ScrollLeft, R::Cleared, scroll_columns<-1>},
    {"zl", any_mods(U'l'), St::Z, A::ScrollRight, R::Cleared, scroll_columns<+1>},

    {"h", chr(U'h'), St::General, A::MoveLeft, R::Repeats, move<app::Motion::Left>,
     app::Motion::Left},
    {"j", chr(U'j'), St::General, A::MoveDown, R::Repeats, move<app::Motion::Down>,
     app::Motion::Down},
    {"k", chr(U'k'), St::General, A::MoveUp, R::Repeats, move<app::Motion::Up>, app::Motion::Up},
    {"l", chr(U'l'), St::General, A::MoveRight, R::Repeats, move<app::Motion::Right>,
     app::Motion::Right},
    {"w", chr(U'w'), St::General, A::WordForward, R::Repeats, move<app::Motion::WordForward>,
     app::Motion::WordForward},
    {"b", chr(U'b'), St::General, A::WordBackward, R::Repeats, move<app::Motion::WordBackward>,
     app::Motion::WordBackward},
    {"e", chr(U'e'), St::General, A::WordEnd, R::Repeats, move<app::Motion::WordEnd>,
     app::Motion::WordEnd},
    {"{", chr(U'{'), St::General, A::ParagraphBackward, R::Repeats,
     move<app::Motion::ParagraphBackward>},
    {"}", chr(U'}'), St::General, A::ParagraphForward, R::Repeats,
     move<app::Motion::ParagraphForward>},
    // Reached only without a count: after a digit, 0 extends the count.
    {"0", chr(U'0'), St::General, A::RowStart, R::Kept, move<app::Motion::RowStart>,
     app::Motion::RowStart},
    {"^", chr(U'^'), St::General, A::FirstFilledInRow, R::Cleared,
     move<app::Motion::FirstFilledInRow>, app::Motion::FirstFilledInRow},
    {"$", chr(U'$'), St::General, A::LastFilledInRow, R::Cleared,
     move<app::Motion::LastFilledInRow>, app::Motion::LastFilledInRow},
    {"G", chr(U'G'), St::General, A::GoToLastRow, R::Taken, move<app::Motion::LastFilledRow>,
     app::Motion::LastFilledRow},
    {"H", chr(U'H'), St::General, A::ViewTop, R::Cleared, move<app::Motion::ViewportTop>,
     app::Motion::ViewportTop},
    {"M", chr(U'M'), St::General, A::ViewMiddle, R::Cleared, move<app::Motion::ViewportMiddle>,
     app::Motion::ViewportMiddle},
    {"L", chr(U'L'), St::General, A::ViewBottom, R::Cleared, move<app::Motion::ViewportBottom>,
     app::Motion::ViewportBottom},
    {":", chr(U':'), St::General, A::CommandPrompt, R::Cleared, prompt<app::ModeKind::Command>},
    {"!", chr(U'!'), St::General, A::ShellPrompt, R::Cleared, prompt<app::ModeKind::Shell>},
    {"f", chr(U'f'), St::General, A::FormatPrefix, R::Kept, await_prefix<app::Prefix::F>},
    {"g", chr(U'g'), St::General, A::GPrefix, R::Kept, await_prefix<app::Prefix::G>},
    {"z", chr(U'z'), St::General, A::ZPrefix, R::Kept, await_prefix<app::Prefix::Z>},

    {"Ctrl-d", ctrl(U'd'), St::General, A::HalfPageDown, R::Repeats,
     move<app::Motion::HalfPageDown>, app::Motion::HalfPageDown},
    {"Ctrl-u", ctrl(U'u'), St::General, A::HalfPageUp, R::Repeats, move<app::Motion::HalfPageUp>,
     app::Motion::HalfPageUp},
    {"Ctrl-f", ctrl(U'f'), St::General, A::PageDown, R::Repeats, move<app::Motion::PageDown>,
     app::Motion::PageDown},
    {"Ctrl-b", ctrl(U'b'), St::General, A::PageUp, R::Repeats, move<app::Motion::PageUp>,
     app::Motion::PageUp},
    {"Ctrl-r", ctrl(U'r'), St::General, A::Redo, R::Kept, redo},
    {"Ctrl-y", ctrl(U'y'), St::General, A::Redo, R::Kept, redo},
    {"Ctrl-z", ctrl(U'z', S::Without), St::General, A::Undo, R::Kept, undo},
    {"Ctrl-Shift-z", ctrl(U'z', S::With), St::General, A::Redo, R::Kept, redo},
    {"Ctrl-Shift-z", ctrl(U'Z'), St::General, A::Redo, R::Kept, redo},
    {"Ctrl-c", ctrl(U'c'), St::General, A::Copy, R::Kept, copy_to_clipboard<false>},
    {"Ctrl-x", ctrl(U'x'), St::General, A::Cut, R::Kept, copy_to_clipboard<true>},
    {"Ctrl-v", ctrl(U'v'), St::General, A::PasteClipboard, R::Kept, paste_from_clipboard},
    {"Ctrl-w", ctrl(U'w'), St::General, A::WidthPrefix, R::Kept, await_prefix<app::Prefix::CtrlW>},
    {"Ctrl-!", ctrl(U'!'), St::General, A::ShellPrompt, R::Cleared, prompt<app::ModeKind::Shell>},

    {"Left", named(KeyCode::Left, C::Without, S::Without), St::General, A::StepLeft, R::Kept,
     step<0, -1>},
    {"Right", named(KeyCode::Right, C::Without, S::Without), St::General, A::StepRight, R::Kept,
     step<0, +1>},
    {"Up", named(KeyCode::Up, C::Without, S::Without), St::General, A::StepUp, R::Kept,
     step<-1, 0>},
    {"Down", named(KeyCode::Down, C::Without, S::Without), St::General, A::StepDown, R::Kept,
     step<+1, 0>},
    {"Shift-Left", named(KeyCode::Left, C::Without, S::With), St::General, A::SelectLeft, R::Kept,
     step_selecting<0, -1>},
    {"Shift-Right", named(KeyCode::Right, C::Without, S::With), St::General, A::SelectRight,
     R::Kept, step_selecting<0, +1>},
    {"Shift-Up", named(KeyCode::Up, C::Without, S::With), St::General, A::SelectUp, R::Kept,
     step_selecting<-1, 0>},
    {"Shift-Down", named(KeyCode::Down, C::Without, S::With), St::General, A::SelectDown, R::Kept,
     step_selecting<+1, 0>},
    {"Ctrl-Left", named(KeyCode::Left, C::With, S::Without), St::General, A::JumpLeft, R::Kept,
     jump<0, -1>},
    {"Ctrl-Right", named(KeyCode::Right, C::With, S::Without), St::General, A::JumpRight, R::Kept,
     jump<0, +1>},
    {"Ctrl-Up", named(KeyCode::Up, C::With, S::Without), St::General, A::JumpUp, R::Kept,
     jump<-1, 0>},
    {"Ctrl-Down", named(KeyCode::Down, C::With, S::Without), St::General, A::JumpDown, R::Kept,
     jump<+1, 0>},
    {"Ctrl-Shift-Left", named(KeyCode::Left, C::With, S::With), St::General, A::JumpSelectLeft,
     R::Kept, jump_selecting<0, -1>},
    {"Ctrl-Shift-Right", named(KeyCode::Right, C::With, S::With), St::General, A::JumpSelectRight,
     R::Kept, jump_selecting<0, +1>},
    {"Ctrl-Shift-Up", named(KeyCode::Up, C::With, S::With), St::General, A::JumpSelectUp, R::Kept,
     jump_selecting<-1, 0>},
    {"Ctrl-Shift-Down", named(KeyCode::Down, C::With, S::With), St::General, A::JumpSelectDown,
     R::Kept, jump_selecting<+1, 0>},
    {"Tab", named(KeyCode::Tab, C::Any, S::Without), St::General, A::StepRight, R::Kept,
     step<0, +1>},
    {"Shift-Tab", named(KeyCode::Tab, C::Any, S::With), St::General, A::StepLeft, R::Kept,
     step<0, -1>},
    {"Shift-Tab", named(KeyCode::BackTab), St::General, A::StepLeft, R::Kept, step<0, -1>},
    {"Enter", named(KeyCode::Enter), St::General, A::InsertAtEnd, R::Cleared, edit_at_end},
    {"F2", KeyMatch{KeyCode::F, 0, 2, C::Any, S::Any}, St::General, A::InsertAtEnd, R::Cleared,
     edit_at_end},
    {"Backspace", named(KeyCode::Backspace), St::General, A::DeleteCell, R::Cleared, delete_cell},
    {"Delete", named(KeyCode::Delete), St::General, A::DeleteCell, R::Cleared, delete_cell},
    {"Ctrl-PageUp", named(KeyCode::PageUp, C::With), St::General, A::PreviousSheet, R::Kept,
     cycle_sheet<-1>},
    {"Ctrl-PageDown", named(KeyCode::PageDown, C::With), St::General, A::NextSheet, R::Kept,
     cycle_sheet<+1>},
};

/// Normal mode's own keys: they act while a prefix, a mark or an operator
/// waits, and leave it waiting (d, c and y finish a waiting operator).
constexpr Binding kNormalOwn[] = {
    {"d", chr(U'd'), St::Own, A::OperatorDelete, R::Taken, begin_operator<app::Operator::Delete>},
    {"c", chr(U'c'), St::Own, A::OperatorChange, R::Taken, begin_operator<app::Operator::Change>},
    {"y", chr(U'y'), St::Own, A::OperatorYank, R::Taken, begin_operator<app::Operator::Yank>},
    {"D", chr(U'D'), St::Own, A::DeleteToRowEnd, R::Cleared,
     operator_rest_of_row<app::Operator::Delete>},
    // g C is no key of its own: the C goes to the g prefix.
    {"C", chr(U'C'), St::Own, A::ChangeToRowEnd, R::Cleared,
     operator_rest_of_row<app::Operator::Change>, std::nullopt, no_g},
    {"Y", chr(U'Y'), St::Own, A::YankCell, R::Cleared, yank_cell},
    {"x", chr(U'x'), St::Own, A::DeleteForward, R::Repeats, delete_forward},
    {"X", chr(U'X'), St::Own, A::DeleteBackward, R::Repeats, delete_backward},
    {"p", chr(U'p'), St::Own, A::Paste, R::Cleared, paste},
    {"P", chr(U'P'), St::Own, A::Paste, R::Cleared, paste},
    {"u", chr(U'u'), St::Own, A::Undo, R::Cleared, undo},
    {".", chr(U'.'), St::Own, A::RepeatLastEdit, R::Cleared, repeat_last_edit},
    // Ctrl-w = fits the column: the = goes to the prefix.
    {"=", chr(U'='), St::Own, A::StartFormula, R::Cleared, start_formula, std::nullopt, no_ctrl_w},
    {"n", chr(U'n'), St::Own, A::SearchNext, R::Cleared, search_step<false>},
    {"N", chr(U'N'), St::Own, A::SearchPrevious, R::Cleared, search_step<true>},
    {"*", chr(U'*'), St::Own, A::SearchCellForward, R::Cleared,
     search_cell<app::SearchDirection::Forward>},
    {"#", chr(U'#'), St::Own, A::SearchCellBackward, R::Cleared,
     search_cell<app::SearchDirection::Backward>},
    {"/", chr(U'/'), St::Own, A::SearchForward, R::Cleared,
     search_prompt<app::SearchDirection::Forward>},
    {"?", chr(U'?'), St::Own, A::SearchBackward, R::Cleared,
     search_prompt<app::SearchDirection::Backward>},
    {"m", chr(U'm'), St::Own, A::SetMark, R::Cleared, await_mark<app::PendingMark::Set>},
    {"'", chr(U'\''), St::Own, A::GoToMarkRow, R::Cleared, await_mark<app::PendingMark::JumpRow>},
    {"`", chr(U'`'), St::Own, A::GoToMark, R::Cleared, await_mark<app::PendingMark::JumpExact>},
    // g v reselects: without the guard the g table's v could never be reached.
    {"v", chr(U'v'), St::Own, A::VisualBlock, R::Cleared, enter_visual<app::VisualKind::Block>,
     std::nullopt, no_g},
    {"V", chr(U'V'), St::Own, A::VisualRows, R::Cleared, enter_visual<app::VisualKind::Rows>},
    {"Ctrl-:", ctrl(U':'), St::Own, A::InsertNow, R::Cleared, insert_now},
    {"Ctrl-;", ctrl(U';', S::Without), St::Own, A::InsertToday, R::Cleared, insert_today},
    {"Ctrl-Shift-;", ctrl(U';', S::With), St::Own, A::InsertNow, R::Cleared, insert_now},
};

/// Normal mode's General keys that visual mode takes at its Own stage.
constexpr Binding kNormalGeneral[] = {
    {"a", chr(U'a'), St::General, A::InsertAtEnd, R::Cleared, edit_at_end},
    {"A", chr(U'A'), St::General, A::InsertAtEnd, R::Cleared, edit_at_end},
    {"i", chr(U'i'), St::General, A::InsertAtStart, R::Cleared, edit_at_start},
    {"I", chr(U'I'), St::General, A::InsertAtStart, R::Cleared, edit_at_start},
    {"s", chr(U's'), St::General, A::InsertBlank, R::Cleared, edit_blank},
    {"S", chr(U'S'), St::General, A::InsertBlank, R::Cleared, edit_blank},
    {"o", chr(U'o'), St::General, A::InsertBlankBelow, R::Cleared, edit_blank_row<+1>},
    {"O", chr(U'O'), St::General, A::InsertBlankAbove, R::Cleared, edit_blank_row<-1>},
};

/// Visual mode's own keys.
constexpr Binding kVisualOwn[] = {
    {"d", chr(U'd'), St::Own, A::VisualDelete, R::Kept, visual_delete},
    {"x", chr(U'x'), St::Own, A::VisualDelete, R::Kept, visual_delete},
    {"y", chr(U'y'), St::Own, A::VisualYank, R::Kept, visual_yank},
    {"c", chr(U'c'), St::Own, A::VisualChange, R::Kept, visual_change},
    {"o", chr(U'o'), St::Own, A::SwapCorners, R::Cleared, swap_corners},
    {"v", chr(U'v'), St::Own, A::VisualBlockOrLeave, R::Cleared, visual_v},
    {"V", chr(U'V'), St::Own, A::VisualNextKind, R::Cleared, visual_shift_v},
    // Swallowed, so that a habit from normal mode does not start an edit.
    {"A", chr(U'A'), St::Own, A::Nothing, R::Cleared, nothing},
    {"I", chr(U'I'), St::Own, A::Nothing, R::Cleared, nothing},
    {"O", chr(U'O'), St::Own, A::Nothing, R::Cleared, nothing},
    {"S", chr(U'S'), St::Own, A::Nothing, R::Cleared, nothing},
    {"a", chr(U'a'), St::Own, A::Nothing, R::Cleared, nothing},
    {"i", chr(U'i'), St::Own, A::Nothing, R::Cleared, nothing},
    {"s", chr(U's'), St::Own, A::Nothing, R::Cleared, nothing},
};

/// Visual mode's General keys that normal mode takes at its Own stage: in
/// normal mode Ctrl-: writes the date-time, here it opens the prompt.
constexpr Binding kVisualGeneral[] = {
    {"Ctrl-:", ctrl(U':'), St::General, A::CommandPrompt, R::Cleared,
     prompt<app::ModeKind::Command>},
};

// Builds one table for a mode from its Own rows, the shared rows and its extra General rows.
// Lookup filters by stage first, so this order decides only between rows of the same stage.
std::vector<Binding> joined(std::span<const Binding> own, std::span<const Binding> general) {
  std::vector<Binding> table(own.begin(), own.end());
  table.insert(table.end(), std::begin(kShared), std::end(kShared));
  table.insert(table.end(), general.begin(), general.end());
  return table;
}

// ---- the steps that are no table ----

/// A mark command's letter: A to Z or a to z completes it; any other key is
/// consumed silently.
void finish_mark(app::App& app, app::PendingMark mark, const term::Key& key) {
  // By now the caller has taken the mark, so a key that is no letter ends the command and the next
  // key starts fresh.
  if (key.code != KeyCode::Char || !text::is_ascii_letter(key.ch)) return;
  if (mark == app::PendingMark::Set) {
    app.set_mark(key.ch);
  } else {
    // Exactly one flag separates the two jumps: ' passes true for the row, ` passes false for the
    // exact cell. Upper and lower case letters are passed on as typed.
    app.jump_to_mark(key.ch, mark == app::PendingMark::JumpRow);
  }
}

// The letter that starts the operator; waiting_steps compares the next key with it to recognise a
// doubled operator.
char32_t operator_letter(app::Operator op) {
  switch (op) {
    case app::Operator::Delete:
      return U'd';
    case app::Operator::Change:
      return U'c';
    case app::Operator::Yank:
      return U'y';
  }
  // Reached for no named operator. It gives the function a result on every path, and 0 is not the
  // character of a letter key.
  return 0;
}

// Returns true when the key became part of the count, so that the caller stops there. A digit with
// Ctrl is refused and stays open to the General stage.
bool count_digit(app::App& app, const term::Key& key) {
  if (key.code != KeyCode::Char || term::has(key.mods, term::Mod::Ctrl)) return false;
  if (!text::is_ascii_digit(key.ch)) return false;
  // A leading 0 is a motion, not a digit: it is refused and finds its General row. In 1 0 j the 1
  // has already opened a count, so the 0 extends it to 10.
  if (key.ch == U'0' && !app.pending().count()) return false;
  // Subtracting the character 0 gives the digit's value, since the ASCII digits are consecutive:
  // for 7 that is 55 - 48 = 7.
  app.pending().push_count_digit(key.ch - U'0');
  return true;
}

/// The key after a prefix: the count goes to the binding (or is dropped
/// with a key the prefix does not bind).
void after_prefix(app::App& app, std::span<const Binding> table, Stage stage,
                  const term::Key& key) {
  // Taken before the lookup, so an unbound key after the prefix also uses the count up. After 3 g
  // q nothing runs and no 3 is left for the next key.
  const std::optional<std::uint32_t> count = app.pending().take_typed_count();
  if (const Binding* b = find_binding(table, stage, app, key)) {
    // Calls the action directly, so the row's count rule is not consulted here: gg and gT both
    // receive the typed count, and it is the action that uses or ignores it. For 3 g g move() gets
    // n = 3 and count = 3.
    b->run(app, counted(key, count));
  }
}

/// The stages waiting keys take the key at; true when one took it.
bool waiting_steps(app::App& app, std::span<const Binding> table, const term::Key& key) {
  // The order of the tests settles which state gets the key when several wait: Ctrl-w, then a
  // mark, then an operator, then g or z. The prefix is taken before the lookup, so it lasts for
  // one key, bound or not.
  if (app.pending().prefix() == app::Prefix::CtrlW) {
    (void)app.pending().take_prefix();
    after_prefix(app, table, Stage::CtrlW, key);
    return true;
  }
  // take_mark() both tests and clears the state, so whatever key arrives here ends the mark
  // command.
  if (const std::optional<app::PendingMark> mark = app.pending().take_mark()) {
    (void)app.pending().take_typed_count();
    finish_mark(app, *mark, key);
    return true;
  }
  if (app.pending().op()) {
    // The two arguments exclude each other: a doubled operator goes on without a motion. For d
    // then w, doubled is false and the motion is WordForward. A key with no operator motion gives
    // false and an empty motion, and is consumed all the same.
    const bool doubled =
        key.code == KeyCode::Char && key.ch == operator_letter(*app.pending().op());
    app.finish_operator(doubled, doubled ? std::nullopt : operator_motion_for(key));
    return true;
  }
  if (app.pending().prefix() == app::Prefix::G || app.pending().prefix() == app::Prefix::Z) {
    // The condition above admits just G and Z, so anything other than G must be Z here. Taking the
    // prefix in the same expression clears it before the action runs.
    const Stage stage = app.pending().take_prefix() == app::Prefix::G ? Stage::G : Stage::Z;
    after_prefix(app, table, stage, key);
    return true;
  }
  return false;
}

}  // namespace

std::span<const Binding> normal_bindings() {
  // Built on the first call and kept for the life of the program. The table is not changed
  // afterwards, so the returned span and pointers to its rows stay valid.
  static const std::vector<Binding> table = joined(kNormalOwn, kNormalGeneral);
  return table;
}

std::span<const Binding> visual_bindings() {
  // Differs from the normal table in its Own rows and in one General row, so that d acts on the
  // selection at once instead of waiting for a motion.
  static const std::vector<Binding> table = joined(kVisualOwn, kVisualGeneral);
  return table;
}

// Finds the motion a waiting operator can use by reading the same rows that move the cursor, so a
// new motion row becomes usable after d, c and y as soon as its operator motion is filled in. The
// rows for { and } leave it out and give nothing.
std::optional<app::Motion> operator_motion_for(const term::Key& key) {
  if (key.code != KeyCode::Char) return std::nullopt;
  for (const Binding& b : kShared) {
    // The stage test matters: b and l also stand in the Format rows and h in the Z rows, where
    // they are no motions. The match keeps its Ctrl rule, so Ctrl-d gives HalfPageDown.
    if (b.stage == Stage::General && b.operator_motion && b.match.matches(key)) {
      return b.operator_motion;
    }
  }
  return std::nullopt;
}

KeyOutcome normal_visual_key(app::App& app, const term::Key& key) {
  // Chosen once, from the mode at the time of the press. An action that changes the mode affects
  // the table of the next key, not of this one.
  const std::span<const Binding> table =
      app.mode().is(app::ModeKind::Visual) ? visual_bindings() : normal_bindings();
  // An open question takes any key before the tables are consulted: y or Y answers yes, and
  // everything else, Esc included, answers no.
  if (app.question()) {
    const bool yes = key.code == KeyCode::Char && (key.ch == U'y' || key.ch == U'Y');
    app.answer_confirm(yes);
    return KeyOutcome::Continue;
  }
  // Looked up before the prefixes and marks, so Esc after f or m runs the escape action and is not
  // used up as the key they wait for.
  if (const Binding* b = find_binding(table, Stage::Escape, app, key)) {
    run_binding(app, *b, key);
    return KeyOutcome::Continue;
  }
  // Must come before the Own stage, because many format keys also have a row there: f c centres
  // instead of starting the change operator, and f . adds a decimal instead of repeating the last
  // edit.
  if (app.pending().prefix() == app::Prefix::F) {
    (void)app.pending().take_prefix();
    after_prefix(app, table, Stage::Format, key);
    return KeyOutcome::Continue;
  }
  // These rows act without clearing a waiting Ctrl-w, g, z, mark or operator here. A key that
  // should belong to one of those needs a guard, as no_g and no_ctrl_w provide.
  for (const Stage stage : {Stage::Early, Stage::Own}) {
    if (const Binding* b = find_binding(table, stage, app, key)) {
      run_binding(app, *b, key);
      return KeyOutcome::Continue;
    }
  }
  // Waiting states come first, so a digit typed right after g goes to the prefix and not into the
  // count. Digits are tried before the General stage, which leaves that stage's 0 for when no
  // count is open.
  if (waiting_steps(app, table, key) || count_digit(app, key)) return KeyOutcome::Continue;
  // The last chance for a key. One without a General row does nothing except drop the typed count,
  // so the count cannot be applied to a later, unrelated key.
  if (const Binding* b = find_binding(table, Stage::General, app, key)) {
    run_binding(app, *b, key);
  } else {
    (void)app.pending().take_typed_count();
  }
  return KeyOutcome::Continue;
}

}  // namespace tabrin::ui
