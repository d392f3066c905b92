#pragma once
// Tables written by the build-time generator (tools/gen_assets.cpp).
#include <cstddef>
#include <cstdint>

namespace quorvel::assets_data {
struct AssetEntry {
  const char* key;
  uint64_t offset;
  uint64_t size;
  uint64_t raw_size;
};
extern const AssetEntry kEntries[];
extern const size_t kEntryCount;
extern const int32_t kSlots[];
extern const size_t kSlotCount;
extern const uint32_t kDisplacement[];
extern const size_t kBucketCount;
extern const unsigned char* const kBlob;
extern const char* const kScriptHashes[];
extern const size_t kScriptHashCount;
extern const char kAppJson[];
extern const char kPermissionsJson[];
extern const char kIconPng[];
extern const size_t kIconPngSize;
}  // namespace quorvel::assets_data
