// The bridge between the editor and the OS clipboard: copying and cutting
// publish the selection as an HTML table with a tab-separated alternative,
// pasting reads a table back (or plain text into one cell). The clipboard is
// reached only through the registers' clipboard, which start-up sets and tests fill
// with an in-memory one.
//
// A cut is only a mark until a paste reads back the very table it
// published: when the clipboard holds anything else (a later copy here or
// in another program), the pending cut is dropped and its cells stay.
#include <fmt/format.h>

#include <x11_clipboard/clipboard.hpp>

#include "app/app.hpp"
#include "app/clipboard_html.hpp"
#include "app/failure_text.hpp"

namespace tabrin::app {
namespace {

constexpr std::string_view UNREAD_TABLE = "No cell of the clipboard's HTML table could be read";

std::string clipboard_error(std::string_view text) {
  return fmt::format("Clipboard error: {}", text);
}

// The status of a copy or cut of `rect`.
std::string copied_text(const CellRect& rect, bool cut) {
  const char* word = cut ? "Cut" : "Copied";
  if (rect.rows() == 1 && rect.cols() == 1) return fmt::format("{} cell", word);
  return fmt::format("{} {}x{} range", word, rect.rows(), rect.cols());
}

// The grid of clipboard text: one cell holding the whole text, tabs and line
// breaks included, with neither formula nor anchor. It is another program's,
// so it is written as typing it would be.
PastedGrid text_grid(std::string text) {
  PastedGrid grid;
  PastedCell& cell = grid.rows.emplace_back(1).front();
  cell.text = std::move(text);
  cell.typed = true;
  return grid;
}

}  // namespace

void App::copy_selection_to_clipboard(bool cut) {
  x11clip::Clipboard* clipboard = registers_.clipboard();
  if (!clipboard) {
    status_ = Status::error(clipboard_error(registers_.unavailable_reason()));
    return;
  }
  const CellRect rect = selection_rect();
  std::string html = yank_html();
  if (auto set = clipboard->set_html(html, yank_tsv()); !set) {
    status_ = Status::error(clipboard_error(set.error()));
    return;
  }
  registers_.mark_copied(rect, cut, std::move(html));
  status_ = Status::success(copied_text(rect, cut));
}

void App::paste_from_clipboard() {
  x11clip::Clipboard* clipboard = registers_.clipboard();
  if (!clipboard) {
    status_ = Status::error(clipboard_error(registers_.unavailable_reason()));
    return;
  }
  // A clipboard that cannot be reached is an error; an empty one is not.
  if (auto reached = clipboard->reachable(); !reached) {
    status_ = Status::error(clipboard_error(reached.error()));
    return;
  }
  const auto html = clipboard->get_html();
  const std::optional<CellRect> cut = registers_.cut_read_back(html ? &*html : nullptr);
  if (html) {
    if (auto grid = app::parse_pasted_grid(*html)) {
      auto pasted = apply_pasted_grid(*grid, cut);
      if (!pasted) {
        status_ = Status::error(fmt::format("Paste error: {}", failure_text(pasted.error())));
        return;
      }
      status_ = Status::success(fmt::format("Pasted {}x{} range", pasted->first, pasted->second));
      if (cut) registers_.drop_copy_mark();
      return;
    }
  }
  // A table that yields no cell is said, since its plain text may not be the
  // cells the user meant.
  const bool unread_table = html && app::holds_table(*html);
  auto text = clipboard->get_text();
  if (!text) {
    // The connection may have been lost during the reads themselves.
    if (auto reached = clipboard->reachable(); !reached) {
      status_ = Status::error(clipboard_error(reached.error()));
    } else if (unread_table) {
      status_ = Status::error(std::string(UNREAD_TABLE) + "; nothing pasted");
    }
    return;
  }
  if (text->empty()) {
    if (unread_table) status_ = Status::error(std::string(UNREAD_TABLE) + "; nothing pasted");
    return;
  }
  // Plain text is never the table a cut published, so it clears nothing.
  auto pasted = apply_pasted_grid(text_grid(std::move(*text)), std::nullopt);
  if (!pasted) {
    status_ = Status::error(fmt::format("Paste error: {}", failure_text(pasted.error())));
  } else if (unread_table) {
    status_ = Status::warning(std::string(UNREAD_TABLE) + "; pasted its text");
  } else if (pasted->first == 1 && pasted->second == 1) {
    status_ = Status::success("Pasted");
  } else {
    status_ =
        Status::success(fmt::format("Pasted into {}x{} selection", pasted->first, pasted->second));
  }
}

void App::paste_from_register_or_clipboard() {
  if (!registers_.yanked()) {
    paste_from_clipboard();
    return;
  }
  auto pasted = paste_from_register();
  if (!pasted) {
    status_ = Status::error(fmt::format("Paste error: {}", failure_text(pasted.error())));
  } else if (pasted->first == 1 && pasted->second == 1) {
    status_ = Status::success("Pasted");
  } else {
    status_ = Status::success(fmt::format("Pasted {}x{}", pasted->first, pasted->second));
  }
}

void App::sync_register_to_os_clipboard() {
  // A copy cancels a pending cut even when publishing fails: the register,
  // not the cut, is what the user copied last.
  registers_.cancel_cut();
  x11clip::Clipboard* clipboard = registers_.clipboard();
  if (!clipboard || !registers_.yanked()) return;
  // The register was just filled from the selection: its grid is the one
  // yank_html and yank_tsv would build again, twice, for a whole sheet too.
  const PastedGrid& grid = registers_.yanked()->grid;
  const Position anchor = grid.anchor.value_or(Position{0, 0});
  if (auto published =
          clipboard->set_html(app::grid_to_html(grid.rows, anchor), app::grid_to_tsv(grid.rows));
      !published) {
    // Nothing is lost: the register holds the cells and `p` pastes them. The
    // operation's own report stays on the status line; Ctrl-c reports this.
    return;
  }
}

}  // namespace tabrin::app
