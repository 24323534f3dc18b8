// payroll-week's cents: the week's sums added exactly, at any size, from the
// pay that each report shows, never as floating-point numbers.
#include <algorithm>

#include "week.h"

namespace {

// Both strings must be free of leading zeros, as stripZeros leaves them: only then does a longer
// one mean a larger number.
int compareMagnitude(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// Empty or all-zero input gives "0", the one spelling of zero that the sign tests below compare
// with.
std::string stripZeros(const std::string &digits) {
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

} // namespace

void add(Cents &sum, const Cents &amount) {
  const std::string &a = sum.digits, &b = amount.digits;
  std::string result;
  if (sum.negative == amount.negative) {
    int carry = 0;
    // A last carry runs the loop once past the longer number: 95 + 7 writes 2, then 0, then 1, for
    // 102.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
      int digit = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) +
                  (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
      result.insert(result.begin(), static_cast<char>('0' + digit % 10));
      carry = digit / 10;
    }
    sum.digits = stripZeros(result);
    return;
  }
  // Opposite signs: the smaller magnitude from the larger, with its sign.
  bool larger = compareMagnitude(a, b) >= 0;
  const std::string &big = larger ? a : b, &small = larger ? b : a;
  int borrow = 0;
  // The larger magnitude comes first, so no borrow is left at the end: 100 - 1 gives "099",
  // stripped to "99".
  for (std::size_t i = 0; i < big.size(); ++i) {
    int digit = (big[big.size() - 1 - i] - '0') - borrow -
                (i < small.size() ? small[small.size() - 1 - i] - '0' : 0);
    borrow = digit < 0;
    result.insert(result.begin(), static_cast<char>('0' + (digit + 10) % 10));
  }
  bool negative = larger ? sum.negative : amount.negative;
  sum.digits = stripZeros(result);
  sum.negative = sum.digits != "0" && negative;
}

// Takes "$", an optional minus, digits, a point and exactly two digits, so "$-12.50" becomes
// negative "1250". On false, the sign may already be overwritten while the digits are as before.
bool centsOf(const std::string &pay, Cents &cents) {
  std::string text = pay.substr(0, 1) == "$" ? pay.substr(1) : "";
  cents.negative = !text.empty() && text[0] == '-';
  std::string digits = text.substr(cents.negative ? 1 : 0);
  std::size_t point = digits.find('.');
  if (point == std::string::npos || point == 0 || digits.size() - point != 3 ||
      digits.find_first_not_of("0123456789.") != std::string::npos ||
      digits.find('.', point + 1) != std::string::npos) {
    return false;
  }
  cents.digits = stripZeros(digits.erase(point, 1));
  // "$-0.00" becomes plain zero, with no sign.
  cents.negative = cents.negative && cents.digits != "0";
  return true;
}

std::string dollars(const Cents &cents) {
  std::string digits = cents.digits;
  // Padded to three digits, "5" becomes "005" and shows as $0.05.
  digits.insert(0, digits.size() < 3 ? 3 - digits.size() : 0, '0');
  std::string whole = digits.substr(0, digits.size() - 2), grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes where a multiple of three digits remains: "1234567" gets one before 2 and
    // before 5.
    if (i > 0 && (whole.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += whole[i];
  }
  return std::string("$") + (cents.negative ? "-" : "") + grouped + "." +
         digits.substr(digits.size() - 2);
}
