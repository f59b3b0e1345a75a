// One line of a command-line tool's output or failure. Messages quote the
// outside texts they name (text::quoted), and some carry texts that others
// made, such as SQLite's error descriptions, which may copy a corrupted
// file's bytes; written through here, whatever such a text holds stays on
// its one line and cannot drive the terminal.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "text/display.hpp"

namespace tabrin::cli {

/// Writes `text` and a line feed to `stream` and flushes it, with line breaks
/// and control characters escaped.
inline void write_line(std::FILE* stream, std::string_view text) {
  const std::string safe = text::escaped_hazards(text);
  std::fwrite(safe.data(), 1, safe.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

/// The formatted line, written as by write_line.
template <class... Args>
void line(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
  write_line(stream, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tabrin::cli
