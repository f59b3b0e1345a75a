// The cell types of the store: an edit handed in (CellChange), a stored cell
// as loaded (StoredCell, SheetSnapshot) with its raw text (RawText), its
// computed text (ComputedText) and its format (FormatText), and a computed
// custom value kept in memory (CustomCell). The operations on them are
// members of Store.
//
// A sheet of long texts holds each text once: a long raw text that is no
// formula is a shared, immutable text value, and the computed text it shows
// as, like the engine's source of the cell, holds the same value. Setting
// either text makes a new value, so the two part without either changing.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <korel_core/types.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tabrin::store {

/// Room for the text of any number.
using NumberText = std::array<char, korel_core::types::kNumberTextMax>;

/// The longest text a std::string holds without a block of its own.
inline constexpr std::size_t kTextInPlace = 15;

/// A cell's raw text: its own string, or, when long and no formula, a text
/// value that the computed text and the engine may share. A copy of a text
/// value shares it. A moved-from text is empty, as a moved-from string is.
class RawText {
 public:
  RawText() noexcept = default;
  RawText(std::string_view text) { assign(text); }
  RawText(const char* text) : RawText(std::string_view(text)) {}
  RawText(const std::string& text) : RawText(std::string_view(text)) {}
  RawText(std::string&& text) { assign(std::move(text)); }
  /// The text of `value`, a text value, held by sharing it when it is of
  /// the kind a raw text shares, else copied.
  explicit RawText(const korel_core::CellValue& value);

  const std::string& str() const {
    if (const auto* own = std::get_if<std::string>(&text_)) return *own;
    return value_text(std::get<korel_core::CellValue>(text_));
  }
  bool empty() const { return str().empty(); }
  /// The text as a value to share, or null when it is a plain string.
  const korel_core::CellValue* shared() const {
    const auto* value = std::get_if<korel_core::CellValue>(&text_);
    return value && value->is_text() ? value : nullptr;
  }

  void assign(std::string_view text);
  void assign(std::string&& text);

  friend bool operator==(const RawText& a, const RawText& b) { return a.str() == b.str(); }

 private:
  /// Whether a text is held as a value: long enough to live on the heap
  /// anyway, and no formula, whose computed text is never the raw text.
  static bool shares(std::string_view text) {
    return text.size() > kTextInPlace && text.front() != '=';
  }
  /// A held value's text; empty once the value is moved away.
  static const std::string& value_text(const korel_core::CellValue& value);

  std::variant<std::string, korel_core::CellValue> text_;
};

/// One cell edit. Empty `raw` deletes the cell; `format` absent keeps the
/// cell's format, the text "null" removes it, any other text replaces it.
/// A long raw text is held as a value, which the written cell shares.
struct CellChange {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  RawText raw;
  std::optional<std::string> format;
  friend bool operator==(const CellChange&, const CellChange&) = default;
};

/// A cell's computed value as the database holds its text: none (NULL), a
/// text, or a number whose text is made only when something reads it. A
/// recalculation that changes every value of a sheet then formats only what
/// the screen shows before the frame, and the write-back formats the rest
/// into room of its own. The state is reached only through these members, so
/// a text read is always the text of what was set last. It is its own tagged
/// union rather than a std::variant: the variant form, the same size, made the
/// edit and undo of a full sheet markedly slower (see bench/README.md).
class ComputedText {
 public:
  ComputedText() noexcept : text_() {}
  ComputedText(const ComputedText& o);
  ComputedText(ComputedText&& o) noexcept;
  ComputedText& operator=(const ComputedText& o);
  ComputedText& operator=(ComputedText&& o) noexcept;
  ~ComputedText() { drop(); }
  // As set_text; none for NULL.
  ComputedText(std::nullopt_t) : ComputedText() {}
  ComputedText(const char* text) : ComputedText() { set_text(std::string_view(text)); }
  ComputedText(std::string text) : ComputedText() { set_text(std::move(text)); }
  ComputedText(std::optional<std::string> text) : ComputedText() {
    if (text) set_text(std::move(*text));
  }

  /// The text as a value to share, or null when it is held otherwise.
  const korel_core::CellValue* shared() const { return kind_ == Kind::Shared ? &shared_ : nullptr; }
  bool has_value() const { return kind_ != Kind::None; }
  explicit operator bool() const { return has_value(); }

  /// The text, none for NULL; a number's is made on the first read and kept.
  /// Valid until the next set or reset.
  std::optional<std::string_view> text() const;
  /// The same text, a number's written into `room` unless it is made
  /// already: a reader of every cell keeps none of them.
  std::optional<std::string_view> text_in(NumberText& room) const;
  /// The number the text is of, when it is one.
  std::optional<double> number() const {
    if (kind_ != Kind::Number) return std::nullopt;
    return number_;
  }

  void set_text(std::string_view text);
  void set_text(std::string&& text);
  /// The text of `value`, a text value, held by sharing it.
  void share_text(const korel_core::CellValue& value);
  /// Whether the text is `value`'s, held by sharing it.
  bool shares(const korel_core::CellValue& value) const {
    return kind_ == Kind::Shared && shared_.text_value().data() == value.text_value().data();
  }
  /// A number whose text, when made, differs from a text set for it only
  /// in being made later: the same bits keep a text made already.
  void set_number(double number) {
    if (kind_ == Kind::Number &&
        std::bit_cast<std::uint64_t>(number_) == std::bit_cast<std::uint64_t>(number)) {
      return;
    }
    become_number(number);
  }
  void reset();

  friend bool operator==(const ComputedText& a, const ComputedText& b) {
    return a.text() == b.text();
  }

 private:
  enum class Kind : std::uint8_t { None, Text, Number, Shared };
  /// Makes the union hold an own string (empty), releasing a shared value.
  void own() noexcept;
  void drop() noexcept;
  void become_number(double number);

  union {
    /// A text's own, or a number's once made (empty until then: a number's
    /// text never is).
    mutable std::string text_;
    /// A shared text's value (Kind::Shared).
    korel_core::CellValue shared_;
  };
  double number_ = 0;
  Kind kind_ = Kind::None;
};

/// A cell's format text (`cell_format.format_json`), or none: most cells
/// have none, so it takes a pointer's room in the cell, not a string's.
class FormatText {
 public:
  FormatText() = default;
  FormatText(std::nullopt_t) {}
  FormatText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  FormatText(const char* text) : FormatText(std::string(text)) {}
  FormatText(std::optional<std::string> text) {
    if (text) text_ = std::make_unique<std::string>(std::move(*text));
  }
  FormatText(const FormatText& o)
      : FormatText(o.text_ ? std::optional<std::string>(*o.text_) : std::nullopt) {}
  FormatText(FormatText&&) noexcept = default;
  FormatText& operator=(const FormatText& o) {
    if (this != &o) *this = FormatText(o);
    return *this;
  }
  FormatText& operator=(FormatText&&) noexcept = default;

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  void reset() { text_.reset(); }
  std::string value_or(std::string_view otherwise) const {
    return std::string(text_ ? std::string_view(*text_) : otherwise);
  }

  friend bool operator==(const FormatText& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const FormatText& a, const char* b) { return a.has_value() && *a == b; }
  friend bool operator==(const FormatText& a, const FormatText& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const FormatText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }

 private:
  std::unique_ptr<std::string> text_;
};

/// One stored cell. The owner is the anchor of the spilled result of more
/// than one cell that fills this cell (the anchor names itself).
struct StoredCell {
  StoredCell() = default;
  StoredCell(std::uint32_t row, std::uint32_t col, RawText raw, ComputedText computed,
             std::optional<std::uint32_t> owner_row, std::optional<std::uint32_t> owner_col,
             FormatText format_json)
      : row(row),
        col(col),
        computed(std::move(computed)),
        owner_row(owner_row),
        owner_col(owner_col),
        format_json(std::move(format_json)),
        raw_(std::move(raw)) {}

  /// The raw text; valid until the next set_raw.
  const std::string& raw() const { return raw_.str(); }
  const RawText& raw_text() const { return raw_; }
  /// A new raw text. The computed text stays what it was, shared or not.
  void set_raw(std::string_view raw) { raw_.assign(raw); }
  void set_raw(std::string&& raw) { raw_.assign(std::move(raw)); }
  /// A new raw text that shares `value`, a text value, where a raw text
  /// shares it.
  void share_raw(const korel_core::CellValue& value) { raw_ = RawText(value); }
  /// The computed text `text`, sharing the raw text's value when the two
  /// are the same text.
  void set_computed(std::string_view text);

  std::uint32_t row = 0;
  std::uint32_t col = 0;
  ComputedText computed;
  std::optional<std::uint32_t> owner_row;
  std::optional<std::uint32_t> owner_col;
  FormatText format_json;
  friend bool operator==(const StoredCell&, const StoredCell&) = default;

 private:
  RawText raw_;
};

// A sheet keeps tens of thousands of cells: their texts take no more room
// than a string each (figures of a 64-bit target).
static_assert(sizeof(void*) != 8 || sizeof(RawText) <= 40);
static_assert(sizeof(void*) != 8 || sizeof(ComputedText) <= 48);
static_assert(sizeof(void*) != 8 || sizeof(FormatText) <= 8);
static_assert(sizeof(void*) != 8 || sizeof(StoredCell) <= 120);

/// The stored cells of one sheet in row order, then column order.
struct SheetSnapshot {
  std::vector<StoredCell> cells;
};

/// The custom value last computed for one cell.
struct CustomCell {
  std::string type_tag;
  std::string payload;
  friend bool operator==(const CustomCell&, const CustomCell&) = default;
};

/// Key of the store's custom-value map: (sheet name, row, column). Ordered by
/// sheet first, so one sheet's entries form one range.
struct CustomCellKey {
  std::string sheet;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend auto operator<=>(const CustomCellKey&, const CustomCellKey&) = default;
};

using CustomCellMap = std::map<CustomCellKey, CustomCell>;

}  // namespace tabrin::store
