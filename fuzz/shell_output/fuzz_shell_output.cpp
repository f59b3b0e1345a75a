// Command output is whatever a program prints: the output readers and the
// JSON reader must answer for any bytes without crashing or reading past
// them. Also checks what must hold of every answer: a grid is never larger
// than its limit, its full size covers what was built, a value read and
// written back reads again to the same value, and the JSON grid streamed
// from the text is the one a plain model builds from the parsed values, the
// keys left out of its header counted alike. The ways of reading one value
// (built, checked only, as a cell's text) and one string (decoded, checked
// only) agree on where it ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_json.hpp"
#include "app/shell_payload.hpp"
#include "text/json_string.hpp"
#include "text/utf8.hpp"

namespace {

using tabrin::app::PastedCell;
using tabrin::app::shell::DetectedGrid;
using tabrin::app::shell::GridLimit;
using tabrin::app::shell::JsonArray;
using tabrin::app::shell::JsonObject;
using tabrin::app::shell::JsonParser;
using tabrin::app::shell::JsonValue;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_grid(std::string_view input, GridLimit limit) {
  const auto got = tabrin::app::shell::detect_payload(input, limit);
  const auto uncancelled = tabrin::app::shell::detect_payload(
      input, limit, tabrin::app::shell::Cancel{-1, [] { return false; }});
  check(uncancelled && *uncancelled == got);
  if (!got) return;
  check(got->grid.rows.size() <= limit.rows && got->grid.rows.size() <= got->rows);
  for (const auto& row : got->grid.rows) check(row.size() <= limit.cols && row.size() <= got->cols);
}

// --- the model: whole values first, then the grid, then the clipping --------

DetectedGrid clipped(const std::vector<std::vector<std::string>>& rows, GridLimit limit) {
  DetectedGrid out;
  out.rows = rows.size();
  for (const auto& row : rows) {
    out.cols = std::max(out.cols, row.size());
    if (out.grid.rows.size() >= limit.rows) continue;
    auto& kept = out.grid.rows.emplace_back();
    for (std::size_t i = 0; i < row.size() && i < limit.cols; ++i)
      kept.push_back(tabrin::app::PastedCell{row[i], std::nullopt});
  }
  return out;
}

std::optional<DetectedGrid> model_grid(const JsonValue& value, GridLimit limit) {
  std::vector<const JsonObject*> objects;
  std::vector<std::vector<std::string>> rows;
  if (const JsonObject* object = value.get_if<JsonObject>()) {
    objects.push_back(object);
  } else if (const JsonArray* array = value.get_if<JsonArray>(); array && !array->empty()) {
    bool all_objects = true;
    bool any_nested = false;
    for (const JsonValue& v : *array) {
      all_objects = all_objects && v.is<JsonObject>();
      any_nested = any_nested || v.is<JsonObject>() || v.is<JsonArray>();
    }
    if (all_objects) {
      for (const JsonValue& v : *array) objects.push_back(v.get_if<JsonObject>());
    } else if (!any_nested) {
      rows.push_back({"value"});
      for (const JsonValue& v : *array) rows.push_back({tabrin::app::shell::json_cell_text(v)});
      return clipped(rows, limit);
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  auto& header = rows.emplace_back();
  for (const auto& pair : *objects.front()) header.push_back(pair.first);
  if (header.empty()) return std::nullopt;
  const std::vector<std::string> keys = header;
  for (const JsonObject* object : objects) {
    auto& row = rows.emplace_back();
    for (const std::string& key : keys) {
      std::string text;
      for (const auto& pair : *object) {
        if (pair.first != key) continue;
        text = tabrin::app::shell::json_cell_text(pair.second);
        break;
      }
      row.push_back(text);
    }
  }
  DetectedGrid grid = clipped(rows, limit);
  std::set<std::string> left_out;
  for (const JsonObject* object : objects) {
    for (const auto& pair : *object) {
      if (std::find(keys.begin(), keys.end(), pair.first) == keys.end())
        left_out.insert(pair.first);
    }
  }
  grid.left_out_keys = left_out.size();
  return grid;
}

std::optional<JsonValue> one_value(std::string_view text) {
  JsonParser parser{text, 0};
  auto value = parser.parse_value();
  if (!value || !parser.at_end_after_white_space()) return std::nullopt;
  return value;
}

std::optional<DetectedGrid> model_json(std::string_view input, GridLimit limit) {
  if (const auto value = one_value(input)) {
    if (auto grid = model_grid(*value, limit)) return grid;
  }
  JsonArray lines;
  std::string_view rest = input;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim_white_space(line).empty()) continue;
    auto value = one_value(line);
    if (!value || !value->is<JsonObject>()) return std::nullopt;
    lines.push_back(std::move(*value));
  }
  if (lines.size() < 2) return std::nullopt;
  return model_grid(JsonValue{std::move(lines)}, limit);
}

void check_json_grid(std::string_view input, GridLimit limit) {
  check(tabrin::app::shell::detect_json(input, limit) == model_json(input, limit));
}

// --- one value, one string ----------------------------------------------------

void check_json(std::string_view input) {
  JsonParser parser{input, 0};
  const auto value = parser.parse_value();
  check(parser.pos <= input.size());
  JsonParser skipped{input, 0};
  JsonParser as_cell{input, 0};
  std::string cell;
  check(skipped.skip_value() == value.has_value());
  check(as_cell.read_cell_text(&cell) == value.has_value());
  if (!value) return;
  check(skipped.pos == parser.pos && as_cell.pos == parser.pos);
  check(cell == tabrin::app::shell::json_cell_text(*value));
  const std::string written = tabrin::app::shell::json_serialize(*value);
  JsonParser again{written, 0};
  const auto reread = again.parse_value();
  check(reread && *reread == *value && again.pos == written.size());
  (void)tabrin::app::shell::json_grid_from_value(*value, {3, 3});
}

void check_string(std::string_view input) {
  for (const auto rule : {text::UnknownEscape::Fail, text::UnknownEscape::KeepCharacter}) {
    std::size_t decoded_at = 0;
    std::size_t checked_at = 0;
    std::string out;
    const bool decoded = text::decode_json_string(input, decoded_at, &out, rule);
    check(text::decode_json_string(input, checked_at, nullptr, rule) == decoded);
    check(decoded_at <= input.size());
    if (!decoded) continue;
    check(checked_at == decoded_at);
    // Joined pairs and U+FFFD leave valid UTF-8 wherever the input was valid.
    if (text::is_utf8(input)) check(text::is_utf8(out));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_grid(input, {});
  check_grid(input, {2, 3});
  check_json_grid(input, {});
  check_json_grid(input, {2, 3});
  check_json(input);
  check_string(input);
  return 0;
}
