// The parts of the selection protocol that need no server: which targets we
// answer and with what bytes, the text encodings other programs use, and the
// bookkeeping of incremental (INCR) transfers. Kept apart from the xcb code
// so the negotiation and the chunking can be tested on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace x11clip::transfer {

/// The targets this facility knows, by their atom names.
enum class Target : std::uint8_t {
  Targets,
  Multiple,
  Timestamp,
  Html,
  Utf8String,
  TextPlain,
  String,
  Text
};

/// The atom name of a target ("TARGETS", "text/html", ...).
std::string_view target_name(Target target);
/// Every target we answer, in the order a TARGETS reply lists them.
std::span<const Target> offered_targets();

/// The answer to a data target: the type to label the property with and its bytes (format 8).
struct DataReply {
  Target type;
  std::string bytes;
};
/// The reply to a data target from our content; none for TARGETS, MULTIPLE and
/// TIMESTAMP, which the owner answers with atoms and numbers.
std::optional<DataReply> data_for(Target target, std::string_view html, std::string_view text);

/// UTF-8 to ISO 8859-1 (what STRING carries); other characters become '?'.
std::string utf8_to_latin1(std::string_view utf8);
/// ISO 8859-1 to UTF-8.
std::string latin1_to_utf8(std::string_view latin1);
/// HTML bytes as another owner sent them, as UTF-8: UTF-16 with a byte order
/// mark (some browsers send that) is converted, invalid UTF-8 is replaced and
/// trailing NULs are dropped.
std::string html_from_bytes(std::string_view bytes);
/// Text bytes labelled UTF8_STRING (or TEXT) as valid UTF-8, trailing NULs dropped.
std::string text_from_bytes(std::string_view bytes);

/// The largest payload written in one ChangeProperty request, given the
/// server's maximum request length in 4-byte units from the connection setup
/// (not the BIG-REQUESTS length: receivers size their buffers by the former).
std::size_t chunk_limit(std::uint32_t max_request_words);
/// True when a reply of `size` bytes must go incrementally.
inline bool needs_incr(std::size_t size, std::size_t chunk) {
  return size > chunk;
}

/// The sending side of one INCR transfer: hands out the pieces in order and
/// then the empty piece that ends the transfer.
class IncrSender {
 public:
  IncrSender(std::shared_ptr<const std::string> data, std::size_t chunk);
  /// The next piece; an empty piece is the last one. Requires !finished().
  std::string_view next();
  /// True once the empty end piece was handed out.
  bool finished() const { return finished_; }
  std::size_t total() const { return data_->size(); }

 private:
  std::shared_ptr<const std::string> data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
  bool finished_ = false;
};

/// The receiving side of one INCR transfer, bounded so a runaway owner
/// cannot exhaust memory.
class IncrReceiver {
 public:
  explicit IncrReceiver(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  /// Adds one piece; true when it was the empty end piece. An error when the
  /// total would pass the bound.
  std::expected<bool, std::string> add(std::string_view piece);
  std::string take() { return std::move(data_); }

 private:
  std::size_t max_bytes_;
  std::string data_;
};

}  // namespace x11clip::transfer
