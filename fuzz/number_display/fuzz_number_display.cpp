// Number display on any double: every 8 bytes of the input are one, in the
// machine's byte order. Oracle: a slow reference that is plainly right. For
// each length from 1 to 17 digits, printf gives the decimal of that length
// nearest to the value (ties to even); when it does not read back, the only
// other candidate of that length is its neighbour on the value's other side,
// which printf gives under the rounding mode towards that side. The first
// length with a candidate that reads back gives the shortest digits, and the
// nearest of them; the reference writes them positionally. Display must give
// the same bytes, stay inside the room it promises and read back as the value.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "korel_core/types.hpp"

namespace {

/// printf's `digits`-digit decimal of v in scientific form, rounded as `mode` says.
std::string printed(double v, int digits, int mode) {
  char text[64];
  std::fesetround(mode);
  std::snprintf(text, sizeof text, "%.*e", digits - 1, v);
  std::fesetround(FE_TONEAREST);
  return text;
}

double read_back(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

/// The shortest decimal that reads back as v (finite, positive), the nearest
/// of them, in printf's scientific form.
std::string shortest_scientific(double v) {
  for (int digits = 1; digits <= 17; ++digits) {
    const std::string nearest = printed(v, digits, FE_TONEAREST);
    const double nearest_value = read_back(nearest);
    if (nearest_value == v) return nearest;
    const std::string other = printed(v, digits, nearest_value < v ? FE_UPWARD : FE_DOWNWARD);
    if (read_back(other) == v) return other;
  }
  // Seventeen significant digits always read back.
  std::abort();
}

/// The reference display: "d.ddde±x" taken apart and laid out positionally.
std::string reference_display(double v) {
  if (std::isnan(v)) return "NaN";
  std::string out = std::signbit(v) ? "-" : "";
  v = std::fabs(v);
  if (std::isinf(v)) return out + "inf";
  if (v == 0) return out + "0";
  const std::string scientific = shortest_scientific(v);
  const std::size_t e_at = scientific.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e_at; ++i)
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const long point = std::atol(scientific.c_str() + e_at + 1) + 1;
  const long count = static_cast<long>(digits.size());
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= count)
    return out + digits + std::string(static_cast<std::size_t>(point - count), '0');
  return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

[[noreturn]] void fail(double v, const char* what, const std::string& got) {
  std::fprintf(stderr, "%a: %s: %s (the reference: %s)\n", v, what, got.c_str(),
               reference_display(v).c_str());
  std::abort();
}

/// format_number_to's text of v, failing when it writes past the room it promises.
std::string display_in_room(double v) {
  constexpr char kUntouched = '\x7f';
  char room[korel_core::types::kNumberTextMax + 16];
  std::memset(room, kUntouched, sizeof room);
  const char* const end = korel_core::types::format_number_to(room, v);
  const std::string text(static_cast<const char*>(room), end);
  if (text.size() > korel_core::types::kNumberTextMax) fail(v, "longer than promised", text);
  for (const char* p = end; p < room + sizeof room; ++p)
    if (*p != kUntouched) fail(v, "written past its end", text);
  return text;
}

void check(double v) {
  const std::string text = display_in_room(v);
  if (text != reference_display(v)) fail(v, "display", text);
  if (korel_core::types::format_number(v) != text) fail(v, "format_number", text);
  const std::optional<double> back = korel_core::types::parse_number(text);
  const bool same = back && (std::isnan(v) ? std::isnan(*back)
                                           : *back == v && std::signbit(*back) == std::signbit(v));
  if (!same) fail(v, "read back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + sizeof(double) <= size; at += sizeof(double)) {
    double v;
    std::memcpy(&v, data + at, sizeof v);
    check(v);
  }
  return 0;
}
