#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zorvan::platform::value {

// SipHash-2-4 of data under a 16-byte key: a keyed hash that an outsider
// who does not know the key cannot steer into collisions.
std::uint64_t siphash24(const std::array<std::uint8_t, 16>& key, std::string_view data);

}  // namespace zorvan::platform::value
