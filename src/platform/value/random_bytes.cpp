/*
 * Fills a buffer from getrandom and falls back to std::random_device for whatever remains.
 */
#include "platform/value/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace zorvan::platform::value {

void random_bytes(void* buf, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(buf);
  while (size > 0) {
    // getrandom may return fewer bytes than asked for, so the loop continues until size reaches
    // zero.
    ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // no getrandom: fall back below
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  if (size > 0) {
    std::random_device device;
    // Only the low byte of each random_device result is kept.
    for (; size > 0; --size) *out++ = static_cast<std::uint8_t>(device());
  }
}

}  // namespace zorvan::platform::value
