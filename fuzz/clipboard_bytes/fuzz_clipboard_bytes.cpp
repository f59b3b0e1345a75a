// Clipboard bytes come from whatever program owns the selection: the
// decoders must always give valid UTF-8, and the INCR receiver must keep its
// bound however the bytes are cut into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/utf8.hpp"
#include "x11_clipboard/transfer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace transfer = x11clip::transfer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!text::is_utf8(transfer::html_from_bytes(bytes))) std::abort();
  if (!text::is_utf8(transfer::text_from_bytes(bytes))) std::abort();
  if (!text::is_utf8(transfer::latin1_to_utf8(bytes))) std::abort();
  if (transfer::utf8_to_latin1(bytes).size() > size) std::abort();
  // The first byte picks the piece size, the rest is received in pieces.
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::size_t bound = size / 2;
  transfer::IncrReceiver receiver(bound);
  std::size_t taken = 0;
  for (std::size_t at = 1; at < size; at += piece) {
    const auto added = receiver.add(bytes.substr(at, piece));
    if (!added) break;
    taken += bytes.substr(at, piece).size();
  }
  if (taken > bound || receiver.take().size() != taken) std::abort();
  return 0;
}
