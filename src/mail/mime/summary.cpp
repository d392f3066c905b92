// What the BODYSTRUCTURE tells about parts and attachments, and the message
// summary and preview of the "delta" and "search" answers (header fields
// through GMime, the first text part turned into a short plain preview).
// Built on the header and charset decoders of headers.cpp and charsets.cpp.
#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "mail/message_id.h"
#include "mail/mime/mime.h"
#include "mail/mime/text.h"

namespace quorvel::mail {
using namespace mime_text;

// ---- body structure ----

namespace {
// A part without a disposition matches no type; callers that treat "none" specially must test for
// it themselves.
bool disposition_is(const imap::BodyStructure& p, std::string_view type) {
  return p.disposition && ascii_iequals(*p.disposition, type);
}
// For such a part, parts[0] is the body of the enclosed message, not a numbered child, which is
// why the number walk below treats it apart.
bool is_message_part(const imap::BodyStructure& p) {
  return !p.multipart && ascii_iequals(p.type, "message") && ascii_iequals(p.subtype, "rfc822");
}
}  // namespace

GMimeMessage* parse_message(std::string_view bytes) {
  ensure_gmime();
  // The memory stream takes its own copy of the bytes, so the caller's buffer may go once this
  // function returns; parse_headers relies on that with its local string.
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // Reads the bytes as a single message rather than as an mbox.
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  // The parser holds its own reference to the stream, so both are released here; only the message
  // passes to the caller.
  g_object_unref(parser);
  g_object_unref(stream);
  return msg;
}

// `position` counts from 0, section numbers from 1: parent "2" and position 0 give "2.1".
std::string part_number(const std::string& parent, size_t position) {
  if (parent.empty()) return std::to_string(position + 1);
  return parent + "." + std::to_string(position + 1);
}

std::string content_type_text(const imap::BodyStructure& part) {
  return ascii_lower(part.type) + "/" + ascii_lower(part.subtype);
}

std::string transfer_encoding_name(const std::string& encoding) { return ascii_lower(encoding); }

// Walks a section number such as "2.1" down the tree. Anything that does not name a single leaf or
// message part gives nullopt: a bad number, a missing part, a multipart, or a name such as "TEXT".
std::optional<std::string> part_transfer_encoding(const imap::BodyStructure& root, std::string_view number) {
  std::vector<size_t> numbers;
  size_t start = 0;
  for (;;) {
    size_t dot = number.find('.', start);
    std::string_view piece = number.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Nine digits at most keep `n` far from overflow; an empty piece comes from "", "1." or
    // "1..2".
    if (piece.empty() || piece.size() > 9) return std::nullopt;
    size_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // `n` counts from 1, so 0 and numbers past the last child give null, which ends the walk.
  auto child = [](const imap::BodyStructure& p, size_t n) -> const imap::BodyStructure* {
    if (n < 1 || n > p.parts.size()) return nullptr;
    return &p.parts[n - 1];
  };
  const imap::BodyStructure* cur = &root;
  // A multipart root has no number of its own, so the first number picks a child. A root that is a
  // single part is itself "1".
  if (cur->multipart) cur = child(*cur, numbers[0]);
  else if (numbers[0] != 1) return std::nullopt;
  for (size_t i = 1; cur && i < numbers.size(); ++i) {
    // An enclosed message adds no level for a multipart body: if part 2 is a message, "2.1" is the
    // first child of that body. If the body is a single part, "2.1" is the body itself.
    if (is_message_part(*cur)) {
      if (cur->parts.empty()) return std::nullopt;
      const imap::BodyStructure& body = cur->parts[0];
      if (body.multipart) cur = child(body, numbers[i]);
      else cur = numbers[i] == 1 ? &body : nullptr;
    } else if (cur->multipart) {
      cur = child(*cur, numbers[i]);
    } else {
      return std::nullopt;
    }
  }
  if (!cur || cur->multipart) return std::nullopt;
  return transfer_encoding_name(cur->encoding);
}

namespace {
// Goes through multiparts only; an enclosed message can be listed as one attachment, but its own
// parts are not.
void collect(const imap::BodyStructure& part, const std::string& number, std::vector<AttachmentInfo>& out,
             unsigned depth) {
  // Bounds the recursion, and so the stack, however deeply a damaged or odd message nests; parts
  // below are left out.
  if (depth > kMaxPartDepth) return;
  if (part.multipart) {
    for (size_t i = 0; i < part.parts.size(); ++i) collect(part.parts[i], part_number(number, i), out, depth + 1);
    return;
  }
  std::optional<std::string> name;
  if (part.disposition) name = param_value(part.disposition_params, "filename");
  // The name in the content type stands in when the disposition has none or an empty one. An empty
  // result is then reset, so that it does not count as a name below.
  if (!name || name->empty()) name = param_value(part.params, "name");
  if (name && name->empty()) name.reset();
  std::optional<std::string> cid;
  if (part.id) {
    cid = clean_content_id(*part.id);
    if (cid->empty()) cid.reset();
  }
  std::string type = content_type_text(part);
  // A name alone is enough to be listed, whatever the disposition. An image with a content id is
  // listed too, as HTML text can refer to it, and so gets into the list without a name.
  bool listed = disposition_is(part, "attachment") || name || (cid && type.rfind("image/", 0) == 0);
  if (!listed) return;
  AttachmentInfo info;
  info.id = number;
  // Without a name the content id serves up to its "@": "logo@host" gives "logo". An id without
  // "@" is used whole, since substr takes npos as "to the end".
  if (name) info.name = *name;
  else if (cid) info.name = cid->substr(0, cid->find('@'));
  else info.name = "Anhang";
  info.content_type = type;
  info.content_id = cid;
  // An image with a content id and no disposition counts as inline; an explicit "attachment" keeps
  // it from being so.
  info.is_inline = disposition_is(part, "inline") || (!part.disposition && cid);
  // part.size counts encoded bytes, and base64 turns four into three: 4002 gives 1000 * 3 + 2 * 3
  // / 4 = 3001. Line breaks and padding are counted along, so this is an estimate. Dividing first
  // keeps the product small.
  info.size = transfer_encoding_name(part.encoding) == "base64" ? part.size / 4 * 3 + (part.size % 4) * 3 / 4
                                                                 : part.size;
  out.push_back(std::move(info));
}
}  // namespace

void collect_attachments(const imap::BodyStructure& part, const std::string& number, std::vector<AttachmentInfo>& out) {
  collect(part, number, out, 0);
}

std::vector<AttachmentInfo> attachment_infos(const imap::BodyStructure& root) {
  std::vector<AttachmentInfo> out;
  // The empty number makes the children of a multipart root "1", "2" and so on; a single part is
  // "1", the same numbering part_transfer_encoding reads.
  collect_attachments(root, root.multipart ? std::string() : std::string("1"), out);
  return out;
}

// ---- summaries ----

namespace {
// The S/MIME signature of a signed message (smime.p7s) is no attachment to
// the reader, who sees only a signature line for it: it does not count.
bool smime_signature(const imap::BodyStructure& part) {
  std::string type = content_type_text(part);
  return type == "application/pkcs7-signature" || type == "application/x-pkcs7-signature";
}

// Stricter than the list of collect: only an explicit "attachment" counts, not a name or an inline
// image. A multipart marked so counts as a whole, without a look at its children.
bool has_attachment(const imap::BodyStructure& part, unsigned depth) {
  if (depth > kMaxPartDepth) return false;
  if (disposition_is(part, "attachment")) return !smime_signature(part);
  if (!part.multipart) return false;
  for (auto& c : part.parts)
    if (has_attachment(c, depth + 1)) return true;
  return false;
}

// A multipart without boundary (damaged mail): the server finds no parts in
// it and describes one empty text part; the whole text is its content.
bool unbounded(const imap::BodyStructure& part) {
  // The size test matters: a lone text part with content is readable under its own number and
  // needs no special case.
  return part.multipart && !param_value(part.params, "boundary") && part.parts.size() == 1 &&
         !part.parts[0].multipart && content_type_text(part.parts[0]) == "text/plain" && part.parts[0].size == 0;
}

// Plain text ends the search at once, while HTML is only remembered, so the caller can fall back
// on `html` when nothing is returned.
std::optional<TextPartRef> find_text(const imap::BodyStructure& part, const std::string& number,
                                     std::optional<TextPartRef>& html, unsigned depth) {
  if (depth > kMaxPartDepth) return std::nullopt;
  // Tested before the descent, so a multipart marked as attachment hides all its text parts.
  if (disposition_is(part, "attachment")) return std::nullopt;
  if (part.multipart) {
    for (size_t i = 0; i < part.parts.size(); ++i)
      if (auto found = find_text(part.parts[i], part_number(number, i), html, depth + 1)) return found;
    return std::nullopt;
  }
  std::string type = content_type_text(part);
  if (type != "text/plain" && type != "text/html") return std::nullopt;
  TextPartRef ref{number, transfer_encoding_name(part.encoding), param_value(part.params, "charset").value_or("utf-8"),
                  type == "text/html"};
  if (!ref.html) return ref;
  // Only the first HTML part is kept; later ones must not replace it.
  if (!html) html = std::move(ref);
  return std::nullopt;
}

// Keeps "<header>" from being taken for "<head>", which would swallow text up to "</head>". The
// end of the text also ends a name.
bool tag_name_ends(const std::string& lower, size_t at) {
  if (at >= lower.size()) return true;
  char c = lower[at];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
}

// A rough reduction for the preview, not an HTML parser: tags become spaces, the contents of
// style, script and head are dropped, and a few entities are decoded.
std::string html_to_text(const std::string& text) {
  // Tags are searched in the lower-case copy and text is taken from the original, which works
  // because ASCII lowering keeps every position.
  std::string lower = ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  static const std::pair<const char*, const char*> kSkipped[] = {
      {"style", "</style>"}, {"script", "</script>"}, {"head", "</head>"}};
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      out += text[i++];
      continue;
    }
    bool skipped = false;
    for (auto& [tag, close] : kSkipped) {
      size_t n = std::strlen(tag);
      if (lower.compare(i + 1, n, tag) == 0 && tag_name_ends(lower, i + 1 + n)) {
        // An element that is never closed takes the rest of the text with it, so that no style or
        // script code shows up in the preview.
        size_t end = lower.find(close, i);
        i = end == std::string::npos ? text.size() : end + std::strlen(close);
        skipped = true;
        break;
      }
    }
    if (!skipped) {
      size_t end = text.find('>', i);
      i = end == std::string::npos ? text.size() : end + 1;
    }
    // A space for each tag keeps "a<br>b" from becoming "ab"; preview_text collapses the surplus.
    out += ' ';
  }
  // Entities come after the tags, or a written "&lt;b&gt;" would be removed as a tag.
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  // Decimal character references.
  size_t pos = 0;
  for (;;) {
    size_t start = out.find("&#", pos);
    if (start == std::string::npos) break;
    size_t semi = out.find(';', start + 2);
    // With no ";" after this reference there is none after a later one either, so the search can
    // end.
    if (semi == std::string::npos) break;
    std::string_view num(out.data() + start + 2, semi - start - 2);
    std::string_view digits = num;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Seven characters allow 9999999 at most, which fits uint32_t. A hexadecimal reference such as
    // "&#x41;" fails the digit test and stays as written.
    bool ok = num.size() <= 7 && !digits.empty() &&
              std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    uint32_t value = 0;
    if (ok)
      for (char c : digits) value = value * 10 + static_cast<uint32_t>(c - '0');
    // Surrogates and values above 0x10FFFF have no UTF-8 form; such a reference stays as written.
    if (ok && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
      std::string ch;
      append_utf8(ch, value);
      out.replace(start, semi + 1 - start, ch);
      // Going on after the new character keeps it from being read again: the "&" from "&#38;#60;"
      // does not start a second reference.
      pos = start + ch.size();
    } else {
      pos = start + 2;
    }
  }
  // Must come last: "&amp;lt;" stands for the text "&lt;" and would become "<" if the ampersand
  // were decoded first.
  replace_all(out, "&amp;", "&");
  return out;
}

GMimeMessage* parse_headers(std::string_view bytes) {
  if (bytes.size() > kMaxSummaryHeaderBytes) bytes = bytes.substr(0, kMaxSummaryHeaderBytes);
  std::string data(bytes);
  // Ends a last line that the size cap may have cut and adds the blank line that closes the header
  // block, so even empty input parses as a message without a body.
  data += "\r\n\r\n";
  return parse_message(data);
}

// Appends mailboxes in order and flattens groups into their members. A null list, which stands for
// a missing header, adds nothing, and groups nested more than four deep are ignored.
void add_addresses(InternetAddressList* list, std::vector<WireAddress>& out, unsigned depth) {
  if (!list || depth > 4) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      add_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    std::string address(trim_unicode(decode_utf8(addr ? addr : "")));
    if (address.empty()) continue;
    const char* name = internet_address_get_name(a);
    std::string display(trim_unicode(decode_utf8(name ? name : "")));
    // An address without a name is shown under the address itself.
    out.push_back({display.empty() ? address : display, address});
  }
}

// The names are lower case, so `n` must be lowered first, as build_summary does.
bool is_bulk_name(const std::string& n) {
  static const char* const kNames[] = {"list-id",      "precedence",       "feedback-id",
                                       "return-path",  "auto-submitted",   "list-unsubscribe",
                                       "x-csa-complaints", "x-mailer",     "list-unsubscribe-post"};
  for (auto* k : kNames)
    if (n == k) return true;
  return false;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin from 1970-01-01 to 0000-03-01. With years that start in March, the leap day
  // is the last day of a year and shifts no month. Day 0 becomes 719468.
  z += 719468;
  // The calendar repeats every 400 years, or 146097 days. The subtraction rounds negative days
  // down, so `doe` stays within 0 to 146096. Day 0 gives era 4 and doe 135080.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369, so y is
  // 1969 for now.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them from there have 153 days. With doy 306 this
  // gives month 10 and day 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Back to January as 1. January and February belong to the next civil year, so month 10 becomes
  // January and 1969 becomes 1970.
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}
}  // namespace

std::string format_utc(int64_t seconds) {
  // Years -262143 to 262142 lie well inside +-8.3e12 seconds.
  constexpr int64_t kLimit = 8'200'000'000'000LL;
  if (seconds < -kLimit || seconds > kLimit) seconds = 0;
  int64_t days = seconds / 86400, rem = seconds % 86400;
  // Division rounds towards zero, but a date needs rounding down: -1 second becomes day -1 with
  // 86399 seconds, 1969-12-31T23:59:59.
  if (rem < 0) rem += 86400, --days;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < -262143 || y > 262142) return format_utc(0);
  char buf[64];
  // Years outside four digits carry a sign, so 10000 is written "+10000".
  if (y >= 0 && y <= 9999)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.000Z", static_cast<long long>(y), m, d,
                  static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                  static_cast<long long>(rem % 60));
  else
    std::snprintf(buf, sizeof buf, "%+lld-%02u-%02uT%02lld:%02lld:%02lld.000Z", static_cast<long long>(y), m, d,
                  static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                  static_cast<long long>(rem % 60));
  return buf;
}

std::optional<TextPartRef> find_text_part(const imap::BodyStructure& part, const std::string& number,
                                          std::optional<TextPartRef>& html_candidate) {
  // Read as one text part of unknown charset, the way the reader reads it.
  if (number.empty() && unbounded(part)) return TextPartRef{"TEXT", "7bit", "", false};
  // Plain text is returned; HTML arrives only through `html_candidate`, and choosing it is up to
  // the caller.
  return find_text(part, number, html_candidate, 0);
}

bool has_attachment_part(const imap::BodyStructure& part) { return has_attachment(part, 0); }

// The transfer encoding is undone first, then the charset, then HTML, since each step needs the
// result of the one before. Lines are judged only after that.
std::string preview_text(std::string_view bytes, const TextPartRef& part, size_t max_chars) {
  if (bytes.size() > kMaxPreviewInputBytes) bytes = bytes.substr(0, kMaxPreviewInputBytes);
  std::string text = decode_text_part(decode_transfer_encoding(bytes, part.encoding), part.charset);
  if (part.html) text = html_to_text(text);
  std::string joined;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = trim_unicode(
        std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // Trimming has already cut the usual "-- " down to "--". Everything from this line on is left
    // out.
    if (line == "--") break;
    if (!line.empty() && line.front() != '>') {
      if (!joined.empty()) joined += ' ';
      joined.append(line);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Fetched bytes may end in the middle of a character, which decodes to U+FFFD, three bytes in
  // UTF-8. The loop below takes such marks off the end only, leaving those within the text.
  std::string words = collapse_spaces(joined);
  while (words.size() >= 3 && words.compare(words.size() - 3, 3, kReplacement) == 0) words.resize(words.size() - 3);
  return truncate_chars(trim_unicode(words), max_chars);
}

// Two readings of the same header bytes feed the summary: GMime gives subject, ids, date and
// addresses, the unfolded text gives the conversation and the bulk headers. If GMime finds no
// message, the second still works.
WireMessage build_summary(const SummaryInput& in) {
  WireMessage m;
  m.uid = in.uid;
  m.seen = in.seen;
  m.flagged = in.flagged;
  m.preview = in.preview;
  GMimeMessage* msg = parse_headers(in.header_bytes);

  std::string subject;
  std::optional<int64_t> date;
  if (msg) {
    if (const char* s = g_mime_message_get_subject(msg)) subject = trim_unicode(decode_utf8(s));
    if (const char* id = g_mime_message_get_message_id(msg)) {
      std::string_view v = id;
      while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
      // The brackets are stripped and put back, so the id has exactly one pair whether or not it
      // came with them.
      if (!v.empty()) m.message_id = "<" + decode_utf8(v) + ">";
    }
    if (GDateTime* dt = g_mime_message_get_date(msg)) date = g_date_time_to_unix(dt);
    std::vector<WireAddress> from;
    add_addresses(g_mime_message_get_from(msg), from, 0);
    // Only the first sender is kept; groups were flattened before, so it is a mailbox.
    if (!from.empty()) m.from = from.front();
    add_addresses(g_mime_message_get_to(msg), m.to, 0);
    add_addresses(g_mime_message_get_cc(msg), m.cc, 0);
    // Strings and lists read above belong to the message, so everything needed must be copied
    // before this.
    g_object_unref(msg);
  }
  m.subject = subject.empty() ? "(kein Betreff)" : subject;
  // The Date header wins, then the server's internal date, then 1970.
  m.date = format_utc(date.value_or(in.internal_date.value_or(0)));

  // Unfolding is needed because References often runs over several lines and header_line_value
  // sees one at a time. The size cap is the one parse_headers uses.
  std::string header_text = unfold_header_lines(decode_utf8(
      in.header_bytes.substr(0, std::min(in.header_bytes.size(), kMaxSummaryHeaderBytes))));
  std::vector<std::string> ids;
  if (auto refs = header_line_value(header_text, "References")) ids = message_id_list(*refs);
  if (ids.empty())
    if (auto irt = header_line_value(header_text, "In-Reply-To")) ids = message_id_list(*irt);
  // The first id in References is normally the message that began the thread, so its replies share
  // one key. A message that refers to nothing uses its own id and so matches its replies.
  if (!ids.empty()) m.conversation = ids.front();
  else if (m.message_id) m.conversation = m.message_id;

  m.has_attachments = in.body_structure && has_attachment_part(*in.body_structure);

  size_t start = 0;
  while (start < header_text.size()) {
    size_t nl = header_text.find('\n', start);
    std::string_view line =
        std::string_view(header_text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Moved on before the checks below, since each `continue` would otherwise read the same line
    // for ever.
    start = nl == std::string::npos ? header_text.size() : nl + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(trim_unicode(line.substr(0, colon)));
    // The first value of a name that is not empty wins; an empty one is not stored and so does not
    // block a later one.
    if (name.empty() || !is_bulk_name(name) || m.bulk.count(name)) continue;
    std::string_view value = trim_unicode(line.substr(colon + 1));
    if (value.empty()) continue;
    m.bulk[name] = truncate_chars(value, 500);
  }
  return m;
}

void ensure_gmime() {
  // Calls from several threads wait here until the one that runs g_mime_init has finished; later
  // ones pass straight through.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace quorvel::mail
