// FORMAT, ISO and format_custom_value: every conversion of the pattern
// language and every flag through a real sheet, the fields each kind of value
// offers (a date has no clock, only a zoned value has a zone), the failures of
// patterns that cannot be applied, and ISO's unread payloads.
#include <gtest/gtest.h>

#include "dt_registered_sheet.hpp"
#include "korel_datetime/accessors.hpp"

namespace kc = korel_core;
namespace kd = korel_datetime;

namespace {

/// Monday 2024-01-15, 09:05:03.25 in New York (EST, -05:00).
const std::string ZONED = "2024-01-15T09:05:03.25-05:00[America/New_York]";

// Turns pattern and expected text into cases that put ZONED in A1 and the pattern in A2. Keeping
// the pattern in a cell spares the rows the quoting that a text inside a formula needs.
std::vector<FormulaCase> on_zoned(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<FormulaCase> cases;
  for (const auto& [pattern, expected] : rows)
    cases.push_back({{ZONED, pattern}, "=FORMAT(A1,A2)", expected});
  return cases;
}

// The three week numbers differ by rule: %U counts from the first Sunday, January 7, so the 15th
// lies in week 2, while %W counts from the first Monday, January 1, and gives 3, as does the ISO
// week %V. %f drops trailing zeros unless a width asks for them, whereas %N writes all nine
// digits. %s is the instant in Unix seconds, 14:05:03 UTC, without the fraction.
TEST(DtFormat, EveryConversion) {
  expect_cases(on_zoned({
      {"%%", "%"},
      {"%a %A", "Mon Monday"},
      {"%b %h %B", "Jan Jan January"},
      {"%c", "2024 M01 15, Mon 09:05:03"},
      {"%C", "20"},
      {"%d %e", "15 15"},
      {"%D", "01/15/24"},
      {"%f", "25"},
      {"%3f", "250"},
      {"%F", "2024-01-15"},
      {"%g %G", "24 2024"},
      {"%H %k", "09  9"},
      {"%I %l", "09  9"},
      {"%j", "015"},
      {"%m", "01"},
      {"%M", "05"},
      {"a%nb%tc", "a\nb\tc"},
      {"%N", "250000000"},
      {"%3N", "250"},
      {"%p %P", "AM am"},
      {"%.f", ".25"},
      {"%.3f", ".250"},
      {"%q", "1"},
      {"%Q", "America/New_York"},
      {"%r", "9:05:03 AM"},
      {"%R", "09:05"},
      {"%s", "1705327503"},
      {"%S", "03"},
      {"%T", "09:05:03"},
      {"%u %w", "1 1"},
      {"%U %W %V", "02 03 03"},
      {"%x", "2024 M01 15"},
      {"%X", "09:05:03"},
      {"%y %Y", "24 2024"},
      {"%z %:z", "-0500 -05:00"},
      {"%Z", "EST"},
  }));
}

// "-" removes padding, "_" pads with blanks and "0" with zeros; "^" gives capitals and "#" swaps
// the case of each letter, so Jan becomes jAN. A width fills numbers with zeros but names with
// blanks, and "-" wins over a width, as %-10A shows.
TEST(DtFormat, EveryFlagAndWidth) {
  expect_cases(on_zoned({
      {"%-m/%-d", "1/15"},
      {"%_m", " 1"},
      {"%0k", "09"},
      {"%_H", " 9"},
      {"%-H", "9"},
      {"%4d", "0015"},
      {"%_4d", "  15"},
      {"%06Y", "002024"},
      {"%^a %^B", "MON JANUARY"},
      {"%#b %#Z", "jAN est"},
      {"%10A|", "    Monday|"},
      {"%-10A|", "Monday|"},
      {"%^10B", "   JANUARY"},
      {"%-j", "15"},
  }));
}

// A conversion whose field is absent fails the whole formula, but the fraction %.f is an
// exception: on a date it writes nothing. On a time with whole seconds %.f is empty too, while
// %.3f still writes three zeros. %s needs a zone because a local clock alone fixes no instant. Day
// 117 is 31 + 28 + 31 + 27 for April 27, 2025.
TEST(DtFormat, FieldsDependOnTheValueKind) {
  const std::string date = "2025-04-27";
  const std::string time = "13:05:00";
  const std::string whole = "2024-01-15T09:30:00-05:00[America/New_York]";
  expect_cases({
      {{date}, "=FORMAT(A1,\"%a %b %d\")", "Sun Apr 27"},
      {{date}, "=FORMAT(A1,\"%Y-%m-%d\")", "2025-04-27"},
      {{date}, "=FORMAT(A1,\"%j\")", "117"},
      {{date}, "=FORMAT(A1,\"%q\")", "2"},
      {{date}, "=FORMAT(A1,\"\")", ""},
      {{date}, "=FORMAT(A1,\"no conversions\")", "no conversions"},
      {{date}, "=FORMAT(A1,\"%F%.f\")", "2025-04-27"},
      {{date},
       "=FORMAT(A1,\"%H:%M\")",
       "#VALUE! %H needs a time of day, which the value does not have"},
      {{date},
       "=FORMAT(A1,\"%c\")",
       "#VALUE! %c needs a time of day, which the value does not have"},
      {{time}, "=FORMAT(A1,\"%I:%M %p\")", "01:05 PM"},
      {{time}, "=FORMAT(A1,\"%.f|%.3f\")", "|.000"},
      {{time}, "=FORMAT(A1,\"%Y\")", "#VALUE! %Y needs a date, which the value does not have"},
      {{"2024-05-06T07:08:09"}, "=FORMAT(A1,\"%F %T\")", "2024-05-06 07:08:09"},
      {{"2024-05-06T07:08:09"},
       "=FORMAT(A1,\"%Z\")",
       "#VALUE! %Z needs a time zone, which the value does not have"},
      {{"2024-05-06T07:08:09"},
       "=FORMAT(A1,\"%s\")",
       "#VALUE! %s needs a time zone, which the value does not have"},
      {{whole}, "=FORMAT(A1,\"%H:%M %Z\")", "09:30 EST"},
      {{whole}, "=FORMAT(A1,\"%z\")", "-0500"},
      {{"2024-01-01T00:00:00+05:30[+05:30]"}, "=FORMAT(A1,\"%Q %z\")", "+05:30 +0530"},
  });
}

// An unknown or unfinished conversion is an error and is not copied out as literal text. The
// message quotes the conversion with its flags, so the user can find it in a long pattern.
// Modifiers belong to certain conversions: the colon works with z but not with Y, and a precision
// with f but not with d.
TEST(DtFormat, PatternsThatCannotBeApplied) {
  expect_cases({
      {{"2025-04-27"}, "=FORMAT(A1,\"%E\")", "#VALUE! unknown conversion \"%E\" in the pattern"},
      {{"2025-04-27"}, "=FORMAT(A1,\"%Y%\")", "#VALUE! the pattern ends with a lone \"%\""},
      {{"2025-04-27"},
       "=FORMAT(A1,\"%-\")",
       "#VALUE! the pattern ends inside the conversion \"%-\""},
      {{"2025-04-27"}, "=FORMAT(A1,\"%:Y\")", "#VALUE! unknown conversion \"%:Y\" in the pattern"},
      {{"2025-04-27"},
       "=FORMAT(A1,\"%.3d\")",
       "#VALUE! unknown conversion \"%.3d\" in the pattern"},
      {{"2025-04-27"},
       "=FORMAT(A1,\"%1001Y\")",
       "#VALUE! out of range: the width of \"%1001Y\" is more than 1000"},
  });
}

// The count comes first, then the pattern's kind, then the value: FORMAT(5,5) has two faults and
// reports arg #2. An extension value of an unsupported kind gets the text of format_custom_value
// in parentheses, while a plain number gets FORMAT's own list of kinds.
TEST(DtFormat, ArgumentMessages) {
  expect_cases({
      {{"P1D"},
       "=FORMAT(A1,\"%Y\")",
       "#VALUE! FORMAT: arg #1 must be a date/time/datetime/zoned (format_custom_value: "
       "unsupported type jspan (need jdate, jtime, jdatetime, or jzoned))"},
      {{}, "=FORMAT(5,5)", "#VALUE! FORMAT: arg #2 (fmt) must be a string"},
      {{}, "=FORMAT(\"2025-04-27\",5)", "#VALUE! FORMAT: arg #2 (fmt) must be a string"},
      {{},
       "=FORMAT(5,\"%Y\")",
       "#VALUE! FORMAT: arg #1 must be a jdate, jtime, jdatetime, or jzoned value"},
      {{"2025-04-27"}, "=FORMAT(A1)", "#VALUE! FORMAT: expected 2 arg(s), got 1"},
      {{"2025-04-27"}, "=FORMAT(A1,\"%Y\",\"%m\")", "#VALUE! FORMAT: expected 2 arg(s), got 3"},
  });
}

// Called without a sheet, the function takes a tag and a payload, and the tag must match in exact
// case, so "JDATE" is refused. That refusal carries no "#VALUE!" prefix, which lets FORMAT embed
// it in its own message.
TEST(DtFormat, FormatCustomValueErrorTexts) {
  using kd::accessors::format_custom_value;
  EXPECT_EQ(format_custom_value({"jdate", "2025-04-27"}, "%a %b %d"), "Sun Apr 27");
  EXPECT_EQ(
      format_custom_value({"jspan", "P1D"}, "%Y").error().to_string(),
      "format_custom_value: unsupported type jspan (need jdate, jtime, jdatetime, or jzoned)");
  EXPECT_EQ(
      format_custom_value({"JDATE", "2025-04-27"}, "%Y").error().to_string(),
      "format_custom_value: unsupported type JDATE (need jdate, jtime, jdatetime, or jzoned)");
  // A damaged payload is the layer's message as a "#VALUE!" text.
  const auto damaged = format_custom_value({"jdate", "2025-02-30"}, "%Y");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().to_string().starts_with("#VALUE! out of range: "))
      << damaged.error().to_string();
  // The payload must be readable to its end: the hour alone would satisfy %H, but the words after
  // the time still make it fail.
  const auto unreadable = format_custom_value({"jtime", "12:00:00 and more"}, "%H");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().to_string().starts_with("#VALUE! "))
      << unreadable.error().to_string();
}

// The typed comparison shows that ISO returns text: a date result would read "jdate:2024-05-06".
// The span comes out as P1Y2M3D because the cell had already stored it in that form when "1y 2mo
// 3d" was entered. A time zone is an extension value too, but not among the accepted kinds.
TEST(DtIso, GivesThePayloadUnread) {
  expect_cases(
      {
          {{"2024-05-06T07:08:09"}, "=ISO(A1)", "2024-05-06T07:08:09"},
          {{"2024-05-06"}, "=ISO(A1)", "2024-05-06"},
          {{"00:00:00.5"}, "=ISO(A1)", "00:00:00.5"},
          {{ZONED}, "=ISO(A1)", ZONED},
          {{"1y 2mo 3d"}, "=ISO(A1)", "P1Y2M3D"},
          {{},
           "=ISO(TIMEZONE(\"UTC\"))",
           "#VALUE! ISO: arg #1 must be a jdate, jtime, jdatetime, jzoned, or jspan value"},
          {{},
           "=ISO(\"2025-04-27\")",
           "#VALUE! ISO: arg #1 must be a jdate, jtime, jdatetime, jzoned, or jspan value"},
          {{"2024-05-06"}, "=ISO(A1,A1)", "#VALUE! ISO: expected 1 arg(s), got 2"},
      },
      true);
  // A text result, not a custom value: the date-time's cell shows a blank, ISO a "T".
  RegisteredSheet s;
  // The returned text is not needed; the call fills A1 and Z1 for the two checks that follow.
  s.eval("=ISO(A1)", {"2024-05-06T07:08:09"});
  EXPECT_TRUE(s.value("Z1").is_text());
  EXPECT_EQ(s.shown("A1"), "2024-05-06 07:08:09");

  // The value is built by hand because this sheet has no hyperlink extension. Being a custom value
  // is not enough for ISO, which also checks the tag.
  const auto hyperlink = kd::IsoFn().call({kc::CellValue::custom("hyperlink", "https://x\x1fx")});
  EXPECT_EQ(hyperlink.error().to_string(),
            "#VALUE! ISO: arg #1 must be a jdate, jtime, jdatetime, jzoned, or jspan value");
  // Unread: even a damaged payload is given back as it is.
  EXPECT_EQ(kd::IsoFn().call({kc::CellValue::custom("jdate", "2025-02-30")}),
            kc::CellValue::text("2025-02-30"));
}

}  // namespace
