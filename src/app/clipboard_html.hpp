// Clipboard text of copied cells: the HTML table other spreadsheets paste
// (with the source anchor and each formula in data-sheets-* attributes) and
// its tab-separated alternative, and the reader that turns clipboard HTML
// back into a grid. Clipboard HTML comes from any program, so the reader
// never fails: it reads valid HTML as browsers do, missing pieces end the
// cell, the row or the table, and every step stays inside the text.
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

/// The raw value of the first attribute `name` (in any case) of the tag text
/// `tag`, read as HTML reads attributes: double-quoted, single-quoted or
/// bare, empty for an attribute without a value; none without it or when its
/// quote is never closed. The value is not decoded.
std::optional<std::string> extract_attr(std::string_view tag, std::string_view name);

/// `text` with its character references decoded (html_refs.hpp), as in the
/// text of a cell.
std::string decode_entities(std::string_view text);

/// The grid of the first HTML table in `html`, read as browsers read it: tag
/// and attribute names in any case, a cell or row ended by the next one or
/// by the table's end, comments and script or style text passed over. A
/// cell's text is its text with tags removed and references decoded, a <br>
/// a line break; a nested table's texts stay in its cell. A table tabrin
/// wrote (it names its data-sheets-source-anchor, the grid's anchor) keeps
/// its texts and formulas exactly. Another program's is laid out as HTML
/// lays it out (white space collapsed and trimmed, block elements ending
/// with a line break, a cell of only white space and <br> empty), its cells
/// are `typed` unless an exact value of its program says otherwise (Google
/// Sheets' data-sheets-value, LibreOffice's sdval and its text format in
/// sdnum), its formulas are kept only when they read as formulas here, and a
/// cell that is one link to an http, https or mailto address becomes a
/// HYPERLINK formula. A cell spanning columns or rows fills its top-left
/// position and leaves the others it covers empty (as far as the sheet's
/// columns reach); a row holding no cell and no covered position is skipped.
/// A cell marked as a spilled member is `spilled`. None without a table or
/// without any cell.
std::optional<PastedGrid> parse_pasted_grid(std::string_view html);

/// Whether `html` holds a table's start tag (outside comments, scripts and
/// styles), read or not.
bool holds_table(std::string_view html);

/// The HTML table of copied cells, after a declaration of its UTF-8: `text` is
/// each cell's computed text (a link's as an <a> to its address, a line
/// break as <br>), a `formula` (its raw text, beginning with "=") goes into
/// data-sheets-formula and a spilled member is marked; `anchor` is the
/// top-left cell of the copied rectangle. No newline follows the closing tag.
std::string grid_to_html(std::span<const std::vector<PastedCell>> rows,
                         korel_core::Position anchor);

/// The computed texts (a link value's label), a tab between cells and a newline
/// between rows (none after the last); a text holding a tab, a line break or a
/// double quote is quoted as spreadsheets quote it, its quotes doubled.
std::string grid_to_tsv(std::span<const std::vector<PastedCell>> rows);

}  // namespace tabrin::app
