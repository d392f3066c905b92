#pragma once
// Message summaries of a selected folder in as few commands as possible (one
// FETCH of flags, date, structure and 17 header fields per 100 messages, then
// one partial FETCH per distinct text part for the previews), and the lookup
// of draft copies by Message-ID.
//
// Turning the fetched raw material into a WireMessage is the message-format
// code's work. It reaches this file through `MessageFormat`, a small table of
// functions: `message_format()` answers the installed one, and
// `install_message_format` replaces it (once, at start-up, before any route
// runs). Until one is installed, a plain built-in format serves: raw header
// values without MIME decoding and previews of undecoded text.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mail/imap/conn.h"
#include "mail/error.h"
#include "mail/imap/parser.h"
#include "mail/wire.h"

namespace quorvel::mail {

// The body part chosen for a message's preview.
struct TextPart {
  std::string part;      // IMAP part number: "1", "1.2", ...
  std::string encoding;  // transfer encoding, lower case
  std::string charset;   // charset label, "utf-8" when the part names none
  bool html = false;
};

// What the summary fetch needs of the message-format code.
struct FetchedSummary {
  uint32_t uid = 0;
  bool seen = false;
  bool flagged = false;
  std::optional<int64_t> internal_date;       // seconds since 1970 UTC
  const std::string* header = nullptr;        // the fetched header fields (maybe empty)
  const imap::BodyStructure* structure = nullptr;
  std::string preview;
};

struct MessageFormat {
  std::function<WireMessage(const FetchedSummary&)> build_summary;
  // The text/plain part of the structure, else its first HTML part, else none.
  std::function<std::optional<TextPart>(const imap::BodyStructure&)> find_text_part;
  // The preview of the part's first bytes, at most `max_chars` characters.
  std::function<std::string(const std::string& bytes, const TextPart&, size_t max_chars)> preview_text;
  // Joins folded header lines.
  std::function<std::string(const std::string&)> unfold_header_lines;
  // The Message-IDs of a header value, with angle brackets, in order.
  std::function<std::vector<std::string>(const std::string&)> message_id_list;
};

const MessageFormat& message_format();
void install_message_format(MessageFormat format);
// The plain built-in format (also what tests compare with).
MessageFormat basic_message_format();
// The message-format code's decoding (the default).
MessageFormat full_message_format();

inline constexpr const char* kSummaryFields =
    "SUBJECT FROM TO CC DATE MESSAGE-ID REFERENCES IN-REPLY-TO LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST LIST-ID "
    "PRECEDENCE AUTO-SUBMITTED FEEDBACK-ID RETURN-PATH X-CSA-COMPLAINTS X-MAILER";
inline constexpr size_t kSummaryChunk = 100;
inline constexpr size_t kPreviewBytes = 2048;
inline constexpr size_t kPreviewChars = 200;

// INTERNALDATE text ("05-Mar-2024 14:07:09 +0100") as seconds since 1970 UTC.
std::optional<int64_t> internal_date_seconds(const std::string& text);

// UID -> summary for the UIDs the server answered; missing UIDs are absent.
boost::asio::awaitable<Outcome<std::map<uint32_t, WireMessage>>> fetch_summaries(MailSession& session,
                                                                                std::vector<uint32_t> uids);

// The first Message-ID of raw header bytes (invalid UTF-8 replaced, folded
// lines joined), or none.
std::optional<std::string> decode_header_value(const std::string& raw);
// decode_header_value of every record's header section, in record order.
std::vector<std::string> collect_message_ids(const std::vector<imap::FetchRecord>& records);

// UIDs of the selected folder's messages whose first Message-ID equals `id` exactly, drafts
// (\Draft) only unless `drafts_only` is false.
boost::asio::awaitable<Outcome<std::vector<uint32_t>>> find_by_message_id(MailSession& session, std::string id,
                                                                          bool drafts_only = true);

}  // namespace quorvel::mail
