// Fuzzes the terminal input decoder. Beyond not crashing, a read may end
// anywhere: the events must be the same whether the bytes arrive whole, one
// at a time, or cut where the input's own bytes say, and nothing may wait
// after the final time-out except an unfinished paste.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "term/decoder.hpp"

namespace {

std::vector<term::Event> decode(std::string_view bytes, std::size_t step) {
  term::Decoder d;
  std::vector<term::Event> out;
  for (std::size_t i = 0; i < bytes.size(); i += step) d.feed(bytes.substr(i, step), out);
  d.flush_pending(out);
  if (d.has_pending()) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses a chunk size; the rest is the input.
  const std::size_t step = data[0] % 7 + 2;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<term::Event> whole = decode(bytes, bytes.size() + 1);
  if (decode(bytes, 1) != whole) std::abort();
  if (decode(bytes, step) != whole) std::abort();
  return 0;
}
