// What a cell of the active sheet shows and holds beyond its stored text,
// read from the loaded cells and the store's custom values: the screen, the
// search, the statistics and the clipboard all read a cell through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/format.hpp"

namespace tabrin::app {

struct App;

/// The decoded format of a loaded cell; none without one.
std::optional<format::CellFormat> get_format(const App& app, std::uint32_t row, std::uint32_t col);
/// The text a cell shows: a hyperlink's label, a date under its date
/// format, a number under its number format.
std::string displayed_for(const App& app, std::uint32_t row, std::uint32_t col);
/// The same text without a copy of what the cell holds: a view of its
/// stored text when it shows that unchanged, else of `room`, where a
/// format's text is made. Valid until the cell or `room` next changes.
std::string_view shown_text(const App& app, std::uint32_t row, std::uint32_t col,
                            std::string& room);
/// The address a cell links to, when it is one that may be opened.
std::optional<std::string> url_for_cell(const App& app, std::uint32_t row, std::uint32_t col);
/// The same address as a view of the cell's text, valid until it changes.
std::optional<std::string_view> link_of(const App& app, std::uint32_t row, std::uint32_t col);
/// Whether the active sheet's cell holds a date, time, zone or span value.
bool holds_date_time(const App& app, std::uint32_t row, std::uint32_t col);
/// Whether it holds a date, a time or a date and time, zoned or not:
/// values whose text, cut, would read as another moment.
bool holds_moment(const App& app, std::uint32_t row, std::uint32_t col);

}  // namespace tabrin::app
