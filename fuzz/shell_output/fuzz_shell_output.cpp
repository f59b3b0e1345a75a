// Command output is whatever a program prints: the output readers and the
// JSON reader must answer for any bytes without crashing or reading past
// them. Also checks what must hold of every answer: a grid is never larger
// than its limit, its full size covers what was built, and a value read
// and written back reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell_json.hpp"
#include "shell_payload.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_grid(std::string_view input, tabrin::shell::GridLimit limit) {
  const auto got = tabrin::shell::detect_payload(input, limit);
  if (!got) return;
  check(got->grid.rows.size() <= limit.rows && got->grid.rows.size() <= got->rows);
  for (const auto& row : got->grid.rows) check(row.size() <= limit.cols && row.size() <= got->cols);
}

void check_json(std::string_view input) {
  tabrin::shell::JsonParser parser{input, 0};
  const auto value = parser.parse_value();
  check(parser.pos <= input.size());
  if (!value) return;
  const std::string written = tabrin::shell::json_serialize(*value);
  tabrin::shell::JsonParser again{written, 0};
  const auto reread = again.parse_value();
  check(reread && *reread == *value && again.pos == written.size());
  (void)tabrin::shell::json_grid_from_value(*value, {3, 3});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_grid(input, {});
  check_grid(input, {2, 3});
  check_json(input);
  return 0;
}
