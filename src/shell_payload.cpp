// Recognising command output. Every reader walks the text line by line or
// byte by byte and hands cells to a GridBuilder, which keeps only those
// inside the limit: 100 MiB of "y\n" counts 52 million rows but builds at
// most 1000 of them.
#include "shell_payload.hpp"

#include <algorithm>
#include <text/utf8.hpp>
#include <utility>
#include <vector>

namespace tabrin::shell {
namespace {

constexpr std::uint32_t SHEET_ROWS = 1000;
constexpr std::uint32_t SHEET_COLS = 26;

// The lines of the output: split after every line feed, which is removed
// with a carriage return directly before it; a final line without line feed
// counts, the empty text after a final line feed does not.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t lf = rest_.find('\n');
    if (lf == std::string_view::npos) return std::exchange(rest_, {});
    std::string_view line = rest_.substr(0, lf);
    rest_.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view rest_;
};

bool is_blank(std::string_view s) {
  return text::trim_white_space(s).empty();
}

std::string_view strip_trailing_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> first_non_blank_line(std::string_view text) {
  Lines lines(text);
  while (auto line = lines.next())
    if (!is_blank(*line)) return line;
  return std::nullopt;
}

class GridBuilder {
 public:
  explicit GridBuilder(GridLimit limit) : limit_(limit) {}

  bool row_kept() const { return rows_ < limit_.rows; }
  /// Whether the next cell of the current row is built.
  bool keeps_next() const { return row_kept() && col_ < limit_.cols; }
  void add(std::string_view text) {
    if (keeps_next()) row_.push_back(PastedCell{std::string(text), std::nullopt});
    ++col_;
  }
  void add(std::string&& text) {
    if (keeps_next()) row_.push_back(PastedCell{std::move(text), std::nullopt});
    ++col_;
  }
  /// Counts `n` cells of the current row without building them.
  void skip(std::size_t n) { col_ += n; }
  void end_row() {
    if (row_kept()) grid_.rows.push_back(std::move(row_));
    row_.clear();
    width_ = std::max(width_, col_);
    col_ = 0;
    ++rows_;
  }
  DetectedGrid finish() && { return DetectedGrid{std::move(grid_), rows_, width_}; }

 private:
  GridLimit limit_;
  PastedGrid grid_;
  std::vector<PastedCell> row_;
  std::size_t rows_ = 0;
  std::size_t col_ = 0;
  std::size_t width_ = 0;
};

// --- JSON ------------------------------------------------------------------

std::vector<std::string_view> keys_of(const JsonObject& object) {
  std::vector<std::string_view> keys;
  keys.reserve(object.size());
  for (const auto& [key, value] : object) keys.push_back(key);
  return keys;
}

void add_header(GridBuilder& b, const std::vector<std::string_view>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!b.keeps_next()) {
      b.skip(keys.size() - i);
      break;
    }
    b.add(keys[i]);
  }
  b.end_row();
}

// One data row: under each header key the object's first pair with that key.
void add_object_row(GridBuilder& b, const std::vector<std::string_view>& keys,
                    const JsonObject& object) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!b.keeps_next()) {
      b.skip(keys.size() - i);
      break;
    }
    const auto pair = std::find_if(object.begin(), object.end(),
                                   [&](const auto& p) { return p.first == keys[i]; });
    b.add(pair == object.end() ? std::string() : json_cell_text(pair->second));
  }
  b.end_row();
}

std::optional<DetectedGrid> objects_grid(const std::vector<const JsonObject*>& objects,
                                         GridLimit limit) {
  const std::vector<std::string_view> keys = keys_of(*objects.front());
  if (keys.empty()) return std::nullopt;
  GridBuilder b(limit);
  add_header(b, keys);
  for (const JsonObject* object : objects) add_object_row(b, keys, *object);
  return std::move(b).finish();
}

std::optional<DetectedGrid> values_grid(const JsonArray& values, GridLimit limit) {
  GridBuilder b(limit);
  b.add(std::string_view("value"));
  b.end_row();
  for (const JsonValue& v : values) {
    if (b.row_kept())
      b.add(json_cell_text(v));
    else
      b.skip(1);
    b.end_row();
  }
  return std::move(b).finish();
}

std::optional<DetectedGrid> json_whole(std::string_view text, GridLimit limit) {
  JsonParser parser{text, 0};
  const auto value = parser.parse_value();
  if (!value || !parser.at_end_after_white_space()) return std::nullopt;
  return json_grid_from_value(*value, limit);
}

// JSON lines as one array of the line values. The first line begins with "{"
// or "[", so only a text whose every line is an object can make a grid; the
// lines are read one at a time instead of being held together.
std::optional<DetectedGrid> json_lines(std::string_view text, GridLimit limit) {
  GridBuilder b(limit);
  std::vector<std::string> header;
  std::vector<std::string_view> keys;
  std::size_t count = 0;
  Lines lines(text);
  while (auto line = lines.next()) {
    if (is_blank(*line)) continue;
    JsonParser parser{*line, 0};
    const auto value = parser.parse_value();
    if (!value || !parser.at_end_after_white_space()) return std::nullopt;
    const JsonObject* object = value->get_if<JsonObject>();
    if (object == nullptr) return std::nullopt;
    if (count++ == 0) {
      for (const auto& [key, v] : *object) header.push_back(key);
      if (header.empty()) return std::nullopt;
      keys.assign(header.begin(), header.end());
      add_header(b, keys);
    }
    add_object_row(b, keys, *object);
  }
  if (count < 2) return std::nullopt;
  return std::move(b).finish();
}

// --- Separated values --------------------------------------------------------

DetectedGrid tab_separated(std::string_view text, GridLimit limit) {
  GridBuilder b(limit);
  Lines lines(text);
  while (auto line = lines.next()) {
    if (line->empty()) continue;
    std::string_view rest = strip_trailing_cr(*line);
    while (true) {
      if (!b.keeps_next()) {
        b.skip(1 + static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\t')));
        break;
      }
      const std::size_t tab = rest.find('\t');
      b.add(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    b.end_row();
  }
  return std::move(b).finish();
}

// A comma-separated reader: fields separated by commas, records by line
// feeds (a carriage return before one is dropped), a field starting with a
// double quote runs to the closing quote with "" standing for one quote and
// may span lines. Empty lines hold no record; fields are not trimmed; a
// quote inside an unquoted field is an ordinary character. A quoted field
// that is never closed, or followed by anything but a separator, is refused.
class CsvReader {
 public:
  CsvReader(std::string_view text, GridBuilder& b) : text_(text), b_(b) {}

  /// False when a record is refused or there is none.
  bool read() {
    std::size_t records = 0;
    while (pos_ < text_.size()) {
      if (skip_empty_line()) continue;
      if (!read_record()) return false;
      ++records;
    }
    return records > 0;
  }

 private:
  bool at_record_end(std::size_t i) const {
    return i >= text_.size() || text_[i] == '\n' ||
           (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] == '\n'));
  }
  void consume_record_end() {
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  }
  bool skip_empty_line() {
    if (!at_record_end(pos_)) return false;
    consume_record_end();
    return true;
  }
  bool read_record() {
    while (true) {
      const bool ok = pos_ < text_.size() && text_[pos_] == '"' ? read_quoted() : read_plain();
      if (!ok) return false;
      if (at_record_end(pos_)) break;
      ++pos_;  // the comma
    }
    consume_record_end();
    b_.end_row();
    return true;
  }
  bool read_plain() {
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != ',' && !at_record_end(end)) ++end;
    b_.add(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }
  bool read_quoted() {
    field_.clear();
    ++pos_;  // the opening quote
    while (true) {
      const std::size_t quote = text_.find('"', pos_);
      if (quote == std::string_view::npos) return false;
      field_.append(text_.substr(pos_, quote - pos_));
      pos_ = quote + 1;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        field_.push_back('"');
        ++pos_;
        continue;
      }
      break;
    }
    if (!at_record_end(pos_) && text_[pos_] != ',') return false;
    b_.add(std::string_view(field_));
    return true;
  }

  std::string_view text_;
  GridBuilder& b_;
  std::size_t pos_ = 0;
  std::string field_;
};

std::optional<DetectedGrid> comma_separated(std::string_view text, GridLimit limit) {
  GridBuilder b(limit);
  if (!CsvReader(text, b).read()) return std::nullopt;
  return std::move(b).finish();
}

DetectedGrid one_cell_per_line(std::string_view text, GridLimit limit) {
  GridBuilder b(limit);
  b.add(std::string_view("value"));
  b.end_row();
  Lines lines(text);
  while (auto line = lines.next()) {
    if (line->empty()) continue;
    if (b.row_kept())
      b.add(strip_trailing_cr(*line));
    else
      b.skip(1);
    b.end_row();
  }
  return std::move(b).finish();
}

}  // namespace

GridLimit GridLimit::from_cursor(korel_core::Position cursor) {
  return GridLimit{cursor.row < SHEET_ROWS ? SHEET_ROWS - cursor.row : 0,
                   cursor.col < SHEET_COLS ? SHEET_COLS - cursor.col : 0};
}

std::string json_cell_text(const JsonValue& value) {
  if (value.is<JsonNull>()) return {};
  if (const bool* b = value.get_if<bool>()) return *b ? "true" : "false";
  if (const JsonNumber* n = value.get_if<JsonNumber>()) return n->text;
  if (const std::string* s = value.get_if<std::string>()) return *s;
  return json_serialize(value);
}

std::optional<DetectedGrid> json_grid_from_value(const JsonValue& value, GridLimit limit) {
  if (const JsonObject* object = value.get_if<JsonObject>()) return objects_grid({object}, limit);
  const JsonArray* array = value.get_if<JsonArray>();
  if (array == nullptr || array->empty()) return std::nullopt;
  const auto is_object = [](const JsonValue& v) { return v.is<JsonObject>(); };
  const auto is_nested = [](const JsonValue& v) { return v.is<JsonObject>() || v.is<JsonArray>(); };
  if (std::all_of(array->begin(), array->end(), is_object)) {
    std::vector<const JsonObject*> objects;
    objects.reserve(array->size());
    for (const JsonValue& v : *array) objects.push_back(v.get_if<JsonObject>());
    return objects_grid(objects, limit);
  }
  if (std::none_of(array->begin(), array->end(), is_nested)) return values_grid(*array, limit);
  return std::nullopt;
}

std::optional<DetectedGrid> detect_payload(std::string_view output, GridLimit limit) {
  const std::string_view trimmed = text::trim_white_space(output);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '{' || trimmed.front() == '[') {
    if (auto grid = json_whole(output, limit)) return grid;
    if (auto grid = json_lines(output, limit)) return grid;
  }
  const std::string_view first = first_non_blank_line(output).value_or(trimmed);
  const auto tabs = std::count(first.begin(), first.end(), '\t');
  const auto commas = std::count(first.begin(), first.end(), ',');
  if (tabs > 0 && commas <= tabs) return tab_separated(output, limit);
  if (commas > 0) {
    if (auto grid = comma_separated(output, limit)) return grid;
  }
  return one_cell_per_line(output, limit);
}

}  // namespace tabrin::shell
