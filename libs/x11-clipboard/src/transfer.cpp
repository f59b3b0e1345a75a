// Target replies, text encodings and INCR bookkeeping of the selection protocol.
#include "x11_clipboard/transfer.hpp"

#include <algorithm>
#include <array>

#include "text/utf8.hpp"

namespace x11clip::transfer {

// Chooses the type and encoding of each reply, turns received bytes into UTF-8, and cuts or joins
// content too large for one request. Outgoing text is re-encoded only for STRING; incoming HTML
// may also be UTF-16, told by its byte order mark. The INCR sender and receiver share one
// convention: an empty piece ends the transfer. Only those two keep state between calls.
std::string_view target_name(Target target) {
  switch (target) {
    case Target::Targets:
      return "TARGETS";
    case Target::Multiple:
      return "MULTIPLE";
    case Target::Timestamp:
      return "TIMESTAMP";
    case Target::Html:
      return "text/html";
    case Target::Utf8String:
      return "UTF8_STRING";
    case Target::TextPlain:
      return "text/plain";
    case Target::String:
      return "STRING";
    case Target::Text:
      return "TEXT";
  }
  return "";
}

std::span<const Target> offered_targets() {
  static constexpr std::array targets{Target::Targets, Target::Multiple,   Target::Timestamp,
                                      Target::Html,    Target::Utf8String, Target::TextPlain,
                                      Target::String,  Target::Text};
  return targets;
}

// The reply's type can differ from the target asked for: TEXT is answered as UTF8_STRING, so the
// requestor learns the real encoding. The three protocol targets carry no content and give none.
std::optional<DataReply> data_for(Target target, std::string_view html, std::string_view text) {
  switch (target) {
    case Target::Html:
      return DataReply{Target::Html, std::string(html)};
    // TEXT lets the owner choose the encoding; UTF-8 loses nothing.
    case Target::Utf8String:
    case Target::Text:
      return DataReply{Target::Utf8String, std::string(text)};
    // Programs that ask for text/plain read it as UTF-8 on every current
    // desktop.
    case Target::TextPlain:
      return DataReply{Target::TextPlain, std::string(text)};
    case Target::String:
      return DataReply{Target::String, utf8_to_latin1(text)};
    case Target::Targets:
    case Target::Multiple:
    case Target::Timestamp:
      return std::nullopt;
  }
  return std::nullopt;
}

// Each decoded step yields one byte, so a character above U+00FF becomes a single '?' however many
// bytes it took, and so does an invalid sequence.
std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const text::Decoded d = text::decode_utf8(utf8, i);
    out.push_back(d.valid && d.code_point < 0x100 ? static_cast<char>(d.code_point) : '?');
    i += d.length;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  // The cast keeps 0xE9 at U+00E9; a signed char would widen to a huge code point.
  for (const char c : latin1) text::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

namespace {

std::string_view without_trailing_nuls(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return bytes;
}

// UTF-16 after its byte order mark; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  // Reads two bytes, so the caller must make sure that i + 1 is in range.
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  std::string out;
  std::size_t i = 2;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A pair needs four bytes. When the second unit is no low surrogate, i stays put and that unit
    // is decoded by itself on the next pass.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c == 0) return out;  // some senders end the text with a NUL unit
    text::append_utf8(out, c);
  }
  if (i < bytes.size()) text::append_utf8(out, 0xFFFD);  // an odd byte left over
  return out;
}

}  // namespace

// The mark is tested before any NUL is stripped, because in little-endian UTF-16 a final zero byte
// is half of an ordinary character.
std::string html_from_bytes(std::string_view bytes) {
  if (bytes.size() >= 2) {
    const auto a = static_cast<unsigned char>(bytes[0]);
    const auto b = static_cast<unsigned char>(bytes[1]);
    if (a == 0xFF && b == 0xFE) return utf16_to_utf8(bytes, true);
    if (a == 0xFE && b == 0xFF) return utf16_to_utf8(bytes, false);
  }
  return text_from_bytes(bytes);
}

std::string text_from_bytes(std::string_view bytes) {
  return text::lossy_utf8(without_trailing_nuls(bytes));
}

std::size_t chunk_limit(std::uint32_t max_request_words) {
  // ChangeProperty's fixed part is 24 bytes; keep a margin and a sane range
  // (the protocol guarantees at least 4096 words).
  constexpr std::size_t header = 24;
  constexpr std::size_t floor = 4096;
  constexpr std::size_t ceiling = 256 * 1024;
  const std::size_t bytes = std::size_t{max_request_words} * 4;
  // The comparison keeps the unsigned subtraction from wrapping: 0 words gives the floor, while
  // 16384 words gives 65536 - 48 = 65488.
  return std::clamp(bytes > header * 2 ? bytes - header * 2 : floor, floor, ceiling);
}

IncrSender::IncrSender(std::shared_ptr<const std::string> data, std::size_t chunk)
    : data_(std::move(data)), chunk_(std::max<std::size_t>(chunk, 1)) {}

// The view points into the shared string, so it is valid only while that string lives. Finishing
// is recorded when the empty piece is handed out, not with the last data.
std::string_view IncrSender::next() {
  const std::string_view rest = std::string_view(*data_).substr(offset_);
  const std::string_view piece = rest.substr(0, chunk_);
  offset_ += piece.size();
  if (piece.empty()) finished_ = true;
  return piece;
}

std::expected<bool, std::string> IncrReceiver::add(std::string_view piece) {
  if (piece.empty()) return true;
  // Subtracting from the bound avoids an overflowing sum, and cannot wrap since the stored size
  // never passes the bound. A refused piece leaves the data unchanged.
  if (piece.size() > max_bytes_ - data_.size())
    return std::unexpected("the clipboard content is too large");
  data_.append(piece);
  return false;
}

}  // namespace x11clip::transfer
