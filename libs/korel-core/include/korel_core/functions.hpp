// The built-in formula functions: the dispatch of a call to a custom function
// or a row of the function table (builtins.hpp), and the implementations the
// rows name. The list functions take one list of values; the array functions
// take the argument arrays whole.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "korel_core/builtins.hpp"
#include "korel_core/error.hpp"
#include "korel_core/types.hpp"

namespace korel_core {

namespace functions {

/// Calls the function `name` (as the formula reader delivered it, upper case):
/// a custom function of `registry` first (ASCII case ignored), then a table
/// row by name or alias (builtins::lookup_builtin); "#NAME?" when neither exists.
std::expected<ArrayValue, FormulaError> call_function(std::string_view name,
                                                      std::span<const ArrayValue> args,
                                                      const Registry& registry);

/// A stretch of a list read in place: pointers to its values, or the numbers
/// of values that all hold a number. At most one of the two is non-empty.
struct ValueRun {
  std::span<const CellValue* const> values;
  std::span<const double> numbers;
  bool empty() const { return values.empty() && numbers.empty(); }
};

/// A list read in place, run by run, for the list functions that only scan
/// their list in order: nothing is collected or copied on the way.
class ValueCursor {
 public:
  /// Starts over at the first value.
  virtual void rewind() = 0;
  /// The next run in list order, its pointers (if any) kept in `buffer`; an
  /// empty run at the end.
  virtual ValueRun next(std::span<const CellValue*> buffer) = 0;

 protected:
  ~ValueCursor() = default;
};

/// The list functions that only scan their list in order.
enum class ScanFunction { Sum, Average, Min, Max, Count };

/// The scanning list function a call of `name` reaches by the rules of
/// call_function (custom functions first), or none.
std::optional<ScanFunction> scanning_function(std::string_view name, const Registry& registry);

/// What call_function gives for that function over the same list, as a value.
std::expected<CellValue, FormulaError> scan_list(ScanFunction function, ValueCursor& list,
                                                 const Registry& registry);

/// Where a scan of a list read in place for SUM or AVERAGE stands, so that a
/// list which begins with the same values can go on from it: every number so
/// far added in list order to one running sum from -0, up to the first error
/// or custom value.
struct SumScan {
  std::size_t count = 0;
  double sum = -0.0;
  std::optional<FormulaError> error;  ///< the list's first error; the scan stopped there
  bool custom = false;  ///< it met a custom value: only scan_list over the whole list answers
};

/// Goes on with `state` over `list`, in order, as scan_list does for SUM and
/// AVERAGE; nothing is read once an error or a custom value was met.
void scan_sum(SumScan& state, ValueCursor& list);

/// What scan_list gives for SUM or AVERAGE (`function`) over the whole list
/// that `state` scanned; none after a custom value, or for another function.
std::optional<std::expected<CellValue, FormulaError>> sum_scan_result(ScanFunction function,
                                                                      const SumScan& state);

// The list functions. The numeric ones read the numbers of their list
// (Registry::coerce_number) and skip what has none; every one of them except
// COUNT gives the first error value of its list instead of a result.
std::expected<CellValue, FormulaError> fn_sum(std::span<const CellValue> values, const Registry& r);
std::expected<CellValue, FormulaError> fn_average(std::span<const CellValue> values,
                                                  const Registry& r);
std::expected<CellValue, FormulaError> fn_min(std::span<const CellValue> values, const Registry& r);
std::expected<CellValue, FormulaError> fn_max(std::span<const CellValue> values, const Registry& r);
/// Counts the values that have a number; errors are skipped like texts.
std::expected<CellValue, FormulaError> fn_count(std::span<const CellValue> values,
                                                const Registry& r);
std::expected<CellValue, FormulaError> fn_abs(std::span<const CellValue> values, const Registry& r);
/// Rounds the first number to the second (decimals, default 0), halves away from zero.
std::expected<CellValue, FormulaError> fn_round(std::span<const CellValue> values,
                                                const Registry& r);
/// The display texts of all values, joined.
std::expected<CellValue, FormulaError> fn_concat(std::span<const CellValue> values,
                                                 const Registry& r);
/// The number of characters (code points) of the first value's display text.
std::expected<CellValue, FormulaError> fn_len(std::span<const CellValue> values, const Registry& r);
/// The first value's display text in upper case (Unicode full mappings).
std::expected<CellValue, FormulaError> fn_upper(std::span<const CellValue> values,
                                                const Registry& r);
/// The first value's display text in lower case (Unicode full mappings, final sigma).
std::expected<CellValue, FormulaError> fn_lower(std::span<const CellValue> values,
                                                const Registry& r);

// The array functions.
/// Picks then or else per element of the broadcast shape of the three arguments.
std::expected<ArrayValue, FormulaError> fn_if_array(std::span<const ArrayValue> args,
                                                    const Registry& r);
/// rows x cols numbers start, start+step, ... row by row.
std::expected<ArrayValue, FormulaError> fn_sequence(std::span<const ArrayValue> args,
                                                    const Registry& r);
std::expected<ArrayValue, FormulaError> fn_transpose(std::span<const ArrayValue> args,
                                                     const Registry& r);
/// The rows (one-column condition) or cells (same-shape condition) whose condition is truthy.
std::expected<ArrayValue, FormulaError> fn_filter(std::span<const ArrayValue> args,
                                                  const Registry& r);
/// The rows stably ordered by one column with compare_cell_values.
std::expected<ArrayValue, FormulaError> fn_sort(std::span<const ArrayValue> args,
                                                const Registry& r);
/// The distinct rows in first-seen order (0 equals -0; a row holding NaN is always kept).
std::expected<ArrayValue, FormulaError> fn_unique(std::span<const ArrayValue> args,
                                                  const Registry& r);

/// A strict weak order over values: numbers and booleans (NaN after every
/// other number), then texts (bytes), empties, errors (display texts),
/// custom values (tag, then payload).
std::weak_ordering compare_cell_values(const CellValue& left, const CellValue& right);

/// Truthiness as IF and FILTER read it: nonzero numbers (NaN included),
/// non-empty texts, true and custom values.
bool is_truthy(const CellValue& v);

}  // namespace functions
}  // namespace korel_core
