#pragma once

#include <string>

namespace zorvan::platform::value {

// How a finite double is laid out in text: its shortest round-trip digits,
// in plain decimal while the decimal exponent lies in
// [plain_min_exponent, plain_max_exponent], otherwise as d.ddde±x with the
// exponent padded to min_exponent_digits.
struct DoubleLayout {
  int plain_min_exponent;
  int plain_max_exponent;
  int min_exponent_digits;
};

inline constexpr DoubleLayout kJsonDoubleLayout{-6, 20, 1};
inline constexpr DoubleLayout kDisplayDoubleLayout{-4, 20, 2};

// Appends x (which must be finite) to out.
void append_double(std::string& out, double x, DoubleLayout layout);

}  // namespace zorvan::platform::value
