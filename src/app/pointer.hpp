// The clicks that act through the editor's other operations: opening the
// cursor cell's link and leaving an edit for the clicked cell. What a click
// remembers (for a double click or a drag) stays with the App.
#pragma once

#include <expected>
#include <functional>
#include <korel_core/a1.hpp>
#include <string>
#include <string_view>

namespace tabrin::app {

struct App;

/// Hands a URL to the desktop; the failure is a message for the status line.
using UrlOpener = std::function<std::expected<void, std::string>(std::string_view)>;

/// Opens the cursor cell's link through `open`: "Opened {}" or "Open
/// failed: {}"; false, the status unchanged, when it holds none.
bool open_cursor_link(App& app, const UrlOpener& open);
/// A click on another cell while editing: the edit written as Enter writes
/// it, then the cursor there; false when the write was refused and the
/// edit stays open. A failed recalculation's error stays on the status.
bool confirm_edit_and_jump(App& app, korel_core::Position cell);

}  // namespace tabrin::app
