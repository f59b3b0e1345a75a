// The lax JSON reader and the compact writer of shell-output grids.
#include "app/shell_json.hpp"

#include <text/json_string.hpp>

#include "text/ascii.hpp"

namespace tabrin::app::shell {
namespace {

// Only these four characters may stand between tokens; a form feed or a no-break space there
// begins no value and makes the read fail.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
void serialize_into(std::string& out, const JsonValue& value);

void serialize_string(std::string& out, std::string_view text) {
  out.push_back('"');
  text::append_json_escaped(out, text, text::ShortEscapes::TabAndLineBreaks);
  out.push_back('"');
}

// Calls itself for nested values, so stack use grows with the nesting. Values from JsonParser stay
// within JSON_MAX_DEPTH; a value built by hand is not checked here.
void serialize_into(std::string& out, const JsonValue& value) {
  if (value.is<JsonNull>()) {
    out += "null";
  } else if (const bool* b = value.get_if<bool>()) {
    out += *b ? "true" : "false";
  } else if (const JsonNumber* n = value.get_if<JsonNumber>()) {
    // The stored text goes out unchanged, so 1.50 and 01 are written just as they were read.
    out += n->text;
  } else if (const std::string* s = value.get_if<std::string>()) {
    serialize_string(out, *s);
  } else if (const JsonArray* a = value.get_if<JsonArray>()) {
    out.push_back('[');
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i > 0) out.push_back(',');
      serialize_into(out, (*a)[i]);
    }
    out.push_back(']');
  } else if (const JsonObject* o = value.get_if<JsonObject>()) {
    out.push_back('{');
    for (std::size_t i = 0; i < o->size(); ++i) {
      if (i > 0) out.push_back(',');
      serialize_string(out, (*o)[i].first);
      out.push_back(':');
      serialize_into(out, (*o)[i].second);
    }
    out.push_back('}');
  }
}

}  // namespace

void JsonParser::skip_white_space() {
  while (pos < input.size() && is_json_space(input[pos])) ++pos;
}

// Moves `pos` past the white space even when the answer is false. Callers use it to refuse text
// after a complete value, such as the x in "[1] x".
bool JsonParser::at_end_after_white_space() {
  skip_white_space();
  return pos >= input.size();
}

std::optional<JsonValue> JsonParser::parse_value() {
  return parse_value_at(0);
}

std::optional<JsonValue> JsonParser::parse_value_at(std::size_t depth) {
  skip_white_space();
  if (pos >= input.size()) return std::nullopt;
  const char c = input[pos];
  if (c == '"') {
    auto s = parse_string();
    if (!s) return std::nullopt;
    return JsonValue{std::move(*s)};
  }
  if (c == '[' || c == '{') {
    // `depth` counts the containers already open, so the 512th nested bracket is still read and
    // the 513th fails. copy_value applies the same test, which keeps both readers agreeing on what
    // is too deep.
    if (depth >= JSON_MAX_DEPTH) return std::nullopt;
    return c == '[' ? parse_array(depth + 1) : parse_object(depth + 1);
  }
  if (c == 't') return parse_literal("true", JsonValue{true});
  if (c == 'f') return parse_literal("false", JsonValue{false});
  if (c == 'n') return parse_literal("null", JsonValue{JsonNull{}});
  if (c == '-' || text::is_ascii_digit(c)) return parse_number();
  return std::nullopt;
}

// Near the end of the input substr gives fewer characters, so a cut-off "tru" fails to match. In
// "trueish" the word matches and `pos` stops at "ish", left for the caller to refuse.
std::optional<JsonValue> JsonParser::parse_literal(std::string_view word, JsonValue value) {
  if (input.substr(pos, word.size()) != word) return std::nullopt;
  pos += word.size();
  return value;
}

// An optional minus, digits, a fraction and an exponent, every digit run
// possibly empty; a lone "-" is no number.
bool JsonParser::scan_number() {
  const std::size_t start = pos;
  const auto digits = [&] {
    while (pos < input.size() && text::is_ascii_digit(input[pos])) ++pos;
  };
  // Read without a bounds check: both callers have already seen a minus or a digit at `pos`.
  if (input[pos] == '-') ++pos;
  digits();
  if (pos < input.size() && input[pos] == '.') {
    ++pos;
    digits();
  }
  if (pos < input.size() && (input[pos] == 'e' || input[pos] == 'E')) {
    ++pos;
    if (pos < input.size() && (input[pos] == '+' || input[pos] == '-')) ++pos;
    digits();
  }
  // Only a single character that is a minus fails. "5" is one character but no minus; "-." is two
  // characters and passes with both digit runs empty.
  return pos - start != 1 || input[start] != '-';
}

std::optional<JsonValue> JsonParser::parse_number() {
  const std::size_t start = pos;
  if (!scan_number()) return std::nullopt;
  return JsonValue{JsonNumber{std::string(input.substr(start, pos - start))}};
}

bool JsonParser::skip_value(std::size_t depth) {
  return copy_value(depth, nullptr);
}

bool JsonParser::read_cell_text(std::string* out, std::size_t depth) {
  // Cleared first because the null branch below writes nothing, and a string reused from an
  // earlier cell would otherwise keep its old text.
  if (out) out->clear();
  skip_white_space();
  if (pos < input.size() && input[pos] == '"')
    return text::decode_json_string(input, pos, out, text::UnknownEscape::Fail);
  if (pos < input.size() && input[pos] == 'n') return copy_value(depth, nullptr);  // null: empty
  // Every other value shows as its compact JSON: true, 1.50, [1,2].
  return copy_value(depth, out);
}

// One value as json_serialize writes what parse_value reads, appended to
// `out` (nothing with `out` null), without building the value.
bool JsonParser::copy_value(std::size_t depth, std::string* out) {
  // Must accept and refuse the same input as parse_value_at: a change to the grammar in one
  // belongs in the other too.
  skip_white_space();
  if (pos >= input.size()) return false;
  const char c = input[pos];
  const std::size_t start = pos;
  bool ok = false;
  if (c == '"') return copy_string(out);
  if (c == '[' || c == '{') {
    if (depth >= JSON_MAX_DEPTH) return false;
    return copy_container(depth + 1, out);
  }
  if (c == 't' || c == 'f' || c == 'n') {
    const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    ok = input.substr(pos, word.size()) == word;
    if (ok) pos += word.size();
  } else if (c == '-' || text::is_ascii_digit(c)) {
    ok = scan_number();
  }
  // Only literals and numbers get here, and they are copied straight from the input once they are
  // known to be whole. Strings and containers have returned above.
  if (ok && out) out->append(input.substr(start, pos - start));
  return ok;
}

bool JsonParser::copy_string(std::string* out) {
  if (out == nullptr)
    return text::decode_json_string(input, pos, nullptr, text::UnknownEscape::Fail);
  std::string decoded;
  if (!text::decode_json_string(input, pos, &decoded, text::UnknownEscape::Fail)) return false;
  serialize_string(*out, decoded);
  return true;
}

// An array or object whose opening bracket is at `pos`; `depth` counts it.
bool JsonParser::copy_container(std::size_t depth, std::string* out) {
  // Output is appended while reading, so a failure halfway leaves partial text in `out`, which the
  // caller must discard.
  const bool object = input[pos] == '{';
  const char close = object ? '}' : ']';
  if (out) out->push_back(input[pos]);
  ++pos;
  skip_white_space();
  // Tested before the loop, which demands a value after each bracket or comma. "[ ]" therefore
  // becomes "[]", while "[1,]" fails because "]" begins no value.
  if (pos < input.size() && input[pos] == close) {
    ++pos;
    if (out) out->push_back(close);
    return true;
  }
  while (true) {
    if (object) {
      skip_white_space();
      if (!copy_string(out)) return false;
      skip_white_space();
      if (pos >= input.size() || input[pos] != ':') return false;
      ++pos;
      if (out) out->push_back(':');
    }
    // `depth` already counts this container, so it is passed on unchanged; copy_value adds one for
    // each container inside.
    if (!copy_value(depth, out)) return false;
    skip_white_space();
    if (pos >= input.size()) return false;
    const char c = input[pos++];
    if (out) out->push_back(c);
    if (c == close) return true;
    if (c != ',') return false;
  }
}

// On failure the items read so far are dropped and `pos` stays where reading stopped; it is not
// set back to the bracket.
std::optional<JsonValue> JsonParser::parse_array(std::size_t depth) {
  ++pos;  // '['
  JsonArray items;
  skip_white_space();
  if (pos < input.size() && input[pos] == ']') {
    ++pos;
    return JsonValue{std::move(items)};
  }
  while (true) {
    auto item = parse_value_at(depth);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
    skip_white_space();
    if (pos >= input.size()) return std::nullopt;
    const char c = input[pos++];
    if (c == ']') return JsonValue{std::move(items)};
    if (c != ',') return std::nullopt;
  }
}

std::optional<JsonValue> JsonParser::parse_object(std::size_t depth) {
  ++pos;  // '{'
  JsonObject pairs;
  skip_white_space();
  if (pos < input.size() && input[pos] == '}') {
    ++pos;
    return JsonValue{std::move(pairs)};
  }
  while (true) {
    skip_white_space();
    auto key = parse_string();
    if (!key) return std::nullopt;
    skip_white_space();
    if (pos >= input.size() || input[pos] != ':') return std::nullopt;
    ++pos;
    // A missing value, as in {"a":}, fails here, so no pair is stored without one.
    auto value = parse_value_at(depth);
    if (!value) return std::nullopt;
    pairs.emplace_back(std::move(*key), std::move(*value));
    skip_white_space();
    if (pos >= input.size()) return std::nullopt;
    const char c = input[pos++];
    if (c == '}') return JsonValue{std::move(pairs)};
    if (c != ',') return std::nullopt;
  }
}

// An empty string literal gives an empty text, which differs from none, the sign of a failed read.
std::optional<std::string> JsonParser::parse_string() {
  std::string out;
  if (!text::decode_json_string(input, pos, &out, text::UnknownEscape::Fail)) return std::nullopt;
  return out;
}

// json_grid_from_value feeds this text back through JsonParser, so what is written here must stay
// readable by it.
std::string json_serialize(const JsonValue& value) {
  std::string out;
  serialize_into(out, value);
  return out;
}

}  // namespace tabrin::app::shell
