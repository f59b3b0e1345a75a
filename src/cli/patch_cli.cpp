// The `patch` tools and the changeset renderer declared in patch_cli.hpp.
// Each tool runs its steps in order and stops at the first failure with one
// line naming the step; nothing reaches the output stream then. Paths are
// quoted (text::quoted) and every line is kept to one line (cli/lines.hpp),
// so neither a file name nor an error text can drive the terminal.
//
// No output may replace a workbook (store/workbook_guard.hpp), and a failed
// apply leaves no workbook behind where there was no file.
#include "cli/patch_cli.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <functional>
#include <korel_core/types.hpp>
#include <limits>
#include <memory>

#include "cli/lines.hpp"
#include "store/changeset.hpp"
#include "store/patch.hpp"
#include "store/patch_render.hpp"
#include "store/store.hpp"
#include "store/workbook_guard.hpp"
#include "text/display.hpp"

namespace tabrin::cli {
namespace {

// ---- the tools ----

/// Reads a patch file and walks its bytes; on failure writes the step's line,
/// naming the file unless the step does: "{step}: {path}: {os error}" or
/// "{step}: {path}: {what is malformed}".
std::optional<store::changeset::Checked> read_checked_patch(std::string_view path,
                                                            std::string_view step,
                                                            bool step_names_path, std::FILE* err) {
  const auto fail = [&](std::string_view why) {
    if (step_names_path) {
      line(err, "{}: {}", step, why);
    } else {
      line(err, "{}: {}: {}", step, text::quoted(path), why);
    }
  };
  auto bytes = store::patch::read_file(path);
  if (!bytes) {
    fail(bytes.error().message());
    return std::nullopt;
  }
  auto checked = store::changeset::Checked::read(std::move(*bytes));
  if (!checked) {
    fail(checked.error());
    return std::nullopt;
  }
  return std::move(*checked);
}

std::optional<std::vector<std::uint8_t>> read_patch(std::string_view path, std::string_view step,
                                                    bool step_names_path, std::FILE* err) {
  auto checked = read_checked_patch(path, step, step_names_path, err);
  if (!checked) return std::nullopt;
  return std::move(*checked).release();
}

/// A workbook file that a run of apply creates: removed with its side files
/// when the run fails, so that a failed apply leaves no file where there was
/// none. Declared before the Store, so the Store is closed first.
class CreatedWorkbook {
 public:
  /// Notes whether `path` names no file yet; through a dangling link the file
  /// made is the one the link names, as SQLite opens it.
  explicit CreatedWorkbook(std::string_view path) {
    struct stat info {};
    if (::stat(std::string(path).c_str(), &info) == 0 || errno != ENOENT) return;
    if (auto target = store::link_target(path)) file_ = std::move(*target);
  }
  CreatedWorkbook(const CreatedWorkbook&) = delete;
  CreatedWorkbook& operator=(const CreatedWorkbook&) = delete;
  ~CreatedWorkbook() {
    if (!file_ || !made_) return;
    // Only the file this run made: another may have taken the name since.
    struct stat info {};
    if (::stat(file_->c_str(), &info) != 0 || info.st_dev != made_->first ||
        info.st_ino != made_->second)
      return;
    ::unlink(file_->c_str());
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((*file_ + suffix).c_str());
  }

  /// After the open, whether it succeeded or not: the identity of the file made.
  void opened() {
    struct stat info {};
    if (file_ && ::stat(file_->c_str(), &info) == 0) made_ = std::pair{info.st_dev, info.st_ino};
  }
  /// The run succeeded: the workbook stays.
  void keep() { file_.reset(); }

 private:
  std::optional<std::string> file_;
  std::optional<std::pair<dev_t, ino_t>> made_;
};

int run_apply(const PatchOp::Apply& op, std::FILE* out, std::FILE* err) {
  // Read whole once: the store applies the checked reading as it is.
  auto patch = read_checked_patch(op.patch, "read patch", false, err);
  if (!patch) return 1;
  if (op.invert) {
    auto inverted = store::patch::invert_bytes(patch->bytes());
    if (!inverted) {
      line(err, "invert: {}", inverted.error().message());
      return 1;
    }
    auto checked = store::changeset::Checked::read(std::move(*inverted));
    if (!checked) {
      line(err, "invert: {}", checked.error());
      return 1;
    }
    *patch = std::move(*checked);
  }
  CreatedWorkbook created(op.db);
  auto store = store::Store::open(op.db);
  created.opened();
  if (!store) {
    line(err, "open db: {}: {}", text::quoted(op.db), store.error().message());
    return 1;
  }
  auto conflicts = store->apply_changeset(*patch, op.on_conflict, err);
  // The reading holds every value of the patch: freed before the recalculation.
  patch.reset();
  if (!conflicts) {
    line(err, "apply: {}", conflicts.error().message());
    return 1;
  }
  auto sheets = store->list_sheets();
  if (!sheets) {
    line(err, "list sheets: {}", sheets.error().message());
    return 1;
  }
  for (const store::SheetMeta& sheet : *sheets) {
    auto done = store->recalculate(sheet.name);
    if (done) continue;
    line(err, "recalculate {}: {}", text::quoted(sheet.name), done.error().message());
    // A cycle is the workbook's content, not a failed apply: every cell
    // outside it holds its value, as the editor would save it.
    if (!done.error().is_cycle()) return 1;
  }
  // A failed commit fails the whole run, which leaves the file as it was.
  if (auto committed = store->commit(store::Store::LostCommit::Drop); !committed) {
    line(err, "commit: {}", committed.error().message());
    return 1;
  }
  created.keep();
  if (*conflicts == 0) {
    line(out, "applied {}", op.patch);
  } else {
    line(out, "applied {} ({} conflict(s))", op.patch, *conflicts);
  }
  return 0;
}

int run_show(const PatchOp::Show& op, std::FILE* out, std::FILE* err) {
  auto bytes = read_patch(op.patch, "read patch", false, err);
  if (!bytes) return 1;
  if (auto rendered = store::patch::render_changeset(*bytes, out); !rendered) {
    line(err, "show: {}", rendered.error().message());
    return 1;
  }
  return 0;
}

int run_invert(const PatchOp::Invert& op, std::FILE* out, std::FILE* err) {
  auto bytes = read_patch(op.input, "read input", false, err);
  if (!bytes) return 1;
  auto inverted = store::patch::invert_bytes(*bytes);
  if (!inverted) {
    line(err, "invert: {}", inverted.error().message());
    return 1;
  }
  if (auto refused = store::refuse_workbook_output(op.output); !refused) {
    line(err, "write output: {}", refused.error());
    return 1;
  }
  if (auto written = store::patch::write_file(op.output, *inverted); !written) {
    line(err, "write output: {}: {}", text::quoted(op.output), written.error().message());
    return 1;
  }
  line(out, "wrote {}", op.output);
  return 0;
}

/// The write buffer of combine's output file.
struct BufferedSink {
  static constexpr std::size_t kCapacity = 8192;

  store::AtomicFile* file = nullptr;
  std::array<std::uint8_t, kCapacity> buffer{};
  std::size_t used = 0;
  std::error_code error;

  bool flush() {
    if (used == 0) return true;
    auto written = file->write({buffer.data(), used});
    used = 0;
    if (!written) error = written.error();
    return !error;
  }

  static int write(void* self, const void* data, int n) {
    auto& sink = *static_cast<BufferedSink*>(self);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t left = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (left > 0) {
      const std::size_t room = std::min(left, kCapacity - sink.used);
      std::copy_n(bytes, room, sink.buffer.begin() + static_cast<std::ptrdiff_t>(sink.used));
      sink.used += room;
      bytes += room;
      left -= room;
      if (sink.used == kCapacity && !sink.flush()) return SQLITE_IOERR_WRITE;
    }
    return SQLITE_OK;
  }
};

/// Steps 4 and 5 of combine: the merged changeset through a second change
/// group into the output file, which is not synced.
std::expected<void, store::StoreError> write_combined(std::string_view output,
                                                      std::span<const std::uint8_t> combined) {
  auto file = store::patch::replace_file(output);
  if (!file) return std::unexpected(store::StoreError::Io{file.error()});
  auto group = store::changeset::ChangeGroup::create();
  if (!group) return std::unexpected(group.error());
  if (auto added = group->add(combined); !added) return std::unexpected(added.error());
  auto sink = std::make_unique<BufferedSink>();
  sink->file = &*file;
  auto streamed = group->output_stream(&BufferedSink::write, sink.get());
  if (sink->error) return std::unexpected(store::StoreError::Io{sink->error});
  if (!streamed) return std::unexpected(streamed.error());
  if (!sink->flush()) return std::unexpected(store::StoreError::Io{sink->error});
  if (auto moved = file->commit(); !moved)
    return std::unexpected(store::StoreError::Io{moved.error()});
  return {};
}

int run_combine(const PatchOp::Combine& op, std::FILE* out, std::FILE* err) {
  auto group = store::changeset::ChangeGroup::create();
  if (!group) {
    line(err, "changegroup: {}", group.error().message);
    return 1;
  }
  for (const std::string& path : op.patches) {
    auto bytes = read_patch(path, fmt::format("read {}", text::quoted(path)), true, err);
    if (!bytes) return 1;
    if (auto added = group->add_stream(*bytes); !added) {
      line(err, "add {} to changegroup: {}", text::quoted(path), added.error().message);
      return 1;
    }
  }
  auto combined = group->output();
  if (!combined) {
    line(err, "combine: {}", combined.error().message);
    return 1;
  }
  if (auto refused = store::refuse_workbook_output(op.output); !refused) {
    line(err, "write output: {}", refused.error());
    return 1;
  }
  if (auto written = write_combined(op.output, combined->view()); !written) {
    line(err, "write output: {}: {}", text::quoted(op.output), written.error().message());
    return 1;
  }
  line(out, "wrote {}", op.output);
  return 0;
}

/// The operating system's error for a path that cannot be looked at; opening
/// a missing workbook or attaching one would create it.
std::optional<std::error_code> missing(std::string_view path) {
  struct stat info {};
  if (::stat(std::string(path).c_str(), &info) == 0) return std::nullopt;
  return std::error_code(errno, std::generic_category());
}

int run_diff(const PatchOp::Diff& op, std::FILE* out, std::FILE* err) {
  if (auto error = missing(op.to)) {
    line(err, "open {}: {}", text::quoted(op.to),
         store::StoreError(store::StoreError::Io{*error}).message());
    return 1;
  }
  if (auto error = missing(op.from)) {
    line(err, "attach {} as base: {}", text::quoted(op.from), error->message());
    return 1;
  }
  auto store = store::Store::open(op.to);
  if (!store) {
    line(err, "open {}: {}", text::quoted(op.to), store.error().message());
    return 1;
  }
  auto diff = store->diff_from(op.from);
  if (!diff) {
    switch (diff.error().step) {
      case store::DiffError::Step::Attach:
        line(err, "attach {} as base: {}", text::quoted(op.from), diff.error().message);
        break;
      case store::DiffError::Step::Session:
        line(err, "session: {}", diff.error().message);
        break;
      case store::DiffError::Step::Stream:
        line(err, "changeset_strm: {}", diff.error().message);
        break;
    }
    return 1;
  }
  for (const store::TableDiffFailure& failed : diff->failed_tables) {
    line(err, "diff {}: {}", failed.table, failed.message);
  }
  // A patch missing a table's differences would pass for the whole difference.
  if (!diff->failed_tables.empty()) return 1;
  const store::GuardedWorkbook inputs[] = {{op.from, "the workbook FROM"},
                                           {op.to, "the workbook TO"}};
  if (auto refused = store::refuse_workbook_output(op.output, inputs); !refused) {
    line(err, "write output: {}", refused.error());
    return 1;
  }
  if (auto written = store::patch::write_file(op.output, diff->bytes); !written) {
    line(err, "write output: {}: {}", text::quoted(op.output), written.error().message());
    return 1;
  }
  line(out, "wrote {}", op.output);
  return 0;
}

store::ConflictPolicy policy_named(std::string_view name) {
  if (name == "replace") return store::ConflictPolicy::Replace;
  if (name == "abort") return store::ConflictPolicy::Abort;
  return store::ConflictPolicy::Omit;
}

bool chosen(const CLI::App* command) {
  return command != nullptr && command->parsed();
}

}  // namespace

std::optional<PatchOp> PatchArgs::op() const {
  if (chosen(apply_command)) {
    PatchOp::Apply chosen_apply = apply;
    chosen_apply.on_conflict = policy_named(on_conflict);
    return PatchOp{chosen_apply};
  }
  if (chosen(show_command)) return PatchOp{show};
  if (chosen(invert_command)) return PatchOp{invert};
  if (chosen(combine_command)) return PatchOp{combine};
  if (chosen(diff_command)) return PatchOp{diff};
  return std::nullopt;
}

namespace patch_cli {

void define(CLI::App& root, PatchArgs& args) {
  CLI::App* patch =
      root.add_subcommand("patch", "Work with `.kpatch` files: apply, show, invert, combine, diff");
  // Without an operation the parser shows the help of `patch` itself and the
  // usage status; a RuntimeError carries that status without a message.
  patch->require_subcommand(0, 1);
  patch->callback([patch, parent = &root] {
    if (!patch->get_subcommands().empty()) return;
    std::fputs(patch->help(parent->get_name()).c_str(), stderr);
    throw CLI::RuntimeError(2);
  });
  args.patch_command = patch;

  CLI::App* apply =
      patch->add_subcommand("apply", "Apply a patch to a workbook, recalculate, and commit");
  apply->add_option("DB", args.apply.db, "Workbook file to change (created when missing)")
      ->required();
  apply->add_option("PATCH", args.apply.patch, "Patch file to apply")->required();
  apply->add_flag("--invert", args.apply.invert, "Apply the inverse of the patch instead");
  apply
      ->add_option("--on-conflict", args.on_conflict,
                   "What to do when an incoming change conflicts with a row already present in "
                   "the destination")
      ->type_name("ON_CONFLICT")
      ->check(CLI::IsMember({"omit", "replace", "abort"}))
      ->default_str("omit");
  args.apply_command = apply;

  CLI::App* show =
      patch->add_subcommand("show", "Print a human-readable diff (Sheet1!A1: foo → bar)");
  show->add_option("PATCH", args.show.patch, "Patch file to print")->required();
  args.show_command = show;

  CLI::App* invert =
      patch->add_subcommand("invert", "Write the inverse of `<input>` to `<output>`");
  invert->add_option("INPUT", args.invert.input, "Patch file to invert")->required();
  invert->add_option("OUTPUT", args.invert.output, "Patch file to write (replaced if present)")
      ->required();
  args.invert_command = invert;

  CLI::App* combine = patch->add_subcommand(
      "combine", "Concatenate patches in order via SQLite's changegroup module");
  combine->add_option("OUTPUT", args.combine.output, "Patch file to write (replaced if present)")
      ->required();
  combine->add_option("PATCHES", args.combine.patches, "Patch files to merge, in order")
      ->required()
      ->expected(1, -1);
  args.combine_command = combine;

  CLI::App* diff =
      patch->add_subcommand("diff", "Derive a patch from the diff between two workbooks");
  diff->add_option("FROM", args.diff.from, "Workbook file the patch starts from")->required();
  diff->add_option("TO", args.diff.to, "Workbook file the patch leads to")->required();
  diff->add_option("OUTPUT", args.diff.output, "Patch file to write (replaced if present)")
      ->required();
  args.diff_command = diff;
}

int dispatch(const PatchOp& op, std::FILE* out, std::FILE* err) {
  struct Visitor {
    std::FILE* out;
    std::FILE* err;
    int operator()(const PatchOp::Apply& o) const { return run_apply(o, out, err); }
    int operator()(const PatchOp::Show& o) const { return run_show(o, out, err); }
    int operator()(const PatchOp::Invert& o) const { return run_invert(o, out, err); }
    int operator()(const PatchOp::Combine& o) const { return run_combine(o, out, err); }
    int operator()(const PatchOp::Diff& o) const { return run_diff(o, out, err); }
  };
  return std::visit(Visitor{out, err}, op.op);
}

int dispatch(const PatchArgs& args, std::FILE* out, std::FILE* err) {
  const auto op = args.op();
  if (!op) {
    line(err, "patch: one of apply, show, invert, combine or diff is required");
    return 2;
  }
  return dispatch(*op, out, err);
}

}  // namespace patch_cli
}  // namespace tabrin::cli
