// Styled text: a Span is one run of text in one style, a Line a row of spans
// with its alignment. Widgets draw lines; they never wrap them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tui/style.hpp"

namespace tui {

struct Span {
  std::string text{};
  Style style{};
};

enum class Align : std::uint8_t { Left, Center, Right };

struct Line {
  std::vector<Span> spans;
  Align align = Align::Left;
  /// Drawn under every span's own style.
  Style style;

  Line() = default;
  Line(std::string text, Style s = {}) : spans{Span{std::move(text), s}} {}
  Line(const char* text, Style s = {}) : Line(std::string(text), s) {}
  Line(std::vector<Span> s) : spans(std::move(s)) {}

  /// The columns the line takes when drawn whole.
  std::size_t width() const;
  Line& aligned(Align a) {
    align = a;
    return *this;
  }
};

}  // namespace tui
