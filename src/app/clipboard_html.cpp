// The clipboard's HTML table, written and read back. The reader is a small
// tokenizer (tags and attribute names in any case, quoted attribute values
// skipped whole, comments and script or style text passed over) and a table
// builder that closes cells and rows where the next one or the table's end
// starts, as browsers do, and places spanned cells in the HTML table model.
// Every step moves forward through the text, so reading is linear in it.
#include "app/clipboard_html.hpp"

#include <algorithm>

#include "app/html_refs.hpp"
#include "app/hyperlink.hpp"
#include "korel_core/a1.hpp"
#include "store/structural.hpp"
#include "text/ascii.hpp"

namespace tabrin::app {
namespace {

constexpr std::string_view CELL_STYLE = "border:1px solid #cccccc;padding:2px 3px";

// The largest spans browsers honour.
constexpr std::uint32_t MAX_COLSPAN = 1000;
constexpr std::uint32_t MAX_ROWSPAN = 65534;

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

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_ascii_letter(char c) {
  return text::is_ascii_letter(static_cast<unsigned char>(c));
}

// Walks the attributes of a tag from `pos` (after its name) to its closing
// ">", calling on_attr(name, raw value) for each one whose value is complete;
// a valueless attribute has an empty value. The position of the ">", or npos
// when the text ends first.
template <class OnAttr>
std::size_t walk_attrs(std::string_view text, std::size_t pos, OnAttr&& on_attr) {
  const std::size_t n = text.size();
  while (true) {
    while (pos < n && (is_html_space(text[pos]) || text[pos] == '/')) ++pos;
    if (pos >= n) return std::string_view::npos;
    if (text[pos] == '>') return pos;
    const std::size_t name_start = pos++;  // a first "=" belongs to the name
    while (pos < n && !is_html_space(text[pos]) && text[pos] != '/' && text[pos] != '>' &&
           text[pos] != '=')
      ++pos;
    const std::string_view name = text.substr(name_start, pos - name_start);
    std::size_t look = pos;
    while (look < n && is_html_space(text[look])) ++look;
    if (look >= n || text[look] != '=') {
      on_attr(name, std::string_view());
      continue;
    }
    pos = look + 1;
    while (pos < n && is_html_space(text[pos])) ++pos;
    if (pos >= n) return std::string_view::npos;
    if (text[pos] == '"' || text[pos] == '\'') {
      const std::size_t close = text.find(text[pos], pos + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      on_attr(name, text.substr(pos + 1, close - pos - 1));
      pos = close + 1;
    } else {
      const std::size_t start = pos;
      while (pos < n && !is_html_space(text[pos]) && text[pos] != '>') ++pos;
      on_attr(name, text.substr(start, pos - start));
    }
  }
}

// The first value of an attribute among a tag's attributes (name in any case).
std::optional<std::string_view> attr_in(std::string_view attrs, std::string_view name) {
  std::optional<std::string_view> found;
  walk_attrs(attrs, 0, [&](std::string_view n, std::string_view value) {
    if (!found && text::ascii_iequal(n, name)) found = value;
  });
  return found;
}

struct Token {
  enum class Kind { Text, StartTag, EndTag };
  Kind kind = Kind::Text;
  std::string_view text;   // a text's raw characters
  std::string_view name;   // a tag's name as written
  std::string_view attrs;  // a start tag's attributes, without the closing ">"
  bool is(std::string_view tag) const { return text::ascii_iequal(name, tag); }
};

class Scanner {
 public:
  explicit Scanner(std::string_view html) : html_(html) {}

  /// The next text or tag; none at the end, or where a tag is cut off.
  std::optional<Token> next() {
    while (pos_ < html_.size()) {
      if (html_[pos_] != '<') return text_token(pos_);
      const std::size_t at = pos_;
      const char c = at + 1 < html_.size() ? html_[at + 1] : '\0';
      if (is_ascii_letter(c)) return tag_token(at + 1, Token::Kind::StartTag);
      if (c == '/' && at + 2 < html_.size() && is_ascii_letter(html_[at + 2]))
        return tag_token(at + 2, Token::Kind::EndTag);
      if (html_.substr(at).starts_with("<!--")) {
        skip_past(html_.find("-->", at + 2), 3);
      } else if (c == '!' || c == '?' || c == '/') {
        skip_past(html_.find('>', at + 2), 1);
      } else {
        return text_token(at + 1, at);
      }
    }
    return std::nullopt;
  }

  /// Passes over the text of a script or style element, up to its end tag.
  void skip_raw_text(std::string_view name) {
    for (std::size_t at = html_.find("</", pos_); at != std::string_view::npos;
         at = html_.find("</", at + 2)) {
      if (text::ascii_istarts_with(html_.substr(at + 2), name)) {
        pos_ = at;
        return;
      }
    }
    pos_ = html_.size();
  }

 private:
  void skip_past(std::size_t hit, std::size_t length) {
    pos_ = hit == std::string_view::npos ? html_.size() : hit + length;
  }

  Token text_token(std::size_t search_from, std::size_t start) {
    const std::size_t end = std::min(html_.find('<', search_from), html_.size());
    pos_ = end;
    return Token{Token::Kind::Text, html_.substr(start, end - start), {}, {}};
  }
  Token text_token(std::size_t start) { return text_token(start, start); }

  std::optional<Token> tag_token(std::size_t name_start, Token::Kind kind) {
    std::size_t pos = name_start;
    while (pos < html_.size() && !is_html_space(html_[pos]) && html_[pos] != '/' &&
           html_[pos] != '>')
      ++pos;
    const std::size_t close = walk_attrs(html_, pos, [](std::string_view, std::string_view) {});
    if (close == std::string_view::npos) {
      pos_ = html_.size();
      return std::nullopt;
    }
    pos_ = close + 1;
    return Token{
        kind, {}, html_.substr(name_start, pos - name_start), html_.substr(pos, close - pos)};
  }

  std::string_view html_;
  std::size_t pos_ = 0;
};

// A span attribute read as HTML's non-negative integers: spaces, an optional
// "+", digits; none when no digit comes.
std::optional<std::uint32_t> span_number(std::string_view value, std::uint32_t max) {
  std::size_t pos = 0;
  while (pos < value.size() && is_html_space(value[pos])) ++pos;
  if (pos < value.size() && value[pos] == '+') ++pos;
  const std::size_t digits = pos;
  std::uint32_t n = 0;
  for (; pos < value.size() && text::is_ascii_digit(static_cast<unsigned char>(value[pos])); ++pos)
    n = std::min<std::uint32_t>(n * 10 + static_cast<std::uint32_t>(value[pos] - '0'), max);
  if (pos == digits) return std::nullopt;
  return n;
}

// The grid of one table, built from its tokens. Spans are kept only as far
// as the sheet's columns reach: no position past them can ever be pasted, and
// so a span's cost is bounded whatever it claims.
class TableBuilder {
 public:
  explicit TableBuilder(std::string_view table_attrs) {
    if (const auto attr = attr_in(table_attrs, "data-sheets-source-anchor"))
      grid_.anchor = korel_core::a1::parse_cell_id(html::decoded(*attr, html::RefPlace::Attribute));
  }

  /// False once the table has ended.
  bool take(const Token& token) {
    if (cell_ && cell_->nested > 0) {
      nested_token(token);
      return true;
    }
    switch (token.kind) {
      case Token::Kind::Text:
        if (cell_) html::append_decoded(cell_->text, token.text, html::RefPlace::Text);
        return true;
      case Token::Kind::StartTag:
        return start_tag(token);
      case Token::Kind::EndTag:
        return end_tag(token);
    }
    return true;
  }

  /// The grid read; none without a cell.
  std::optional<PastedGrid> finish() {
    end_row();
    if (grid_.rows.empty()) return std::nullopt;
    return std::move(grid_);
  }

 private:
  // The text grows in a string of its own, which the placed cell takes.
  struct OpenCell {
    std::string text;
    std::optional<std::string> formula;
    std::uint32_t colspan = 1;
    std::uint32_t rowspan = 1;
    std::size_t nested = 0;  // tables open inside the cell
  };

  bool start_tag(const Token& token) {
    if (token.is("td") || token.is("th")) {
      close_cell(false);
      if (!in_row_) start_row();
      open_cell(token.attrs);
    } else if (token.is("tr")) {
      end_row();
      start_row();
    } else if (token.is("thead") || token.is("tbody") || token.is("tfoot")) {
      end_row();
      rows_below_.clear();  // a row span ends with its row group
    } else if (token.is("table")) {
      if (!cell_) return false;  // a table where no cell is open ends this one
      cell_->nested = 1;
    } else if (token.is("br")) {
      if (cell_) cell_->text += '\n';
    }
    return true;
  }

  bool end_tag(const Token& token) {
    if (token.is("td") || token.is("th")) {
      close_cell(true);
    } else if (token.is("tr")) {
      end_row();
    } else if (token.is("thead") || token.is("tbody") || token.is("tfoot")) {
      end_row();
      rows_below_.clear();
    } else if (token.is("table")) {
      return false;
    } else if (token.is("br")) {  // read as <br>, as browsers do
      if (cell_) cell_->text += '\n';
    }
    return true;
  }

  // Inside a table within a cell: its texts join the cell's, its cells
  // apart by a space and its rows by a line break.
  void nested_token(const Token& token) {
    std::string& text = cell_->text;
    const auto separate = [&](char with) {
      if (!text.empty() && !is_html_space(text.back())) text += with;
    };
    if (token.kind == Token::Kind::Text) {
      html::append_decoded(text, token.text, html::RefPlace::Text);
    } else if (token.is("table")) {
      if (token.kind == Token::Kind::StartTag) {
        ++cell_->nested;
      } else {
        --cell_->nested;
      }
    } else if (token.is("br")) {
      text += '\n';
    } else if (token.kind == Token::Kind::StartTag && token.is("tr")) {
      separate('\n');
    } else if (token.kind == Token::Kind::StartTag && (token.is("td") || token.is("th"))) {
      separate(' ');
    }
  }

  void open_cell(std::string_view attrs) {
    OpenCell open;
    walk_attrs(attrs, 0, [&](std::string_view name, std::string_view value) {
      if (text::ascii_iequal(name, "data-sheets-formula") && !open.formula) {
        open.formula = html::decoded(value, html::RefPlace::Attribute);
      } else if (text::ascii_iequal(name, "colspan") && !seen_colspan_) {
        open.colspan = std::max<std::uint32_t>(span_number(value, MAX_COLSPAN).value_or(1), 1);
        seen_colspan_ = true;
      } else if (text::ascii_iequal(name, "rowspan") && !seen_rowspan_) {
        const auto n = span_number(value, MAX_ROWSPAN).value_or(1);
        open.rowspan = n == 0 ? MAX_ROWSPAN : n;  // 0: to the end of the row group
        seen_rowspan_ = true;
      }
    });
    seen_colspan_ = seen_rowspan_ = false;
    cell_ = std::move(open);
  }

  // A cell whose end tag was left out ends with the white space that laid
  // out the markup after it, which is no part of its text.
  void close_cell(bool own_end_tag) {
    if (!cell_) return;
    OpenCell open = std::move(*cell_);
    cell_.reset();
    if (!own_end_tag) {
      std::string& text = open.text;
      while (!text.empty() && is_html_space(text.back())) text.pop_back();
    }
    place(std::move(open));
  }

  void place(OpenCell open) {
    while (col_ < covered_.size() && covered_[col_]) ++col_;
    row_.resize(std::max(row_.size(), col_));
    row_.push_back(PastedCell{std::move(open.text), std::move(open.formula)});
    const std::size_t room = col_ < store::kGridCols ? store::kGridCols - col_ : 1;
    const std::size_t width = std::min<std::size_t>(open.colspan, room);
    row_.resize(row_.size() + width - 1);
    if (open.rowspan > 1 && col_ < store::kGridCols) {
      if (rows_below_.size() < col_ + width) rows_below_.resize(col_ + width, 0);
      for (std::size_t c = col_; c < col_ + width; ++c)
        rows_below_[c] = std::max(rows_below_[c], open.rowspan - 1);
    }
    col_ += width;
  }

  void start_row() {
    in_row_ = true;
    col_ = 0;
    covered_.assign(rows_below_.size(), false);
    for (std::size_t c = 0; c < rows_below_.size(); ++c) {
      if (rows_below_[c] == 0) continue;
      covered_[c] = true;
      --rows_below_[c];
    }
  }

  // A row covered by a span from above keeps its covered positions, as
  // empty cells, even when no cell of its own follows them.
  void end_row() {
    close_cell(false);
    if (!in_row_) return;
    in_row_ = false;
    for (std::size_t c = covered_.size(); c > 0; --c) {
      if (!covered_[c - 1]) continue;
      row_.resize(std::max(row_.size(), c));
      break;
    }
    if (!row_.empty()) grid_.rows.push_back(std::move(row_));
    row_.clear();
  }

  PastedGrid grid_;
  std::optional<OpenCell> cell_;
  bool in_row_ = false;
  bool seen_colspan_ = false;
  bool seen_rowspan_ = false;
  std::vector<PastedCell> row_;
  std::size_t col_ = 0;
  std::vector<bool> covered_;              // positions of this row a span from above covers
  std::vector<std::uint32_t> rows_below_;  // rows after this one each column's span covers
};

bool is_raw_text_element(const Token& token) {
  return token.kind == Token::Kind::StartTag && (token.is("script") || token.is("style"));
}

// A cell's text as HTML: a link's label inside an <a> to its address.
void append_cell_text(std::string& out, std::string_view text) {
  if (const auto link = hyperlink::link_parts(text)) {
    out += "<a href=\"" + html_escape(link->address) + "\">" + html_escape(link->label) + "</a>";
    return;
  }
  out += html_escape(text);
}

// A plain-text field as spreadsheets put it on the clipboard: quoted, its
// quotes doubled, when it holds a tab, a line break or a quote.
void append_text_field(std::string& out, std::string_view field) {
  if (field.find_first_of("\t\n\r\"") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out = replace_all(text, "&", "&amp;");
  out = replace_all(out, "<", "&lt;");
  out = replace_all(out, ">", "&gt;");
  return replace_all(out, "\"", "&quot;");
}

std::optional<std::string> extract_attr(std::string_view tag, std::string_view name) {
  std::size_t pos = tag.starts_with('<') ? 1 : 0;
  if (pos < tag.size() && tag[pos] == '/') ++pos;
  while (pos < tag.size() && !is_html_space(tag[pos]) && tag[pos] != '/' && tag[pos] != '>') ++pos;
  std::optional<std::string> found;
  walk_attrs(tag, pos, [&](std::string_view n, std::string_view value) {
    if (!found && text::ascii_iequal(n, name)) found = std::string(value);
  });
  return found;
}

std::string decode_entities(std::string_view text) {
  return html::decoded(text, html::RefPlace::Text);
}

bool holds_table(std::string_view html) {
  Scanner scanner(html);
  while (const auto token = scanner.next()) {
    if (is_raw_text_element(*token)) {
      scanner.skip_raw_text(token->name);
    } else if (token->kind == Token::Kind::StartTag && token->is("table")) {
      return true;
    }
  }
  return false;
}

std::optional<PastedGrid> parse_pasted_grid(std::string_view html) {
  Scanner scanner(html);
  std::optional<TableBuilder> table;
  while (const auto token = scanner.next()) {
    if (is_raw_text_element(*token)) {
      scanner.skip_raw_text(token->name);
    } else if (!table) {
      if (token->kind == Token::Kind::StartTag && token->is("table")) table.emplace(token->attrs);
    } else if (!table->take(*token)) {
      break;
    }
  }
  if (!table) return std::nullopt;
  return table->finish();
}

std::string grid_to_html(std::span<const std::vector<PastedCell>> rows,
                         korel_core::Position anchor) {
  std::string out = "<meta charset=\"utf-8\">";
  out += "<table style=\"border-collapse:collapse;border:none\" ";
  out += "data-sheets-source-anchor=\"" + korel_core::a1::cell_id(anchor) + "\">\n<tbody>\n";
  for (const auto& row : rows) {
    out += "<tr>";
    for (const PastedCell& cell : row) {
      out += "<td style=\"";
      out += CELL_STYLE;
      out += '"';
      if (cell.formula) out += " data-sheets-formula=\"" + html_escape(*cell.formula) + '"';
      out += '>';
      append_cell_text(out, cell.text.str());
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
      append_text_field(out, hyperlink::outside_text(rows[r][c].text.str()));
    }
  }
  return out;
}

}  // namespace tabrin::app
