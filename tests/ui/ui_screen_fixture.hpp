// Shared by the screen tests: an App over an in-memory workbook drawn into
// an in-memory buffer, with helpers that read back rows, stretches of a row
// and single cells, and the terminal cursor the frame placed.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tui/buffer.hpp>
#include <tui/terminal.hpp>

#include "app_fixture.hpp"
#include "ui/draw.hpp"

namespace tabrin::testing_support {

/// The 80 x 24 screen the screen tests draw and hit-test on.
inline constexpr tui::Rect kScreen{0, 0, 80, 24};

class ScreenTest : public AppTest {
 protected:
  const tui::Buffer& draw(std::uint16_t width = 80, std::uint16_t height = 24) {
    buf_ = tui::Buffer(width, height);
    tui::Frame frame(buf_);
    ui::draw(frame, app());
    cursor_ = frame.cursor();
    return buf_;
  }
  std::string row(std::uint16_t y) const { return buf_.row_text(y); }
  /// The characters of row y at columns x0 to x1, inclusive.
  std::string text(std::uint16_t y, std::uint16_t x0, std::uint16_t x1) const {
    std::string out;
    for (std::uint16_t x = x0; x <= x1; ++x) out += buf_.at(x, y).symbol();
    return out;
  }
  /// Row y without its trailing blanks.
  std::string trimmed(std::uint16_t y) const {
    std::string line = row(y);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }
  std::string dump() const {
    std::string out;
    for (const std::string& line : buf_.lines()) out += line + "\n";
    return out;
  }
  const tui::Cell& at(std::uint16_t x, std::uint16_t y) const { return buf_.at(x, y); }

  tui::Buffer buf_;
  std::optional<tui::Position> cursor_;
};

}  // namespace tabrin::testing_support
