// Command line and start-up. The parser is CLI11, whose exceptions stay in
// parse(): help and version end with 0, every usage error with 2. Each
// sub-command starts in a function of its own; the editor and the tutor are
// started through the entry the program hands in.
#include "cli/cli.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <expected>

#include "cli/lines.hpp"
#include "korel_core/a1.hpp"
#include "store/store.hpp"
#include "text/ascii.hpp"
#include "text/display.hpp"
#include "text/utf8.hpp"

namespace tabrin::cli {
namespace {

constexpr std::string_view kLongAbout =
    "A keyboard-driven terminal spreadsheet user interface with built-in SQLite storage.";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

/// Every argument value is text; bytes that are not UTF-8 are a usage error.
CLI::Validator utf8_text() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        return text::is_utf8(value) ? std::string() : std::string("the value is not valid UTF-8");
      },
      "", "UTF8");
}

/// Puts the UTF-8 check on every option of `app` and of its sub-commands
/// that takes a value, so no sub-command can take bytes that are not text.
void require_utf8_values(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    if (option->get_type_size_max() > 0) option->check(utf8_text());
  }
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    require_utf8_values(*sub);
  }
}

int dispatch(const Command& command) {
  return std::visit(Overloaded{
                        [](const Command::Eval& eval) { return run_eval(eval.db, eval.cell); },
                        [](const Command::Tutor&) { return 1; },  // the editor's, never here
                        [](const PatchOp& op) { return patch_cli::dispatch(op, stdout, stderr); },
                    },
                    command.kind);
}

}  // namespace

int run_eval(std::string_view db, std::string_view cell) {
  // ASCII only, as everywhere a cell is named: full case mapping would read
  // "ı" as I and "ß" as SS.
  const auto position = korel_core::a1::parse_cell_id(text::ascii_upper(cell));
  if (!position) {
    line(stderr, "Invalid cell reference: {}", text::quoted(cell));
    return 1;
  }
  auto store = store::Store::open_existing(db);
  if (!store) {
    line(stderr, "Failed to open database {}: {}", text::quoted(db), store.error().message());
    return 1;
  }
  auto sheets = store->list_sheets();
  if (!sheets || sheets->empty()) {
    line(stderr, "No sheets found in {}", text::quoted(db));
    return 1;
  }
  const std::string& sheet = sheets->front().name;
  // The value comes straight from the engine: a write-back would only be
  // rolled back when the store is dropped.
  auto text = store->compute_cell(sheet, position->row, position->col);
  if (!text) {
    line(stderr, "Recalculation error: {}", text.error().message());
    return 1;
  }
  if (*text) {
    // A terminal would act on the escape sequences a cell may hold (a
    // window title, the clipboard); it gets them drawn as the editor draws
    // them. A pipe or a file gets the exact bytes, as scripts read them.
    const std::string out =
        ::isatty(STDOUT_FILENO) == 1 ? text::neutralize_controls(**text) : std::move(**text);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    // A value that never reached its reader is no answer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      const int error = errno != 0 ? errno : EIO;
      line(stderr, "Failed to write the value: {}", std::strerror(error));
      return 1;
    }
  }
  return 0;
}

std::variant<Cli, int> parse(int argc, const char* const* argv) {
  CLI::App app(std::string(kAbout), "tabrin");
  app.set_version_flag("--version", std::string(kVersion));
  app.failure_message(CLI::FailureMessage::help);
  app.require_subcommand(0, 1);

  std::string db;
  CLI::Option* db_option = app.add_option("DB", db, "SQLite database file (in-memory if omitted)");

  Command::Eval eval;
  CLI::App* eval_app =
      app.add_subcommand("eval", "Evaluate a cell and print its computed value to stdout");
  eval_app->add_option("DB", eval.db, "SQLite database file")->required();
  eval_app->add_option("CELL", eval.cell, "Cell reference (e.g. A1, B34, AA10)")->required();

  CLI::App* tutor_app = app.add_subcommand(
      "tutor",
      "Open the built-in lessons in memory: one lesson per sheet, gt and gT to step through "
      "them; edits are allowed and never kept");

  PatchArgs patch;
  patch_cli::define(app, patch);

  // Set after the sub-commands, which would otherwise inherit it.
  app.footer(std::string(kLongAbout));
  require_utf8_values(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : kUsageStatus;
  }

  Cli cli;
  if (db_option->count() > 0) cli.db = db;
  if (eval_app->parsed()) cli.command = Command{std::move(eval)};
  if (tutor_app->parsed()) cli.command = Command{Command::Tutor{}};
  if (auto op = patch.op()) cli.command = Command{std::move(*op)};
  return cli;
}

bool wants_editor(const Cli& cli) {
  return !cli.command || std::holds_alternative<Command::Tutor>(cli.command->kind);
}

int run(int argc, char** argv, EditorEntry editor) {
  try {
    auto parsed = parse(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Cli& cli = std::get<Cli>(parsed);
    if (wants_editor(cli)) return editor(cli);
    return dispatch(*cli.command);
  } catch (const std::exception& error) {
    line(stderr, "Error: {}", error.what());
    return 1;
  }
}

}  // namespace tabrin::cli
