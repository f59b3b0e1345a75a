// The `:` commands as data: one row per command, with the words that name
// it, the other names it answers to, how many words it takes after them and
// the operation it runs. App::run_command only splits the line and looks it
// up, so a command is one row here and one line in the README's command
// table, which is checked against this one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace tabrin::app {

/// The words of a command line after the command's own words.
using CommandArgs = std::span<const std::string_view>;
using CommandAction = CommandOutcome (*)(App&, CommandArgs);

/// `max_args` of a command that takes any number of words (a name, a pattern).
inline constexpr std::uint8_t kAnyArgs = 0xFF;

struct Command {
  /// The command's words as typed, one blank between two: "w", "sheet rename".
  std::string_view name;
  /// Other names with the same effect, as `name` writes them; unused ones empty.
  std::array<std::string_view, 5> aliases{};
  std::uint8_t min_args = 0;
  std::uint8_t max_args = 0;  ///< kAnyArgs: no limit
  CommandAction run = nullptr;
};

/// Every command. One name may head several rows when their word counts do
/// not meet (`w` saves, `w FILE` exports).
std::span<const Command> commands();

/// The line split on runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> command_words(std::string_view line);

struct CommandMatch {
  const Command* command;
  CommandArgs args;
};

/// The command whose name or alias begins `words` and which takes as many
/// words as follow it; none when no command does.
std::optional<CommandMatch> find_command(std::span<const std::string_view> words);

/// Writes the active sheet's computed values as CSV or TSV by the file's
/// extension, atomically and never over the open workbook; reports.
void export_active_sheet(App& app, std::string_view file);

}  // namespace tabrin::app
