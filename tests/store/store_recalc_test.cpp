// Recalculation and write-back: what Store::apply and Store::recalculate leave
// in the `cell` table (computed texts, spill owners, spill members inserted
// and deleted), cycles, the text of each value kind, and the reading side
// (get_computed, cell_custom). Most cases run on in-memory workbooks; one
// round trip runs on a file in a per-test temporary directory.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/custom.hpp"
#include "store/extensions.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "store_fixture.hpp"

namespace tabrin::store {
namespace {

using korel_core::CellValue;

/// One row of `cell`, without the format.
struct Row {
  // Rows and columns count from zero, so {1, 1} is the cell that formulas call B2 and {0, 2} is
  // C1.
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::string raw;
  // kNone here stands for SQL NULL, a cell without a result. It is not the same as an empty
  // string, and the comparison keeps the two apart.
  std::optional<std::string> computed;
  // The anchor of the spill this cell belongs to. In a spill of several cells the anchor names
  // itself as owner; a cell outside any spill has neither half set.
  std::optional<std::uint32_t> owner_row;
  std::optional<std::uint32_t> owner_col;
  // Covers all six fields, so comparing two vectors of rows checks texts, owners, the number of
  // rows and their order in one expectation.
  friend bool operator==(const Row&, const Row&) = default;
  // Lets googletest print a readable row when a comparison fails. The two halves of the owner are
  // printed apart, so a row with only one of them set shows up as such.
  friend std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "(" << r.row << "," << r.col << " raw='" << r.raw
               << "' computed=" << r.computed.value_or("NULL")
               << " owner=" << (r.owner_row ? std::to_string(*r.owner_row) : "NULL") << ","
               << (r.owner_col ? std::to_string(*r.owner_col) : "NULL") << ")";
  }
};

constexpr auto kNone = std::nullopt;

/// The sheet's cells as the database holds them, read past the store.
std::vector<StoredCell> stored_in_database(Store& store, std::string_view sheet) {
  // This runs on the store's own connection, so it also sees writes that are not committed yet.
  // The function returns a value, which rules out the ASSERT macros; a failed read is recorded as
  // a test failure and an empty list goes back, so the caller's comparison still runs.
  auto cells = cells_in_database(conn_of(store), sheet);
  EXPECT_TRUE(cells) << "the read past the store fails";
  return cells ? std::move(*cells) : std::vector<StoredCell>{};
}

class StoreRecalc : public testing_support::StoreTest {
 protected:
  // If the base fixture fails to set up, the macro returns before store() is used. Every test of
  // this fixture therefore starts with a sheet called Sheet1 already there.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    add_sheet(store(), "Sheet1");
  }

  /// Applies raw texts (no formats) and expects success.
  void set(std::vector<CellChange> changes, std::string_view sheet = "Sheet1") {
    // The assertion on the next line returns from this helper only, not from the test that called
    // it. After a failed set the test goes on with its remaining expectations, which may then fail
    // as a consequence.
    auto applied = store().apply(sheet, changes);
    ASSERT_TRUE(applied) << applied.error().message();
  }

  // Static and given the store, so that a test can read a second workbook in the same form and
  // compare it with the fixture's own; the overload below covers the usual case.
  static std::vector<Row> rows(Store& store, std::string_view sheet = "Sheet1") {
    std::vector<Row> out;
    // Past the store, which may answer load_sheet from the cells it keeps.
    for (const StoredCell& c : stored_in_database(store, sheet)) {
      // The computed text is copied into a string of its own, because the rows outlive the list of
      // stored cells that the loop runs over.
      out.push_back({c.row, c.col, c.raw(), std::optional<std::string>(c.computed.text()),
                     c.owner_row, c.owner_col});
    }
    return out;
  }
  std::vector<Row> rows(std::string_view sheet = "Sheet1") { return rows(store(), sheet); }

  // SQLite counts the rows inserted, updated and deleted since the connection was opened. Only a
  // difference between two readings has meaning: take one before the step and one after it, with
  // no other write between.
  std::int64_t total_changes() { return sqlite3_total_changes64(conn_of(store()).handle()); }
};

// Puts each case in its own row of column A, applies them in one write and then reads each one
// back. None of these kinds is a custom value, so cell_custom must stay null for them, and none of
// them spills, so no row may have an owner.
TEST_F(StoreRecalc, EachValueKindIsStoredAsItsDisplayText) {
  struct Case {
    const char* raw;
    std::optional<std::string> computed;
  };
  const Case cases[] = {
      {"=1/3", "0.3333333333333333"},
      {"=2*1.5", "3"},
      {"=10^21", "1000000000000000000000"},
      {"=1/10000000", "0.0000001"},
      {"=0-2.5", "-2.5"},
      {"42", "42"},
      {"true", "TRUE"},
      {"=1>2", "FALSE"},
      {"plain text", "plain text"},
      {"=\"a\"&\"b\"", "ab"},
      {"=1/0", "#DIV/0!"},
      {"=NOPE(1)", "#NAME?"},
      // A formula over an empty cell has no result at all.
      {"=Z999", kNone},
  };
  std::vector<CellChange> changes;
  // The index of the case is its row. The formula over the empty cell points at row 999, far below
  // the last case, so adding cases does not fill the cell it reads.
  for (std::uint32_t i = 0; i < std::size(cases); ++i) changes.push_back({i, 0, cases[i].raw, {}});
  set(changes);
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].raw);
    EXPECT_EQ(store().get_computed("Sheet1", i, 0), cases[i].computed);
    EXPECT_EQ(store().cell_custom("Sheet1", i, 0), nullptr);
  }
  for (const Row& r : rows()) EXPECT_EQ(r.owner_row, kNone) << r;
}

TEST_F(StoreRecalc, HyperlinksKeepTheirPayloadAndFillTheCustomMap) {
  set({{0, 0, "=HYPERLINK(\"https://example.org\", \"home\")", {}}, {1, 0, "=A1", {}}});
  // The unit separator 0x1f stands between the address and the label. The escape ends where it
  // should because the letter after it, h, is not a hexadecimal digit.
  const std::string payload = "https://example.org\x1fhome";
  EXPECT_EQ(store().get_computed("Sheet1", 0, 0), payload);
  // A plain reference to the link cell gives the whole payload, separator included, and not just
  // the label.
  EXPECT_EQ(store().get_computed("Sheet1", 1, 0), payload);
  const CustomCell* custom = store().cell_custom("Sheet1", 0, 0);
  ASSERT_NE(custom, nullptr);
  // The custom map holds the same payload as the computed text, together with the tag that says
  // how to read it.
  EXPECT_EQ(*custom, (CustomCell{"hyperlink", payload}));
  // Replacing the formula drops the cell's custom value at the next recalculation.
  set({{0, 0, "plain", {}}});
  // Both sides must follow the edit: the custom entry of the changed cell goes, and the cell that
  // reads it shows the new plain text instead of the old payload.
  EXPECT_EQ(store().cell_custom("Sheet1", 0, 0), nullptr);
  EXPECT_EQ(store().get_computed("Sheet1", 1, 0), "plain");
}

TEST_F(StoreRecalc, DateTimeValuesAreStoredByTheirDisplayAndKeptAsCustomValues) {
  struct Case {
    std::string raw;
    std::string computed;
    // The tag expected in the custom map, or nothing where the result is an ordinary value. YEAR
    // and FORMAT take a date but return a number and a text, so their cells have no entry.
    std::optional<std::string> tag;
  };
  const std::vector<Case> cases = {
      {"2024-02-29", "2024-02-29", "jdate"},
      {"=DATE(2024,1,31)+MONTHS(1)", "2024-02-29", "jdate"},
      {"=YEAR(A1)", "2024", std::nullopt},
      {"=FORMAT(A1, \"%d %B %Y\")", "29 February 2024", std::nullopt},
      {"=HYPERLINK(\"mailto:a@b.c\")", "mailto:a@b.c\x1fmailto:a@b.c", "hyperlink"},
      {"=DATE(2024,13,1)", "#VALUE! out of range: month 13 is not in 1..=12", std::nullopt},
  };
  std::vector<CellChange> changes;
  // The index is the row, and several formulas read A1. The plain date therefore has to stay the
  // first case; putting another case before it would change what YEAR and FORMAT receive.
  for (std::uint32_t i = 0; i < cases.size(); ++i) changes.push_back({i, 0, cases[i].raw, {}});
  set(changes);
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].raw);
    auto computed = store().get_computed("Sheet1", i, 0);
    EXPECT_EQ(computed, cases[i].computed);
    const CustomCell* custom = store().cell_custom("Sheet1", i, 0);
    // A missing entry is turned into an empty optional, so one comparison covers both a wrong tag
    // and an entry that should not be there.
    EXPECT_EQ(custom ? std::optional<std::string>(custom->type_tag) : std::nullopt, cases[i].tag);
  }
}

// Pins the order and the number of what the extensions register. Adding, removing or moving a type
// or a function in register_extensions means changing the expected values here.
TEST(StoreExtensions, RegistrationOrderIsHyperlinkThenDateTime) {
  korel_core::Sheet sheet;
  ASSERT_TRUE(store::register_extensions(sheet));
  const auto& types = sheet.registry()->types();
  std::vector<std::string> tags;
  for (const auto& t : types) tags.emplace_back(t->type_tag());
  // The comparison is by position, so the same tags in another order fail as well.
  EXPECT_EQ(tags, (std::vector<std::string>{"hyperlink", "jzoned", "jdatetime", "jdate", "jtime",
                                            "jspan", "jtimezone"}));
  EXPECT_EQ(sheet.registry()->functions().front()->name(), "HYPERLINK");
  EXPECT_EQ(sheet.registry()->functions().size(), 53u);
  // A second registration stops at the first clash.
  auto again = store::register_extensions(sheet);
  ASSERT_FALSE(again);
  // The hyperlink type is the first one registered, so it is also the first to clash, and the
  // error names it.
  EXPECT_EQ(again.error().to_string(), "custom type tag already registered: hyperlink");
}

/// A type of its own for the write-back text: shows its payload in brackets.
class BracketType : public korel_core::CustomTypeHandler {
 public:
  explicit BracketType(std::string tag) : tag_(std::move(tag)) {}
  std::string_view type_tag() const override { return tag_; }
  // The brackets make the two paths tell apart: "[12.50]" can only have come through this display,
  // while "12.50" is the bare payload.
  std::string display(const korel_core::CustomValue& v) const override {
    return "[" + v.payload + "]";
  }
  std::string edit_repr(const korel_core::CustomValue& v) const override { return v.payload; }
  // Gives no ordering for any pair. The tests that use this type ask for its text and never
  // compare two values of it.
  korel_core::CompareResult compare(korel_core::CompareOperator, const CellValue&,
                                    const CellValue&) const override {
    return std::nullopt;
  }

 private:
  std::string tag_;
};

// Checks which text is chosen for a value: a custom value with a registered tag goes through its
// handler, a hyperlink keeps its payload even with a handler registered, and an unknown tag falls
// back to the payload. The remaining cases are built-in kinds, among them negative zero, which
// keeps its sign.
TEST(ComputedText, CustomValuesGoThroughTheRegistryExceptHyperlinks) {
  korel_core::Registry registry;
  ASSERT_TRUE(registry.register_type(std::make_shared<BracketType>("money")));
  // Even a registered hyperlink handler does not change what is stored: the
  // payload keeps the address for opening the link later.
  ASSERT_TRUE(registry.register_type(std::make_shared<BracketType>("hyperlink")));
  // The separator is added as a character of its own. Written inside one literal, "\x1fExample"
  // would be read wrongly, because E is a hexadecimal digit and would become part of the escape.
  const std::string link = std::string("https://example.org") + '\x1f' + "Example";
  struct Case {
    CellValue value;
    std::string text;
  };
  const Case cases[] = {
      {CellValue::custom("money", "12.50"), "[12.50]"},
      {CellValue::custom("hyperlink", link), link},
      {CellValue::custom("unregistered", "raw payload"), "raw payload"},
      // Tags are exact: another case is another type.
      {CellValue::custom("Hyperlink", "x"), "x"},
      {CellValue::custom("MONEY", "1"), "1"},
      {CellValue::number(-0.0), "-0"},
      {CellValue::number(0.1), "0.1"},
      {CellValue::number(1e21), "1000000000000000000000"},
      {CellValue::boolean(true), "TRUE"},
      {CellValue::text("t"), "t"},
      {CellValue::error(korel_core::FormulaError::value("bad")), "#VALUE! bad"},
      {CellValue::empty(), ""},
  };
  // One scratch for every case: what a case left there never shows in the next.
  store::TextScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both ways of making the text have to agree: one gets by without a scratch, the other uses
    // the scratch shared by the whole loop.
    EXPECT_EQ(store::computed_text(c.value, registry), c.text);
    EXPECT_EQ(store::computed_text_in(c.value, registry, scratch), c.text);
  }
}

// The text written back as it was made before it could be borrowed or kept
// in a scratch: the value's own text, a hyperlink's payload, or the
// registry's display of another custom value.
std::string previous_computed_text(const CellValue& value, const korel_core::Registry& registry) {
  // The kind is tested first, since the custom part is only read from a value that has one. The
  // hyperlink test comes before the registry, so a registered hyperlink handler has no say in the
  // text.
  if (!value.is_custom()) return value.to_string();
  const korel_core::CustomValue& custom = value.custom_value();
  if (custom.type_tag == store::kHyperlinkTag) return custom.payload;
  return registry.display(custom);
}

// Compares the text functions and the held computed value with the plain function above on 200000
// random values. The shared scratch, held value and room go through many changes of kind and
// length, which is where a leftover from an earlier value would show.
TEST(ComputedText, AgreesWithThePreviousTextOnValuesOfEveryKind) {
  korel_core::Registry registry;
  ASSERT_TRUE(registry.register_type(std::make_shared<BracketType>("money")));
  // A fixed seed makes a failing run repeatable with the same build. Adding or removing a call to
  // rng shifts the values that come after it.
  std::mt19937_64 rng(39);
  const auto random_number = [&rng] {
    switch (rng() % 4) {
      case 0:
        // Any 64 bits taken as a double, so infinities and NaN can come up too. That does no harm
        // here, because texts are compared and not numbers.
        return std::bit_cast<double>(rng());
      case 1:  // integers, below 2^53 and far above
        // A whole number below 10^8 times a power of two from 2^0 to 2^79. Since 10^8 is less than
        // 2^27, the results stay below 2^106 and are exact.
        return std::ldexp(static_cast<double>(rng() % 100000000), static_cast<int>(rng() % 80));
      case 2:  // a few decimals at any scale
        // The exponent runs from -25 to 14. For example 12345 with the exponent -2 gives about
        // 123.45, and with -25 a very small number with many leading zeros.
        return static_cast<double>(rng() % 100000) *
               std::pow(10.0, static_cast<int>(rng() % 40) - 25);
      default:  // subnormals
        // The mask keeps the low 52 bits, so sign and exponent are zero. What remains is a
        // subnormal number or, if those bits are zero as well, zero itself.
        return std::bit_cast<double>(rng() & ((std::uint64_t{1} << 52) - 1));
    }
  };
  // The lengths differ on purpose: empty, one character, longer than the usual inline buffer of a
  // string, and 400 characters. A long text followed by a short one would reveal characters left
  // behind in the scratch.
  const std::string texts[] = {"", "t", "a longer text than the short-string room holds",
                               std::string(400, 'x')};
  const auto random_value = [&]() -> CellValue {
    // Text, boolean, error, custom and empty get one chance in eight each. The default takes the
    // other three, so numbers, whose formatting has the most cases, come up most often.
    switch (rng() % 8) {
      case 0:
        return CellValue::text(texts[rng() % std::size(texts)]);
      case 1:
        return CellValue::boolean(rng() % 2 == 0);
      case 2: {
        const korel_core::FormulaError errors[] = {korel_core::FormulaError::div_zero(),
                                                   korel_core::FormulaError::value("why"),
                                                   korel_core::FormulaError::name()};
        return CellValue::error(errors[rng() % std::size(errors)]);
      }
      case 3:
        return CellValue::custom(rng() % 2 ? "money" : std::string(store::kHyperlinkTag),
                                 texts[rng() % std::size(texts)]);
      case 4:
        return CellValue::empty();
      default: {
        const double n = random_number();
        // Half of the numbers are negated, which also turns a zero into negative zero.
        return CellValue::number(rng() % 2 ? n : -n);
      }
    }
  };
  // The scratch carries over, as the recalculation's own would if it were
  // reused; each text is checked while the next value is not yet made.
  // So does a cell's computed value, set as a kept cell's is and read now
  // kept, now into a room: a text made for one number never shows for the next.
  store::TextScratch scratch;
  store::ComputedText held;
  store::NumberText room;
  int misses = 0;
  // Stops early once something is broken, so that one fault does not print thousands of lines. An
  // iteration can add up to three misses, so a run that starts an iteration with nine ends with at
  // most twelve.
  for (int i = 0; i < 200000 && misses < 10; ++i) {
    const CellValue value = random_value();
    const std::string want = previous_computed_text(value, registry);
    if (store::computed_text_in(value, registry, scratch) != want) {
      ++misses;
      ADD_FAILURE() << "computed_text_in instead of " << want;
    }
    if (store::computed_text(value, registry) != want) {
      ++misses;
      ADD_FAILURE() << "computed_text instead of " << want;
    }
    // The held value is filled by kind: a number is handed over as a number, an empty value clears
    // it, and the other kinds are stored as finished text. The same object is reused, so each
    // setter has to replace whatever the previous kind left.
    if (value.is_number()) {
      held.set_number(value.number_value());
    } else if (value.is_empty()) {
      held.reset();
    } else {
      held.set_text(store::computed_text_in(value, registry, scratch));
    }
    // Chooses at random between the two ways to read the same held value. The result is a view, so
    // it is compared at once, before the next round changes the held value or the room.
    const std::optional<std::string_view> text = rng() % 2 ? held.text() : held.text_in(room);
    // An empty value is where the two forms differ: computed_text gives an empty string for it,
    // while the held value gives no text at all, which is what becomes NULL in the table.
    if (text != (value.is_empty() ? std::nullopt : std::optional<std::string_view>(want))) {
      ++misses;
      ADD_FAILURE() << "the held text '" << text.value_or("NULL") << "' instead of " << want;
    }
  }
}

TEST_F(StoreRecalc, SpillsGrowShrinkAndDisappear) {
  set({{1, 1, "=SEQUENCE(2,2)", {}}});
  // SEQUENCE fills row by row, so B2 to C3 receive 1, 2, 3 and 4. The members have an empty raw
  // text and name B2 as their owner, and B2 names itself.
  EXPECT_EQ(rows(), (std::vector<Row>{
                        {1, 1, "=SEQUENCE(2,2)", "1", 1u, 1u},
                        {1, 2, "", "2", 1u, 1u},
                        {2, 1, "", "3", 1u, 1u},
                        {2, 2, "", "4", 1u, 1u},
                    }));

  // Grows down, shrinks across: C2 and C3 go, B4 arrives.
  set({{1, 1, "=SEQUENCE(3,1,10)", {}}});
  EXPECT_EQ(rows(), (std::vector<Row>{
                        {1, 1, "=SEQUENCE(3,1,10)", "10", 1u, 1u},
                        {2, 1, "", "11", 1u, 1u},
                        {3, 1, "", "12", 1u, 1u},
                    }));

  // A single-cell result owns nothing, itself included.
  set({{1, 1, "=1", {}}});
  // B3 and B4 must be gone as rows, not just emptied, and the former anchor must have lost its
  // owner.
  EXPECT_EQ(rows(), (std::vector<Row>{{1, 1, "=1", "1", kNone, kNone}}));
}

TEST_F(StoreRecalc, TypingIntoASpillBlocksItAndRemovesTheOtherMembersButNotTheirFormats) {
  set({{1, 1, "=SEQUENCE(2,2)", {}}, {5, 5, "=SUM(B2#)", {}}});
  // The sum over the spill is 1+2+3+4. Checking it before the edit makes sure that a later change
  // comes from the blocked spill.
  ASSERT_EQ(store().get_computed("Sheet1", 5, 5), std::optional<std::string>("10"));
  // The format is given to B3, a spill member, straight through SQL. This sets up the case in
  // which a member's row has to outlive the spill.
  exec(
      "INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES ('Sheet1', 2, 1, "
      "'{\"b\":true}')");

  set({{2, 2, "mine", {}}});
  const std::vector<Row> blocked = rows();
  // The four rows are B2, B3, C3 and F6. The assertion is fatal because the lines below index into
  // the list.
  ASSERT_EQ(blocked.size(), 4u);
  EXPECT_EQ(blocked[0], (Row{1, 1, "=SEQUENCE(2,2)", "#SPILL!", kNone, kNone}));
  // The formatted member stays an empty cell holding its format; C2 went.
  EXPECT_EQ(blocked[1], (Row{2, 1, "", kNone, kNone, kNone}));
  EXPECT_EQ(blocked[2], (Row{2, 2, "mine", "mine", kNone, kNone}));
  // The reader of the blocked spill shows an error of its own.
  EXPECT_EQ(blocked[3].raw, "=SUM(B2#)");
  // Only the leading # is checked. Which error the sum reports is left open here.
  EXPECT_EQ(blocked[3].computed.value_or("").substr(0, 1), "#");
  const auto formats = [&] {
    auto stmt = conn_of(store()).prepare("SELECT row, col, format_json FROM cell_format");
    std::vector<std::string> out;
    // A statement that fails to prepare or to step ends the loop, and the list comes back short or
    // empty. The comparison with the expected list then fails, so the error is not hidden.
    while (stmt && stmt->step().value_or(false)) {
      out.push_back(fmt::format("{},{} {}", stmt->column_int64(0), stmt->column_int64(1),
                                stmt->column_text(2)));
    }
    return out;
  };
  EXPECT_EQ(formats(), std::vector<std::string>{"2,1 {\"b\":true}"});

  // Clearing the blocker lets the spill back, into the formatted row.
  set({{2, 2, "", {}}});
  // B2, C2, B3, C3 and F6. In order of row and column B3 is the third, which is why index 2 is
  // read below.
  EXPECT_EQ(rows().size(), 5u);
  EXPECT_EQ(rows()[2], (Row{2, 1, "", "3", 1u, 1u}));
  EXPECT_EQ(formats(), std::vector<std::string>{"2,1 {\"b\":true}"});
  EXPECT_EQ(store().get_computed("Sheet1", 2, 2), std::optional<std::string>("4"));
  EXPECT_EQ(store().get_computed("Sheet1", 5, 5), std::optional<std::string>("10"));
}

TEST_F(StoreRecalc, CycleFailsWithTheEngineTextAndComputesEveryCellOutsideIt) {
  set({{0, 0, "1", {}},
       {0, 1, "=A1+1", {}},
       {0, 2, "=B1*10", {}},
       {1, 0, "free", {}},
       {9, 3, "=1+1", {}},
       {0, 4, "5", {}},
       {1, 4, "=E1*2", {}}});
  // Committing first makes the workbook not dirty, so the later check of dirty() shows that the
  // failed apply really wrote something.
  ASSERT_TRUE(store().commit());
  ASSERT_FALSE(store().dirty());

  // Closes the loop: A1 now reads C1, C1 reads B1 and B1 reads A1.
  auto result = store().apply("Sheet1", std::vector<CellChange>{{0, 0, "=C1", {}}});
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().error.is_cycle()) << result.error().debug();
  // An apply that ends in a cycle returns an error although the raw text has been stored. Callers
  // have to look at this flag and must not take the error to mean that nothing was written.
  EXPECT_TRUE(result.error().written);
  EXPECT_EQ(result.error().message(),
            "formula engine: #CIRCULAR! Cycle detected involving: A1, B1, C1");
  // The raw text is written and the workbook is dirty; the cells the cycle
  // lists hold its error, every other cell its value.
  EXPECT_TRUE(store().dirty());
  // Listed by row and then by column, the order in which the rows come back. E2 is still 5*2 and
  // D10 still 1+1, although the apply as a whole failed.
  const std::vector<Row> cyclic = {
      {0, 0, "=C1", "#CIRCULAR!", kNone, kNone},
      {0, 1, "=A1+1", "#CIRCULAR!", kNone, kNone},
      {0, 2, "=B1*10", "#CIRCULAR!", kNone, kNone},
      {0, 4, "5", "5", kNone, kNone},
      {1, 0, "free", "free", kNone, kNone},
      {1, 4, "=E1*2", "10", kNone, kNone},
      {9, 3, "=1+1", "2", kNone, kNone},
  };
  EXPECT_EQ(rows(), cyclic);

  // While it stands, a formula typed outside it gets its value, and one
  // reading it the cycle's error.
  auto more = store().apply("Sheet1", std::vector<CellChange>{{2, 4, "=E2+1", {}},
                                                              {2, 1, "=B1", {}},
                                                              {0, 4, "6", {}},
                                                              {4, 0, "2024-03-05", {}},
                                                              {4, 1, "=YEAR(A5)", {}}});
  ASSERT_FALSE(more);
  // B3 is not part of the loop but reads B1, and so it is listed with the cycle and gets the same
  // error. The list in the message is in cell order, not in the order of the references.
  EXPECT_EQ(more.error().message(),
            "formula engine: #CIRCULAR! Cycle detected involving: A1, B1, B3, C1");
  // E1 is now 6, so E2 is 12 and E3, which adds one, is 13. This chain never touches the cycle.
  EXPECT_EQ(store().get_computed("Sheet1", 2, 4), std::optional<std::string>("13"));
  EXPECT_EQ(store().get_computed("Sheet1", 1, 4), std::optional<std::string>("12"));
  EXPECT_EQ(store().get_computed("Sheet1", 2, 1), std::optional<std::string>("#CIRCULAR!"));
  EXPECT_EQ(store().get_computed("Sheet1", 4, 1), std::optional<std::string>("2024"));
  // The one-shot computation answers the same, failing only for a listed cell.
  for (const auto& [row, col, text] : {std::tuple{2u, 4u, "13"}, std::tuple{9u, 3u, "2"}}) {
    const auto computed = store().compute_cell("Sheet1", row, col);
    ASSERT_TRUE(computed) << computed.error().debug();
    EXPECT_EQ(*computed, std::optional<std::string>(text));
  }
  const auto listed = store().compute_cell("Sheet1", 2, 1);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is_cycle());

  // Breaking the cycle brings everything up to date again.
  set({{0, 0, "2", {}}});
  // With A1 at 2, B1 is 3 and C1 is 30. B3 repeats B1, so it returns to 3 without having been
  // edited.
  EXPECT_EQ(store().get_computed("Sheet1", 0, 2), std::optional<std::string>("30"));
  EXPECT_EQ(store().get_computed("Sheet1", 2, 1), std::optional<std::string>("3"));
}

TEST_F(StoreRecalc, WhileACycleStandsEveryOtherCellIsComputedAndOrphanedMembersGo) {
  // Two spills and a constant before the cycle forms.
  set({{4, 0, "=SEQUENCE(3)", {}}, {4, 1, "=SEQUENCE(2)", {}}, {0, 3, "5", {}}});
  // Applies an edit while a cycle stands and expects the cycle error together with the written
  // flag. A failed assertion leaves only the lambda, so the calls are wrapped in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  const auto cyclic = [&](std::vector<CellChange> changes) {
    auto result = store().apply("Sheet1", changes);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().error.is_cycle()) << result.error().debug();
    EXPECT_TRUE(result.error().written);
  };
  // C3 reads itself, the smallest cycle there can be. It keeps every following write failing until
  // C3 is replaced at the end of the test.
  ASSERT_NO_FATAL_FAILURE(cyclic({{2, 2, "=C3+1", {}}}));
  // The spills outside the cycle stay placed.
  EXPECT_EQ(store().get_computed("Sheet1", 6, 0), std::optional<std::string>("3"));
  EXPECT_EQ(store().get_computed("Sheet1", 5, 1), std::optional<std::string>("2"));
  // New constants, a changed one, a constant over one spill's anchor and the
  // other anchor deleted, each in its own write and then once more together.
  ASSERT_NO_FATAL_FAILURE(cyclic({{0, 0, "7", {}}}));
  ASSERT_NO_FATAL_FAILURE(cyclic({{0, 1, "hello", {}}}));
  ASSERT_NO_FATAL_FAILURE(cyclic({{0, 3, "6", {}}}));
  ASSERT_NO_FATAL_FAILURE(cyclic({{4, 0, "x", {}}}));
  ASSERT_NO_FATAL_FAILURE(cyclic({{4, 1, "", {}}}));
  // A5 stays as a constant and B5 is deleted. Their former members A6, A7 and B6 must be gone too,
  // although the recalculations that removed them reported a cycle.
  const std::vector<Row> expected = {
      {0, 0, "7", "7", kNone, kNone}, {0, 1, "hello", "hello", kNone, kNone},
      {0, 3, "6", "6", kNone, kNone}, {2, 2, "=C3+1", "#CIRCULAR!", kNone, kNone},
      {4, 0, "x", "x", kNone, kNone},
  };
  EXPECT_EQ(rows(), expected);
  // The same text written again changes nothing.
  ASSERT_NO_FATAL_FAILURE(cyclic({{0, 3, "6", {}}}));
  EXPECT_EQ(rows(), expected);
  // Breaking the cycle computes the formula.
  set({{2, 2, "=A1+1", {}}});
  // A1 was changed to 7 while the cycle stood, so the result also shows that this value was taken
  // over.
  EXPECT_EQ(store().get_computed("Sheet1", 2, 2), std::optional<std::string>("8"));
}

TEST_F(StoreRecalc, RecalculationRefreshesStaleRowsAndClearsWhatHasNoResult) {
  // Rows as another program or an older run may have left them.
  exec(R"(
    INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col) VALUES
      ('Sheet1', 0, 0, '=2+2', NULL, NULL, NULL),
      ('Sheet1', 0, 1, '=Q50', 'stale', 0, 1),
      ('Sheet1', 3, 3, '', 'old member', 3, 2),
      ('Sheet1', 4, 4, '', 'orphan text', NULL, NULL);
  )");
  set({});
  // The empty change list still recalculates the sheet. A1 gets its missing result; B1 loses its
  // stale text and the wrong owner; D4 names an anchor, C4, that does not exist and is deleted; E5
  // has no owner, so its row stays and only its text is cleared.
  EXPECT_EQ(rows(), (std::vector<Row>{
                        {0, 0, "=2+2", "4", kNone, kNone},
                        {0, 1, "=Q50", kNone, kNone, kNone},
                        {4, 4, "", kNone, kNone, kNone},
                    }));
}

TEST_F(StoreRecalc, WritesOnlyRowsWhoseResultChanged) {
  // Column A holds 1 to 5 and column B doubles each of them, so every constant has exactly one
  // reader. That makes the number of rows written after a change easy to foresee.
  std::vector<CellChange> chain;
  for (std::uint32_t r = 0; r < 5; ++r) {
    const std::string n = std::to_string(r + 1);
    chain.push_back({r, 0, n, {}});
    chain.push_back({r, 1, "=A" + n + "*2", {}});
  }
  chain.push_back({0, 3, "=SEQUENCE(3)", {}});
  set(chain);

  std::int64_t start = total_changes();
  // Nothing has changed since the last write, so the recalculation must not touch a single row,
  // the three cells of the spill included.
  ASSERT_TRUE(store().recalculate("Sheet1"));
  EXPECT_EQ(total_changes() - start, 0);

  // A raw text changed behind the store's back: its own row and the one
  // formula reading it are written, nothing else.
  exec("UPDATE cell SET raw = '50' WHERE sheet_name = 'Sheet1' AND row = 4 AND col = 0");
  // The counter is read again after the direct UPDATE, so that statement's own change is not
  // counted. What remains are two rows: A5, whose text becomes 50, and B5, which becomes 100.
  start = total_changes();
  ASSERT_TRUE(store().recalculate("Sheet1"));
  EXPECT_EQ(total_changes() - start, 2);
  EXPECT_EQ(store().get_computed("Sheet1", 4, 1), std::optional<std::string>("100"));
}

TEST_F(StoreRecalc, StepByStepEditsEndAsOneWriteOfTheSameTexts) {
  // The steps pass through the awkward states. In the second, the 2 by 2 spill at A1 is blocked by
  // the formula in B1; the third clears B1 and lets it out; the fourth replaces it with one column
  // of three.
  const std::vector<std::vector<CellChange>> steps = {
      {{0, 0, "=SEQUENCE(4)", {}}, {0, 1, "=A1*2", {}}, {3, 1, "=A4*2", {}}},
      {{0, 2, "=SUM(A1#)", {}}, {0, 0, "=SEQUENCE(2,2,5)", {}}},
      {{5, 0, "=B1+C1", {}}, {0, 1, "", {}}},
      {{0, 0, "=SEQUENCE(3)", {}}, {6, 6, "end", {}}},
  };
  for (const auto& step : steps) set(step);

  auto fresh_store = Store::open_in_memory();
  ASSERT_TRUE(fresh_store);
  add_sheet(*fresh_store, "Sheet1");
  std::vector<CellChange> final_texts;
  for (const Row& r : rows()) {
    // Spill members have an empty raw text and are results, not input. They are left out, so the
    // second workbook has to produce them itself.
    if (!r.raw.empty()) final_texts.push_back({r.row, r.col, r.raw, {}});
  }
  ASSERT_TRUE(fresh_store->apply("Sheet1", final_texts));
  // Compares owners and computed texts as well as raw texts, so a member or an owner left over
  // from an earlier step would show.
  EXPECT_EQ(rows(), rows(*fresh_store));
}

TEST_F(StoreRecalc, SheetsAreRecalculatedApartWhateverTheirNames) {
  // The quote in this name would end an SQL string literal. A query made by pasting the name into
  // its text would fail or run the rest as a statement, so the name has to travel as a value.
  const std::string hostile = "x'; DROP TABLE cell; --";
  add_sheet(store(), hostile);
  set({{0, 0, "=6*7", {}}}, hostile);
  set({{0, 0, "=1+1", {}}});
  EXPECT_EQ(store().get_computed(hostile, 0, 0), std::optional<std::string>("42"));
  EXPECT_EQ(store().get_computed("Sheet1", 0, 0), std::optional<std::string>("2"));

  // The marker replaces the stored results of Sheet1 behind the store's back. If recalculating the
  // other sheet touched Sheet1, the marker would be overwritten with 2.
  exec("UPDATE cell SET computed = 'untouched' WHERE sheet_name = 'Sheet1'");
  ASSERT_TRUE(store().recalculate(hostile));
  EXPECT_EQ(store().get_computed("Sheet1", 0, 0), std::optional<std::string>("untouched"));
}

TEST_F(StoreRecalc, GetComputedIsNoneForMissingRowsNullAndUnknownSheets) {
  set({{0, 0, "=A2", {}}});
  // Here the row exists but its result is NULL, because A2 is empty. The next two lines have no
  // row and no sheet, and a caller cannot tell the three cases apart by the returned value.
  EXPECT_EQ(store().get_computed("Sheet1", 0, 0), kNone);  // NULL
  EXPECT_EQ(store().get_computed("Sheet1", 9, 9), kNone);  // no row
  EXPECT_EQ(store().get_computed("Nope", 0, 0), kNone);
  EXPECT_EQ(store().cell_custom("Nope", 0, 0), nullptr);
}

/// The sheet's rows as a fresh workbook computes them from the same raw texts.
std::vector<Row> recomputed(const std::vector<Row>& now, std::string_view sheet) {
  // Serves as the yardstick for the tests below: a new workbook that receives the raw texts in one
  // write has no history, so whatever differs from it comes from the way the other store got
  // there.
  auto fresh = Store::open_in_memory();
  EXPECT_TRUE(fresh);
  if (!fresh) return {};
  EXPECT_TRUE(fresh->add_sheet(sheet));
  std::vector<CellChange> texts;
  for (const Row& r : now) {
    // Only typed texts are handed over; spill members have to come out of the calculation. Formats
    // are not carried over, which is fine because Row does not hold them.
    if (!r.raw.empty()) texts.push_back({r.row, r.col, r.raw, {}});
  }
  EXPECT_TRUE(fresh->apply(sheet, texts));
  std::vector<Row> out;
  for (const StoredCell& c : stored_in_database(*fresh, sheet)) {
    out.push_back({c.row, c.col, c.raw(), std::optional<std::string>(c.computed.text()),
                   c.owner_row, c.owner_col});
  }
  return out;
}

/// A changeset inserting B6 = A1*10 into Sheet1, made on another workbook.
std::vector<std::uint8_t> changeset_adding_b6() {
  auto other = Store::open_in_memory();
  EXPECT_TRUE(other);
  if (!other) return {};
  EXPECT_TRUE(other->add_sheet("Sheet1"));
  sqlite3_session* session = nullptr;
  // The session has to exist before the edit, since it records only what happens after it was
  // attached. Only the cell table is attached, so the changeset says nothing about sheets or
  // formats.
  EXPECT_EQ(sqlite3session_create(conn_of(*other).handle(), "main", &session), SQLITE_OK);
  EXPECT_EQ(sqlite3session_attach(session, "cell"), SQLITE_OK);
  EXPECT_TRUE(other->apply("Sheet1", std::vector<CellChange>{{5, 1, "=A1*10", {}}}));
  int size = 0;
  void* data = nullptr;
  EXPECT_EQ(sqlite3session_changeset(session, &size, &data), SQLITE_OK);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The bytes are copied out first, because the buffer belongs to SQLite and is freed on the next
  // line.
  std::vector<std::uint8_t> out(bytes, bytes + size);
  sqlite3_free(data);
  // The session is deleted while its connection is still open; the workbook closes only when the
  // function returns.
  sqlite3session_delete(session);
  return out;
}

// For each kind of write a new workbook is built, the write is made, and then one more edit
// follows. The end state must equal what a new workbook computes from the same raw texts, whether
// the store went on with its kept cells or read the sheet again.
TEST_F(StoreRecalc, AnEditAfterEveryKindOfWriteStoresWhatAFreshReadWould) {
  const std::vector<CellChange> base = {
      {0, 0, "1", {}},
      {1, 0, "2", {}},
      {2, 0, "3", {}},
      {0, 1, "=A1*2", {}},
      {1, 1, "=A2*2+B1", R"({"bold":true})"},
      {2, 1, "=A3*2+B2", {}},
      {0, 2, "=SEQUENCE(3)", {}},
      {4, 0, "=SUM(B1:B3)", {}},
  };
  const std::string patch_path = ::testing::TempDir() + "tabrin-kept.kpatch";
  struct Case {
    const char* name;
    std::function<void(Store&)> write;
    // The name under which the sheet is found after the write. It differs from Sheet1 only in the
    // case that leaves it renamed.
    std::string sheet_after = "Sheet1";
    /// Whether the sheet is still kept in step afterwards, so the next
    /// edit reads nothing.
    bool kept = false;
  };
  // A ready-made log entry that puts 5 into A2. The cases use it directly, without an edit before
  // it, so undoing and redoing it both change the cell to 5.
  const UndoOp a2_is_five = UndoOp::Cell{"Sheet1", 1, 0, "5", std::nullopt};
  const Case cases[] = {
      {"apply",
       [](Store& s) {
         ASSERT_TRUE(s.apply("Sheet1", std::vector<CellChange>{{3, 1, "=B3+1", {}}}));
       },
       "Sheet1", true},
      {"failed apply",
       [](Store& s) {
         // The apply fails because there is no such sheet. Sheet1 was not touched, yet the store
         // is expected to have given up its kept cells.
         ASSERT_FALSE(s.apply("Nope", std::vector<CellChange>{{0, 0, "x", {}}}));
       },
       "Sheet1", false},
      {"undo log recorded",
       [&](Store& s) {
         ASSERT_TRUE(s.record_undo_group({&a2_is_five, 1}));
       },
       "Sheet1", true},
      {"undo",
       [&](Store& s) {
         // A2 still holds 2 at this point, as recording alone changes no cell. It is pop_undo that
         // writes the 5.
         ASSERT_TRUE(s.record_undo_group({&a2_is_five, 1}));
         auto undone = s.pop_undo();
         ASSERT_TRUE(undone && *undone);
       },
       "Sheet1", true},
      {"redo",
       [&](Store& s) {
         ASSERT_TRUE(s.apply_redo(UndoGroup{{a2_is_five}, 0, std::nullopt}));
       },
       "Sheet1", true},
      {"undo step written without recalculation",
       [&](Store& s) { ASSERT_TRUE(a2_is_five.write(s)); }, "Sheet1", true},
      {"insert rows", [](Store& s) { ASSERT_TRUE(s.insert_rows("Sheet1", 1, 1)); }, "Sheet1", true},
      {"delete rows", [](Store& s) { ASSERT_TRUE(s.delete_rows("Sheet1", 0, 1)); }, "Sheet1", true},
      {"insert columns", [](Store& s) { ASSERT_TRUE(s.insert_cols("Sheet1", 0, 1)); }, "Sheet1",
       true},
      {"delete columns", [](Store& s) { ASSERT_TRUE(s.delete_cols("Sheet1", 1, 1)); }, "Sheet1",
       true},
      {"column width", [](Store& s) { ASSERT_TRUE(s.set_column_width("Sheet1", 0, 12)); }, "Sheet1",
       true},
      {"add and delete a sheet",
       [](Store& s) {
         ASSERT_TRUE(s.add_sheet("Other"));
         ASSERT_TRUE(s.delete_sheet("Other"));
       },
       "Sheet1", true},
      {"edit another sheet",
       [](Store& s) {
         // The store keeps one sheet at a time, so an edit of Other takes the place of Sheet1, and
         // the edit that follows has to read Sheet1 again.
         ASSERT_TRUE(s.add_sheet("Other"));
         ASSERT_TRUE(s.apply("Other", std::vector<CellChange>{{0, 0, "9", {}}}));
       }},
      {"rename the sheet", [](Store& s) { ASSERT_TRUE(s.rename_sheet("Sheet1", "Renamed")); },
       "Renamed", true},
      {"rename it and back",
       [](Store& s) {
         ASSERT_TRUE(s.rename_sheet("Sheet1", "Renamed"));
         ASSERT_TRUE(s.rename_sheet("Renamed", "Sheet1"));
       },
       "Sheet1", true},
      {"clear the sheet", [](Store& s) { ASSERT_TRUE(s.clear_sheet_cells("Sheet1")); }, "Sheet1",
       true},
      {"apply a changeset",
       [](Store& s) {
         const auto bytes = changeset_adding_b6();
         // The changeset brings B6 with a result computed where A1 was empty. Here A1 holds 4, so
         // the following edit has to compute B6 anew and must not trust the stored text.
         auto applied = s.apply_changeset(bytes, ConflictPolicy::Omit, nullptr);
         ASSERT_TRUE(applied) << applied.error().message();
       }},
      {"invert a recording",
       [&](Store& s) {
         ASSERT_TRUE(s.patch_open(patch_path));
         ASSERT_TRUE(s.apply("Sheet1", std::vector<CellChange>{{0, 0, "40", {}}}));
         auto inverted = s.patch_invert();
         ASSERT_TRUE(inverted) << inverted.error().message();
         s.patch_close();
       },
       "Sheet1", true},
      {"commit", [](Store& s) { ASSERT_TRUE(s.commit()); }, "Sheet1", true},
      {"roll back an edit",
       [](Store& s) {
         // The commit marks the point to return to. Without it, the rollback would also take away
         // the sheet and the base cells written just before.
         ASSERT_TRUE(s.commit());
         ASSERT_TRUE(s.apply("Sheet1", std::vector<CellChange>{{0, 0, "40", {}}, {9, 9, "x", {}}}));
         ASSERT_TRUE(s.rollback());
       }},
      {"a statement of its own",
       [](Store& s) {
         // This statement goes straight to the connection and not through a method of the store.
         // The kept cells no longer match the table, and the store has to notice that by itself.
         ASSERT_TRUE(conn_of(s).exec("UPDATE cell SET raw = '7' WHERE row = 0 AND col = 0"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened);
    Store& s = *opened;
    add_sheet(s, "Sheet1");
    ASSERT_TRUE(s.apply("Sheet1", base));
    // A second, small edit, so that the case starts from a store that goes on from an earlier
    // calculation. The assertion below checks that it does keep the sheet.
    ASSERT_TRUE(s.apply("Sheet1", std::vector<CellChange>{{0, 0, "4", {}}}));
    ASSERT_TRUE(StoreTestAccess::keeps(s, "Sheet1"));

    ASSERT_NO_FATAL_FAILURE(c.write(s));
    EXPECT_EQ(StoreTestAccess::keeps(s, c.sheet_after), c.kept);

    // The probing edit: it changes the head of the chain and adds a spill at D4, so existing rows
    // are updated and new ones inserted on top of whatever the write left behind.
    ASSERT_TRUE(s.apply(c.sheet_after,
                        std::vector<CellChange>{{0, 0, "10", {}}, {3, 3, "=SEQUENCE(2,2)", {}}}));
    EXPECT_TRUE(StoreTestAccess::keeps(s, c.sheet_after));
    const std::vector<StoredCell> stored = stored_in_database(s, c.sheet_after);
    // Two different readings must agree: the cells as the store hands them out and the rows as the
    // table holds them.
    EXPECT_EQ(cells_of(s, c.sheet_after), stored);
    std::vector<Row> now;
    for (const StoredCell& cell : stored) {
      now.push_back({cell.row, cell.col, cell.raw(),
                     std::optional<std::string>(cell.computed.text()), cell.owner_row,
                     cell.owner_col});
    }
    EXPECT_EQ(now, recomputed(now, c.sheet_after));
  }
}

// Runs a single editing session in which each case starts from the state the previous one left, so
// the cases cannot be reordered or run alone. After each one the kept cells are compared with the
// table, and the counter shows whether the sheet was read again.
TEST_F(StoreRecalc, TheKeptSheetFollowsEveryWritePathWithoutReadingTheSheet) {
  // A chain with a format, a spill and a cell reading the spill, and a
  // second sheet; each step goes on from the one before, as an editing
  // session does.
  add_sheet(store(), "Other");
  set({{0, 0, "1", {}}, {0, 1, "Other", {}}}, "Other");
  const std::vector<CellChange> base = {
      {0, 0, "1", {}},
      {1, 0, "2", R"({"bold":true})"},
      {2, 0, "3", {}},
      {0, 1, "=A1*2", {}},
      {1, 1, "=A2*2+B1", {}},
      {2, 1, "=A3*2+B2", {}},
      {0, 3, "=SEQUENCE(3)", {}},
      {4, 1, "=SUM(B1:B3)+D3", {}},
  };
  set(base);
  /// An edit as the editor makes it: the cell's state before goes to the log.
  const auto edit = [](Store& s, std::string_view sheet, CellChange change) {
    // The snapshot has to be taken before the apply, which overwrites the state it saves. The log
    // entry is recorded only after the apply has succeeded, so a failed edit leaves nothing to
    // undo.
    auto before = s.snapshot_cell(sheet, change.row, change.col);
    ASSERT_TRUE(before);
    const UndoOp op = *before;
    ASSERT_TRUE(s.apply(sheet, std::vector<CellChange>{change}));
    ASSERT_TRUE(s.record_undo_group({&op, 1}));
  };
  // Carries the undone group from the undo case to the redo case right after it, which reads it
  // without a check. The two have to stay together and in this order.
  std::optional<UndoGroup> undone;
  struct Case {
    const char* name;
    std::function<void(Store&)> write;
    std::string sheet = "Sheet1";
    /// Whole sheets read: a sheet switched to is read once, as the kept
    /// sheet is one sheet.
    std::uint64_t reads = 0;
  };
  const Case cases[] = {
      {"edit",
       [&](Store& s) {
         edit(s, "Sheet1", {0, 0, "10", {}});
       }},
      {"edit a format",
       [&](Store& s) {
         edit(s, "Sheet1", {2, 0, "3", R"({"italic":true})"});
       }},
      {"undo",
       [&](Store& s) {
         auto popped = s.pop_undo();
         ASSERT_TRUE(popped && *popped);
         undone = std::move(*popped);
       }},
      {"redo", [&](Store& s) { ASSERT_TRUE(s.apply_redo(*undone)); }},
      {"undo a cell into being",
       [&](Store& s) {
         // C7 did not exist before the edit, so undoing it has to remove the cell from the kept
         // sheet as well as from the table.
         edit(s, "Sheet1", {6, 2, "=A1+1", {}});
         ASSERT_TRUE(s.pop_undo());
       }},
      {"undo a deletion",
       [&](Store& s) {
         edit(s, "Sheet1", {1, 1, "", {}});
         ASSERT_TRUE(s.pop_undo());
       }},
      {"undo over a spilled cell",
       [&](Store& s) {
         // The spill member's state is an empty raw text: the row stays.
         ASSERT_TRUE(s.record_undo_group(
             std::vector<UndoOp>{UndoOp::Cell{"Sheet1", 1, 3, std::string(), std::nullopt}}));
         // D2 is the second member of the spill at D1. Restoring its recorded empty text must not
         // make it a typed cell that blocks the spill.
         ASSERT_TRUE(s.pop_undo());
       }},
      {"insert a row", [](Store& s) { ASSERT_TRUE(s.insert_rows("Sheet1", 1, 1)); }},
      {"delete a row", [](Store& s) { ASSERT_TRUE(s.delete_rows("Sheet1", 0, 1)); }},
      {"insert a column", [](Store& s) { ASSERT_TRUE(s.insert_cols("Sheet1", 1, 2)); }},
      {"delete a column", [](Store& s) { ASSERT_TRUE(s.delete_cols("Sheet1", 0, 1)); }},
      {"rename", [](Store& s) { ASSERT_TRUE(s.rename_sheet("Sheet1", "Renamed")); }, "Renamed"},
      {"widths",
       [](Store& s) {
         ASSERT_TRUE(s.set_column_width("Renamed", 0, 12));
         ASSERT_TRUE(s.clear_column_width("Renamed", 0));
       },
       "Renamed"},
      {"width undone",
       [](Store& s) {
         ASSERT_TRUE(
             s.record_undo_group(std::vector<UndoOp>{UndoOp::ColumnWidth{"Renamed", 1, 30}}));
         ASSERT_TRUE(s.pop_undo());
       },
       "Renamed"},
      {"add, order and delete a sheet",
       [](Store& s) {
         ASSERT_TRUE(s.add_sheet("Third"));
         ASSERT_TRUE(s.set_sheet_order("Third", 4));
         ASSERT_TRUE(s.delete_sheet("Third"));
       },
       "Renamed"},
      {"switch to the other sheet",
       [](Store& s) {
         // The recalculation reads Other once and the load that follows is answered from the kept
         // cells, which makes one read for the two calls together.
         ASSERT_TRUE(s.recalculate("Other"));
         ASSERT_TRUE(s.load_sheet("Other"));
       },
       "Other", 1},
      {"edit there",
       [&](Store& s) {
         edit(s, "Other", {1, 0, "=A1+1", {}});
       },
       "Other"},
      {"switch back",
       [](Store& s) {
         ASSERT_TRUE(s.recalculate("Renamed"));
         ASSERT_TRUE(s.load_sheet("Renamed"));
       },
       "Renamed", 1},
      {"edit after the switch",
       [&](Store& s) {
         edit(s, "Renamed", {0, 0, "7", {}});
       },
       "Renamed"},
      {"clear the sheet", [](Store& s) { ASSERT_TRUE(s.clear_sheet_cells("Renamed")); }, "Renamed"},
      {"edit the cleared sheet",
       [&](Store& s) {
         edit(s, "Renamed", {0, 0, "=SEQUENCE(2)", {}});
       },
       "Renamed"},
  };
  // An empty text means no difference. Checking this before the loop makes sure that a mismatch
  // found later belongs to the case that was running.
  ASSERT_EQ(StoreTestAccess::kept_differs(store(), "Sheet1"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on for the whole life of the store, so each case is judged by the
    // difference from its own start.
    const std::uint64_t reads = StoreTestAccess::sheet_reads(store());
    ASSERT_NO_FATAL_FAILURE(c.write(store()));
    EXPECT_EQ(StoreTestAccess::sheet_reads(store()) - reads, c.reads);
    EXPECT_EQ(StoreTestAccess::kept_differs(store(), c.sheet), "");
    // What load_sheet hands the editor is what the database holds.
    auto loaded = store().load_sheet(c.sheet);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->cells, stored_in_database(store(), c.sheet));
    // Checked a second time, to show that load_sheet needed no read of its own. The direct look at
    // the table goes past the store and is not counted.
    EXPECT_EQ(StoreTestAccess::sheet_reads(store()) - reads, c.reads);
  }
}

// The counterpart of the test above: after these writes the kept cells can no longer be relied on.
// Exactly one read per case is expected, so neither zero nor a needless second one passes.
TEST_F(StoreRecalc, PatchesAndRollbacksReadTheSheetAnew) {
  const std::string patch_path = ::testing::TempDir() + "tabrin-kept-reads.kpatch";
  set({{0, 0, "1", {}}, {0, 1, "=A1*2", {}}});
  struct Case {
    const char* name;
    std::function<void(Store&)> write;
  };
  const Case cases[] = {
      {"apply a changeset",
       [](Store& s) {
         const auto bytes = changeset_adding_b6();
         ASSERT_TRUE(s.apply_changeset(bytes, ConflictPolicy::Omit, nullptr));
         // Applying the changeset and recalculating are counted together, so it does not matter
         // here which of the two does the read.
         ASSERT_TRUE(s.recalculate("Sheet1"));
       }},
      {"invert a recording",
       [&](Store& s) {
         ASSERT_TRUE(s.patch_open(patch_path));
         ASSERT_TRUE(s.apply("Sheet1", std::vector<CellChange>{{0, 0, "40", {}}}));
         ASSERT_TRUE(s.patch_invert());
         s.patch_close();
       }},
      {"roll back",
       [](Store& s) {
         ASSERT_TRUE(s.rollback());
         ASSERT_TRUE(s.recalculate("Sheet1"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t reads = StoreTestAccess::sheet_reads(store());
    ASSERT_NO_FATAL_FAILURE(c.write(store()));
    EXPECT_EQ(StoreTestAccess::sheet_reads(store()) - reads, 1u);
    EXPECT_EQ(StoreTestAccess::kept_differs(store(), "Sheet1"), "");
  }
}

TEST_F(StoreRecalc, LongRowsAndColumnGapsAreWrittenInRuns) {
  // A row of 60 cells, each one more than the one before, and a second row
  // that reads every other cell of it: one edit changes them all.
  std::vector<CellChange> cells = {{0, 0, "1", {}}};
  // Each cell adds one to its left neighbour, so column k holds A1 plus k. The second row has
  // cells in even columns from C on, which leaves a gap after each of them.
  for (std::uint32_t col = 1; col < 60; ++col) {
    const std::string left = korel_core::a1::col_name(col - 1);
    cells.push_back({0, col, "=" + left + "1+1", {}});
    if (col % 2 == 0) cells.push_back({1, col, "=" + left + "1*10", {}});
  }
  set(cells);
  set({{0, 0, "5", {}}});
  set({{0, 0, "7", {}}});
  const std::vector<Row> now = rows();
  EXPECT_EQ(now, recomputed(now, "Sheet1"));
  // With A1 at 7, column 59 holds 7+59. The cell in column 58 of the second row reads column 57,
  // which is 64, and multiplies it by ten.
  EXPECT_EQ(store().get_computed("Sheet1", 0, 59), std::optional<std::string>("66"));
  EXPECT_EQ(store().get_computed("Sheet1", 1, 58), std::optional<std::string>("640"));
}

TEST_F(StoreRecalc, ResultsEvaluatedOutOfKeyOrderAreStoredAsAFreshReadWould) {
  // Each cell of a 5 x 4 block reads the cell to its left and the one above,
  // so the engine evaluates the block diagonally; the spill anchored in the
  // first row waits for the block's last cell and fills rows written before it.
  std::vector<CellChange> cells;
  for (std::uint32_t row = 0; row < 5; ++row) {
    const std::string n = std::to_string(row + 1);
    cells.push_back({row, 0, n, {}});
    for (std::uint32_t col = 1; col < 4; ++col) {
      // Builds the reference to the left neighbour and, below the first row, the one above. For B2
      // this gives "=A2*2+B1": the zero-based row is also the one-based number of the row above
      // it.
      std::string text = "=" + korel_core::a1::col_name(col - 1) + n + "*2";
      if (row > 0) text += "+" + korel_core::a1::col_name(col) + std::to_string(row);
      cells.push_back({row, col, text, {}});
    }
  }
  // D5 is the last cell of the block to be ready, as it depends on the others. The spill at F1
  // starts from its value and fills F1 to F3.
  cells.push_back({0, 5, "=SEQUENCE(3,1,D5)", {}});
  set(cells);
  // Goes from 3 to 4 and back to 3, so the last round must restore the earlier results exactly.
  // The fixed numbers after the loop hold for A1 = 3.
  for (const char* first : {"3", "4", "3"}) {
    set({{0, 0, first, {}}});
    const std::vector<Row> now = rows();
    EXPECT_EQ(now, recomputed(now, "Sheet1")) << "A1 = " << first;
  }
  // B1 is 6, C1 is 12 and D1 is 24. B2 below is 2*2 plus B1, which makes 10.
  EXPECT_EQ(store().get_computed("Sheet1", 0, 3), std::optional<std::string>("24"));
  EXPECT_EQ(store().get_computed("Sheet1", 1, 1), std::optional<std::string>("10"));
  const auto last = store().get_computed("Sheet1", 4, 3);
  ASSERT_TRUE(last);
  EXPECT_EQ(store().get_computed("Sheet1", 0, 5), last);
  // The sequence goes up by one, so its third member is two more than D5. The text can be read as
  // an integer because the block contains only whole numbers.
  EXPECT_EQ(store().get_computed("Sheet1", 2, 5), std::to_string(std::stoll(*last) + 2));
}

TEST_F(StoreRecalc, ComputeCellAnswersFromTheEngineAndWritesNothing) {
  // The rows are inserted with raw texts only, so their computed column is NULL. The answers
  // expected below can therefore not come from stored results.
  exec(R"(
    INSERT INTO cell (sheet_name, row, col, raw) VALUES
      ('Sheet1', 0, 0, '2'), ('Sheet1', 0, 1, '=A1*3'), ('Sheet1', 1, 1, '=SEQUENCE(2)'),
      ('Sheet1', 0, 2, '=Q9'), ('Sheet1', 0, 3, 'text');
  )");
  struct Case {
    std::uint32_t row;
    std::uint32_t col;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, 1, "6"},    {2, 1, "2"},    // a spilled value
      {0, 3, "text"}, {0, 2, kNone},  // an empty result
      {9, 9, kNone},                  // no cell
  };
  // Once read from the database, once from the kept sheet after an edit.
  for (const bool kept : {false, true}) {
    // The edit makes the store keep the sheet for the second round. The change counter is read
    // only afterwards, so this write is not held against compute_cell.
    if (kept) set({{5, 5, "x", {}}});
    const std::int64_t start = total_changes();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
      auto text = store().compute_cell("Sheet1", c.row, c.col);
      ASSERT_TRUE(text) << text.error().message();
      EXPECT_EQ(*text, c.text);
    }
    EXPECT_EQ(total_changes(), start);
  }
  EXPECT_EQ(store().get_computed("Sheet1", 4, 4), kNone);

  // A8 and A9 read each other. They are added past the store after it has begun to keep the sheet,
  // so compute_cell must also notice that the table has changed.
  exec(
      "INSERT INTO cell (sheet_name, row, col, raw) VALUES ('Sheet1', 7, 0, '=A9'), "
      "('Sheet1', 8, 0, '=A8')");
  // A cycle fails only the cells it lists.
  auto cyclic = store().compute_cell("Sheet1", 8, 0);
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(cyclic.error().message(),
            "formula engine: #CIRCULAR! Cycle detected involving: A8, A9");
  auto outside = store().compute_cell("Sheet1", 0, 1);
  ASSERT_TRUE(outside) << outside.error().message();
  EXPECT_EQ(*outside, std::optional<std::string>("6"));
}

/// The kept sheet, one text a cell with everything a recalculation compares
/// against or leaves waiting; "none" when the store keeps no sheet.
std::vector<std::string> kept_state(const Store& store) {
  // Reads the kept cells directly and triggers no recalculation or write, so calling it between
  // steps does not alter what the test observes.
  const KeptSheet* kept = StoreTestAccess::kept(store);
  if (kept == nullptr) return {"none"};
  std::vector<std::string> out = {kept->name + (kept->keepable ? "" : " unkeepable")};
  for (const KeptCell& c : kept->cells) {
    // The number is listed next to the text, because the text alone cannot tell the number 3 from
    // the text "3". Two stores that hold them differently would otherwise look equal.
    const std::optional<double> number = c.computed.number();
    out.push_back(fmt::format("{},{} raw={} computed={} owner={},{} number={} unwritten={}", c.row,
                              c.col, c.raw(), c.computed.text().value_or("NULL"),
                              c.owner_row ? std::to_string(*c.owner_row) : "-",
                              c.owner_col ? std::to_string(*c.owner_col) : "-",
                              number ? fmt::format("{}", *number) : "-", c.unwritten));
  }
  return out;
}

/// Every cell row of the workbook and the custom values, one text each,
/// read without writing anything back.
std::vector<std::string> workbook_state(Store& store) {
  // The rows are listed as they stand, including results that still wait to be written. Forcing
  // them out here would settle the very state that the comparison is about.
  std::vector<std::string> out = unsettled_cell_rows(store);
  for (const auto& [key, custom] : store.custom_cells()) {
    out.push_back(fmt::format("custom {} {},{} {} {}", key.sheet, key.row, key.col, custom.type_tag,
                              custom.payload));
  }
  return out;
}

// After an incremental pass the store visits only the cells it changed and
// the cells written since; everything else must already hold its result. A
// session of edits, undos, redos, formats, spills, cycles and the writes
// that move or re-read cells runs on two stores, one visiting every result
// each time, and after every step both keep, store and show the same.
TEST(StoreRecalcVisit, VisitingOnlyWhatChangedEndsAsVisitingEveryResult) {
  struct Session {
    Store store;
    // Undone groups, the latest at the back. The undo step pushes and the redo step takes from the
    // end, so each session carries its own history.
    std::vector<UndoGroup> redo;
  };
  using Step = std::function<std::string(Session&)>;
  // Turns a result into text instead of asserting success. Some steps are meant to end in a cycle
  // error, and then both sessions must give the same message.
  const auto outcome = [](const auto& result) {
    return result ? std::string("done") : result.error().message();
  };
  const auto edit = [outcome](std::vector<CellChange> changes, std::string sheet = "Sheet1") {
    // Captures copies of the changes and the sheet name, because the step is called long after
    // edit has returned, and it is called once for each of the two sessions.
    return [=](Session& s) { return outcome(s.store.apply_recorded(sheet, changes)); };
  };
  const auto undo = [](Session& s) {
    auto undone = s.store.pop_undo();
    if (!undone) return undone.error().message();
    if (!*undone) return std::string("nothing to undo");
    // An undo can succeed and still leave a cycle behind; the group then carries the error of the
    // recalculation. The text is taken out before the next line moves the group away.
    std::string text = (*undone)->recalc_error ? (*undone)->recalc_error->message() : "done";
    s.redo.push_back(std::move(**undone));
    return text;
  };
  const auto redo = [outcome](Session& s) {
    if (s.redo.empty()) return std::string("nothing to redo");
    auto redone = s.store.apply_redo(s.redo.back());
    // The group is removed whether or not the redo succeeded, so a failed one is not tried again
    // by a later step.
    s.redo.pop_back();
    if (redone && redone->recalc_error) return redone->recalc_error->message();
    return outcome(redone);
  };
  const auto then = [](Step first, Step second) {
    return [=](Session& s) { return first(s) + "; " + second(s); };
  };
  // A long edit in place: every cell of rows 10..39 of column G, each written anew.
  std::vector<CellChange> many;
  std::vector<CellChange> many_again;
  // Rows 10 to 39 and columns 6 to 8, which are G, H and I, make 90 cells. The first text for G11
  // is "=A1+60" and the second "=A2+60", so writing the second set changes each formula in place.
  for (std::uint32_t r = 10; r < 40; ++r) {
    for (std::uint32_t c = 6; c < 9; ++c) {
      many.push_back({r, c, fmt::format("=A1+{}", r * c), {}});
      many_again.push_back({r, c, fmt::format("=A2+{}", r * c), {}});
    }
  }
  struct Case {
    const char* name;
    Step step;
    /// The engine says what its pass changed, so the visit is narrowed
    /// (other steps may be narrowed too as the engine learns more).
    bool listed = false;
  };
  // The steps build on one another: undo and redo act on the latest edits, and several names
  // describe a change relative to the step before. A new step belongs where it leaves the later
  // ones their starting point.
  const std::vector<Case> cases = {
      {"edit the head of the chain", edit({{0, 0, "2", {}}}), true},
      {"undo it", undo, true},
      {"redo it", redo, true},
      {"the same value by another text", edit({{0, 1, "=2*A1", {}}}), true},
      {"the same text written again", edit({{1, 0, "2", {}}}), true},
      {"a format with the text unchanged", edit({{1, 1, "=A2*2+B1", R"({"bold":true})"}}), true},
      {"part written back, then an edit",
       then(
           [](Session& s) {
             // Writes back only part of what is waiting, so the edit that follows meets cells
             // already stored side by side with cells still unwritten.
             auto some = s.store.write_back_some(4);
             return some ? std::string("sliced") : some.error().message();
           },
           edit({{2, 0, "30", {}}})),
       true},
      {"an error appears", edit({{0, 0, "1", {}}}), true},
      {"a text where a number was", edit({{4, 0, "five", {}}}), true},
      {"a cycle", edit({{0, 0, "=B5", {}}})},
      {"a second edit inside the cycle", edit({{1, 0, "7", {}}})},
      {"undo inside the cycle", undo},
      {"undo out of it", undo},
      {"an edit after the cycle", edit({{3, 0, "8", {}}})},
      {"a custom value changes", edit({{0, 0, "3", {}}}), true},
      {"custom values turn into errors", edit({{0, 0, "x", {}}}), true},
      {"and back", undo, true},
      {"a spill appears", edit({{0, 4, "=SEQUENCE(A1)", {}}})},
      {"the spill grows", edit({{0, 0, "4", {}}})},
      {"the spill shrinks", edit({{0, 0, "2", {}}})},
      {"a text typed into the spill", edit({{1, 4, "x", {}}})},
      {"undo of that", undo},
      {"the anchor goes", edit({{0, 4, "", {}}})},
      {"an edit with no block left", edit({{0, 0, "5", {}}})},
      {"the next one", edit({{3, 0, "9", {}}}), true},
      // The engine's last pass was of the first sheet, where A1 holds 5.
      {"an edit of the other sheet, cell for cell the same places",
       edit({{0, 0, "5", {}}}, "Sheet2")},
      {"back on the first sheet", edit({{0, 0, "6", {}}})},
      {"an edit there that follows", edit({{1, 0, "3", {}}}), true},
      {"the value of one cell asked for", then(
                                              [](Session& s) {
                                                // Asks the engine for a single value between two
                                                // edits. This may run the engine once more, and the
                                                // next edit must still pick up every change.
                                                auto text = s.store.compute_cell("Sheet1", 1, 1);
                                                return text ? text->value_or("empty")
                                                            : text.error().message();
                                              },
                                              edit({{1, 0, "4", {}}}))},
      {"a row deleted",
       then([outcome](Session& s) { return outcome(s.store.delete_rows("Sheet1", 2, 1)); },
            edit({{0, 0, "7", {}}}))},
      {"a column inserted",
       then([outcome](Session& s) { return outcome(s.store.insert_cols("Sheet1", 1, 1)); },
            edit({{0, 0, "8", {}}}))},
      {"the edit after it", edit({{1, 0, "5", {}}}), true},
      {"a cell cleared", edit({{1, 0, "", {}}})},
      {"undo of the clear", undo},
      {"many cells added", edit(many)},
      {"many written in place", edit(many_again)},
      {"undo of those", undo},
      {"an edit after them", edit({{0, 0, "9", {}}}), true},
  };
  const auto start = [](Session& s) {
    CellChange base[] = {
        {0, 0, "1", {}},
        {1, 0, "2", {}},
        {2, 0, "3", {}},
        {3, 0, "4", {}},
        {4, 0, "5", {}},
        {0, 1, "=A1*2", {}},
        {1, 1, "=A2*2+B1", R"({"italic":true})"},
        {2, 1, "=A3*2+B2", {}},
        {3, 1, "=A4*2+B3", {}},
        {4, 1, "=A5*2+B4", {}},
        {0, 2, "=B5&\" units\"", {}},
        {1, 2, "=1/(A1-1)", {}},
        {2, 2, "=DATE(2024,1,A1)", {}},
        {3, 2, "=HYPERLINK(\"https://example.org\", A1)", {}},
        {4, 2, "=Z99", {}},
        {0, 3, "=IF(A1>1, A1, \"\")", {}},
    };
    // Constants no edit reaches, so an edit changes few of the sheet's cells.
    std::vector<CellChange> cells(std::begin(base), std::end(base));
    // Forty rows in columns K to M give 120 constants. They also lie to the right of the 90 cells
    // added later, so those do not overwrite them.
    for (std::uint32_t r = 0; r < 40; ++r) {
      for (std::uint32_t c = 10; c < 13; ++c) cells.push_back({r, c, std::to_string(r * c), {}});
    }
    // Both sheets receive the same cells in the same places, so changes listed for one sheet and
    // wrongly applied to the other would hit existing cells and not be noticed by position alone.
    for (const char* sheet : {"Sheet1", "Sheet2"}) {
      ASSERT_TRUE(s.store.add_sheet(sheet));
      auto applied = s.store.apply(sheet, cells);
      ASSERT_TRUE(applied) << applied.error().message();
    }
    // Sheet2 was filled last. This edit moves the store back to Sheet1, where the first step of
    // the session takes place.
    auto edited = s.store.apply("Sheet1", std::vector<CellChange>{{0, 0, "2", {}}});
    ASSERT_TRUE(edited) << edited.error().message();
  };
  auto narrowed_store = Store::open_in_memory();
  auto full_store = Store::open_in_memory();
  ASSERT_TRUE(narrowed_store && full_store);
  Session narrowed{std::move(*narrowed_store), {}};
  Session full{std::move(*full_store), {}};
  // Switched off before the first cell is written, so the comparison store has visited every
  // result from the beginning.
  StoreTestAccess::set_narrow_visits(full.store, false);
  ASSERT_NO_FATAL_FAILURE(start(narrowed));
  ASSERT_NO_FATAL_FAILURE(start(full));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same step runs on both sessions, and what it reports is compared first, error messages
    // included. Each session has its own store, so it does not matter which of the two runs first.
    EXPECT_EQ(c.step(narrowed), c.step(full));
    EXPECT_EQ(StoreTestAccess::kept_texts_stale(narrowed.store), "");
    EXPECT_EQ(StoreTestAccess::kept_texts_stale(full.store), "");
    if (c.listed) {
      // Without this check the test could pass while both stores visited everything. It is asked
      // only of the steps marked as listed, where a narrowed visit is expected.
      EXPECT_TRUE(StoreTestAccess::engine_listed_changes(narrowed.store));
    }
    EXPECT_EQ(kept_state(narrowed.store), kept_state(full.store));
    // The two stores must also agree on whether results are still waiting, not just on the values
    // they show.
    EXPECT_EQ(narrowed.store.write_back_pending(), full.store.write_back_pending());
    EXPECT_EQ(workbook_state(narrowed.store), workbook_state(full.store));
  }
  // Writes out what is still waiting in both stores. The workbooks are then compared once more in
  // their settled form, and the kept sheet of the narrowed store against its table.
  ASSERT_TRUE(narrowed.store.write_back());
  ASSERT_TRUE(full.store.write_back());
  EXPECT_EQ(workbook_state(narrowed.store), workbook_state(full.store));
  EXPECT_EQ(StoreTestAccess::kept_differs(narrowed.store, "Sheet1"), "");
}

TEST(StoreRecalcFile, ResultsSurviveCommitAndReopen) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("tabrin-recalc-" +
       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  // Removes what an earlier run may have left, since a failed assertion returns before the
  // clean-up at the end. An old book at this path would otherwise be opened with its contents.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "book.tabrin").string();
  {
    // The store lives in a block of its own, so it is destroyed and the file closed before the
    // second block opens it again.
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(conn_of(*store).exec("INSERT INTO sheet (name) VALUES ('Sheet1')"));
    ASSERT_TRUE(store->apply("Sheet1", std::vector<CellChange>{{0, 0, "=SEQUENCE(1,3)", {}},
                                                               {1, 0, "=SUM(A1:C1)", {}}}));
    // Only committed work is expected in the reopened file, so the results have to be in place by
    // this call.
    ASSERT_TRUE(store->commit());
  }
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error().message();
    auto snapshot = store->load_sheet("Sheet1");
    ASSERT_TRUE(snapshot);
    // The three cells A1 to C1 of the spill and the sum in A2. The members were saved as rows of
    // their own, and A2 adds up 1, 2 and 3.
    EXPECT_EQ(snapshot->cells.size(), 4u);
    EXPECT_EQ(store->get_computed("Sheet1", 0, 2), std::optional<std::string>("3"));
    EXPECT_EQ(store->get_computed("Sheet1", 1, 0), std::optional<std::string>("6"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tabrin::store
