// The friendly span form, and the reader that takes either form.
#include <gtest/gtest.h>

#include "civil/friendly.hpp"
#include "civil/iso.hpp"

namespace civil = korel_datetime::civil;

namespace {

// Each row goes from ISO text to a span, to friendly text, and back to a span. Units print as they
// are stored, so PT90M stays 90m and does not become 1h 30m. A fraction of a second splits into
// groups of three digits: .008009010 gives 8ms 9µs 10ns. A negative span has one sign, written as
// "ago" at the end.
TEST(CivilFriendly, PrintsAndReadsBack) {
  struct Case {
    const char* iso;
    const char* friendly;
  };
  const Case cases[] = {
      {"P1Y2M3D", "1y 2mo 3d"},
      {"P1Y2M3W4D", "1y 2mo 3w 4d"},
      {"PT1H30M", "1h 30m"},
      {"-P1D", "1d ago"},
      {"-P2D", "2d ago"},
      {"PT0S", "0s"},
      {"PT1.5S", "1s 500ms"},
      {"PT90M", "90m"},
      {"P2W", "2w"},
      {"P1DT12H", "1d 12h"},
      {"PT0.000001S", "1\u00b5s"},
      {"PT0.001002003S", "1ms 2\u00b5s 3ns"},
      {"-PT1H0.5S", "1h 500ms ago"},
      {"P1Y2M3W4DT5H6M7.008009010S", "1y 2mo 3w 4d 5h 6m 7s 8ms 9\u00b5s 10ns"},
  };
  for (const Case& c : cases) {
    auto s = civil::parse_span(c.iso);
    // Stops the test on failure, because the lines below dereference the span.
    ASSERT_TRUE(s) << c.iso;
    EXPECT_EQ(civil::format_span_friendly(*s), c.friendly);
    auto back = civil::parse_span(c.friendly);
    ASSERT_TRUE(back) << c.friendly << ": " << back.error().message;
    EXPECT_EQ(*back, *s) << c.friendly;
    // The ISO texts are compared as well, so the round trip does not rest on Span equality alone.
    EXPECT_EQ(civil::format_span_iso(*back), civil::format_span_iso(*s));
  }
}

// Units must run from large to small with no repeats, and a sign stands either in front or as
// "ago", not both. Only the last unit may have a fraction, and it is carried into smaller units:
// 1.5h is 1 hour 30 minutes. 1.5d is refused, and so is 1.5ns, which has no smaller unit to carry
// into.
TEST(CivilFriendly, ReadsOtherSpellings) {
  struct Case {
    const char* text;
    const char* iso;  // nullptr: does not read
  };
  // Micro is read as "us", with the micro sign U+00B5 that the printer writes, or with the Greek
  // letter mu, U+03BC.
  const Case cases[] = {
      {"90m", "PT90M"},
      {"1d 12h", "P1DT12H"},
      {"3y", "P3Y"},
      {"1 day, 2 hours", "P1DT2H"},
      {"2 weeks 1 day", "P2W1D"},
      {"1yr 2mos", "P1Y2M"},
      {"5 mins 3 secs", "PT5M3S"},
      {"1.5h", "PT1H30M"},
      {"2.5s", "PT2.5S"},
      {"1.5ms", "PT0.0015S"},
      {"-1d", "-P1D"},
      {"+1d", "P1D"},
      {"1d ago", "-P1D"},
      {"10us", "PT0.00001S"},
      {"10\u03bcs", "PT0.00001S"},
      {"0s", "PT0S"},
      {"0d ago", "PT0S"},
      {"1h30m", "PT1H30M"},
      {"631107417600s 999ms", "PT631107417600.999S"},
      {"5 apples", nullptr},
      {"1h 1d", nullptr},
      {"1d 1d", nullptr},
      {"-1d ago", nullptr},
      {"1.5d", nullptr},
      {"1.5h 3m", nullptr},
      {"1.5ns", nullptr},
      {"1d ", nullptr},
      {" 1d", nullptr},
      {"d", nullptr},
      {"1", nullptr},
      {"1D", nullptr},
      {"1d,", nullptr},
      {"1d agoo", nullptr},
      {"19999y", nullptr},
      {"", nullptr},
      {"-", nullptr},
      {"+", nullptr},
  };
  for (const Case& c : cases) {
    auto s = civil::parse_span(c.text);
    if (c.iso == nullptr) {
      EXPECT_FALSE(s) << c.text << " read as " << (s ? civil::format_span_iso(*s) : "");
      continue;
    }
    ASSERT_TRUE(s) << c.text << ": " << s.error().message;
    EXPECT_EQ(civil::format_span_iso(*s), c.iso) << c.text;
  }
}

// Text that does not fit the grammar gives kind Other; well-formed text with too large an amount
// gives Range, as 19999 years does against a limit of 19998.
TEST(CivilFriendly, ErrorsAndKinds) {
  EXPECT_EQ(civil::parse_span("5 apples").error().message,
            "invalid span \"5 apples\": unknown unit \"apples\"");
  EXPECT_EQ(civil::parse_span("").error().kind, civil::Error::Kind::Other);
  EXPECT_EQ(civil::parse_span("19999y").error().kind, civil::Error::Kind::Range);
  // Sub-second units folding past the seconds limit are refused on reading,
  // so no span is stored whose text could not be read again.
  auto folded = civil::parse_span("631107417600s 1000ms");
  ASSERT_FALSE(folded);
  EXPECT_EQ(folded.error().kind, civil::Error::Kind::Range);
  // The milliseconds alone equal the full limit of 631107417600 seconds, and the microseconds add
  // one second more. Each amount is within its own limit; only the sum is too large.
  EXPECT_FALSE(civil::parse_span("631107417600000ms 1000000us"));
}

// After an optional single sign, P or p selects the ISO form and a digit the friendly one. The
// choice is final: "P1d ago" is read as ISO, where nothing may follow the day.
TEST(CivilFriendly, EitherFormByTheFirstCharacter) {
  for (const char* text : {"P1D", "p1d", "+P1D", "1d", "1 day", "+1d"}) {
    auto s = civil::parse_span(text);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(civil::format_span_iso(*s), "P1D") << text;
  }
  EXPECT_EQ(civil::format_span_iso(*civil::parse_span("-PT5M")), "-PT5M");
  EXPECT_FALSE(civil::parse_span("--P1D"));
  EXPECT_FALSE(civil::parse_span("P1d ago"));
}

}  // namespace
