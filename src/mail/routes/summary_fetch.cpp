/*
 * Turns UIDs of the selected folder into the summaries a message list shows, and finds messages by
 * their Message-ID. Summaries are fetched in chunks: one FETCH brings flags, structure, header
 * fields and the start of part 1, and further ones bring the previews that come from other parts.
 * Reading headers, structure and text goes through a replaceable table of functions, of which the
 * basic set is defined here; the Message-ID lookups use the same table, so both see identical ids.
 * The internal date and the flags are read outside it.
 */
#include "mail/routes/summary_fetch.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/text.h"
#include "mail/routes/delta.h"
#include "mail/mime/mime.h"
#include "mail/routes/ops.h"
#include "mail/args.h"

namespace quorvel::mail {
namespace asio = boost::asio;

namespace {
// A string of blanks alone has to return early, since there is no first character to start from.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The value of the first header line named `name` in an unfolded block.
std::optional<std::string> header_value(const std::string& unfolded, const char* name) {
  size_t b = 0;
  while (b < unfolded.size()) {
    size_t e = unfolded.find('\n', b);
    std::string line = unfolded.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    // Expects unfolded input, because a folded value would end at its first line break. A header
    // that is present but empty gives an empty string, not nullopt.
    if (colon != std::string::npos && ascii_iequals(trim(line.substr(0, colon)), name)) return trim(line.substr(colon + 1));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return std::nullopt;
}

std::string iso_date(int64_t seconds) {
  using namespace std::chrono;
  sys_seconds t{std::chrono::seconds{seconds}};
  // Rounding down to the day keeps times before 1970 right: -1 gives 1969-12-31T23:59:59.000Z,
  // while 0 gives 1970-01-01T00:00:00.000Z.
  auto dp = floor<days>(t);
  year_month_day ymd{dp};
  hh_mm_ss hms{t - dp};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// A value such as "Team, Nord" <x> gives the address x and the name Team, Nord without its quotes.
// The address stands in when there is no name, and an empty address, as in <>, gives nullopt.
std::optional<WireAddress> first_address(const std::string& value) {
  std::string v = trim(value);
  size_t lt = v.rfind('<'), gt = v.rfind('>');
  WireAddress a;
  if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
    a.address = trim(v.substr(lt + 1, gt - lt - 1));
    std::string name = trim(v.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    a.name = name.empty() ? a.address : name;
  } else {
    // Without angle brackets the text up to the first comma is the address; with no comma, find
    // returns npos and the whole value is taken.
    a.address = v.substr(0, v.find(','));
    a.address = trim(a.address);
    a.name = a.address;
  }
  if (a.address.empty()) return std::nullopt;
  return a;
}

// Only an explicit attachment disposition counts; an inline image or a part without a disposition
// does not.
bool is_attachment(const imap::BodyStructure& b) { return b.disposition && ascii_iequals(*b.disposition, "attachment"); }

bool any_attachment(const imap::BodyStructure& b) {
  if (is_attachment(b)) return true;
  if (!b.multipart) return false;
  return std::any_of(b.parts.begin(), b.parts.end(), any_attachment);
}

// IMAP counts parts from 1 and joins the levels with dots: index 1 under "2" is "2.2". The root
// has an empty number, so its first child is "1".
std::string child_number(const std::string& parent, size_t index) {
  return (parent.empty() ? "" : parent + ".") + std::to_string(index + 1);
}

// Depth first: the first text/plain part ends the search, the first HTML part waits.
std::optional<TextPart> walk_text(const imap::BodyStructure& b, const std::string& number,
                                  std::optional<TextPart>& html) {
  // Leaves out an attached part with all that is below it, so an attached text file is not taken
  // for the message's text.
  if (is_attachment(b)) return std::nullopt;
  if (b.multipart) {
    for (size_t i = 0; i < b.parts.size(); ++i)
      if (auto t = walk_text(b.parts[i], child_number(number, i), html)) return t;
    return std::nullopt;
  }
  if (!ascii_iequals(b.type, "text")) return std::nullopt;
  bool plain = ascii_iequals(b.subtype, "plain"), is_html = ascii_iequals(b.subtype, "html");
  if (!plain && !is_html) return std::nullopt;
  TextPart t;
  // A message that is not a multipart has no number from the walk; IMAP addresses its body as part
  // 1.
  t.part = number.empty() ? "1" : number;
  t.encoding = ascii_lower(b.encoding);
  t.charset = "utf-8";
  for (auto& [k, v] : b.params)
    if (ascii_iequals(k, "charset") && !v.empty()) t.charset = v;
  t.html = is_html;
  if (plain) return t;
  // The reference is shared by the whole recursion, so a later HTML part does not replace the
  // first.
  if (!html) html = t;
  return std::nullopt;
}

std::string basic_unfold(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
      // Together with the loop's own step this skips both CR and LF and keeps the blank after
      // them: "a\r\n b" becomes "a b".
      ++i;
      continue;
    }
    if (text[i] == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) continue;
    out += text[i];
  }
  return out;
}

// Collects the ids with their angle brackets. In "<a <b>" the blank ends the first try, the scan
// resumes there and finds "<b>"; an empty "<>" is passed over. The next position lies beyond the
// last "<" in either case, so the loop ends.
std::vector<std::string> basic_message_ids(const std::string& value) {
  std::vector<std::string> out;
  size_t p = 0;
  while ((p = value.find('<', p)) != std::string::npos) {
    size_t e = value.find_first_of("<> \t\r\n", p + 1);
    if (e == std::string::npos) break;
    if (value[e] == '>' && e > p + 1) {
      out.push_back(value.substr(p, e - p + 1));
      p = e + 1;
    } else {
      p = e;
    }
  }
  return out;
}

WireMessage basic_summary(const FetchedSummary& in) {
  WireMessage m;
  m.uid = in.uid;
  m.seen = in.seen;
  m.flagged = in.flagged;
  m.preview = in.preview;
  // Broken UTF-8 is scrubbed before anything is read, and a missing header counts as an empty one,
  // so the fallbacks below apply.
  std::string unfolded = basic_unfold(scrub_utf8_bytewise(in.header ? *in.header : std::string()));
  m.subject = trim(header_value(unfolded, "Subject").value_or(""));
  if (m.subject.empty()) m.subject = "(kein Betreff)";
  if (auto id = header_value(unfolded, "Message-ID")) {
    auto ids = basic_message_ids(*id);
    if (!ids.empty()) m.message_id = ids.front();
  }
  if (auto from = header_value(unfolded, "From")) m.from = first_address(*from);
  for (auto [name, list] : {std::pair{"To", &m.to}, std::pair{"Cc", &m.cc}})
    if (auto v = header_value(unfolded, name))
      if (auto a = first_address(*v)) list->push_back(*a);
  // The date is the server's arrival time, not the Date header; without one it becomes the start
  // of 1970.
  m.date = iso_date(in.internal_date.value_or(0));
  // References lists a thread from its root on, so its first id is the same for all replies.
  // In-Reply-To comes next, and a message with neither takes its own id, which its replies then
  // name.
  for (const char* h : {"References", "In-Reply-To"}) {
    if (m.conversation) break;
    if (auto v = header_value(unfolded, h)) {
      auto ids = basic_message_ids(*v);
      if (!ids.empty()) m.conversation = ids.front();
    }
  }
  if (!m.conversation) m.conversation = m.message_id;
  m.has_attachments = in.structure && any_attachment(*in.structure);
  return m;
}

// Joins the lines with single spaces and leaves out blank and quoted ones: "Hallo\n> alt\n\nBis
// morgen\n--\nX" gives "Hallo Bis morgen". Base64 text is not decoded here and gives an empty
// preview.
std::string basic_preview(const std::string& bytes, const TextPart& part, size_t max_chars) {
  if (part.encoding == "base64") return "";
  std::string text = scrub_utf8_bytewise(bytes), out;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    std::string line = trim(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
    // The usual signature separator is "-- "; trimming has already taken its blank, and nothing
    // after it belongs in the preview.
    if (line == "--") break;
    if (!line.empty() && line[0] != '>') out += (out.empty() ? "" : " ") + line;
    if (e == std::string::npos) break;
    b = e + 1;
  }
  // Cut at a character boundary.
  size_t chars = 0, i = 0;
  // Counts the bytes that start a character; the loop after it takes in the rest of the last one.
  // With a limit of 2, "äöü" stops at byte 3 and is then cut at byte 4, giving "äö".
  for (; i < out.size() && chars < max_chars; ++i)
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) ++chars;
  while (i < out.size() && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) ++i;
  return out.substr(0, i);
}

// Built on first use, so it does not depend on the order in which other files' globals are set up.
MessageFormat& installed_format() {
  static MessageFormat f = full_message_format();
  return f;
}

// Compares the beginning only, as the section name goes on with the list of fields. The pointer
// leads into the record and is valid no longer than that.
const imap::Section* header_section(const imap::FetchRecord& r) {
  for (auto& s : r.sections)
    if (s.name.rfind("BODY[HEADER", 0) == 0) return &s;
  return nullptr;
}

const imap::Section* part_section(const imap::FetchRecord& r, const std::string& part) {
  std::string name = "BODY[" + part + "]";
  for (auto& s : r.sections)
    if (s.name == name) return &s;
  return nullptr;
}
}  // namespace

MessageFormat basic_message_format() {
  MessageFormat f;
  f.build_summary = basic_summary;
  f.find_text_part = [](const imap::BodyStructure& b) {
    std::optional<TextPart> html;
    auto plain = walk_text(b, "", html);
    // Plain text wins even when an HTML part came earlier; with neither, the result is empty.
    return plain ? plain : html;
  };
  f.preview_text = basic_preview;
  f.unfold_header_lines = basic_unfold;
  f.message_id_list = basic_message_ids;
  return f;
}

const MessageFormat& message_format() { return installed_format(); }
// Replaces the table in place. fetch_summaries holds a reference to it across its awaits, so the
// format belongs installed before any fetch runs.
void install_message_format(MessageFormat format) { installed_format() = std::move(format); }

// Reads an IMAP INTERNALDATE into UTC seconds: "02-Jan-1970 01:30:00 +0130" is 86400 + 5400
// seconds local time, less an offset of 5400, so 86400. Text that does not fit gives nullopt.
std::optional<int64_t> internal_date_seconds(const std::string& text) {
  using namespace std::chrono;
  static const char* const months[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  int d = 0, y = 0, h = 0, mi = 0, s = 0, zone = 0;
  char mon[4] = {0};
  char sign = 0;
  std::string t = trim(text);
  // All eight fields must be read. %3c writes no terminating zero, which is why the month is later
  // taken with an explicit length of 3.
  if (std::sscanf(t.c_str(), "%d-%3c-%d %d:%d:%d %c%d", &d, mon, &y, &h, &mi, &s, &sign, &zone) != 8)
    return std::nullopt;
  std::string m = ascii_lower(std::string(mon, 3));
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (m == months[i]) month = i + 1;
  // Second 60 is let through for leap seconds and runs over into the next minute.
  if (month == 0 || (sign != '+' && sign != '-') || h > 23 || mi > 59 || s > 60 || zone > 9999) return std::nullopt;
  year_month_day ymd{year{y}, std::chrono::month{static_cast<unsigned>(month)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  // The zone is hours and minutes written as one number: 130 is 1 hour and 30 minutes.
  int64_t offset = (zone / 100) * 3600 + (zone % 100) * 60;
  int64_t secs = sys_days{ymd}.time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s;
  return sign == '+' ? secs - offset : secs + offset;
}

// Needs the folder selected beforehand. Messages the server does not return are missing from the
// map, so callers look each UID up; an empty list sends no command.
asio::awaitable<Outcome<std::map<uint32_t, WireMessage>>> fetch_summaries(MailSession& session,
                                                                         std::vector<uint32_t> uids) {
  using R = Outcome<std::map<uint32_t, WireMessage>>;
  const MessageFormat& fmt = message_format();
  std::map<uint32_t, WireMessage> out;
  // The first 2 KB of part 1 come along: part 1 is the text of nearly every
  // message (plain, or the first of an alternative), so most previews need no
  // second FETCH, and the server opens each message once.
  const std::string first_preview = "1";
  const std::string items = std::string("(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (") +
                            kSummaryFields + ")] BODY.PEEK[1]<0." + std::to_string(kPreviewBytes) + ">)";
  for (size_t b = 0; b < uids.size(); b += kSummaryChunk) {
    std::vector<uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(b),
                                uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), b + kSummaryChunk)));
    std::string set = uid_set_string(chunk);
    auto fetched = co_await uid_fetch(session, set, items);
    if (!fetched.ok()) co_return R::failure(fetched.error);
    // Part number -> the messages of this chunk whose preview comes from it.
    std::map<std::string, std::map<uint32_t, TextPart>> groups;
    for (auto& rec : *fetched.value) {
      // A server may send FETCH data nobody asked for, such as a flag change, and without a UID it
      // cannot be assigned to a message.
      if (!rec.uid) continue;
      FetchedSummary in;
      in.uid = *rec.uid;
      in.seen = has_flag(rec, "\\Seen");
      in.flagged = has_flag(rec, "\\Flagged");
      if (rec.internal_date) in.internal_date = internal_date_seconds(*rec.internal_date);
      static const std::string no_header;
      const imap::Section* h = header_section(rec);
      // Header and structure are passed as pointers into this record, so the summary has to be
      // built before the record goes away.
      in.header = h && h->bytes ? &*h->bytes : &no_header;
      std::optional<TextPart> text;
      if (rec.body_structure) {
        in.structure = &*rec.body_structure;
        text = fmt.find_text_part(*rec.body_structure);
      }
      WireMessage& summary = out[*rec.uid] = fmt.build_summary(in);
      // Reply and forward marks, as other mail programs set them.
      summary.answered = has_flag(rec, "\\Answered");
      summary.forwarded = has_flag(rec, "$Forwarded");
      // What a copy to another mailbox keeps: the other keywords, the arrival time and the size.
      if (rec.flags)
        for (auto& f : *rec.flags)
          if (!f.empty() && f[0] != '\\') summary.keywords.push_back(f);
      if (in.internal_date) summary.received = format_utc(*in.internal_date);
      if (rec.size) summary.size = *rec.size;
      if (!text) continue;
      // The bytes sent along serve only when the text is part 1 itself and they start at offset 0.
      // If part 1 is a nested multipart, the text is "1.1" and BODY[1] would show the raw
      // boundaries, so it is fetched separately.
      const imap::Section* early = text->part == first_preview ? part_section(rec, first_preview) : nullptr;
      if (early && early->bytes && early->origin.value_or(0) == 0)
        summary.preview = fmt.preview_text(*early->bytes, *text, kPreviewChars);
      else
        groups[text->part][*rec.uid] = std::move(*text);
    }
    // One FETCH serves all messages of the chunk with the same part number: ten with "1.1" and two
    // with "2" take two commands.
    for (auto& [part, members] : groups) {
      // The part goes into the command as text, so it must split into as many numbers as its dots
      // suggest: "1.2.1" has two dots and needs three. Otherwise its messages are left without
      // this preview.
      auto numbers = split_part_number(part);
      size_t pieces = static_cast<size_t>(std::count(part.begin(), part.end(), '.')) + 1;
      // "TEXT": the whole text of a damaged multipart (no boundary).
      if (numbers.size() != pieces && part != "TEXT") continue;
      std::vector<uint32_t> group_uids;
      for (auto& [uid, tp] : members) group_uids.push_back(uid);
      std::string group_set = uid_set_string(group_uids);
      std::string preview_items =
          "(UID BODY.PEEK[" + part + "]<0." + std::to_string(kPreviewBytes) + ">)";
      auto previews = co_await uid_fetch(session, group_set, preview_items);
      if (!previews.ok()) {
        // A refused preview leaves the previews empty; a lost connection ends the call.
        auto kind = previews.error.kind;
        if (kind == MailErrorKind::Connect || kind == MailErrorKind::Tls) co_return R::failure(previews.error);
        continue;
      }
      for (auto& rec : *previews.value) {
        if (!rec.uid) continue;
        auto member = members.find(*rec.uid);
        auto summary = out.find(*rec.uid);
        // The answer may hold messages outside this group, and those have no text part to read the
        // bytes with.
        if (member == members.end() || summary == out.end()) continue;
        const imap::Section* s = part_section(rec, part);
        if (!s || !s->bytes) continue;
        summary->second.preview = fmt.preview_text(*s->bytes, member->second, kPreviewChars);
      }
    }
  }
  co_return R{std::move(out), {}};
}

// Takes the raw header block, field name included: the scan looks for bracketed ids, so nothing
// has to be stripped first.
std::optional<std::string> decode_header_value(const std::string& raw) {
  const MessageFormat& fmt = message_format();
  auto ids = fmt.message_id_list(fmt.unfold_header_lines(scrub_utf8_bytewise(raw)));
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

// Records without a header or an id add nothing, so positions in the result do not match positions
// in the input.
std::vector<std::string> collect_message_ids(const std::vector<imap::FetchRecord>& records) {
  std::vector<std::string> out;
  for (auto& r : records) {
    const imap::Section* h = header_section(r);
    if (!h || !h->bytes) continue;
    if (auto id = decode_header_value(*h->bytes)) out.push_back(*id);
  }
  return out;
}

// IMAP's HEADER search matches substrings without regard to case, so its hits are only candidates:
// their headers are fetched and the first id compared exactly. The id is expected in the form the
// installed id list returns, which for the basic one includes the angle brackets.
asio::awaitable<Outcome<std::vector<uint32_t>>> find_by_message_id(MailSession& session, std::string id,
                                                                   bool drafts_only) {
  using R = Outcome<std::vector<uint32_t>>;
  auto quoted = quoted_string(id);
  if (!quoted) co_return R::failure(bad_request(kInvalidCharsText));
  auto hits = co_await uid_search(session, "HEADER Message-ID " + *quoted);
  if (!hits.ok()) co_return R::failure(hits.error);
  std::vector<uint32_t> out;
  // No hits is a success with an empty list; a FETCH needs at least one UID in its set.
  if (hits.value->empty()) co_return R{std::move(out), {}};
  std::string set = uid_set_string(*hits.value);
  auto fetched = co_await uid_fetch(session, set, "(UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
  if (!fetched.ok()) co_return R::failure(fetched.error);
  for (auto& rec : *fetched.value) {
    if (!rec.uid || (drafts_only && !has_flag(rec, "\\Draft"))) continue;
    const imap::Section* h = header_section(rec);
    if (!h || !h->bytes) continue;
    auto first = decode_header_value(*h->bytes);
    if (first && *first == id) out.push_back(*rec.uid);
  }
  co_return R{std::move(out), {}};
}

}  // namespace quorvel::mail
