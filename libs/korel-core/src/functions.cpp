// The dispatch of a call to a custom function or a row of the function table,
// and the list functions, which read their list in place, without collecting
// it first.
#include "korel_core/functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "korel_core/builtins.hpp"
#include "korel_core/custom.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace korel_core {
namespace functions {

namespace {

using Value = std::expected<CellValue, FormulaError>;

std::vector<CellValue> flatten(std::span<const ArrayValue> args) {
  std::size_t total = 0;
  for (const auto& a : args) total += a.data.size();
  std::vector<CellValue> out;
  out.reserve(total);
  for (const auto& a : args) out.insert(out.end(), a.data.begin(), a.data.end());
  return out;
}

/// Calls `on_value` with each value of a list in order, or for a list read
/// in place `on_number` with the number of each value known to be a number;
/// either returns false to stop.
template <typename OnValue, typename OnNumber>
void visit(std::span<const CellValue> values, OnValue&& on_value, OnNumber&&) {
  for (const auto& v : values)
    if (!on_value(v)) return;
}

template <typename OnValue, typename OnNumber>
void visit(ValueCursor& values, OnValue&& on_value, OnNumber&& on_number) {
  values.rewind();
  // Runs keep the per-value work a plain loop, however the list is stored.
  std::array<const CellValue*, 256> buffer;
  for (ValueRun run = values.next(buffer); !run.empty(); run = values.next(buffer)) {
    for (const CellValue* v : run.values)
      if (!on_value(*v)) return;
    for (const double n : run.numbers)
      if (!on_number(n)) return;
  }
}

/// The first error value of a list: the list functions give it instead of a result.
template <typename List>
const FormulaError* first_error(List&& values) {
  const FormulaError* found = nullptr;
  visit(
      values,
      [&](const CellValue& v) {
        if (!v.is_error()) return true;
        found = &v.error_value();
        return false;
      },
      [](double) { return true; });
  return found;
}

/// Calls `f` with each number of a list, in order; values without a number
/// are skipped. `f` returns false to stop early.
template <typename List, typename F>
void for_each_number(List&& values, const Registry& registry, F&& f) {
  visit(
      values,
      [&](const CellValue& v) {
        // Numbers need no registry lookup: this is the whole of a SUM over a range.
        std::optional<double> n =
            v.is_number() ? std::optional<double>(v.number_value()) : registry.coerce_number(v);
        return !n || f(*n);
      },
      f);
}

/// The first error of a list, or null after `f` had each number of the list
/// in order (its calls then count only when the result is null). A list read
/// in place is scanned once while it holds no custom value; on the first one,
/// whose reading runs a handler, `reset` is called and the two passes are
/// taken, so handlers run exactly as over a collected list.
template <typename F, typename Reset>
const FormulaError* checked_numbers(std::span<const CellValue> values, const Registry& registry,
                                    F&& f, Reset&&) {
  if (const auto* e = first_error(values)) return e;
  for_each_number(values, registry, f);
  return nullptr;
}

/// The one pass over a list read in place while it holds no custom value:
/// `f` has each number in order up to the first error (kept in `error`) or
/// custom value (then true is returned and the caller starts over).
template <typename F>
bool plain_numbers(ValueCursor& values, F&& f, const FormulaError*& error) {
  bool custom = false;
  visit(
      values,
      [&](const CellValue& v) {
        if (v.is_number()) {
          f(v.number_value());
        } else if (v.is_error()) {
          error = &v.error_value();
          return false;
        } else if (v.is_custom()) {
          custom = true;
          return false;
        } else if (const auto number = v.as_number()) {
          f(*number);  // a plain value's reading, as Registry::coerce_number gives it
        }
        return true;
      },
      [&](double n) {
        f(n);
        return true;
      });
  return custom;
}

template <typename F, typename Reset>
const FormulaError* checked_numbers(ValueCursor& values, const Registry& registry, F&& f,
                                    Reset&& reset) {
  const FormulaError* error = nullptr;
  const bool custom = plain_numbers(values, f, error);
  if (!custom) return error;
  reset();
  if (const auto* e = first_error(values)) return e;
  for_each_number(values, registry, f);
  return nullptr;
}

/// The first `N` numbers of a list (fewer when the list has fewer).
template <std::size_t N>
std::size_t first_numbers(std::span<const CellValue> values, const Registry& registry,
                          std::array<double, N>& out) {
  std::size_t found = 0;
  for_each_number(values, registry, [&](double n) {
    out[found++] = n;
    return found < N;
  });
  return found;
}

/// Count and sum (from negative zero, so a sum of numbers keeps the sign of a lone -0).
template <typename List>
std::pair<std::size_t, double> count_and_sum(List&& values, const Registry& registry) {
  std::size_t count = 0;
  double sum = -0.0;
  for_each_number(values, registry, [&](double n) {
    ++count;
    sum += n;
    return true;
  });
  return {count, sum};
}

std::string render_first(std::span<const CellValue> values, const Registry& registry) {
  return values.empty() ? std::string() : registry.render(values.front());
}

/// MIN and MAX: the number `better` prefers to every other, starting from
/// `start`; empty when there is none. Every comparison with a NaN is false, so
/// a NaN never replaces the running value.
template <typename List, typename Better>
Value extreme(List&& values, const Registry& registry, double start, Better better) {
  bool any = false;
  double m = start;
  const auto* e = checked_numbers(
      values, registry,
      [&](double n) {
        any = true;
        if (better(n, m)) m = n;
        return true;
      },
      [&] {
        any = false;
        m = start;
      });
  if (e) return std::unexpected(*e);
  return any ? CellValue::number(m) : CellValue::empty();
}

/// UPPER and LOWER: the first value's text with `map` (a full case mapping
/// in the root locale) applied.
Value case_mapped(std::span<const CellValue> values, const Registry& registry,
                  std::string (*map)(std::string_view)) {
  if (const auto* e = first_error(values)) return std::unexpected(*e);
  return CellValue::text(map(render_first(values, registry)));
}

// SUM, AVERAGE, MIN, MAX and COUNT over any list, so a list read in place
// gives exactly what the same list collected gives.
template <typename List>
std::expected<std::pair<std::size_t, double>, FormulaError> checked_count_and_sum(
    List&& values, const Registry& registry) {
  std::size_t count = 0;
  double sum = -0.0;  // so a sum of numbers keeps the sign of a lone -0
  const auto* e = checked_numbers(
      values, registry,
      [&](double n) {
        ++count;
        sum += n;
        return true;
      },
      [&] {
        count = 0;
        sum = -0.0;
      });
  if (e) return std::unexpected(*e);
  return std::pair{count, sum};
}

// No numbers at all is a plain 0, not the -0 the running sum starts from.
Value sum_result(std::size_t count, double sum) {
  return CellValue::number(count == 0 ? 0.0 : sum);
}

Value average_result(std::size_t count, double sum) {
  if (count == 0) return CellValue::empty();
  return CellValue::number(sum / static_cast<double>(count));
}

template <typename List>
Value sum_of(List&& values, const Registry& registry) {
  const auto counted = checked_count_and_sum(values, registry);
  if (!counted) return std::unexpected(counted.error());
  return sum_result(counted->first, counted->second);
}

template <typename List>
Value average_of(List&& values, const Registry& registry) {
  const auto counted = checked_count_and_sum(values, registry);
  if (!counted) return std::unexpected(counted.error());
  return average_result(counted->first, counted->second);
}

template <typename List>
Value min_of(List&& values, const Registry& registry) {
  return extreme(values, registry, std::numeric_limits<double>::infinity(), std::less<>());
}

template <typename List>
Value max_of(List&& values, const Registry& registry) {
  return extreme(values, registry, -std::numeric_limits<double>::infinity(), std::greater<>());
}

template <typename List>
Value count_of(List&& values, const Registry& registry) {
  return CellValue::number(static_cast<double>(count_and_sum(values, registry).first));
}

}  // namespace

std::expected<ArrayValue, FormulaError> call_function(std::string_view name,
                                                      std::span<const ArrayValue> args,
                                                      const Registry& registry) {
  if (const CustomFunction* fn = registry.find_function(name)) {
    auto result = fn->call(flatten(args));
    if (!result) return std::unexpected(std::move(result.error()));
    return ArrayValue::scalar(std::move(*result));
  }

  const auto row_index = builtins::lookup_builtin(name);
  if (!row_index) return std::unexpected(FormulaError::name());
  const BuiltinFunction& row = BUILTIN_FUNCTIONS[*row_index];

  switch (row.dispatch) {
    case DispatchKind::Aggregate: {
      const auto flat = flatten(args);
      if (row.eval.kind() != EvalKind::Kind::Scalar)
        return std::unexpected(
            FormulaError::message(fmt::format("{}: Aggregate requires Scalar eval", name)));
      auto v = row.eval.scalar_impl()(flat, registry);
      if (!v) return std::unexpected(std::move(v.error()));
      return ArrayValue::scalar(std::move(*v));
    }
    case DispatchKind::Elementwise: {
      if (args.empty()) return ArrayValue::scalar(CellValue::empty());
      std::vector<CellValue> list;
      list.reserve(args.size());
      list.emplace_back();
      for (std::size_t i = 1; i < args.size(); ++i)
        list.push_back(args[i].data.empty() ? CellValue::empty() : args[i].data.front());
      if (row.eval.kind() != EvalKind::Kind::Scalar)
        return std::unexpected(
            FormulaError::message(fmt::format("{}: Elementwise requires Scalar eval", name)));
      const ArrayValue& first = args.front();
      const ScalarImpl impl = row.eval.scalar_impl();
      std::vector<CellValue> out;
      out.reserve(first.data.size());
      for (const auto& element : first.data) {
        list.front() = element;
        auto v = impl(list, registry);
        if (!v) {
          if (first.rows == 1 && first.cols == 1) return std::unexpected(std::move(v.error()));
          out.push_back(CellValue::error(std::move(v.error())));
        } else {
          out.push_back(std::move(*v));
        }
      }
      return ArrayValue(first.rows, first.cols, std::move(out));
    }
    case DispatchKind::ArrayReturning:
      if (row.eval.kind() != EvalKind::Kind::Array)
        return std::unexpected(
            FormulaError::message(fmt::format("{}: ArrayReturning requires Array eval", name)));
      return row.eval.array_impl()(args, registry);
  }
  return std::unexpected(FormulaError::name());
}

Value fn_sum(std::span<const CellValue> values, const Registry& registry) {
  return sum_of(values, registry);
}

Value fn_average(std::span<const CellValue> values, const Registry& registry) {
  return average_of(values, registry);
}

Value fn_min(std::span<const CellValue> values, const Registry& registry) {
  return min_of(values, registry);
}

Value fn_max(std::span<const CellValue> values, const Registry& registry) {
  return max_of(values, registry);
}

Value fn_count(std::span<const CellValue> values, const Registry& registry) {
  return count_of(values, registry);
}

std::optional<ScanFunction> scanning_function(std::string_view name, const Registry& registry) {
  if (registry.find_function(name) != nullptr) return std::nullopt;
  const auto row_index = builtins::lookup_builtin(name);
  if (!row_index) return std::nullopt;
  const BuiltinFunction& row = BUILTIN_FUNCTIONS[*row_index];
  if (row.dispatch != DispatchKind::Aggregate || row.eval.kind() != EvalKind::Kind::Scalar)
    return std::nullopt;
  const ScalarImpl impl = row.eval.scalar_impl();
  if (impl == &fn_sum) return ScanFunction::Sum;
  if (impl == &fn_average) return ScanFunction::Average;
  if (impl == &fn_min) return ScanFunction::Min;
  if (impl == &fn_max) return ScanFunction::Max;
  if (impl == &fn_count) return ScanFunction::Count;
  return std::nullopt;
}

Value scan_list(ScanFunction function, ValueCursor& list, const Registry& registry) {
  switch (function) {
    case ScanFunction::Sum:
      return sum_of(list, registry);
    case ScanFunction::Average:
      return average_of(list, registry);
    case ScanFunction::Min:
      return min_of(list, registry);
    case ScanFunction::Max:
      return max_of(list, registry);
    case ScanFunction::Count:
      return count_of(list, registry);
  }
  return std::unexpected(FormulaError::name());
}

void scan_sum(SumScan& state, ValueCursor& list) {
  if (state.error || state.custom) return;
  const FormulaError* error = nullptr;
  state.custom = plain_numbers(
      list,
      [&](double n) {
        ++state.count;
        state.sum += n;
        return true;
      },
      error);
  if (!state.custom && error) state.error = *error;
}

std::optional<Value> sum_scan_result(ScanFunction function, const SumScan& state) {
  if (state.custom) return std::nullopt;
  if (state.error) return std::unexpected(*state.error);
  switch (function) {
    case ScanFunction::Sum:
      return sum_result(state.count, state.sum);
    case ScanFunction::Average:
      return average_result(state.count, state.sum);
    default:
      return std::nullopt;
  }
}

Value fn_abs(std::span<const CellValue> values, const Registry& registry) {
  if (const auto* e = first_error(values)) return std::unexpected(*e);
  std::array<double, 1> n{};
  if (first_numbers(values, registry, n) == 0) return CellValue::empty();
  return CellValue::number(std::fabs(n[0]));
}

Value fn_round(std::span<const CellValue> values, const Registry& registry) {
  if (const auto* e = first_error(values)) return std::unexpected(*e);
  std::array<double, 2> n{};
  const std::size_t found = first_numbers(values, registry, n);
  if (found == 0) return CellValue::empty();
  const double value = n[0];
  // Beyond 400 decimals either way every double is unchanged or rounds to
  // zero, so the clamp changes no result and keeps pow() and the integer
  // conversion well defined.
  constexpr double kMaxDecimals = 400;
  double decimals = found >= 2 ? std::trunc(n[1]) : 0.0;
  if (std::isnan(decimals)) decimals = 0;
  decimals = std::clamp(decimals, -kMaxDecimals, kMaxDecimals);
  const int d = static_cast<int>(decimals);
  if (!std::isfinite(value)) return CellValue::number(value);
  const double factor = d >= 0 ? std::pow(10.0, d) : 1.0 / std::pow(10.0, -d);
  if (factor == 0.0) return CellValue::number(std::copysign(0.0, value));
  const double scaled = value * factor;
  if (!std::isfinite(scaled)) return CellValue::number(value);
  return CellValue::number(std::round(scaled) / factor);
}

Value fn_concat(std::span<const CellValue> values, const Registry& registry) {
  if (const auto* e = first_error(values)) return std::unexpected(*e);
  std::string out;
  for (const auto& v : values) {
    if (v.is_text()) {
      out += v.text_value();
    } else {
      out += registry.render(v);
    }
  }
  return CellValue::text(std::move(out));
}

Value fn_len(std::span<const CellValue> values, const Registry& registry) {
  if (const auto* e = first_error(values)) return std::unexpected(*e);
  if (values.empty()) return CellValue::number(0);
  if (values.front().is_text())
    return CellValue::number(static_cast<double>(text::char_count(values.front().text_value())));
  return CellValue::number(static_cast<double>(text::char_count(registry.render(values.front()))));
}

Value fn_upper(std::span<const CellValue> values, const Registry& registry) {
  return case_mapped(values, registry, &text::to_upper);
}

Value fn_lower(std::span<const CellValue> values, const Registry& registry) {
  return case_mapped(values, registry, &text::to_lower);
}

}  // namespace functions
}  // namespace korel_core
