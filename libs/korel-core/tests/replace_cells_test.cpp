// A sheet kept across recalculations, its whole texts handed over each time
// (replace_cells_at), against a new sheet given the same texts: the parses
// it keeps must never show through in a value, an error, a block or an order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/custom.hpp"
#include "korel_core/dag.hpp"
#include "korel_core/eval.hpp"
#include "korel_core/parser.hpp"

namespace korel_core {
namespace {

// Bit for bit: a number by its bits, anything else by its kind and display.
std::string exact(const CellValue& v) {
  if (v.is_number()) return "n" + std::to_string(std::bit_cast<std::uint64_t>(v.number_value()));
  const char* kind = v.is_error()   ? "e"
                     : v.is_text()  ? "t"
                     : v.is_bool()  ? "b"
                     : v.is_empty() ? "0"
                                    : "c";
  return kind + v.to_string();
}

// Every value in the order the sheet lists it, with its spill owner.
std::vector<std::string> listing(const Sheet& sheet) {
  std::vector<std::string> out;
  for (const auto& [id, value] : sheet.values())
    out.push_back(id + "=" + exact(value) + " @" + sheet.owner_of(id).value_or("-"));
  for (const auto& [anchor, region] : sheet.spill().regions)
    out.push_back("block " + anchor + " " + std::to_string(region.rows) + "x" +
                  std::to_string(region.cols));
  return out;
}

std::string outcome(const std::expected<void, SheetError>& r) {
  return r ? "ok" : r.error().to_string();
}

// Compares the kept sheet, after replace_cells_at(cells), with a new one.
// `given`, when not null, is the new sheet to compare with, its functions
// registered; `given_ok` then tells whether it recalculated.
// `edits`, when not null, are where `cells` differ from the texts handed in
// before: every third call then hands over only those, as the store does
// after a pass of the same sheet.
void expect_as_new(Sheet& kept, const std::vector<Sheet::PlacedText>& cells,
                   const NamedDefinitions& names, const std::string& where, Sheet* given = nullptr,
                   bool* given_ok = nullptr,
                   const std::vector<Sheet::PlacedText>* edits = nullptr) {
  Sheet own;
  Sheet& fresh = given ? *given : own;
  fresh.names() = names;
  // Every other call hands over a list of its own, which is released before
  // the recalculation, as the store does.
  static int calls = 0;
  ++calls;
  const auto a =
      edits != nullptr && calls % 3 == 0
          ? kept.replace_cells_edited(*edits, [&] { return cells; })
          : (calls % 2 == 0 ? kept.replace_cells_at(std::vector<Sheet::PlacedText>(cells))
                            : kept.replace_cells_at(cells));
  const auto b = fresh.set_cells_at(cells);
  if (given_ok) *given_ok = b.has_value();
  ASSERT_EQ(outcome(a), outcome(b)) << where;
  EXPECT_EQ(listing(kept), listing(fresh)) << where;
  std::vector<std::string> order_kept, order_fresh;
  kept.for_each_value(
      [&](Position p, const CellValue& v) { order_kept.push_back(a1::cell_id(p) + exact(v)); });
  fresh.for_each_value(
      [&](Position p, const CellValue& v) { order_fresh.push_back(a1::cell_id(p) + exact(v)); });
  EXPECT_EQ(order_kept, order_fresh) << where;
  for (const Sheet::PlacedText& cell : cells) {
    const CellValue* x = kept.value_at(cell.pos);
    const CellValue* y = fresh.value_at(cell.pos);
    ASSERT_EQ(x == nullptr, y == nullptr) << where << ": " << a1::cell_id(cell.pos);
    if (x != nullptr) {
      EXPECT_EQ(exact(*x), exact(*y)) << where << ": " << a1::cell_id(cell.pos);
    }
  }
}

// A random text for the cell at `at` of a 6 x 8 corner: literals, chained
// formulas of few shapes, ranges, whole columns, spills and what reads them,
// errors of evaluation and of parsing. References mostly point to cells
// before `at` in row order, so that most sheets compute; the others, and
// whole columns, may close a cycle.
std::string random_text(std::mt19937& rng, Position at) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto cell = [&] {
    const int here = static_cast<int>(at.row * 6 + at.col);
    const auto i = static_cast<std::uint32_t>(here > 0 && pick(30) != 0 ? pick(here) : pick(48));
    return a1::cell_id({i / 6, i % 6});
  };
  switch (pick(16)) {
    case 0:
    case 1:
      return std::to_string(pick(10));
    case 2:  // now and then long, a text or a number held as one
      if (pick(4) == 0)
        return (pick(2) == 0 ? std::string(16, 'x') : std::string(16, '0')) +
               std::to_string(pick(3));
      return "x" + std::to_string(pick(3));
    case 3:
    case 4:
      return "=" + cell() + "*2+" + cell();
    case 5:
      return "=" + cell() + "+1";
    case 6:
      return "=SUM(" + cell() + ":" + cell() + ")";
    case 7: {  // columns right of the cell's own
      const auto first = static_cast<char>('A' + std::min<std::uint32_t>(at.col + 1, 5));
      return std::string("=SUM(") + first + ":" + static_cast<char>(first + pick('F' - first + 1)) +
             ")";
    }
    case 8:
      return "=SEQUENCE(" + std::to_string(1 + pick(3)) + "," + std::to_string(1 + pick(2)) + ")";
    case 9:
      return "=SUM(" + cell() + "#)";
    case 10:
      return "=1/" + cell();
    case 11:
      return "=";
    case 12:
      return "=" + cell() + "+";
    case 13:
      return "=NOSUCH(" + cell() + ")";
    case 14:
      return "=HALF*" + cell() + "+HALF";
    default:
      return "=IF(" + cell() + ">3," + cell() + ",\"t\")";
  }
}

TEST(SheetReplaceCells, KeptSheetComputesWhatANewSheetComputes) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::map<Position, std::string> cells;  // row, then column order, as a store keeps them
    NamedDefinitions names;
    names.insert_or_assign("HALF", "=0.5");
    Sheet kept;
    kept.names() = names;
    for (int step = 0; step < 60; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const Position at{static_cast<std::uint32_t>(pick(8)), static_cast<std::uint32_t>(pick(6))};
      switch (pick(8)) {
        case 0:  // a cell goes
          cells.erase(at);
          break;
        case 1:  // a name's definition changes under the formulas using it
          names.insert_or_assign("HALF", "=" + std::to_string(pick(4)) + ".5");
          kept.names() = names;
          break;
        case 2:  // the kept sheet copied: the copy's tables start afresh
        {
          Sheet copy(kept);
          kept = std::move(copy);
          break;
        }
        default:  // a cell gets a text, new or in place of another
          cells[at] = random_text(rng, at);
      }
      std::vector<Sheet::PlacedText> input;
      for (const auto& [pos, text] : cells) input.push_back({pos, text});
      // Now and then the same cells come in another order.
      if (pick(6) == 0) std::shuffle(input.begin(), input.end(), rng);
      expect_as_new(kept, input, names, where);
      if (HasFatalFailure()) return;
    }
  }
}

// A clock the test sets between recalculations: CLOCK() reads it, so a
// formula calling it must be evaluated again even when nothing it reads changed.
class ClockFn final : public CustomFunction {
 public:
  explicit ClockFn(std::shared_ptr<double> now) : now_(std::move(now)) {}
  std::string_view name() const override { return "CLOCK"; }
  std::expected<CellValue, FormulaError> call(const std::vector<CellValue>&) const override {
    return CellValue::number(*now_);
  }

 private:
  std::shared_ptr<double> now_;
};

// Each cell's value and owner, by id, in a form compared exactly.
std::map<std::string, std::string> state_of(const Sheet& sheet) {
  std::map<std::string, std::string> out;
  for (const auto& [id, value] : sheet.values())
    out[id] = exact(value) + " @" + sheet.owner_of(id).value_or("-");
  return out;
}

// The ids whose value or owner differ between two states.
std::set<std::string> diff(const std::map<std::string, std::string>& a,
                           const std::map<std::string, std::string>& b) {
  std::set<std::string> out;
  for (const auto& [id, v] : a)
    if (auto it = b.find(id); it == b.end() || it->second != v) out.insert(id);
  for (const auto& [id, v] : b)
    if (!a.contains(id)) out.insert(id);
  return out;
}

// A kept sheet given whole texts again and again, most edits in place,
// against new sheets given the same texts, with what it reports changed
// checked against the difference of the new sheets' states.
class Differential {
 public:
  Differential() : now_(std::make_shared<double>(1)) { (void)kept_.register_function(clock()); }
  std::shared_ptr<const CustomFunction> clock() const { return std::make_shared<ClockFn>(now_); }
  void tick() { *now_ += 1; }
  Sheet& kept() { return kept_; }

  // Hands `cells` to the kept sheet and compares; returns the changed cells it reported.
  std::optional<std::set<std::string>> step(const std::vector<Sheet::PlacedText>& cells,
                                            const NamedDefinitions& names,
                                            const std::string& where) {
    Sheet fresh;
    (void)fresh.register_function(clock());
    bool ok = false;
    // Where the texts differ from the last ones, each position once or
    // twice, in an order of their own.
    std::map<Position, std::string_view> now_texts;
    for (const Sheet::PlacedText& cell : cells) now_texts[cell.pos] = cell.text;
    std::vector<Sheet::PlacedText> edits;
    for (const auto& [pos, text] : now_texts) {
      const auto was = last_.find(pos);
      if (was == last_.end() || was->second != text) edits.push_back({pos, text});
    }
    for (const auto& [pos, text] : last_)
      if (!now_texts.contains(pos)) edits.push_back({pos, {}});
    if (!edits.empty() && edits.size() % 2 == 0) edits.push_back(edits.front());
    std::reverse(edits.begin(), edits.end());
    // Edits alone say nothing of the order, which the last list set.
    std::vector<Position> order, last_order;
    for (const Sheet::PlacedText& cell : cells)
      if (last_.contains(cell.pos)) order.push_back(cell.pos);
    for (const Position pos : last_order_)
      if (now_texts.contains(pos)) last_order.push_back(pos);
    expect_as_new(kept_, cells, names, where, &fresh, &ok, order == last_order ? &edits : nullptr);
    last_.clear();
    for (const auto& [pos, text] : now_texts) last_[pos] = std::string(text);
    last_order_.clear();
    for (const Sheet::PlacedText& cell : cells) last_order_.push_back(cell.pos);
    std::map<std::string, std::string> now = state_of(fresh);
    std::optional<std::set<std::string>> reported;
    if (const auto changed = kept_.changed_cells()) {
      reported.emplace();
      for (const Position p : *changed)
        EXPECT_TRUE(reported->insert(a1::cell_id(p)).second) << where << ": listed twice";
      EXPECT_TRUE(before_.has_value()) << where << ": a list after a failed recalculation";
      if (before_) {
        EXPECT_EQ(*reported, diff(*before_, now)) << where;
      }
    }
    if (ok)
      before_ = std::move(now);
    else
      before_.reset();
    return reported;
  }

 private:
  std::shared_ptr<double> now_;
  Sheet kept_;
  std::map<Position, std::string> last_;  ///< the texts handed in last
  std::vector<Position> last_order_;      ///< and their order
  std::optional<std::map<std::string, std::string>> before_;
};

// A random text of the incremental test: random_text's, or a chain through
// the whole corner, a reading of the clock, a spill that grows or shrinks.
// Spills are rare, so that most sheets have none and the next one few.
std::string random_edit(std::mt19937& rng, Position at) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  switch (pick(8)) {
    case 0:
      return "=CLOCK()*" + std::to_string(pick(3));
    case 1:
      if (pick(8) != 0) return "=" + std::to_string(pick(5)) + "/2";
      return "=SEQUENCE(" + std::to_string(1 + pick(2)) + ")";
    case 2: {  // columns left of the cell's own, by their values or by how far they reach
      if (at.col == 0) return std::to_string(pick(100));
      const std::string columns =
          "A:" + std::string(1, static_cast<char>('A' + pick(static_cast<int>(at.col))));
      return pick(3) == 0 ? "=SUM(" + columns + "*0+1)" : "=SUM(" + columns + ")";
    }
    case 3: {
      const int before = static_cast<int>(at.row * 6 + at.col) - 1;
      if (before < 0) return std::to_string(pick(100));
      return "=" + std::string(1, static_cast<char>('A' + before % 6)) +
             std::to_string(1 + before / 6) + "+" + std::to_string(pick(3));
    }
    default: {
      std::string text = random_text(rng, at);
      while (text.starts_with("=SEQUENCE") && pick(8) != 0) text = random_text(rng, at);
      return text;
    }
  }
}

// The sanitizer build is unoptimised and checks every access: a fifth of
// the seeds keeps it to seconds.
#ifdef __SANITIZE_ADDRESS__
constexpr unsigned kEditSeeds = 8;
#else
constexpr unsigned kEditSeeds = 40;
#endif

TEST(SheetReplaceCells, ChangedCellsRecalculatedAsANewSheetWould) {
  for (unsigned seed = 1; seed <= kEditSeeds; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::map<Position, std::string> cells;
    for (std::uint32_t i = 0; i < 30; ++i) {
      const Position at{i / 6, i % 6};
      cells[at] = pick(3) == 0 ? std::to_string(pick(9)) : random_edit(rng, at);
    }
    NamedDefinitions names;
    Differential d;
    std::optional<Position> blocker;  // a text in the way of a block, which may go next
    for (int step = 0; step < 80; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      Position at{static_cast<std::uint32_t>(pick(8)), static_cast<std::uint32_t>(pick(6))};
      // Most edits land on a cell that has a text, as typing over one does.
      if (pick(5) != 0 && !cells.empty())
        at = std::next(cells.begin(), pick(static_cast<int>(cells.size())))->first;
      // The corner the cells reach: most cells that come or go inside it
      // leave the used extent as it was.
      std::uint32_t rows = 1, cols = 1;
      for (const auto& [pos, text] : cells) {
        rows = std::max(rows, pos.row + 1);
        cols = std::max(cols, pos.col + 1);
      }
      const Position inside{static_cast<std::uint32_t>(pick(static_cast<int>(rows))),
                            static_cast<std::uint32_t>(pick(static_cast<int>(cols)))};
      if (blocker && pick(2) == 0) cells.erase(*blocker);
      blocker.reset();
      switch (pick(30)) {
        case 0:  // a cell goes
          cells.erase(at);
          break;
        case 24:
        case 25:  // a cell goes from inside the corner
          cells.erase(inside);
          break;
        case 26:
        case 27:  // a cell comes, or a text changes, inside the corner
          cells[inside] = pick(3) == 0 ? std::to_string(pick(9)) : random_edit(rng, inside);
          break;
        case 28:  // a block of two by two is cleared, or filled
          for (std::uint32_t r = 0; r < 2; ++r)
            for (std::uint32_t c = 0; c < 2; ++c) {
              const Position p{inside.row + r, inside.col + c};
              if (pick(2) == 0)
                cells.erase(p);
              else
                cells[p] = random_edit(rng, p);
            }
          break;
        case 1:  // names come, and go again
          if (names.empty())
            names.insert_or_assign("HALF", "=0.5");
          else
            names.clear();
          d.kept().names() = names;
          break;
        case 2:  // the clock moves and nothing else
          d.tick();
          break;
        case 3:  // a literal in place of whatever was there
          cells[at] = std::to_string(pick(20));
          break;
        case 29:  // a block aimed at a text, which the next edit may take away
          if (cells.contains({inside.row + 1, inside.col})) {
            cells[inside] = "=SEQUENCE(2)";
            blocker = Position{inside.row + 1, inside.col};
          }
          break;
        default:
          if (pick(4) == 0) d.tick();
          cells[at] = random_edit(rng, at);
      }
      std::vector<Sheet::PlacedText> input;
      for (const auto& [pos, text] : cells) input.push_back({pos, text});
      // Now and then the same cells come in another order.
      if (pick(12) == 0) std::shuffle(input.begin(), input.end(), rng);
      d.step(input, names, where);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SheetReplaceCells, CommonEditsRecalculateOnlyWhatTheyReach) {
  struct Case {
    std::string name;
    std::vector<std::pair<Position, std::string>> before, after;
    std::set<std::string> changed;
  } cases[] = {
      {"a literal under a chain",
       {{{0, 0}, "1"}, {{0, 1}, "=A1*2"}, {{1, 0}, "=B1+1"}, {{1, 1}, "7"}},
       {{{0, 0}, "2"}, {{0, 1}, "=A1*2"}, {{1, 0}, "=B1+1"}, {{1, 1}, "7"}},
       {"A1", "B1", "A2"}},
      {"a formula, its references kept",
       {{{0, 0}, "1"}, {{0, 1}, "=A1*2"}, {{1, 0}, "=B1+1"}},
       {{{0, 0}, "1"}, {{0, 1}, "=A1*3"}, {{1, 0}, "=B1+1"}},
       {"B1", "A2"}},
      {"a value computed again the same stops there",
       {{{0, 0}, "2"}, {{0, 1}, "=A1>1"}, {{1, 0}, "=B1+1"}},
       {{{0, 0}, "3"}, {{0, 1}, "=A1>1"}, {{1, 0}, "=B1+1"}},
       {"A1"}},
      {"a range over the edited cell",
       {{{0, 0}, "1"}, {{1, 0}, "2"}, {{2, 0}, "=SUM(A1:A2)"}, {{2, 1}, "=A3*2"}},
       {{{0, 0}, "1"}, {{1, 0}, "5"}, {{2, 0}, "=SUM(A1:A2)"}, {{2, 1}, "=A3*2"}},
       {"A2", "A3", "B3"}},
      {"an error in, then read",
       {{{0, 0}, "1"}, {{0, 1}, "=1/A1"}, {{0, 2}, "=B1+1"}},
       {{{0, 0}, "0"}, {{0, 1}, "=1/A1"}, {{0, 2}, "=B1+1"}},
       {"A1", "B1", "C1"}},
      {"a number typed into an empty cell a formula reads",
       {{{0, 0}, "1"}, {{0, 2}, "=A1+B1"}, {{1, 2}, "=C1*2"}},
       {{{0, 0}, "1"}, {{0, 1}, "4"}, {{0, 2}, "=A1+B1"}, {{1, 2}, "=C1*2"}},
       {"B1", "C1", "C2"}},
      {"a formula typed into an empty cell nothing reads",
       {{{0, 0}, "1"}, {{1, 1}, "7"}},
       {{{0, 0}, "1"}, {{0, 1}, "=A1+1"}, {{1, 1}, "7"}},
       {"B1"}},
      {"a cell a range reads is emptied",
       {{{0, 0}, "1"}, {{1, 0}, "2"}, {{2, 0}, "=SUM(A1:A2)"}, {{2, 1}, "9"}},
       {{{0, 0}, "1"}, {{2, 0}, "=SUM(A1:A2)"}, {{2, 1}, "9"}},
       {"A2", "A3"}},
      {"a formula is emptied, what read it reads an empty cell",
       {{{0, 0}, "=B2*2"}, {{0, 1}, "=A1+1"}, {{1, 1}, "3"}},
       {{{0, 1}, "=A1+1"}, {{1, 1}, "3"}},
       {"A1", "B1"}},
  };
  for (const Case& c : cases) {
    Differential d;
    for (const auto* texts : {&c.before, &c.after}) {
      std::vector<Sheet::PlacedText> input;
      for (const auto& [pos, text] : *texts) input.push_back({pos, text});
      const auto reported = d.step(input, {}, c.name);
      if (texts == &c.after) {
        ASSERT_TRUE(reported.has_value()) << c.name;
        EXPECT_EQ(*reported, c.changed) << c.name;
      }
    }
  }
}

TEST(SheetReplaceCells, EdgesOfTheInput) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::pair<Position, std::string>>> rounds;
  } cases[] = {
      {"a formula's text changes in place",
       {{{{0, 0}, "1"}, {{0, 1}, "=A1+1"}}, {{{0, 0}, "1"}, {{0, 1}, "=A1+2"}}}},
      {"the same text moves to another cell",
       {{{{0, 0}, "5"}, {{0, 1}, "=A1*2"}}, {{{0, 0}, "5"}, {{1, 1}, "=A1*2"}}}},
      {"an empty text in the input",
       {{{{0, 0}, "2"}, {{1, 0}, "=A1+1"}}, {{{0, 0}, ""}, {{1, 0}, "=A1+1"}}}},
      {"a position given twice", {{{{0, 0}, "=B1"}, {{0, 1}, "3"}, {{0, 0}, "=B1*2"}}}},
      {"a spill, then a text in its way, then gone again",
       {{{{0, 0}, "=SEQUENCE(3)"}, {{0, 1}, "=SUM(A1#)"}},
        {{{0, 0}, "=SEQUENCE(3)"}, {{0, 1}, "=SUM(A1#)"}, {{1, 0}, "x"}},
        {{{0, 0}, "=SEQUENCE(3)"}, {{0, 1}, "=SUM(A1#)"}}}},
      {"a cycle, then broken",
       {{{{0, 0}, "=B1"}, {{0, 1}, "=A1"}}, {{{0, 0}, "=B1"}, {{0, 1}, "4"}}}},
      {"a cycle stands while the cells beside it change, spills and all",
       {{{{0, 4}, "5"}, {{1, 4}, "=E1*2"}, {{3, 0}, "=SEQUENCE(2)"}},
        {{{0, 0}, "=B1"},
         {{0, 1}, "=A1+E1"},
         {{0, 4}, "5"},
         {{1, 4}, "=E1*2"},
         {{3, 0}, "=SEQUENCE(2)"}},
        {{{0, 0}, "=B1"},
         {{0, 1}, "=A1+E1"},
         {{0, 4}, "6"},
         {{1, 4}, "=E1*2"},
         {{2, 4}, "=E2+1"},
         {{3, 0}, "=SEQUENCE(3)"},
         {{3, 1}, "=A1"}},
        {{{0, 0}, "=B1"},
         {{0, 1}, "=E1"},
         {{0, 4}, "6"},
         {{1, 4}, "=E1*2"},
         {{2, 4}, "=E2+1"},
         {{3, 0}, "=SEQUENCE(3)"},
         {{3, 1}, "=A1"}}}},
      {"past the grid", {{{{1200, 30}, "9"}, {{0, 0}, "=AE1201+1"}}, {{{0, 0}, "=AE1201+2"}}}},
      {"everything goes", {{{{0, 0}, "=1/0"}, {{3, 3}, "=A1"}}, {}}},
      {"a long text turns short, long again, then a formula and a number",
       {{{{0, 0}, std::string(40, 'x')}, {{0, 1}, "=A1&\"!\""}},
        {{{0, 0}, "x"}, {{0, 1}, "=A1&\"!\""}},
        {{{0, 0}, std::string(30, 'y')}, {{0, 1}, "=A1&\"!\""}},
        {{{0, 0}, "=\"" + std::string(30, 'z') + "\""}, {{0, 1}, "=A1&\"!\""}},
        {{{0, 0}, std::string(20, '0') + "7"}, {{0, 1}, "=A1&\"!\""}}}},
      {"long texts come and go around each other",
       {{{{0, 0}, std::string(20, 'a')}, {{1, 0}, std::string(20, 'b')}, {{2, 0}, "=A1&A2"}},
        {{{1, 0}, std::string(20, 'b')}, {{2, 0}, "=A1&A2"}},
        {{{0, 0}, std::string(20, 'c')}, {{1, 0}, std::string(20, 'b')}, {{2, 0}, "=A1&A2"}}}},
      {"the extent grows and shrinks under whole columns",
       {{{{0, 0}, "1"}, {{0, 1}, "=SUM(A:A*0+1)"}},
        {{{0, 0}, "1"}, {{0, 1}, "=SUM(A:A*0+1)"}, {{2, 2}, "5"}},
        {{{0, 0}, "1"}, {{0, 1}, "=SUM(A:A*0+1)"}}}},
  };
  for (const Case& c : cases) {
    Sheet kept;
    for (std::size_t round = 0; round < c.rounds.size(); ++round) {
      std::vector<Sheet::PlacedText> input;
      for (const auto& [pos, text] : c.rounds[round]) input.push_back({pos, text});
      expect_as_new(kept, input, {}, c.name + ", round " + std::to_string(round));
    }
  }
}

// Reads every literal starting with "tag:" as a value of its own type.
class Tagged : public CustomTypeHandler {
 public:
  std::string_view type_tag() const override { return "tagged"; }
  std::optional<CustomValue> parse_literal(std::string_view text) const override {
    if (!text.starts_with("tag:")) return std::nullopt;
    return CustomValue{"tagged", std::string(text.substr(4))};
  }
  std::string display(const CustomValue& v) const override { return v.payload; }
  std::string edit_repr(const CustomValue& v) const override { return "tag:" + v.payload; }
  CompareResult compare(CompareOperator, const CellValue&, const CellValue&) const override {
    return std::nullopt;
  }
};

// A long literal text is its cell's value without a copy of its own, however
// the sheet is given its texts, copied, emptied or edited; and a long text
// that reads as anything else is that, not a text.
TEST(SheetReplaceCells, LongTextsAreTheirCellsValues) {
  const std::string words = "lorem ipsum dolor sit amet \u00e9 \u6f22\u5b57 ";
  struct Case {
    std::string text;
    std::string value;  // as exact() writes it
    bool shared;        // the value holds the source's own text
  } cases[] = {
      {words, "t" + words, true},
      {std::string(16, 'x'), "t" + std::string(16, 'x'), true},
      {std::string(15, 'x'), "t" + std::string(15, 'x'), false},
      {"0000000000000000042", exact(CellValue::number(42)), false},
      {"-00000000000000002.5", exact(CellValue::number(-2.5)), false},
      {"tag:" + words, "c" + words, false},
      {"=\"" + words + "\"", "t" + words, false},
      {"   " + std::string(20, ' '), "t" + std::string(23, ' '), true},
  };
  for (const int how : {0, 1, 2}) {
    Sheet sheet;
    ASSERT_TRUE(sheet.register_type(std::make_shared<Tagged>()));
    std::vector<std::pair<std::string, std::string>> named;
    std::vector<Sheet::PlacedText> placed;
    for (std::uint32_t row = 0; row < std::size(cases); ++row) {
      named.emplace_back(a1::cell_id({row, 0}), cases[row].text);
      placed.push_back({{row, 0}, cases[row].text});
    }
    const std::string where[] = {"handed over", "copied in", "placed"};
    const auto set = how == 0   ? sheet.set_cells(std::move(named))
                     : how == 1 ? sheet.set_cells(named)
                                : sheet.replace_cells_at(placed);
    ASSERT_TRUE(set) << where[how];
    const Sheet copy = sheet;
    // The first cell emptied: the entries after it move down.
    ASSERT_TRUE(sheet.set_cells({{"A1", ""}}));
    for (std::uint32_t row = 0; row < std::size(cases); ++row) {
      const Case& c = cases[row];
      const Position at{row, 0};
      for (const Sheet* s : {&copy, static_cast<const Sheet*>(&sheet)}) {
        if (s == &sheet && row == 0) {
          EXPECT_EQ(sheet.value_at(at), nullptr);
          continue;
        }
        const CellValue* v = s->value_at(at);
        ASSERT_NE(v, nullptr) << where[how] << ": " << c.text;
        EXPECT_EQ(exact(*v), c.value) << where[how] << ": " << c.text;
        ASSERT_NE(s->sources().text_at(at), nullptr);
        EXPECT_EQ(*s->sources().text_at(at), c.text);
        EXPECT_EQ(v->is_text() && &v->text_value() == s->sources().text_at(at), c.shared)
            << where[how] << ": " << c.text;
      }
    }
  }
}

// The values of formulas that compute numbers from numbers alone are the
// evaluator's for their own texts, bit for bit (signed zeros, infinities,
// NaNs, a division by zero), on a new sheet and after each edit of a kept
// one; and a formula whose operands are anything else answers as its text does.
TEST(SheetReplaceCells, ArithmeticOfFilledFormulasIsEachTextsOwn) {
  // "{r}" is the formula's row, "{p}" the row above it (an empty row for the first).
  const std::vector<std::string> patterns = {
      "=A{r}*2+B{p}",    "=-A{r}",         "=+A{r}-0",
      "=A{r}/(A{r}-2)",  "=A{r}%(A{r}-1)", "=A{r}^0.5",
      "=A{r}*10^308*10", "=-A{r}*0",       "=(A{r}-A{r})/(A{r}-A{r})",
      "=A{r}^B{p}",      "=A{r}-B{p}*-2",  "=A{r}+A999999",
      "=ZZZ1+A{r}",      "=B{p}%7-A{r}",   "=2^-A{r}",
      "=A{r}&B{p}",      "=A{r}>B{p}",     "=TRUE*A{r}",
      "=A{r}+C{r}",      "=(A{r}=0)+1",    "=--A{r}+B{p}"};
  // Column A: numbers, then texts, blanks and errors in turn.
  const std::vector<std::vector<std::string>> columns = {
      {"1", "2", "0", "-0", "-3", "0.5", "1e308", "-1e-320", "7"},
      {"1", "x", "", "TRUE", "=1/0", "2", "-0", "0", "3"}};
  for (const auto& column_a : columns)
    for (const std::string& pattern : patterns) {
      std::vector<std::pair<Position, std::string>> texts;
      for (std::uint32_t i = 0; i < column_a.size(); ++i) {
        const std::string r = std::to_string(i + 1), p = std::to_string(i == 0 ? 20 : i);
        if (!column_a[i].empty()) texts.push_back({{i, 0}, column_a[i]});
        std::string text = pattern;
        for (std::size_t at; (at = text.find("{r}")) != std::string::npos;) text.replace(at, 3, r);
        for (std::size_t at; (at = text.find("{p}")) != std::string::npos;) text.replace(at, 3, p);
        texts.push_back({{i, 1}, text});
      }
      Sheet kept;
      // The first row's number changed, then the last row's, then back.
      const std::string firsts[] = {column_a[0], "5", "5", column_a[0]};
      for (std::size_t round = 0; round < std::size(firsts); ++round) {
        texts.front().second = firsts[round];
        if (round == 2) texts[texts.size() - 2].second = "-0.25";
        std::vector<Sheet::PlacedText> input;
        for (const auto& [pos, text] : texts) input.push_back({pos, text});
        const std::string where = pattern + ", round " + std::to_string(round);
        expect_as_new(kept, input, {}, where);
        const Evaluator alone = Evaluator(
            [&kept](Position at) {
              const CellValue* v = kept.value_at(at);
              return v ? *v : CellValue::empty();
            },
            GRID_ROWS, GRID_COLS);
        for (const auto& [pos, text] : texts) {
          if (pos.col != 1) continue;
          auto tree = Parser::parse(text);
          ASSERT_TRUE(tree) << text;
          auto want = alone.eval_node(*tree);
          const CellValue* got = kept.value_at(pos);
          ASSERT_NE(got, nullptr) << where;
          EXPECT_EQ(exact(*got), exact(want ? want->data.front() : CellValue::error(want.error())))
              << where << ": " << text;
        }
      }
    }
}

}  // namespace
}  // namespace korel_core
