// The editor's patch commands: start, save, show, apply, break, close, detach
// and invert a recording. The store holds the only recording state; these
// operations call it in order and report on the status line.
//
// A patch may add, rename or delete sheets, and a rollback may undo sheets
// the editor added, so after each of those the sheet list is read again: an
// edit must never be written against a sheet that is gone. Conflict lines of
// an applied patch are collected in memory, never written to the terminal
// the editor draws on; the status gives their count.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "app/app.hpp"
#include "app/export.hpp"
#include "app/failure_text.hpp"
#include "app/patch_commands.hpp"
#include "store/patch_render.hpp"
#include "text/display.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {
namespace {

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

/// The whole file, or the system's error text.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(std::string_view path) {
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

/// Lines ended by a line feed, a carriage return before it dropped; a final
/// line feed starts no empty line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

/// A stream into memory for the conflict lines of an applied changeset.
class MemoryLog {
 public:
  MemoryLog() : file_(::open_memstream(&data_, &size_)) {}
  MemoryLog(const MemoryLog&) = delete;
  MemoryLog& operator=(const MemoryLog&) = delete;
  ~MemoryLog() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  std::FILE* get() const { return file_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

/// Why a recording could not be saved; a file that could not be written is named.
std::string patch_save_failure(const store::StoreError& error,
                               const std::optional<store::PatchStatus>& recording) {
  if (!error.is<store::StoreError::Io>() || !recording) return error.message();
  return fmt::format("Cannot write {}: {}", text::quoted(recording->path), error.message());
}

/// The active recording's file, checked again before each save writes it:
/// a database may have taken its name since the recording began.
std::expected<void, std::string> refuse_recording_file(const store::Store& store) {
  const std::optional<store::PatchStatus> recording = store.patch_status();
  if (!recording) return {};
  return app::refuse_workbook_file(store, recording->path);
}

}  // namespace

void run_patch_new(App& app, std::string_view file) {
  if (auto refused = app::refuse_workbook_file(app.store(), file); !refused) {
    app.set_error(refused.error());
    return;
  }
  if (auto opened = app.store().patch_open(file); !opened) {
    app.set_error(opened.error().message());
    return;
  }
  app.set_status(Status::success(fmt::format("patch: recording → {}", file)));
}

void run_patch_save(App& app, store::PatchSaveMode save_mode) {
  if (auto refused = refuse_recording_file(app.store()); !refused) {
    app.set_error(refused.error());
    return;
  }
  const std::optional<store::PatchStatus> recording = app.store().patch_status();
  auto saved = app.store().patch_save(save_mode);
  if (!saved) {
    if (saved.error().is<store::StoreError::SaveFailed>() && recording) {
      // The patch file was written before the commit was tried.
      app.report_failed_save(saved.error(), fmt::format("patch written to {}", recording->path));
      return;
    }
    std::string shown = patch_save_failure(saved.error(), recording);
    // A failed rollback may still have ended the transaction's work.
    if (save_mode == store::PatchSaveMode::Rollback) {
      if (auto synced = app.resync_sheets(); !synced) shown += "; " + synced.error().message();
    }
    app.set_error(shown);
    return;
  }
  const char* suffix = save_mode == store::PatchSaveMode::Commit     ? " (committed)"
                       : save_mode == store::PatchSaveMode::Rollback ? " (rolled back)"
                                                                     : "";
  if (save_mode == store::PatchSaveMode::Rollback) {
    if (auto synced = app.resync_sheets(); !synced) {
      app.set_error(synced.error().message());
      return;
    }
  }
  // A commit the file alone does not hold yet, or after which another
  // program writes, is said as :w says it, never as a plain success.
  if (const std::optional<std::string> caveat = save_caveat(saved->saved)) {
    app.set_status(
        Status::warning(fmt::format("saved patch → {} (committed, {})", saved->path, *caveat)));
    if (saved->saved.not_held) app.follow_store();
    return;
  }
  app.set_status(Status::success(fmt::format("saved patch → {}{}", saved->path, suffix)));
}

void App::run_patch_show() {
  if (!store_.patch_status()) {
    set_status(Status::warning("no active patch"));
    return;
  }
  if (auto refused = refuse_recording_file(store_); !refused) {
    set_error(fmt::format("snapshot for show: {}", refused.error()));
    return;
  }
  auto saved = store_.patch_save(store::PatchSaveMode::Keep);
  if (!saved) {
    set_error(fmt::format("snapshot for show: {}", saved.error().message()));
    return;
  }
  auto bytes = read_whole_file(saved->path);
  if (!bytes) {
    set_error(fmt::format("read patch: {}", bytes.error()));
    return;
  }
  std::string rendered;
  if (auto done = store::patch::render_changeset(*bytes, rendered); !done) {
    set_error(fmt::format("render: {}", done.error().message()));
    return;
  }
  std::vector<std::string> lines = split_lines(text::lossy_utf8(rendered));
  if (lines.empty()) {
    set_status(Status::info("patch is empty"));
    return;
  }
  patch_view_ = PatchShowState{std::move(lines), 0};
  mode_ = Mode::of(ModeKind::Patch);
}

void run_patch_apply(App& app, std::string_view file) {
  auto bytes = read_whole_file(file);
  if (!bytes) {
    app.set_error(fmt::format("read {}: {}", text::quoted(file), bytes.error()));
    return;
  }
  MemoryLog conflicts;
  if (conflicts.get() == nullptr) {
    app.set_error(fmt::format("apply: {}", errno_text(errno)));
    return;
  }
  auto applied = app.store().apply_changeset(*bytes, store::ConflictPolicy::Omit, conflicts.get());
  if (!applied) {
    app.set_error(fmt::format("apply: {}", applied.error().message()));
    return;
  }
  app.note_modified();
  auto listed = app.store().list_sheets();
  std::optional<std::string> cycle;
  for (const store::SheetMeta& sheet : listed ? *listed : std::vector<store::SheetMeta>{}) {
    auto done = app.store().recalculate(sheet.name);
    if (done) continue;
    std::string shown = fmt::format("recalculate {}: {}", sheet.name, failure_text(done.error()));
    // A cycle leaves every cell outside it computed: the other sheets still are.
    if (done.error().is_cycle()) {
      if (!cycle) cycle = std::move(shown);
      continue;
    }
    // The patch is in the database: the editor shows it all the same.
    if (auto synced = app.resync_sheets(); !synced) shown += "; " + synced.error().message();
    app.set_error(shown);
    return;
  }
  if (cycle) {
    if (auto synced = app.resync_sheets(); !synced) *cycle += "; " + synced.error().message();
    app.set_error(*cycle);
    return;
  }
  if (auto synced = app.resync_sheets(); !synced) {
    app.set_error(synced.error().message());
    return;
  }
  if (*applied > 0) {
    // Part of the patch did not land: that must not hide behind a selection.
    app.set_status(Status::warning(
        fmt::format("applied {}, {} conflict(s) omitted (review then :w or :q!)", file, *applied)));
  } else {
    app.set_status(Status::success(fmt::format("applied {} (review then :w or :q!)", file)));
  }
}

void run_patch_break(App& app, std::string_view file) {
  // Refused before the running recording is touched, so it goes on.
  auto refused = app::refuse_workbook_file(app.store(), file);
  if (refused) refused = refuse_recording_file(app.store());
  if (!refused) {
    app.set_error(refused.error());
    return;
  }
  if (auto saved = app.store().patch_save(store::PatchSaveMode::Keep); !saved) {
    app.set_error(fmt::format("save current patch: {}", saved.error().message()));
    return;
  }
  auto closing = app.store().patch_save(store::PatchSaveMode::Keep);
  app.store().patch_close();
  if (!closing) {
    app.set_error(fmt::format("close current patch: {}", closing.error().message()));
    return;
  }
  if (auto opened = app.store().patch_open(file); !opened) {
    app.set_error(fmt::format("open new patch: {}", opened.error().message()));
    return;
  }
  app.set_status(Status::success(fmt::format("patch break → {}", file)));
}

void run_patch_close(App& app) {
  if (auto refused = refuse_recording_file(app.store()); !refused) {
    app.set_error(refused.error());
    return;
  }
  const std::optional<store::PatchStatus> recording = app.store().patch_status();
  auto saved = app.store().patch_save(store::PatchSaveMode::Keep);
  if (!saved) {
    app.set_error(patch_save_failure(saved.error(), recording));
    return;
  }
  app.store().patch_close();
  app.set_status(Status::success(fmt::format("patch closed → {}", saved->path)));
}

void run_patch_detach(App& app) {
  if (!app.store().patch_status()) {
    app.set_error(store::StoreError(store::StoreError::NoActivePatch{}).message());
    return;
  }
  app.store().patch_close();
  app.set_status(Status::success("patch detached (changes not saved)"));
}

void run_patch_invert(App& app) {
  if (auto inverted = app.store().patch_invert(); !inverted) {
    // A cycle is found by the recalculation after the inverse is written:
    // the editor shows what the database now holds all the same.
    std::string shown = failure_text(inverted.error());
    if (inverted.error().is_cycle()) {
      if (auto synced = app.resync_sheets(); !synced) shown += "; " + synced.error().message();
    }
    app.set_error(shown);
    return;
  }
  if (auto synced = app.resync_sheets(); !synced) {
    app.set_error(synced.error().message());
    return;
  }
  app.set_status(Status::success("patch inverted (workbook reverted to recording start)"));
}

std::expected<void, store::StoreError> App::resync_sheets() {
  auto listed = store_.list_sheets();
  if (listed && listed->empty()) {
    // Every sheet is gone; the editor needs one, as when a workbook opens empty.
    if (store_.add_sheet("Sheet1")) listed = store_.list_sheets();
  }
  if (!listed || listed->empty()) {
    load_active_sheet();
    redo_stack.clear();
    if (!listed) return std::unexpected(std::move(listed.error()));
    return {};
  }
  if (!sheets_.relist(std::move(*listed))) return after_sheet_change();
  load_active_sheet();
  redo_stack.clear();
  return {};
}

void App::scroll_patch_view(std::int64_t step) {
  if (!patch_view_) return;
  PatchShowState& view = *patch_view_;
  const std::size_t last = view.lines.empty() ? 0 : view.lines.size() - 1;
  const std::int64_t to = static_cast<std::int64_t>(view.scroll) + step;
  view.scroll = static_cast<std::size_t>(
      std::clamp<std::int64_t>(to, 0, static_cast<std::int64_t>(std::max(last, view.scroll))));
}

void App::patch_view_to_end(bool last) {
  if (!patch_view_) return;
  PatchShowState& view = *patch_view_;
  view.scroll = last && !view.lines.empty() ? view.lines.size() - 1 : 0;
}

void App::close_patch_view() {
  patch_view_.reset();
  mode_ = Mode::of(ModeKind::Normal);
}

}  // namespace tabrin::app
