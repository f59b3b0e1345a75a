// The command line: what the parser hands to start-up (Cli, Command), the
// parser itself, and one start-up function per thing the program can run.
// The parser answers help, version and usage errors itself, so everything
// after it sees a complete Cli.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/patch_cli.hpp"

namespace tabrin::cli {

/// A sub-command with its arguments, all valid UTF-8 text.
struct Command {
  /// Print one cell's computed value of the first sheet.
  struct Eval {
    std::string db;
    /// The cell reference as typed.
    std::string cell;
  };
  /// Open the built-in lessons in the editor.
  struct Tutor {};
  using Variant = std::variant<Eval, Tutor, PatchOp>;
  Variant kind;
};

/// The parsed command line. `db` is the editor's workbook; it is ignored when
/// a sub-command is given.
struct Cli {
  std::optional<std::string> db;
  std::optional<Command> command;
};

/// Prints the computed value of `cell` (its ASCII letters upper-cased) of the first sheet
/// of the workbook `db`, or one failure line on standard error. A terminal gets
/// the text with its control characters drawn as the editor draws them; a pipe
/// or a file gets its exact bytes. Never creates the file and leaves it as it was. Returns the exit
/// status, 0 or 1.
int run_eval(std::string_view db, std::string_view cell);

inline constexpr std::string_view kVersion = "0.0.1-alpha.2";
inline constexpr std::string_view kAbout = "Terminal spreadsheet backed by SQLite";

/// Exit status of a usage error, whatever code the parser itself uses.
inline constexpr int kUsageStatus = 2;

/// The parsed command line, or the exit status when the parser has already
/// answered: 0 after printing help or the version, kUsageStatus after a usage
/// error (printed with the usage on standard error).
std::variant<Cli, int> parse(int argc, const char* const* argv);

/// Starts the editor a Cli without a sub-command or with `tutor` asks for;
/// answers the exit status. The program supplies it: the editor sits above
/// the command-line tools.
using EditorEntry = int (*)(const Cli& cli);

/// True when the command line asks for the editor (no sub-command, or `tutor`).
bool wants_editor(const Cli& cli);

/// Entry point of the command line; returns the process exit status.
int run(int argc, char** argv, EditorEntry editor);

}  // namespace tabrin::cli
