// Stored format texts come from workbook files, patches and other programs;
// typed cell texts and computed values come from the user and formulas. The
// harness feeds the bytes to every reader and checks that a format read back
// after writing is the same format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tabrin::format;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto format = parse_format_json(input)) {
    if (parse_format_json(to_format_json(*format)) != format) std::abort();
    (void)render(input, *format);
  }
  (void)json_str_field(input, "df");
  (void)json_bool_field(input, "b");
  (void)parse_hex_color(input);
  if (auto typed = try_parse_typed_input(input)) {
    if (!typed->format.number) std::abort();
    (void)render(typed->text, typed->format);
  }
  CellFormat usd;
  usd.number = NumberFormat{NumberKind::Usd, 2};
  (void)render(input, usd);
  return 0;
}
