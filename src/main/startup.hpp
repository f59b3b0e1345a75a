// Start-up of the interactive editor: the workbook the command line names
// (a file, an in-memory workbook or the tutor's lessons) is opened and the
// App built before the terminal is touched, so every failure of those steps
// is one line on standard error with the terminal as it was. Only then does
// the editor take the terminal.
#pragma once

#include <expected>
#include <string>

#include "app/app.hpp"
#include "cli/cli.hpp"

namespace tabrin::main::startup {

/// The status the tutor opens with.
inline constexpr std::string_view kTutorWelcome =
    "Welcome to tabrin tutor \u2014 read column A and follow along.";

/// The editor the command line asks for: the workbook file as typed, an
/// in-memory workbook without one, or the seeded and committed lessons for
/// `tutor` (the file is then not opened). On failure, the line for standard
/// error without its newline.
std::expected<app::App, std::string> open_editor(const cli::Cli& cli);

/// Opens the X11 clipboard for the editor's whole run, so a copy stays
/// available to other programs. It connects in the background, after the
/// first frame; the first clipboard key waits for it, and when there is no
/// display or the server cannot be reached the clipboard keys say why.
void attach_clipboard(app::App& app);

/// Opens the editor, runs it on the controlling terminal and reports a
/// failure on standard error, a termination signal with what it discarded;
/// answers the exit status.
int run_editor(const cli::Cli& cli);

}  // namespace tabrin::main::startup
