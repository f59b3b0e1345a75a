// Messages and diagnostic dumps of StoreError. Paths and names inside them
// are quoted (text::quoted), so one with blanks, quotes or control
// characters is shown unambiguously and cannot disturb the terminal.
#include "store/errors.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <korel_core/a1.hpp>

#include "text/display.hpp"

namespace tabrin::store {
namespace {

// Turns a StoreError into text in two forms: message() gives the sentence for the user, debug() a
// dump of variant and field names. Both visit the same tagged union with one lambda per
// alternative and no catch-all, so an alternative added to the variant does not compile until both
// have a text for it. Overloaded makes that possible by merging the lambdas into one callable
// whose overload resolution picks the branch. The file-loss words and the engine's own text are
// worked out separately and slotted into those results.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// The words must complete a sentence that ends in "was". They are literals, so the view stays
// valid for the whole run.
std::string_view file_loss_text(FileLoss why) {
  switch (why) {
    case FileLoss::Deleted:
      return "deleted";
    case FileLoss::Replaced:
      return "replaced by another file";
    case FileLoss::Changed:
      return "changed by another program";
    case FileLoss::Taken:
      return "moved and opened by another program";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new FileLoss has no case.
  return "deleted";
}

// std::visit needs one return type from all branches, so the plain string is returned as a copy
// beside the two to_string() results.
std::string StoreError::Engine::text() const {
  return std::visit(Overloaded{
                        [](const korel_core::SheetError& e) { return e.to_string(); },
                        [](const korel_core::RegistryError& e) { return e.to_string(); },
                        [](const std::string& e) { return e; },
                    },
                    error);
}

// Two layers must match: the Engine alternative, and inside it a SheetError of kind Cycle. A
// registration error or a plain string from the engine gives false.
bool StoreError::is_cycle() const {
  const Engine* engine = get_if<Engine>();
  if (engine == nullptr) return false;
  const auto* sheet = std::get_if<korel_core::SheetError>(&engine->error);
  return sheet != nullptr && sheet->kind() == korel_core::SheetError::Kind::Cycle;
}

std::string StoreError::message() const {
  return std::visit(
      Overloaded{
          // Memory is no fault of the file, whatever SQLite calls it.
          [](const Sqlite& e) {
            // Tested before formatting, so SQLite's own wording is dropped in this one case;
            // debug() still shows its code and message.
            if (sqlite::is_out_of_memory(e.error)) return std::string("not enough memory");
            return fmt::format("sqlite error: {}", e.error.message);
          },
          [](const LegacyDatabase& e) {
            return fmt::format(
                "{} is a legacy draxel_sheets database; migrate it with `tabrin migrate <old> "
                "<new>` first",
                text::quoted(e.path));
          },
          [](const UnknownDatabase& e) {
            // The cast shows a negative id as its bit pattern: -1 prints as 0xffffffff. The width
            // of 10 counts the 0x, so 1 prints as 0x00000001.
            return fmt::format(
                "{} is not a recognised tabrin database (application_id={:#010x}, "
                "user_version={})",
                text::quoted(e.path), static_cast<std::uint32_t>(e.app_id), e.user_version);
          },
          [](const UnsupportedSchemaVersion& e) {
            return fmt::format(
                "{} is a tabrin database from a future schema version ({}); this build supports "
                "up to v{}",
                text::quoted(e.path), e.user_version, e.supported);
          },
          [](const Engine& e) { return fmt::format("formula engine: {}", e.text()); },
          [](const Io& e) { return fmt::format("io: {}", e.error.message()); },
          [](const PatchAlreadyOpen& e) {
            return fmt::format("a patch is already being recorded into {}", text::quoted(e.path));
          },
          [](const NoActivePatch&) { return std::string("no active patch"); },
          [](const DuplicateSheetName& e) {
            return fmt::format("sheet '{}' already exists", e.name);
          },
          [](const SaveFailed& e) {
            // What became of the unsaved changes is not told here; a caller reads it from the
            // `unsaved` field, and debug() names it.
            if (sqlite::is_out_of_memory(e.error)) return std::string("not enough memory");
            return fmt::format("sqlite error: {}", e.error.message);
          },
          [](const ReadOnly& e) {
            return fmt::format("{} is read-only: a workbook opens only where it can be saved",
                               text::quoted(e.path));
          },
          // What happened comes first, so it shows beside the mode on a
          // narrow status line.
          [](const FileGone& e) {
            return fmt::format(
                "Not saved: the workbook file was {}; your changes are kept (:w FILE.csv "
                "exports them)",
                file_loss_text(e.why));
          },
          [](const TransactionLost&) {
            return std::string("a failed write ended the transaction");
          },
          [](const ChangedOutside&) {
            return std::string("another program changed the workbook; it was read again");
          },
          [](const Busy&) {
            return std::string(
                "the workbook is busy: another program is writing it; nothing was written");
          },
          // What stops the insertion first, then why, for a narrow status line.
          [](const PastGridEdge& e) {
            const std::string_view noun = e.rows ? "row" : "column";
            // A count of 1 reads "a row", 3 reads "3 rows".
            const std::string what =
                e.count == 1 ? fmt::format("a {}", noun) : fmt::format("{} {}s", e.count, noun);
            // Row and column are stored 0-based and cell_id turns them into the name users know:
            // row 4, column 1 reads B5.
            return fmt::format("Cannot insert {}: {} is not empty; the sheet has {} {}s", what,
                               korel_core::a1::cell_id({e.row, e.col}), e.lines, noun);
          },
      },
      kind_);
}

// Doubled braces in these formats print as single ones. Paths, names and SQLite messages go
// through text::quoted, so a quote or line break inside a value cannot be taken for the dump's own
// structure.
std::string StoreError::debug() const {
  return std::visit(
      Overloaded{
          [](const Sqlite& e) {
            return fmt::format("Sqlite(Error {{ code: {}, message: {} }})", e.error.code,
                               text::quoted(e.error.message));
          },
          [](const LegacyDatabase& e) {
            return fmt::format("LegacyDatabase {{ path: {} }}", text::quoted(e.path));
          },
          [](const UnknownDatabase& e) {
            // The id is printed as the signed decimal it is stored as, not in the hexadecimal form
            // of message().
            return fmt::format("UnknownDatabase {{ path: {}, app_id: {}, user_version: {} }}",
                               text::quoted(e.path), e.app_id, e.user_version);
          },
          [](const UnsupportedSchemaVersion& e) {
            return fmt::format(
                "UnsupportedSchemaVersion {{ path: {}, user_version: {}, supported: {} }}",
                text::quoted(e.path), e.user_version, e.supported);
          },
          [](const Engine& e) { return fmt::format("Engine({})", text::quoted(e.text())); },
          [](const Io& e) {
            return fmt::format("Io({} (os error {}))", e.error.message(), e.error.value());
          },
          [](const PatchAlreadyOpen& e) {
            return fmt::format("PatchAlreadyOpen {{ path: {} }}", text::quoted(e.path));
          },
          [](const NoActivePatch&) { return std::string("NoActivePatch"); },
          [](const DuplicateSheetName& e) {
            return fmt::format("DuplicateSheetName({})", text::quoted(e.name));
          },
          [](const SaveFailed& e) {
            // Indexed by the numeric value of UnsavedWork, so the names must keep the enum's
            // order: Kept 0, Restored 1, Lost 2. An enumerator added there needs its name here
            // too, or the index runs past the array.
            constexpr const char* kUnsaved[] = {"Kept", "Restored", "Lost"};
            return fmt::format(
                "SaveFailed {{ error: Error {{ code: {}, message: {} }}, unsaved: {} }}",
                e.error.code, text::quoted(e.error.message), kUnsaved[static_cast<int>(e.unsaved)]);
          },
          [](const ReadOnly& e) {
            return fmt::format("ReadOnly {{ path: {} }}", text::quoted(e.path));
          },
          [](const FileGone& e) {
            // Prints the enumerator's number, so Replaced shows as 1; reordering FileLoss changes
            // what old dumps mean.
            return fmt::format("FileGone {{ why: {} }}", static_cast<int>(e.why));
          },
          [](const TransactionLost&) { return std::string("TransactionLost"); },
          [](const ChangedOutside&) { return std::string("ChangedOutside"); },
          [](const PastGridEdge& e) {
            // Row and column stay 0-based here, unlike the cell name in message().
            return fmt::format(
                "PastGridEdge {{ sheet: {}, rows: {}, count: {}, row: {}, col: {}, lines: {} }}",
                text::quoted(e.sheet), e.rows, e.count, e.row, e.col, e.lines);
          },
          [](const Busy&) { return std::string("Busy"); },
      },
      kind_);
}

}  // namespace tabrin::store
