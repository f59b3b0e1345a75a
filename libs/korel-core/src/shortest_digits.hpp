// The shortest decimal digits that read back as a given double, and the
// closest of them when several are as short (ties to an even last digit):
// the digits of number display. std::to_chars gives the same digits but only
// as text, which display would then take apart again; this gives them as an
// integer and an exponent. Private to the engine.
#pragma once

#include <cstdint>

namespace korel_core::shortest_digits {

/// digits x 10^exponent, digits without trailing zeros.
struct Decimal {
  std::uint64_t digits;
  int exponent;
};

/// The shortest round-trip decimal of a finite, positive value (subnormals included).
Decimal shortest_decimal(double value);

}  // namespace korel_core::shortest_digits
