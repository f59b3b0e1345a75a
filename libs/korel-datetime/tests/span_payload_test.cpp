// The "jspan" payload: packing a span into its ISO 8601 text and reading it back.
#include <gtest/gtest.h>

#include "civil/friendly.hpp"
#include "civil/iso.hpp"
#include "korel_datetime/span.hpp"

namespace civil = korel_datetime::civil;
namespace span = korel_datetime::span;
using korel_core::CustomValue;
using U = civil::Unit;

namespace {

// Packs spans into ISO text, reads them back and checks which payloads are refused. The builder
// applies one unit after another and dereferences each result unchecked, so the values given to it
// must lie within the limits of their units. Reading answers on two levels: the outer one says
// whether the value is tagged as a span at all, the inner one holds either the span or a message.
civil::Span make(std::initializer_list<std::pair<U, std::int64_t>> units) {
  civil::Span s;
  for (auto [u, v] : units) s = *s.with(u, v);
  return s;
}

TEST(SpanPayload, PackWritesTheIsoText) {
  struct Case {
    civil::Span span;
    const char* payload;
  };
  // Clock units are not carried upwards, so 90 minutes stay PT90M, while milliseconds become a
  // fraction of a second: 500 ms is PT0.5S. A negative span puts one sign before the P, and an
  // empty span still needs a unit and is written PT0S.
  const Case cases[] = {
      {make({{U::Day, 1}, {U::Hour, 12}}), "P1DT12H"},
      {make({{U::Minute, 90}}), "PT90M"},
      {make({{U::Millisecond, 500}}), "PT0.5S"},
      {civil::Span(), "PT0S"},
      {make({{U::Day, -2}}), "-P2D"},
      {make({{U::Second, 1}, {U::Millisecond, 500}}), "PT1.5S"},
      {make({{U::Millisecond, 1}}), "PT0.001S"},
      {make({{U::Year, 1}, {U::Month, 2}, {U::Week, 3}, {U::Day, 4}}), "P1Y2M3W4D"},
      {make({{U::Hour, 1}, {U::Minute, 30}}), "PT1H30M"},
  };
  for (const Case& c : cases) {
    const CustomValue v = span::pack_span(c.span);
    EXPECT_EQ(v.type_tag, "jspan");
    EXPECT_EQ(v.payload, c.payload);
    auto back = span::unpack_span(v);
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->has_value()) << back->error();
    EXPECT_EQ(**back, c.span) << c.payload;
  }
}

TEST(SpanPayload, UnpackReadsEitherForm) {
  const civil::Span one_day = make({{U::Day, 1}});
  // Letter case and a leading plus do not matter in the ISO form, and the friendly form is
  // accepted as a payload too.
  for (const char* payload : {"P1D", "p1d", "+P1D", "1d", "1 day"}) {
    auto s = span::unpack_span(CustomValue{"jspan", payload});
    ASSERT_TRUE(s.has_value()) << payload;
    ASSERT_TRUE(s->has_value()) << payload << ": " << s->error();
    EXPECT_EQ(**s, one_day) << payload;
  }
}

TEST(SpanPayload, UnpackFailures) {
  // The tag must match exactly: another case or a trailing space makes the outer result empty, and
  // the payload is then beside the point.
  EXPECT_FALSE(span::unpack_span(CustomValue{"JSPAN", "P1D"}).has_value());
  EXPECT_FALSE(span::unpack_span(CustomValue{"jspan ", "P1D"}).has_value());
  EXPECT_FALSE(span::unpack_span(CustomValue{"jdate", "2024-01-01"}).has_value());
  // In the last text the 1000 ms add up to one whole second on top of 631107417600 s. The next
  // test reads the same seconds with a fraction just under one.
  for (const char* payload : {"", "-", "5 apples", "P", "631107417600s 1000ms"}) {
    auto s = span::unpack_span(CustomValue{"jspan", payload});
    ASSERT_TRUE(s.has_value()) << payload;
    ASSERT_FALSE(s->has_value()) << payload;
    EXPECT_FALSE(s->error().empty()) << payload;
  }
  EXPECT_EQ(span::unpack_span(CustomValue{"jspan", "5 apples"})->error(),
            "invalid span \"5 apples\": unknown unit \"apples\"");
}

TEST(SpanPayload, EveryPackedPayloadReadsBack) {
  // Spans at the limits, including sub-second units that fold into seconds.
  const civil::Span spans[] = {
      make({{U::Second, 631107417600},
            {U::Millisecond, 999},
            {U::Microsecond, 999},
            {U::Nanosecond, 999}}),
      make({{U::Millisecond, 631107417600000}}),
      make({{U::Microsecond, 631107417600000000}}),
      make({{U::Nanosecond, INT64_MAX}}),
      make({{U::Year, 19998},
            {U::Month, 239976},
            {U::Week, 1043497},
            {U::Day, -7304484},
            {U::Hour, 175307616},
            {U::Minute, 10518456960}}),
  };
  for (const civil::Span& s : spans) {
    const CustomValue v = span::pack_span(s);
    auto back = span::unpack_span(v);
    ASSERT_TRUE(back->has_value()) << v.payload << ": " << back->error();
    // Texts are compared rather than spans, because the units may differ after reading: INT64_MAX
    // nanoseconds are written as 9223372036.854775807 seconds.
    EXPECT_EQ(civil::format_span_iso(**back), v.payload);
    // Sub-second units come back folded into seconds, the same length of time.
    if (!s.has_calendar_units()) {
      // Only spans without calendar units have a fixed length, so only they can be compared in
      // nanoseconds.
      EXPECT_EQ((**back).clock_nanos(), s.clock_nanos());
    }
  }
}

}  // namespace
