/*
 * Lays out a finite double from the shortest round-trip digits that std::to_chars writes in
 * scientific form. append_double splits that text into the sign, a digit string and a decimal
 * exponent. It then either places the decimal point for the plain form or rebuilds the exponent
 * form with the layout's padding.
 */
#include "platform/value/number_text.hpp"

#include <charconv>

namespace zorvan::platform::value {

void append_double(std::string& out, double x, DoubleLayout layout) {
  // Scientific form gives the shortest digits and their exponent:
  // "-1.2345e+20" or "5e-07".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;  // at most 17
  while (p < end && *p != 'e') {
    if (*p != '.') digits.push_back(*p);
    ++p;
  }
  // p is at 'e', followed by a sign and the exponent's digits.
  int exponent = 0;
  // p + 2 skips the 'e' and the sign, so from_chars reads only the magnitude.
  std::from_chars(p + 2, end, exponent);
  if (p[1] == '-') exponent = -exponent;
  const int n = static_cast<int>(digits.size());

  // Zero is always written in plain form, so it prints "0" (or "-0") whatever the range.
  if (digits == "0" || (exponent >= layout.plain_min_exponent && exponent <= layout.plain_max_exponent)) {
    // Examples: 1234.5 has digits "12345" and exponent 3, so the point goes after four digits,
    // giving "1234.5". 1e20 gives "1" followed by twenty zeros. 0.00012 gives "0.", three zeros,
    // then "12".
    if (exponent >= n - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    } else if (exponent >= 0) {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }

  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
  // For example, 5e-7 has magnitude "7": the display layout pads it to "5e-07", while the JSON
  // layout writes "5e-7".
  if (static_cast<int>(magnitude.size()) < layout.min_exponent_digits)
    out.append(static_cast<std::size_t>(layout.min_exponent_digits) - magnitude.size(), '0');
  out += magnitude;
}

}  // namespace zorvan::platform::value
