// The Evaluator: literal cell texts to values, formula trees to arrays.
// References are looked up by position (no id texts are built on the way),
// ranges are bounded by MAX_ARRAY_CELLS before anything is looked up, and
// operators and calls are handed to broadcasting and to the function dispatch.
// Arguments and operands are evaluated eagerly, left to right; the first
// failure ends the evaluation.
#include "korel_core/eval.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "korel_core/functions.hpp"
#include "text/ascii.hpp"

namespace korel_core {

namespace {

using ArrayResult = std::expected<ArrayValue, FormulaError>;

/// The registry of an evaluator that was given none: empty and never changed,
/// so one instance serves every such evaluator without an allocation each.
const Registry& empty_registry() {
  static const Registry kEmpty;
  return kEmpty;
}

// A rectangle of cells, inclusive and normalised.
struct Rect {
  std::uint32_t c0, r0, c1, r1;
  // Widened before the subtraction: rows 0 to 4294967295 are 4294967296 rows, which would wrap to
  // 0 in 32 bits.
  std::uint64_t rows() const { return std::uint64_t{r1} - r0 + 1; }
  std::uint64_t cols() const { return std::uint64_t{c1} - c0 + 1; }
};

// The rectangle between two corners, or "#SIZE!" beyond MAX_ARRAY_CELLS.
std::expected<Rect, FormulaError> checked_rect(std::uint32_t col_a, std::uint32_t row_a,
                                               std::uint32_t col_b, std::uint32_t row_b) {
  // The corners may come in any order: B3 and A1 give columns 1 to 2 and rows 1 to 3, which is 6
  // cells. Each side is compared with the limit before the product is formed, as the product of
  // two 33-bit counts might not fit in 64 bits.
  const Rect r{std::min(col_a, col_b), std::min(row_a, row_b), std::max(col_a, col_b),
               std::max(row_a, row_b)};
  // Checked without overflow: both counts fit in 33 bits.
  if (r.rows() > MAX_ARRAY_CELLS || r.cols() > MAX_ARRAY_CELLS ||
      r.rows() * r.cols() > MAX_ARRAY_CELLS)
    return std::unexpected(
        FormulaError::size(fmt::format("range exceeds {} cells", MAX_ARRAY_CELLS)));
  return r;
}

// Calls f(row, col, count, out) for the cells of `r` in row order, in runs
// of at most kRun pointers from `source` (null reading as Empty).
constexpr std::uint32_t kRun = 256;
// A row of 600 cells is handed over as runs of 256, 256 and 88, and no run crosses into the next
// row. The pointer buffer is reused, so `f` must be done with a run before it returns.
template <typename F>
void read_runs(const CellSource& source, const Rect& r, F&& f) {
  std::array<const CellValue*, kRun> run;
  // The counters are 64 bits wide so that a rectangle ending at the largest 32-bit row or column
  // still ends the loop instead of wrapping to 0.
  for (std::uint64_t row = r.r0; row <= r.r1; ++row)
    for (std::uint64_t col = r.c0; col <= r.c1; col += kRun) {
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kRun, r.c1 - col + 1));
      source.read_row(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col), count,
                      run.data());
      f(std::span<const CellValue* const>(run.data(), count));
    }
}

// One argument of a scanning call: an evaluated array, or a range read in place.
struct ListPart {
  // Null marks a range, and then `rect` holds its cells. The array is not owned and must stay at
  // its address while a cursor reads the part.
  const ArrayValue* array = nullptr;
  Rect rect{};
  std::uint64_t size() const { return array ? array->data.size() : rect.rows() * rect.cols(); }
};

// The arguments of a scanning call as one list, in argument order.
class PartsCursor final : public functions::ValueCursor {
 public:
  PartsCursor(std::span<const ListPart> parts, const CellSource& source)
      : parts_(parts), source_(source) {}
  // The list functions may take a second pass when they meet a custom value, so the cursor must be
  // able to give the same list again from the start.
  void rewind() override {
    part_ = 0;
    offset_ = 0;
  }
  functions::ValueRun next(std::span<const CellValue*> buffer) override {
    // One run per call: what is left of the current array (as far as the
    // buffer holds), or of the current row of a range.
    while (part_ < parts_.size()) {
      const ListPart& p = parts_[part_];
      const std::uint64_t size = p.size();
      // A used up or empty part is stepped over here rather than returned as an empty run, because
      // the reader takes an empty run for the end of the whole list.
      if (offset_ >= size) {
        ++part_;
        offset_ = 0;
        continue;
      }
      if (p.array) {
        const CellValue* data = p.array->data.data();
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - offset_, buffer.size()));
        for (std::size_t i = 0; i < count; ++i) buffer[i] = data + offset_ + i;
        offset_ += count;
        return {buffer.first(count), {}};
      }
      const std::uint64_t cols = p.rect.cols();
      // Turns the offset into a cell in row order. For B2:D5, which is 3 columns wide, offset 4
      // gives column index 1 and row 2 + 4 / 3 = 3, so the run starts at C3 and holds at most the
      // 2 cells left in that row.
      const std::uint64_t col_index = offset_ % cols;
      const auto count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(cols - col_index, buffer.size()));
      const auto row = static_cast<std::uint32_t>(p.rect.r0 + offset_ / cols);
      const auto col = static_cast<std::uint32_t>(p.rect.c0 + col_index);
      offset_ += count;
      // A source that can give the run as plain doubles spares the scan a look at each CellValue.
      // Null means it can't for these cells, and they are read as values below.
      if (const double* numbers = source_.read_numbers(row, col, count))
        return {{}, std::span<const double>(numbers, count)};
      source_.read_row(row, col, count, buffer.data());
      // The reader dereferences each pointer of a run, so null cells are pointed at a shared
      // value. It is a member of the cursor and so outlives this call.
      for (std::uint32_t i = 0; i < count; ++i)
        if (buffer[i] == nullptr) buffer[i] = &empty_;
      return {buffer.first(count), {}};
    }
    return {};
  }

 private:
  std::span<const ListPart> parts_;
  const CellSource& source_;
  const CellValue empty_;
  std::size_t part_ = 0;
  std::uint64_t offset_ = 0;
};

// SUM or AVERAGE over one range, going on from a kept scan of its first rows
// and keeping the new one; none when a custom value calls for the scan of the
// whole list, whose handlers must see every value.
std::optional<ArrayResult> kept_range_sum(functions::ScanFunction function, const Rect& r,
                                          const CellSource& source, RangeScans& scans) {
  // With A1:A10 kept, a sum over A1:A12 reads only rows 11 and 12. This works because a list is
  // read row by row: the kept rows are exactly the start of the longer list, so the numbers are
  // added in the same order as in a full scan. The state is copied, leaving the kept scan as it
  // was.
  RangeScans::Scan scan{r.c0, r.r0, r.c1, r.r1, {}};
  std::uint64_t from = r.r0;
  if (const RangeScans::Scan* kept = scans.before(r.c0, r.r0, r.c1, r.r1)) {
    scan.state = kept->state;
    from = std::uint64_t{kept->r1} + 1;
  }
  // Asking for the same range again puts `from` one past the last row, so nothing is read. The
  // 64-bit sum above keeps that true even for the largest row number.
  if (from <= r.r1) {
    const ListPart rows{nullptr, Rect{r.c0, static_cast<std::uint32_t>(from), r.c1, r.r1}};
    PartsCursor cursor(std::span(&rows, 1), source);
    // Does nothing when the kept state already holds an error or a custom value: that one comes
    // earlier in the list than any new row, so it still decides the result.
    functions::scan_sum(scan.state, cursor);
  }
  // Must be taken before the scan is moved into the store below. It has three outcomes: nothing
  // for a custom value, an error found in the range, or the number.
  auto result = functions::sum_scan_result(function, scan.state);
  // A scan that met a custom value is kept too: every longer range holds it.
  scans.keep(std::move(scan));
  if (!result) return std::nullopt;
  if (!*result) return std::unexpected(std::move(result->error()));
  return ArrayValue::scalar(std::move(**result));
}

}  // namespace

// Only the bottom row may differ, and it must not lie below the one asked for, since rows can't be
// taken back out of a sum. The pointer leads into scans_, so it must not be used after keep() or
// forget_over().
const RangeScans::Scan* RangeScans::before(std::uint32_t c0, std::uint32_t r0, std::uint32_t c1,
                                           std::uint32_t r1) const {
  for (const Scan& s : scans_)
    if (s.c0 == c0 && s.r0 == r0 && s.c1 == c1 && s.r1 <= r1) return &s;
  return nullptr;
}

// One scan is kept for each top row and pair of columns. The newest wins even when it is shorter:
// a sum over A1:A5 replaces a kept A1:A20.
void RangeScans::keep(Scan scan) {
  for (Scan& s : scans_)
    if (s.c0 == scan.c0 && s.r0 == scan.r0 && s.c1 == scan.c1) {
      s = std::move(scan);
      return;
    }
  // A few ranges at a time grow row by row; more would only slow forget().
  constexpr std::size_t kMost = 8;
  if (scans_.size() < kMost) {
    scans_.push_back(std::move(scan));
    return;
  }
  // The list is full, so the slots are overwritten in turn, from 0 to 7 and round again.
  scans_[next_] = std::move(scan);
  next_ = (next_ + 1) % kMost;
}

// Must be told of a changed cell before the next sum, or that sum would go on from an outdated
// state. A cell below a kept range leaves it alone: with A1:A10 kept, a change in A11 drops
// nothing, while one in A4 does.
void RangeScans::forget_over(std::uint32_t col, std::uint32_t row) {
  std::erase_if(scans_, [&](const Scan& s) {
    return s.c0 <= col && col <= s.c1 && s.r0 <= row && row <= s.r1;
  });
  if (next_ >= scans_.size()) next_ = 0;
}

Evaluator::Evaluator(CellLookup lookup, std::uint32_t last_used_row, std::uint32_t last_used_col)
    : lookup_(std::move(lookup)), last_used_row_(last_used_row), last_used_col_(last_used_col) {}

// The extent is not copied, so it must outlive the evaluator. With null, the last used row and
// column given to the constructor bound whole-column and whole-row ranges.
Evaluator Evaluator::with_extent(const UsedExtent* extent) && {
  extent_ = extent;
  return std::move(*this);
}

// Used by both eval_node and eval_scanning_call, so that a range such as A:B covers the same cells
// whether it is expanded or read in place.
std::uint32_t Evaluator::column_reach(std::uint32_t c1, std::uint32_t c2) const {
  return extent_ ? extent_->rows_of_columns(c1, c2) : last_used_row_;
}

std::uint32_t Evaluator::row_reach(std::uint32_t r1, std::uint32_t r2) const {
  return extent_ ? extent_->cols_of_rows(r1, r2) : last_used_col_;
}

// Raises the general last row only for blocks that share a column with the span. With last_row 10
// and a block over columns 3 to 4 ending at row 50, columns 1 to 2 reach row 10 and columns 2 to 3
// reach row 50.
std::uint32_t UsedExtent::rows_of_columns(std::uint32_t c1, std::uint32_t c2) const {
  if (c1 > c2) std::swap(c1, c2);
  std::uint32_t last = last_row;
  for (const Block& b : blocks)
    if (b.c1 <= c2 && c1 <= b.c2) last = std::max(last, b.r2);
  return last;
}

std::uint32_t UsedExtent::cols_of_rows(std::uint32_t r1, std::uint32_t r2) const {
  if (r1 > r2) std::swap(r1, r2);
  std::uint32_t last = last_col;
  for (const Block& b : blocks)
    if (b.r1 <= r2 && r1 <= b.r2) last = std::max(last, b.c2);
  return last;
}

const Registry& Evaluator::registry() const {
  return registry_ ? *registry_ : empty_registry();
}

Evaluator Evaluator::with_registry(std::shared_ptr<const Registry> registry) && {
  registry_ = std::move(registry);  // null reads as the empty registry
  return std::move(*this);
}

// Not owned. Null makes expand_rect look up each cell through lookup_ and turns off the reading of
// ranges in place.
Evaluator Evaluator::with_cell_source(const CellSource* source) && {
  source_ = source;
  return std::move(*this);
}

Evaluator Evaluator::with_spill_resolver(SpillResolver resolver) && {
  spill_resolver_ = nullptr;
  spill_resolver_ = std::move(resolver);
  return std::move(*this);
}

// Only a text that starts with "=" can fail; any other text ends as a value, at worst as itself. A
// formula's array is cut down to its first element, so "={1,2;3,4}" gives 1.
std::expected<CellValue, FormulaError> Evaluator::evaluate(std::string_view text) const {
  if (!text.empty() && text.front() == '=') {
    auto tree = Parser::parse(text);
    if (!tree) return std::unexpected(tree.error().to_formula_error());
    auto result = eval_node(*tree);
    if (!result) return std::unexpected(std::move(result.error()));
    if (result->data.empty()) return CellValue::empty();
    return std::move(result->data.front());
  }
  if (auto read = literal_reading(text)) return std::move(*read);
  return CellValue::text(std::string(text));
}

CellValue Evaluator::evaluate_literal(const CellValue& text) const {
  assert(text.is_text() && !text.text_value().starts_with('='));
  if (auto read = literal_reading(text.text_value())) return std::move(*read);
  return text;
}

// The order decides the meaning: custom types come first and may claim a text that would also read
// as a number, or even the empty text. A number that isn't finite is refused and the text tried
// further. Nothing at the end means plain text.
std::optional<CellValue> Evaluator::literal_reading(std::string_view text) const {
  for (const auto& handler : registry().types())
    if (auto custom = handler->parse_literal(text)) return CellValue::custom(std::move(*custom));
  if (auto n = types::parse_number(text); n && std::isfinite(*n)) return CellValue::number(*n);
  if (auto b = eval::parse_bool_literal(text)) return CellValue::boolean(*b);
  if (text.empty()) return CellValue::empty();
  return std::nullopt;
}

ArrayResult Evaluator::expand_range(std::string_view start_col, std::uint32_t start_row,
                                    std::string_view end_col, std::uint32_t end_row) const {
  return expand_rect(a1::column_number_bytewise(start_col), start_row,
                     a1::column_number_bytewise(end_col), end_row);
}

// Gives the cells row by row, which is the order ArrayValue is read in elsewhere. The size check
// also keeps the reserve below within MAX_ARRAY_CELLS, however large the range that was written.
ArrayResult Evaluator::expand_rect(std::uint32_t col_a, std::uint32_t row_a, std::uint32_t col_b,
                                   std::uint32_t row_b) const {
  // Checked before any lookup.
  auto rect = checked_rect(col_a, row_a, col_b, row_b);
  if (!rect) return std::unexpected(std::move(rect.error()));
  const Rect r = *rect;
  std::vector<CellValue> out;
  out.reserve(r.rows() * r.cols());
  if (source_) {
    read_runs(*source_, r, [&](std::span<const CellValue* const> run) {
      for (const CellValue* v : run) out.push_back(v ? *v : CellValue::empty());
    });
  } else {
    for (std::uint64_t row = r.r0; row <= r.r1; ++row)
      for (std::uint64_t col = r.c0; col <= r.c1; ++col)
        out.push_back(lookup_(a1::written_position(static_cast<std::uint32_t>(col),
                                                   static_cast<std::uint32_t>(row))));
  }
  return ArrayValue(static_cast<std::uint32_t>(r.rows()), static_cast<std::uint32_t>(r.cols()),
                    std::move(out));
}

// Errors travel in two ways: an unexpected result ends the whole evaluation, while an error value
// inside an array is data that the operators and functions deal with. The scalar path and the
// switch below must give equal results for the kinds both handle.
ArrayResult Evaluator::eval_node(const AstNode& node) const {
  // Most formulas are one value all the way down: no array on the way.
  if (node.is_scalar()) {
    auto v = eval_scalar(node);
    if (!v) return std::unexpected(std::move(v.error()));
    return ArrayValue::scalar(std::move(*v));
  }
  switch (node.kind()) {
    case AstNode::Kind::Number:
      return ArrayValue::scalar(CellValue::number(node.get_if<AstNode::Number>()->value));
    case AstNode::Kind::Text:
      return ArrayValue::scalar(CellValue::text(node.get_if<AstNode::Text>()->value));
    case AstNode::Kind::Boolean:
      return ArrayValue::scalar(CellValue::boolean(node.get_if<AstNode::Boolean>()->value));
    case AstNode::Kind::CellRef: {
      const auto& ref = *node.get_if<AstNode::CellRef>();
      return ArrayValue::scalar(
          lookup_(a1::written_position(a1::column_number_bytewise(ref.col), ref.row)));
    }
    case AstNode::Kind::Range: {
      const auto& r = *node.get_if<AstNode::Range>();
      return expand_range(r.start_col, r.start_row, r.end_col, r.end_row);
    }
    case AstNode::Kind::ColumnRange: {
      const auto& r = *node.get_if<AstNode::ColumnRange>();
      const std::uint32_t c1 = a1::column_number_bytewise(r.start_col);
      const std::uint32_t c2 = a1::column_number_bytewise(r.end_col);
      // A whole-column range starts at row 1 and stops at the reach of its columns: A:C with a
      // reach of 20 is read as A1:C20. Without that bound it would run into the cell limit.
      return expand_rect(c1, 1, c2, column_reach(c1, c2));
    }
    case AstNode::Kind::RowRange: {
      const auto& r = *node.get_if<AstNode::RowRange>();
      return expand_rect(1, r.start_row, row_reach(r.start_row, r.end_row), r.end_row);
    }
    case AstNode::Kind::Name:
      return std::unexpected(FormulaError::name());
    case AstNode::Kind::BinaryOp: {
      const auto& b = *node.get_if<AstNode::BinaryOp>();
      auto left = eval_node(*b.left);
      if (!left) return left;
      auto right = eval_node(*b.right);
      if (!right) return right;
      // Looked at only after both operands, so a failure in an operand is reported ahead of an
      // unknown operator.
      const auto op = parser::binary_operator_from_char(b.op);
      if (!op)
        return std::unexpected(FormulaError::message(fmt::format("Unknown operator: {}", b.op)));
      return eval::broadcast_binop(*op, *left, *right, registry());
    }
    case AstNode::Kind::UnaryOp:
      return eval_unary(*node.get_if<AstNode::UnaryOp>());
    case AstNode::Kind::FunctionCall:
      return eval_call(*node.get_if<AstNode::FunctionCall>());
    case AstNode::Kind::ArrayLiteral:
      return eval_array_literal(*node.get_if<AstNode::ArrayLiteral>());
    case AstNode::Kind::SpillRef: {
      const auto& s = *node.get_if<AstNode::SpillRef>();
      if (spill_resolver_) {
        if (auto array =
                spill_resolver_(a1::written_position(a1::column_number_bytewise(s.col), s.row)))
          return std::move(*array);
      }
      return ArrayValue::scalar(CellValue::error(FormulaError::ref()));
    }
    case AstNode::Kind::Comparison: {
      const auto& c = *node.get_if<AstNode::Comparison>();
      auto left = eval_node(*c.left);
      if (!left) return left;
      auto right = eval_node(*c.right);
      if (!right) return right;
      return eval::broadcast_compare(c.op, *left, *right, registry());
    }
    case AstNode::Kind::ErrorLiteral:
      // A value, like an unresolved spill reference; operators pass it on.
      return ArrayValue::scalar(CellValue::error(node.get_if<AstNode::ErrorLiteral>()->error));
  }
  return std::unexpected(FormulaError::message("Unknown syntax node"));
}

ArrayResult Evaluator::eval_call(const AstNode::FunctionCall& call) const {
  if (auto scanned = eval_scanning_call(call)) return std::move(*scanned);
  std::vector<ArrayValue> args;
  args.reserve(call.args.size());
  for (const auto& arg : call.args) {
    auto v = eval_node(arg);
    if (!v) return std::unexpected(std::move(v.error()));
    args.push_back(std::move(*v));
  }
  return functions::call_function(call.name, args, registry());
}

// Nothing means that the call must take the ordinary way in eval_call. That is decided before any
// argument is evaluated, so no argument is evaluated twice. Only an argument that is itself a
// range counts: in SUM(A1:A3*2) the argument is an operator and becomes an array first.
std::optional<ArrayResult> Evaluator::eval_scanning_call(const AstNode::FunctionCall& call) const {
  if (!source_) return std::nullopt;
  // The corners of a range argument, as eval_node reads them.
  auto corners = [&](const AstNode& arg) -> std::optional<std::array<std::uint32_t, 4>> {
    if (const auto* r = arg.get_if<AstNode::Range>())
      return std::array{a1::column_number_bytewise(r->start_col), r->start_row,
                        a1::column_number_bytewise(r->end_col), r->end_row};
    if (const auto* r = arg.get_if<AstNode::ColumnRange>())
      return std::array{a1::column_number_bytewise(r->start_col), std::uint32_t{1},
                        a1::column_number_bytewise(r->end_col),
                        column_reach(a1::column_number_bytewise(r->start_col),
                                     a1::column_number_bytewise(r->end_col))};
    if (const auto* r = arg.get_if<AstNode::RowRange>())
      return std::array{std::uint32_t{1}, r->start_row, row_reach(r->start_row, r->end_row),
                        r->end_row};
    return std::nullopt;
  };
  bool any_range = false;
  for (const auto& arg : call.args) any_range = any_range || corners(arg).has_value();
  if (!any_range) return std::nullopt;
  const auto function = functions::scanning_function(call.name, registry());
  if (!function) return std::nullopt;

  RangeScans* const scans = source_->range_scans();
  // any_range holds and there is one argument, so that argument is the range and `corners` below
  // surely has a value. With more arguments the running sum would not belong to one range alone.
  if (scans && call.args.size() == 1 &&
      (*function == functions::ScanFunction::Sum ||
       *function == functions::ScanFunction::Average)) {
    const auto c = corners(call.args.front());
    auto rect = checked_rect((*c)[0], (*c)[1], (*c)[2], (*c)[3]);
    if (!rect) return std::unexpected(std::move(rect.error()));
    // Nothing comes back when the range holds a custom value; the call then goes on to the full
    // scan below, which has the registry to read it.
    if (auto kept = kept_range_sum(*function, *rect, *source_, *scans)) return std::move(*kept);
  }

  // Arguments in order as in eval_call; a range only has its size checked
  // here, and its cells are read in place by the scan.
  std::vector<ArrayValue> arrays;
  arrays.reserve(call.args.size());  // the parts point into it
  std::vector<ListPart> parts;
  parts.reserve(call.args.size());
  for (const auto& arg : call.args) {
    // The size is checked at the argument's own place in the order, so a failing argument before
    // an oversized range is still the one reported.
    if (const auto c = corners(arg)) {
      auto rect = checked_rect((*c)[0], (*c)[1], (*c)[2], (*c)[3]);
      if (!rect) return std::unexpected(std::move(rect.error()));
      parts.push_back(ListPart{nullptr, *rect});
      continue;
    }
    auto v = eval_node(arg);
    if (!v) return std::unexpected(std::move(v.error()));
    arrays.push_back(std::move(*v));
    parts.push_back(ListPart{&arrays.back(), {}});
  }
  // By now every argument has been evaluated or measured, so a failure among them comes before any
  // error value stored in the cells of a range.
  PartsCursor cursor(parts, *source_);
  auto v = functions::scan_list(*function, cursor, registry());
  if (!v) return std::unexpected(std::move(v.error()));
  return ArrayValue::scalar(std::move(*v));
}

ArrayResult Evaluator::eval_array_literal(const AstNode::ArrayLiteral& literal) const {
  const std::uint64_t rows = literal.rows.size();
  // The first row sets the width that the others are held to; a literal without rows becomes a 0
  // by 0 array.
  const std::uint64_t cols = rows == 0 ? 0 : literal.rows.front().size();
  if (rows * cols > MAX_ARRAY_CELLS)
    return std::unexpected(
        FormulaError::size(fmt::format("array literal exceeds {} cells", MAX_ARRAY_CELLS)));
  std::vector<CellValue> out;
  out.reserve(rows * cols);
  for (const auto& row : literal.rows) {
    // The parser guarantees equal row lengths; a hand-built tree that breaks it
    // must not produce an array whose shape lies about its data.
    if (row.size() != cols)
      return std::unexpected(FormulaError::value("array literal rows differ in length"));
    for (const auto& element : row) {
      auto v = eval_node(element);
      if (!v) return std::unexpected(std::move(v.error()));
      // An element fills exactly one place, so one that yields a larger array gives only its first
      // value, and an empty array gives Empty. This keeps the data at rows times columns.
      out.push_back(v->data.empty() ? CellValue::empty() : std::move(v->data.front()));
    }
  }
  return ArrayValue(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols),
                    std::move(out));
}

namespace eval {

// Plus converts as well as minus: +"5" gives the number 5, and -TRUE gives -1. A text that is no
// number, and the kinds not listed, give Empty rather than an error.
CellValue apply_sign(const CellValue& v, bool negate) {
  std::optional<double> n;
  switch (v.kind()) {
    case CellValue::Kind::Number:
      n = v.number_value();
      break;
    case CellValue::Kind::Bool:
      n = v.bool_value() ? 1.0 : 0.0;
      break;
    case CellValue::Kind::Text:
      n = types::parse_number(v.text_value());
      break;
    case CellValue::Kind::Error:
      return v;  // an error operand stays the error
    default:
      break;
  }
  if (!n) return CellValue::empty();
  return CellValue::number(negate ? -*n : *n);
}

}  // namespace eval

namespace {

std::optional<FormulaError> bad_sign(char sign) {
  if (sign == '+' || sign == '-') return std::nullopt;
  return FormulaError::message(fmt::format("Unknown unary operator: {}", sign));
}

}  // namespace

ArrayResult Evaluator::eval_unary(const AstNode::UnaryOp& op) const {
  if (auto bad = bad_sign(op.sign)) return std::unexpected(std::move(*bad));
  auto operand = eval_node(*op.operand);
  if (!operand) return operand;
  // As with the binary operators, a one-element result fails as a whole.
  if (operand->data.size() == 1 && operand->data.front().is_error())
    return std::unexpected(operand->data.front().error_value());
  // In a larger array an error stays in its own place while the rest get their sign: the elements
  // 1 and #REF! under a minus become -1 and #REF!.
  for (auto& v : operand->data) v = eval::apply_sign(v, op.sign == '-');
  return operand;
}

// The counterpart of eval_node for trees whose is_scalar() holds, working on single values without
// building arrays. A kind that can yield an array is not handled and fails at the end, so callers
// must ask is_scalar() first. A new scalar kind needs a case here too.
std::expected<CellValue, FormulaError> Evaluator::eval_scalar(const AstNode& node) const {
  switch (node.kind()) {
    case AstNode::Kind::Number:
      return CellValue::number(node.get_if<AstNode::Number>()->value);
    case AstNode::Kind::Text:
      return CellValue::text(node.get_if<AstNode::Text>()->value);
    case AstNode::Kind::Boolean:
      return CellValue::boolean(node.get_if<AstNode::Boolean>()->value);
    case AstNode::Kind::CellRef: {
      const auto& ref = *node.get_if<AstNode::CellRef>();
      return lookup_(a1::written_position(a1::column_number_bytewise(ref.col), ref.row));
    }
    case AstNode::Kind::ErrorLiteral:
      return CellValue::error(node.get_if<AstNode::ErrorLiteral>()->error);
    case AstNode::Kind::BinaryOp: {
      const auto& b = *node.get_if<AstNode::BinaryOp>();
      auto left = eval_scalar(*b.left);
      if (!left) return left;
      auto right = eval_scalar(*b.right);
      if (!right) return right;
      const auto op = parser::binary_operator_from_char(b.op);
      if (!op)
        return std::unexpected(FormulaError::message(fmt::format("Unknown operator: {}", b.op)));
      return eval::scalar_binop(*op, *left, *right, registry());
    }
    case AstNode::Kind::Comparison: {
      const auto& c = *node.get_if<AstNode::Comparison>();
      auto left = eval_scalar(*c.left);
      if (!left) return left;
      auto right = eval_scalar(*c.right);
      if (!right) return right;
      return eval::scalar_compare(c.op, *left, *right, registry());
    }
    case AstNode::Kind::UnaryOp: {
      const auto& u = *node.get_if<AstNode::UnaryOp>();
      if (auto bad = bad_sign(u.sign)) return std::unexpected(std::move(*bad));
      auto operand = eval_scalar(*u.operand);
      if (!operand) return operand;
      // The same rule as for a one-element array in eval_unary: an error under a sign ends the
      // evaluation instead of being passed on as a value.
      if (operand->is_error()) return std::unexpected(operand->error_value());
      return eval::apply_sign(*operand, u.sign == '-');
    }
    default:
      break;
  }
  return std::unexpected(FormulaError::message("Unknown syntax node"));
}

namespace eval {

// Letter case is ignored for ASCII letters, so "True" and "TRUE" both read as true. Nothing is
// trimmed here: " true" with a leading space is no boolean.
std::optional<bool> parse_bool_literal(std::string_view text) {
  if (text::ascii_iequal(text, "true")) return true;
  if (text::ascii_iequal(text, "false")) return false;
  return std::nullopt;
}

}  // namespace eval
}  // namespace korel_core
