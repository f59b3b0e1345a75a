// Clipboard text of copied cells: the HTML table other spreadsheets paste
// (with the source anchor and each formula in data-sheets-* attributes) and
// its tab-separated alternative, and the reader that turns clipboard HTML
// back into a grid. Clipboard HTML comes from any program, so the reader is
// a plain text scan that never fails: missing pieces end the table, the row
// or the cell, and every search stays inside the text.
#pragma once

#include <korel_core/a1.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/pasted_grid.hpp"

namespace tabrin::app {

/// "&", "<", ">" and the double quote as entities, in that order; the
/// apostrophe stays.
std::string html_escape(std::string_view text);

/// The raw value of the first `name="..."` in `tag` (a plain, case-sensitive
/// search; only double-quoted values); none without it or its closing quote.
std::optional<std::string> extract_attr(std::string_view tag, std::string_view name);

/// Decodes &lt; &gt; &quot; &#39; and &nbsp; (as a plain space), then &amp;
/// last, so "&amp;lt;" reads "&lt;"; every other entity stays as written.
std::string decode_entities(std::string_view text);

/// The grid of the first HTML table in `html`: one row per <tr> holding at
/// least one <td> or <th>, each cell's text stripped of tags and decoded, its
/// formula from data-sheets-formula, the grid's anchor from the table's
/// data-sheets-source-anchor. None without a table or without any cell.
std::optional<PastedGrid> parse_pasted_grid(std::string_view html);

/// The HTML table of copied cells: `text` is each cell's computed text and a
/// `formula` (its raw text, beginning with "=") goes into data-sheets-formula;
/// `anchor` is the top-left cell of the copied rectangle. No newline follows
/// the closing tag.
std::string grid_to_html(std::span<const std::vector<PastedCell>> rows,
                         korel_core::Position anchor);

/// The computed texts, a tab between cells and a newline between rows (none
/// after the last); tabs and newlines inside texts are not escaped.
std::string grid_to_tsv(std::span<const std::vector<PastedCell>> rows);

}  // namespace tabrin::app
