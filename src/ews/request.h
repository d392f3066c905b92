#pragma once
// The request of the Exchange proxy command.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::ews {

struct EwsRequest {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  std::optional<std::string> connection;
  std::optional<std::string> pin;
};

// Reads an EwsRequest; on failure sets `error` naming the field, never its value.
std::optional<EwsRequest> read_ews_request(const nlohmann::ordered_json& value, std::string& error);

}  // namespace quorvel::ews
