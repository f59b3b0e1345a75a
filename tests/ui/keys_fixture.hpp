// Shared by the key map tests: an App over an in-memory workbook and an
// in-memory clipboard, driven by
// key sequences written compactly. A plain character is that key (an upper
// case letter carries Shift, as terminals report it); a name in angle
// brackets is a named key or a modified one: <Esc>, <Enter>, <Tab>,
// <BackTab>, <BS>, <Del>, <Up>, <Down>, <Left>, <Right>, <Home>, <End>,
// <PageUp>, <PageDown>, <F2>, <lt> for "<" itself, with C- for Control and
// S- for Shift in front (<C-w>, <S-Down>, <C-S-z>).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <term/event.hpp>
#include <vector>
#include <x11_clipboard/clipboard.hpp>

#include "app_fixture.hpp"
#include "ui/keys.hpp"

namespace tabrin::testing_support {

inline term::Key named_key(std::string_view name) {
  using term::KeyCode;
  using term::Mod;
  Mod mods = Mod::None;
  while (name.size() > 2 && name[1] == '-') {
    mods = mods | (name[0] == 'C' ? Mod::Ctrl : Mod::Shift);
    name.remove_prefix(2);
  }
  struct Named {
    std::string_view name;
    KeyCode code;
  };
  static constexpr Named kNames[] = {
      {"Esc", KeyCode::Esc},         {"Enter", KeyCode::Enter},       {"Tab", KeyCode::Tab},
      {"BackTab", KeyCode::BackTab}, {"BS", KeyCode::Backspace},      {"Del", KeyCode::Delete},
      {"Up", KeyCode::Up},           {"Down", KeyCode::Down},         {"Left", KeyCode::Left},
      {"Right", KeyCode::Right},     {"Home", KeyCode::Home},         {"End", KeyCode::End},
      {"PageUp", KeyCode::PageUp},   {"PageDown", KeyCode::PageDown}, {"Ins", KeyCode::Insert},
  };
  for (const Named& n : kNames) {
    if (n.name == name) return term::key(n.code, mods);
  }
  if (name == "lt") return term::chr(U'<', mods);
  if (name.size() > 1 && name[0] == 'F') {
    return term::fkey(static_cast<std::uint8_t>(std::stoi(std::string(name.substr(1)))), mods);
  }
  EXPECT_EQ(name.size(), 1U) << "unknown key <" << name << ">";
  return term::chr(static_cast<unsigned char>(name[0]), mods);
}

/// The keys of a compact sequence; only ASCII characters outside brackets.
inline std::vector<term::Key> parse_keys(std::string_view text) {
  std::vector<term::Key> keys;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::size_t close = text.find('>', i);
    if (c == '<' && close != std::string_view::npos && close > i + 1) {
      keys.push_back(named_key(text.substr(i + 1, close - i - 1)));
      i = close;
      continue;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    keys.push_back(
        term::chr(static_cast<unsigned char>(c), upper ? term::Mod::Shift : term::Mod::None));
  }
  return keys;
}

class KeysTest : public ClipboardAppTest {
 public:
  struct Cell {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    const char* text = "";
  };

 protected:
  /// Hands each key to the map of the current mode, as the event loop does;
  /// answers the outcome of the last one.
  ui::KeyOutcome press(std::string_view keys) {
    ui::KeyOutcome outcome = ui::KeyOutcome::Continue;
    for (const term::Key& key : parse_keys(keys)) outcome = press_key(key);
    return outcome;
  }

  ui::KeyOutcome press_key(const term::Key& key) {
    const ui::KeyHandler* handler = nullptr;
    switch (app().mode().kind) {
      case app::ModeKind::Normal:
      case app::ModeKind::Visual:
        handler = &dispatch_.normal_visual;
        break;
      case app::ModeKind::Insert:
        handler = &dispatch_.insert;
        break;
      case app::ModeKind::Command:
      case app::ModeKind::Shell:
      case app::ModeKind::Search:
        handler = &dispatch_.prompt;
        break;
      case app::ModeKind::Picker:
        handler = &dispatch_.picker;
        break;
      case app::ModeKind::Patch:
        handler = &dispatch_.patch;
        break;
    }
    return *handler ? (*handler)(app(), key) : ui::KeyOutcome::Continue;
  }

  /// Fills the cells, then puts the cursor on `at` with an empty status;
  /// nothing is left for the repeat key.
  void arrange(const std::vector<Cell>& cells, korel_core::Position at) {
    for (const Cell& c : cells) write_typed(c.row, c.col, c.text);
    ASSERT_FALSE(app().last_edit());
    put_cursor(app(), at);
    app().set_status({});
  }

  korel_core::Position cursor() { return app().view().cursor(); }
  void put(std::uint32_t row, std::uint32_t col, std::string_view text) {
    type_at(row, col, text);
    put_cursor(app(), korel_core::Position{0, 0});
    view_from(app(), 0, 0);
    app().set_status({});
  }

 private:
  ui::Dispatch dispatch_ = ui::key_dispatch();
};

}  // namespace tabrin::testing_support
