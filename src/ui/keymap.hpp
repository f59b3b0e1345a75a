// The key maps as data: each mode is one table of bindings, a key pattern
// with the name of the action it runs and what becomes of a pending count.
// The dispatchers (keys_*.cpp) only choose which part of a table a key is
// looked up in, by what is pending; the tables say what the keys mean, and
// the README's key lists are checked against them. Every binding names its
// action from one enum, and no key is taken twice where it is looked up.
//
// A new key is one row in its mode's table (its stage, pattern, action,
// count rule and the function that calls the App operation), the App
// operation itself in src/app when it is a new one, a KeyAction and its name
// when no key did that before, and its line in the README's key table; a
// motion key also names its Motion, so the operators take it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <term/event.hpp>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "ui/dispatch.hpp"

namespace tabrin::ui {

/// What a binding does with a pending count.
enum class CountRule : std::uint8_t {
  Repeats,  ///< n: the count, or 1 without one, is used and cleared
  Taken,    ///< read as typed (present or absent) and cleared
  Kept,     ///< stays pending for the next key
  Cleared,  ///< cleared unused
};

/// When a binding of normal or visual mode is looked at; the steps are
/// tried in this order, and the first that takes the key ends the dispatch.
/// Only Own and General pass a key they do not bind on (General clears the
/// count then); a prefix's stage takes every key.
enum class Stage : std::uint8_t {
  Escape,   ///< before anything pending
  Format,   ///< the key after f
  Early,    ///< before the mode's own keys
  Own,      ///< the mode's own keys, before a waiting prefix
  CtrlW,    ///< the key after Ctrl-w
  G,        ///< the key after g
  Z,        ///< the key after z
  General,  ///< motions and commands, when nothing waits
  // The modes without counts or prefixes.
  List,      ///< insert mode while the completion list shows, first
  Point,     ///< insert mode: arrows, which keep the pointed reference
  Edit,      ///< insert mode and the prompts, the picker and the patch view
  Hex,       ///< the colour picker while a hex colour is typed
  Swatches,  ///< the colour picker while the swatches show
};

enum class CtrlRule : std::uint8_t { Without, With, Any };
enum class ShiftRule : std::uint8_t { Any, Without, With };

/// What a binding does, by name. Every binding names one; several keys and
/// several modes may share one. The names below are the actions' names in
/// the tests and their messages, in the enum's order, checked by the static
/// assertions after them, so that an action added to one and not to the
/// other does not build.
enum class KeyAction : std::uint8_t {
  Escape,
  FitColumn,
  SelectDataRegion,
  FormatDollars,
  FormatPercent,
  FewerDecimals,
  MoreDecimals,
  FillColour,
  TextColour,
  AlignAuto,
  AlignCenter,
  AlignLeft,
  AlignRight,
  ToggleBold,
  ToggleItalic,
  ToggleStrike,
  ToggleUnderline,
  NarrowColumn,
  WidenColumn,
  GoToFirstRow,
  NextSheet,
  PreviousSheet,
  OpenLink,
  Reselect,
  ScrollRowToTop,
  ScrollRowToMiddle,
  ScrollRowToBottom,
  ScrollLeft,
  ScrollRight,
  MoveLeft,
  MoveDown,
  MoveUp,
  MoveRight,
  WordForward,
  WordBackward,
  WordEnd,
  ParagraphBackward,
  ParagraphForward,
  RowStart,
  FirstFilledInRow,
  LastFilledInRow,
  GoToLastRow,
  ViewTop,
  ViewMiddle,
  ViewBottom,
  InsertAtEnd,
  InsertAtStart,
  InsertBlank,
  InsertBlankBelow,
  InsertBlankAbove,
  CommandPrompt,
  ShellPrompt,
  FormatPrefix,
  GPrefix,
  ZPrefix,
  HalfPageDown,
  HalfPageUp,
  PageDown,
  PageUp,
  Redo,
  Undo,
  Copy,
  Cut,
  PasteClipboard,
  WidthPrefix,
  StepLeft,
  StepRight,
  StepUp,
  StepDown,
  SelectLeft,
  SelectRight,
  SelectUp,
  SelectDown,
  JumpLeft,
  JumpRight,
  JumpUp,
  JumpDown,
  JumpSelectLeft,
  JumpSelectRight,
  JumpSelectUp,
  JumpSelectDown,
  DeleteCell,
  OperatorDelete,
  OperatorChange,
  OperatorYank,
  DeleteToRowEnd,
  ChangeToRowEnd,
  YankCell,
  DeleteForward,
  DeleteBackward,
  Paste,
  RepeatLastEdit,
  StartFormula,
  SearchNext,
  SearchPrevious,
  SearchCellForward,
  SearchCellBackward,
  SearchForward,
  SearchBackward,
  SetMark,
  GoToMarkRow,
  GoToMark,
  VisualBlock,
  VisualRows,
  InsertNow,
  InsertToday,
  VisualDelete,
  VisualYank,
  VisualChange,
  SwapCorners,
  VisualBlockOrLeave,
  VisualNextKind,
  Nothing,
  ChoosePrevious,
  ChooseNext,
  TakeCandidate,
  CloseList,
  PointOrCaretLeft,
  PointOrCaretRight,
  PointUp,
  PointDown,
  InsertCharacter,
  DeleteBeforeCaret,
  DeleteAtCaret,
  CaretToStart,
  CaretToEnd,
  WriteAndMoveDown,
  WriteAndMoveRight,
  WriteAndMoveLeft,
  CancelEdit,
  CaretLeft,
  CaretRight,
  RunLine,
  LeavePrompt,
  ApplyColour,
  ClosePicker,
  HexBackspace,
  ToggleHex,
  HexInput,
  PreviousSwatch,
  NextSwatch,
  SwatchRowUp,
  SwatchRowDown,
  ClosePatchView,
  ScrollUp,
  ScrollDown,
  ToFirstLine,
  ToLastLine,
  Count,  ///< the number of actions; no action
};

struct KeyActionName {
  KeyAction action;
  std::string_view name;
};

inline constexpr KeyActionName kKeyActionNames[] = {
    {KeyAction::Escape, "escape"},
    {KeyAction::FitColumn, "fit-column"},
    {KeyAction::SelectDataRegion, "select-data-region"},
    {KeyAction::FormatDollars, "format-dollars"},
    {KeyAction::FormatPercent, "format-percent"},
    {KeyAction::FewerDecimals, "fewer-decimals"},
    {KeyAction::MoreDecimals, "more-decimals"},
    {KeyAction::FillColour, "fill-colour"},
    {KeyAction::TextColour, "text-colour"},
    {KeyAction::AlignAuto, "align-auto"},
    {KeyAction::AlignCenter, "align-center"},
    {KeyAction::AlignLeft, "align-left"},
    {KeyAction::AlignRight, "align-right"},
    {KeyAction::ToggleBold, "toggle-bold"},
    {KeyAction::ToggleItalic, "toggle-italic"},
    {KeyAction::ToggleStrike, "toggle-strike"},
    {KeyAction::ToggleUnderline, "toggle-underline"},
    {KeyAction::NarrowColumn, "narrow-column"},
    {KeyAction::WidenColumn, "widen-column"},
    {KeyAction::GoToFirstRow, "go-to-first-row"},
    {KeyAction::NextSheet, "next-sheet"},
    {KeyAction::PreviousSheet, "previous-sheet"},
    {KeyAction::OpenLink, "open-link"},
    {KeyAction::Reselect, "reselect"},
    {KeyAction::ScrollRowToTop, "scroll-row-to-top"},
    {KeyAction::ScrollRowToMiddle, "scroll-row-to-middle"},
    {KeyAction::ScrollRowToBottom, "scroll-row-to-bottom"},
    {KeyAction::ScrollLeft, "scroll-left"},
    {KeyAction::ScrollRight, "scroll-right"},
    {KeyAction::MoveLeft, "move-left"},
    {KeyAction::MoveDown, "move-down"},
    {KeyAction::MoveUp, "move-up"},
    {KeyAction::MoveRight, "move-right"},
    {KeyAction::WordForward, "word-forward"},
    {KeyAction::WordBackward, "word-backward"},
    {KeyAction::WordEnd, "word-end"},
    {KeyAction::ParagraphBackward, "paragraph-backward"},
    {KeyAction::ParagraphForward, "paragraph-forward"},
    {KeyAction::RowStart, "row-start"},
    {KeyAction::FirstFilledInRow, "first-filled-in-row"},
    {KeyAction::LastFilledInRow, "last-filled-in-row"},
    {KeyAction::GoToLastRow, "go-to-last-row"},
    {KeyAction::ViewTop, "view-top"},
    {KeyAction::ViewMiddle, "view-middle"},
    {KeyAction::ViewBottom, "view-bottom"},
    {KeyAction::InsertAtEnd, "insert-at-end"},
    {KeyAction::InsertAtStart, "insert-at-start"},
    {KeyAction::InsertBlank, "insert-blank"},
    {KeyAction::InsertBlankBelow, "insert-blank-below"},
    {KeyAction::InsertBlankAbove, "insert-blank-above"},
    {KeyAction::CommandPrompt, "command-prompt"},
    {KeyAction::ShellPrompt, "shell-prompt"},
    {KeyAction::FormatPrefix, "format-prefix"},
    {KeyAction::GPrefix, "g-prefix"},
    {KeyAction::ZPrefix, "z-prefix"},
    {KeyAction::HalfPageDown, "half-page-down"},
    {KeyAction::HalfPageUp, "half-page-up"},
    {KeyAction::PageDown, "page-down"},
    {KeyAction::PageUp, "page-up"},
    {KeyAction::Redo, "redo"},
    {KeyAction::Undo, "undo"},
    {KeyAction::Copy, "copy"},
    {KeyAction::Cut, "cut"},
    {KeyAction::PasteClipboard, "paste-clipboard"},
    {KeyAction::WidthPrefix, "width-prefix"},
    {KeyAction::StepLeft, "step-left"},
    {KeyAction::StepRight, "step-right"},
    {KeyAction::StepUp, "step-up"},
    {KeyAction::StepDown, "step-down"},
    {KeyAction::SelectLeft, "select-left"},
    {KeyAction::SelectRight, "select-right"},
    {KeyAction::SelectUp, "select-up"},
    {KeyAction::SelectDown, "select-down"},
    {KeyAction::JumpLeft, "jump-left"},
    {KeyAction::JumpRight, "jump-right"},
    {KeyAction::JumpUp, "jump-up"},
    {KeyAction::JumpDown, "jump-down"},
    {KeyAction::JumpSelectLeft, "jump-select-left"},
    {KeyAction::JumpSelectRight, "jump-select-right"},
    {KeyAction::JumpSelectUp, "jump-select-up"},
    {KeyAction::JumpSelectDown, "jump-select-down"},
    {KeyAction::DeleteCell, "delete-cell"},
    {KeyAction::OperatorDelete, "operator-delete"},
    {KeyAction::OperatorChange, "operator-change"},
    {KeyAction::OperatorYank, "operator-yank"},
    {KeyAction::DeleteToRowEnd, "delete-to-row-end"},
    {KeyAction::ChangeToRowEnd, "change-to-row-end"},
    {KeyAction::YankCell, "yank-cell"},
    {KeyAction::DeleteForward, "delete-forward"},
    {KeyAction::DeleteBackward, "delete-backward"},
    {KeyAction::Paste, "paste"},
    {KeyAction::RepeatLastEdit, "repeat-last-edit"},
    {KeyAction::StartFormula, "start-formula"},
    {KeyAction::SearchNext, "search-next"},
    {KeyAction::SearchPrevious, "search-previous"},
    {KeyAction::SearchCellForward, "search-cell-forward"},
    {KeyAction::SearchCellBackward, "search-cell-backward"},
    {KeyAction::SearchForward, "search-forward"},
    {KeyAction::SearchBackward, "search-backward"},
    {KeyAction::SetMark, "set-mark"},
    {KeyAction::GoToMarkRow, "go-to-mark-row"},
    {KeyAction::GoToMark, "go-to-mark"},
    {KeyAction::VisualBlock, "visual-block"},
    {KeyAction::VisualRows, "visual-rows"},
    {KeyAction::InsertNow, "insert-now"},
    {KeyAction::InsertToday, "insert-today"},
    {KeyAction::VisualDelete, "visual-delete"},
    {KeyAction::VisualYank, "visual-yank"},
    {KeyAction::VisualChange, "visual-change"},
    {KeyAction::SwapCorners, "swap-corners"},
    {KeyAction::VisualBlockOrLeave, "visual-block-or-leave"},
    {KeyAction::VisualNextKind, "visual-next-kind"},
    {KeyAction::Nothing, "nothing"},
    {KeyAction::ChoosePrevious, "choose-previous"},
    {KeyAction::ChooseNext, "choose-next"},
    {KeyAction::TakeCandidate, "take-candidate"},
    {KeyAction::CloseList, "close-list"},
    {KeyAction::PointOrCaretLeft, "point-or-caret-left"},
    {KeyAction::PointOrCaretRight, "point-or-caret-right"},
    {KeyAction::PointUp, "point-up"},
    {KeyAction::PointDown, "point-down"},
    {KeyAction::InsertCharacter, "insert-character"},
    {KeyAction::DeleteBeforeCaret, "delete-before-caret"},
    {KeyAction::DeleteAtCaret, "delete-at-caret"},
    {KeyAction::CaretToStart, "caret-to-start"},
    {KeyAction::CaretToEnd, "caret-to-end"},
    {KeyAction::WriteAndMoveDown, "write-and-move-down"},
    {KeyAction::WriteAndMoveRight, "write-and-move-right"},
    {KeyAction::WriteAndMoveLeft, "write-and-move-left"},
    {KeyAction::CancelEdit, "cancel-edit"},
    {KeyAction::CaretLeft, "caret-left"},
    {KeyAction::CaretRight, "caret-right"},
    {KeyAction::RunLine, "run-line"},
    {KeyAction::LeavePrompt, "leave-prompt"},
    {KeyAction::ApplyColour, "apply-colour"},
    {KeyAction::ClosePicker, "close-picker"},
    {KeyAction::HexBackspace, "hex-backspace"},
    {KeyAction::ToggleHex, "toggle-hex"},
    {KeyAction::HexInput, "hex-input"},
    {KeyAction::PreviousSwatch, "previous-swatch"},
    {KeyAction::NextSwatch, "next-swatch"},
    {KeyAction::SwatchRowUp, "swatch-row-up"},
    {KeyAction::SwatchRowDown, "swatch-row-down"},
    {KeyAction::ClosePatchView, "close-patch-view"},
    {KeyAction::ScrollUp, "scroll-up"},
    {KeyAction::ScrollDown, "scroll-down"},
    {KeyAction::ToFirstLine, "to-first-line"},
    {KeyAction::ToLastLine, "to-last-line"},
};

static_assert(std::size(kKeyActionNames) == static_cast<std::size_t>(KeyAction::Count),
              "every KeyAction has one name in kKeyActionNames");
static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(kKeyActionNames); ++i) {
        if (kKeyActionNames[i].action != static_cast<KeyAction>(i)) return false;
      }
      return true;
    }(),
    "kKeyActionNames lists the actions in the order of KeyAction");

/// The action's name ("move-left"), for reading and for the tests.
constexpr std::string_view action_name(KeyAction action) {
  return kKeyActionNames[static_cast<std::size_t>(action)].name;
}

/// Which key presses a binding takes: a character (`ch` 0: any character)
/// or a named key (a function key by its number), with the Control and
/// Shift states it requires. Alt is never looked at.
struct KeyMatch {
  term::KeyCode code = term::KeyCode::Char;
  char32_t ch = 0;
  std::uint8_t fn = 0;
  CtrlRule ctrl = CtrlRule::Without;
  ShiftRule shift = ShiftRule::Any;

  bool matches(const term::Key& key) const;
};

/// What an action is handed: the count as its rule leaves it and, at the
/// prompts, how a `!` command is ended early and where the answer goes.
struct KeyArgs {
  const term::Key& key;
  std::uint32_t n = 1;                 ///< Repeats: the count, at least 1
  std::optional<std::uint32_t> count;  ///< Taken: the count as typed
  const app::shell::Cancel* interrupt = nullptr;
  KeyOutcome* outcome = nullptr;  ///< set to Quit by a line that quits
};

using Action = void (*)(app::App&, const KeyArgs&);
using Guard = bool (*)(const app::App&);

struct Binding {
  /// The key as the README writes it ("h", "Ctrl-d", "Shift-Left", "gg",
  /// "Ctrl-w <"); several bindings may share a name.
  std::string_view keys;
  KeyMatch match;
  Stage stage;
  /// What the key does, by name.
  KeyAction action;
  CountRule count;
  Action run;
  /// The motion this key names for a waiting operator, if it is one.
  std::optional<app::Motion> operator_motion = std::nullopt;
  /// When set, the binding steps aside unless it holds.
  Guard when = nullptr;
};

/// The tables of the modes. Normal and visual mode share every stage but
/// Own and a few General keys; the prompts share one table.
std::span<const Binding> normal_bindings();
std::span<const Binding> visual_bindings();
std::span<const Binding> insert_bindings();
std::span<const Binding> prompt_bindings();
std::span<const Binding> picker_bindings();
std::span<const Binding> patch_bindings();

/// The first binding of `stage` in `table` that takes the key and whose
/// guard holds; null when none does.
const Binding* find_binding(std::span<const Binding> table, Stage stage, const app::App& app,
                            const term::Key& key);

/// Runs a binding with the count as its rule says; the count of a Cleared
/// or a Kept binding is looked at only by the action itself.
void run_binding(app::App& app, const Binding& binding, const term::Key& key);

/// The motion a key names for a waiting operator: a motion key of the
/// General stage (h l 0 ^ $ w b e k j G H M L, Ctrl-d/u/f/b); none for any
/// other key.
std::optional<app::Motion> operator_motion_for(const term::Key& key);

}  // namespace tabrin::ui
