#pragma once
// The answers of `save_attachment` and `local_edit_read` and their JSON writers.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {

struct SavedAttachment {
  std::string path;    // full path of the written file
  std::string folder;  // last component of its folder; empty for the root
};

struct LocalEditState {
  std::vector<uint8_t> bytes;  // empty unless requested
  uint64_t modified = 0;       // milliseconds since 1970
};

// {"path": text, "folder": text}, in this order.
nlohmann::ordered_json write_saved_file(const SavedAttachment& saved);
// {"bytes": [0..255, ...], "modified": integer}, in this order; bytes is never null.
nlohmann::ordered_json write_local_edit_file(const LocalEditState& state);

}  // namespace quorvel
