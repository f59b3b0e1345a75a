// Start-up of the interactive editor: see startup.hpp.
#include "main/startup.hpp"

#include <fmt/format.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <variant>
#include <x11_clipboard/x11_clipboard.hpp>

#include "app/tutor.hpp"
#include "store/store.hpp"
#include "text/display.hpp"
#include "ui/keys.hpp"
#include "ui/loop.hpp"
#include "ui/mouse.hpp"

namespace tabrin::main::startup {
namespace {

std::expected<app::App, std::string> build_app(store::Store store, std::string name) {
  auto app = app::App::create(std::move(store), std::move(name));
  if (!app) return std::unexpected(app.error().line());
  return std::move(*app);
}

std::expected<store::Store, std::string> in_memory_store() {
  auto store = store::Store::open_in_memory();
  if (!store) {
    return std::unexpected(
        fmt::format("Failed to create in-memory database: {}", store.error().message()));
  }
  return std::move(*store);
}

std::expected<app::App, std::string> open_tutor() {
  auto store = in_memory_store();
  if (!store) return std::unexpected(store.error());
  // A failed seed drops the store, which rolls its work back.
  if (auto seeded = app::tutor::seed_tutor_db(*store); !seeded) {
    return std::unexpected(fmt::format("Error: tutor seed: {}", seeded.error()));
  }
  // The lessons are the starting point, not unsaved work; an in-memory commit
  // cannot lose anything, so its failure is of no consequence.
  (void)store->commit();
  auto app = build_app(std::move(*store), "tutor");
  if (app) app->set_status(app::Status::info(std::string(kTutorWelcome)));
  return app;
}

std::expected<app::App, std::string> open_file(const std::string& path) {
  auto store = store::Store::open(path);
  if (!store) {
    return std::unexpected(
        fmt::format("Failed to open database {}: {}", text::quoted(path), store.error().message()));
  }
  // A workbook this run created goes again unless the user saves it (a
  // mistyped name, a run that fails to start): from here, and again once
  // its default sheet is committed, which is no save of the user's.
  store->remove_file_unless_saved();
  auto app = build_app(std::move(*store), path);
  if (app) app->store().remove_file_unless_saved();
  return app;
}

std::expected<app::App, std::string> open_in_memory() {
  auto store = in_memory_store();
  if (!store) return std::unexpected(store.error());
  return build_app(std::move(*store), ":memory:");
}

constexpr std::string_view kNeedsTerminal =
    "Error: the editor needs a terminal on standard input and output; "
    "for one cell's value run: tabrin eval DB CELL";

/// The editor reads keys from standard input and draws on standard output:
/// both must be the terminal.
bool on_a_terminal() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

/// The line left when a termination signal ended the editor, which then drops
/// its workbook's open transaction: what that cost the user.
std::string ended_by_signal_line(int sig, const store::Store& store) {
  const char* abbrev = sigabbrev_np(sig);
  const std::string name = abbrev ? fmt::format("SIG{}", abbrev) : fmt::format("signal {}", sig);
  if (!store.path())
    return fmt::format("tabrin ended on {}: the in-memory workbook was discarded", name);
  if (!store.dirty())
    return fmt::format("tabrin ended on {}: nothing had changed since the last :w", name);
  return fmt::format("tabrin ended on {}: changes since the last :w were discarded", name);
}

}  // namespace

void attach_clipboard(app::App& app) {
  app.registers().attach_clipboard(std::make_shared<x11clip::BackgroundX11Clipboard>());
}

std::expected<app::App, std::string> open_editor(const cli::Cli& cli) {
  if (cli.command && std::holds_alternative<cli::Command::Tutor>(cli.command->kind)) {
    return open_tutor();
  }
  if (cli.db) return open_file(*cli.db);
  return open_in_memory();
}

int run_editor(const cli::Cli& cli) {
  // Before the workbook is opened, which may create it.
  if (!on_a_terminal()) {
    fmt::print(stderr, "{}\n", kNeedsTerminal);
    return 1;
  }
  std::string failure;
  {
    // The console's signal pipe outlives the editor: a closed terminal
    // sends a hang-up to the shell and to the editor, and the shell passes
    // its own on, so another may come while the editor is dropped; caught,
    // it cannot end the process before the never-saved workbook is removed.
    auto console = ui::open_stdio_console();
    std::expected<app::App, std::string> app = open_editor(cli);
    if (!app) {
      fmt::print(stderr, "{}\n", app.error());
      return 1;
    }
    ui::IoResult ran;
    if (!console) {
      ran = std::unexpected(console.error());
    } else {
      ui::Dispatch dispatch = ui::key_dispatch((*console)->event_reader(), (*console)->signals());
      dispatch.mouse = ui::handle_mouse;
      dispatch.first_frame = attach_clipboard;
      ran = ui::run_terminal(**console, *app, dispatch);
    }
    if (!ran) {
      failure = ran.error().signal != 0 ? ended_by_signal_line(ran.error().signal, app->store())
                                        : fmt::format("Error: {}", ran.error().message());
    }
    // Dropping the editor rolls back whatever was not saved, and removes a
    // workbook file it created that was never saved.
  }
  if (!failure.empty()) {
    fmt::print(stderr, "{}\n", failure);
    return 1;
  }
  return 0;
}

}  // namespace tabrin::main::startup
