#pragma once
// The records the page sends with mail commands: the account's credentials and
// the mail to send or store. Each is read from an object keyed by field name or
// from an array listing the fields in declaration order; unknown keys are
// ignored. Reader messages name fields and JSON types but never a value, since
// they reach the page inside the dispatcher's argument error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct WireAddress {
  std::string name;
  std::string address;
};

struct OutAttachment {
  std::string name;
  std::optional<std::string> content_type;
  std::string content_base64;
  std::optional<std::string> content_id;
};

struct OutgoingMail {
  std::vector<WireAddress> to, cc, bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> body_html;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::vector<OutAttachment> attachments;
  bool read_receipt = false;
  std::optional<std::string> message_id;
};

// Each reader answers the record, or nothing with `error` set to the reader's
// message ("missing field `user`", "invalid length 5, expected struct Account
// with 6 elements", "invalid type: integer, expected a string", ...).
std::optional<Account> read_account(const nlohmann::ordered_json& value, std::string& error);
std::optional<ServerSettings> read_server_settings(const nlohmann::ordered_json& value, std::string& error);
std::optional<OutgoingMail> read_outgoing_mail(const nlohmann::ordered_json& value, std::string& error);
std::optional<OutAttachment> read_out_attachment(const nlohmann::ordered_json& value, std::string& error);
std::optional<WireAddress> read_wire_address(const nlohmann::ordered_json& value, std::string& error);

}  // namespace quorvel::mail
