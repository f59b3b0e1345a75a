// The program's identity as the command line shows it.
#pragma once

#include <string_view>

namespace tabrin::cli {
inline constexpr std::string_view kVersion = "0.0.1-alpha.2";
inline constexpr std::string_view kAbout = "Terminal spreadsheet backed by SQLite";
/// Entry point of the command line; returns the process exit status.
int run(int argc, char** argv);
}  // namespace tabrin::cli
