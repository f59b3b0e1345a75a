// register_on_sheet and the group operations: the six handlers and the 52
// functions in their fixed order, the failure of a second registration, and
// a collision that cuts the registration short.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korel_core/dag.hpp"
#include "korel_datetime/accessors.hpp"
#include "korel_datetime/functions.hpp"
#include "korel_datetime/korel_datetime.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

// Checks what registration leaves in a registry, both through a whole sheet and group by group.
// The name table is the shared reference: the full registration is compared with all of it, and
// each group with a slice cut out by offset, so its order matters as much as its content. Two
// small helpers flatten a registry into lists of names and tags, and a dummy function occupies a
// name to provoke collisions. A failed registration is not rolled back, so the collision tests
// also pin down which entries remain.
const std::vector<std::string> ALL_FUNCTIONS = {
    "DATE",
    "TODAY",
    "PARSE_DATE",
    "YEARS",
    "MONTHS",
    "WEEKS",
    "DAYS",
    "HOURS",
    "MINUTES",
    "SECONDS",
    "SPAN",
    "PARSE_SPAN",
    "SPAN_TO_SECONDS",
    "SPAN_TO_DAYS",
    "TIME",
    "PARSE_TIME",
    "DATETIME",
    "PARSE_DATETIME",
    "TIMEZONE",
    "ZONED",
    "TO_ZONED",
    "PARSE_ZONED",
    "IN_TZ",
    "TO_UTC",
    "NOW",
    "UTCNOW",
    "YEAR",
    "MONTH",
    "DAY",
    "WEEKDAY",
    "DAYOFYEAR",
    "WEEKOFYEAR",
    "QUARTER",
    "IS_LEAP_YEAR",
    "HOUR",
    "MINUTE",
    "SECOND",
    "NANOSECOND",
    "TZ_NAME",
    "TZ_OFFSET_SECONDS",
    "IS_DST",
    "TO_DATE",
    "TO_TIME",
    "TO_DATETIME",
    "FORMAT",
    "ISO",
    "DAYS_BETWEEN",
    "HOURS_BETWEEN",
    "MINUTES_BETWEEN",
    "SECONDS_BETWEEN",
    "DATEADD",
    "DATESUB",
};

// Names are copied into strings, so the list owns its text, and they keep the order in which the
// registry holds them.
std::vector<std::string> function_names(const kc::Registry& r) {
  std::vector<std::string> names;
  for (const auto& f : r.functions()) names.emplace_back(f->name());
  return names;
}

std::vector<std::string> type_tags(const kc::Registry& r) {
  std::vector<std::string> tags;
  for (const auto& h : r.types()) tags.emplace_back(h->type_tag());
  return tags;
}

/// A function that only takes up a name.
class Placeholder final : public kc::CustomFunction {
 public:
  explicit Placeholder(std::string name) : name_(std::move(name)) {}
  // The view points into name_, so it is valid only as long as this object lives.
  std::string_view name() const override { return name_; }
  std::expected<kc::CellValue, kc::FormulaError> call(
      const std::vector<kc::CellValue>&) const override {
    return kc::CellValue::empty();
  }

 private:
  std::string name_;
};

TEST(DtRegistration, RegistersHandlersThenFunctionsInOrder) {
  kc::Sheet sheet;
  ASSERT_TRUE(kd::register_on_sheet(sheet).has_value());
  // jzoned is the first handler, which is why a repeated registration reports that tag.
  EXPECT_EQ(
      type_tags(*sheet.registry()),
      (std::vector<std::string>{"jzoned", "jdatetime", "jdate", "jtime", "jspan", "jtimezone"}));
  // Guards the table itself: the slices in the group test rely on exactly 52 entries.
  ASSERT_EQ(ALL_FUNCTIONS.size(), 52u);
  EXPECT_EQ(function_names(*sheet.registry()), ALL_FUNCTIONS);
}

TEST(DtRegistration, SecondRegistrationFailsAndChangesNothing) {
  kc::Sheet sheet;
  ASSERT_TRUE(kd::register_on_sheet(sheet).has_value());
  // The raw address is kept to prove identity: after the refused call the sheet must still hold
  // the same registry object, not an equal copy.
  const kc::Registry* before = sheet.registry().get();
  const auto again = kd::register_on_sheet(sheet);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), kc::RegistryError::Kind::DuplicateTypeTag);
  EXPECT_EQ(again.error().to_string(), "custom type tag already registered: jzoned");
  EXPECT_EQ(sheet.registry().get(), before);
  EXPECT_EQ(sheet.registry()->types().size(), 6u);
  EXPECT_EQ(sheet.registry()->functions().size(), 52u);
}

TEST(DtRegistration, ACollidingNameStopsTheFunctionsThere) {
  kc::Sheet sheet;
  // The lower-case name still collides with DAYS, so names are matched without regard to case.
  ASSERT_TRUE(sheet.register_function(std::make_shared<const Placeholder>("days")).has_value());
  const auto r = kd::register_on_sheet(sheet);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "custom function name collides with existing: DAYS");
  // The handlers went in before the first function, so all six stay although the call failed.
  EXPECT_EQ(sheet.registry()->types().size(), 6u);
  // DAYS has index 6 in the table, so the six names before it follow the placeholder and nothing
  // after it is added.
  EXPECT_EQ(function_names(*sheet.registry()),
            (std::vector<std::string>{"days", "DATE", "TODAY", "PARSE_DATE", "YEARS", "MONTHS",
                                      "WEEKS"}));
}

TEST(DtRegistration, GroupsRegisterTheirFunctionsAndStopAtARefusal) {
  struct Group {
    std::expected<void, kc::RegistryError> (*reg)(kc::Registry&);
    std::size_t first;
    std::size_t count;
  };
  // Each slice starts where the one before ends: 0+3=3, 3+11=14, 14+2=16, 16+2=18, 18+8=26, and
  // 26+26=52 closes the table.
  const Group groups[] = {
      {kd::functions::register_date_functions, 0, 3},
      {kd::functions::register_span_functions, 3, 11},
      {kd::functions::register_time_functions, 14, 2},
      {kd::functions::register_datetime_functions, 16, 2},
      {kd::functions::register_zoned_functions, 18, 8},
      {kd::accessors::register_accessors, 26, 26},
  };
  for (const Group& g : groups) {
    // A fresh registry for each group keeps names from earlier groups out of the comparison.
    kc::Registry r;
    ASSERT_TRUE(g.reg(r).has_value());
    const std::vector<std::string> expected(ALL_FUNCTIONS.begin() + g.first,
                                            ALL_FUNCTIONS.begin() + g.first + g.count);
    EXPECT_EQ(function_names(r), expected);
  }

  kc::Registry r;
  ASSERT_TRUE(r.register_function(std::make_shared<const Placeholder>("Months")).has_value());
  const auto stopped = kd::functions::register_span_functions(r);
  ASSERT_FALSE(stopped.has_value());
  // The subject is the name being registered, in its own spelling, not the "Months" that already
  // held the place.
  EXPECT_EQ(stopped.error().subject(), "MONTHS");
  EXPECT_EQ(function_names(r), (std::vector<std::string>{"Months", "YEARS"}));
}

TEST(DtRegistration, RegisteredFunctionsAnswerInFormulas) {
  kc::Sheet sheet;
  ASSERT_TRUE(kd::register_on_sheet(sheet).has_value());
  // The lower-case call makes Monday 2024-05-06, one day more is Tuesday, and %A writes the full
  // weekday name.
  ASSERT_TRUE(sheet
                  .set_cells({{"A1", "=date(2024,5,6)"},
                              {"A2", "=DATEADD(A1,DAYS(1))"},
                              {"A3", "=FORMAT(A2,\"%A\")"}})
                  .has_value());
  EXPECT_EQ(sheet.values().at("A3"), kc::CellValue::text("Tuesday"));
}

}  // namespace
