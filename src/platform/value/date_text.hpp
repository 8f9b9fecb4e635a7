#pragma once

#include <cstdint>
#include <string>

namespace zorvan::platform::value {

// RFC 3339 in UTC with milliseconds: "2024-01-02T03:04:05.678Z". Years
// outside 0..9999 get a sign ("-0001-...", "+10000-...").
std::string format_rfc3339_millis(std::int64_t millis_since_epoch);

}  // namespace zorvan::platform::value
