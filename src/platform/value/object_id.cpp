/*
 * Parses, generates and prints 12-byte ObjectIds. generate joins a big-endian 32-bit seconds
 * timestamp, five random bytes per process and a big-endian 24-bit counter. The random bytes and
 * the counter live in a function-local GeneratorState guarded by its mutex. parse and hex convert
 * between the bytes and 24 hexadecimal digits.
 */
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/value/random_bytes.hpp"
#include "platform/value/value.hpp"

namespace zorvan::platform::value {
namespace {

// Returns -1 for any character that is not a hexadecimal digit, which parse treats as failure.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes every identifier of this process shares. Re-seeded when the process id
// changes, so a forked child never repeats its parent's identifiers.
struct GeneratorState {
  std::mutex mutex;
  pid_t owner = 0;
  std::array<std::uint8_t, 5> process_random{};
  std::uint32_t counter = 0;
};

}  // namespace

std::optional<ObjectId> ObjectId::parse(std::string_view hex) {
  if (hex.size() != 24) return std::nullopt;
  ObjectId id;
  for (std::size_t i = 0; i < 12; ++i) {
    int high = hex_digit_value(hex[2 * i]);
    int low = hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Digit pairs map to bytes in order; e.g. "ff" at the start gives bytes[0] = 255.
    id.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return id;
}

ObjectId ObjectId::generate() {
  static GeneratorState state;
  // The time is read outside the lock, and the count of seconds is truncated to 32 bits.
  const auto seconds = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());

  ObjectId id;
  std::uint32_t counter;
  {
    std::lock_guard lock(state.mutex);
    pid_t pid = ::getpid();
    // owner starts at 0, so the first call in each process also seeds the state.
    if (state.owner != pid) {
      random_bytes(state.process_random.data(), state.process_random.size());
      std::uint8_t start[3];
      random_bytes(start, sizeof start);
      // The counter starts at a random 24-bit value.
      state.counter = static_cast<std::uint32_t>(start[0]) << 16 | start[1] << 8 | start[2];
      state.owner = pid;
    }
    counter = state.counter;
    // The mask keeps the counter within 24 bits, so 0xFFFFFF is followed by 0.
    state.counter = (state.counter + 1) & 0xFFFFFF;
    for (std::size_t i = 0; i < 5; ++i) id.bytes[4 + i] = state.process_random[i];
  }
  for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
  for (int i = 0; i < 3; ++i) id.bytes[9 + i] = static_cast<std::uint8_t>(counter >> (16 - 8 * i));
  return id;
}

std::string ObjectId::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(24, '0');
  for (std::size_t i = 0; i < 12; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

bool ObjectId::is_zero() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace zorvan::platform::value
