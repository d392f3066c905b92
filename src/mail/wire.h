#pragma once
// Answer records of the mail routes and their JSON writers. Keys are written in
// declaration order; keys of absent optional values are left out.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mail/account.h"

namespace quorvel::mail {

struct WireMessage {
  uint32_t uid = 0;
  std::string subject;
  std::optional<WireAddress> from;  // written as null when absent
  std::vector<WireAddress> to, cc;
  std::string date;  // "%Y-%m-%dT%H:%M:%S.000Z"
  std::optional<std::string> message_id;
  std::optional<std::string> conversation;
  bool seen = false;
  bool flagged = false;
  bool answered = false;   // \Answered; written only when set
  bool forwarded = false;  // $Forwarded; written only when set
  std::vector<std::string> keywords;  // the other flags (no "\\" system flags); left out when empty
  std::optional<std::string> received;  // INTERNALDATE, "%Y-%m-%dT%H:%M:%S.000Z"
  std::optional<uint64_t> size;         // RFC822.SIZE in bytes
  bool has_attachments = false;
  std::string preview;
  std::map<std::string, std::string> bulk;  // left out when empty
};

struct AttachmentInfo {
  std::string id;
  std::string name;
  std::string content_type;
  uint64_t size = 0;
  bool is_inline = false;
  std::optional<std::string> content_id;
};

struct WireFolder {
  std::string path;
  std::string name;
  std::string role;  // inbox, sent, drafts, trash, junk, archive, other
  uint32_t unread = 0;
  uint32_t total = 0;
  std::optional<std::string> parent;
  std::optional<uint32_t> uidnext;
  std::optional<uint32_t> uidvalidity;
  std::optional<uint64_t> modseq;  // written as decimal text
};

struct Capabilities {
  bool idle = false;
  bool condstore = false;
  bool move = false;
  bool uidplus = false;
  bool literal_plus = false;
  bool list_status = false;
  bool special_use = false;
  bool operator==(const Capabilities&) const = default;
};

// The flags from a server's CAPABILITY list (names compared exactly).
Capabilities capabilities_from(const std::vector<std::string>& names);

nlohmann::ordered_json write_wire_address(const WireAddress& a);
nlohmann::ordered_json write_wire_message(const WireMessage& m);
nlohmann::ordered_json write_attachment_info(const AttachmentInfo& a);
nlohmann::ordered_json write_wire_folder(const WireFolder& f);
nlohmann::ordered_json write_capabilities(const Capabilities& c);
// The answer of "delta": the new or changed summaries (written messages), the
// removed UIDs and the token of the next call.
nlohmann::ordered_json write_wire_delta(nlohmann::ordered_json upserted, nlohmann::ordered_json removed,
                                        std::string token);

}  // namespace quorvel::mail
