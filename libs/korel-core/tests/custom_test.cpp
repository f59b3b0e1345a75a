// Tests of the custom registry: registration clashes (tags, built-in names and
// aliases under full Unicode upper-casing, earlier custom names under ASCII
// folding), the lookups by tag and name, numeric reading and display, the
// order in which handlers are asked, and copy on write between holders.
#include "korel_core/custom.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korel_core {
namespace {

/// A handler that answers only for its own tag and writes every question it
/// is asked into the test's log, so the order of asking can be checked.
class FakeHandler : public CustomTypeHandler {
 public:
  // The log is not owned and must outlive the handler; null turns logging off. The number is what
  // as_number will answer for any payload, and the default of no number makes the type
  // non-numeric.
  FakeHandler(std::string tag, std::vector<std::string>* log = nullptr,
              std::optional<double> number = std::nullopt)
      : tag_(std::move(tag)), log_(log), number_(number) {}

  std::string_view type_tag() const override { return tag_; }
  // Accepts text of the form tag, colon, payload: the handler "b" turns "b:42" into the payload
  // "42". The question is logged before the check, so declined questions appear in the log too.
  std::optional<CustomValue> parse_literal(std::string_view text) const override {
    note("literal");
    if (text.starts_with(tag_ + ":"))
      return CustomValue{tag_, std::string(text.substr(tag_.size() + 1))};
    return std::nullopt;
  }
  // The brackets and the tag make it visible in a result that a handler produced the text, as
  // opposed to the bare payload shown for an unknown tag.
  std::string display(const CustomValue& value) const override {
    return "<" + tag_ + " " + value.payload + ">";
  }
  std::string edit_repr(const CustomValue& value) const override { return value.payload; }
  // Can end in three ways: nullopt declines and lets the next handler be asked, an error is an
  // answer that ends the search, and a value is the result. One operand of its own type is enough
  // for this handler to answer.
  BinaryOpResult binary_op(BinaryOperator op, const CellValue& left,
                           const CellValue& right) const override {
    note("binary");
    if (!mine(left) && !mine(right)) return std::nullopt;
    if (op == BinaryOperator::Divide) return std::unexpected(FormulaError::div_zero());
    return CellValue::text(tag_);
  }
  // Stricter than binary_op: both operands must carry this tag, so comparing with a number is
  // declined. Less gives an error, and every other operator is answered by equality of the
  // payloads.
  CompareResult compare(CompareOperator op, const CellValue& left,
                        const CellValue& right) const override {
    note("compare");
    if (!mine(left) || !mine(right)) return std::nullopt;
    if (op == CompareOperator::Less) return std::unexpected(FormulaError::message("no order"));
    return left.custom_value().payload == right.custom_value().payload;
  }
  std::optional<double> as_number(const CustomValue& value) const override {
    note("number");
    (void)value;
    return number_;
  }

 private:
  // The check for a custom value comes first, so custom_value is read only on values that hold
  // one. Tags are compared exactly, including case.
  bool mine(const CellValue& v) const { return v.is_custom() && v.custom_value().type_tag == tag_; }
  // Entries look like "a.binary": the tag tells who was asked, the word after the dot what was
  // asked.
  void note(std::string_view what) const {
    if (log_ != nullptr) log_->push_back(tag_ + "." + std::string(what));
  }
  std::string tag_;
  std::vector<std::string>* log_;
  std::optional<double> number_;
};

/// Only the required operations; everything else is the interface's default.
class MinimalHandler : public CustomTypeHandler {
 public:
  std::string_view type_tag() const override { return "min"; }
  std::string display(const CustomValue& v) const override { return v.payload; }
  std::string edit_repr(const CustomValue& v) const override { return v.payload; }
  CompareResult compare(CompareOperator, const CellValue&, const CellValue&) const override {
    return std::nullopt;
  }
};

// Overrides parse_literal alone, so that a result from parse_with can only have come through the
// interface's default.
class LiteralOnly : public MinimalHandler {
 public:
  std::optional<CustomValue> parse_literal(std::string_view text) const override {
    return CustomValue{"min", std::string(text)};
  }
};

class FakeFunction : public CustomFunction {
 public:
  explicit FakeFunction(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::expected<CellValue, FormulaError> call(const std::vector<CellValue>& args) const override {
    return CellValue::number(static_cast<double>(args.size()));
  }

 private:
  std::string name_;
};

// Returns the shared pointer to const that register_function is given throughout these tests.
std::shared_ptr<const CustomFunction> fn(std::string name) {
  return std::make_shared<FakeFunction>(std::move(name));
}

// Tags are matched exactly, and a refused registration changes nothing: the two accepted handlers
// remain, in the order they were added.
TEST(RegistryTypes, DuplicateTagsAreRejected) {
  Registry r;
  ASSERT_TRUE(r.register_type(std::make_shared<FakeHandler>("jdate")));
  ASSERT_TRUE(r.register_type(std::make_shared<FakeHandler>("JDATE")));  // tags are case-sensitive
  auto dup = r.register_type(std::make_shared<FakeHandler>("jdate"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind(), RegistryError::Kind::DuplicateTypeTag);
  EXPECT_EQ(dup.error().to_string(), "custom type tag already registered: jdate");
  ASSERT_EQ(r.types().size(), 2u);
  EXPECT_EQ(r.types()[0]->type_tag(), "jdate");
  EXPECT_EQ(r.types()[1]->type_tag(), "JDATE");
}

// The order of the cases matters: "hyperlink" is refused only because HYPERLINK was accepted just
// before it. Built-ins are compared after full upper-casing, earlier custom names with ASCII
// folding alone, which is why a long s clashes with SUM while the two spellings of "été" can live
// side by side. Some literals are split after a hex escape, since a following "f" or "e" would be
// read as another hex digit.
TEST(RegistryFunctions, NameClashes) {
  struct Case {
    std::string name;
    bool clashes;
  };
  // Registered in order on one registry: each case sees the names accepted before it.
  const std::vector<Case> cases = {
      {"sum", true},
      {"Avg", true},
      {"MEAN", true},
      {"average", true},
      {"SUMX", false},
      {"SUM_2", false},
      {"\xC5\xBFum", true},        // "ſum": long s upper-cases to S
      {"\xEF\xAC\x81lter", true},  // "ﬁlter": the ligature upper-cases to FI
      {"\xC4\xB1"
       "f",
       true},  // "ıf": dotless i upper-cases to I
      {"stra\xC3\x9F"
       "e",
       false},  // "straße" is STRASSE, no built-in
      {"HYPERLINK", false},
      {"hyperlink", true},
      {"HyperLink", true},
      {"\xC3\x89T\xC3\x89", false},  // "ÉTÉ"
      {"\xC3\xA9t\xC3\xA9", false},  // "été": only ASCII letters fold
      {"\xC3\x89t\xC3\x89", true},   // "ÉtÉ" equals ÉTÉ with ASCII folding
      {"SUMX ", false},
      {"sumx", true},
  };
  Registry r;
  std::size_t accepted = 0;
  for (const auto& c : cases) {
    auto result = r.register_function(fn(c.name));
    if (c.clashes) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind(), RegistryError::Kind::DuplicateFunction);
      // The error carries the name as it was given, not its upper-cased form.
      EXPECT_EQ(result.error().subject(), c.name);
      EXPECT_EQ(result.error().to_string(),
                "custom function name collides with existing: " + c.name);
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error().to_string();
      ++accepted;
    }
    // Checked after each case, so a refused name that was stored anyway is noticed at once. Seven
    // names are accepted in the end.
    EXPECT_EQ(r.functions().size(), accepted) << c.name;
  }
  EXPECT_EQ(r.functions()[0]->name(), "SUMX");
  // Moves the functions out of the registry, so this has to be the last use of r.
  EXPECT_EQ(std::move(r).into_functions().size(), accepted);
}

// The lookup folds ASCII letters and nothing else, returns the name in its registered spelling,
// and needs the full name: neither "DAT" nor "DATEX" finds DATE. When nothing matches, the result
// is null.
TEST(RegistryFunctions, FindIgnoresAsciiCaseAndKeepsOrder) {
  Registry r;
  ASSERT_TRUE(r.register_function(fn("DATE")));
  ASSERT_TRUE(r.register_function(fn("Today")));
  ASSERT_TRUE(r.register_function(fn("\xC3\x89T\xC3\x89")));
  ASSERT_NE(r.find_function("date"), nullptr);
  EXPECT_EQ(r.find_function("date")->name(), "DATE");
  EXPECT_EQ(r.find_function("TODAY")->name(), "Today");
  EXPECT_NE(r.find_function("\xC3\x89t\xC3\x89"), nullptr);
  EXPECT_EQ(r.find_function("\xC3\xA9t\xC3\xA9"), nullptr);
  EXPECT_EQ(r.find_function("DATEX"), nullptr);
  EXPECT_EQ(r.find_function("DAT"), nullptr);

  // Taking the functions out keeps their registration order; r is not read again after the move.
  auto moved = std::move(r).into_functions();
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0]->name(), "DATE");
  EXPECT_EQ(moved[1]->name(), "Today");
}

// Numbers are read strictly: " 5" is not trimmed and gives nothing, and Empty gives no number at
// all, not 0. For a custom value the handler decides, so "seven" reads as 7 although its payload
// is "x".
TEST(RegistryValues, CoerceNumberRenderAndDisplay) {
  Registry r;
  ASSERT_TRUE(r.register_type(std::make_shared<FakeHandler>("seven", nullptr, 7.0)));
  ASSERT_TRUE(r.register_type(std::make_shared<FakeHandler>("none")));

  struct Case {
    CellValue value;
    std::optional<double> number;
    std::string rendered;
  };
  // The last two cases have no handler, since "SEVEN" differs from "seven" by case. They still
  // render, with the bare payload, so a document with an unregistered type stays readable.
  const std::vector<Case> cases = {
      {CellValue::number(3), 3.0, "3"},
      {CellValue::number(0.5), 0.5, "0.5"},
      {CellValue::text("2.5"), 2.5, "2.5"},
      {CellValue::text(" 5"), std::nullopt, " 5"},
      {CellValue::text("abc"), std::nullopt, "abc"},
      {CellValue::boolean(true), 1.0, "TRUE"},
      {CellValue::boolean(false), 0.0, "FALSE"},
      {CellValue::empty(), std::nullopt, ""},
      {CellValue::error(FormulaError::not_available()), std::nullopt, "#N/A"},
      {CellValue::custom("seven", "x"), 7.0, "<seven x>"},
      {CellValue::custom("none", "y"), std::nullopt, "<none y>"},
      {CellValue::custom("unknown", "raw payload"), std::nullopt, "raw payload"},
      {CellValue::custom("SEVEN", "z"), std::nullopt, "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.coerce_number(c.value), c.number) << c.rendered;
    EXPECT_EQ(r.render(c.value), c.rendered);
  }
  EXPECT_EQ(r.display(CustomValue{"none", "p"}), "<none p>");
  EXPECT_EQ(r.display(CustomValue{"nobody", "p"}), "p");
  // A registry without any type falls back to the payload as well.
  EXPECT_EQ(Registry().display(CustomValue{"seven", "p"}), "p");
}

// Three handlers write to one log, which therefore shows who was asked and in what order. The log
// is declared before the registry because the handlers keep a pointer to it.
TEST(RegistryDispatch, HandlersAreAskedInRegistrationOrder) {
  std::vector<std::string> log;
  Registry r;
  ASSERT_TRUE(r.register_type(std::make_shared<FakeHandler>("a", &log)));
  ASSERT_TRUE(r.register_type(std::make_shared<FakeHandler>("b", &log)));
  ASSERT_TRUE(r.register_type(std::make_shared<FakeHandler>("c", &log)));
  const CellValue b = CellValue::custom("b", "1");
  const CellValue one = CellValue::number(1);

  // The first answer wins; later handlers are not asked.
  auto lit = r.first_literal("b:42");
  ASSERT_TRUE(lit);
  EXPECT_EQ(*lit, (CustomValue{"b", "42"}));
  EXPECT_EQ(log, (std::vector<std::string>{"a.literal", "b.literal"}));

  log.clear();
  EXPECT_FALSE(r.first_literal("zzz"));
  EXPECT_EQ(log, (std::vector<std::string>{"a.literal", "b.literal", "c.literal"}));

  log.clear();
  auto sum = r.dispatch_binary_op(BinaryOperator::Add, one, b);
  // The result has two layers: the outer optional tells whether a handler answered, the inner one
  // holds a value or an error. Both must be checked before the value is read.
  ASSERT_TRUE(sum && *sum);
  EXPECT_EQ(**sum, CellValue::text("b"));
  EXPECT_EQ(log, (std::vector<std::string>{"a.binary", "b.binary"}));

  log.clear();
  auto div = r.dispatch_binary_op(BinaryOperator::Divide, b, one);
  ASSERT_TRUE(div);
  // An error from a handler counts as its answer: the outer layer is set and the inner one holds
  // the error.
  ASSERT_FALSE(*div);
  EXPECT_EQ(div->error(), FormulaError::div_zero());

  log.clear();
  // Nobody owns the tag "x", so all three decline and the outer layer stays empty. The caller can
  // tell this apart from an error.
  EXPECT_FALSE(r.dispatch_binary_op(BinaryOperator::Add, one, CellValue::custom("x", "1")));
  EXPECT_EQ(log, (std::vector<std::string>{"a.binary", "b.binary", "c.binary"}));

  log.clear();
  auto eq = r.dispatch_compare(CompareOperator::Equal, b, CellValue::custom("b", "1"));
  ASSERT_TRUE(eq && *eq);
  EXPECT_TRUE(**eq);
  EXPECT_EQ(log, (std::vector<std::string>{"a.compare", "b.compare"}));
  auto less = r.dispatch_compare(CompareOperator::Less, b, b);
  ASSERT_TRUE(less);
  // Handler "a" declines, then "b" answers with its error for Less.
  ASSERT_FALSE(*less);
  EXPECT_EQ(less->error(), FormulaError::message("no order"));
  // With a number on one side each handler declines, as FakeHandler compares only two values of
  // its own tag.
  EXPECT_FALSE(r.dispatch_compare(CompareOperator::Equal, b, one));

  // Numeric reading and display ask only the handler of the value's tag.
  log.clear();
  EXPECT_FALSE(r.coerce_number(CellValue::custom("c", "1")));
  EXPECT_EQ(log, (std::vector<std::string>{"c.number"}));
}

// The optional operations of the interface answer "not mine" by default, so a new type can start
// with the few required ones. parse_with gives nothing here because the parse_literal it relies on
// declines.
TEST(HandlerDefaults, DeclineEverythingOptional) {
  MinimalHandler h;
  EXPECT_FALSE(h.parse_literal("x"));
  EXPECT_FALSE(h.parse_with("x", "%Y"));
  EXPECT_FALSE(
      h.binary_op(BinaryOperator::Add, CellValue::custom("min", "1"), CellValue::number(1)));
  EXPECT_FALSE(h.as_number(CustomValue{"min", "1"}));
  // parse_with falls back to parse_literal, ignoring the format.
  LiteralOnly l;
  EXPECT_EQ(l.parse_with("abc", "ignored"), (CustomValue{"min", "abc"}));
}

// Holders share one immutable registry through a pointer to const. Registering through a holder
// may replace its own pointer, but what the other holders see must stay the same.
TEST(RegistrySharing, CopyOnWriteLeavesOtherHoldersAlone) {
  std::shared_ptr<const Registry> first;
  // A null holder is a valid start: the first registration creates the registry.
  ASSERT_TRUE(custom::register_type(first, std::make_shared<FakeHandler>("a")));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->types().size(), 1u);

  std::shared_ptr<const Registry> second = first;  // shared by two holders
  // Both pointers refer to the same registry at this point, so adding "b" must give second a
  // registry of its own; the checks below find first still with one type and no function.
  ASSERT_TRUE(custom::register_type(second, std::make_shared<FakeHandler>("b")));
  ASSERT_TRUE(custom::register_function(second, fn("F")));
  EXPECT_EQ(first->types().size(), 1u);
  EXPECT_TRUE(first->functions().empty());
  ASSERT_EQ(second->types().size(), 2u);
  EXPECT_EQ(second->functions().size(), 1u);
  // The copy shares the handler objects, it does not clone them.
  EXPECT_EQ(first->types()[0].get(), second->types()[0].get());

  // A rejected change leaves the holder pointing at what it had.
  const Registry* before = second.get();
  // The tag "a" came along with the copy and is therefore taken, although it was registered
  // through the other holder.
  EXPECT_FALSE(custom::register_type(second, std::make_shared<FakeHandler>("a")));
  // "f" clashes with "F" under ASCII folding.
  EXPECT_FALSE(custom::register_function(second, fn("f")));
  // The same address, not just equal content: a failed registration must not leave a fresh copy
  // behind.
  EXPECT_EQ(second.get(), before);
  EXPECT_EQ(second->types().size(), 2u);
  EXPECT_EQ(second->functions().size(), 1u);

  // A plain copy of a registry is independent too.
  Registry copy = *second;
  // Copying the registry object itself, without the shared pointer, duplicates its lists, so "G"
  // appears in the copy alone.
  ASSERT_TRUE(copy.register_function(fn("G")));
  EXPECT_EQ(second->functions().size(), 1u);
  EXPECT_EQ(copy.functions().size(), 2u);
}

}  // namespace
}  // namespace korel_core
