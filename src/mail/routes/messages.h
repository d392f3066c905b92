#pragma once
// The message routes of mail_call: reading one message (body, attachments,
// attachment, raw), changing flags, deleting and moving messages, the server
// search, drafts and appends, the Message-ID listing and the quota. Every
// route reads and checks all its body keys before its first IMAP command and
// runs its commands one after the other on the session of its call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/account.h"
#include "mail/imap/conn.h"
#include "mail/error.h"
#include "mail/routes/ops.h"

namespace quorvel::mail {

// ---- IMAP steps on the selected folder ----

// "UID STORE {set} {change}" (or plain "STORE" for message numbers); FETCH
// answers are dropped. Refusal: "Markierung konnte nicht gesetzt werden".
boost::asio::awaitable<std::optional<MailError>> uid_store(MailSession& session, std::string set, std::string change,
                                                           bool by_uid);
// "UID EXPUNGE {set}" with a set, else "EXPUNGE". Refusal: "Mails konnten nicht gelöscht werden".
boost::asio::awaitable<std::optional<MailError>> expunge_messages(MailSession& session, std::optional<std::string> set);

// Flags the UIDs \Deleted and expunges exactly them. With UIDPLUS that is
// UID EXPUNGE of the set. Without it, a plain EXPUNGE would also purge what
// other programs flagged \Deleted: their flag is lifted for the EXPUNGE and
// put back afterwards, so nothing but the given UIDs goes.
boost::asio::awaitable<std::optional<MailError>> delete_messages(MailSession& session, std::vector<uint32_t> uids);

// One COPYUID response code: source and destination UID set members.
struct CopyUid {
  std::vector<UidMember> source;
  std::vector<UidMember> destination;
};
// Runs a complete UID MOVE / UID COPY command line and answers the COPYUID
// codes of its untagged and tagged OK answers in arrival order (none from a
// server that does not announce UIDPLUS).
boost::asio::awaitable<Outcome<std::vector<CopyUid>>> move_messages(MailSession& session, std::string command,
                                                                     std::string refusal);
// "38505 304,319:320" -> members; none when the text does not read.
std::optional<std::vector<UidMember>> parse_uid_members(const std::string& text);
// The destination UID of `uid` by the first code that maps it.
std::optional<uint32_t> moved_uid(const std::vector<CopyUid>& codes, uint32_t uid);

// ---- message content ----

inline constexpr uint64_t kMaxRawBytes = 26'214'400;
inline constexpr size_t kMaxReferencesChars = 4000;

// The reader's answer for a whole raw message: html or text content and the
// header values the page needs. Never fails.
nlohmann::ordered_json message_body_json(const std::string& raw);

// Part numbers: groups of ASCII digits joined by single dots.
bool valid_part_number(const std::string& part);

// Standard base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64_encode(std::string_view bytes);
// Strict standard base64: padding required, nothing but the alphabet inside.
std::optional<std::string> base64_decode_strict(std::string_view text);

// usage and limit in units of 1024 octets -> bytes, saturating at 2^64-1.
uint64_t kib_to_bytes(uint64_t units);

// ---- search ----

// The pieces after "UID SEARCH": "OR OR OR SUBJECT q FROM q TO q BODY q
// [SINCE d] [BEFORE d]", with "CHARSET UTF-8" in front when the query is not
// pure ASCII; q is quoted, or a literal piece for a non-ASCII query on a
// LITERAL+ server. None when the query holds CR, LF or NUL.
std::optional<std::vector<imap::Arg>> search_criteria(const std::string& query, bool literal_plus,
                                                     const std::optional<std::string>& since,
                                                     const std::optional<std::string>& before);

// ---- routes ----

bool is_message_route(const std::string& route);
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> message_route(MailSession& session, std::string route,
                                                                      nlohmann::ordered_json body, Account account);

}  // namespace quorvel::mail
