// The clipboard's HTML table, written and read back. The reader follows the
// tags by plain text searches; the searches for the two cell tags and the two
// closing tags remember where they last matched, so a row of many <td> cells
// and no <th> is read in one pass instead of rescanning its rest per cell.
#include "app/clipboard_html.hpp"

#include <algorithm>

#include "korel_core/a1.hpp"

namespace tabrin::app {
namespace {

constexpr std::string_view CELL_STYLE = "border:1px solid #cccccc;padding:2px 3px";

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The next occurrence of a needle at or after `from`; callers pass positions
// that never decrease, so a remembered hit (or its absence) stays right.
class Finder {
 public:
  Finder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  std::size_t next(std::size_t from) {
    if (!searched_ || (hit_ != std::string_view::npos && hit_ < from)) {
      hit_ = text_.find(needle_, from);
      searched_ = true;
    }
    return hit_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t hit_ = std::string_view::npos;
  bool searched_ = false;
};

std::string strip_tags(std::string_view content) {
  std::string out;
  bool in_tag = false;
  for (const char c : content) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<PastedCell> parse_row(std::string_view row) {
  std::vector<PastedCell> cells;
  Finder td(row, "<td");
  Finder th(row, "<th");
  Finder td_end(row, "</td>");
  Finder th_end(row, "</th>");
  std::size_t pos = 0;
  while (pos < row.size()) {
    const std::size_t start = std::min(td.next(pos), th.next(pos));
    if (start == std::string_view::npos) break;
    const std::size_t open_end = row.find('>', start);
    if (open_end == std::string_view::npos) break;
    const std::size_t close = std::min(td_end.next(open_end + 1), th_end.next(open_end + 1));
    if (close == std::string_view::npos) break;
    const std::string_view open_tag = row.substr(start, open_end + 1 - start);
    PastedCell cell{decode_entities(strip_tags(row.substr(open_end + 1, close - open_end - 1))),
                    std::nullopt};
    if (auto formula = extract_attr(open_tag, "data-sheets-formula"))
      cell.formula = decode_entities(*formula);
    cells.push_back(std::move(cell));
    pos = close + 5;
  }
  return cells;
}

std::optional<korel_core::Position> table_anchor(std::string_view open_tag) {
  const auto attr = extract_attr(open_tag, "data-sheets-source-anchor");
  if (!attr) return std::nullopt;
  return korel_core::a1::parse_cell_id(decode_entities(*attr));
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out = replace_all(text, "&", "&amp;");
  out = replace_all(out, "<", "&lt;");
  out = replace_all(out, ">", "&gt;");
  return replace_all(out, "\"", "&quot;");
}

std::optional<std::string> extract_attr(std::string_view tag, std::string_view name) {
  const std::string pattern = std::string(name) + "=\"";
  const std::size_t at = tag.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + pattern.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(start, end - start));
}

std::string decode_entities(std::string_view text) {
  std::string out = replace_all(text, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  out = replace_all(out, "&quot;", "\"");
  out = replace_all(out, "&#39;", "'");
  out = replace_all(out, "&nbsp;", " ");
  return replace_all(out, "&amp;", "&");
}

std::optional<PastedGrid> parse_pasted_grid(std::string_view html) {
  const std::size_t begin = html.find("<table");
  if (begin == std::string_view::npos) return std::nullopt;
  // Searched from the "<table" on: a "</table>" before it cannot end it.
  const std::size_t end = html.find("</table>", begin);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view table = html.substr(begin, end + 8 - begin);
  const std::size_t open_end = table.find('>');  // found: the table text ends with one
  PastedGrid grid;
  grid.anchor = table_anchor(table.substr(0, open_end + 1));
  std::size_t pos = open_end + 1;
  while (true) {
    const std::size_t tr = table.find("<tr", pos);
    if (tr == std::string_view::npos) break;
    const std::size_t tr_end = table.find("</tr>", tr);
    if (tr_end == std::string_view::npos) break;
    auto cells = parse_row(table.substr(tr, tr_end + 5 - tr));
    if (!cells.empty()) grid.rows.push_back(std::move(cells));
    pos = tr_end + 5;
  }
  if (grid.rows.empty()) return std::nullopt;
  return grid;
}

std::string grid_to_html(std::span<const std::vector<PastedCell>> rows,
                         korel_core::Position anchor) {
  std::string out = "<table style=\"border-collapse:collapse;border:none\" ";
  out += "data-sheets-source-anchor=\"" + korel_core::a1::cell_id(anchor) + "\">\n<tbody>\n";
  for (const auto& row : rows) {
    out += "<tr>";
    for (const PastedCell& cell : row) {
      out += "<td style=\"";
      out += CELL_STYLE;
      out += '"';
      if (cell.formula) out += " data-sheets-formula=\"" + html_escape(*cell.formula) + '"';
      out += '>';
      out += html_escape(cell.text);
      out += "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>";
  return out;
}

std::string grid_to_tsv(std::span<const std::vector<PastedCell>> rows) {
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += '\n';
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) out += '\t';
      out += rows[r][c].text;
    }
  }
  return out;
}

}  // namespace tabrin::app
