// The date/time readers on outside text: ISO 8601 and RFC 9557 dates, times,
// date-times, zoned date-times and spans, friendly spans, time-zone texts
// and strptime patterns. Oracle: what a reader accepts prints to a text that
// reads back to the same value and prints the same again.
//
// Input: one selector byte, then the text; for the strptime readers the text
// and the pattern are split at the first newline.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "civil/friendly.hpp"
#include "civil/iso.hpp"
#include "civil/strptime.hpp"
#include "korel_datetime/timezone.hpp"

namespace civil = korel_datetime::civil;

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view printed) {
  std::fprintf(stderr, "%.*s: %.*s printed as %.*s does not read back the same\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(text.size()),
               text.data(), static_cast<int>(printed.size()), printed.data());
  std::abort();
}

/// parse(text) accepted: its printed form must read back and print the same.
template <class Parse, class Print>
void round_trip(std::string_view what, std::string_view text, Parse parse, Print print) {
  auto v = parse(text);
  if (!v) return;
  const std::string printed = print(*v);
  auto back = parse(printed);
  if (!back || print(*back) != printed) fail(what, text, printed);
}

void zoned_round_trip(std::string_view text, const civil::Result<civil::Zoned>& z) {
  if (!z) return;
  const std::string printed = civil::format_zoned(*z);
  auto back = civil::parse_zoned(printed);
  if (!back || !(*back == *z) || civil::format_zoned(*back) != printed)
    fail("zoned date-time", text, printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nl = text.find('\n');
  const std::string_view value = text.substr(0, nl);
  const std::string_view pattern = nl == std::string_view::npos ? "" : text.substr(nl + 1);
  switch (data[0] % 10) {
    case 0:
      return round_trip("date", text, civil::parse_date, civil::format_date), 0;
    case 1:
      return round_trip("time", text, civil::parse_time, civil::format_time), 0;
    case 2:
      return round_trip("date-time", text, civil::parse_datetime, civil::format_datetime), 0;
    case 3:
      return zoned_round_trip(text, civil::parse_zoned(text)), 0;
    case 4:
      return round_trip("ISO span", text, civil::parse_span_iso, civil::format_span_iso), 0;
    case 5:
      return round_trip("friendly span", text, civil::parse_span_friendly,
                        civil::format_span_friendly),
             0;
    case 6:
      (void)civil::parse_span(text);
      (void)korel_datetime::timezone::parse_timezone(text);
      return 0;
    case 7:
      (void)civil::parse_date_with(value, pattern);
      (void)civil::parse_time_with(value, pattern);
      return 0;
    case 8:
      (void)civil::parse_datetime_with(value, pattern);
      return 0;
    default:
      return zoned_round_trip(text, civil::parse_zoned_with(value, pattern)), 0;
  }
}
