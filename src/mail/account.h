#pragma once
// The credentials record the page passes with every mail command.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::mail {

struct ServerSettings {
  std::string host;
  uint16_t port = 0;
  bool secure = false;  // TLS from the first byte; otherwise STARTTLS is required
};

struct Account {
  std::string user;
  std::string pass;
  ServerSettings imap;
  ServerSettings smtp;
  std::optional<std::string> name;
  std::optional<std::string> email;
};

// Reads an Account from a JSON value. On failure answers nothing and sets
// `error` to a text that names the offending field but never its value.
std::optional<Account> read_account(const nlohmann::ordered_json& value, std::string& error);

}  // namespace quorvel::mail
