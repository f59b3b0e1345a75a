// Decoder: terminal input bytes to events. It never touches the terminal, so
// it is driven by tests and fuzzers with plain byte strings. Reads may split
// a sequence anywhere: the unfinished tail waits for the next feed. An ESC
// that ends a read is ambiguous (the Esc key, or the start of a sequence
// still on its way), so it waits too, until the caller says no more bytes
// are coming (flush_pending, after a short poll time-out).
//
// Memory stays bounded on hostile input: a control sequence longer than
// kMaxSequence is dropped up to its final byte, and pasted text beyond
// kMaxPaste is dropped up to the end of the paste.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "term/event.hpp"

namespace term {

class Decoder {
 public:
  static constexpr std::size_t kMaxSequence = 64;
  static constexpr std::size_t kMaxPaste = std::size_t{1} << 20;

  /// Appends to `out` the events completed by `bytes`.
  void feed(std::string_view bytes, std::vector<Event>& out);
  std::vector<Event> feed(std::string_view bytes);

  /// Resolves what waits as if no more bytes will follow: a lone ESC is the
  /// Esc key, ESC with one character is that key with Alt, an unfinished
  /// control sequence is dropped, an unfinished UTF-8 character is U+FFFD.
  /// A paste in progress keeps waiting for its end.
  void flush_pending(std::vector<Event>& out);
  std::vector<Event> flush_pending();

  /// True when flush_pending would resolve something: the caller should
  /// poll with a short time-out rather than block.
  bool has_pending() const;

 private:
  enum class State { Ground, Paste, Skip };

  void parse_ground(bool at_end, std::vector<Event>& out);
  std::size_t take_paste(std::string_view bytes, std::vector<Event>& out);
  std::size_t skip_sequence(std::string_view bytes);
  void append_paste(std::string_view bytes);

  State state_ = State::Ground;
  std::string pending_;                          // unfinished input in Ground
  std::string paste_;                            // the paste so far
  std::size_t paste_match_ = 0;                  // bytes of the end marker seen
  MouseButton last_button_ = MouseButton::Left;  // for releases that do not name one
};

}  // namespace term
