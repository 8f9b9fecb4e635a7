/*
 * Implements SipHash-2-4 and the map-key hash built on it. siphash24 reads the key and the data as
 * little-endian 64-bit words and absorbs each full word with two SipState rounds. It then folds
 * the tail and the length into one last word and finishes with four rounds. KeyHash hashes every
 * key under one random key, drawn on first use and kept for the life of the process, so hashes
 * stay stable within a process but differ between runs.
 */
#include "platform/value/key_hash.hpp"

#include <bit>

#include "platform/value/random_bytes.hpp"
#include "platform/value/value.hpp"

namespace zorvan::platform::value {
namespace {

// Builds a little-endian word from n bytes (0..8); any missing high bytes stay zero.
std::uint64_t load_le64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

const std::array<std::uint8_t, 16>& process_key() {
  static const std::array<std::uint8_t, 16> key = [] {
    std::array<std::uint8_t, 16> k{};
    random_bytes(k.data(), k.size());
    return k;
  }();
  return key;
}

}  // namespace

std::uint64_t siphash24(const std::array<std::uint8_t, 16>& key, std::string_view data) {
  const std::uint64_t k0 = load_le64(key.data(), 8);
  const std::uint64_t k1 = load_le64(key.data() + 8, 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.absorb(load_le64(p + i, 8));
  // The tail holds the remaining 0..7 bytes, and the top byte holds the length mod 256. An empty
  // input absorbs just this word, which is 0.
  s.absorb(load_le64(p + i, n - i) | (static_cast<std::uint64_t>(n) << 56));
  s.v2 ^= 0xff;
  for (int r = 0; r < 4; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The 64-bit hash is truncated wherever size_t is narrower.
std::size_t KeyHash::operator()(std::string_view key) const noexcept {
  return static_cast<std::size_t>(siphash24(process_key(), key));
}

}  // namespace zorvan::platform::value
