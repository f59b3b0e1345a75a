// The `:` command interpreter: the trimmed line is split into words; a lone
// row number or cell id goes there, and any other line is looked up in the
// command table by its words and their count. The handlers below either do
// the work here (the quit guard, export, settings, the `fmt` words, the
// patch recording's pause, resume and status) or call the operation that
// owns it. Every message replaces the whole status text.
#include "app/commands.hpp"

#include <fmt/format.h>

#include "app/cell_edits.hpp"
#include "app/column_commands.hpp"
#include "app/cursor_moves.hpp"
#include "app/export.hpp"
#include "app/format_commands.hpp"
#include "app/patch_commands.hpp"
#include "app/picker.hpp"
#include "app/tutor.hpp"
#include "korel_core/a1.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/display.hpp"
#include "text/utf8.hpp"

namespace tabrin::app {

std::vector<std::string_view> command_words(std::string_view line) {
  std::vector<std::string_view> words;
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

std::optional<std::string> save_caveat(const store::Saved& saved) {
  if (saved.in_journal && saved.incomplete) {
    return "the file alone is incomplete: its merge failed";
  }
  if (saved.in_journal && saved.not_held) {
    return "not held, and the file alone lacks it";
  }
  if (saved.in_journal) return "the file alone lacks it until a reader lets go";
  if (saved.not_held) return "the workbook is not held: another program is writing it";
  return std::nullopt;
}

namespace {

using Args = CommandArgs;

constexpr CommandOutcome kStay = CommandOutcome::Stay;

std::string join(Args words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

/// An optional leading "+" and decimal digits, at most `max`; none otherwise.
std::optional<std::uint64_t> read_unsigned(std::string_view word, std::uint64_t max) {
  if (word.starts_with('+')) word.remove_prefix(1);
  return text::read_decimal<std::uint64_t>(word, max);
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

// ---- sheets ----

// The active sheet comes first, with its place: a list of many sheets is
// cut at the status line's end, and the one the user stands on must show.
CommandOutcome list_sheets(App& app, Args) {
  const std::size_t active = app.sheets().active_index();
  std::string text = fmt::format("[{}] ({} of {})", app.sheets().list()[active].name, active + 1,
                                 app.sheets().list().size());
  for (std::size_t i = 0; i < app.sheets().list().size(); ++i) {
    if (i != active) text += "  " + app.sheets().list()[i].name;
  }
  app.set_status(Status::info(std::move(text)));
  return kStay;
}

CommandOutcome add_sheet(App& app, Args name_words) {
  std::string name = join(name_words);
  if (name.empty()) name = fmt::format("Sheet{}", app.sheets().list().size() + 1);
  if (app.report_write(app.add_sheet(name)))
    app.set_status(Status::success(fmt::format("Added sheet '{}'", name)));
  return kStay;
}

template <int Step>
CommandOutcome cycle_sheet(App& app, Args) {
  const std::size_t count = app.sheets().list().size();
  if (count >= 2) app.switch_sheet((count + app.sheets().active_index() + Step) % count);
  return kStay;
}

CommandOutcome first_sheet(App& app, Args) {
  app.switch_sheet(0);
  return kStay;
}

CommandOutcome last_sheet(App& app, Args) {
  app.switch_sheet(app.sheets().list().size() - 1);
  return kStay;
}

CommandOutcome delete_sheet(App& app, Args) {
  const std::string name = app.sheets().active_name();
  const auto deleted = app.delete_active_sheet();
  if (!deleted) {
    app.set_error(deleted.error().message());
  } else if (!*deleted) {
    app.set_error("Cannot delete the last sheet");
  } else {
    app.set_status(Status::success(fmt::format("Deleted sheet '{}'", name)));
  }
  return kStay;
}

CommandOutcome rename_sheet(App& app, Args name_words) {
  if (name_words.empty()) {
    app.set_status(Status::warning("Use :sheet rename <newname>"));
  } else {
    app.rename_active_sheet(join(name_words));
  }
  return kStay;
}

// ---- rows, columns and widths ----

template <bool Row>
CommandOutcome request_delete(App& app, Args) {
  Row ? app.request_delete_row() : app.request_delete_col();
  return kStay;
}

template <bool Row>
CommandOutcome insert_line(App& app, Args side_word) {
  const std::optional<InsertSide> side = app::parse_insert_side(side_word[0]);
  if (!side) {
    app.set_status(Status::warning(Row ? "Use :row ins above|below" : "Use :col ins left|right"));
    return kStay;
  }
  auto inserted = Row ? app.insert_rows_at_cursor(*side) : app.insert_cols_at_cursor(*side);
  if (app.report_write(inserted))
    app.set_status(Status::success(Row ? "Inserted row" : "Inserted column"));
  return kStay;
}

// `colwidth W` for the cursor column, `colwidth COL W` for another.
CommandOutcome colwidth(App& app, Args w) {
  if (w.size() == 1) {
    app::handle_colwidth(app, app.view().cursor().col, w[0]);
    return kStay;
  }
  const auto cell = korel_core::a1::parse_cell_id(fmt::format("{}1", text::ascii_upper(w[0])));
  if (!cell || cell->col > kLastCol) {
    app.set_status(Status::warning(fmt::format("Unknown column: {}", w[0])));
    return kStay;
  }
  app::handle_colwidth(app, cell->col, w[1]);
  return kStay;
}

// ---- saving, quitting and export ----

/// The status of a save that committed: a plain "saved" only when the file
/// alone holds it and the editor holds the workbook again.
Status saved_status(const store::Saved& saved) {
  const std::optional<std::string> caveat = save_caveat(saved);
  if (!caveat) return Status::success("saved");
  return Status::warning("saved; " + *caveat);
}

/// Commits; none, with the failure reported, when the save failed.
std::optional<store::Saved> save(App& app) {
  auto saved = app.store().commit();
  if (!saved) {
    app.report_failed_save(saved.error());
    return std::nullopt;
  }
  return *saved;
}

/// Quit, or Stay with the reason on the status line when unsaved work
/// would be lost (never in the tutor).
CommandOutcome guarded_quit(App& app) {
  if (app.workbook_name() == "tutor") return CommandOutcome::Quit;
  if (app.workbook_name() == ":memory:") {
    if (!app.modified()) return CommandOutcome::Quit;
    app.set_status(Status::warning("In-memory session — changes will be lost (add ! to override)"));
    return kStay;
  }
  if (!app.store().dirty()) return CommandOutcome::Quit;
  app.set_status(Status::warning("No write since last change (add ! to override)"));
  return kStay;
}

CommandOutcome write_workbook(App& app, Args) {
  const std::optional<store::Saved> saved = save(app);
  if (!saved) return kStay;
  if (!app.store().path()) {
    app.set_status(Status::success("In memory: nothing written to disk; :w FILE.csv exports"));
    return kStay;
  }
  app.set_status(saved_status(*saved));
  // Another program may have written right after the save.
  app.follow_store();
  return kStay;
}

CommandOutcome export_sheet(App& app, Args file) {
  export_active_sheet(app, file[0]);
  return kStay;
}

// A save's caveat stays on the status line: the way out waits for a merge
// under it and says on the terminal what is still not in the file alone.
CommandOutcome write_quit(App& app, Args) {
  const std::optional<store::Saved> saved = save(app);
  if (!saved) return kStay;
  if (app.store().path()) app.set_status(saved_status(*saved));
  return guarded_quit(app);
}

CommandOutcome write_quit_now(App& app, Args) {
  const std::optional<store::Saved> saved = save(app);
  if (!saved) return kStay;
  if (app.store().path()) app.set_status(saved_status(*saved));
  return CommandOutcome::QuitNow;
}

CommandOutcome quit(App& app, Args) {
  return guarded_quit(app);
}

CommandOutcome quit_now(App& app, Args) {
  if (auto dropped = app.store().rollback(); !dropped) {
    app.set_error(dropped.error().message());
    return kStay;
  }
  return CommandOutcome::QuitNow;
}

// ---- go-to targets ----

/// A cell id beyond the grid is refused rather than clamped onto it: such a
/// word is more often a mistyped command (`:wq1`) than a wanted cell.
bool on_grid(App& app, std::string_view id, korel_core::Position cell) {
  if (cell.row <= kLastRow && cell.col <= kLastCol) return true;
  app.set_status(Status::warning(fmt::format("No such cell: {} (A1 to {})", id,
                                             korel_core::a1::cell_id({kLastRow, kLastCol}))));
  return false;
}

/// A lone row number or cell id, which goes there; false for any other line.
bool goto_word(App& app, std::span<const std::string_view> w) {
  if (w.size() != 1) return false;
  if (const std::optional<std::uint32_t> n = read_u32(w[0])) {
    app::goto_row(app, row_of_number(*n));
    return true;
  }
  const std::string id = text::ascii_upper(w[0]);
  const auto cell = korel_core::a1::parse_cell_id(id);
  if (!cell) return false;
  if (on_grid(app, id, *cell)) app.place_cursor(cell->row, cell->col);
  return true;
}

CommandOutcome goto_target(App& app, Args target) {
  if (const std::optional<std::uint32_t> n = read_u32(target[0])) {
    app.place_cursor(row_of_number(*n), app.view().cursor().col);
    return kStay;
  }
  const std::string id = text::ascii_upper(target[0]);
  if (const auto cell = korel_core::a1::parse_cell_id(id)) {
    if (on_grid(app, id, *cell)) app.place_cursor(cell->row, cell->col);
  } else {
    app.set_status(Status::warning(fmt::format("Bad target: {}", target[0])));
  }
  return kStay;
}

// ---- formats ----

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
template <format::NumberKind Kind>
CommandOutcome number_format(App& app, Args decimals_word) {
  constexpr bool usd = Kind == format::NumberKind::Usd;
  std::uint8_t decimals = usd ? 2 : 0;
  if (!decimals_word.empty()) {
    const auto read = read_decimals(decimals_word[0]);
    if (!read) {
      app.set_status(Status::warning(fmt::format("Bad decimals (0-10): {}", decimals_word[0])));
      return kStay;
    }
    decimals = *read;
  }
  const format::NumberFormat number{Kind, decimals};
  const bool written =
      app::apply_format_update(app, [number](format::CellFormat& f) { f.number = number; });
  if (usd) report_format(app, written, fmt::format("USD format applied (decimals={})", decimals));
  return kStay;
}

template <std::int8_t Step>
CommandOutcome bump_decimals(App& app, Args) {
  app::bump_format_decimals(app, Step);
  return kStay;
}

// `fmt fg` and `fmt bg` with a colour word.
template <std::optional<format::Rgb> format::CellFormat::*Color>
CommandOutcome set_color(App& app, Args color_word) {
  const std::optional<format::Rgb> color = format::parse_color_arg(color_word[0]);
  if (!color) {
    app.set_status(Status::warning(fmt::format("Bad color: {}", color_word[0])));
    return kStay;
  }
  app::apply_format_update(app, [&](format::CellFormat& f) { f.*Color = color; });
  return kStay;
}

template <std::optional<format::Rgb> format::CellFormat::*Color>
CommandOutcome clear_color(App& app, Args) {
  app::apply_format_update(app, [](format::CellFormat& f) { (f.*Color).reset(); });
  return kStay;
}

template <bool format::CellFormat::*Style, bool On>
CommandOutcome set_style(App& app, Args) {
  app::apply_format_update(app, [](format::CellFormat& f) { f.*Style = On; });
  return kStay;
}

template <format::CellAlign Align>
CommandOutcome align(App& app, Args) {
  app::apply_format_update(app, [](format::CellFormat& f) { f.align = Align; });
  return kStay;
}

CommandOutcome clear_align(App& app, Args) {
  app::apply_format_update(app, [](format::CellFormat& f) { f.align.reset(); });
  return kStay;
}

CommandOutcome date_format(App& app, Args pattern_words) {
  if (pattern_words.empty()) {
    app.set_status(Status::warning("Use :fmt date <strftime>  (e.g. :fmt date %a %b %d)"));
    return kStay;
  }
  const std::string pattern = join(pattern_words);
  const bool written =
      app::apply_format_update(app, [&](format::CellFormat& f) { f.date_format = pattern; });
  report_format(app, written, fmt::format("Date format applied: {}", pattern));
  return kStay;
}

CommandOutcome clear_date_format(App& app, Args) {
  app::apply_format_update(app, [](format::CellFormat& f) { f.date_format.reset(); });
  return kStay;
}

CommandOutcome clear_format(App& app, Args) {
  app::clear_format_in_selection(app);
  return kStay;
}

// ---- patch recording ----

template <void (*Run)(App&, std::string_view)>
CommandOutcome patch_with_file(App& app, Args file) {
  Run(app, file[0]);
  return kStay;
}

template <void (*Run)(App&)>
CommandOutcome patch_command(App& app, Args) {
  Run(app);
  return kStay;
}

CommandOutcome patch_show(App& app, Args) {
  app.run_patch_show();
  return kStay;
}

template <store::PatchSaveMode Mode>
CommandOutcome patch_save(App& app, Args) {
  run_patch_save(app, Mode);
  return kStay;
}

void report_recording(App& app, std::string_view what) {
  if (!app.store().patch_status()) {
    app.set_status(Status::warning("no active patch"));
    return;
  }
  app.set_status(Status::success(fmt::format("patch: {}", what)));
}

CommandOutcome patch_pause(App& app, Args) {
  if (app.store().patch_status()) app.store().patch_pause();
  report_recording(app, "paused");
  return kStay;
}

CommandOutcome patch_resume(App& app, Args) {
  if (app.store().patch_status()) app.store().patch_resume();
  report_recording(app, "resumed");
  return kStay;
}

CommandOutcome patch_status(App& app, Args) {
  const std::optional<store::PatchStatus> recording = app.store().patch_status();
  app.set_status(Status::info(
      recording ? fmt::format("patch: {}{}", recording->path, recording->paused ? " (paused)" : "")
                : std::string("no active patch")));
  return kStay;
}

// ---- settings and the rest ----

template <bool On>
CommandOutcome set_mouse(App& app, Args) {
  app.set_mouse_enabled(On);
  app.set_status(Status::success(On ? "mouse capture enabled" : "mouse capture disabled"));
  return kStay;
}

CommandOutcome show_mouse(App& app, Args) {
  app.set_status(Status::info(app.mouse_enabled() ? "mouse=on" : "mouse=off"));
  return kStay;
}

CommandOutcome clear_search(App& app, Args) {
  app.clear_search();
  return kStay;
}

CommandOutcome insert_today(App& app, Args) {
  app::insert_today_literal(app);
  return kStay;
}

CommandOutcome insert_now(App& app, Args) {
  app::insert_now_literal(app);
  return kStay;
}

CommandOutcome reset_lesson(App& app, Args) {
  const auto reset = tutor::reset_active_sheet(app);
  if (!reset) {
    app.set_error(reset.error().message());
  } else {
    app.set_status(*reset ? Status::success("Lesson reset") : Status::warning("Not a tutor sheet"));
  }
  return kStay;
}

CommandOutcome help(App& app, Args) {
  app.set_status(Status::info(std::string(app::help_text())));
  return kStay;
}

// ---- the table ----

using format::CellAlign;
using format::CellFormat;
using format::NumberKind;
constexpr std::uint8_t kAny = kAnyArgs;

// No line is taken by two rows, so the order only groups them as the
// README's command table does.
constexpr Command kCommands[] = {
    {"w", {"write"}, 0, 0, write_workbook},
    {"w", {"write"}, 1, 1, export_sheet},
    {"wq", {"x"}, 0, 0, write_quit},
    {"wq!", {"x!"}, 0, 0, write_quit_now},
    {"q", {"quit"}, 0, 0, quit},
    {"q!", {"quit!"}, 0, 0, quit_now},
    {"goto", {"cell"}, 1, 1, goto_target},

    {"tabnew", {"tabe", "tabedit", "sheet new"}, 0, kAny, add_sheet},
    {"tabnext", {"tabn", "next"}, 0, 0, cycle_sheet<+1>},
    {"tabprev", {"tabp", "tabprevious", "tabN", "prev", "previous"}, 0, 0, cycle_sheet<-1>},
    {"tabfirst", {"tabfir", "tabrewind", "tabr"}, 0, 0, first_sheet},
    {"tablast", {"tabl"}, 0, 0, last_sheet},
    {"tabclose", {"tabc", "sheet del", "sheet delete"}, 0, 0, delete_sheet},
    {"sheet rename", {"sheet ren"}, 0, kAny, rename_sheet},
    {"tabs", {"sheet ls", "sheet list"}, 0, 0, list_sheets},

    {"row ins", {"row insert"}, 1, 1, insert_line<true>},
    {"col ins", {"col insert"}, 1, 1, insert_line<false>},
    {"row del", {"row delete"}, 0, 0, request_delete<true>},
    {"col del", {"col delete"}, 0, 0, request_delete<false>},
    {"colwidth", {}, 1, 2, colwidth},

    {"fmt usd", {}, 0, 1, number_format<NumberKind::Usd>},
    {"fmt percent", {}, 0, 1, number_format<NumberKind::Percent>},
    {"fmt+", {}, 0, 0, bump_decimals<+1>},
    {"fmt-", {}, 0, 0, bump_decimals<-1>},
    {"fmt bold", {}, 0, 0, set_style<&CellFormat::bold, true>},
    {"fmt nobold", {}, 0, 0, set_style<&CellFormat::bold, false>},
    {"fmt italic", {}, 0, 0, set_style<&CellFormat::italic, true>},
    {"fmt noitalic", {}, 0, 0, set_style<&CellFormat::italic, false>},
    {"fmt underline", {}, 0, 0, set_style<&CellFormat::underline, true>},
    {"fmt nounderline", {}, 0, 0, set_style<&CellFormat::underline, false>},
    {"fmt strike", {}, 0, 0, set_style<&CellFormat::strike, true>},
    {"fmt nostrike", {}, 0, 0, set_style<&CellFormat::strike, false>},
    {"fmt left", {}, 0, 0, align<CellAlign::Left>},
    {"fmt center", {}, 0, 0, align<CellAlign::Center>},
    {"fmt right", {}, 0, 0, align<CellAlign::Right>},
    {"fmt auto", {"fmt noalign"}, 0, 0, clear_align},
    {"fmt fg", {}, 1, 1, set_color<&CellFormat::fg>},
    {"fmt bg", {}, 1, 1, set_color<&CellFormat::bg>},
    {"fmt nofg", {}, 0, 0, clear_color<&CellFormat::fg>},
    {"fmt nobg", {}, 0, 0, clear_color<&CellFormat::bg>},
    {"fmt date", {}, 0, kAny, date_format},
    {"fmt nodate", {}, 0, 0, clear_date_format},
    {"fmt none", {"fmt clear"}, 0, 0, clear_format},

    {"noh", {"nohlsearch"}, 0, 0, clear_search},
    {"today", {}, 0, 0, insert_today},
    {"now", {}, 0, 0, insert_now},
    {"set mouse", {}, 0, 0, set_mouse<true>},
    {"set nomouse", {}, 0, 0, set_mouse<false>},
    {"set mouse?", {}, 0, 0, show_mouse},
    {"reset", {}, 0, 0, reset_lesson},
    {"help", {}, 0, 0, help},

    {"patch new", {}, 1, 1, patch_with_file<run_patch_new>},
    {"patch save", {}, 0, 0, patch_save<store::PatchSaveMode::Keep>},
    {"patch save --commit", {}, 0, 0, patch_save<store::PatchSaveMode::Commit>},
    {"patch save --rollback", {}, 0, 0, patch_save<store::PatchSaveMode::Rollback>},
    {"patch show", {}, 0, 0, patch_show},
    {"patch break", {}, 1, 1, patch_with_file<run_patch_break>},
    {"patch close", {}, 0, 0, patch_command<run_patch_close>},
    {"patch detach", {}, 0, 0, patch_command<run_patch_detach>},
    {"patch pause", {}, 0, 0, patch_pause},
    {"patch resume", {}, 0, 0, patch_resume},
    {"patch status", {}, 0, 0, patch_status},
    {"patch invert", {}, 0, 0, patch_command<run_patch_invert>},
    {"patch apply", {}, 1, 1, patch_with_file<run_patch_apply>},
};

/// How many of `words` the command name takes, when they begin with it.
std::optional<std::size_t> name_length(std::string_view name,
                                       std::span<const std::string_view> words) {
  std::size_t taken = 0;
  while (!name.empty()) {
    const std::size_t blank = name.find(' ');
    if (taken == words.size() || words[taken] != name.substr(0, blank)) return std::nullopt;
    ++taken;
    name = blank == std::string_view::npos ? std::string_view{} : name.substr(blank + 1);
  }
  return taken;
}

}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

std::optional<CommandMatch> find_command(std::span<const std::string_view> words) {
  for (const Command& c : kCommands) {
    const auto takes = [&](std::string_view name) -> std::optional<CommandMatch> {
      if (name.empty()) return std::nullopt;
      const std::optional<std::size_t> length = name_length(name, words);
      if (!length) return std::nullopt;
      const std::size_t args = words.size() - *length;
      if (args < c.min_args || (c.max_args != kAnyArgs && args > c.max_args)) return std::nullopt;
      return CommandMatch{&c, words.subspan(*length)};
    };
    if (auto match = takes(c.name)) return match;
    for (std::string_view alias : c.aliases) {
      if (auto match = takes(alias)) return match;
    }
  }
  return std::nullopt;
}

std::string_view help_text() {
  return "hjkl move | i/a insert | v Visual | d/c/y operators | / search | u undo | :q quit | :w "
         "file save";
}

void export_active_sheet(App& app, std::string_view file) {
  // Written for the newcomer who started without a file and wants to keep
  // the work: no export makes a workbook, a start with a file does.
  if (!app.store().path() && app::export_extension(file) == "tabrin") {
    app.set_status(Status::warning("No workbook file in memory: run tabrin FILE or :w FILE.csv"));
    return;
  }
  const auto format = app::export_format_for(file);
  if (!format) {
    app.set_error(format.error());
    return;
  }
  if (auto refused = app::refuse_workbook_file(app.store(), file); !refused) {
    app.set_error(refused.error());
    return;
  }
  const auto text = app::render_sheet_export(app.store(), app.sheets().active_name(), *format);
  // A write-back may move the cells the screen views.
  app.refresh_cells_if_moved();
  if (!text) {
    app.set_error(text.error().message());
    return;
  }
  if (auto written = app::write_file_atomically(file, *text); !written) {
    app.set_error(fmt::format("Cannot write {}: {}", text::quoted(file), written.error()));
    return;
  }
  app.set_status(Status::success(fmt::format("Wrote {}", file)));
}

CommandOutcome App::run_command() {
  const std::string line(text::trim_white_space(edit_.text()));
  mode_ = Mode::of(ModeKind::Normal);
  edit_.clear();
  if (line.empty()) return kStay;
  const std::vector<std::string_view> words = command_words(line);
  if (goto_word(*this, words)) return kStay;
  if (const std::optional<CommandMatch> match = find_command(words)) {
    return match->command->run(*this, match->args);
  }
  set_status(Status::warning(fmt::format("Unknown command: :{}", line)));
  return kStay;
}

namespace {

/// Why a save failed, in the fewest words that say it.
std::string save_failure_reason(const store::sqlite::Error& error) {
  if (store::sqlite::is_out_of_memory(error)) return "not enough memory";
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

void App::report_failed_save(const store::StoreError& error, std::string_view also) {
  const auto* failed = error.get_if<store::StoreError::SaveFailed>();
  if (failed == nullptr) {
    set_error(also.empty() ? error.message() : fmt::format("{}; {}", error.message(), also));
    return;
  }
  // A rolled-back transaction took the shown cells with it, even when the
  // store wrote them again; the undo log went with the save.
  std::string reload;
  if (failed->unsaved != store::UnsavedWork::Kept) {
    following_store_ = true;
    if (auto synced = resync_sheets(); !synced) reload = "; " + synced.error().message();
    following_store_ = false;
  }
  // What happened comes first: the status line shares its row with the mode
  // and the address.
  set_error(fmt::format("Not saved: {}; {}{}{}{}", save_failure_reason(failed->error),
                        failed->unsaved == store::UnsavedWork::Lost
                            ? "your unsaved changes were lost"
                            : "your changes are kept",
                        also.empty() ? "" : "; ", also, reload));
}

}  // namespace tabrin::app
