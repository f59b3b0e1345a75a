// Undo payloads are read back from workbook files, which any program may have
// written. The harness reads the input as a payload of each kind and checks
// that a step read is written and read again as the same step; and it builds
// steps whose texts are fields of the input, whatever their bytes, and checks
// that each comes back from its payload byte for byte, in a payload that is
// valid UTF-8 throughout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/undo.hpp"
#include "text/utf8.hpp"

namespace {

using tabrin::store::UndoOp;

/// The payload of `op` reads back as `op`, and writing that gives the same bytes.
void check_round_trip(const tabrin::store::UndoOp& op) {
  const std::string payload = op.to_payload();
  if (!text::is_utf8(payload)) std::abort();
  auto back = tabrin::store::UndoOp::from_row(op.kind(), payload);
  if (!back || !(*back == op) || back->to_payload() != payload) std::abort();
}

/// The input cut at its 0x1e bytes, at most `n` fields.
std::vector<std::string> fields(std::string_view input, std::size_t n) {
  std::vector<std::string> out;
  while (out.size() + 1 < n) {
    const std::size_t cut = input.find('\x1e');
    if (cut == std::string_view::npos) break;
    out.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  out.emplace_back(input);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view kind : {"cell", "colwidth"}) {
    if (auto op = tabrin::store::UndoOp::from_row(kind, input)) check_round_trip(*op);
  }
  std::vector<std::string> parts = fields(input, 3);
  parts.resize(3);
  const std::uint32_t number = static_cast<std::uint32_t>(size * 2654435761u);
  check_round_trip(tabrin::store::UndoOp::Cell{parts[0], number, number >> 7, parts[1], parts[2]});
  check_round_trip(tabrin::store::UndoOp::Cell{
      parts[0], 0, 0, std::nullopt, parts[1].empty() ? std::nullopt : std::optional(parts[1])});
  check_round_trip(tabrin::store::UndoOp::ColumnWidth{
      parts[0], number, parts[2].empty() ? std::nullopt : std::optional(number)});
  return 0;
}
