// Failures of the date/time layer. Every fallible operation of civil/ answers
// a Result: the value, or an Error with a kind and a message in the layer's
// own words. The kind lets callers tell a value beyond a bound (a field, a
// span unit, the supported years) from every other failure, which is how the
// functions prefix "out of range: " to range errors (error::map_datetime_err).
#pragma once

#include <expected>
#include <string>

namespace korel_datetime::civil {

struct Error {
  enum class Kind {
    /// A value outside a bound: a field, a span unit's limit, the years -9999..9999.
    Range,
    /// A local time in a gap or fold asked for with Disambiguation::Reject.
    Ambiguous,
    /// Anything else: text that does not read, an unknown zone, a conflict.
    Other,
  };

  Kind kind = Kind::Other;
  std::string message;

  static Error range(std::string message) { return {Kind::Range, std::move(message)}; }
  static Error ambiguous(std::string message) { return {Kind::Ambiguous, std::move(message)}; }
  static Error other(std::string message) { return {Kind::Other, std::move(message)}; }

  bool is_range() const { return kind == Kind::Range; }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

/// Shorthand for the failing side of a Result.
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace korel_datetime::civil
