// Tests of array broadcasting: result shapes and their failures, the
// arithmetic and text operators and the comparisons over plain values, error
// operands, and the custom handlers that are asked before the engine's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "korel_core/custom.hpp"
#include "korel_core/eval.hpp"
#include "korel_core/types.hpp"
#include "test_support.hpp"

namespace korel_core {
namespace {

using test_support::boolean;
using test_support::empty;
using test_support::err;
using test_support::num;
using test_support::show;
using test_support::txt;

using eval::broadcast_binop;
using eval::broadcast_compare;
using eval::broadcast_shape;

// The size is read before the vector is moved: the order in which arguments are evaluated is
// unspecified, so v could already be empty.
ArrayValue row(std::vector<CellValue> v) {
  const auto n = static_cast<std::uint32_t>(v.size());
  return ArrayValue(1, n, std::move(v));
}
// Takes the size first for the same reason as row(), and puts the n values in n rows of one cell.
ArrayValue column(std::vector<CellValue> v) {
  const auto n = static_cast<std::uint32_t>(v.size());
  return ArrayValue(n, 1, std::move(v));
}

TEST(CompareHolds, EachOperatorAgainstEachOrdering) {
  struct Case {
    CompareOperator op;
    // The expected answer when the left side sorts before, level with or after the right.
    bool less, equal, greater;
  };
  const Case cases[] = {
      {CompareOperator::Equal, false, true, false},
      {CompareOperator::NotEqual, true, false, true},
      {CompareOperator::Less, true, false, false},
      {CompareOperator::LessEqual, true, true, false},
      {CompareOperator::Greater, false, false, true},
      {CompareOperator::GreaterEqual, false, true, true},
  };
  for (const Case& c : cases) {
    const int code = static_cast<int>(c.op);
    EXPECT_EQ(compare_holds(c.op, std::strong_ordering::less), c.less) << code;
    EXPECT_EQ(compare_holds(c.op, std::strong_ordering::equal), c.equal) << code;
    // A weak ordering is accepted as well, and equivalent counts as equal.
    EXPECT_EQ(compare_holds(c.op, std::weak_ordering::equivalent), c.equal) << code;
    EXPECT_EQ(compare_holds(c.op, std::strong_ordering::greater), c.greater) << code;
  }
}

TEST(BroadcastShape, SettlesRowsAndColumnsOnTheirOwn) {
  struct Case {
    // Rows and columns of the left operand, then of the right.
    std::uint32_t lr, lc, rr, rc;
    std::string expected;  // "RxC" or the error text
  };
  // Each dimension is settled alone: equal sizes stay, and a 1 takes the other size, even 0. So
  // 1x3 with 2x1 gives 2x3, but 1x3 with 1x2 fails. The limit is inclusive: 400 by 250 is exactly
  // 100000 cells and passes, 400 by 300 is 120000 and fails. In the last row the cell count needs
  // 64 bits; in 32 it would wrap to 1 and slip under the limit.
  const std::vector<Case> cases = {
      {1, 1, 3, 4, "3x4"},
      {3, 4, 1, 1, "3x4"},
      {1, 3, 2, 1, "2x3"},
      {2, 3, 2, 3, "2x3"},
      {0, 3, 1, 3, "0x3"},
      {1, 1, 0, 0, "0x0"},
      {1, 3, 1, 2, "#VALUE! incompatible array shapes"},
      {2, 1, 3, 1, "#VALUE! incompatible array shapes"},
      {1, 400, 250, 1, "250x400"},
      {1, 400, 300, 1, "#SIZE! test result exceeds 100000 cells"},
      {100000, 1, 1, 1, "100000x1"},
      {100001, 1, 1, 1, "#SIZE! test result exceeds 100000 cells"},
      {1, 4294967295u, 4294967295u, 1, "#SIZE! test result exceeds 100000 cells"},
  };
  for (const auto& c : cases) {
    // The last argument is the label worked into the size message, here "test result exceeds".
    auto s = broadcast_shape(c.lr, c.lc, c.rr, c.rc, "test");
    const std::string got =
        s ? std::to_string(s->first) + "x" + std::to_string(s->second) : s.error().to_string();
    EXPECT_EQ(got, c.expected) << c.lr << "x" << c.lc << " with " << c.rr << "x" << c.rc;
  }
}

TEST(BroadcastBinop, LabelsItsSizeFailures) {
  // 1x400 with 300x1 would give 120000 cells, over the limit although each operand is small.
  const ArrayValue wide(1, 400, std::vector<CellValue>(400, num(1)));
  const ArrayValue tall(300, 1, std::vector<CellValue>(300, num(1)));
  const Registry registry;
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Add, wide, tall, registry)),
            "fail:#SIZE! broadcast result exceeds 100000 cells");
  EXPECT_EQ(show(broadcast_compare(CompareOperator::Less, wide, tall, registry)),
            "fail:#SIZE! comparison result exceeds 100000 cells");
  // With 250 rows the result has exactly the permitted 100000 cells, and the last one is 1 * 2.
  const ArrayValue tall250(250, 1, std::vector<CellValue>(250, num(2)));
  auto ok = broadcast_binop(BinaryOperator::Multiply, wide, tall250, registry);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->data.size(), 100000u);
  EXPECT_EQ(ok->data.back(), num(2));
}

TEST(BroadcastBinop, PlainScalars) {
  struct Case {
    BinaryOperator op;
    CellValue left, right;
    // In the notation of show(): a failed call starts with "fail:", texts are quoted and _ is
    // Empty.
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Modulo takes the sign of the left operand: -7 and 3 give -1, 7 and -3 give 1. The text " 5"
  // has no numeric reading because of its blank, so + joins it with 1 to " 51". Empty has none
  // either. A missing reading is settled before the zero check: "a" divided by 0 gives Empty, not
  // #DIV/0!.
  const std::vector<Case> cases = {
      // Numbers and numeric readings.
      {BinaryOperator::Add, num(1), txt("2"), "3"},
      {BinaryOperator::Add, boolean(true), boolean(true), "2"},
      {BinaryOperator::Multiply, txt("1.5e1"), num(2), "30"},
      {BinaryOperator::Subtract, num(1), num(3), "-2"},
      {BinaryOperator::Divide, num(1), num(4), "0.25"},
      {BinaryOperator::Power, num(2), num(0.5), "1.4142135623730951"},
      {BinaryOperator::Power, num(-8), num(1.0 / 3), "NaN"},
      {BinaryOperator::Multiply, num(1e308), num(10), "inf"},
      {BinaryOperator::Modulo, num(-7), num(3), "-1"},
      {BinaryOperator::Modulo, num(7), num(-3), "1"},
      // Division and remainder by zero, either sign; a NaN divisor is no zero.
      {BinaryOperator::Divide, num(1), num(0), "fail:#DIV/0!"},
      {BinaryOperator::Divide, num(1), num(-0.0), "fail:#DIV/0!"},
      {BinaryOperator::Divide, num(1), txt("0"), "fail:#DIV/0!"},
      {BinaryOperator::Modulo, num(5), num(0), "fail:#DIV/0!"},
      {BinaryOperator::Modulo, num(5), num(-0.0), "fail:#DIV/0!"},
      {BinaryOperator::Divide, num(1), num(nan), "NaN"},
      // A reading missing: "+" joins texts, the others give Empty.
      {BinaryOperator::Add, txt("a"), num(1), "\"a1\""},
      {BinaryOperator::Add, num(1), txt("a"), "\"1a\""},
      {BinaryOperator::Add, txt(" 5"), num(1), "\" 51\""},
      {BinaryOperator::Add, empty(), empty(), "\"\""},
      {BinaryOperator::Add, empty(), num(1), "\"1\""},
      {BinaryOperator::Multiply, txt("a"), num(2), "_"},
      {BinaryOperator::Subtract, txt("a"), num(1), "_"},
      {BinaryOperator::Multiply, empty(), num(2), "_"},
      {BinaryOperator::Divide, txt("a"), num(0), "_"},
      // "&" joins display texts whatever the readings.
      {BinaryOperator::Concat, txt("a"), num(1), "\"a1\""},
      {BinaryOperator::Concat, num(0.5), boolean(false), "\"0.5FALSE\""},
      {BinaryOperator::Concat, empty(), txt("x"), "\"x\""},
      {BinaryOperator::Concat, num(1), num(2), "\"12\""},
  };
  const Registry registry;
  for (const auto& c : cases) {
    // A 1x1 result whose single element fails comes back as a failed call, hence "fail:" and not
    // an error value.
    EXPECT_EQ(show(broadcast_binop(c.op, ArrayValue::scalar(c.left), ArrayValue::scalar(c.right),
                                   registry)),
              c.expected)
        << "op " << static_cast<int>(c.op) << " on " << show(c.left) << ", " << show(c.right);
  }
}

TEST(BroadcastBinop, ErrorOperandsPropagateLeftFirst) {
  const CellValue na = err(FormulaError::not_available());
  const CellValue div = err(FormulaError::div_zero());
  const Registry registry;
  // The operators are reached by their codes 0 to 6, so the loop depends on the numbering of
  // BinaryOperator.
  for (int op = 0; op <= 6; ++op) {
    const auto o = static_cast<BinaryOperator>(op);
    EXPECT_EQ(
        show(broadcast_binop(o, ArrayValue::scalar(na), ArrayValue::scalar(num(1)), registry)),
        "fail:#N/A")
        << op;
    // The left operand has no numeric reading, which alone would give a joined text or Empty; the
    // error on the right takes precedence.
    EXPECT_EQ(
        show(broadcast_binop(o, ArrayValue::scalar(txt("a")), ArrayValue::scalar(div), registry)),
        "fail:#DIV/0!")
        << op;
    // With two errors the left one is returned, whatever the operator.
    EXPECT_EQ(show(broadcast_binop(o, ArrayValue::scalar(na), ArrayValue::scalar(div), registry)),
              "fail:#N/A")
        << op;
  }
  // In a larger result the failing elements are values and the rest is computed.
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Add, row({num(1), na, num(3)}),
                                 ArrayValue::scalar(num(1)), registry)),
            "{2,#N/A,4}");
}

TEST(BroadcastBinop, ArraysCombineByShape) {
  const Registry registry;
  // The 1x3 row is repeated down and the 2x1 column across: the first line is 1+10, 2+10, 3+10.
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Add, row({num(1), num(2), num(3)}),
                                 column({num(10), num(20)}), registry)),
            "{11,12,13;21,22,23}");
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Add, column({num(1), num(2)}),
                                 row({num(1), num(2), num(3)}), registry)),
            "{2,3,4;3,4,5}");
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Add, row({num(1), num(2), num(3)}),
                                 row({num(1), num(2)}), registry)),
            "fail:#VALUE! incompatible array shapes");
  // Division by zero would fail the call for a 1x1 result; here the result is 1x2, so each error
  // becomes an element.
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Divide, row({num(1), num(2)}),
                                 ArrayValue::scalar(num(0)), registry)),
            "{#DIV/0!,#DIV/0!}");
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Divide, row({num(1), num(0)}),
                                 row({num(0), num(1)}), registry)),
            "{#DIV/0!,0}");
  // An array without rows: the scalar is fitted to 0x2, which is a success with no elements and
  // not a shape error.
  const ArrayValue none(0, 2, {});
  auto r = broadcast_binop(BinaryOperator::Add, ArrayValue::scalar(num(1)), none, registry);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows, 0u);
  EXPECT_EQ(r->cols, 2u);
}

TEST(BroadcastCompare, OrdersPlainValues) {
  struct Case {
    CellValue left, right;
    // The six operators in code order: = <> < <= > >=
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each string is one ordering seen through six operators: FTTTFF is less, TFFTFT equal, FTFFTT
  // greater. Booleans compare with numbers as 0 and 1, so TRUE is above 0.5, yet the text "a"
  // sorts above TRUE. Empty takes the neutral value of the other side: 0, FALSE or "".
  const std::vector<Case> cases = {
      {num(1), num(2), "FTTTFF"},
      {num(2), num(2), "TFFTFT"},
      {num(-0.0), num(0), "TFFTFT"},
      {num(nan), num(1), "TFFTFT"},  // NaN counts as equal
      {boolean(true), num(1), "TFFTFT"},
      {boolean(true), num(0.5), "FTFFTT"},
      {boolean(false), boolean(true), "FTTTFF"},
      {num(1), txt("a"), "FTTTFF"},  // numbers before texts
      {num(5), txt("5"), "FTTTFF"},  // a text never equals a number
      {txt("a"), boolean(true), "FTFFTT"},
      {txt("a"), txt("A"), "FTFFTT"},  // bytes: "a" > "A"
      {txt("a"), txt("B"), "FTFFTT"},
      {txt("abc"), txt("abd"), "FTTTFF"},
      {txt("ab"), txt("abc"), "FTTTFF"},
      {empty(), num(0), "TFFTFT"},
      {empty(), num(-1), "FTFFTT"},
      {empty(), boolean(false), "TFFTFT"},
      {empty(), boolean(true), "FTTTFF"},
      {boolean(true), empty(), "FTFFTT"},
      {empty(), txt(""), "TFFTFT"},
      {txt("x"), empty(), "FTFFTT"},
      {empty(), empty(), "TFFTFT"},
  };
  const Registry registry;
  for (const auto& c : cases) {
    std::string got;
    // Relies on the codes 0 to 5 of CompareOperator following the order = <> < <= > >=.
    for (int op = 0; op <= 5; ++op) {
      auto r = broadcast_compare(static_cast<CompareOperator>(op), ArrayValue::scalar(c.left),
                                 ArrayValue::scalar(c.right), registry);
      ASSERT_TRUE(r);
      got += r->data.front().bool_value() ? 'T' : 'F';
    }
    EXPECT_EQ(got, c.expected) << show(c.left) << " vs " << show(c.right);
  }
}

TEST(BroadcastCompare, ErrorOperandsFailTheElement) {
  const Registry registry;
  const CellValue na = err(FormulaError::not_available());
  EXPECT_EQ(show(broadcast_compare(CompareOperator::Equal, ArrayValue::scalar(na),
                                   ArrayValue::scalar(num(1)), registry)),
            "fail:#N/A");
  // Two errors are not compared with each other; the left one is returned.
  EXPECT_EQ(show(broadcast_compare(CompareOperator::Equal, ArrayValue::scalar(na),
                                   ArrayValue::scalar(err(FormulaError::ref())), registry)),
            "fail:#N/A");
  // In a 1x2 result the error stays in its own cell, and 1 < 2 is still answered.
  EXPECT_EQ(show(broadcast_compare(CompareOperator::Less, row({num(1), err(FormulaError::ref())}),
                                   ArrayValue::scalar(num(2)), registry)),
            "{TRUE,#REF!}");
}

/// A handler of "money" values (payload: a number) that adds two of them and
/// orders them numerically, and reads as its number.
class MoneyHandler : public CustomTypeHandler {
 public:
  // The log is optional; when it is null the handler answers without recording. The pointer is
  // borrowed, so the vector must outlive the calls.
  explicit MoneyHandler(std::vector<std::string>* log = nullptr) : log_(log) {}
  std::string_view type_tag() const override { return "money"; }
  std::string display(const CustomValue& v) const override { return "$" + v.payload; }
  std::string edit_repr(const CustomValue& v) const override { return v.payload; }
  // Three outcomes: nullopt declines and passes the question on, a value answers it, and an
  // unexpected error answers it with a failure.
  BinaryOpResult binary_op(BinaryOperator op, const CellValue& l,
                           const CellValue& r) const override {
    // Recorded before any check, so the log shows that the handler was asked even when it
    // declines.
    if (log_) log_->push_back("money");
    // Both operands must be custom before custom_value() is read for the tags.
    if (!l.is_custom() || !r.is_custom()) return std::nullopt;
    if (l.custom_value().type_tag != "money" || r.custom_value().type_tag != "money")
      return std::nullopt;
    // The error is wrapped in std::expected explicitly: the outer optional must hold something,
    // since an empty one would mean declined.
    if (op == BinaryOperator::Divide)
      return std::expected<CellValue, FormulaError>(
          std::unexpected(FormulaError::value("money division")));
    if (op != BinaryOperator::Add) return std::nullopt;
    const double sum = std::stod(l.custom_value().payload) + std::stod(r.custom_value().payload);
    // Payloads are texts, so the sum goes back through format_number: "1.5" and "2" give "3.5".
    return CellValue::custom("money", types::format_number(sum));
  }
  // Only < between two custom values gets an answer; the other comparisons are declined and left
  // to the engine's fallback.
  CompareResult compare(CompareOperator op, const CellValue& l, const CellValue& r) const override {
    if (log_) log_->push_back("money");
    if (!l.is_custom() || !r.is_custom() || op != CompareOperator::Less) return std::nullopt;
    return std::stod(l.custom_value().payload) < std::stod(r.custom_value().payload);
  }
  // The number that the engine's own arithmetic uses once the handlers have declined, as for money
  // times 2.
  std::optional<double> as_number(const CustomValue& v) const override {
    return std::stod(v.payload);
  }

 private:
  std::vector<std::string>* log_;
};

/// A handler that declines everything and records that it was asked.
class DecliningHandler : public CustomTypeHandler {
 public:
  // The log must not be null here, since both operators write through it; it is borrowed like the
  // one in MoneyHandler.
  explicit DecliningHandler(std::vector<std::string>* log) : log_(log) {}
  std::string_view type_tag() const override { return "other"; }
  std::string display(const CustomValue& v) const override { return "<" + v.payload + ">"; }
  std::string edit_repr(const CustomValue& v) const override { return v.payload; }
  BinaryOpResult binary_op(BinaryOperator, const CellValue&, const CellValue&) const override {
    log_->push_back("other");
    return std::nullopt;
  }
  CompareResult compare(CompareOperator, const CellValue&, const CellValue&) const override {
    log_->push_back("other");
    return std::nullopt;
  }

 private:
  std::vector<std::string>* log_;
};

TEST(BroadcastCustom, HandlersAreAskedInOrderBeforeTheEnginesRules) {
  std::vector<std::string> log;
  Registry registry;
  // Handlers are asked in the order of registration. The decliner goes first, because a handler
  // after money would not be reached once money has answered the addition.
  ASSERT_TRUE(registry.register_type(std::make_shared<DecliningHandler>(&log)));
  ASSERT_TRUE(registry.register_type(std::make_shared<MoneyHandler>(&log)));
  const CellValue m1 = CellValue::custom("money", "1.5");
  const CellValue m2 = CellValue::custom("money", "2");

  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Add, ArrayValue::scalar(m1),
                                 ArrayValue::scalar(m2), registry)),
            "3.5");
  EXPECT_EQ((std::vector<std::string>{"other", "money"}), log);

  // Declined by all: the engine's rules, with the handler's number and display.
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Multiply, ArrayValue::scalar(m1),
                                 ArrayValue::scalar(num(2)), registry)),
            "3");
  // "&" takes the handler's display, $1.5, while the product above took its number.
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Concat, ArrayValue::scalar(m1),
                                 ArrayValue::scalar(txt("!")), registry)),
            "\"$1.5!\"");
  // A handler's error text fails the element, read back as a FormulaError.
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Divide, ArrayValue::scalar(m1),
                                 ArrayValue::scalar(m2), registry)),
            "fail:#VALUE! money division");
  // Each quotient fails alone, and the 1x2 result carries both errors as elements, message
  // included.
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Divide, row({m1, m2}), ArrayValue::scalar(m2),
                                 registry)),
            "{#VALUE! money division,#VALUE! money division}");

  // Plain operands never reach the handlers.
  log.clear();
  EXPECT_EQ(show(broadcast_binop(BinaryOperator::Add, ArrayValue::scalar(num(1)),
                                 ArrayValue::scalar(num(2)), registry)),
            "3");
  EXPECT_TRUE(log.empty());
  // Neither does an empty result.
  EXPECT_TRUE(
      broadcast_binop(BinaryOperator::Add, ArrayValue::scalar(m1), ArrayValue(0, 1, {}), registry));
  EXPECT_TRUE(log.empty());
}

TEST(BroadcastCustom, ComparisonsFallBackToIdentity) {
  std::vector<std::string> log;
  Registry registry;
  ASSERT_TRUE(registry.register_type(std::make_shared<MoneyHandler>(&log)));
  const CellValue m1 = CellValue::custom("money", "1");
  const CellValue m1b = CellValue::custom("money", "1");
  const CellValue m2 = CellValue::custom("money", "2");
  // A tag with no registered handler and the same payload as m1, so the two differ in type alone.
  const CellValue other = CellValue::custom("other", "1");
  struct Case {
    CompareOperator op;
    CellValue left, right;
    std::string expected;
  };
  // What the handler declines falls back to identity: custom values are equal when tag and payload
  // match, and an ordering is false. So m2 > m1 is FALSE although the payloads are 2 and 1, and m1
  // = 1 is FALSE although as_number reads m1 as 1.
  const std::vector<Case> cases = {
      {CompareOperator::Less, m1, m2, "TRUE"},  // answered by the handler
      {CompareOperator::Equal, m1, m1b, "TRUE"},
      {CompareOperator::NotEqual, m1, m1b, "FALSE"},
      {CompareOperator::Equal, m1, other, "FALSE"},
      {CompareOperator::Greater, m2, m1, "FALSE"},  // declined ordering is false
      {CompareOperator::Equal, m1, num(1), "FALSE"},
      {CompareOperator::NotEqual, num(1), m1, "TRUE"},
      {CompareOperator::LessEqual, m1, num(1), "FALSE"},
      {CompareOperator::Equal, m1, err(FormulaError::ref()), "fail:#REF!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(broadcast_compare(c.op, ArrayValue::scalar(c.left), ArrayValue::scalar(c.right),
                                     registry)),
              c.expected)
        << static_cast<int>(c.op) << " " << show(c.left) << " " << show(c.right);
  }
  // The error operand is settled before any handler is asked.
  log.clear();
  (void)broadcast_compare(CompareOperator::Less, ArrayValue::scalar(err(FormulaError::ref())),
                          ArrayValue::scalar(m1), registry);
  // The table above had filled the log, hence the clear before the call; money would have recorded
  // itself first thing if it had been asked.
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace korel_core
