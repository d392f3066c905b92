#pragma once
// The request of the Exchange proxy command and its reading from the
// command's argument.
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

// The first key given twice in the value of `arg` (at any depth), or `arg`
// itself when the argument object holds it twice; nothing when there is
// none or `args_text` is no JSON. The shell's reader keeps one of two
// doubled keys, which must not decide what a request does.
std::optional<std::string> doubled_key(const std::string& args_text, const std::string& arg);

}  // namespace quorvel::ews
