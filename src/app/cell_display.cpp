// What a cell shows and holds beyond its stored text: its decoded format,
// the text its format makes of it, the link it opens and the kind of custom
// value it holds. The screen asks for the shown text of every visible cell
// each frame, so the common case returns a view of the stored text.
#include "app/cell_display.hpp"

#include <algorithm>
#include <array>
#include <korel_datetime/accessors.hpp>
#include <korel_datetime/date.hpp>
#include <korel_datetime/datetime.hpp>
#include <korel_datetime/span.hpp>
#include <korel_datetime/time.hpp>
#include <korel_datetime/timezone.hpp>
#include <korel_datetime/zoned.hpp>
#include <span>

#include "app/app.hpp"
#include "app/hyperlink.hpp"

namespace tabrin::app {

std::optional<format::CellFormat> get_format(const App& app, std::uint32_t row, std::uint32_t col) {
  const store::StoredCell* cell = app.loaded_cells().find(row, col);
  if (cell == nullptr) return std::nullopt;
  return app.loaded_cells().format_of(*cell);
}

namespace {

/// A formula's text as its cell shows it: a link's label after the
/// separator. Only a formula's result can be a link, so no other text is
/// searched for the separator.
std::string_view shown_part(const store::StoredCell& cell, std::string_view text) {
  if (!cell.raw().starts_with('=')) return text;
  if (const auto sep = text.find(store::hyperlink::SEPARATOR); sep != std::string_view::npos) {
    text.remove_prefix(sep + 1);
  }
  return text;
}

}  // namespace

std::string_view shown_text(const App& app, std::uint32_t row, std::uint32_t col,
                            std::string& room) {
  const store::StoredCell* cell = app.loaded_cells().find(row, col);
  if (cell == nullptr || !cell->computed) return {};
  const std::string_view text = shown_part(*cell, *cell->computed.text());
  const std::optional<format::CellFormat>& cell_format = app.loaded_cells().format_of(*cell);
  if (!cell_format) return text;
  if (cell_format->date_format) {
    if (const store::CustomCell* custom =
            app.store().cell_custom(app.sheets().active_name(), row, col)) {
      auto shown = korel_datetime::accessors::format_custom_value(
          korel_core::CustomValue{custom->type_tag, custom->payload}, *cell_format->date_format);
      if (shown) {
        room = format::render(*shown, *cell_format);
        return room;
      }
    }
  }
  if (!cell_format->number) return text;
  room = format::render(text, *cell_format);
  return room;
}

std::string displayed_for(const App& app, std::uint32_t row, std::uint32_t col) {
  std::string room;
  return std::string(shown_text(app, row, col, room));
}

std::optional<std::string_view> link_of(const App& app, std::uint32_t row, std::uint32_t col) {
  const store::StoredCell* cell = app.loaded_cells().find(row, col);
  if (cell == nullptr || !cell->computed) return std::nullopt;
  std::string_view text = *cell->computed.text();
  // HYPERLINK accepts any text as its address; only one that looks like a
  // URL may be handed to the desktop's opener.
  if (cell->raw().starts_with('=')) {
    if (const auto sep = text.find(store::hyperlink::SEPARATOR); sep != std::string_view::npos) {
      text = text.substr(0, sep);
    }
  }
  if (!app::hyperlink::looks_like_url(text)) return std::nullopt;
  return text;
}

std::optional<std::string> url_for_cell(const App& app, std::uint32_t row, std::uint32_t col) {
  const std::optional<std::string_view> link = link_of(app, row, col);
  if (!link) return std::nullopt;
  return std::string(*link);
}

namespace {

bool holds_tag_of(const App& app, std::uint32_t row, std::uint32_t col,
                  std::span<const std::string_view> tags) {
  const store::CustomCell* custom = app.store().cell_custom(app.sheets().active_name(), row, col);
  return custom != nullptr && std::ranges::find(tags, custom->type_tag) != tags.end();
}

}  // namespace

bool holds_date_time(const App& app, std::uint32_t row, std::uint32_t col) {
  static constexpr std::array<std::string_view, 6> kTags = {
      korel_datetime::date::TAG,  korel_datetime::time::TAG,     korel_datetime::datetime::TAG,
      korel_datetime::zoned::TAG, korel_datetime::timezone::TAG, korel_datetime::span::TAG};
  return holds_tag_of(app, row, col, kTags);
}

bool holds_moment(const App& app, std::uint32_t row, std::uint32_t col) {
  static constexpr std::array<std::string_view, 4> kTags = {
      korel_datetime::date::TAG, korel_datetime::time::TAG, korel_datetime::datetime::TAG,
      korel_datetime::zoned::TAG};
  return holds_tag_of(app, row, col, kTags);
}

}  // namespace tabrin::app
