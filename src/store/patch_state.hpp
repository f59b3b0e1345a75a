// The state of an active patch recording, held by Store, and the small
// vocabulary of the patch operations: how conflicts are answered when a
// changeset is applied and what a save does afterwards. The recording
// operations themselves live with the patch module (patch.cpp).
#pragma once

#include <cstdint>
#include <cstdio>  // the conflict log of Store::apply_changeset
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace tabrin::store {

struct PatchState {
  /// The target file, as the user gave it.
  std::string path;
  /// The session recording on "main"; must end before the connection closes.
  sqlite::Session session;
  /// True while the session is disabled.
  bool paused = false;
};

/// The answer to a conflict while a changeset is applied.
enum class ConflictPolicy : std::uint8_t { Omit = 0, Replace = 1, Abort = 2 };

/// What Store::patch_save does once the file is written.
enum class PatchSaveMode : std::uint8_t { Keep = 0, Commit = 1, Rollback = 2 };

/// What Store::patch_status reports about the active recording.
struct PatchStatus {
  std::string path;
  bool paused = false;
  friend bool operator==(const PatchStatus&, const PatchStatus&) = default;
};

/// A table Store::diff_from could not compare, with SQLite's text.
struct TableDiffFailure {
  std::string table;
  std::string message;
};

/// What Store::diff_from found: the changeset, and the tables it lacks.
struct WorkbookDiff {
  std::vector<std::uint8_t> bytes;
  std::vector<TableDiffFailure> failed_tables;
};

/// The step at which Store::diff_from stopped, with SQLite's text.
struct DiffError {
  enum class Step : std::uint8_t { Attach, Session, Stream };
  Step step = Step::Attach;
  std::string message;
};

}  // namespace tabrin::store
