// Recognising command output. Every reader walks the text line by line or
// byte by byte and hands cells to a GridBuilder, which keeps only those
// inside the limit: 100 MiB of "y\n" counts 52 million rows but builds at
// most 1000 of them. Every reader also asks the caller's cancellation as it
// goes, so Ctrl-C ends the reading of a large output.
#include "app/shell_payload.hpp"

#include <algorithm>
#include <text/utf8.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/structural.hpp"

namespace tabrin::app::shell {
namespace {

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
    narrowest_ = std::min(narrowest_, col_);
    col_ = 0;
    ++rows_;
  }
  /// Whether every row so far holds as many cells as the widest.
  bool even() const { return rows_ == 0 || narrowest_ == width_; }
  DetectedGrid finish(std::size_t left_out_keys = 0) && {
    return DetectedGrid{std::move(grid_), rows_, width_, left_out_keys};
  }

 private:
  GridLimit limit_;
  PastedGrid grid_;
  std::vector<PastedCell> row_;
  std::size_t rows_ = 0;
  std::size_t col_ = 0;
  std::size_t width_ = 0;
  std::size_t narrowest_ = std::numeric_limits<std::size_t>::max();
};

// Asks the caller's cancellation each time the readers have gone another
// CHECK_BYTES into the output, so even a reader deep inside one huge value
// can be stopped.
class Progress {
 public:
  Progress(std::string_view output, const Cancel* cancel) : base_(output.data()), cancel_(cancel) {}
  /// True once the run is to stop; `at` points into the output.
  bool stop(const char* at) {
    if (stopped_) return true;
    if (cancel_ == nullptr) return false;
    const auto offset = static_cast<std::size_t>(at - base_);
    if (offset < next_check_) return false;
    next_check_ = offset + CHECK_BYTES;
    stopped_ = cancel_requested(*cancel_);
    return stopped_;
  }
  bool stop(const JsonParser& p) { return stop(p.input.data() + p.pos); }
  bool stopped() const { return stopped_; }

 private:
  static constexpr std::size_t CHECK_BYTES = 1 << 20;
  const char* base_;
  const Cancel* cancel_;
  std::size_t next_check_ = 0;
  bool stopped_ = false;
};

// --- JSON ------------------------------------------------------------------
//
// JSON is read as it streams past: no value is built whole, a cell's text is
// made only when the cell can land, and whatever lies outside the grid is
// only checked. So 100 MiB of objects cost the grid and little more. The
// result is that of json_grid_from_value over what JsonParser::parse_value
// reads, which the fuzz harness compares.

// Walks the object whose "{" is next, calling on_pair(key, depth) with the
// parser before each member's value, which on_pair must consume.
template <class OnPair>
bool walk_object(JsonParser& p, std::size_t depth, Progress& progress, OnPair&& on_pair) {
  if (depth >= JSON_MAX_DEPTH) return false;
  ++p.pos;  // '{'
  p.skip_white_space();
  if (p.pos < p.input.size() && p.input[p.pos] == '}') {
    ++p.pos;
    return true;
  }
  while (true) {
    if (progress.stop(p)) return false;
    p.skip_white_space();
    const auto key = p.parse_string();
    if (!key) return false;
    p.skip_white_space();
    if (p.pos >= p.input.size() || p.input[p.pos] != ':') return false;
    ++p.pos;
    if (!on_pair(*key, depth + 1)) return false;
    p.skip_white_space();
    if (p.pos >= p.input.size()) return false;
    const char c = p.input[p.pos++];
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

// Walks the array whose "[" is next, calling on_element(first, depth) with
// the parser at each element and its first character.
template <class OnElement>
bool walk_array(JsonParser& p, std::size_t depth, Progress& progress, OnElement&& on_element) {
  if (depth >= JSON_MAX_DEPTH) return false;
  ++p.pos;  // '['
  p.skip_white_space();
  if (p.pos < p.input.size() && p.input[p.pos] == ']') {
    ++p.pos;
    return true;
  }
  while (true) {
    if (progress.stop(p)) return false;
    p.skip_white_space();
    if (p.pos >= p.input.size() || !on_element(p.input[p.pos], depth + 1)) return false;
    p.skip_white_space();
    if (p.pos >= p.input.size()) return false;
    const char c = p.input[p.pos++];
    if (c == ']') return true;
    if (c != ',') return false;
  }
}

// Objects as rows under the first object's keys. Only the keys that can
// land are kept; the rest are counted.
class ObjectRows {
 public:
  ObjectRows(GridBuilder& b, GridLimit limit, Progress& progress)
      : b_(b), keep_(limit.cols), progress_(progress) {}

  /// The first object, whose "{" is next: the header row and its own row.
  /// False when it fails to read or has no keys.
  bool first(JsonParser& p, std::size_t depth) {
    std::vector<std::string> cells;
    const bool ok = walk_object(p, depth, progress_, [&](const std::string& key, std::size_t d) {
      const std::size_t column = width_++;
      header_.insert(key);
      if (column >= keep_) return p.skip_value(d);
      // A repeated key shows its first pair's value.
      const auto earlier = std::find(keys_.begin(), keys_.end(), key);
      const bool repeated = earlier != keys_.end();
      const std::size_t index = static_cast<std::size_t>(earlier - keys_.begin());
      keys_.push_back(key);
      if (repeated) {
        cells.push_back(cells[index]);
        return p.skip_value(d);
      }
      cells.emplace_back();
      return p.read_cell_text(b_.row_kept() ? &cells.back() : nullptr, d);
    });
    if (!ok || width_ == 0) return false;
    for (const std::string& key : keys_) b_.add(std::string_view(key));
    b_.skip(width_ - keys_.size());
    b_.end_row();
    end_row(cells);
    return true;
  }

  /// One more object, whose "{" is next, as a row.
  bool next(JsonParser& p, std::size_t depth) {
    if (!b_.row_kept()) {
      const bool ok = walk_object(p, depth, progress_, [&](const std::string& key, std::size_t d) {
        note_key(key);
        return p.skip_value(d);
      });
      if (!ok) return false;
      b_.skip(width_);
      b_.end_row();
      return true;
    }
    std::vector<std::string> cells(keys_.size());
    std::vector<bool> filled(keys_.size(), false);
    const bool ok = walk_object(p, depth, progress_, [&](const std::string& key, std::size_t d) {
      const auto column = std::find(keys_.begin(), keys_.end(), key);
      const auto i = static_cast<std::size_t>(column - keys_.begin());
      if (column == keys_.end()) {
        note_key(key);
        return p.skip_value(d);
      }
      // Under each header key the object's first pair with that key.
      if (filled[i]) return p.skip_value(d);
      if (!p.read_cell_text(&cells[i], d)) return false;
      for (std::size_t j = i; j < keys_.size(); ++j) {
        if (keys_[j] != key) continue;
        if (j != i) cells[j] = cells[i];
        filled[j] = true;
      }
      return true;
    });
    if (!ok) return false;
    end_row(cells);
    return true;
  }

  /// How many different keys of the later objects the header lacks.
  std::size_t left_out() const { return left_out_.size(); }

 private:
  void note_key(const std::string& key) {
    if (!header_.contains(key)) left_out_.insert(key);
  }
  void end_row(std::vector<std::string>& cells) {
    for (std::string& cell : cells) b_.add(std::move(cell));
    b_.skip(width_ - cells.size());
    b_.end_row();
  }

  GridBuilder& b_;
  std::size_t keep_;
  Progress& progress_;
  std::vector<std::string> keys_;  ///< the header keys that can land
  std::size_t width_ = 0;          ///< all the header keys
  std::unordered_set<std::string> header_;
  std::unordered_set<std::string> left_out_;
};

// One element of an array of plain values as its row.
bool value_row(GridBuilder& b, JsonParser& p, std::size_t depth) {
  if (!b.row_kept()) {
    if (!p.skip_value(depth)) return false;
    b.skip(1);
  } else {
    std::string text;
    if (!p.read_cell_text(&text, depth)) return false;
    b.add(std::move(text));
  }
  b.end_row();
  return true;
}

// The elements of the array whose "[" is next: objects as rows, or plain
// values under "value". Whatever else it holds gives no grid, so the first
// element that rules a grid out ends the reading.
bool array_rows(GridBuilder& b, JsonParser& p, Progress& progress, ObjectRows& objects) {
  enum class Kind : std::uint8_t { Empty, Objects, Values };
  Kind kind = Kind::Empty;
  const bool ok = walk_array(p, 0, progress, [&](char first, std::size_t depth) {
    const bool object = first == '{';
    const bool nested = object || first == '[';
    switch (kind) {
      case Kind::Empty:
        if (object) {
          kind = Kind::Objects;
          return objects.first(p, depth);
        }
        if (nested) return false;
        kind = Kind::Values;
        b.add(std::string_view("value"));
        b.end_row();
        return value_row(b, p, depth);
      case Kind::Objects:
        return object && objects.next(p, depth);
      case Kind::Values:
        return !nested && value_row(b, p, depth);
    }
    return false;
  });
  return ok && kind != Kind::Empty;
}

std::optional<DetectedGrid> json_whole(std::string_view text, GridLimit limit, Progress& progress) {
  JsonParser parser{text, 0};
  parser.skip_white_space();
  if (parser.pos >= text.size()) return std::nullopt;
  GridBuilder b(limit);
  ObjectRows objects(b, limit, progress);
  const char first = text[parser.pos];
  bool ok = false;
  if (first == '{') {
    ok = objects.first(parser, 0);
  } else if (first == '[') {
    ok = array_rows(b, parser, progress, objects);
  }
  if (!ok || !parser.at_end_after_white_space()) return std::nullopt;
  return std::move(b).finish(objects.left_out());
}

// JSON lines as one array of the line values. The first line begins with "{"
// or "[", so only a text whose every line is an object can make a grid.
std::optional<DetectedGrid> json_lines(std::string_view text, GridLimit limit, Progress& progress) {
  GridBuilder b(limit);
  ObjectRows rows(b, limit, progress);
  std::size_t count = 0;
  Lines lines(text);
  while (auto line = lines.next()) {
    if (progress.stop(line->data())) return std::nullopt;
    if (is_blank(*line)) continue;
    JsonParser parser{*line, 0};
    parser.skip_white_space();
    if (parser.pos >= line->size() || (*line)[parser.pos] != '{') return std::nullopt;
    if (!(count++ == 0 ? rows.first(parser, 0) : rows.next(parser, 0))) return std::nullopt;
    if (!parser.at_end_after_white_space()) return std::nullopt;
  }
  if (count < 2) return std::nullopt;
  return std::move(b).finish(rows.left_out());
}

// --- Separated values --------------------------------------------------------

void tab_separated(std::string_view text, GridBuilder& b, Progress& progress) {
  Lines lines(text);
  while (auto line = lines.next()) {
    if (progress.stop(line->data())) break;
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
}

// A separated-values reader: fields separated by `separator` (a comma, or a
// tab in the quoted text spreadsheets put on the clipboard), records by line
// feeds (a carriage return before one is dropped), a field starting with a
// double quote runs to the closing quote with "" standing for one quote and
// may span lines. Empty lines hold no record; fields are not trimmed; a
// quote inside an unquoted field is an ordinary character. A quoted field
// that is never closed, or followed by anything but a separator, is refused.
class CsvReader {
 public:
  CsvReader(std::string_view text, GridBuilder& b, Progress& progress, char separator = ',')
      : text_(text), b_(b), progress_(progress), separator_(separator) {}

  /// False when a record is refused or there is none.
  bool read() {
    std::size_t records = 0;
    while (pos_ < text_.size()) {
      if (progress_.stop(text_.data() + pos_)) return false;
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
      ++pos_;  // the separator
    }
    consume_record_end();
    b_.end_row();
    return true;
  }
  bool read_plain() {
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != separator_ && !at_record_end(end)) ++end;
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
    if (!at_record_end(pos_) && text_[pos_] != separator_) return false;
    b_.add(std::string_view(field_));
    return true;
  }

  std::string_view text_;
  GridBuilder& b_;
  Progress& progress_;
  char separator_;
  std::size_t pos_ = 0;
  std::string field_;
};

std::optional<DetectedGrid> comma_separated(std::string_view text, GridLimit limit,
                                            Progress& progress) {
  GridBuilder b(limit);
  if (!CsvReader(text, b, progress).read()) return std::nullopt;
  return std::move(b).finish();
}

// Spreadsheets quote a field holding a tab, a line break or a quote in the
// tab-separated text they put on the clipboard, as CSV does: such a text is
// read by the quoting rules, and one that does not read so (a lone quote in
// a command's output) tab by tab.
GridBuilder tab_separated_quoted(std::string_view text, GridLimit limit, Progress& progress) {
  if (text.find('"') != std::string_view::npos) {
    GridBuilder b(limit);
    if (CsvReader(text, b, progress, '\t').read()) return b;
  }
  GridBuilder b(limit);
  tab_separated(text, b, progress);
  return b;
}

// A spreadsheet's copy keeps the commas of its cells ("1,234.50", "Smith,
// John"), so its first line may hold more commas than tabs. When every row
// of the tab-separated reading holds as many cells as the first, at least
// two, the tabs separate whatever the commas: a quoted field that spans
// lines is one row, and empty lines, such as the end after a final line
// feed, hold none.
std::optional<DetectedGrid> evenly_tab_separated(std::string_view text, GridLimit limit,
                                                 Progress& progress) {
  GridBuilder b = tab_separated_quoted(text, limit, progress);
  if (!b.even()) return std::nullopt;
  DetectedGrid grid = std::move(b).finish();
  if (grid.cols < 2) return std::nullopt;
  return grid;
}

DetectedGrid one_cell_per_line(std::string_view text, GridLimit limit, Progress& progress) {
  GridBuilder b(limit);
  b.add(std::string_view("value"));
  b.end_row();
  Lines lines(text);
  while (auto line = lines.next()) {
    if (progress.stop(line->data())) break;
    if (line->empty()) continue;
    if (b.row_kept())
      b.add(strip_trailing_cr(*line));
    else
      b.skip(1);
    b.end_row();
  }
  return std::move(b).finish();
}

// JSON: one value, else one object per line.
std::optional<DetectedGrid> json_grid(std::string_view output, GridLimit limit,
                                      Progress& progress) {
  if (auto grid = json_whole(output, limit, progress)) return grid;
  return json_lines(output, limit, progress);
}

std::optional<DetectedGrid> detect(std::string_view output, GridLimit limit, Progress& progress) {
  const std::string_view trimmed = text::trim_white_space(output);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '{' || trimmed.front() == '[') {
    if (auto grid = json_grid(output, limit, progress)) return grid;
  }
  const std::string_view first = first_non_blank_line(output).value_or(trimmed);
  const auto tabs = std::count(first.begin(), first.end(), '\t');
  const auto commas = std::count(first.begin(), first.end(), ',');
  if (tabs > 0 && commas <= tabs) return tab_separated_quoted(output, limit, progress).finish();
  if (tabs > 0) {
    if (auto grid = evenly_tab_separated(output, limit, progress)) return grid;
  }
  if (commas > 0) {
    if (auto grid = comma_separated(output, limit, progress)) return grid;
  }
  return one_cell_per_line(output, limit, progress);
}

}  // namespace

GridLimit GridLimit::from_cursor(korel_core::Position cursor) {
  return GridLimit{cursor.row < store::kGridRows ? store::kGridRows - cursor.row : 0,
                   cursor.col < store::kGridCols ? store::kGridCols - cursor.col : 0};
}

std::string json_cell_text(const JsonValue& value) {
  if (value.is<JsonNull>()) return {};
  if (const bool* b = value.get_if<bool>()) return *b ? "true" : "false";
  if (const JsonNumber* n = value.get_if<JsonNumber>()) return n->text;
  if (const std::string* s = value.get_if<std::string>()) return *s;
  return json_serialize(value);
}

std::optional<DetectedGrid> json_grid_from_value(const JsonValue& value, GridLimit limit) {
  // One reader for every JSON grid: the value goes through it as the text
  // it would have been read from.
  Progress progress(std::string_view(), nullptr);
  return json_whole(json_serialize(value), limit, progress);
}

std::optional<DetectedGrid> detect_json(std::string_view output, GridLimit limit) {
  Progress progress(output, nullptr);
  return json_grid(output, limit, progress);
}

std::optional<DetectedGrid> detect_payload(std::string_view output, GridLimit limit) {
  Progress progress(output, nullptr);
  return detect(output, limit, progress);
}

std::expected<std::optional<DetectedGrid>, Interrupted> detect_payload(std::string_view output,
                                                                       GridLimit limit,
                                                                       const Cancel& cancel) {
  Progress progress(output, &cancel);
  auto grid = detect(output, limit, progress);
  if (progress.stopped()) return std::unexpected(Interrupted{});
  return grid;
}

}  // namespace tabrin::app::shell
