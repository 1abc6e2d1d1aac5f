#pragma once
// SipHash-c-d with 64- and 128-bit output. The asset table generator and the
// run-time lookup share this one definition, so their slots always agree.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velloran {

struct Hash128 {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool operator==(const Hash128&) const = default;
};

namespace siphash_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct State {
  std::uint64_t v0, v1, v2, v3;
  constexpr void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

template <int C, int D, bool Wide>
constexpr Hash128 run(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if constexpr (Wide) s.v1 ^= 0xee;
  const std::size_t n = data.size();
  const std::size_t whole = n - n % 8;
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i]));
  };
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int j = 0; j < 8; ++j) m |= byte(i + j) << (8 * j);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t i = whole; i < n; ++i) last |= byte(i) << (8 * (i - whole));
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= Wide ? 0xee : 0xff;
  for (int r = 0; r < D; ++r) s.round();
  Hash128 out;
  out.first = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  if constexpr (Wide) {
    s.v1 ^= 0xdd;
    for (int r = 0; r < D; ++r) s.round();
    out.second = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  }
  return out;
}

}  // namespace siphash_detail

// 64-bit output (Hash128::first).
template <int C, int D>
constexpr std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash_detail::run<C, D, false>(k0, k1, data).first;
}

// 128-bit output as two words: bytes 0..7 and 8..15 of the digest, little-endian.
template <int C, int D>
constexpr Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash_detail::run<C, D, true>(k0, k1, data);
}

// Slot of `key` in a perfect-hash map: SipHash-1-3/128 keyed (0, hash_key),
// displacement chosen by the high half of the first word.
struct DisplacementPair {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

constexpr std::size_t phf_slot(std::string_view key, std::uint64_t hash_key,
                               const DisplacementPair* pairs, std::size_t pair_count,
                               std::size_t entry_count) {
  const Hash128 h = siphash128<1, 3>(0, hash_key, key);
  const auto g = static_cast<std::uint32_t>(h.first >> 32);
  const auto f1 = static_cast<std::uint32_t>(h.first);
  const auto f2 = static_cast<std::uint32_t>(h.second);
  const DisplacementPair& d = pairs[g % pair_count];
  const std::uint32_t mixed = d.d2 + f1 * d.d1 + f2;  // wraps modulo 2^32
  return mixed % entry_count;
}

}  // namespace velloran
