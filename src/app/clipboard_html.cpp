// The clipboard's HTML table, written and read back. The reader is a small
// tokenizer (tags and attribute names in any case, quoted attribute values
// skipped whole, comments and script or style text passed over) and a table
// builder that closes cells and rows where the next one or the table's end
// starts, as browsers do, and places spanned cells in the HTML table model.
// Every step moves forward through the text, so reading is linear in it.
#include "app/clipboard_html.hpp"

#include <algorithm>
#include <array>
#include <korel_core/eval.hpp>
#include <korel_core/parser.hpp>
#include <korel_core/types.hpp>

#include "app/format.hpp"
#include "app/html_refs.hpp"
#include "app/hyperlink.hpp"
#include "app/shell_json.hpp"
#include "korel_core/a1.hpp"
#include "store/structural.hpp"
#include "text/ascii.hpp"

namespace tabrin::app {
namespace {

constexpr std::string_view CELL_STYLE = "border:1px solid #cccccc;padding:2px 3px";
// Marks a spilled member, which tabrin's paste leaves empty.
constexpr std::string_view SPILL_ATTRIBUTE = "data-tabrin-spilled";

// The largest spans browsers honour.
constexpr std::uint32_t MAX_COLSPAN = 1000;
constexpr std::uint32_t MAX_ROWSPAN = 65534;

// What `c` is written as in HTML: an entity for "&", "<", ">" and the
// double quote, with `breaks` <br> and a line feed for a line feed; empty
// for itself.
std::string_view html_form(char c, bool breaks) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\n':
      return breaks ? "<br>\n" : "";
    default:
      return {};
  }
}

// Appends `text` in its HTML form. One pass straight into `out`: a copy
// writes every cell of the selection this way, empty ones too.
void append_escaped(std::string& out, std::string_view text, bool breaks) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view form = html_form(text[i], breaks);
    if (form.empty()) continue;
    out.append(text.substr(plain, i - plain));
    out.append(form);
    plain = i + 1;
  }
  out.append(text.substr(plain));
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
      const std::size_t after = at + 2 + name.size();
      if (text::ascii_istarts_with(html_.substr(at + 2), name) &&
          (after == html_.size() || is_html_space(html_[after]) || html_[after] == '/' ||
           html_[after] == '>')) {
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

// The text of one cell as it is read. Another program's HTML is laid out as
// HTML lays it out: a run of white space is one blank and none at either
// end of a line, a <br> is one line break, and the edge of a block element
// (p, div, li, a heading) is one line break between the texts around it.
// tabrin's own tables keep every character they were written with.
class CellText {
 public:
  explicit CellText(bool exact) : exact_(exact) {}

  void add(std::string_view decoded) {
    if (exact_) {
      // tabrin writes a line break as <br> and a line feed, for readers
      // that keep either one.
      if (after_break_ && decoded.starts_with('\n')) decoded.remove_prefix(1);
      after_break_ = false;
      text_ += decoded;
      return;
    }
    for (const char c : decoded) {
      if (is_html_space(c)) {
        space_ = true;
        continue;
      }
      settle();
      text_ += c;
    }
  }

  void line_break() {
    if (!exact_) {
      space_ = false;
      settle();
    }
    text_ += '\n';
    after_break_ = exact_;
  }

  // Where a nested table's cell or a block element begins or ends.
  void separate(char with) {
    if (exact_) {
      if (!text_.empty() && !is_html_space(text_.back())) text_ += with;
    } else if (with == '\n') {
      edge_ = true;
    } else {
      space_ = true;
    }
  }

  /// Whether nothing but white space has been read.
  bool blank() const {
    return std::ranges::all_of(text_, [](char c) { return is_html_space(c); });
  }

  /// The text read. A cell holding nothing but white space and line breaks
  /// is empty; one whose end tag was left out ends with the white space that
  /// laid out the markup after it, which is no part of its text.
  std::string take(bool own_end_tag) {
    if (!exact_ && blank()) return {};
    if (!own_end_tag) {
      while (!text_.empty() && is_html_space(text_.back())) text_.pop_back();
    }
    return std::move(text_);
  }

 private:
  // White space and block edges pending before the next character.
  void settle() {
    const bool line_start = text_.empty() || text_.back() == '\n';
    if (edge_ && !line_start) {
      text_ += '\n';
    } else if (space_ && !line_start) {
      text_ += ' ';
    }
    edge_ = space_ = false;
  }

  std::string text_;
  bool exact_;
  bool space_ = false;
  bool edge_ = false;
  bool after_break_ = false;  // the last thing read was a <br>
};

bool is_block_element(const Token& token) {
  static constexpr std::array<std::string_view, 9> BLOCKS = {"p",  "div", "li", "h1", "h2",
                                                             "h3", "h4",  "h5", "h6"};
  return std::ranges::any_of(BLOCKS, [&](std::string_view name) { return token.is(name); });
}

// A text as a formula's string: the quotes it holds, which no string literal
// can, joined in as strings of their own.
std::string formula_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') {
      out += "\"&'\"'&\"";
    } else {
      out += c;
    }
  }
  return out + '"';
}

bool opens_in_place(std::string_view address) {
  const auto scheme = [&](std::string_view prefix) {
    return address.size() > prefix.size() && text::ascii_istarts_with(address, prefix);
  };
  return scheme("http://") || scheme("https://") || scheme("mailto:");
}

std::string_view trimmed_html_space(std::string_view text) {
  while (!text.empty() && is_html_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_html_space(text.back())) text.remove_suffix(1);
  return text;
}

// The number a cell text from another program reads as when typed here.
std::optional<double> typed_number(std::string_view text) {
  const std::string number = format::foreign_number_text(text);
  if (const auto typed = format::try_parse_typed_input(number))
    return korel_core::types::parse_number(typed->text);
  return korel_core::types::parse_number(number);
}

// A cell's exact value as its program wrote it beside the text it shows.
struct ExactValue {
  std::string text;
  bool is_number = false;
};

// Google Sheets' value: {"1":2,"2":text}, {"1":3,"3":number} or
// {"1":4,"4":0 or 1}.
std::optional<ExactValue> sheets_value(std::string_view json) {
  shell::JsonParser parser{json};
  const auto value = parser.parse_value();
  const shell::JsonObject* object = value ? value->get_if<shell::JsonObject>() : nullptr;
  if (!object) return std::nullopt;
  const auto member = [&](std::string_view key) -> const shell::JsonValue* {
    for (const shell::JsonMember& m : *object)
      if (m.first == key) return &m.second;
    return nullptr;
  };
  const shell::JsonValue* kind = member("1");
  const shell::JsonNumber* kind_number = kind ? kind->get_if<shell::JsonNumber>() : nullptr;
  if (!kind_number) return std::nullopt;
  const std::string& k = kind_number->text;
  const shell::JsonValue* held = k == "2" || k == "3" || k == "4" ? member(k) : nullptr;
  if (!held) return std::nullopt;
  if (const auto* text = held->get_if<std::string>(); text && k == "2") return ExactValue{*text};
  const auto* number = held->get_if<shell::JsonNumber>();
  if (!number || !korel_core::types::parse_number(number->text)) return std::nullopt;
  if (k == "4") return ExactValue{number->text == "0" ? "FALSE" : "TRUE"};
  return ExactValue{number->text, true};
}

// Whether a word of a formula is an R1C1 reference (R1C1, RC, R2C): Google
// Sheets writes its formulas so, and such a word would read here as a name.
bool is_r1c1_word(std::string_view word) {
  if (word.empty() || (word[0] != 'R' && word[0] != 'r')) return false;
  std::size_t at = 1;
  while (at < word.size() && text::is_ascii_digit(static_cast<unsigned char>(word[at]))) ++at;
  if (at == word.size() || (word[at] != 'C' && word[at] != 'c')) return false;
  for (++at; at < word.size(); ++at)
    if (!text::is_ascii_digit(static_cast<unsigned char>(word[at]))) return false;
  return true;
}

// Whether another program's formula reads as one here: it parses, and no
// word outside its strings is an R1C1 reference.
bool reads_as_formula(std::string_view formula) {
  if (!korel_core::Parser::parse(formula)) return false;
  for (std::size_t at = 0; at < formula.size();) {
    const char c = formula[at];
    if (c == '"' || c == '\'') {
      const std::size_t close = formula.find(c, at + 1);
      if (close == std::string_view::npos) return true;
      at = close + 1;
    } else if (text::is_ascii_alnum(static_cast<unsigned char>(c))) {
      const std::size_t start = at;
      while (at < formula.size() &&
             (text::is_ascii_alnum(static_cast<unsigned char>(formula[at])) || formula[at] == '_'))
        ++at;
      if (is_r1c1_word(formula.substr(start, at - start))) return false;
    } else {
      ++at;
    }
  }
  return true;
}

// LibreOffice's number format "language;0;code" says "@" for a text cell.
bool is_text_format(std::string_view sdnum) {
  const std::size_t first = sdnum.find(';');
  if (first == std::string_view::npos) return false;
  const std::size_t second = sdnum.find(';', first + 1);
  return second != std::string_view::npos && sdnum.substr(second + 1) == "@";
}

// The grid of one table, built from its tokens. Spans are kept only as far
// as the sheet's columns reach: no position past them can ever be pasted, and
// so a span's cost is bounded whatever it claims.
class TableBuilder {
 public:
  explicit TableBuilder(std::string_view table_attrs) {
    if (const auto attr = attr_in(table_attrs, "data-sheets-source-anchor")) {
      own_ = true;
      grid_.anchor = korel_core::a1::parse_cell_id(html::decoded(*attr, html::RefPlace::Attribute));
    }
  }

  /// False once the table has ended.
  bool take(const Token& token) {
    if (cell_ && cell_->nested > 0) {
      nested_token(token);
      return true;
    }
    switch (token.kind) {
      case Token::Kind::Text:
        if (cell_) cell_text(token.text);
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
  // Whether the cell's whole content is one link, as far as it was read.
  enum class Link : std::uint8_t { None, Open, Closed, Spoiled };

  // The text grows in a string of its own, which the placed cell takes.
  struct OpenCell {
    explicit OpenCell(bool exact) : text(exact) {}
    CellText text;
    std::optional<std::string> formula;
    std::optional<std::string> sheets_value;  // data-sheets-value
    std::optional<std::string> sdval;
    std::optional<std::string> sdnum;
    bool spilled = false;
    Link link = Link::None;
    std::string href;
    std::uint32_t colspan = 1;
    std::uint32_t rowspan = 1;
    std::size_t nested = 0;  // tables open inside the cell
  };

  void cell_text(std::string_view raw) {
    std::string decoded;
    html::append_decoded(decoded, raw, html::RefPlace::Text);
    if (cell_->link == Link::Closed && !trimmed_html_space(decoded).empty())
      cell_->link = Link::Spoiled;
    cell_->text.add(decoded);
  }

  void link_tag(const Token& token) {
    Link& link = cell_->link;
    if (token.kind == Token::Kind::EndTag) {
      if (link == Link::Open) link = Link::Closed;
      return;
    }
    const auto href = attr_in(token.attrs, "href");
    if (link != Link::None || !href || !cell_->text.blank()) {
      link = Link::Spoiled;
      return;
    }
    link = Link::Open;
    cell_->href = html::decoded(*href, html::RefPlace::Attribute);
  }

  void line_break() {
    if (!cell_) return;
    if (cell_->link == Link::Closed) cell_->link = Link::Spoiled;
    cell_->text.line_break();
  }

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
      cell_->link = Link::Spoiled;
    } else if (token.is("br")) {
      line_break();
    } else if (cell_ && token.is("a")) {
      link_tag(token);
    } else if (cell_ && is_block_element(token)) {
      cell_->text.separate('\n');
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
      line_break();
    } else if (cell_ && token.is("a")) {
      link_tag(token);
    } else if (cell_ && is_block_element(token)) {
      cell_->text.separate('\n');
    }
    return true;
  }

  // Inside a table within a cell: its texts join the cell's, its cells
  // apart by a space and its rows by a line break.
  void nested_token(const Token& token) {
    CellText& text = cell_->text;
    if (token.kind == Token::Kind::Text) {
      std::string decoded;
      html::append_decoded(decoded, token.text, html::RefPlace::Text);
      text.add(decoded);
    } else if (token.is("table")) {
      if (token.kind == Token::Kind::StartTag) {
        ++cell_->nested;
      } else {
        --cell_->nested;
      }
    } else if (token.is("br")) {
      text.line_break();
    } else if (token.kind == Token::Kind::StartTag && token.is("tr")) {
      text.separate('\n');
    } else if (token.kind == Token::Kind::StartTag && (token.is("td") || token.is("th"))) {
      text.separate(' ');
    } else if (is_block_element(token)) {
      text.separate('\n');
    }
  }

  void open_cell(std::string_view attrs) {
    OpenCell open(own_);
    const auto first = [](std::optional<std::string>& into, std::string_view value) {
      if (!into) into = html::decoded(value, html::RefPlace::Attribute);
    };
    walk_attrs(attrs, 0, [&](std::string_view name, std::string_view value) {
      if (text::ascii_iequal(name, "data-sheets-formula")) {
        first(open.formula, value);
      } else if (text::ascii_iequal(name, "data-sheets-value")) {
        first(open.sheets_value, value);
      } else if (text::ascii_iequal(name, "sdval")) {
        first(open.sdval, value);
      } else if (text::ascii_iequal(name, "sdnum")) {
        first(open.sdnum, value);
      } else if (text::ascii_iequal(name, SPILL_ATTRIBUTE)) {
        open.spilled = true;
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

  void close_cell(bool own_end_tag) {
    if (!cell_) return;
    OpenCell open = std::move(*cell_);
    cell_.reset();
    PastedCell cell = made_cell(open, own_end_tag);
    place(std::move(cell), open.colspan, open.rowspan);
  }

  // What the cell's attributes and content make of it. Another program's
  // formula is taken only when it reads as one here (Google Sheets writes
  // R1C1 references), and its text is typed unless an exact value of its
  // program says better.
  PastedCell made_cell(OpenCell& open, bool own_end_tag) {
    PastedCell cell{open.text.take(own_end_tag), std::nullopt};
    cell.spilled = open.spilled;
    if (open.formula && (own_ || reads_as_formula(*open.formula))) {
      cell.formula = std::move(open.formula);
      return cell;
    }
    if (open.link == Link::Open || open.link == Link::Closed) {
      const std::string_view address = trimmed_html_space(open.href);
      if (opens_in_place(address)) {
        const std::string label = cell.text.str();
        cell.formula = "=HYPERLINK(" + formula_string(address) + "," + formula_string(label) + ")";
        return cell;
      }
    }
    if (!own_) take_value(open, cell);
    return cell;
  }

  static void take_value(const OpenCell& open, PastedCell& cell) {
    std::optional<ExactValue> exact;
    if (open.sheets_value) {
      exact = sheets_value(*open.sheets_value);
    } else if (open.sdnum && is_text_format(*open.sdnum)) {
      return;  // LibreOffice's text cell: its text as it is
    } else if (open.sdval && korel_core::types::parse_number(*open.sdval)) {
      exact = ExactValue{*open.sdval, true};
    }
    if (exact && !exact->is_number) {
      cell.text = std::move(exact->text);
      return;
    }
    cell.typed = true;
    if (!exact) return;
    // The text shown keeps its number format when it is the exact value.
    const double value = *korel_core::types::parse_number(exact->text);
    const std::string_view shown = cell.text.str();
    if (typed_number(shown) == value) return;
    if (const auto b = korel_core::eval::parse_bool_literal(trimmed_html_space(shown));
        b && value == (*b ? 1 : 0))
      return;
    cell.text = std::move(exact->text);
  }

  void place(PastedCell cell, std::uint32_t colspan, std::uint32_t rowspan) {
    while (col_ < covered_.size() && covered_[col_]) ++col_;
    row_.resize(std::max(row_.size(), col_));
    row_.push_back(std::move(cell));
    const std::size_t room = col_ < store::kGridCols ? store::kGridCols - col_ : 1;
    const std::size_t width = std::min<std::size_t>(colspan, room);
    row_.resize(row_.size() + width - 1);
    if (rowspan > 1 && col_ < store::kGridCols) {
      if (rows_below_.size() < col_ + width) rows_below_.resize(col_ + width, 0);
      for (std::size_t c = col_; c < col_ + width; ++c)
        rows_below_[c] = std::max(rows_below_[c], rowspan - 1);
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
  bool own_ = false;  // a table tabrin wrote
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

// Text as HTML content, each line break as <br> and a line feed: LibreOffice
// reads only the <br> as one (the line feed after it is white space) and
// Gnumeric only the line feed.
void append_html_text(std::string& out, std::string_view text) {
  append_escaped(out, text, true);
}

// A cell's text as HTML: a link's label inside an <a> to its address.
void append_cell_text(std::string& out, const PastedCell& cell) {
  if (const auto link = cell.link ? hyperlink::link_parts(cell.text.str()) : std::nullopt) {
    out += "<a href=\"";
    append_escaped(out, link->address, false);
    out += "\">";
    append_html_text(out, link->label);
    out += "</a>";
    return;
  }
  append_html_text(out, cell.text.str());
}

// The text other programs get for a cell: a link's label.
std::string_view outside_text(const PastedCell& cell) {
  return cell.link ? hyperlink::outside_text(cell.text.str()) : std::string_view(cell.text.str());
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
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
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
      if (cell.formula) {
        out += " data-sheets-formula=\"";
        append_escaped(out, *cell.formula, false);
        out += '"';
      }
      if (cell.spilled) {
        out += ' ';
        out += SPILL_ATTRIBUTE;
      }
      out += '>';
      append_cell_text(out, cell);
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
      append_text_field(out, outside_text(rows[r][c]));
    }
  }
  return out;
}

}  // namespace tabrin::app
