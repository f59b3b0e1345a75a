// The life of an open workbook file: which file the store holds, whether
// that file alone holds every save, and what happened to it under the
// editor. Every moment that may write the file or tell the user about it (a
// frame, an idle wake-up, a save, the closing) asks look() first; the
// answer is one of a few named states, and each move between them is one of
// the transitions below, asserted:
//
//   Held ──save, merge unfinished──▶ MergePending ──merged──▶ Held
//   Held, MergePending ──moved──▶ the same state, its side files following it
//   Held, MergePending ──deleted, replaced, changed in place, taken──▶ Lost
//   any ──closing──▶ Closing
//
// A file in Lost is never written again: its side files lose their names at
// once, so whatever file holds the name (a backup copied back, another file
// renamed over it, the same file rewritten in place) is read as it is by the
// next opener, and nothing of the store's journal is merged into anything.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/workbook_file.hpp"

namespace tabrin::store {

/// Why a committed save is not in the file alone yet.
enum class MergeBlock : std::uint8_t {
  /// A reader of an earlier state holds the journal's frames.
  Reader,
  /// Writing the file failed (a full disk, an I/O error): the file alone is
  /// incomplete until the merge finishes.
  Failed,
};

class FileLife {
 public:
  enum class State : std::uint8_t { Held, MergePending, Lost, Closing };

  /// No file: in memory, or nothing open.
  FileLife() = default;
  /// The file just opened and held, as it stands now.
  explicit FileLife(WorkbookFile hold);

  explicit operator bool() const { return static_cast<bool>(hold_); }
  State state() const { return state_; }
  /// Whether the store may write the file (a save, a merge).
  bool writable() const { return state_ == State::Held || state_ == State::MergePending; }
  std::optional<FileLoss> loss() const { return loss_; }
  std::optional<MergeBlock> merge_block() const { return block_; }
  /// The name the file is held by: the path SQLite opened, or the name a
  /// move gave it.
  const std::string& filename() const { return hold_.filename(); }
  /// The held file's current name, once a move was followed; none before.
  const std::optional<std::string>& moved_to() const { return moved_to_; }

  /// The one question: what the file stands as now. A move is followed (the
  /// side files take the new name beside it); a loss disowns the side files.
  /// Answers the state; the news of a move or a loss is kept for take_news.
  State look();
  /// What look() found since the last answer: a move followed or a loss.
  struct News {
    std::optional<std::string> moved_to;
    std::optional<FileLoss> lost;
    bool any() const { return moved_to.has_value() || lost.has_value(); }
  };
  News take_news();

  /// The side files (-wal, -shm) beside the file are the store's own now.
  void note_side_files() { hold_.note_side_files(); }
  /// The store wrote the file itself (a merge): what the file looks like
  /// now is its own doing. Also for a change another connection made
  /// through the store's own journal (it is the workbook's own history).
  void wrote();
  /// A commit's merge did not finish.
  void merge_unfinished(MergeBlock why);
  /// The file alone holds every commit.
  void merged();
  /// The store closes: nothing more is written by name.
  void closing();
  /// Whether SQLite may still find the side files by the name it opened:
  /// false once they took a new name or lost theirs.
  bool sqlite_names_hold() const { return !moved_to_ && state_ != State::Lost; }
  /// After SQLite closed: a file created and never saved goes with
  /// `remove_file`; the hold is released.
  void after_close(bool remove_file) noexcept;

 private:
  /// The file's size, modification and change times as the store last
  /// left them, with what else moves the change time.
  struct Stamp {
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    mode_t mode = 0;
    nlink_t links = 0;
  };
  std::optional<Stamp> stamp_now() const;
  static Stamp stamp_of(const struct stat& status);
  static bool same(const Stamp& a, const Stamp& b, bool with_ctime);
  void lose(FileLoss why);
  /// Gives the side files the new name; false when another program has
  /// side files of its own there already.
  bool follow(const std::string& new_name);

  WorkbookFile hold_;
  State state_ = State::Held;
  std::optional<FileLoss> loss_;
  std::optional<MergeBlock> block_;
  std::optional<std::string> moved_to_;
  std::optional<Stamp> stamp_;
  News news_;
};

}  // namespace tabrin::store
