#pragma once

#include <string>
#include <string_view>

namespace zorvan::platform::value {

// Standard base64 alphabet with '=' padding.
std::string base64_encode(std::string_view bytes);

}  // namespace zorvan::platform::value
