// Turning a command's standard output into a grid of cells: JSON (one value
// or one object per line), tab-separated, comma-separated, or one cell per
// line, tried in that order. Output may be up to 100 MiB, far more than the
// 26 x 1000 cells a paste can reach, so the readers build only the cells
// that fit inside a limit and count the rest: the grid's full size is still
// known for the status line. JSON is read as it streams past, never built
// whole as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <korel_core/a1.hpp>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/pasted_grid.hpp"
#include "app/shell.hpp"
#include "app/shell_json.hpp"

namespace tabrin::app::shell {

/// How many rows and columns of a grid are built.
struct GridLimit {
  std::size_t rows = std::numeric_limits<std::size_t>::max();
  std::size_t cols = std::numeric_limits<std::size_t>::max();

  /// What can land on the 1000-row, 26-column sheet with the grid's first
  /// cell at `cursor`.
  static GridLimit from_cursor(korel_core::Position cursor);
};

/// A grid clipped to a limit, with the size of the whole grid: `rows` rows,
/// the widest holding `cols` cells. Cells never carry a formula and the grid
/// never carries an anchor. Of JSON objects, `left_out_keys` counts the
/// different keys that later objects hold and the first lacks: they have no
/// column.
struct DetectedGrid {
  PastedGrid grid;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t left_out_keys = 0;
  friend bool operator==(const DetectedGrid&, const DetectedGrid&) = default;
};

/// The grid made from command output, or none for blank output.
std::optional<DetectedGrid> detect_payload(std::string_view output, GridLimit limit = {});

/// Reading ended early at the caller's request.
struct Interrupted {};

/// As above, asking `cancel` about once for every MiB read (a cancellation
/// that needs a file descriptor is asked only when it is readable).
std::expected<std::optional<DetectedGrid>, Interrupted> detect_payload(std::string_view output,
                                                                       GridLimit limit,
                                                                       const Cancel& cancel);

/// The JSON grid of the output alone: one value, else one object per line;
/// none when neither makes a grid.
std::optional<DetectedGrid> detect_json(std::string_view output, GridLimit limit = {});

/// The grid of one JSON value: an object or an array of objects gives the
/// first object's keys as a header row and one row per object (the keys
/// only later objects hold are counted, not shown); an array of
/// plain values gives a "value" header and one row per element; anything
/// else (an empty array, a first object without keys, arrays mixing objects
/// with other values or holding arrays) gives none.
std::optional<DetectedGrid> json_grid_from_value(const JsonValue& value, GridLimit limit = {});

/// The text of a value in a cell: empty for null, the number as written, the
/// string itself, compact JSON for arrays and objects.
std::string json_cell_text(const JsonValue& value);

}  // namespace tabrin::app::shell
