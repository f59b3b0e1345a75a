// The `!` prompt: the typed line runs through the shell, its output becomes a
// grid, and the grid is pasted at the cursor as one undo group. Only the part
// of the grid that can land on the sheet is built; the status still reports
// the whole size. A run can be ended early through `App::shell_cancel`,
// which the prompt keys point at the terminal (Ctrl-C).
#include <fmt/format.h>

#include "app/app.hpp"
#include "shell_payload.hpp"
#include "text/utf8.hpp"

namespace tabrin {

void App::run_shell() {
  const std::string line(text::trim_white_space(edit_buffer));
  mode = Mode::of(ModeKind::Normal);
  edit_buffer.clear();
  caret = 0;
  if (line.empty()) return;
  auto output = shell::run(line, shell_cancel);
  if (!output) {
    status = fmt::format("!: {}", output.error().message());
    return;
  }
  const auto detected = shell::detect_payload(*output, shell::GridLimit::from_cursor(cursor));
  if (!detected) {
    status = "!: empty output";
    return;
  }
  const auto pasted = apply_pasted_grid(detected->grid, std::nullopt);
  if (!pasted) {
    status = fmt::format("!: {}", pasted.error().message());
    return;
  }
  // The full size, not the part built. Output never reads as a single cell
  // (every grid has a header or a second field), so no selection is filled.
  status = detected->rows == 0 && detected->cols == 0
               ? std::string("!: empty output")
               : fmt::format("!: pasted {}×{}", detected->rows, detected->cols);
}

}  // namespace tabrin
