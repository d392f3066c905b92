#pragma once
// The key hash of the embedded asset table, shared by the build-time generator
// and the run-time lookup (both must compute the same value).
#include <cstdint>
#include <string_view>

namespace quorvel::assets {
inline uint64_t key_hash(std::string_view key, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}
}  // namespace quorvel::assets
