// The `!` prompt: the typed line runs through the shell, its output becomes a
// grid, and the grid is pasted at the cursor as one undo group. Only the part
// of the grid that can land on the sheet is built; the status still reports
// the whole size. A run can be ended early through `App::shell_cancel`,
// which start-up points at the terminal (Ctrl-C).
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "app/app.hpp"
#include "shell_payload.hpp"
#include "text/utf8.hpp"

namespace tabrin {

namespace app {

bool holds_interrupt_key(std::string_view bytes) {
  // Ctrl-C as a plain byte, or as the keyboard protocol's "c with Control".
  return bytes.find('\x03') != std::string_view::npos ||
         bytes.find("\x1b[99;5u") != std::string_view::npos;
}

shell::Cancel ctrl_c_cancel(int fd) {
  return shell::Cancel{
      fd, [fd] {
        std::array<char, 256> buffer;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
          return holds_interrupt_key(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
        // A closed terminal cannot ask any more: end the run rather
        // than poll a descriptor that stays readable forever.
        return n == 0 || (errno != EAGAIN && errno != EINTR);
      }};
}

}  // namespace app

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
    status = fmt::format("!: {}", pasted.error());
    return;
  }
  // The full size, not the part built. Output never reads as a single cell
  // (every grid has a header or a second field), so no selection is filled.
  status = detected->rows == 0 && detected->cols == 0
               ? std::string("!: empty output")
               : fmt::format("!: pasted {}×{}", detected->rows, detected->cols);
}

}  // namespace tabrin
