// The product of two doubles, rounded once to the nearest double.
#ifndef PAYROLL_ROUNDED_PRODUCT_H
#define PAYROLL_ROUNDED_PRODUCT_H

#include <cmath>
#include <cstdint>
#include <cstring>

// a times b rounded once to the nearest double, ties to even: the IEEE 754
// product, worked out with integers from the two doubles' bits. An x87 unit
// rounds a product twice, to its own 64-bit significand and then to a
// double's 53 bits, which can move the pay across a half cent, and no flag
// that every build is sure to get keeps it from doing so; a runtime's fma
// is not rounded once everywhere either. Integers give every processor the
// same bits. Zeros, infinities and NaNs take no rounding and are left to the
// hardware.
inline double roundedProduct(double a, double b) {
  if (a == 0 || b == 0 || !std::isfinite(a) || !std::isfinite(b)) {
    return a * b;
  }
  constexpr std::uint64_t one = 1;
  std::uint64_t bitsA = 0;
  std::uint64_t bitsB = 0;
  std::memcpy(&bitsA, &a, sizeof a);
  std::memcpy(&bitsB, &b, sizeof b);
  const std::uint64_t sign = (bitsA ^ bitsB) & one << 63;
  // A double as a 53-bit whole number times two to a power, a subnormal one
  // shifted up to 53 bits too.
  auto split = [](std::uint64_t bits, int &exponent) {
    std::uint64_t significand = bits & ((one << 52) - 1);
    int biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (biased == 0) {
      biased = 1;
    } else {
      significand |= one << 52;
    }
    exponent = biased - 1075;
    while (!(significand >> 52)) {
      significand <<= 1;
      --exponent;
    }
    return significand;
  };
  int exponentA = 0;
  int exponentB = 0;
  const std::uint64_t significandA = split(bitsA, exponentA);
  const std::uint64_t significandB = split(bitsB, exponentB);

  // The exact product, 105 or 106 bits, in two words from 32-bit halves.
  const std::uint64_t highA = significandA >> 32;
  const std::uint64_t lowA = significandA & 0xffffffff;
  const std::uint64_t highB = significandB >> 32;
  const std::uint64_t lowB = significandB & 0xffffffff;
  const std::uint64_t middle = highA * lowB + lowA * highB;
  std::uint64_t low = lowA * lowB;
  std::uint64_t high = highA * highB + (middle >> 32);
  const std::uint64_t lowSum = low + (middle << 32);
  high += lowSum < low;
  low = lowSum;

  // Shifted so that its top bit is the high word's: the high word then
  // holds the 53 bits kept and those that decide the rounding, and the low
  // word only whether anything lies beyond them.
  const int up = (high >> 41) ? 22 : 23;
  high = high << up | low >> (64 - up);
  low <<= up;
  const bool beyond = low != 0;

  // The biased exponent of the result; past 2046 it is infinity, and below
  // 1 the result is subnormal and keeps fewer bits.
  const std::uint64_t infinity = std::uint64_t{0x7ff} << 52;
  int biased = exponentA + exponentB - up + 1150;
  int dropped = 11;
  if (biased < 1) {
    dropped += 1 - biased;
    biased = 0;
  }
  std::uint64_t kept = 0;
  if (biased <= 2046 && dropped <= 64) {
    kept = dropped < 64 ? high >> dropped : 0;
    const std::uint64_t half = one << (dropped - 1);
    const std::uint64_t rest = dropped < 64 ? high & ((half << 1) - 1) : high;
    if (rest > half || (rest == half && (beyond || (kept & 1)))) {
      ++kept;
    }
  }
  // A significand carried up to 2^53 moves into the exponent, and one
  // carried into the exponent 2047 is infinity.
  std::uint64_t bits = infinity;
  if (biased <= 2046) {
    bits = biased > 0 ? (static_cast<std::uint64_t>(biased - 1) << 52) + kept
                      : kept;
  }
  bits |= sign;
  double product = 0;
  std::memcpy(&product, &bits, sizeof product);
  return product;
}

#endif
