// StoreError's user-facing messages and debug dumps, and the quoted form of
// paths inside them.
#include <gtest/gtest.h>

#include "store/errors.hpp"

namespace tabrin::store {
namespace {

// Each row pairs an error with the exact text a user would see, so any change of wording, spacing
// or quoting in message() must be matched here.
TEST(StoreErrorMessage, EveryVariantHasItsText) {
  // The field is a StoreError, so each row also goes through the implicit conversion from
  // sqlite::Error or from one of the nested variant structs.
  struct Case {
    StoreError error;
    std::string message;
  };
  // The application id is shown as the eight hex digits of its 32-bit pattern, so -2 reads
  // 0xfffffffe, while user_version stays signed decimal, so -1 reads -1. The cycle built from B1,
  // A1 is expected as A1, B1: the text does not follow the order the ids were given in.
  const Case cases[] = {
      {sqlite::Error{SQLITE_BUSY, "database is locked"}, "sqlite error: database is locked"},
      // Memory, whatever SQLite's own text for it, and never the disk.
      {sqlite::Error{SQLITE_NOMEM, "out of memory"}, "not enough memory"},
      {sqlite::Error{SQLITE_IOERR_NOMEM, "disk I/O error"}, "not enough memory"},
      {sqlite::out_of_memory(), "not enough memory"},
      {sqlite::Error{SQLITE_IOERR_READ, "disk I/O error"}, "sqlite error: disk I/O error"},
      {StoreError::SaveFailed{sqlite::Error{SQLITE_IOERR_NOMEM, "disk I/O error"},
                              UnsavedWork::Kept},
       "not enough memory"},
      {StoreError::LegacyDatabase{"old.db"},
       "\"old.db\" is a legacy draxel_sheets database; migrate it with `tabrin migrate <old> "
       "<new>` first"},
      {StoreError::UnknownDatabase{"x.db", 0, 0},
       "\"x.db\" is not a recognised tabrin database (application_id=0x00000000, user_version=0)"},
      {StoreError::UnknownDatabase{"x.db", 0x5442524E, -1},
       "\"x.db\" is not a recognised tabrin database (application_id=0x5442524e, "
       "user_version=-1)"},
      {StoreError::UnknownDatabase{"x.db", -2, 7},
       "\"x.db\" is not a recognised tabrin database (application_id=0xfffffffe, user_version=7)"},
      {StoreError::UnsupportedSchemaVersion{"new.db", 2, 1},
       "\"new.db\" is a tabrin database from a future schema version (2); this build supports up "
       "to v1"},
      {StoreError::Engine{"#CIRCULAR! Cycle detected involving: A1, B1"},
       "formula engine: #CIRCULAR! Cycle detected involving: A1, B1"},
      {StoreError::Engine{korel_core::SheetError::cycle({"B1", "A1"})},
       "formula engine: #CIRCULAR! Cycle detected involving: A1, B1"},
      {StoreError::Engine{korel_core::RegistryError::duplicate_function("NOW")},
       "formula engine: custom function name collides with existing: NOW"},
      {StoreError::Io{std::make_error_code(std::errc::no_such_file_or_directory)},
       "io: No such file or directory"},
      {StoreError::PatchAlreadyOpen{"work.kpatch"},
       "a patch is already being recorded into \"work.kpatch\""},
      {StoreError::NoActivePatch{}, "no active patch"},
      {StoreError::DuplicateSheetName{"Sheet2"}, "sheet 'Sheet2' already exists"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(StoreErrorMessage, InMemoryPathShowsAsTwoQuotes) {
  EXPECT_EQ(StoreError(StoreError::UnknownDatabase{"", 1, 2}).message(),
            "\"\" is not a recognised tabrin database (application_id=0x00000001, user_version=2)");
}

// Unlike message(), the dump gives the app id in plain decimal, and a variant without fields is
// its bare name, with no braces.
TEST(StoreErrorDebug, NamesVariantsAndFields) {
  EXPECT_EQ(StoreError(StoreError::UnknownDatabase{"a", 0, 3}).debug(),
            "UnknownDatabase { path: \"a\", app_id: 0, user_version: 3 }");
  EXPECT_EQ(StoreError(StoreError::UnsupportedSchemaVersion{"a", 2, 1}).debug(),
            "UnsupportedSchemaVersion { path: \"a\", user_version: 2, supported: 1 }");
  EXPECT_EQ(StoreError(StoreError::LegacyDatabase{"a"}).debug(), "LegacyDatabase { path: \"a\" }");
  EXPECT_EQ(StoreError(StoreError::NoActivePatch{}).debug(), "NoActivePatch");
  // An SQLite error is nested inside its variant's name, and its code stays a number: 5, not
  // SQLITE_BUSY.
  EXPECT_EQ(StoreError(sqlite::Error{5, "database is locked"}).debug(),
            "Sqlite(Error { code: 5, message: \"database is locked\" })");
}

TEST(StoreErrorKind, VariantIsInspectable) {
  const StoreError e = StoreError::DuplicateSheetName{"S"};
  EXPECT_TRUE(e.is<StoreError::DuplicateSheetName>());
  EXPECT_FALSE(e.is<StoreError::Sqlite>());
  // ASSERT, since the next check dereferences the pointer.
  ASSERT_NE(e.get_if<StoreError::DuplicateSheetName>(), nullptr);
  EXPECT_EQ(e.get_if<StoreError::DuplicateSheetName>()->name, "S");
  // The index is the alternative's zero-based place in the variant, so adding or moving an
  // alternative ahead of this one changes the 8.
  EXPECT_EQ(e.kind().index(), 8u);
  EXPECT_EQ(StoreError(sqlite::Error{}).kind().index(), 0u);
}

// is_cycle() must go by the type of the wrapped error and not by its text, which the three
// negative cases at the end pin down.
TEST(StoreErrorKind, TheEnginesErrorKeepsItsType) {
  const StoreError cycle = StoreError::Engine{korel_core::SheetError::cycle({"A1"})};
  EXPECT_TRUE(cycle.is_cycle());
  const auto* engine = cycle.get_if<StoreError::Engine>();
  ASSERT_NE(engine, nullptr);
  // std::get throws if the engine's error was flattened to text on the way in, which fails the
  // test.
  EXPECT_EQ(std::get<korel_core::SheetError>(engine->error).cycle_ids(),
            std::vector<std::string>{"A1"});
  // The right type, but a parse error rather than a cycle.
  EXPECT_FALSE(StoreError(StoreError::Engine{korel_core::SheetError::parse("bad")}).is_cycle());
  // Plain text that merely starts like a cycle's message does not count as one.
  EXPECT_FALSE(StoreError(StoreError::Engine{"#CIRCULAR! in a payload"}).is_cycle());
  EXPECT_FALSE(StoreError(sqlite::Error{}).is_cycle());
}

}  // namespace
}  // namespace tabrin::store
