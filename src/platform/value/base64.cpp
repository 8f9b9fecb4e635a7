/*
 * Encodes bytes as base64, three input bytes to four characters, padding a final one- or two-byte
 * group with '='.
 */
#include "platform/value/base64.hpp"

#include <cstdint>

namespace zorvan::platform::value {

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[group >> shift & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Worked: 5 bytes give one full group (4 characters) and a 2-byte rest (3 characters plus one
    // '='), 8 in all, matching the reserved (5 + 2) / 3 * 4.
    std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[group >> 18 & 0x3F]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace zorvan::platform::value
