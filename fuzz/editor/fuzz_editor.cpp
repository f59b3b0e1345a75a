// The editor core driven by outside key presses. The input becomes keys handed
// to the real key map of the current mode, as the event loop does: printable
// and Unicode characters, named keys with modifiers, Control letters, and at
// the `:` prompt whole commands from a fixed list (file arguments name only a
// private temporary folder; no `!`, no opening of links). Oracles, after every
// key that writes and every few keys besides: the loaded cells, widths and
// sheet list are what the database holds (a cycle standing too, which the
// editor knows of);
// every change of cells is recorded in one undo group per key, whose steps
// name the state before the action; undo and redo put back exactly the
// state recorded around the action they take back; and, at the end, undo
// walks back to the state after the last event that ended the history, and
// redo forward again.
// An input whose first byte is 0xf8 or above starts from a workbook whose
// cells hold texts and formats that are not UTF-8, as a file written
// elsewhere may: every state is compared byte for byte, so undo, redo,
// pastes and patches must carry each of those bytes exactly.
// An input whose first byte is 0xe8 to 0xf7 runs on a workbook file through
// a disk that fails on cue: from a key the next byte picks, the disk is full
// for a few keys (every write still goes in, no save reports success, and a
// failed save keeps the work), another program writes a cell right after
// the next save (the editor must read it again and show it), or between two
// keys the file is moved, or another workbook renamed over its name (after
// a move, the moved file alone holds every save; a replacement is never
// written, while the editor runs nor after it closes). A first byte from
// 0xf0 on has a reader hold the file from that key through the next save:
// the save never says a plain "saved" the file alone lacks, and once the
// reader lets go the retry an idle editor makes leaves the file alone
// holding it.
// The database passes its integrity and foreign-key checks every few keys.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <korel_core/dag.hpp>
#include <korel_core/error.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <term/event.hpp>
#include <vector>
#include <x11_clipboard/clipboard.hpp>

#include "app/app.hpp"
#include "full_disk_vfs.hpp"
#include "store/extensions.hpp"
#include "store/kept_sheet.hpp"
#include "store_access.hpp"
#include "text/utf8.hpp"
#include "ui/keys.hpp"

namespace tabrin {
namespace {

using term::Key;
using term::KeyCode;
using term::Mod;

constexpr std::size_t kMaxKeys = 300;
constexpr std::size_t kIntegrityEvery = 16;
// A key that wrote nothing (no row of the store's connection changed, no
// transaction ended, no fault, no command) has its whole state compared only
// every few keys: reading and comparing every cell after each cursor move
// costs a filled sheet most of a second a key.
constexpr std::size_t kQuietCheckEvery = 8;
/// A first input byte from this one on seeds the workbook with bytes_seed.
constexpr std::uint8_t kSeedMarker = 0xf8;
/// A first input byte from this one to kSeedMarker runs on a failing disk.
constexpr std::uint8_t kFaultMarker = 0xe8;
/// A first input byte from this one to kSeedMarker has a reader hold on.
constexpr std::uint8_t kReaderMarker = 0xf0;

/// The disk every faulty input's workbook lives on, registered once.
testing_support::FullDiskVfs& faulty_disk() {
  static testing_support::FullDiskVfs vfs("tabrin-fuzz-disk");
  return vfs;
}

/// What goes wrong, from which key on.
struct Fault {
  enum class Kind : std::uint8_t { Full, ForeignWriter, NameTaken, Reader };
  Kind kind = Kind::Full;
  std::size_t at_key = 0;
  std::size_t keys = 1;  ///< how long the disk stays full
  /// NameTaken: another workbook is renamed over the name, else the file moves.
  bool replaced = false;

  static Fault of(std::uint8_t byte) {
    Fault f;
    f.kind = byte < 0x80 ? Kind::Full : byte < 0xc0 ? Kind::ForeignWriter : Kind::NameTaken;
    f.at_key = byte % 32;
    f.keys = (byte >> 5) % 4 + 1;
    f.replaced = ((byte >> 5) & 1) != 0;
    return f;
  }
  /// A reader that begins holding at the key `byte` picks.
  static Fault reader_at(std::uint8_t byte) {
    Fault f;
    f.kind = Kind::Reader;
    f.at_key = byte % 32;
    return f;
  }
};

// ---- the private folder for every file a command names ----

/// A folder made once per process, emptied before each input so that a
/// patch written by one input is never read by another. Every process's
/// folder lies under one root and is named for its process id: a run that
/// libFuzzer cuts off (a time-out or the memory limit end it with _exit) or
/// that a failed check aborts runs no destructor, so each process first
/// removes the folders of processes that no longer run.
class PrivateFolder {
 public:
  PrivateFolder() {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("tabrin-fuzz-editor-" + std::to_string(::getuid()));
    remove_abandoned(root);
    std::error_code error;
    std::string pattern;
    // The root goes when its last folder does: another process may take it
    // away between making it and making the folder in it, so that is tried again.
    for (int attempt = 0;; ++attempt) {
      std::filesystem::create_directories(root, error);
      pattern = (root / (std::to_string(::getpid()) + "-XXXXXX")).string();
      if (::mkdtemp(pattern.data()) != nullptr) break;
      if (errno != ENOENT || attempt == 8) {
        std::perror("mkdtemp");
        std::abort();
      }
    }
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    // Nothing is left in the temporary directory: the root goes once empty
    // (removing a folder that still holds another's fails, and it stays).
    std::filesystem::remove(std::filesystem::path(path_).parent_path(), ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  void empty() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  const std::string& path() const { return path_; }

 private:
  /// Removes the folders under `root` whose process has ended. A folder of a
  /// process that still runs, or that belongs to another user, stays.
  static void remove_abandoned(const std::filesystem::path& root) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
      const std::string name = entry.path().filename().string();
      pid_t pid = 0;
      const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (ec != std::errc() || end == name.data() + name.size() || *end != '-' || pid <= 0) {
        continue;
      }
      if (::kill(pid, 0) != 0 && errno == ESRCH) {
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
  }

  std::string path_;
};

const PrivateFolder& private_folder() {
  static const PrivateFolder folder;
  return folder;
}

// ---- the `:` commands ----

// %D is the private folder, %W a word taken from the input (no white space,
// so it can never become a second argument).
constexpr std::string_view kCommands[] = {
    "w",
    "write",
    "w %D/out.csv",
    "w %D/out.tsv",
    "w %D/out.txt",
    "q",
    "q!",
    "wq",
    "x",
    "tabnew",
    "tabnew %W",
    "sheet new %W",
    "tabnext",
    "tabprev",
    "tabfirst",
    "tablast",
    "tabclose",
    "sheet del",
    "sheet rename %W",
    "sheet rename",
    "tabs",
    "row ins above",
    "row ins below",
    "col ins left",
    "col ins right",
    "row del",
    "col del",
    "row ins sideways",
    "colwidth 5",
    "colwidth auto",
    "colwidth 80",
    "colwidth 0",
    "colwidth B 12",
    "colwidth %W",
    "goto 5",
    "goto C3",
    "7",
    "B2",
    "cell Z1000",
    "goto %W",
    "fmt bold",
    "fmt nobold",
    "fmt italic",
    "fmt underline",
    "fmt strike",
    "fmt center",
    "fmt right",
    "fmt noalign",
    "fmt usd",
    "fmt usd 0",
    "fmt percent",
    "fmt percent 3",
    "fmt fg red",
    "fmt bg #00ff00",
    "fmt nofg",
    "fmt date %Y-%m-%d",
    "fmt date %W",
    "fmt nodate",
    "fmt none",
    "fmt+",
    "fmt-",
    "patch new %D/a.kpatch",
    "patch new %D/b.kpatch",
    "patch apply %D/a.kpatch",
    "patch apply %D/b.kpatch",
    "patch apply %D/none.kpatch",
    "patch break %D/b.kpatch",
    "patch save",
    "patch save --commit",
    "patch save --rollback",
    "patch show",
    "patch close",
    "patch detach",
    "patch invert",
    "patch pause",
    "patch resume",
    "patch status",
    "set mouse",
    "noh",
    "today",
    "now",
    "reset",
    "help",
    "%W",
    "",
};

/// Commands after which cells or sheets may change without an undo group:
/// they end the history, or (patches) change the workbook outside it.
bool may_change_unrecorded(std::string_view line) {
  constexpr std::string_view kPrefixes[] = {
      "tabnew",  "sheet new", "tabclose",    "sheet del",    "sheet rename",
      "row ins", "col ins",   "patch apply", "patch invert", "patch save --rollback",
  };
  for (std::string_view p : kPrefixes) {
    if (line.starts_with(p)) return true;
  }
  return false;
}

// Characters of a %W word: letters, digits, punctuation that means something
// to formulas, dates and names, and a few characters outside ASCII.
constexpr std::string_view kWordChars[] = {
    "a", "b", "Z", "0", "1", "9",  "'", "\"",     "_",      "-",  ".",  "=",  "#", "%", "$", "!",
    ":", "(", ")", "é", "ß", "中", "😀", "Sheet1", "Sheet2", "A1", "%Y", "%H", "x", ";", "[", "\\",
};

// ---- the workbook an input may start from ----

/// Cells around A1, where the keys land first, holding invalid lead bytes,
/// cut-short and overlong sequences, an encoded surrogate, a NUL and a
/// formula and a format with a bad byte, beside valid text.
std::vector<tabrin::store::CellChange> bytes_seed() {
  return {
      {0, 0, "A\xff\x42", std::nullopt},
      {0, 1, "x\xc3", std::string("{\"b\":true,\"df\":\"%Y\xff\"}")},
      {0, 2, "=A1&\"\xfe\"&B1", std::nullopt},
      {1, 0, "\xed\xa0\x80", std::nullopt},
      {1, 1, "\xc0\xaf 12", std::string("{\"i\":true}")},
      {1, 2, std::string("\x80\0\xc3\xa9", 4), std::nullopt},
      {2, 0, "\xf0\x9f\x98", std::nullopt},
      {2, 1, "=LEN(A2)", std::nullopt},
  };
}

// ---- the keys ----

constexpr KeyCode kNamed[] = {
    KeyCode::Esc,       KeyCode::Enter,    KeyCode::Tab,  KeyCode::BackTab,
    KeyCode::Backspace, KeyCode::Delete,   KeyCode::Up,   KeyCode::Down,
    KeyCode::Left,      KeyCode::Right,    KeyCode::Home, KeyCode::End,
    KeyCode::PageUp,    KeyCode::PageDown, KeyCode::F,    KeyCode::Insert,
};

constexpr char32_t kUnicode[] = {
    U'é',      U'ß',      U'Σ',          U'ς',      U'中', U'😀',      U'\u0301', U'\u00a0',
    U'\u2028', U'\u200b', U'\u3000',     U'ﬃ',      U'İ',  U'\ufeff', U'\0',     U'\x7f',
    U'\x1b',   U'\t',     U'\n',         U'\r',     U'€',  U'¥',      U'٣',      U'Ⅻ',
    U'Å',      U'ǅ',      U'\U0010ffff', U'\ufffd', U'·',  U'‐',      U'−',      U'％',
};

Key named(std::uint8_t index, Mod mods) {
  const KeyCode code = kNamed[index % std::size(kNamed)];
  return code == KeyCode::F ? term::fkey(2, mods) : term::key(code, mods);
}

/// The key one input byte stands for outside the `:` prompt.
Key key_of(std::uint8_t b) {
  if (b < 0x1a) return term::chr(static_cast<char32_t>(U'a' + b), Mod::Ctrl);
  switch (b) {
    case 0x1a:
      return term::chr(U'=', Mod::Ctrl);
    case 0x1b:
      return term::key(KeyCode::Esc);
    case 0x1c:
      return term::chr(U'z', Mod::Ctrl | Mod::Shift);
    case 0x1d:
      return term::chr(U':', Mod::Ctrl);
    case 0x1e:
      return term::key(KeyCode::PageUp, Mod::Ctrl);
    case 0x1f:
      return term::key(KeyCode::PageDown, Mod::Ctrl);
    case 0x7f:
      return term::key(KeyCode::Backspace);
    default:
      break;
  }
  if (b < 0x7f) {
    const bool upper = b >= 'A' && b <= 'Z';
    return term::chr(static_cast<char32_t>(b), upper ? Mod::Shift : Mod::None);
  }
  if (b < 0x90) return named(b & 15, Mod::None);
  if (b < 0xa0) return named(b & 15, Mod::Shift);
  if (b < 0xb0) return named(b & 15, Mod::Ctrl);
  if (b < 0xc0) return named(b & 15, Mod::Ctrl | Mod::Shift);
  if (b < 0xe0) return term::chr(kUnicode[b - 0xc0]);
  return term::key(b < 0xf0 ? KeyCode::Enter : KeyCode::Esc);
}

/// Keys that may open a shell or a link: `!` anywhere in normal and visual
/// mode, and `o` after `g`.
bool is_refused(const tabrin::app::App& app, const Key& key) {
  if (!app.mode().is(tabrin::app::ModeKind::Normal) &&
      !app.mode().is(tabrin::app::ModeKind::Visual))
    return false;
  if (key.code != KeyCode::Char) return false;
  if (key.ch == U'!') return true;
  return app.pending().prefix() == tabrin::app::Prefix::G && key.ch == U'o';
}

bool is_redo_key(const Key& key) {
  if (key.code != KeyCode::Char || !term::has(key.mods, Mod::Ctrl)) return false;
  return key.ch == U'r' || key.ch == U'y' || key.ch == U'Z' ||
         (key.ch == U'z' && term::has(key.mods, Mod::Shift));
}

std::string describe(const Key& key) {
  std::string text;
  if (term::has(key.mods, Mod::Ctrl)) text += "C-";
  if (term::has(key.mods, Mod::Shift) && key.code != KeyCode::Char) text += "S-";
  if (key.code == KeyCode::Char) {
    if (key.ch >= 0x20 && key.ch < 0x7f) {
      text += static_cast<char>(key.ch);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(key.ch));
      text += buf;
    }
    return text;
  }
  constexpr const char* kNames[] = {
      "Char", "Enter", "Tab",    "BackTab",  "BS",  "Esc", "Left",  "Right", "Up",  "Down",
      "Home", "End",   "PageUp", "PageDown", "Ins", "Del", "Begin", "F2",    "Null"};
  return "<" + text + kNames[static_cast<int>(key.code)] + ">";
}

// ---- what the database holds ----

/// The workbook's undoable content and widths, by key: "c" sheet row col →
/// raw text and format (cells holding nothing but a spilled value are left
/// out: recalculation makes them), "s" name → sort order, "w" sheet col →
/// width. Computed values are compared with the loaded cells instead.
using State = std::map<std::string, std::string>;

std::string cell_key(std::string_view sheet, std::int64_t row, std::int64_t col) {
  return "c\x1f" + std::string(sheet) + "\x1f" + std::to_string(row) + "\x1f" + std::to_string(col);
}
std::string width_key(std::string_view sheet, std::int64_t col) {
  return "w\x1f" + std::string(sheet) + "\x1f" + std::to_string(col);
}
std::string cell_value(std::string_view raw, const std::optional<std::string>& format) {
  return std::string(raw) + "\x1f" + (format && *format != "null" ? *format : "-");
}
bool is_width_key(const std::string& key) {
  return key[0] == 'w';
}

[[noreturn]] void fail(const std::string& what);

tabrin::store::sqlite::Statement prepare(tabrin::store::sqlite::Connection& conn,
                                         std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) fail("prepare failed: " + std::string(sql));
  return std::move(*stmt);
}

bool step(tabrin::store::sqlite::Statement& stmt) {
  auto more = stmt.step();
  if (!more) fail("query failed: " + more.error().message);
  return *more;
}

State read_state(tabrin::store::Store& store) {
  tabrin::store::sqlite::Connection& conn = conn_of(store);
  State state;
  auto cells = prepare(conn,
                       "SELECT c.sheet_name, c.row, c.col, c.raw, f.format_json FROM cell c "
                       "LEFT JOIN cell_format f USING (sheet_name, row, col)");
  while (step(cells)) {
    const std::string raw = cells.column_text(3);
    const std::optional<std::string> format = cells.column_opt_text(4);
    if (raw.empty() && !format) continue;
    state[cell_key(cells.column_text(0), cells.column_int64(1), cells.column_int64(2))] =
        cell_value(raw, format);
  }
  auto widths = prepare(conn, "SELECT sheet_name, col, COALESCE(width, -1) FROM column_meta");
  while (step(widths)) {
    state[width_key(widths.column_text(0), widths.column_int64(1))] =
        std::to_string(widths.column_int64(2));
  }
  auto sheets = prepare(conn, "SELECT name, sort_order, COALESCE(color, '-') FROM sheet");
  while (step(sheets)) {
    state["s\x1f" + sheets.column_text(0)] =
        std::to_string(sheets.column_int64(1)) + "\x1f" + sheets.column_text(2);
  }
  return state;
}

/// The active sheet's rows as the store's load reads them.
std::vector<tabrin::store::StoredCell> read_sheet_cells(tabrin::store::Store& store,
                                                        const std::string& sheet) {
  auto stmt = prepare(conn_of(store),
                      "SELECT c.row, c.col, c.raw, c.computed, c.owner_row, c.owner_col, "
                      "f.format_json FROM cell c LEFT JOIN cell_format f USING (sheet_name, row, "
                      "col) WHERE c.sheet_name = ? ORDER BY c.row, c.col");
  if (!stmt.bind_text(1, sheet)) fail("bind failed");
  std::vector<tabrin::store::StoredCell> cells;
  while (step(stmt)) {
    tabrin::store::StoredCell cell;
    cell.row = static_cast<std::uint32_t>(stmt.column_int64(0));
    cell.col = static_cast<std::uint32_t>(stmt.column_int64(1));
    cell.set_raw(stmt.column_text(2));
    cell.computed = stmt.column_opt_text(3);
    if (!stmt.column_is_null(4)) cell.owner_row = static_cast<std::uint32_t>(stmt.column_int64(4));
    if (!stmt.column_is_null(5)) cell.owner_col = static_cast<std::uint32_t>(stmt.column_int64(5));
    cell.format_json = stmt.column_opt_text(6);
    cells.push_back(std::move(cell));
  }
  return cells;
}

std::vector<tabrin::store::ColumnWidth> read_widths(tabrin::store::Store& store,
                                                    const std::string& sheet) {
  auto stmt = prepare(conn_of(store),
                      "SELECT col, COALESCE(width, 100) FROM column_meta WHERE sheet_name = ? "
                      "ORDER BY col");
  if (!stmt.bind_text(1, sheet)) fail("bind failed");
  std::vector<tabrin::store::ColumnWidth> widths;
  while (step(stmt)) {
    widths.push_back(tabrin::store::ColumnWidth{static_cast<std::uint32_t>(stmt.column_int64(0)),
                                                static_cast<std::uint32_t>(stmt.column_int64(1))});
  }
  return widths;
}

/// The undo log's groups, oldest first, with their number of steps.
using Groups = std::vector<std::pair<std::int64_t, std::int64_t>>;

Groups read_groups(tabrin::store::Store& store) {
  auto stmt = prepare(conn_of(store),
                      "SELECT group_id, count(*) FROM undo_entry GROUP BY group_id ORDER BY "
                      "group_id");
  Groups groups;
  while (step(stmt)) groups.emplace_back(stmt.column_int64(0), stmt.column_int64(1));
  return groups;
}

/// The steps of one group as state keys and the values they restore (none:
/// the key is to be absent).
using Steps = std::map<std::string, std::optional<std::string>>;

std::optional<std::string> state_value_of(const tabrin::store::UndoOp::Cell& cell) {
  if (!cell.raw || (cell.raw->empty() && (!cell.format || *cell.format == "null"))) {
    return std::nullopt;
  }
  return cell_value(*cell.raw, cell.format);
}

/// Steps are performed in order, so a position named twice ends with its last step.
Steps steps_of_ops(const std::vector<tabrin::store::UndoOp>& ops) {
  Steps steps;
  for (const tabrin::store::UndoOp& op : ops) {
    if (const auto* cell = op.get_if<tabrin::store::UndoOp::Cell>()) {
      steps[cell_key(cell->sheet, cell->row, cell->col)] = state_value_of(*cell);
    } else {
      const auto& width = *op.get_if<tabrin::store::UndoOp::ColumnWidth>();
      steps[width_key(width.sheet, width.col)] =
          width.width ? std::optional(std::to_string(*width.width)) : std::nullopt;
    }
  }
  return steps;
}

Steps read_group_steps(tabrin::store::Store& store, std::int64_t group) {
  auto stmt = prepare(conn_of(store),
                      "SELECT kind, payload FROM undo_entry WHERE group_id = ? ORDER BY id");
  if (!stmt.bind_int64(1, group)) fail("bind failed");
  std::vector<tabrin::store::UndoOp> ops;
  while (step(stmt)) {
    auto op = tabrin::store::UndoOp::from_row(stmt.column_text(0), stmt.column_text(1));
    if (!op) fail("unreadable undo step: " + op.error().message());
    ops.push_back(std::move(*op));
  }
  return steps_of_ops(ops);
}

std::optional<std::string> value_in(const State& state, const std::string& key) {
  const auto it = state.find(key);
  return it == state.end() ? std::nullopt : std::optional(it->second);
}

State with_steps(State state, const Steps& steps) {
  for (const auto& [key, value] : steps) {
    if (value) {
      state[key] = *value;
    } else {
      state.erase(key);
    }
  }
  return state;
}

// ---- the model of the history ----

/// One recorded group: the positions it covers, the state it restores on
/// undo (read from its steps) and the state the action left there, none
/// where it is not known.
struct Entry {
  std::int64_t group = 0;
  Steps before;
  std::map<std::string, std::optional<std::optional<std::string>>> after;
};

/// A state key or value as a failure shows it: fields apart by "|", and
/// every byte outside printable ASCII as an escape.
std::string readable(const std::string& s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\x1f') {
      out += '|';
    } else if (b < 0x20 || b >= 0x7f || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string show_state_difference(const State& want, const State& got) {
  std::string text;
  for (const auto& [key, value] : want) {
    const auto other = value_in(got, key);
    if (!other)
      text += "  missing " + readable(key) + " = " + readable(value) + "\n";
    else if (*other != value)
      text +=
          "  " + readable(key) + ": want " + readable(value) + ", got " + readable(*other) + "\n";
  }
  for (const auto& [key, value] : got) {
    if (!want.contains(key)) text += "  extra " + readable(key) + " = " + readable(value) + "\n";
  }
  return text;
}

class Harness {
 public:
  /// A fresh workbook; with `seeded`, one saved with bytes_seed on its sheet;
  /// with a fault, a file on the failing disk.
  Harness(bool seeded, std::optional<Fault> fault) : fault_(fault) {
    std::string path = ":memory:";
    auto store = tabrin::store::Store::open_in_memory();
    if (fault_) {
      path = private_folder().path() + "/book.tabrin";
      store = tabrin::store::Store::open(faulty_disk().uri(path));
    }
    if (!store) fail("open: " + store.error().message());
    if (seeded) {
      if (!store->add_sheet("Sheet1")) fail("seed: add_sheet");
      if (auto applied = store->apply("Sheet1", bytes_seed()); !applied)
        fail("seed: " + applied.error().message());
      if (auto committed = store->commit(); !committed)
        fail("seed: " + committed.error().message());
    }
    auto made = tabrin::app::App::create(std::move(*store), path);
    if (!made) fail("create: " + made.error().line());
    app_.emplace(std::move(*made));
    app_->registers().attach_clipboard(std::make_shared<x11clip::MemoryClipboard>());
    state_ = read_state(app_->store());
    groups_ = read_groups(app_->store());
    base_ = state_;
  }

  /// After the input: the editor closes, and a file moved or replaced
  /// meanwhile is checked once more.
  void close() { check_name_taken_after_close(); }

  /// Runs the input; false once a key has quit the editor.
  void run(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size && keys_ < kMaxKeys) {
      if (app().mode().is(tabrin::app::ModeKind::Command)) {
        if (!run_command(data, size, at)) return;
        continue;
      }
      if (app().mode().is(tabrin::app::ModeKind::Shell)) {
        if (!press(term::key(KeyCode::Esc))) return;
        continue;
      }
      const Key key = key_of(data[at++]);
      if (is_refused(app(), key)) continue;
      if (!press(key)) return;
    }
    finish();
  }

 private:
  tabrin::app::App& app() { return *app_; }

  // ---- pressing keys ----

  /// Hands one key to the map of the current mode and checks the result;
  /// false when the key quit the editor (nothing more is checked then).
  bool press(const Key& key) {
    ++keys_;
    const tabrin::app::ModeKind mode = app().mode().kind;
    const bool confirming = app().question().has_value();
    const std::size_t redo_before = app().redo_steps().size();
    // A waiting prefix, operator or mark takes the key as its own (f then
    // Ctrl-r aligns right): such a key redoes nothing.
    const tabrin::app::PendingKeys& pending = app().pending();
    const bool taken =
        pending.op() || pending.mark() || pending.prefix() != tabrin::app::Prefix::None;
    const ui::KeyHandler* handler = handler_for(mode);
    const bool faulty = start_fault();
    const DbMark mark_before = db_mark();
    const bool command = command_.has_value();
    const ui::KeyOutcome outcome = *handler ? (*handler)(app(), key) : ui::KeyOutcome::Continue;
    const bool hit = end_fault(faulty);
    trace(key);
    if (outcome == ui::KeyOutcome::Quit) {
      if (hit && app().store().dirty()) fail("the editor quit on a failed save");
      return false;
    }
    // As the event loop does before each frame.
    app().follow_store();
    check_reader();
    const bool normal =
        mode == tabrin::app::ModeKind::Normal || mode == tabrin::app::ModeKind::Visual;
    KeyFacts facts{normal && !taken && is_redo_key(key), normal && confirming, redo_before, hit};
    facts.quiet = !hit && !command && !facts.answered_confirm && db_mark() == mark_before &&
                  app().redo_steps().size() == redo_before;
    check_key(facts);
    return true;
  }

  /// What tells whether a key wrote: the store's connection, the rows it
  /// changed and the transactions it ended so far.
  struct DbMark {
    sqlite3* db = nullptr;
    std::int64_t changes = 0;
    std::uint64_t ends = 0;
    friend bool operator==(const DbMark&, const DbMark&) = default;
  };
  DbMark db_mark() {
    sqlite3* db = tabrin::store::StoreTestAccess::conn(app().store()).handle();
    if (db != hooked_) {
      // A rollback changes no row but can change everything.
      sqlite3_rollback_hook(db, &count_end, &ends_);
      hooked_ = db;
    }
    return DbMark{db, sqlite3_total_changes64(db), ends_};
  }
  static void count_end(void* ends) { ++*static_cast<std::uint64_t*>(ends); }

  // ---- the failing disk ----

  /// Turns the fault on when its key has come; true while it acts.
  bool start_fault() {
    if (!fault_ || keys_ < fault_->at_key + 1 || keys_ > fault_->at_key + fault_->keys) {
      return false;
    }
    switch (fault_->kind) {
      case Fault::Kind::Full:
        faulty_disk().set_full(true);
        break;
      case Fault::Kind::ForeignWriter:
        if (!foreign_armed_) arm_foreign_writer();
        break;
      case Fault::Kind::NameTaken:
        if (!name_taken_) take_name();
        return false;
      case Fault::Kind::Reader:
        if (!reader_ && !reader_done_) start_reader();
        return false;
    }
    return true;
  }

  // ---- a reader holding through the next save ----

  void start_reader() {
    auto conn = tabrin::store::sqlite::Connection::open(book_path(), SQLITE_OPEN_READWRITE);
    if (!conn) fail("the reader's open: " + conn.error().message);
    if (!conn->exec("BEGIN; SELECT count(*) FROM cell;")) fail("the reader's read");
    reader_.emplace(std::move(*conn));
    reader_saves_ = tabrin::store::StoreTestAccess::saves(app().store());
  }

  /// Whether the file alone holds what the store last saved; none when a
  /// write since leaves no way to tell.
  std::optional<bool> alone_holds_last_save() {
    if (app().store().dirty()) return std::nullopt;
    return cells_as_read(book_path(), true) ==
           cells_of(tabrin::store::StoreTestAccess::conn(app().store()));
  }

  /// After each key while the reader holds: once a save came, it said what
  /// the file alone lacks; the reader then lets go, and the retry of an
  /// idle editor finishes the merge.
  void check_reader() {
    if (!reader_ || tabrin::store::StoreTestAccess::saves(app().store()) == reader_saves_) return;
    const tabrin::app::Status& status = app().status();
    if (status.kind == tabrin::app::StatusKind::Success && status.text == "saved" &&
        alone_holds_last_save() == false) {
      fail("a save the file alone lacks said \"saved\"");
    }
    reader_.reset();
    reader_done_ = true;
    (void)app().retry_merge();
    if (app().store().merge_pending()) fail("the merge did not finish once the reader let go");
    if (alone_holds_last_save() == false) {
      fail("the file alone lacks the save once the reader let go");
    }
  }

  /// Turns the disk back on; true when the key met the fault.
  bool end_fault(bool faulty) {
    if (!fault_ && !foreign_armed_) return false;
    faulty_disk().set_full(false);
    fault_kind_hit_.reset();
    if (foreign_armed_ && foreign_.fired) {
      sqlite3_wal_hook(tabrin::store::StoreTestAccess::conn(app().store()).handle(), nullptr,
                       nullptr);
      foreign_armed_ = false;
      fault_.reset();
      if (!foreign_.wrote) fail("the foreign writer could not write between two transactions");
      fault_kind_hit_ = Fault::Kind::ForeignWriter;
      return true;
    }
    if (!faulty || foreign_armed_) return false;
    fault_kind_hit_ = fault_->kind;
    return true;
  }

  /// Another program waiting for the write lock gets it right after the
  /// store's next COMMIT, and writes one cell of the first sheet.
  struct ForeignWriter {
    std::string path;
    bool fired = false;
    bool wrote = false;
    static int on_commit(void* self, sqlite3*, const char*, int) {
      auto* w = static_cast<ForeignWriter*>(self);
      if (w->fired) return SQLITE_OK;
      w->fired = true;
      auto conn = tabrin::store::sqlite::Connection::open(w->path, SQLITE_OPEN_READWRITE);
      w->wrote = conn && conn->exec(
                                 "BEGIN IMMEDIATE; INSERT OR REPLACE INTO cell (sheet_name, "
                                 "row, col, raw, computed) SELECT name, 999, 25, 'foreign', "
                                 "'foreign' FROM sheet ORDER BY sort_order, created_at LIMIT "
                                 "1; COMMIT;")
                             .has_value();
      return SQLITE_OK;
    }
  };

  // ---- the name taken between two keys ----

  std::string book_path() const { return private_folder().path() + "/book.tabrin"; }
  std::string moved_path() const { return private_folder().path() + "/moved.tabrin"; }

  /// Every cell's key and raw text, as a plain connection reads `path` (a
  /// copy first when `alone`, so nothing of the store's side files is read).
  std::string cells_as_read(const std::string& path, bool alone) const {
    std::string read_path = path;
    if (alone) {
      read_path = private_folder().path() + "/copy.tabrin";
      std::error_code error;
      std::filesystem::remove(read_path + "-wal", error);
      std::filesystem::remove(read_path + "-shm", error);
      std::filesystem::copy_file(path, read_path, std::filesystem::copy_options::overwrite_existing,
                                 error);
      if (error) fail("copy of the workbook file: " + error.message());
    }
    auto conn = tabrin::store::sqlite::Connection::open(read_path, SQLITE_OPEN_READWRITE);
    if (!conn) fail("open of " + read_path + ": " + conn.error().message);
    return cells_of(*conn);
  }

  static std::string cells_of(tabrin::store::sqlite::Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT group_concat(quote(sheet_name) || ',' || row || ',' || col || ',' || quote(raw), "
        "';') FROM (SELECT * FROM cell ORDER BY sheet_name, row, col)");
    if (!stmt) fail("cells: " + stmt.error().message);
    auto row = stmt->step();
    if (!row) fail("cells: " + row.error().message);
    return *row ? stmt->column_text(0) : "";
  }

  /// Moves the workbook file away, or renames another workbook over it.
  void take_name() {
    name_taken_ = true;
    saves_seen_ = tabrin::store::StoreTestAccess::saves(app().store());
    if (!fault_->replaced) {
      // What the file holds is the last save, as a reader of it sees.
      last_saved_ = cells_as_read(book_path(), false);
      if (::rename(book_path().c_str(), moved_path().c_str()) != 0) fail("rename of the file");
      return;
    }
    const std::string other = private_folder().path() + "/other.tabrin";
    {
      auto store = tabrin::store::Store::open(other);
      if (!store || !store->add_sheet("Other") ||
          !store->apply("Other", std::vector{tabrin::store::CellChange{3, 3, "theirs", {}}}) ||
          !store->commit()) {
        fail("the other workbook");
      }
    }
    if (::rename(other.c_str(), book_path().c_str()) != 0) fail("rename over the file");
    last_saved_ = cells_as_read(book_path(), false);
  }

  /// After each key once the name is taken: the replacement is as it was;
  /// the moved file alone holds the last save.
  void check_name_taken() {
    if (!name_taken_) return;
    if (fault_->replaced) {
      if (cells_as_read(book_path(), false) != last_saved_) {
        fail("the file renamed over the workbook was written");
      }
      return;
    }
    note_saves();
    if (saves_unknown_) return;
    if (cells_as_read(moved_path(), true) != last_saved_) {
      fail("the moved file alone does not hold the last save");
    }
  }

  /// What the last save wrote, when a key (the one that quit too) saved.
  void note_saves() {
    const std::uint64_t saves = tabrin::store::StoreTestAccess::saves(app().store());
    if (saves_unknown_ || saves == saves_seen_) return;
    saves_seen_ = saves;
    // A key that saved and wrote again leaves no way to read what it saved.
    saves_unknown_ = app().store().dirty();
    if (!saves_unknown_)
      last_saved_ = cells_of(tabrin::store::StoreTestAccess::conn(app().store()));
  }

  /// Once the editor has closed: nothing it left changed either file.
  void check_name_taken_after_close() {
    if (!name_taken_) return;
    if (!fault_->replaced) note_saves();
    if (saves_unknown_) return;
    const bool replaced = fault_->replaced;
    app_.reset();
    if (cells_as_read(replaced ? book_path() : moved_path(), !replaced) != last_saved_) {
      fail(replaced ? "the file renamed over the workbook was written at closing"
                    : "the moved file alone does not hold the last save after closing");
    }
  }

  void arm_foreign_writer() {
    foreign_ = ForeignWriter{private_folder().path() + "/book.tabrin"};
    foreign_armed_ = true;
    sqlite3_wal_hook(tabrin::store::StoreTestAccess::conn(app().store()).handle(),
                     &ForeignWriter::on_commit, &foreign_);
  }

  const ui::KeyHandler* handler_for(tabrin::app::ModeKind mode) const {
    switch (mode) {
      case tabrin::app::ModeKind::Normal:
      case tabrin::app::ModeKind::Visual:
        return &dispatch_.normal_visual;
      case tabrin::app::ModeKind::Insert:
        return &dispatch_.insert;
      case tabrin::app::ModeKind::Command:
      case tabrin::app::ModeKind::Shell:
      case tabrin::app::ModeKind::Search:
        return &dispatch_.prompt;
      case tabrin::app::ModeKind::Picker:
        return &dispatch_.picker;
      case tabrin::app::ModeKind::Patch:
        return &dispatch_.patch;
    }
    return &dispatch_.normal_visual;
  }

  /// At the `:` prompt: one byte picks the command, %W takes a length byte
  /// and one byte per piece; the command is typed key by key, then Enter.
  bool run_command(const std::uint8_t* data, std::size_t size, std::size_t& at) {
    const std::string_view pattern = kCommands[data[at++] % std::size(kCommands)];
    std::string line;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] != '%' || i + 1 == pattern.size()) {
        line += pattern[i];
      } else if (pattern[i + 1] == 'D') {
        line += private_folder().path();
        ++i;
      } else if (pattern[i + 1] == 'W') {
        const std::size_t pieces = at < size ? data[at++] % 8 + 1 : 1;
        for (std::size_t p = 0; p < pieces && at < size; ++p) {
          line += kWordChars[data[at++] % std::size(kWordChars)];
        }
        ++i;
      } else {
        line += pattern[i];
      }
    }
    for (std::size_t i = 0; i < line.size();) {
      const char32_t c = next_code_point(line, i);
      const bool upper = c >= U'A' && c <= U'Z';
      if (!press(term::chr(c, upper ? Mod::Shift : Mod::None))) return false;
    }
    command_ = line;
    const bool stayed = press(term::key(KeyCode::Enter));
    command_.reset();
    return stayed;
  }

  static char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    i += len;
    return c;
  }

  // ---- the checks after each key ----

  struct KeyFacts {
    bool redo_key = false;
    bool answered_confirm = false;
    std::size_t redo_before = 0;
    /// The key met the failing disk or the foreign writer.
    bool faulted = false;
    /// The key wrote nothing (see kQuietCheckEvery).
    bool quiet = false;
  };

  void check_key(const KeyFacts& facts) {
    check_name_taken();
    if (facts.quiet && keys_ % kQuietCheckEvery != 0) {
      if (keys_ % kIntegrityEvery == 0) check_integrity();
      return;
    }
    check_loaded();
    if (facts.faulted) check_fault();
    State now = read_state(app().store());
    Groups groups = read_groups(app().store());
    const std::size_t redo_now = app().redo_steps().size();
    if (redo_now == facts.redo_before + 1 && is_popped(groups)) {
      check_undo(now);
    } else if (facts.redo_key && redo_now + 1 == facts.redo_before && is_pushed(groups, 1)) {
      check_redo(now, groups.back().first);
    } else if (groups.empty() && !groups_.empty()) {
      end_history(now, redo_now == 0, facts);
    } else if (groups == groups_ && (redo_now == facts.redo_before || redo_now == 0)) {
      // Nothing recorded; re-reading the sheets drops the redo steps.
      check_unrecorded(now, facts);
    } else if (redo_now == 0 && is_pushed_after_pruning(groups)) {
      record_action(now, groups);
    } else if (groups.empty() && redo_now == 0) {
      end_history(now, true, facts);
    } else {
      fail("the undo log and the redo steps changed in a way no key explains");
    }
    if (redo_now == 0) redo_.clear();
    if (redo_.size() != redo_now) fail("the redo steps do not match the undone groups");
    if (hist_.size() != groups.size() ||
        !std::equal(hist_.begin(), hist_.end(), groups.begin(),
                    [](const Entry& e, const auto& g) { return e.group == g.first; })) {
      fail("the undo log does not match the recorded actions");
    }
    state_ = std::move(now);
    groups_ = std::move(groups);
    if (keys_ % kIntegrityEvery == 0) check_integrity();
  }

  /// Whether the engine, given the stored texts as a recalculation hands
  /// them over, finds a dependency cycle.
  static bool holds_cycle(const std::vector<tabrin::store::StoredCell>& cells) {
    korel_core::Sheet engine;
    if (!tabrin::store::register_extensions(engine)) fail("the extensions do not register");
    std::vector<std::pair<std::string, std::string>> texts;
    for (const tabrin::store::StoredCell& cell : cells) {
      if (cell.raw().empty()) continue;
      if (auto id = tabrin::store::kept::cell_id_of({cell.row, cell.col})) {
        texts.emplace_back(std::move(*id), cell.raw());
      }
    }
    const auto computed = engine.set_cells(std::move(texts));
    return !computed && computed.error().kind() == korel_core::SheetError::Kind::Cycle;
  }

  void check_loaded() {
    tabrin::app::App& a = app();
    if (a.sheets().list().empty() || a.sheets().active_index() >= a.sheets().list().size())
      fail("no valid active sheet");
    auto listed = a.store().list_sheets();
    if (!listed) fail("list_sheets: " + listed.error().message());
    if (*listed != a.sheets().list()) fail("the sheet list differs from the database");
    const std::string& sheet = a.sheets().active_name();
    const std::vector<tabrin::store::StoredCell> stored = read_sheet_cells(a.store(), sheet);
    // A cycle leaves every cell its result all the same: the editor knows
    // that one stands and shows what the database holds.
    if (holds_cycle(stored) != a.sheets().cycle_standing()) {
      fail(a.sheets().cycle_standing() ? "the sheet is noted as in a cycle, but none stands"
                                       : "a cycle stands, but the sheet is not noted as in one");
    }
    if (!std::ranges::equal(stored, a.loaded_cells().list(),
                            [](const tabrin::store::StoredCell& x,
                               const tabrin::store::StoredCell& y) { return x == y; })) {
      fail("the loaded cells differ from the database");
    }
    if (read_widths(a.store(), sheet) != a.column_width_list()) {
      fail("the loaded widths differ from the database");
    }
    // A byte that starts no valid sequence is a character of its own.
    const std::string& buffer = a.edit_session().text();
    if (a.edit_session().caret() > buffer.size() ||
        (a.edit_session().caret() > 0 &&
         text::next_char(buffer, text::prev_char(buffer, a.edit_session().caret())) !=
             a.edit_session().caret())) {
      fail("the caret is not on a character boundary of the edit buffer");
    }
  }

  bool is_popped(const Groups& groups) const {
    return !groups_.empty() && groups.size() + 1 == groups_.size() &&
           std::equal(groups.begin(), groups.end(), groups_.begin());
  }
  bool is_pushed(const Groups& groups, std::size_t n) const {
    return groups.size() == groups_.size() + n &&
           std::equal(groups_.begin(), groups_.end(), groups.begin());
  }
  /// New groups after the kept ones, the oldest kept ones possibly pruned.
  bool is_pushed_after_pruning(const Groups& groups) const {
    const std::int64_t newest = groups_.empty() ? 0 : groups_.back().first;
    std::size_t kept = 0;
    while (kept < groups.size() && groups[kept].first <= newest) ++kept;
    if (kept == groups.size()) return false;
    return std::equal(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(kept),
                      groups_.end() - static_cast<std::ptrdiff_t>(kept));
  }

  void check_undo(const State& now) {
    if (hist_.empty()) fail("undo took a group the model does not know");
    Entry entry = std::move(hist_.back());
    hist_.pop_back();
    const State want = keep_widths(with_steps(state_, entry.before), now);
    if (want != now)
      fail("undo did not restore the state before the action:\n" +
           show_state_difference(want, now));
    // The redo steps put back what the undo replaced: what the action left,
    // or what a patch wrote over it since.
    const Steps redo = steps_of_ops(app().redo_steps().back().ops);
    for (const auto& [key, value] : entry.before) {
      const auto it = redo.find(key);
      if (it == redo.end() || it->second != value_in(state_, key)) {
        fail("the redo steps do not name the state the undo replaced: " + readable(key));
      }
      entry.after[key] = it->second;
    }
    redo_.push_back(std::move(entry));
  }

  void check_redo(const State& now, std::int64_t group) {
    Entry entry = std::move(redo_.back());
    redo_.pop_back();
    State want = state_;
    for (const auto& [key, value] : entry.after) {
      if (!value) {
        // Not known: take what is there.
        if (auto there = value_in(now, key))
          want[key] = *there;
        else
          want.erase(key);
      } else if (*value) {
        want[key] = **value;
      } else {
        want.erase(key);
      }
    }
    want = keep_widths(want, now);
    if (want != now)
      fail("redo did not restore the state after the action:\n" + show_state_difference(want, now));
    const Steps steps = read_group_steps(app().store(), group);
    for (const auto& [key, value] : steps) {
      if (value_in(state_, key) != value)
        fail("the redone group does not restore the state before it");
    }
    entry.group = group;
    entry.before = steps;
    for (auto& [key, value] : entry.after) value = value_in(now, key);
    hist_.push_back(std::move(entry));
  }

  /// Widths are not undoable: an undo or redo leaves them as they are.
  static State keep_widths(State want, const State& now) {
    std::erase_if(want, [](const auto& kv) { return is_width_key(kv.first); });
    for (const auto& [key, value] : now) {
      if (is_width_key(key)) want[key] = value;
    }
    return want;
  }

  /// The log was emptied: saving and switching sheets change nothing
  /// themselves; the edits that end the history may change anything.
  void end_history(const State& now, bool redo_too, const KeyFacts& facts) {
    if (!may_change_unrecorded(facts)) expect_unchanged(now);
    hist_.clear();
    if (redo_too) redo_.clear();
    base_ = now;
    base_known_ = true;
  }

  /// No group came or went: cells and sheets stay unless the key ended the
  /// history or changed the workbook outside it (patches).
  void check_unrecorded(const State& now, const KeyFacts& facts) {
    const bool allowed = may_change_unrecorded(facts);
    if (!allowed) expect_unchanged(now);
    if (allowed && hist_.empty() && redo_.empty()) {
      base_ = now;
      base_known_ = true;
    } else if (allowed && now != state_) {
      // A patch changed the workbook under the history: undo still restores
      // each group's own cells, but the state before the history is gone.
      base_known_ = false;
    }
  }

  bool may_change_unrecorded(const KeyFacts& facts) const {
    return facts.answered_confirm || facts.faulted ||
           (command_ && tabrin::may_change_unrecorded(*command_));
  }

  /// After a key that met the fault: a save never claims success on a full
  /// disk, lost work is reported, and a foreign cell is shown.
  void check_fault() {
    const tabrin::app::Status& status = app().status();
    if (faulty_disk_was_full() && status.kind == tabrin::app::StatusKind::Success &&
        status.text == "saved") {
      fail("a save on a full disk reported success");
    }
    if (status.text.starts_with("Error: Unsaved changes lost")) {
      fail("a full disk or a foreign writer lost the unsaved work: " + status.text);
    }
    if (fault_kind_hit_ == Fault::Kind::ForeignWriter) {
      const std::vector<tabrin::store::StoredCell> stored =
          read_sheet_cells(app().store(), app().sheets().list().front().name);
      const bool shown = std::ranges::any_of(
          stored, [](const tabrin::store::StoredCell& c) { return c.row == 999 && c.col == 25; });
      if (!shown) fail("the foreign writer's cell is not in the workbook after the save");
      if (status.text != "Another program changed the workbook; it was read again" &&
          !status.text.starts_with("Error: ")) {
        fail("the foreign write was not reported: " + status.text);
      }
    }
  }
  bool faulty_disk_was_full() const { return fault_kind_hit_ == Fault::Kind::Full; }

  /// Cells and sheets as they were; widths are not undoable and may change.
  void expect_unchanged(const State& now) const {
    for (const auto& [key, value] : now) {
      if (!is_width_key(key) && value_in(state_, key) != value) {
        fail("a change was not recorded: " + readable(key));
      }
    }
    for (const auto& [key, value] : state_) {
      if (!is_width_key(key) && !now.contains(key))
        fail("a removal was not recorded: " + readable(key));
    }
  }

  /// One key recorded groups: each group's steps name the state before it
  /// (the state before the key where no earlier group of the key wrote),
  /// and every change of the key lies inside them.
  void record_action(const State& now, const Groups& groups) {
    const std::int64_t newest = groups_.empty() ? 0 : groups_.back().first;
    while (!hist_.empty() && !contains_group(groups, hist_.front().group)) {
      forget_oldest();
    }
    std::vector<Entry> fresh;
    std::set<std::string> touched;
    for (const auto& [group, count] : groups) {
      if (group <= newest) continue;
      Entry entry;
      entry.group = group;
      entry.before = read_group_steps(app().store(), group);
      for (const auto& [key, value] : entry.before) {
        if (!touched.contains(key) && value_in(state_, key) != value) {
          fail("an undo step does not name the state before the action: " + readable(key));
        }
      }
      for (const auto& [key, value] : entry.before) touched.insert(key);
      fresh.push_back(std::move(entry));
    }
    // One `u` takes back one key: a repeated change and a counted `x` too.
    if (fresh.size() > 1) fail("one key recorded more than one undo group");
    for (const auto& [key, value] : now) {
      if (!is_width_key(key) && value_in(state_, key) != value && !touched.contains(key))
        fail("a change lies outside the recorded groups: " + readable(key));
    }
    for (const auto& [key, value] : state_) {
      if (!is_width_key(key) && !now.contains(key) && !touched.contains(key))
        fail("a removal lies outside the recorded groups: " + readable(key));
    }
    // What each group left: the next group's recorded state where a later
    // group of the key wrote the same position, else the state after the key.
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      for (const auto& [key, value] : fresh[i].before) {
        std::optional<std::string> left = value_in(now, key);
        for (std::size_t j = i + 1; j < fresh.size(); ++j) {
          if (auto it = fresh[j].before.find(key); it != fresh[j].before.end()) {
            left = it->second;
            break;
          }
        }
        fresh[i].after[key] = left;
      }
    }
    for (Entry& e : fresh) hist_.push_back(std::move(e));
    redo_.clear();
  }

  static bool contains_group(const Groups& groups, std::int64_t group) {
    return std::any_of(groups.begin(), groups.end(),
                       [&](const auto& g) { return g.first == group; });
  }

  /// The log pruned its oldest group: the history now starts after it.
  void forget_oldest() {
    Entry& oldest = hist_.front();
    for (const auto& [key, value] : oldest.after) {
      if (!value) {
        base_known_ = false;
      } else if (*value) {
        base_[key] = **value;
      } else {
        base_.erase(key);
      }
    }
    hist_.erase(hist_.begin());
  }

  void check_integrity() {
    tabrin::store::sqlite::Connection& conn = tabrin::store::conn_of(app().store());
    auto integrity = prepare(conn, "PRAGMA integrity_check");
    while (step(integrity)) {
      if (integrity.column_text(0) != "ok") fail("integrity_check: " + integrity.column_text(0));
    }
    auto foreign = prepare(conn, "PRAGMA foreign_key_check");
    if (step(foreign)) fail("foreign_key_check: a row in " + foreign.column_text(0));
  }

  // ---- the end of an input ----

  /// Back to normal mode, undo to the start of the history, redo to its end.
  void finish() {
    for (int i = 0; i < 6 && !at_rest(); ++i) {
      if (!press(app().mode().is(tabrin::app::ModeKind::Patch) ? term::chr(U'q')
                                                               : term::key(KeyCode::Esc)))
        return;
    }
    check_integrity();
    if (!at_rest()) return;
    const State end = state_;
    const std::size_t redo_at_end = redo_.size();
    for (std::size_t i = 0; i <= tabrin::store::kUndoGroupsKept + 1; ++i) {
      if (!press(term::chr(U'u'))) return;
      if (app().status() == tabrin::app::Status::warning("Nothing to undo")) break;
    }
    if (app().status() != tabrin::app::Status::warning("Nothing to undo"))
      fail("undo did not reach the start of the history");
    if (base_known_ && keep_widths(base_, state_) != state_) {
      fail("undo to the start did not reach the state after the last history end:\n" +
           show_state_difference(keep_widths(base_, state_), state_));
    }
    for (std::size_t i = 0; i <= tabrin::store::kUndoGroupsKept + 1; ++i) {
      if (!press(term::chr(U'r', Mod::Ctrl))) return;
      if (app().status() == tabrin::app::Status::warning("Nothing to redo")) break;
    }
    if (app().status() != tabrin::app::Status::warning("Nothing to redo"))
      fail("redo did not reach the end of the history");
    if (redo_at_end == 0 && keep_widths(end, state_) != state_) {
      fail("redo to the end did not reach the last state");
    }
    check_integrity();
  }

  bool at_rest() {
    const tabrin::app::App& a = app();
    return a.mode().is(tabrin::app::ModeKind::Normal) && !a.question() && a.pending().empty();
  }

  void trace(const Key& key) const {
    if (!trace_) return;
    std::fprintf(stderr, "%4zu %-10s mode %d -> status \"%s\"\n", keys_, describe(key).c_str(),
                 static_cast<int>(app_->mode().kind), app_->status().text.c_str());
  }

  ui::Dispatch dispatch_ = ui::key_dispatch();
  /// Every key and the status it left go to standard error (TABRIN_FUZZ_TRACE set).
  bool trace_ = std::getenv("TABRIN_FUZZ_TRACE") != nullptr;
  std::optional<tabrin::app::App> app_;
  State state_;
  Groups groups_;
  std::vector<Entry> hist_;  ///< newest last, one per group of the log
  std::vector<Entry> redo_;  ///< newest last, one per redo step
  State base_;               ///< after the last end of the history
  bool base_known_ = true;
  std::size_t keys_ = 0;
  sqlite3* hooked_ = nullptr;  ///< the connection counting its rollbacks into ends_
  std::uint64_t ends_ = 0;
  std::optional<std::string> command_;  ///< the `:` line whose Enter is being pressed
  std::optional<Fault> fault_;
  ForeignWriter foreign_;
  bool foreign_armed_ = false;
  std::optional<Fault::Kind> fault_kind_hit_;
  /// Whether the file was moved or replaced, the commits counted then, and
  /// the cells the file under its name (or the moved one) must hold.
  bool name_taken_ = false;
  /// The reader holding the file, and the store's saves when it began.
  std::optional<tabrin::store::sqlite::Connection> reader_;
  std::uint64_t reader_saves_ = 0;
  bool reader_done_ = false;
  bool saves_unknown_ = false;
  std::uint64_t saves_seen_ = 0;
  std::string last_saved_;
};

void fail(const std::string& what) {
  std::fprintf(stderr,
               "editor check failed: %s\n(replay with TABRIN_FUZZ_TRACE=1 to see every key)\n",
               what.c_str());
  std::abort();
}

}  // namespace
}  // namespace tabrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  tabrin::private_folder().empty();
  const bool seeded = size > 0 && data[0] >= tabrin::kSeedMarker;
  const bool faulty = size > 1 && !seeded && data[0] >= tabrin::kFaultMarker;
  std::optional<tabrin::Fault> fault;
  if (faulty) {
    fault = data[0] >= tabrin::kReaderMarker ? tabrin::Fault::reader_at(data[1])
                                             : tabrin::Fault::of(data[1]);
  }
  const std::size_t skip = seeded ? 1 : faulty ? 2 : 0;
  tabrin::Harness harness(seeded, fault);
  harness.run(data + skip, size - skip);
  harness.close();
  return 0;
}
