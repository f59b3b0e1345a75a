// StoreError: the one error type of every store operation, a tagged union with
// one alternative per kind of failure. Each alternative knows its user-facing
// message; debug() gives the variant and field names for diagnostics.
#pragma once

#include <cstdint>
#include <korel_core/custom.hpp>
#include <korel_core/error.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "store/sqlite.hpp"

namespace tabrin::store {

/// Why the store no longer writes its file.
enum class FileLoss : std::uint8_t {
  /// No name names the file any more.
  Deleted,
  /// Another file took the name, and the store's file has no other.
  Replaced,
  /// Someone wrote the file in place (a backup copied over it).
  Changed,
  /// Moved, and another program opened it under its new name before the
  /// store noticed: two programs could write it, so the store stops.
  Taken,
};
/// What happened to the file, as a message says it: "the workbook file was …".
std::string_view file_loss_text(FileLoss why);

/// What a failed save left of the work it was saving.
enum class UnsavedWork : std::uint8_t {
  /// The transaction never ended: every unsaved change is still in it.
  Kept,
  /// SQLite rolled the transaction back and the changes were written into the
  /// next one; what the editor shows must be read again.
  Restored,
  /// SQLite rolled the transaction back and the changes could not be written
  /// again: the workbook is as it was at the last save.
  Lost,
};

class StoreError {
 public:
  /// A failed SQLite call, or a stored value the store cannot read.
  struct Sqlite {
    sqlite::Error error;
    friend bool operator==(const Sqlite&, const Sqlite&) = default;
  };
  /// A workbook of the program's predecessor.
  struct LegacyDatabase {
    std::string path;
    friend bool operator==(const LegacyDatabase&, const LegacyDatabase&) = default;
  };
  struct UnknownDatabase {
    std::string path;
    std::int32_t app_id = 0;
    std::int32_t user_version = 0;
    friend bool operator==(const UnknownDatabase&, const UnknownDatabase&) = default;
  };
  struct UnsupportedSchemaVersion {
    std::string path;
    std::int32_t user_version = 0;
    std::int32_t supported = 1;
    friend bool operator==(const UnsupportedSchemaVersion&,
                           const UnsupportedSchemaVersion&) = default;
  };
  /// A recalculation the engine refused (a cycle), a registration that
  /// failed, or an undo payload the store cannot read, each kept as its type.
  struct Engine {
    std::variant<korel_core::SheetError, korel_core::RegistryError, std::string> error;
    /// The engine's own display text ("#CIRCULAR! Cycle detected involving: A1").
    std::string text() const;
    friend bool operator==(const Engine&, const Engine&) = default;
  };
  /// An operating-system error while writing a file.
  struct Io {
    std::error_code error;
    friend bool operator==(const Io&, const Io&) = default;
  };
  /// `path` is the recording already in progress.
  struct PatchAlreadyOpen {
    std::string path;
    friend bool operator==(const PatchAlreadyOpen&, const PatchAlreadyOpen&) = default;
  };
  struct NoActivePatch {
    friend bool operator==(const NoActivePatch&, const NoActivePatch&) = default;
  };
  /// `name` is the name that was wanted.
  struct DuplicateSheetName {
    std::string name;
    friend bool operator==(const DuplicateSheetName&, const DuplicateSheetName&) = default;
  };
  /// A commit that failed, and what became of the unsaved changes.
  struct SaveFailed {
    sqlite::Error error;
    UnsavedWork unsaved = UnsavedWork::Kept;
  };
  /// A workbook file this process may not write.
  struct ReadOnly {
    std::string path;
    friend bool operator==(const ReadOnly&, const ReadOnly&) = default;
  };
  /// A save refused because the store no longer writes its file: it was
  /// deleted, another file took its name, someone wrote it in place, or it
  /// was moved and another program opened it there. Nothing was written.
  struct FileGone {
    FileLoss why = FileLoss::Deleted;
    friend bool operator==(const FileGone&, const FileGone&) = default;
  };
  /// SQLite rolled the long transaction back on its own after a failed
  /// statement: the write asked for is refused, as it would go on top of a
  /// workbook whose unsaved changes are gone.
  struct TransactionLost {
    friend bool operator==(const TransactionLost&, const TransactionLost&) = default;
  };
  /// Another program wrote the workbook between a save and the next
  /// transaction: the write asked for is refused until the editor has read
  /// the workbook again.
  struct ChangedOutside {
    friend bool operator==(const ChangedOutside&, const ChangedOutside&) = default;
  };

  /// An insertion of `count` rows (or columns) refused, before anything was
  /// written, because it would push the stored cell at (row, col) of `sheet`
  /// past the last of the `lines` rows (or columns) every sheet has.
  struct PastGridEdge {
    std::string sheet;
    bool rows = true;
    std::uint32_t count = 1;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    std::uint32_t lines = 0;
    friend bool operator==(const PastGridEdge&, const PastGridEdge&) = default;
  };

  /// Another program holds the write lock while the store does not hold
  /// the workbook: the write asked for is refused at once, writing nothing.
  struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
  };

  using Variant =
      std::variant<Sqlite, LegacyDatabase, UnknownDatabase, UnsupportedSchemaVersion, Engine, Io,
                   PatchAlreadyOpen, NoActivePatch, DuplicateSheetName, SaveFailed, ReadOnly,
                   FileGone, TransactionLost, ChangedOutside, PastGridEdge, Busy>;

  template <class Alt>
  requires std::is_constructible_v<Variant, Alt&&> StoreError(Alt&& alt)
      : kind_(std::forward<Alt>(alt)) {}
  /// Shorthand for the Sqlite variant.
  StoreError(sqlite::Error error) : kind_(Sqlite{std::move(error)}) {}

  const Variant& kind() const { return kind_; }
  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(kind_);
  }
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&kind_);
  }

  /// Whether this is the engine finding a cycle in a recalculation.
  bool is_cycle() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;

  /// The text shown to the user.
  std::string message() const;
  /// Variant and field names with their values, for diagnostics.
  std::string debug() const;

 private:
  Variant kind_;
};

}  // namespace tabrin::store
