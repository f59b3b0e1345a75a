// The `patch` tools of the command line: apply a patch to a workbook file,
// show one as readable lines, invert one, combine several into one and
// derive one from the difference of two workbooks. Each tool writes results
// to one stream and every failure as one line naming its step to another,
// and answers the exit status (0, or 1 after a failure). The rendering and
// inversion of changesets are the store's (store/patch_render.hpp).
//
// Patch files come from outside: every entry point here reads the bytes with
// changeset::parse before SQLite sees them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "store/patch_state.hpp"

namespace CLI {
class App;
}

namespace tabrin::cli {

/// One operation of the `patch` sub-command with its arguments.
struct PatchOp {
  struct Apply {
    std::string db;
    std::string patch;
    bool invert = false;
    store::ConflictPolicy on_conflict = store::ConflictPolicy::Omit;
  };
  struct Show {
    std::string patch;
  };
  struct Invert {
    std::string input;
    std::string output;
  };
  struct Combine {
    std::string output;
    /// One or more, applied in this order.
    std::vector<std::string> patches;
  };
  /// The patch that turns the workbook `from` into the workbook `to`.
  struct Diff {
    std::string from;
    std::string to;
    std::string output;
  };
  using Variant = std::variant<Apply, Show, Invert, Combine, Diff>;

  Variant op;
};

/// Where the command-line parser leaves the `patch` arguments: one slot per
/// operation, filled by define()'s options, and the sub-commands themselves.
struct PatchArgs {
  PatchOp::Apply apply;
  /// The spelling given to --on-conflict; the parser admits only the three names.
  std::string on_conflict = "omit";
  PatchOp::Show show;
  PatchOp::Invert invert;
  PatchOp::Combine combine;
  PatchOp::Diff diff;

  CLI::App* patch_command = nullptr;
  CLI::App* apply_command = nullptr;
  CLI::App* show_command = nullptr;
  CLI::App* invert_command = nullptr;
  CLI::App* combine_command = nullptr;
  CLI::App* diff_command = nullptr;

  /// The operation the parsed command line chose; none without `patch`.
  std::optional<PatchOp> op() const;
};

namespace patch_cli {

/// Adds the `patch` sub-command and its five operations to `root`, binding
/// their arguments into `args`, which must outlive the parse.
void define(CLI::App& root, PatchArgs& args);

/// Runs one tool; results go to `out`, conflict and failure lines to `err`.
/// The exit status: 0, or 1 after a failure.
int dispatch(const PatchOp& op, std::FILE* out, std::FILE* err);
/// As above for the operation parsed into `args`; 2 when none was chosen.
int dispatch(const PatchArgs& args, std::FILE* out, std::FILE* err);

}  // namespace patch_cli
}  // namespace tabrin::cli
