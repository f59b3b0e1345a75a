// Reading and writing column widths, on in-memory workbooks.
#include <gtest/gtest.h>

#include <functional>

#include "store/store.hpp"
#include "store_fixture.hpp"

namespace tabrin::store {
namespace {

// Checks column widths from both sides: rows put in with plain SQL are read back through
// load_columns, and widths set or cleared through the store are read back the same way. A second
// sheet beside Sheet1 shows that a read keeps to the sheet it names. Writes are also checked for
// their effect on the dirty flag, which a refused write must leave unset.
class StoreColumns : public testing_support::StoreTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; without this wrapper the
    // insert below would still run.
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    exec("INSERT INTO sheet (name) VALUES ('Sheet1'), ('Other');");
  }
};

TEST_F(StoreColumns, WidthsInColumnOrderWithNullReadAs100) {
  auto none = store().load_columns("Sheet1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  exec(R"(INSERT INTO column_meta (sheet_name, col, width) VALUES
            ('Sheet1', 25, 4), ('Sheet1', 0, 0), ('Sheet1', 3, NULL),
            ('Sheet1', 4294967295, 4294967295), ('Other', 1, 9);)");
  // The rows went in as columns 25, 0, 3 and the largest, so the order comes from the read. A
  // stored 0 stays 0 and only NULL becomes 100; column 1 of Other is left out.
  auto widths = store().load_columns("Sheet1");
  ASSERT_TRUE(widths) << widths.error().message();
  EXPECT_EQ(*widths,
            (std::vector<ColumnWidth>{{0, 0}, {3, 100}, {25, 4}, {4294967295u, 4294967295u}}));
}

TEST_F(StoreColumns, OutOfRangeValuesFailTheWholeRead) {
  struct Case {
    const char* values;  // col, width
    const char* message;
  };
  // Cast to 32 bits, -1 would become 4294967295 and 4294967296 would become 0, both plausible
  // values, so the read has to refuse them.
  const Case cases[] = {
      {"-1, 10", "sqlite error: column_meta.col holds -1, not an integer from 0 to 4294967295"},
      {"1, -10", "sqlite error: column_meta.width holds -10, not an integer from 0 to 4294967295"},
      {"1, 4294967296",
       "sqlite error: column_meta.width holds 4294967296, not an integer from 0 to 4294967295"},
      {"1, 'wide'",
       "sqlite error: column_meta.width holds text, not an integer from 0 to 4294967295"},
      {"1, 2.5",
       "sqlite error: column_meta.width holds a real number, not an integer from 0 to 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    exec("DELETE FROM column_meta;");
    // A good row beside the bad one: the read must fail as a whole instead of returning this width
    // alone.
    exec("INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', 0, 12);");
    exec(std::string("INSERT INTO column_meta (sheet_name, col, width) VALUES ('Sheet1', ") +
         c.values + ");");
    auto widths = store().load_columns("Sheet1");
    ASSERT_FALSE(widths);
    EXPECT_TRUE(widths.error().is<StoreError::Sqlite>());
    EXPECT_EQ(widths.error().message(), c.message);
  }
}

TEST_F(StoreColumns, SetAndClearWidths) {
  constexpr std::string_view kHostile = "x'; DROP TABLE cell; --";
  add_sheet(kHostile);
  struct Step {
    const char* what;
    std::function<std::expected<void, StoreError>(Store&)> write;
    // All of Sheet1's widths after the step. The steps share one store, so each builds on those
    // before it and their order matters.
    std::vector<ColumnWidth> sheet1;
  };
  const Step steps[] = {
      {"set", [](Store& s) { return s.set_column_width("Sheet1", 3, 12); }, {{3, 12}}},
      {"replace", [](Store& s) { return s.set_column_width("Sheet1", 3, 0); }, {{3, 0}}},
      {"largest",
       [](Store& s) { return s.set_column_width("Sheet1", 4294967295u, 4294967295u); },
       {{3, 0}, {4294967295u, 4294967295u}}},
      {"clear",
       [](Store& s) { return s.clear_column_width("Sheet1", 3); },
       {{4294967295u, 4294967295u}}},
      {"clear missing",
       [](Store& s) { return s.clear_column_width("Sheet1", 3); },
       {{4294967295u, 4294967295u}}},
      {"other sheet",
       [kHostile](Store& s) { return s.set_column_width(kHostile, 1, 9); },
       {{4294967295u, 4294967295u}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Committed before each step so that the dirty check below concerns this step's write and not
    // an earlier one.
    ASSERT_TRUE(store().commit());
    auto written = step.write(store());
    ASSERT_TRUE(written) << written.error().message();
    // This holds for "clear missing" too: clearing a width that is not there succeeds and still
    // sets the flag.
    EXPECT_TRUE(store().dirty());
    auto widths = store().load_columns("Sheet1");
    ASSERT_TRUE(widths);
    EXPECT_EQ(*widths, step.sheet1);
  }
  auto hostile = store().load_columns(kHostile);
  ASSERT_TRUE(hostile);
  EXPECT_EQ(*hostile, (std::vector<ColumnWidth>{{1, 9}}));
  // The quote in the sheet name must stay data; had it ended the SQL string, the cell table could
  // be gone and the count 0.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'cell'"), 1);
}

// No sheet row has this name, so the insert itself fails and the error arrives as an SQLite one.
TEST_F(StoreColumns, WidthOfAMissingSheetIsRefusedByTheKey) {
  auto written = store().set_column_width("Missing", 0, 10);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is<StoreError::Sqlite>());
  EXPECT_FALSE(store().dirty());
}

}  // namespace
}  // namespace tabrin::store
