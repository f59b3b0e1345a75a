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
  using namespace tabrin::app::format;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto format = tabrin::app::format::parse_format_json(input)) {
    if (tabrin::app::format::parse_format_json(tabrin::app::format::to_format_json(*format)) !=
        format)
      std::abort();
    (void)tabrin::app::format::render(input, *format);
  }
  (void)tabrin::app::format::json_str_field(input, "df");
  (void)tabrin::app::format::json_bool_field(input, "b");
  (void)tabrin::app::format::parse_hex_color(input);
  if (auto typed = tabrin::app::format::try_parse_typed_input(input)) {
    if (!typed->format.number) std::abort();
    (void)tabrin::app::format::render(typed->text, typed->format);
  }
  tabrin::app::format::CellFormat usd;
  usd.number = tabrin::app::format::NumberFormat{tabrin::app::format::NumberKind::Usd, 2};
  (void)tabrin::app::format::render(input, usd);
  return 0;
}
