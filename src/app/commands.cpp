// The `:` command interpreter: the trimmed line is split into words, matched
// against the command table by its exact words and word count, and either
// handled here (the quit guard, export, settings, go-to targets, the `fmt`
// words, the patch recording's pause, resume and status) or dispatched to
// the operation that owns it. Every message replaces the whole status text.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "app/app.hpp"
#include "app/export.hpp"
#include "app/picker.hpp"
#include "app/tutor.hpp"
#include "korel_core/a1.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace tabrin::inline app {
namespace {

using Words = std::vector<std::string_view>;
using Outcome = std::optional<CommandOutcome>;  // none: the line is no command of this group

constexpr CommandOutcome kStay = CommandOutcome::Stay;

/// The line split on runs of Unicode white space, empty pieces dropped.
Words split_words(std::string_view line) {
  Words words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const text::Decoded d = text::decode_utf8(line, i);
    if (d.valid && text::is_white_space(d.code_point)) {
      if (i > start) words.push_back(line.substr(start, i - start));
      i += d.length;
      start = i;
    } else {
      i += d.length;
    }
  }
  if (i > start) words.push_back(line.substr(start, i - start));
  return words;
}

std::string join(const Words& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

/// An optional leading "+" and decimal digits, at most `max`; none otherwise.
std::optional<std::uint64_t> read_unsigned(std::string_view word, std::uint64_t max) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> read_u32(std::string_view word) {
  auto value = read_unsigned(word, 0xFFFFFFFFu);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

/// A 1-based row number as the 0-based row; 0 also means the first row.
std::uint32_t row_of_number(std::uint32_t n) {
  return n == 0 ? 0 : n - 1;
}

bool is_any(std::string_view word, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (word == n) return true;
  }
  return false;
}

// ---- sheets ----

Outcome sheet_listing(App& app, const Words& w) {
  const bool listing = (w.size() == 1 && w[0] == "tabs") ||
                       (w.size() == 2 && w[0] == "sheet" && is_any(w[1], {"ls", "list"}));
  if (!listing) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < app.sheet_list().size(); ++i) {
    if (i > 0) text += "  ";
    const std::string& name = app.sheet_list()[i].name;
    text += i == app.active_sheet_index() ? fmt::format("[{}]", name) : name;
  }
  app.set_status(Status::info(std::move(text)));
  return kStay;
}

void add_sheet_named(App& app, std::string name) {
  if (name.empty()) name = fmt::format("Sheet{}", app.sheet_list().size() + 1);
  if (!app.report_write(app.add_sheet(name))) return;
  app.set_status(Status::success(fmt::format("Added sheet '{}'", name)));
}

void delete_active(App& app) {
  const std::string name = app.active_sheet_name();
  const auto deleted = app.delete_active_sheet();
  if (!deleted) {
    app.set_error(deleted.error().message());
    return;
  }
  if (!*deleted) {
    app.set_error("Cannot delete the last sheet");
    return;
  }
  app.set_status(Status::success(fmt::format("Deleted sheet '{}'", name)));
}

Outcome sheet_commands(App& app, const Words& w) {
  const std::size_t n = w.size();
  const std::size_t count = app.sheet_list().size();
  if (is_any(w[0], {"tabnew", "tabe", "tabedit"})) {
    add_sheet_named(app, join(w, 1));
  } else if (n >= 2 && w[0] == "sheet" && w[1] == "new") {
    add_sheet_named(app, join(w, 2));
  } else if (n == 1 && is_any(w[0], {"tabnext", "tabn", "next"})) {
    if (count >= 2) app.switch_sheet((app.active_sheet_index() + 1) % count);
  } else if (n == 1 &&
             is_any(w[0], {"tabprev", "tabp", "tabprevious", "tabN", "prev", "previous"})) {
    if (count >= 2) app.switch_sheet((count + app.active_sheet_index() - 1) % count);
  } else if (n == 1 && is_any(w[0], {"tabfirst", "tabfir", "tabrewind", "tabr"})) {
    app.switch_sheet(0);
  } else if (n == 1 && is_any(w[0], {"tablast", "tabl"})) {
    app.switch_sheet(count - 1);
  } else if ((n == 1 && is_any(w[0], {"tabclose", "tabc"})) ||
             (n == 2 && w[0] == "sheet" && is_any(w[1], {"del", "delete"}))) {
    delete_active(app);
  } else if (n >= 2 && w[0] == "sheet" && is_any(w[1], {"rename", "ren"})) {
    if (n == 2) {
      app.set_status(Status::warning("Use :sheet rename <newname>"));
    } else {
      app.rename_active_sheet(join(w, 2));
    }
  } else {
    return sheet_listing(app, w);
  }
  return kStay;
}

// ---- rows, columns and widths ----

Outcome row_col_commands(App& app, const Words& w) {
  if (w.size() < 2 || !is_any(w[0], {"row", "col"})) return std::nullopt;
  const bool row = w[0] == "row";
  if (w.size() == 2 && is_any(w[1], {"del", "delete"})) {
    row ? app.request_delete_row() : app.request_delete_col();
    return kStay;
  }
  if (w.size() != 3 || !is_any(w[1], {"ins", "insert"})) return std::nullopt;
  const std::optional<InsertSide> side = app::parse_insert_side(w[2]);
  if (!side) {
    app.set_status(Status::warning(row ? "Use :row ins above|below" : "Use :col ins left|right"));
    return kStay;
  }
  auto inserted = row ? app.insert_rows_at_cursor(*side) : app.insert_cols_at_cursor(*side);
  if (app.report_write(inserted))
    app.set_status(Status::success(row ? "Inserted row" : "Inserted column"));
  return kStay;
}

Outcome colwidth_command(App& app, const Words& w) {
  if (w[0] != "colwidth" || (w.size() != 2 && w.size() != 3)) return std::nullopt;
  if (w.size() == 2) {
    app.handle_colwidth(app.cursor().col, w[1]);
    return kStay;
  }
  const auto cell = korel_core::a1::parse_cell_id(fmt::format("{}1", text::ascii_upper(w[1])));
  if (!cell || cell->col > kLastCol) {
    app.set_status(Status::warning(fmt::format("Unknown column: {}", w[1])));
    return kStay;
  }
  app.handle_colwidth(cell->col, w[2]);
  return kStay;
}

// ---- saving, quitting and export ----

Outcome write_quit_commands(App& app, const Words& w) {
  if (w.size() == 2 && is_any(w[0], {"w", "write"})) {
    app.export_active_sheet(w[1]);
    return kStay;
  }
  if (w.size() != 1) return std::nullopt;
  const std::string_view word = w[0];
  if (is_any(word, {"w", "write", "wq", "x", "wq!", "x!"})) {
    if (auto saved = app.store().commit(); !saved) {
      app.report_failed_save(saved.error());
      return kStay;
    }
    if (is_any(word, {"w", "write"})) {
      app.set_status(Status::success("saved"));
      // Another program may have written right after the save.
      app.follow_store();
      return kStay;
    }
    return is_any(word, {"wq", "x"}) ? app.guarded_quit() : CommandOutcome::QuitNow;
  }
  if (is_any(word, {"q", "quit"})) return app.guarded_quit();
  if (is_any(word, {"q!", "quit!"})) {
    if (auto dropped = app.store().rollback(); !dropped) {
      app.set_error(dropped.error().message());
      return kStay;
    }
    return CommandOutcome::QuitNow;
  }
  return std::nullopt;
}

// ---- go-to targets ----

// A lone row number or cell id; any other word goes on to the other commands.
Outcome goto_word(App& app, const Words& w) {
  if (w.size() != 1) return std::nullopt;
  if (const std::optional<std::uint32_t> n = read_u32(w[0])) {
    app.goto_row(row_of_number(*n));
  } else if (const auto cell = korel_core::a1::parse_cell_id(text::ascii_upper(w[0]))) {
    app.jump_cursor_to(cell->row, cell->col);
  } else {
    return std::nullopt;
  }
  return kStay;
}

Outcome goto_command(App& app, const Words& w) {
  if (w.size() != 2 || !is_any(w[0], {"goto", "cell"})) return std::nullopt;
  if (const std::optional<std::uint32_t> n = read_u32(w[1])) {
    app.place_cursor(row_of_number(*n), app.cursor().col);
  } else if (const auto cell = korel_core::a1::parse_cell_id(text::ascii_upper(w[1]))) {
    app.place_cursor(cell->row, cell->col);
  } else {
    app.set_status(Status::warning(fmt::format("Bad target: {}", w[1])));
  }
  return kStay;
}

// ---- formats ----

using FormatChange = void (*)(format::CellFormat&);

struct FormatWord {
  std::string_view word;
  FormatChange change;
};

// The `fmt` words that take no argument and set no message of their own.
constexpr FormatWord kFormatWords[] = {
    {"bold", [](format::CellFormat& f) { f.bold = true; }},
    {"nobold", [](format::CellFormat& f) { f.bold = false; }},
    {"italic", [](format::CellFormat& f) { f.italic = true; }},
    {"noitalic", [](format::CellFormat& f) { f.italic = false; }},
    {"underline", [](format::CellFormat& f) { f.underline = true; }},
    {"nounderline", [](format::CellFormat& f) { f.underline = false; }},
    {"strike", [](format::CellFormat& f) { f.strike = true; }},
    {"nostrike", [](format::CellFormat& f) { f.strike = false; }},
    {"left", [](format::CellFormat& f) { f.align = format::CellAlign::Left; }},
    {"center", [](format::CellFormat& f) { f.align = format::CellAlign::Center; }},
    {"right", [](format::CellFormat& f) { f.align = format::CellAlign::Right; }},
    {"auto", [](format::CellFormat& f) { f.align.reset(); }},
    {"noalign", [](format::CellFormat& f) { f.align.reset(); }},
    {"nofg", [](format::CellFormat& f) { f.fg.reset(); }},
    {"nobg", [](format::CellFormat& f) { f.bg.reset(); }},
    {"nodate", [](format::CellFormat& f) { f.date_format.reset(); }},
};

/// A decimals word: an unsigned 8-bit number (optional "+", digits) of at most 10.
std::optional<std::uint8_t> read_decimals(std::string_view word) {
  const auto value = read_unsigned(word, 0xFF);
  if (!value || *value > 10) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// A format command's own message, set only when the operation wrote.
void report_format(App& app, bool written, std::string message) {
  if (written) app.set_status(Status::success(std::move(message)));
}

// `fmt usd` and `fmt percent` with an optional decimals word.
void number_format(App& app, const Words& w) {
  const bool usd = w[1] == "usd";
  std::uint8_t decimals = usd ? 2 : 0;
  if (w.size() == 3) {
    const auto read = read_decimals(w[2]);
    if (!read) {
      app.set_status(Status::warning(fmt::format("Bad decimals (0-10): {}", w[2])));
      return;
    }
    decimals = *read;
  }
  const format::NumberFormat number{usd ? format::NumberKind::Usd : format::NumberKind::Percent,
                                    decimals};
  const bool written =
      app.apply_format_update([number](format::CellFormat& f) { f.number = number; });
  if (usd) report_format(app, written, fmt::format("USD format applied (decimals={})", decimals));
}

// `fmt fg` and `fmt bg` with a colour word.
void color_format(App& app, const Words& w) {
  const std::optional<format::Rgb> color = format::parse_color_arg(w[2]);
  if (!color) {
    app.set_status(Status::warning(fmt::format("Bad color: {}", w[2])));
    return;
  }
  const bool background = w[1] == "bg";
  app.apply_format_update([&](format::CellFormat& f) { (background ? f.bg : f.fg) = color; });
}

void date_format(App& app, const Words& w) {
  if (w.size() == 2) {
    app.set_status(Status::warning("Use :fmt date <strftime>  (e.g. :fmt date %a %b %d)"));
    return;
  }
  const std::string pattern = join(w, 2);
  const bool written =
      app.apply_format_update([&](format::CellFormat& f) { f.date_format = pattern; });
  report_format(app, written, fmt::format("Date format applied: {}", pattern));
}

Outcome format_commands(App& app, const Words& w) {
  if (w.size() == 1 && is_any(w[0], {"fmt+", "fmt-"})) {
    app.bump_format_decimals(w[0] == "fmt+" ? 1 : -1);
    return kStay;
  }
  if (w.size() < 2 || w[0] != "fmt") return std::nullopt;
  const std::string_view sub = w[1];
  if (is_any(sub, {"usd", "percent"}) && w.size() <= 3) {
    number_format(app, w);
  } else if (is_any(sub, {"fg", "bg"}) && w.size() == 3) {
    color_format(app, w);
  } else if (sub == "date") {
    date_format(app, w);
  } else if (w.size() != 2) {
    return std::nullopt;
  } else if (is_any(sub, {"none", "clear"})) {
    app.clear_format_in_selection();
  } else {
    const auto* found = std::find_if(std::begin(kFormatWords), std::end(kFormatWords),
                                     [&](const FormatWord& f) { return f.word == sub; });
    if (found == std::end(kFormatWords)) return std::nullopt;
    app.apply_format_update(found->change);
  }
  return kStay;
}

// ---- patch recording ----

void report_recording(App& app, std::string_view what) {
  if (!app.store().patch_status()) {
    app.set_status(Status::warning("no active patch"));
    return;
  }
  app.set_status(Status::success(fmt::format("patch: {}", what)));
}

Outcome patch_commands(App& app, const Words& w) {
  if (w.size() < 2 || w[0] != "patch") return std::nullopt;
  const std::string_view sub = w[1];
  if (w.size() == 3 && is_any(sub, {"new", "apply", "break"})) {
    if (sub == "new") app.run_patch_new(w[2]);
    if (sub == "apply") app.run_patch_apply(w[2]);
    if (sub == "break") app.run_patch_break(w[2]);
  } else if (sub == "save" && w.size() == 2) {
    app.run_patch_save(PatchSaveMode::Keep);
  } else if (sub == "save" && w.size() == 3 && is_any(w[2], {"--commit", "--rollback"})) {
    app.run_patch_save(w[2] == "--commit" ? PatchSaveMode::Commit : PatchSaveMode::Rollback);
  } else if (w.size() != 2) {
    return std::nullopt;
  } else if (sub == "show") {
    app.run_patch_show();
  } else if (sub == "close") {
    app.run_patch_close();
  } else if (sub == "detach") {
    app.run_patch_detach();
  } else if (sub == "invert") {
    app.run_patch_invert();
  } else if (sub == "pause") {
    if (app.store().patch_status()) app.store().patch_pause();
    report_recording(app, "paused");
  } else if (sub == "resume") {
    if (app.store().patch_status()) app.store().patch_resume();
    report_recording(app, "resumed");
  } else if (sub == "status") {
    const std::optional<PatchStatus> recording = app.store().patch_status();
    app.set_status(Status::info(recording ? fmt::format("patch: {}{}", recording->path,
                                                        recording->paused ? " (paused)" : "")
                                          : std::string("no active patch")));
  } else {
    return std::nullopt;
  }
  return kStay;
}

// ---- settings and the rest ----

Outcome misc_commands(App& app, const Words& w) {
  if (w.size() == 2 && w[0] == "set") {
    if (w[1] == "mouse") {
      app.set_mouse_enabled(true);
      app.set_status(Status::success("mouse capture enabled"));
    } else if (w[1] == "nomouse") {
      app.set_mouse_enabled(false);
      app.set_status(Status::success("mouse capture disabled"));
    } else if (w[1] == "mouse?") {
      app.set_status(Status::info(app.mouse_enabled() ? "mouse=on" : "mouse=off"));
    } else {
      return std::nullopt;
    }
    return kStay;
  }
  if (w.size() != 1) return std::nullopt;
  const std::string_view word = w[0];
  if (is_any(word, {"noh", "nohlsearch"})) {
    app.clear_search();
  } else if (word == "today") {
    app.insert_today_literal();
  } else if (word == "now") {
    app.insert_now_literal();
  } else if (word == "reset") {
    const auto reset = tutor::reset_active_sheet(app);
    if (!reset) {
      app.set_error(reset.error().message());
    } else {
      app.set_status(*reset ? Status::success("Lesson reset")
                            : Status::warning("Not a tutor sheet"));
    }
  } else if (word == "help") {
    app.set_status(Status::info(std::string(app::help_text())));
  } else {
    return std::nullopt;
  }
  return kStay;
}

}  // namespace

std::string_view help_text() {
  return "hjkl move | i/a insert | v Visual | d/c/y operators | / search | u undo | :q quit | :w "
         "file save";
}

CommandOutcome App::run_command() {
  const std::string line(text::trim_white_space(edit_buffer_));
  mode_ = Mode::of(ModeKind::Normal);
  edit_buffer_.clear();
  caret_ = 0;
  if (line.empty()) return kStay;
  const Words words = split_words(line);
  using Group = Outcome (*)(App&, const Words&);
  for (Group group :
       {goto_word, sheet_commands, row_col_commands, colwidth_command, write_quit_commands,
        goto_command, format_commands, patch_commands, misc_commands}) {
    if (const Outcome outcome = group(*this, words)) return *outcome;
  }
  set_status(Status::warning(fmt::format("Unknown command: :{}", line)));
  return kStay;
}

CommandOutcome App::guarded_quit() {
  if (workbook_name_ == "tutor") return CommandOutcome::Quit;
  if (workbook_name_ == ":memory:") {
    if (!modified_) return CommandOutcome::Quit;
    set_status(Status::warning("In-memory session — changes will be lost (add ! to override)"));
    return kStay;
  }
  if (!store_.dirty()) return CommandOutcome::Quit;
  set_status(Status::warning("No write since last change (add ! to override)"));
  return kStay;
}

void App::export_active_sheet(std::string_view file) {
  const auto format = app::export_format_for(file);
  if (!format) {
    set_error(format.error());
    return;
  }
  if (auto refused = app::refuse_workbook_file(store_, file); !refused) {
    set_error(refused.error());
    return;
  }
  const auto text = app::render_sheet_export(store_, active_sheet_name(), *format);
  // A write-back may move the cells the screen views.
  refresh_cells_if_moved();
  if (!text) {
    set_error(text.error().message());
    return;
  }
  if (auto written = app::write_file_atomically(file, *text); !written) {
    set_error(written.error());
    return;
  }
  set_status(Status::success(fmt::format("Wrote {}", file)));
}

namespace {

/// Why a save failed, in the fewest words that say it.
std::string save_failure_reason(const sqlite::Error& error) {
  switch (error.code & 0xff) {
    case SQLITE_FULL:
      return "disk full";
    case SQLITE_READONLY:
      return "the workbook file is read-only";
    default:
      return error.message;
  }
}

}  // namespace

void App::report_failed_save(const StoreError& error, std::string_view also) {
  const auto* failed = error.get_if<StoreError::SaveFailed>();
  if (failed == nullptr) {
    set_error(also.empty() ? error.message() : fmt::format("{}; {}", error.message(), also));
    return;
  }
  // A rolled-back transaction took the shown cells with it, even when the
  // store wrote them again; the undo log went with the save.
  std::string reload;
  if (failed->unsaved != UnsavedWork::Kept) {
    following_store_ = true;
    if (auto synced = resync_sheets(); !synced) reload = "; " + synced.error().message();
    following_store_ = false;
  }
  // What happened comes first: the status line shares its row with the mode
  // and the address.
  set_error(fmt::format("Not saved: {}; {}{}{}{}", save_failure_reason(failed->error),
                        failed->unsaved == UnsavedWork::Lost ? "your unsaved changes were lost"
                                                             : "your changes are kept",
                        also.empty() ? "" : "; ", also, reload));
}

}  // namespace tabrin::inline app
