// The cell types of the store: an edit handed in (CellChange), a stored cell
// as loaded (StoredCell, SheetSnapshot) with its computed text (ComputedText)
// and a computed custom value kept in memory (CustomCell). The operations on
// them are members of Store.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <korel_core/types.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabrin::store {

/// One cell edit. Empty `raw` deletes the cell; `format` absent keeps the
/// cell's format, the text "null" removes it, any other text replaces it.
struct CellChange {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::string raw;
  std::optional<std::string> format;
  friend bool operator==(const CellChange&, const CellChange&) = default;
};

/// Room for the text of any number.
using NumberText = std::array<char, korel_core::types::kNumberTextMax>;

/// A cell's computed value as the database holds its text: none (NULL), a
/// text, or a number whose text is made only when something reads it. A
/// recalculation that changes every value of a sheet then formats only what
/// the screen shows before the frame, and the write-back formats the rest
/// into room of its own. The state is reached only through these members, so
/// a text read is always the text of what was set last.
class ComputedText {
 public:
  ComputedText() = default;
  // As set_text; none for NULL.
  ComputedText(std::nullopt_t) {}
  ComputedText(const char* text) { set_text(std::string_view(text)); }
  ComputedText(std::string text) { set_text(std::move(text)); }
  ComputedText(std::optional<std::string> text) {
    if (text) set_text(std::move(*text));
  }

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
  enum class Kind : std::uint8_t { None, Text, Number };
  void become_number(double number);
  /// A text's own, or a number's once made (empty until then: a number's
  /// text never is).
  mutable std::string text_;
  double number_ = 0;
  Kind kind_ = Kind::None;
};

/// One stored cell. The owner is the anchor of the spilled result of more
/// than one cell that fills this cell (the anchor names itself).
struct StoredCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::string raw;
  ComputedText computed;
  std::optional<std::uint32_t> owner_row;
  std::optional<std::uint32_t> owner_col;
  std::optional<std::string> format_json;
  friend bool operator==(const StoredCell&, const StoredCell&) = default;
};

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
