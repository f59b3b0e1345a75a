// The `!` prompt: the typed line runs through the shell, its output becomes a
// grid, and the grid is pasted at the cursor as one undo group. Only the part
// of the grid that can land on the sheet is built; the status still reports
// the whole size. A run, and the reading of its output, can be ended early
// through the cancellation it is given, which the prompt keys point at the
// terminal (Ctrl-C) and at the editor's termination signals.
#include <fmt/format.h>

#include <new>

#include "app/app.hpp"
#include "app/shell_payload.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {

void App::run_shell(const shell::Cancel& cancel) {
  const std::string line(text::trim_white_space(edit_.text()));
  mode_ = Mode::of(ModeKind::Normal);
  edit_.clear();
  if (line.empty()) return;
  // The output is read and made a grid before anything is written: running
  // out of memory there changes nothing.
  std::optional<shell::DetectedGrid> detected;
  try {
    auto output = shell::run(line, cancel);
    if (!output) {
      status_ = Status::error(fmt::format("!: {}", output.error().message()));
      return;
    }
    auto read =
        shell::detect_payload(*output, shell::GridLimit::from_cursor(view_.cursor()), cancel);
    if (!read) {
      status_ = Status::info("!: cancelled");
      return;
    }
    detected = std::move(*read);
  } catch (const std::bad_alloc&) {
    status_ = Status::error("!: not enough memory for the output; nothing was pasted");
    return;
  }
  if (!detected) {
    status_ = Status::warning("!: empty output");
    return;
  }
  const auto pasted = apply_pasted_grid(detected->grid, std::nullopt);
  if (!pasted) {
    // A failure that took the transaction back took the unsaved work too.
    if (store_.take_lost_transaction()) {
      show_lost_work(pasted.error().message());
      return;
    }
    status_ = Status::error(fmt::format("!: {}{}", pasted.error().message(),
                                        pasted.error().written ? "" : "; nothing was pasted"));
    return;
  }
  // The full size, not the part built; but a single cell (one quoted CSV
  // field) may fill a selection, and then what landed is the selection.
  const bool single = detected->rows == 1 && detected->cols == 1;
  const std::size_t rows = single ? pasted->first : detected->rows;
  const std::size_t cols = single ? pasted->second : detected->cols;
  if (rows == 0 && cols == 0) {
    status_ = Status::warning("!: empty output");
    return;
  }
  const std::string size = fmt::format("!: pasted {}×{}", rows, cols);
  // Keys that only later JSON objects hold have no column: say so, briefly
  // enough to fit beside the mode and the patch badge.
  const std::size_t left_out = detected->left_out_keys;
  status_ = Status::success(left_out == 0 ? size
                                          : fmt::format("{}; {} key{} left out", size, left_out,
                                                        left_out == 1 ? "" : "s"));
}

}  // namespace tabrin::app
