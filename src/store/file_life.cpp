// The workbook file's life (see file_life.hpp).
#include "store/file_life.hpp"

#include <sys/stat.h>

#include <cassert>
#include <utility>

namespace tabrin::store {

FileLife::FileLife(WorkbookFile hold) : hold_(std::move(hold)), stamp_(stamp_now()) {}

std::optional<FileLife::Stamp> FileLife::stamp_now() const {
  struct stat now {};
  if (!hold_.status(now)) return std::nullopt;
  return stamp_of(now);
}

FileLife::Stamp FileLife::stamp_of(const struct stat& status) {
  return Stamp{status.st_size, status.st_mtim, status.st_ctim, status.st_mode, status.st_nlink};
}

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileLife::same(const Stamp& a, const Stamp& b, bool with_ctime) {
  if (a.size != b.size || !same_time(a.mtime, b.mtime)) return false;
  // The change time moves with the contents, and also with a rename, a link
  // or a mode change, which leave the contents alone: only a change time
  // that moved with nothing else to show for it is a rewrite that put the
  // modification time back (cp -p).
  if (!with_ctime || same_time(a.ctime, b.ctime)) return true;
  return a.mode != b.mode || a.links != b.links;
}

FileLife::State FileLife::look() {
  if (!hold_ || !writable()) return state_;
  // Asked before every frame: one stat of the name while it holds the file.
  std::optional<struct stat> own;
  const WorkbookFile::Standing standing = hold_.standing(own);
  const std::optional<Stamp> now = own ? std::optional(stamp_of(*own)) : std::nullopt;
  const bool changed =
      !now || !stamp_ || !same(*stamp_, *now, standing == WorkbookFile::Standing::Same);
  if (standing == WorkbookFile::Standing::Same) {
    if (changed) {
      lose(FileLoss::Changed);
    } else {
      stamp_ = now;
    }
    return state_;
  }
  if (standing == WorkbookFile::Standing::Deleted) {
    lose(FileLoss::Deleted);
    return state_;
  }
  // Moved, or moved and another file took the name: the file lives on
  // under a name of its own, which its side files follow.
  const std::optional<std::string> name = hold_.current_name();
  if (!name) {
    lose(standing == WorkbookFile::Standing::Replaced ? FileLoss::Replaced : FileLoss::Deleted);
  } else if (changed) {
    lose(FileLoss::Changed);
  } else if (!hold_.follow(*name)) {
    lose(FileLoss::Taken);
  } else {
    moved_to_ = *name;
    news_.moved_to = *name;
    stamp_ = stamp_now();
  }
  return state_;
}

FileLife::News FileLife::take_news() {
  return std::exchange(news_, News{});
}

void FileLife::lose(FileLoss why) {
  assert(writable());
  // Whatever opens the name next maps the shared memory and replays the
  // journal it finds there: they must not be this file's.
  hold_.disown_side_files();
  state_ = State::Lost;
  loss_ = why;
  block_.reset();
  news_.lost = why;
}

void FileLife::wrote() {
  if (hold_ && writable()) stamp_ = stamp_now();
}

void FileLife::merge_unfinished(MergeBlock why) {
  assert(writable());
  state_ = State::MergePending;
  block_ = why;
}

void FileLife::merged() {
  assert(writable());
  state_ = State::Held;
  block_.reset();
}

void FileLife::closing() {
  state_ = State::Closing;
}

void FileLife::after_close(bool remove_file) noexcept {
  assert(state_ == State::Closing);
  // A followed file's side files stay beside it, merged and empty: SQLite
  // removes only those of the name it opened, and finding out whether
  // another connection still uses them would take a descriptor whose
  // closing drops this process's locks.
  if (remove_file) hold_.remove();
  hold_ = WorkbookFile();
}

}  // namespace tabrin::store
