// The key tables as data: no key is bound twice in one mode (two bindings
// of one stage never take the same key, and every binding runs for some key
// in some state of its mode), and the README's key lists and the `:help`
// line say what the tables hold. The README's key column is read as the
// manual writes it: `h j k l` for four keys, "Ctrl-w `<`" for a prefix and
// its key, "arrows" for the four arrow keys, Up/Down for two; words that are
// no key ("+ motion") are skipped. The README's `:` command table is checked
// against the command table the same way: every name and alias listed, each
// with a word count it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app_fixture.hpp"
#include "ui/keymap.hpp"

namespace tabrin::ui {
namespace {

using ui::Binding;
using ui::Stage;

// ---- reading the README ----

struct Table {
  std::string heading;                         ///< the ### heading above it
  std::vector<std::vector<std::string>> rows;  ///< the header row first
};

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

/// The cells of a table line; a | inside a code span is no separator. A
/// code span opens with a run of backticks and closes with a run as long.
std::vector<std::string> cells_of(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  std::size_t fence = 0;  ///< the open code span's backticks, 0 outside one
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '`') {
      const std::size_t run = std::min(line.find_first_not_of('`', i), line.size()) - i;
      if (fence == 0) {
        fence = run;
      } else if (run == fence) {
        fence = 0;
      }
      cell += line.substr(i, run);
      i += run - 1;
      continue;
    }
    if (line[i] == '|' && fence == 0 && line[i - 1] != '\\') {
      cells.push_back(trimmed(cell));
      cell.clear();
      continue;
    }
    cell += line[i];
  }
  return cells;
}

std::vector<Table> readme_tables() {
  std::ifstream in(TABRIN_README);
  EXPECT_TRUE(in) << "cannot read " << TABRIN_README;
  std::vector<Table> tables;
  std::string heading;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) heading = line;
    if (!line.starts_with("|")) {
      in_table = false;
      continue;
    }
    if (line.starts_with("|---")) continue;
    if (!in_table) tables.push_back(Table{heading, {}});
    in_table = true;
    tables.back().rows.push_back(cells_of(line));
  }
  return tables;
}

bool is_key_word(std::string_view w) {
  static const std::set<std::string_view> kNamed = {
      "Esc", "Enter", "Tab",   "Shift-Tab", "Backspace", "Delete", "Home",
      "End", "Left",  "Right", "Up",        "Down",      "F2",     "characters"};
  return kNamed.contains(w) || w.starts_with("Ctrl-") || w.starts_with("Shift-");
}

void add_word(std::set<std::string>& keys, const std::string& w) {
  for (std::string_view family : {"arrows", "Ctrl-arrows", "Shift-arrows", "Ctrl-Shift-arrows"}) {
    if (w != family) continue;
    const std::string mods(family.substr(0, family.size() - std::string_view("arrows").size()));
    for (const char* arrow : {"Left", "Right", "Up", "Down"}) keys.insert(mods + arrow);
    return;
  }
  if (is_key_word(w)) keys.insert(w);
}

/// The key names of one key cell.
std::set<std::string> key_names(std::string_view cell) {
  struct Piece {
    std::string text;
    bool quoted;
  };
  std::vector<std::vector<Piece>> items(1);
  std::string word;
  const auto end_word = [&] {
    for (char& c : word) {
      if (c == '(' || c == ')') c = ' ';
    }
    std::istringstream parts(word);
    for (std::string part; parts >> part;) {
      std::size_t start = 0;
      for (std::size_t slash; (slash = part.find('/', start)) != std::string::npos;
           start = slash + 1) {
        items.back().push_back(Piece{part.substr(start, slash - start), false});
      }
      items.back().push_back(Piece{part.substr(start), false});
    }
    word.clear();
  };
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '`') {
      end_word();
      const bool doubled = cell.substr(i, 2) == "``";
      const std::string_view fence = doubled ? "``" : "`";
      const std::size_t close = cell.find(fence, i + fence.size());
      if (close == std::string_view::npos) break;
      items.back().push_back(
          Piece{trimmed(cell.substr(i + fence.size(), close - i - fence.size())), true});
      i = close + fence.size() - 1;
    } else if (cell[i] == ',') {
      end_word();
      items.emplace_back();
    } else if (cell[i] == ' ' || cell[i] == '*') {
      end_word();
      // An italic placeholder (*x*, *n*) is no key.
      if (cell[i] == '*') i = std::min(cell.find('*', i + 1), cell.size());
    } else {
      word += cell[i];
    }
  }
  end_word();
  std::set<std::string> keys;
  for (const std::vector<Piece>& item : items) {
    for (std::size_t p = 0; p < item.size(); ++p) {
      const Piece& piece = item[p];
      if (!piece.quoted) {
        // A prefix key written before its quoted key: Ctrl-w `<`.
        if (p + 1 < item.size() && item[p + 1].quoted && is_key_word(piece.text)) {
          keys.insert(piece.text + " " + item[++p].text);
          continue;
        }
        add_word(keys, piece.text);
        continue;
      }
      std::istringstream quoted(piece.text);
      for (std::string key; quoted >> key;) keys.insert(key);
    }
  }
  return keys;
}

/// The keys of the given columns of every table under headings starting
/// with `heading` whose header's first cell starts with `header`.
std::set<std::string> readme_keys(std::string_view heading, std::string_view header = "",
                                  std::vector<std::size_t> columns = {0}) {
  std::set<std::string> keys;
  bool found = false;
  for (const Table& t : readme_tables()) {
    if (!t.heading.starts_with(heading) || !t.rows[0][0].starts_with(header)) continue;
    found = true;
    for (std::size_t r = 1; r < t.rows.size(); ++r) {
      for (std::size_t c : columns) {
        if (c < t.rows[r].size()) keys.merge(key_names(t.rows[r][c]));
      }
    }
  }
  EXPECT_TRUE(found) << "no table under " << heading;
  return keys;
}

// ---- the tables ----

std::set<std::string> names(std::span<const Binding> table, bool (*pick)(const Binding&)) {
  std::set<std::string> out;
  for (const Binding& b : table) {
    if (pick(b)) out.insert(std::string(b.keys));
  }
  return out;
}

bool any_binding(const Binding&) {
  return true;
}
bool format_binding(const Binding& b) {
  return b.stage == Stage::Format;
}
bool not_format(const Binding& b) {
  return b.stage != Stage::Format;
}
bool own_binding(const Binding& b) {
  return b.stage == Stage::Own;
}

/// Every binding `pick` chooses is in the README's keys, a prefix key by a
/// key that begins with it; and every README key is bound.
void expect_documented(std::span<const Binding> table, bool (*pick)(const Binding&),
                       const std::set<std::string>& readme, const std::set<std::string>& bound) {
  for (const Binding& b : table) {
    if (!pick(b)) continue;
    const std::string name(b.keys);
    bool listed = readme.contains(name);
    if (ui::action_name(b.action).ends_with("-prefix")) {
      for (const std::string& k : readme) listed = listed || k.starts_with(name);
    }
    EXPECT_TRUE(listed) << "the README does not list " << name << " (" << ui::action_name(b.action)
                        << ")";
  }
  for (const std::string& k : readme) {
    EXPECT_TRUE(bound.contains(k)) << "the README lists " << k << ", which nothing binds";
  }
}

TEST(KeymapReadme, ListsEveryKeyOfEveryTableAndNoOther) {
  {
    SCOPED_TRACE("normal mode");
    const std::set<std::string> readme = readme_keys("### Normal mode");
    expect_documented(ui::normal_bindings(), not_format, readme,
                      names(ui::normal_bindings(), not_format));
  }
  {
    SCOPED_TRACE("the f prefix");
    const std::set<std::string> readme = readme_keys("### The `f` prefix", "", {0, 2});
    expect_documented(ui::normal_bindings(), format_binding, readme,
                      names(ui::normal_bindings(), format_binding));
  }
  {
    SCOPED_TRACE("visual mode: its own keys, and only keys it binds");
    const std::set<std::string> readme = readme_keys("### Visual mode");
    expect_documented(ui::visual_bindings(), own_binding, readme,
                      names(ui::visual_bindings(), not_format));
  }
  const struct {
    const char* heading;
    const char* header;
    std::span<const Binding> table;
  } modes[] = {
      {"### Insert mode", "", ui::insert_bindings()},
      {"### Prompts", "", ui::prompt_bindings()},
      {"### Colour picker", "picker key", ui::picker_bindings()},
      {"### Colour picker", "patch view key", ui::patch_bindings()},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(std::string(m.heading) + " " + m.header);
    expect_documented(m.table, any_binding, readme_keys(m.heading, m.header),
                      names(m.table, any_binding));
  }
}

TEST(KeymapReadme, ReadsTheKeyColumnAsTheManualWritesIt) {
  const struct {
    const char* cell;
    std::set<std::string> keys;
  } cases[] = {
      {"`h j k l`, arrows", {"h", "j", "k", "l", "Left", "Right", "Up", "Down"}},
      {"`m`*x*, `` ` ``*x*, `'`*x*", {"m", "`", "'"}},
      {"`d`, `c`, `y` + motion", {"d", "c", "y"}},
      {"Ctrl-w `<`, Ctrl-w `>`", {"Ctrl-w <", "Ctrl-w >"}},
      {"Ctrl-; , Ctrl-: (Ctrl-Shift-;)", {"Ctrl-;", "Ctrl-:", "Ctrl-Shift-;"}},
      {"Up/Down, Ctrl-p/Ctrl-n", {"Up", "Down", "Ctrl-p", "Ctrl-n"}},
      {"`,` `.`", {",", "."}},
      {"`f` + key, Ctrl-c", {"f", "Ctrl-c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_names(c.cell), c.keys) << c.cell;
  }
}

// ---- the `:` commands ----

/// One command as the README's command column writes it.
struct CommandForm {
  std::string name;                ///< its command words, one blank between two
  std::vector<std::string> lines;  ///< lines of that form, each placeholder one word
};

/// A placeholder, no command word: FILE, [NAME], above|below; the go-to
/// examples (12, B7) have no command words at all.
bool is_argument_word(std::string_view w) {
  return std::isupper(static_cast<unsigned char>(w[0])) ||
         std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '[' ||
         w.find('|') != std::string_view::npos;
}

/// The forms of one command cell. A code span that begins with ":" is a
/// command; one that does not names another command of the same words but
/// its last (`:fmt bold`, `italic`).
std::vector<CommandForm> command_forms(std::string_view cell) {
  std::vector<CommandForm> forms;
  std::vector<std::string> previous;  ///< the last command's words
  for (std::size_t open = cell.find('`'); open != std::string_view::npos;) {
    const std::size_t close = cell.find('`', open + 1);
    if (close == std::string_view::npos) break;
    std::string span(cell.substr(open + 1, close - open - 1));
    open = cell.find('`', close + 1);
    for (std::size_t bar; (bar = span.find("\\|")) != std::string::npos;) span.erase(bar, 1);
    std::vector<std::string> words;
    std::istringstream split(span.starts_with(':') ? span.substr(1) : span);
    for (std::string w; split >> w;) words.push_back(w);
    if (words.empty()) continue;
    std::vector<std::string> name;
    if (!span.starts_with(':') && !previous.empty()) {
      name.assign(previous.begin(), previous.end() - 1);
    }
    std::size_t i = 0;
    for (; i < words.size() && !is_argument_word(words[i]); ++i) name.push_back(words[i]);
    if (span.starts_with(':')) previous = name;
    if (name.empty()) continue;
    CommandForm form;
    for (const std::string& w : name) form.name += (form.name.empty() ? "" : " ") + w;
    form.lines.push_back(form.name);
    for (; i < words.size(); ++i) {
      // An optional word: the form holds both lines, without it and with it.
      const bool optional = words[i].starts_with('[');
      std::vector<std::string> longer;
      for (const std::string& line : form.lines) longer.push_back(line + " x");
      if (!optional) form.lines.clear();
      form.lines.insert(form.lines.end(), longer.begin(), longer.end());
    }
    forms.push_back(std::move(form));
  }
  return forms;
}

TEST(CommandReadme, ReadsTheCommandColumnAsTheManualWritesIt) {
  const struct {
    const char* cell;
    std::vector<std::pair<std::string, std::vector<std::string>>> forms;
  } cases[] = {
      {"`:q`, `:quit`", {{"q", {"q"}}, {"quit", {"quit"}}}},
      {"`:12`, `:B7`", {}},
      {"`:colwidth W`, `:colwidth COL W`",
       {{"colwidth", {"colwidth x"}}, {"colwidth", {"colwidth x x"}}}},
      {"`:tabnew [NAME]`, `:tabe`", {{"tabnew", {"tabnew", "tabnew x"}}, {"tabe", {"tabe"}}}},
      {"`:fmt bg C`; `nofg`, `nobg`",
       {{"fmt bg", {"fmt bg x"}}, {"fmt nofg", {"fmt nofg"}}, {"fmt nobg", {"fmt nobg"}}}},
      {"`:row ins above\\|below`", {{"row ins", {"row ins x"}}}},
      {"`:patch save --commit`, `:set mouse?`, `:fmt+`",
       {{"patch save --commit", {"patch save --commit"}},
        {"set mouse?", {"set mouse?"}},
        {"fmt+", {"fmt+"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    std::vector<std::pair<std::string, std::vector<std::string>>> read;
    for (const CommandForm& f : command_forms(c.cell)) read.emplace_back(f.name, f.lines);
    EXPECT_EQ(read, c.forms);
  }
}

TEST(CommandReadme, ListsEveryCommandAndAliasAndNoOther) {
  std::vector<CommandForm> forms;
  for (const Table& t : readme_tables()) {
    if (!t.heading.starts_with("## `:` commands")) continue;
    for (std::size_t r = 1; r < t.rows.size(); ++r) {
      for (CommandForm& f : command_forms(t.rows[r][0])) forms.push_back(std::move(f));
    }
  }
  ASSERT_FALSE(forms.empty()) << "no command table in the README";
  std::set<std::string> named;
  std::set<const app::Command*> reached;
  for (const CommandForm& f : forms) {
    named.insert(f.name);
    for (const std::string& line : f.lines) {
      const std::vector<std::string_view> words = app::command_words(line);
      const auto match = app::find_command(words);
      if (!match) {
        ADD_FAILURE() << "the README's :" << line << " is no command";
        continue;
      }
      reached.insert(match->command);
      const app::Command& c = *match->command;
      const bool own = c.name == f.name ||
                       std::find(c.aliases.begin(), c.aliases.end(), f.name) != c.aliases.end();
      EXPECT_TRUE(own) << "the README's :" << line << " runs :" << c.name;
    }
  }
  std::set<std::string> table;
  for (const app::Command& c : app::commands()) {
    table.insert(std::string(c.name));
    for (std::string_view alias : c.aliases) {
      if (!alias.empty()) table.insert(std::string(alias));
    }
    EXPECT_TRUE(reached.contains(&c))
        << "the README shows :" << c.name << " with no word count its row takes";
  }
  for (const std::string& name : table) {
    EXPECT_TRUE(named.contains(name)) << "the README does not list :" << name;
  }
  for (const std::string& name : named) {
    EXPECT_TRUE(table.contains(name)) << "the README lists :" << name << ", which is no command";
  }
}

// ---- the tables themselves ----

/// A key press the binding's pattern takes.
term::Key example_key(const ui::KeyMatch& m) {
  term::Mod mods = term::Mod::None;
  if (m.ctrl == ui::CtrlRule::With) mods = mods | term::Mod::Ctrl;
  if (m.shift == ui::ShiftRule::With) mods = mods | term::Mod::Shift;
  if (m.code == term::KeyCode::Char) return term::chr(m.ch != 0 ? m.ch : U'x', mods);
  if (m.code == term::KeyCode::F) return term::fkey(m.fn, mods);
  return term::key(m.code, mods);
}

class KeymapTest : public testing_support::AppTest {};

TEST_F(KeymapTest, NoBindingHidesBehindAnotherOfItsStage) {
  const struct {
    const char* mode;
    std::span<const Binding> table;
  } tables[] = {
      {"normal", ui::normal_bindings()}, {"visual", ui::visual_bindings()},
      {"insert", ui::insert_bindings()}, {"prompt", ui::prompt_bindings()},
      {"picker", ui::picker_bindings()}, {"patch", ui::patch_bindings()},
  };
  for (const auto& t : tables) {
    for (const Binding& b : t.table) {
      // A guarded binding is reached only in the state its guard names.
      if (b.when != nullptr && !b.when(app())) continue;
      const term::Key key = example_key(b.match);
      EXPECT_EQ(ui::find_binding(t.table, b.stage, app(), key), &b)
          << t.mode << ": " << b.keys << " (" << ui::action_name(b.action) << ")";
    }
  }
}

/// Every printable ASCII character, a few others and every named key, each
/// with and without Control and Shift.
std::vector<term::Key> every_key() {
  std::vector<term::Key> keys;
  const term::Mod mod_states[] = {term::Mod::None, term::Mod::Ctrl, term::Mod::Shift,
                                  term::Mod::Ctrl | term::Mod::Shift};
  for (const term::Mod mods : mod_states) {
    for (char32_t c = U' '; c <= U'~'; ++c) keys.push_back(term::chr(c, mods));
    for (char32_t c : {U'\u00e9', U'\u3042'}) keys.push_back(term::chr(c, mods));
    for (auto code = static_cast<std::uint8_t>(term::KeyCode::Enter);
         code <= static_cast<std::uint8_t>(term::KeyCode::Null); ++code) {
      if (static_cast<term::KeyCode>(code) != term::KeyCode::F) {
        keys.push_back(term::key(static_cast<term::KeyCode>(code), mods));
      }
    }
    for (std::uint8_t fn = 1; fn <= 12; ++fn) keys.push_back(term::fkey(fn, mods));
  }
  return keys;
}

/// A mode's table and, for each state its dispatcher can be in, the stages
/// it tries a key at one after another.
struct ModeStages {
  const char* mode;
  std::span<const Binding> table;
  std::vector<std::vector<Stage>> states;
};

std::vector<ModeStages> mode_stages() {
  const std::vector<std::vector<Stage>> normal_states = {
      {Stage::Escape, Stage::Early, Stage::Own, Stage::General},  // nothing waits
      {Stage::Escape, Stage::Format},
      {Stage::Escape, Stage::Early, Stage::Own, Stage::CtrlW},
      {Stage::Escape, Stage::Early, Stage::Own, Stage::G},
      {Stage::Escape, Stage::Early, Stage::Own, Stage::Z},
  };
  return {
      {"normal", ui::normal_bindings(), normal_states},
      {"visual", ui::visual_bindings(), normal_states},
      {"insert",
       ui::insert_bindings(),
       {{Stage::List, Stage::Point, Stage::Edit},  // the list shows
        {Stage::Point, Stage::Edit}}},
      {"prompt", ui::prompt_bindings(), {{Stage::Edit}}},
      {"picker",
       ui::picker_bindings(),
       {{Stage::Edit, Stage::Hex}, {Stage::Edit, Stage::Swatches}}},
      {"patch", ui::patch_bindings(), {{Stage::Edit}}},
  };
}

std::string described(const Binding& b) {
  return std::string(b.keys) + " (" + std::string(ui::action_name(b.action)) + ")";
}

// One stage is one lookup, which ends at the first binding that takes the
// key: a second one there is never reached with that key.
TEST(KeymapTables, NoKeyIsTakenByTwoBindingsOfOneStage) {
  const std::vector<term::Key> keys = every_key();
  for (const ModeStages& m : mode_stages()) {
    for (std::size_t i = 0; i < m.table.size(); ++i) {
      for (std::size_t j = i + 1; j < m.table.size(); ++j) {
        const Binding& a = m.table[i];
        const Binding& b = m.table[j];
        if (a.stage != b.stage) continue;
        const auto both = std::find_if(keys.begin(), keys.end(), [&](const term::Key& k) {
          return a.match.matches(k) && b.match.matches(k);
        });
        EXPECT_TRUE(both == keys.end())
            << m.mode << ": " << described(a) << " and " << described(b) << " take the same key";
      }
    }
  }
}

// Across the stages of one state the first binding that takes a key runs;
// one with a guard may step aside, and hides nothing. A binding that every
// key it takes finds an earlier binding for, in every state, is a key bound
// twice: only one of the two can ever run.
TEST(KeymapTables, EveryBindingRunsForSomeKeyInSomeState) {
  const std::vector<term::Key> keys = every_key();
  for (const ModeStages& m : mode_stages()) {
    std::set<const Binding*> reached;
    std::map<const Binding*, const Binding*> hidden_by;
    for (const std::vector<Stage>& stages : m.states) {
      for (const term::Key& key : keys) {
        const Binding* first = nullptr;  ///< the unguarded binding that took the key
        for (const Stage stage : stages) {
          for (const Binding& b : m.table) {
            if (b.stage != stage || !b.match.matches(key)) continue;
            if (first != nullptr) {
              hidden_by.emplace(&b, first);
              continue;
            }
            reached.insert(&b);
            if (b.when == nullptr) first = &b;
          }
        }
      }
    }
    for (const Binding& b : m.table) {
      if (reached.contains(&b)) continue;
      const auto by = hidden_by.find(&b);
      ADD_FAILURE() << m.mode << ": " << described(b) << " never runs"
                    << (by == hidden_by.end() ? std::string(": no state tries its stage")
                                              : ", its keys go to " + described(*by->second));
    }
  }
}

TEST_F(KeymapTest, TheHelpLineNamesWhatTheKeysDo) {
  std::string_view help = app::help_text();
  bool any = false;
  while (!help.empty()) {
    const std::size_t bar = help.find(" | ");
    const std::string_view piece = help.substr(0, bar);
    help = bar == std::string_view::npos ? std::string_view{} : help.substr(bar + 3);
    const std::size_t space = piece.find(' ');
    ASSERT_NE(space, std::string_view::npos) << piece;
    const std::string_view keys = piece.substr(0, space);
    std::string word(piece.substr(space + 1));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word.ends_with('s')) word.pop_back();  // "operators"
    std::vector<char32_t> letters;
    if (keys.starts_with(':')) {
      letters.push_back(U':');  // a command: the key opens the prompt
      word = "command-prompt";
    } else if (keys.size() > 1) {
      for (char c : keys) {
        if (c != '/') letters.push_back(static_cast<unsigned char>(c));
      }
    } else {
      letters.push_back(static_cast<unsigned char>(keys[0]));
    }
    for (char32_t c : letters) {
      const term::Key key = term::chr(c);
      const Binding* b = nullptr;
      for (const Stage stage : {Stage::Own, Stage::General}) {
        if (b == nullptr) b = ui::find_binding(ui::normal_bindings(), stage, app(), key);
      }
      ASSERT_NE(b, nullptr) << "`:help` names " << static_cast<char>(c) << ", which is unbound";
      EXPECT_NE(ui::action_name(b->action).find(word), std::string_view::npos)
          << static_cast<char>(c) << " runs " << ui::action_name(b->action) << ", `:help` says "
          << word;
      any = true;
    }
  }
  EXPECT_TRUE(any) << "no key read from the help line";
}

}  // namespace
}  // namespace tabrin::ui
