// The bounded decimal readers: what counts as digits, where the bound cuts,
// and, against the hand-written loops they replaced, the same answer for
// every text those loops were given.
#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(Decimal, ReadsDigitsOnlyUpToTheBound) {
  using U32 = std::optional<std::uint32_t>;
  struct Case {
    std::string_view text;
    U32 value;
  };
  const Case cases[] = {
      {"0", 0u},
      {"7", 7u},
      {"0007", 7u},
      {"4294967295", 4294967295u},
      {"0000000000004294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit one
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::read_decimal<std::uint32_t>(c.text), c.value) << c.text;

  EXPECT_EQ(text::read_decimal<std::uint32_t>("65535", 65535), 65535u);
  EXPECT_EQ(text::read_decimal<std::uint32_t>("65536", 65535), std::nullopt);
  EXPECT_EQ(text::read_decimal<std::uint8_t>("255"), std::uint8_t{255});
  EXPECT_EQ(text::read_decimal<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(text::read_decimal<std::int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(text::read_decimal<std::int64_t>("9223372036854775808"), std::nullopt);
  EXPECT_EQ(text::read_decimal<std::int64_t>("-5"), std::nullopt);  // a signed type takes no sign
  EXPECT_EQ(text::read_decimal<int>("05"), 5);
}

TEST(Decimal, SaturatingReadStopsAtTheCap) {
  struct Case {
    std::string_view text;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"1000", 1000},
      {"1001", 1001},
      {"1002", 1001},
      {"000000000000000001002", 1001},
      {"99999999999999999999999999", 1001},
      {"0", 0},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {"99999999999999999999x", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::read_decimal_saturating(c.text, 1001), c.value) << c.text;
}

TEST(Decimal, DigitRunLength) {
  EXPECT_EQ(text::digit_run_length("123ab"), 3u);
  EXPECT_EQ(text::digit_run_length("ab12", 2), 2u);
  EXPECT_EQ(text::digit_run_length("ab12", 1), 0u);
  EXPECT_EQ(text::digit_run_length("12", 2), 0u);
  EXPECT_EQ(text::digit_run_length("12", 5), 0u);
  EXPECT_EQ(text::digit_run_length(""), 0u);
}

// The loops the readers replaced, as they were written.
std::optional<std::uint32_t> loop_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}
std::optional<std::int64_t> loop_i64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}
std::optional<std::int64_t> loop_capped(std::string_view digits, std::int64_t cap) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min<std::int64_t>(v * 10 + (c - '0'), cap);
  }
  return v;
}

// Every short text over digits, signs, a blank and a letter, then long runs
// of digits with leading zeros around each type's limit.
std::vector<std::string> decimal_texts() {
  std::vector<std::string> out{""};
  const std::string_view alphabet = "0129+- a";
  for (std::size_t from = 0, length = 1; length <= 4; ++length) {
    const std::size_t to = out.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) out.push_back(out[i] + c);
    from = to;
  }
  for (const char* limit : {"4294967295", "9223372036854775807", "100", "1000000000"}) {
    std::string s = limit;
    for (int bump = -2; bump <= 2; ++bump) {
      std::string t = std::to_string(std::stoull(s) + static_cast<unsigned long long>(bump));
      out.push_back(t);
      out.push_back("000" + t);
    }
  }
  std::mt19937 rng(40);
  for (int k = 0; k < 2000; ++k) {
    std::string s(rng() % 3, '0');
    for (std::size_t n = 1 + rng() % 22; n > 0; --n) s += static_cast<char>('0' + rng() % 10);
    out.push_back(s);
  }
  return out;
}

TEST(Decimal, AgreesWithTheLoopsItReplaced) {
  for (const std::string& s : decimal_texts()) {
    EXPECT_EQ(text::read_decimal<std::uint32_t>(s), loop_u32(s)) << s;
    EXPECT_EQ(text::read_decimal<std::int64_t>(s), loop_i64(s)) << s;
    for (const std::int64_t cap : {std::int64_t{100}, std::int64_t{1'000'000'000}})
      EXPECT_EQ(text::read_decimal_saturating<std::int64_t>(s, cap), loop_capped(s, cap)) << s;
  }
}

}  // namespace
