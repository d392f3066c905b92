#include "attachments/records.h"

namespace quorvel {

nlohmann::ordered_json write_saved_file(const SavedAttachment& saved) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = saved.path;
  out["folder"] = saved.folder;
  return out;
}

nlohmann::ordered_json write_local_edit_file(const LocalEditState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto bytes = nlohmann::ordered_json::array();
  for (uint8_t b : state.bytes) bytes.push_back(static_cast<unsigned>(b));
  out["bytes"] = std::move(bytes);
  out["modified"] = state.modified;
  return out;
}

}  // namespace quorvel
