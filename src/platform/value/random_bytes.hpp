#pragma once

#include <cstddef>

namespace zorvan::platform::value {

// Fills buf with bytes from the kernel's CSPRNG.
void random_bytes(void* buf, std::size_t size);

}  // namespace zorvan::platform::value
