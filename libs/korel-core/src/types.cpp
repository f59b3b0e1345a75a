// Values: display of numbers (shortest round-trip digits, always positional),
// the one decimal grammar for reading texts as numbers, and value equality.
#include "korel_core/types.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korel_core/a1.hpp"
#include "text/ascii.hpp"

namespace korel_core {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

namespace types {

std::string index_to_col(std::uint32_t n) {
  return a1::column_letters(n);
}

std::string format_number(double n) {
  if (std::isnan(n)) return "NaN";
  if (std::isinf(n)) return n < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(n)) {
    out.push_back('-');
    n = -n;
  }
  if (n == 0) {
    out.push_back('0');
    return out;
  }
  // Below 2^53 every integer is a double of its own, so an integer's
  // shortest digits are all of its digits: a sheet's commonest value is
  // written without the detour through the scientific form.
  if (n < 9007199254740992.0 && n == std::floor(n)) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(n));
    out.append(buf, res.ptr);
    return out;
  }
  // Shortest digits come from the scientific form: d[.ddd]e±x, taken apart
  // in place (at most 17 digits and a three-digit exponent).
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::scientific);
  const char* const e_at = std::find(buf, res.ptr, 'e');
  char digits[32];
  std::size_t nd = 0;
  for (const char* p = buf; p < e_at; ++p)
    if (*p != '.') digits[nd++] = *p;
  const char* exp_at = e_at + 1;
  if (exp_at < res.ptr && *exp_at == '+') ++exp_at;
  int exp = 0;
  std::from_chars(exp_at, res.ptr, exp);
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  // The value is 0.d1d2d3... x 10^(exp+1); point_pos digits lie before the point.
  const long point_pos = static_cast<long>(exp) + 1;
  const long digit_count = static_cast<long>(nd);
  if (point_pos <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point_pos), '0');
    out.append(digits, nd);
  } else if (point_pos >= digit_count) {
    out.append(digits, nd);
    out.append(static_cast<std::size_t>(point_pos - digit_count), '0');
  } else {
    out.append(digits, static_cast<std::size_t>(point_pos));
    out.push_back('.');
    out.append(digits + point_pos, static_cast<std::size_t>(digit_count - point_pos));
  }
  return out;
}

std::optional<double> parse_number(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view body = text.substr(i);
  if (text::ascii_iequal(body, "inf") || text::ascii_iequal(body, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (text::ascii_iequal(body, "nan")) return std::nan("");

  // Mantissa: digits with at most one point, at least one digit.
  std::size_t j = 0;
  std::size_t mantissa_digits = 0;
  bool seen_point = false;
  long first_nonzero_exp = 0;  // order of magnitude of the first non-zero digit
  bool found_nonzero = false;
  long int_digits = 0;
  long frac_pos = 0;
  for (; j < body.size(); ++j) {
    char c = body[j];
    if (is_digit(c)) {
      ++mantissa_digits;
      if (seen_point)
        ++frac_pos;
      else
        ++int_digits;
      if (c != '0' && !found_nonzero) {
        found_nonzero = true;
        first_nonzero_exp = seen_point ? -frac_pos : int_digits;
      }
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  long exponent = 0;
  if (j < body.size()) {
    if (body[j] != 'e' && body[j] != 'E') return std::nullopt;
    ++j;
    bool exp_negative = false;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
      exp_negative = body[j] == '-';
      ++j;
    }
    std::size_t exp_digits = 0;
    for (; j < body.size() && is_digit(body[j]); ++j) {
      ++exp_digits;
      if (exponent < 100000000) exponent = exponent * 10 + (body[j] - '0');
    }
    if (exp_digits == 0 || j != body.size()) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (!found_nonzero) return negative ? -0.0 : 0.0;

  double value = 0;
  auto res =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    long magnitude = first_nonzero_exp + exponent;
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace types

ArrayValue::ArrayValue(std::uint32_t rows, std::uint32_t cols, std::vector<CellValue> data)
    : rows(rows), cols(cols), data(std::move(data)) {
  if (static_cast<std::uint64_t>(rows) * cols != this->data.size()) {
    std::fputs("shape/data mismatch\n", stderr);
    std::abort();
  }
}

static_assert(sizeof(CellValue) == 16, "a value is two words");

namespace {

// The errors without a message, one per kind: what an unboxed error reads as.
const FormulaError& plain_error(FormulaError::Kind kind) {
  static const FormulaError plain[] = {
      FormulaError::div_zero(), FormulaError::ref(),     FormulaError::name(),
      FormulaError::spill(),    FormulaError::loading(), FormulaError::not_available(),
      FormulaError::circular(), FormulaError::value(),   FormulaError::size(),
  };
  return plain[static_cast<std::size_t>(kind)];
}

}  // namespace

template <typename T>
CellValue CellValue::boxing(Kind kind, T payload) {
  auto* box = new Boxed<T>(std::move(payload));
  return CellValue(kind, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(box)));
}

CellValue CellValue::text(std::string s) {
  if (s.empty()) return CellValue(Kind::Text, 0);
  return boxing(Kind::Text, std::move(s));
}

CellValue CellValue::error(FormulaError e) {
  if (!e.message_text() && e.kind() != FormulaError::Kind::Message) {
    CellValue v(Kind::Error, 0);
    v.plain_ = e.kind();
    return v;
  }
  return boxing(Kind::Error, std::move(e));
}

CellValue CellValue::custom(CustomValue c) {
  return boxing(Kind::Custom, std::move(c));
}

const std::string& CellValue::text_value() const {
  static const std::string no_text;
  return bits_ != 0 ? unbox<std::string>() : no_text;
}

const FormulaError& CellValue::error_value() const {
  return bits_ != 0 ? unbox<FormulaError>() : plain_error(plain_);
}

const CustomValue& CellValue::custom_value() const {
  return unbox<CustomValue>();
}

void CellValue::release() noexcept {
  Box* b = box();
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (kind_) {
    case Kind::Text:
      delete static_cast<Boxed<std::string>*>(b);
      break;
    case Kind::Error:
      delete static_cast<Boxed<FormulaError>*>(b);
      break;
    case Kind::Custom:
      delete static_cast<Boxed<CustomValue>*>(b);
      break;
    default:
      break;
  }
}

std::optional<double> CellValue::as_number() const {
  switch (kind()) {
    case Kind::Number:
      return number_value();
    case Kind::Bool:
      return bool_value() ? 1.0 : 0.0;
    case Kind::Text:
      return types::parse_number(text_value());
    default:
      return std::nullopt;
  }
}

std::string CellValue::to_string() const {
  switch (kind()) {
    case Kind::Number:
      return types::format_number(number_value());
    case Kind::Text:
      return text_value();
    case Kind::Bool:
      return bool_value() ? "TRUE" : "FALSE";
    case Kind::Empty:
      return {};
    case Kind::Error:
      return error_value().to_string();
    case Kind::Custom:
      return custom_value().payload;
  }
  return {};
}

bool operator==(const CellValue& a, const CellValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case CellValue::Kind::Number:
      return a.number_value() == b.number_value();
    case CellValue::Kind::Text:
      return a.text_value() == b.text_value();
    case CellValue::Kind::Bool:
      return a.bool_value() == b.bool_value();
    case CellValue::Kind::Empty:
      return true;
    case CellValue::Kind::Error:
      return a.error_value() == b.error_value();
    case CellValue::Kind::Custom:
      return a.custom_value() == b.custom_value();
  }
  return false;
}

}  // namespace korel_core
