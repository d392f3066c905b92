#pragma once
// Argument kinds of the page commands and their reading from a call.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ews/request.h"
#include "mail/account.h"

namespace quorvel {
using json = nlohmann::ordered_json;

enum class ArgKind { Text, Bool, U32, U16, Bytes, OptBytes, Any, Account, EwsRequest };

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

// An argument error: the call is rejected with this text (a JSON string).
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using ArgValue = std::variant<std::string, bool, uint32_t, uint16_t, std::vector<uint8_t>,
                              std::optional<std::vector<uint8_t>>, json, mail::Account, ews::EwsRequest>;

// "invalid args `{key}` for command `{command}`: {reason}", the text of every argument error.
std::string args_error_text(const std::string& key, const std::string& command, const std::string& reason);
// "command {command} missing required key {key}", the reason for an absent key.
std::string missing_key_text(const std::string& key, const std::string& command);

// Reads one argument; throws ArgError naming the key and the command, never the value.
// `args` is null when the call carried a raw body instead of an argument object;
// `text` is the JSON text the call arrived as (when known), in which the record
// kinds look for a field given twice.
ArgValue read_arg(const json* args, const ArgSpec& spec, const std::string& command, const std::string& text = {});

class Args {
 public:
  void put(const std::string& key, ArgValue v) { values_[key] = std::move(v); }
  const std::string& text(const std::string& k) const { return std::get<std::string>(values_.at(k)); }
  bool boolean(const std::string& k) const { return std::get<bool>(values_.at(k)); }
  uint32_t u32(const std::string& k) const { return std::get<uint32_t>(values_.at(k)); }
  uint16_t u16(const std::string& k) const { return std::get<uint16_t>(values_.at(k)); }
  const std::vector<uint8_t>& bytes(const std::string& k) const { return std::get<std::vector<uint8_t>>(values_.at(k)); }
  const std::optional<std::vector<uint8_t>>& opt_bytes(const std::string& k) const {
    return std::get<std::optional<std::vector<uint8_t>>>(values_.at(k));
  }
  const json& any(const std::string& k) const { return std::get<json>(values_.at(k)); }
  const mail::Account& account(const std::string& k) const { return std::get<mail::Account>(values_.at(k)); }
  const ews::EwsRequest& ews_request(const std::string& k) const { return std::get<ews::EwsRequest>(values_.at(k)); }

 private:
  std::map<std::string, ArgValue> values_;
};

}  // namespace quorvel
