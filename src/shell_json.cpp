// The lax JSON reader and the compact writer of shell-output grids.
#include "shell_json.hpp"

#include <text/utf8.hpp>

namespace tabrin::shell {
namespace {

// Just the four characters JSON counts as white space. std::isspace would accept more and depends
// on the locale.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Answers the digit's value in either letter case, or -1 as the sign for read_hex4 to give up.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four characters read as one hexadecimal number, a leading "+" being part
// of the number's text, as an unsigned integer parser reads it.
std::optional<char32_t> read_hex4(std::string_view four) {
  // With the sign removed only three digits count: "+041" reads as 0x41, the letter A. Four digits
  // reach at most 0xFFFF, so the value cannot overflow.
  std::string_view digits = four;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  char32_t value = 0;
  for (const char c : digits) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(d);
  }
  return value;
}

void serialize_into(std::string& out, const JsonValue& value);

void serialize_string(std::string& out, std::string_view text) {
  out.push_back('"');
  out += json_escape(text);
  out.push_back('"');
}

// Recurses through arrays and objects without adding any white space. A number goes out as the
// text it was read from, so 1.0 or 1e5 keeps its spelling, and object members keep their order.
void serialize_into(std::string& out, const JsonValue& value) {
  if (value.is<JsonNull>()) {
    out += "null";
  } else if (const bool* b = value.get_if<bool>()) {
    out += *b ? "true" : "false";
  } else if (const JsonNumber* n = value.get_if<JsonNumber>()) {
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

// parse_value stops right after the value and does not look further, so a caller who wants nothing
// else in the input has to ask here afterwards.
bool JsonParser::at_end_after_white_space() {
  skip_white_space();
  return pos >= input.size();
}

std::optional<JsonValue> JsonParser::parse_value() {
  return parse_value_at(0);
}

// Chooses the parser by the first character that is not white space. On success pos is just past
// the value; after a failure it may be anywhere, so the parse cannot be resumed.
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
    // depth counts the arrays and objects already open. The check bounds the recursion and thereby
    // the stack that nested input can use; plain values are still accepted at the limit.
    if (depth >= JSON_MAX_DEPTH) return std::nullopt;
    return c == '[' ? parse_array(depth + 1) : parse_object(depth + 1);
  }
  if (c == 't') return parse_literal("true", JsonValue{true});
  if (c == 'f') return parse_literal("false", JsonValue{false});
  if (c == 'n') return parse_literal("null", JsonValue{JsonNull{}});
  if (c == '-' || is_digit(c)) return parse_number();
  return std::nullopt;
}

// Only the word itself is compared. In [nullx] the null is accepted here, and the x then fails
// parse_array's check for a comma or bracket.
std::optional<JsonValue> JsonParser::parse_literal(std::string_view word, JsonValue value) {
  if (input.substr(pos, word.size()) != word) return std::nullopt;
  pos += word.size();
  return value;
}

// Laxer than JSON: 01, 1., 1e+ and -.5 all pass, because each run of digits may be empty. The text
// is kept as written and never converted, so large numbers lose no precision.
std::optional<JsonValue> JsonParser::parse_number() {
  const std::size_t start = pos;
  const auto digits = [&] {
    while (pos < input.size() && is_digit(input[pos])) ++pos;
  };
  // Reading without a bounds check relies on parse_value_at having seen a character at pos.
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
  const std::string_view text = input.substr(start, pos - start);
  if (text == "-") return std::nullopt;
  return JsonValue{JsonNumber{std::string(text)}};
}

std::optional<JsonValue> JsonParser::parse_array(std::size_t depth) {
  ++pos;  // '['
  JsonArray items;
  skip_white_space();
  // The empty array is handled before the loop, which always expects an item. That is also why
  // [1,] is rejected: after the comma a value must follow.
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
    // Keys go straight to parse_string, so an unquoted key or a trailing comma before the closing
    // brace fails here.
    auto key = parse_string();
    if (!key) return std::nullopt;
    skip_white_space();
    if (pos >= input.size() || input[pos] != ':') return std::nullopt;
    ++pos;
    auto value = parse_value_at(depth);
    if (!value) return std::nullopt;
    // Pairs are appended without looking for the key, so duplicates are all kept in the order they
    // came.
    pairs.emplace_back(std::move(*key), std::move(*value));
    skip_white_space();
    if (pos >= input.size()) return std::nullopt;
    const char c = input[pos++];
    if (c == '}') return JsonValue{std::move(pairs)};
    if (c != ',') return std::nullopt;
  }
}

// Copies bytes as they are between escapes, so a raw line break inside a string is accepted. Input
// that ends before the closing quotation mark gives none.
std::optional<std::string> JsonParser::parse_string() {
  if (pos >= input.size() || input[pos] != '"') return std::nullopt;
  ++pos;
  std::string out;
  while (pos < input.size()) {
    const char c = input[pos++];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
    } else if (!parse_escape(out)) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Called with pos just past the backslash; appends the decoded character to out and leaves pos
// after the escape.
bool JsonParser::parse_escape(std::string& out) {
  if (pos >= input.size()) return false;
  const char c = input[pos++];
  switch (c) {
    case '"':
    case '/':
    case '\\':
      out.push_back(c);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  // pos never exceeds the size here, so the subtraction cannot wrap around.
  if (input.size() - pos < 4) return false;
  const auto code = read_hex4(input.substr(pos, 4));
  if (!code) return false;
  pos += 4;
  text::append_utf8(out, *code);  // surrogate halves become U+FFFD there
  return true;
}

std::string json_serialize(const JsonValue& value) {
  std::string out;
  serialize_into(out, value);
  return out;
}

// Answers the escaped text without the surrounding quotation marks, which serialize_string adds.
std::string json_escape(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, the bytes of multi-byte UTF-8 characters are negative and would pass
    // the test below 0x20. As unsigned values they are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(HEX[c >> 4]);
          out.push_back(HEX[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

}  // namespace tabrin::shell
