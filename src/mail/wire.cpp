/*
 * Turns the mail records into JSON answers and a server's capability names into flags. The JSON
 * type keeps insertion order, so the order of the assignments is the order of the keys in the
 * output. Messages build on the address writer, while the delta writer takes parts that are
 * already JSON and only wraps them.
 */
#include "mail/wire.h"

namespace quorvel::mail {
using json = nlohmann::ordered_json;

// Names without a branch are ignored, and repeats do no harm because flags are only ever set.
// QRESYNC counts as condstore because that extension builds on CONDSTORE.
Capabilities capabilities_from(const std::vector<std::string>& names) {
  Capabilities c;
  for (auto& n : names) {
    if (n == "IDLE") c.idle = true;
    else if (n == "CONDSTORE" || n == "QRESYNC") c.condstore = true;
    else if (n == "MOVE") c.move = true;
    else if (n == "UIDPLUS") c.uidplus = true;
    else if (n == "LITERAL+" || n == "LITERAL-") c.literal_plus = true;
    else if (n == "LIST-STATUS") c.list_status = true;
    else if (n == "SPECIAL-USE") c.special_use = true;
  }
  return c;
}

json write_wire_address(const WireAddress& a) {
  json j;
  j["name"] = a.name;
  j["address"] = a.address;
  return j;
}

namespace {
json addresses(const std::vector<WireAddress>& list) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  json arr = json::array();
  for (auto& a : list) arr.push_back(write_wire_address(a));
  return arr;
}
}  // namespace

json write_wire_message(const WireMessage& m) {
  json j;
  j["uid"] = m.uid;
  j["subject"] = m.subject;
  // Unlike the optional keys below, this one is always present, so readers get null for a missing
  // sender.
  j["from"] = m.from ? write_wire_address(*m.from) : json(nullptr);
  j["to"] = addresses(m.to);
  j["cc"] = addresses(m.cc);
  j["date"] = m.date;
  if (m.message_id) j["messageId"] = *m.message_id;
  if (m.conversation) j["conversation"] = *m.conversation;
  j["seen"] = m.seen;
  j["flagged"] = m.flagged;
  if (m.answered) j["answered"] = true;
  if (m.forwarded) j["forwarded"] = true;
  if (!m.keywords.empty()) j["keywords"] = m.keywords;
  if (m.received) j["received"] = *m.received;
  // Tests presence, not value: a size of 0 is still written.
  if (m.size) j["size"] = *m.size;
  j["hasAttachments"] = m.has_attachments;
  j["preview"] = m.preview;
  if (!m.bulk.empty()) {
    json b = json::object();
    for (auto& [k, v] : m.bulk) b[k] = v;
    j["bulk"] = std::move(b);
  }
  return j;
}

json write_attachment_info(const AttachmentInfo& a) {
  json j;
  j["id"] = a.id;
  j["name"] = a.name;
  j["contentType"] = a.content_type;
  j["size"] = a.size;
  j["isInline"] = a.is_inline;
  if (a.content_id) j["contentId"] = *a.content_id;
  return j;
}

json write_wire_folder(const WireFolder& f) {
  json j;
  j["path"] = f.path;
  j["name"] = f.name;
  j["role"] = f.role;
  j["unread"] = f.unread;
  j["total"] = f.total;
  if (f.parent) j["parent"] = *f.parent;
  if (f.uidnext) j["uidnext"] = *f.uidnext;
  if (f.uidvalidity) j["uidvalidity"] = *f.uidvalidity;
  // Written as text because readers that hold JSON numbers as doubles lose precision above 2^53;
  // 9007199254740993 would become 9007199254740992.
  if (f.modseq) j["modseq"] = std::to_string(*f.modseq);
  return j;
}

json write_capabilities(const Capabilities& c) {
  json j;
  j["idle"] = c.idle;
  j["condstore"] = c.condstore;
  j["move"] = c.move;
  j["uidplus"] = c.uidplus;
  j["literal_plus"] = c.literal_plus;
  j["list_status"] = c.list_status;
  j["special_use"] = c.special_use;
  return j;
}

// Takes its arguments by value and moves them on, so a caller that moves its arrays in avoids
// copying them.
json write_wire_delta(json upserted, json removed, std::string token) {
  json out;
  out["upserted"] = std::move(upserted);
  out["removed"] = std::move(removed);
  out["token"] = std::move(token);
  return out;
}

}  // namespace quorvel::mail
