#pragma once
// Decoding of incoming mail: header lines, MIME parameters (RFC 2231
// continuations, RFC 2047 encoded words), charsets by their WHATWG labels,
// base64 and quoted-printable; the message summary and preview of the
// "delta" and "search" answers; and what the BODYSTRUCTURE tells about parts
// and attachments. Every function here is total: damaged input gives a
// best-effort result, never an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap/parser.h"
#include "mail/wire.h"

// GMime's message type, declared as gmime.h declares it, so that users of
// parse_message need not include the library's headers.
typedef struct _GMimeMessage GMimeMessage;

namespace quorvel::mail {

using MimeParams = std::vector<std::pair<std::string, std::string>>;

// Bounds of the incoming side: what is handed to the MIME parser, what the
// preview looks at, and how deep a body tree is walked.
inline constexpr size_t kMaxSummaryHeaderBytes = 1u << 20;
inline constexpr size_t kMaxPreviewInputBytes = 256u << 10;
inline constexpr unsigned kMaxPartDepth = 64;

// ---- header and MIME decoding ----

// Folded lines joined: a line that begins with a space or tab is appended to
// the previous one after one space (keeping its own leading white space).
std::string unfold_header_lines(std::string_view text);
// The trimmed value of the first line whose name matches (ASCII case ignored).
std::optional<std::string> header_line_value(std::string_view text, std::string_view name);
// Unfolds a raw header block and looks the header up; an empty first value
// counts as absent. Encoded words stay as they are.
std::optional<std::string> find_header(std::string_view block, std::string_view name);
// A MIME parameter by its lower-case name, decoded (RFC 2231 sections with
// charset, RFC 2047 words). Nullptr stands for an absent list.
std::optional<std::string> param_value(const MimeParams* params, std::string_view name);
inline std::optional<std::string> param_value(const MimeParams& params, std::string_view name) {
  return param_value(&params, name);
}

// The Encoding Standard's name for a label (trimmed, ASCII case ignored).
std::optional<std::string> whatwg_encoding(std::string_view label);
// Bytes in the labelled charset to UTF-8, as a browser's TextDecoder with
// ignoreBOM decodes them; an empty or unknown label decodes as UTF-8.
// Malformed input becomes U+FFFD.
std::string decode_charset(std::string_view bytes, std::string_view label);
// The text of a body part (the reader's body and the preview alike): the
// declared charset when the Encoding Standard knows it; for 8-bit bytes
// without a usable label (none, "us-ascii", a label nobody knows) UTF-8
// when they are UTF-8, else Windows-1252, what a mail program that wrote
// them undeclared most likely used. `guessed` is set in that last case.
std::string decode_text_part(std::string_view bytes, std::string_view label, bool* guessed = nullptr);
// "quoted-printable" and "base64" decode, every other name passes through.
std::string decode_transfer_encoding(std::string_view bytes, std::string_view name);
std::string decode_base64_lenient(std::string_view bytes);
std::string decode_quoted_printable(std::string_view bytes);

// ---- body structure ----

std::string part_number(const std::string& parent, size_t position);
std::string content_type_text(const imap::BodyStructure& part);  // "image/png"
std::string transfer_encoding_name(const std::string& encoding);   // lower case
std::optional<std::string> part_transfer_encoding(const imap::BodyStructure& root, std::string_view number);
std::vector<AttachmentInfo> attachment_infos(const imap::BodyStructure& root);
void collect_attachments(const imap::BodyStructure& part, const std::string& number, std::vector<AttachmentInfo>& out);

// ---- summaries and previews ----

struct TextPartRef {
  std::string part;      // section number, e.g. "1.1"
  std::string encoding;  // transfer encoding name, lower case
  std::string charset;   // "utf-8" when the part names none
  bool html = false;
  bool operator==(const TextPartRef&) const = default;
};

// The first text/plain part outside attachments (depth first); the first
// text/html part goes into `html_candidate` on the way.
std::optional<TextPartRef> find_text_part(const imap::BodyStructure& part, const std::string& number,
                                          std::optional<TextPartRef>& html_candidate);
// A plain-text preview of the first bytes of a text part: at most
// `max_chars` characters, quoted lines and the signature left out.
std::string preview_text(std::string_view bytes, const TextPartRef& part, size_t max_chars);
bool has_attachment_part(const imap::BodyStructure& part);

struct SummaryInput {
  uint32_t uid = 0;
  bool seen = false;
  bool flagged = false;
  std::optional<int64_t> internal_date;  // seconds since 1970 UTC
  std::string_view header_bytes;         // the fetched header fields, possibly empty
  const imap::BodyStructure* body_structure = nullptr;
  std::string preview;
};
WireMessage build_summary(const SummaryInput& in);

// Seconds since 1970 as "%Y-%m-%dT%H:%M:%S.000Z"; a time whose year lies
// outside -262143 to 262142 is written as 1970-01-01T00:00:00.000Z.
std::string format_utc(int64_t seconds);

// Sets the message library up once per process; every user calls this
// before its first parse or build, from whichever thread comes first.
void ensure_gmime();

// The one parse of raw message bytes (sets the library up first): the
// message, owned by the caller (g_object_unref), or null when GMime finds none.
GMimeMessage* parse_message(std::string_view bytes);

}  // namespace quorvel::mail
