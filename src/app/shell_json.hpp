// The small JSON reader and writer behind shell-output grids. Command output
// is read laxly on purpose: numbers keep the exact text they were written
// with (1.50 stays 1.50), digit runs may be empty or start with 0 ("01",
// "1."), raw control characters inside strings are taken as they are, a
// "\u" escape reads its four characters as a hexadecimal number (so "\u+041"
// is "A") and repeated object keys stay as separate pairs. A strict JSON
// library would refuse or rewrite such output, so this one is our own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tabrin::app::shell {

struct JsonValue;

struct JsonNull {
  friend bool operator==(const JsonNull&, const JsonNull&) = default;
};
/// A number as written in the input, never converted.
struct JsonNumber {
  std::string text;
  friend bool operator==(const JsonNumber&, const JsonNumber&) = default;
};
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
/// Pairs in input order; a repeated key is a second pair.
using JsonObject = std::vector<JsonMember>;

struct JsonValue {
  using Variant = std::variant<JsonNull, bool, JsonNumber, std::string, JsonArray, JsonObject>;
  Variant value;

  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(value);
  }
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&value);
  }
  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

// A struct rather than std::pair: a pair over the still incomplete JsonValue
// would be instantiated too early inside the variant.
struct JsonMember {
  std::string first;
  JsonValue second;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

/// Arrays and objects nested deeper than this fail to read, so hostile
/// output cannot exhaust the stack of the reader, the writer or the
/// destructor.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

/// A cursor over the text being read: both readers start at `pos` and leave
/// it after what they read (on failure, somewhere inside it).
struct JsonParser {
  std::string_view input;
  std::size_t pos = 0;

  /// Skips the space, tab, line feed and carriage return characters.
  void skip_white_space();
  /// True when only JSON white space is left.
  bool at_end_after_white_space();
  /// One value after JSON white space; none on any malformed input. What
  /// follows `true`, `false` and `null` is not examined.
  std::optional<JsonValue> parse_value();
  /// Checks one value after JSON white space as parse_value reads it, without
  /// building anything; `depth` is how many arrays and objects enclose it.
  bool skip_value(std::size_t depth = 0);
  /// Reads one value as the text it shows in a cell (json_cell_text of what
  /// parse_value gives), replacing `out`; with `out` null it only checks it.
  bool read_cell_text(std::string* out, std::size_t depth = 0);
  /// A double-quoted string with its escapes decoded (text::decode_json_string:
  /// a surrogate pair is joined, a lone half becomes U+FFFD); an unknown
  /// escape fails.
  std::optional<std::string> parse_string();

 private:
  std::optional<JsonValue> parse_value_at(std::size_t depth);
  std::optional<JsonValue> parse_array(std::size_t depth);
  std::optional<JsonValue> parse_object(std::size_t depth);
  std::optional<JsonValue> parse_number();
  bool scan_number();
  bool copy_value(std::size_t depth, std::string* out);
  bool copy_string(std::string* out);
  bool copy_container(std::size_t depth, std::string* out);
  std::optional<JsonValue> parse_literal(std::string_view word, JsonValue value);
};

/// Compact JSON without any white space; pairs keep their order. Strings
/// are escaped with text::ShortEscapes::TabAndLineBreaks.
std::string json_serialize(const JsonValue& value);

}  // namespace tabrin::app::shell
