// The status line's message and the kind of outcome it reports. The screen
// ranks messages by kind (a failure outranks the selection statistics), so
// no layer ever has to classify a message by reading its text back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tabrin::app {

/// The characters a message has on an 80-column status line beside the
/// normal mode's label and the longest cell address (" -- NORMAL -- Z1000");
/// the line cuts a longer one.
inline constexpr std::size_t kStatusRoom = 57;

enum class StatusKind : std::uint8_t {
  Information,  ///< a prompt, a hint, a listing or a question
  Success,      ///< the operation did what was asked
  Warning,      ///< refused: nothing to act on, or input it cannot take
  Error,        ///< the operation failed
};

struct Status {
  StatusKind kind = StatusKind::Information;
  std::string text;

  static Status info(std::string text) { return {StatusKind::Information, std::move(text)}; }
  static Status success(std::string text) { return {StatusKind::Success, std::move(text)}; }
  static Status warning(std::string text) { return {StatusKind::Warning, std::move(text)}; }
  static Status error(std::string text) { return {StatusKind::Error, std::move(text)}; }

  /// A warning or an error: what was asked did not happen.
  bool is_failure() const { return kind == StatusKind::Warning || kind == StatusKind::Error; }
  bool empty() const { return text.empty(); }
  void clear() { *this = Status{}; }
  friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace tabrin::app
