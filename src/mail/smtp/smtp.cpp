/*
 * Turns a composed mail into message bytes plus an envelope and hands both to the account's mail
 * server in an authenticated TLS session. Addresses, ids and attachments are checked before any
 * GMime object exists; the headers GMime creates then get raw values encoded here. The SMTP
 * dialogue runs as a chain of coroutines over one connection object whose waits end at a deadline.
 * Inside the dialogue errors travel as exceptions; the two entry points turn them into values,
 * which are then mapped to user-facing mail errors. The sending route writes a record as soon as
 * the server accepts, so that a repeated request is recognised.
 */
#include "mail/smtp/smtp.h"

#include <arpa/inet.h>
#include <gmime/gmime.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mail/imap/conn.h"
#include "mail/imap/client.h"
#include "mail/mime/mime.h"
#include "mail/mod.h"
#include "mail/routes/args.h"
#include "mail/smtp/send_record.h"
#include "mail/smtp/sent_copy.h"
#include "mail/utf7.h"
#include "net/tls.h"

namespace quorvel::mail {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using json = nlohmann::ordered_json;

// Hands out a reference to one shared object, so a caller can change the timings in place.
// step_end reads them afresh for each step, and a change takes effect from the next step on.
SmtpTimings& smtp_timings() {
  static SmtpTimings t;
  return t;
}

// ---- Message-IDs and Content-IDs ----

bool is_valid_message_id(std::string_view t) {
  if (t.size() < 1 || t.size() > 250 || t.front() != '<' || t.back() != '>') return false;
  if (t.size() < 2) return false;
  for (char c : t)
    if (c == '"' || c == ',' || c == '\\') return false;
  // What lies between the brackets needs exactly one @ with text on both sides. For "<a@b>" inner
  // is "a@b" and at is 1, which passes; "<@b>" fails on at == 0, and "<a@>" fails because nothing
  // follows the @.
  std::string_view inner = t.substr(1, t.size() - 2);
  size_t at = inner.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == inner.size()) return false;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (i == at) continue;
    char c = inner[i];
    // Position at is skipped above, so an @ found here is a second one. The range '!' to '~' also
    // shuts out blanks, control characters and non-ASCII bytes, which lets the id go into a header
    // without encoding.
    if (c < '!' || c > '~' || c == '<' || c == '>' || c == '@') return false;
  }
  return true;
}

namespace {
// Unicode white space at byte `i` of a UTF-8 text; `len` is the sequence length.
bool space_at(std::string_view s, size_t i, size_t& len) {
  // U8_NEXT moves at past one sequence and sets c negative when the bytes are ill-formed. The
  // length is therefore at least 1 even for bad input, and the loops that add it to their index
  // keep advancing.
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  len = static_cast<size_t>(at) - i;
  return c >= 0 && u_isUWhiteSpace(c);
}

// Works in one forward pass, because UTF-8 is awkward to read backwards: last_end remembers where
// the last non-blank character stopped. For "  ab c " start is 2 and last_end ends at 6, giving
// "ab c". Text of blanks alone leaves last_end at start and yields an empty string.
std::string trim(std::string_view s) {
  size_t len = 0;
  size_t start = 0;
  while (start < s.size() && space_at(s, start, len)) start += len;
  size_t end = start;
  size_t last_end = start;
  while (end < s.size()) {
    bool sp = space_at(s, end, len);
    end += len;
    if (!sp) last_end = end;
  }
  return std::string(s.substr(start, last_end - start));
}

bool has_space(std::string_view s) {
  size_t len = 0;
  for (size_t i = 0; i < s.size(); i += len)
    if (space_at(s, i, len)) return true;
  return false;
}
}  // namespace

// Collects the bracketed ids of a References-like value in their order, duplicates included, and
// skips whatever stands between them. Only emptiness and inner white space are checked here;
// build_message filters the result through is_valid_message_id.
std::vector<std::string> message_id_list(std::string_view v) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t open = v.find('<', pos);
    if (open == std::string_view::npos) break;
    size_t scan = open + 1;
    bool done = false;
    for (;;) {
      size_t next = v.find_first_of("<>", scan);
      if (next == std::string_view::npos) {
        done = true;
        break;
      }
      // A second opening bracket before any closing one restarts the id there, so "<a <b@c>"
      // yields "<b@c>". An opening bracket that is never closed ends the whole search.
      if (v[next] == '<') {
        open = next;
        scan = next + 1;
        continue;
      }
      std::string_view inner = v.substr(open + 1, next - open - 1);
      if (!inner.empty() && !has_space(inner)) out.push_back("<" + std::string(inner) + ">");
      pos = next + 1;
      break;
    }
    if (done) break;
  }
  return out;
}

// Removes brackets and white space wherever they stand, so "< img1 >" becomes "img1". The result
// can be empty, which build_message treats like having no content id.
std::string clean_content_id(std::string_view t) {
  std::string out;
  size_t len = 0;
  for (size_t i = 0; i < t.size(); i += len) {
    bool sp = space_at(t, i, len);
    if (sp || t[i] == '<' || t[i] == '>') continue;
    out.append(t.substr(i, len));
  }
  return out;
}

// ---- addresses ----

namespace {
bool valid_utf8(std::string_view s) {
  int32_t i = 0;
  auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    // A negative value from U8_NEXT marks a truncated or otherwise ill-formed sequence. An empty
    // text passes.
    if (c < 0) return false;
  }
  return true;
}

// The dot is part of the set, so valid_local_part can test a dotted name byte by byte without
// splitting it. Bytes from 0x80 up pass one at a time, because valid_address has already checked
// the UTF-8 as a whole.
bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 (RFC 6531)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~.").find(static_cast<char>(c)) != std::string_view::npos;
}

// Accepts either a quoted string or a plain run of atext. In the quoted form a backslash takes the
// next character with it, so a backslash at the very end fails, and control characters fail even
// when escaped. Bare angle brackets are refused because the address is later written between < and
// > in the SMTP commands.
bool valid_local_part(std::string_view l) {
  if (l.empty()) return false;
  if (l.size() >= 2 && l.front() == '"' && l.back() == '"') {
    std::string_view q = l.substr(1, l.size() - 2);
    for (size_t i = 0; i < q.size(); ++i) {
      auto c = static_cast<unsigned char>(q[i]);
      if (c < 0x20 || c == 0x7F || c == '<' || c == '>') return false;
      if (c == '"') return false;
      if (c == '\\') {
        if (++i >= q.size()) return false;
        auto e = static_cast<unsigned char>(q[i]);
        if (e < 0x20 || e == 0x7F) return false;
      }
    }
    return true;
  }
  for (unsigned char c : l)
    if (!is_atext(c)) return false;
  return true;
}

// Accepts an address literal in square brackets or a dotted name. Lengths are counted in bytes:
// 253 for the whole and 63 for each label. Underscores and non-ASCII bytes are allowed in labels.
bool valid_domain(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  if (d.front() == '[') {
    if (d.back() != ']') return false;
    std::string inner(d.substr(1, d.size() - 2));
    in_addr a4{};
    in6_addr a6{};
    // The offset 5 skips the tag "IPv6:", so "[IPv6:::1]" is checked as "::1". The tag is compared
    // with its case; without it the content must be a dotted IPv4 address.
    if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, &a6) == 1;
    return inet_pton(AF_INET, inner.c_str(), &a4) == 1;
  }
  size_t start = 0;
  for (;;) {
    size_t dot = d.find('.', start);
    std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Splitting at each dot makes "a..b", a leading dot and a trailing dot all produce an empty
    // label, which is refused here.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label) {
      bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

bool valid_address(std::string_view a) {
  if (a.empty() || a.size() > 998 || !valid_utf8(a)) return false;
  // The last @ divides the address, since a quoted local part may contain one itself:
  // "\"a@b\"@example.org" splits into "\"a@b\"" and "example.org". A domain cannot contain an @,
  // as valid_domain would refuse it.
  size_t at = a.rfind('@');
  if (at == std::string_view::npos) return false;
  return valid_local_part(a.substr(0, at)) && valid_domain(a.substr(at + 1));
}

// Header text from the page: line breaks and other control characters become
// blanks, so that nothing the page sends can end a header line.
std::string header_text(std::string_view s) {
  // Each control byte is replaced by one blank, so CRLF turns into two blanks and the length stays
  // the same. Tabs are kept.
  std::string out(s);
  for (auto& c : out) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) c = ' ';
  }
  if (!valid_utf8(out)) {
    // Invalid bytes would reach the header raw; keep the valid characters only.
    std::string clean;
    int32_t i = 0;
    auto n = static_cast<int32_t>(out.size());
    while (i < n) {
      int32_t start = i;
      UChar32 ch;
      U8_NEXT(reinterpret_cast<const uint8_t*>(out.data()), i, n, ch);
      // Each ill-formed sequence leaves one U+FFFD in its place. The result is valid UTF-8, which
      // encoded_words relies on when it looks for character boundaries.
      if (ch < 0) clean += "\xEF\xBF\xBD";
      else clean.append(out, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    out = std::move(clean);
  }
  return out;
}
}  // namespace

// Every address that reaches a header or the envelope passes through here. The address is trimmed
// and then checked, while the failure message quotes it as it was given. The name goes through
// header_text before trim, because control characters at its ends only become removable once they
// are blanks.
Outcome<Mailbox> parse_mailbox(const WireAddress& a) {
  std::string address = trim(a.address);
  if (!valid_address(address))
    return Outcome<Mailbox>::failure(bad_request("Ungültige Adresse: " + a.address));
  std::string name = trim(header_text(a.name));
  Mailbox m;
  m.address = address;
  // A name that merely repeats the address is dropped, so the header shows the bare address
  // instead of the same text twice.
  if (!name.empty() && name != address) m.name = name;
  return Outcome<Mailbox>{m, {}};
}

MailError incomplete_mail_error() { return bad_request("Mail unvollständig"); }

// ---- building ----

namespace {
// Gives the right-hand side of generated Message-IDs and the name sent with EHLO. The buffer is
// zeroed and gethostname gets one byte less than its size, so the text is terminated even if the
// name was cut. An empty or unusable name falls back to "localhost".
std::string local_host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] && valid_server_name(buf)) return buf;
  return "localhost";
}

std::string random_token(size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < n) {
    unsigned char buf[64];
    // Random bytes are fetched 64 at a time, and about 1 in 32 is thrown away below, so another
    // round may be needed. A failing generator raises an exception instead of an Outcome, and
    // build_message lets it pass to its caller.
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("no random bytes");
    for (unsigned char b : buf) {
      if (b >= 248) continue;  // 248 = 4 * 62: keeps the choice uniform
      out += kAlphabet[b % 62];
      if (out.size() == n) break;
    }
  }
  return out;
}

// Strict standard base64 with padding after trimming; inner white space fails.
std::optional<std::string> decode_attachment(std::string_view text) {
  // An empty text is a valid, empty attachment. Any other text must have a length divisible by 4,
  // which also means at least 4 characters, so that size() - 2 in the padding check cannot wrap
  // around.
  std::string t = trim(text);
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(t.size() / 4 * 3);
  if (t.empty()) return out;
  std::vector<unsigned char> raw(t.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock accepts blanks and counts padding as zero bytes: check
  // the alphabet and the padding ourselves.
  size_t pad = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      // A '=' may stand only in the last two positions, and nothing but '=' may follow it. "TQ=="
      // passes with pad 2, while "TQ=A" fails on the 'A'.
      if (i < t.size() - 2) return std::nullopt;
      ++pad;
    } else if (!alpha || pad > 0) {
      return std::nullopt;
    }
  }
  if (pad > 2) return std::nullopt;
  // EVP_DecodeBlock reports 3 bytes for every 4 characters, padding included. For "TQ==" n is 3
  // and pad is 2, which leaves the single byte "M".
  out.assign(reinterpret_cast<char*>(raw.data()), static_cast<size_t>(n) - pad);
  return out;
}

// Allows printable ASCII without blanks and without the separators that MIME reserves, so neither
// half of a media type can smuggle in a quote, a semicolon or a second slash.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// "type/subtype" with optional parameters, or nothing. Control characters
// anywhere make the type unusable.
GMimeContentType* parse_content_type(const std::optional<std::string>& given) {
  if (!given) return nullptr;
  for (unsigned char c : *given)
    if (c < 0x20 || c == 0x7F) return nullptr;
  std::string t = trim(*given);
  std::string_view head(t);
  // Only the part before the first semicolon is checked as type and subtype; the parameters are
  // left to GMime's parser. A null result makes attachment_part fall back to
  // application/octet-stream, and otherwise the caller owns the returned object and must unref it.
  head = head.substr(0, head.find(';'));
  size_t slash = head.find('/');
  if (slash == std::string_view::npos) return nullptr;
  std::string type = trim(head.substr(0, slash)), sub = trim(head.substr(slash + 1));
  if (!is_token(type) || !is_token(sub)) return nullptr;
  return g_mime_content_type_parse(nullptr, t.c_str());
}

// Wraps the bytes in a new part that the caller owns; type stays the caller's to release. The part
// holds its own reference to the wrapper, and the wrapper one to the stream, so both local
// references are dropped here.
GMimePart* make_part(GMimeContentType* type, const std::string& bytes, GMimeContentEncoding encoding) {
  GMimePart* part = g_mime_part_new();
  g_mime_object_set_content_type(GMIME_OBJECT(part), type);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, wrapper);
  g_object_unref(wrapper);
  g_object_unref(stream);
  // DEFAULT asks for the encoding to be picked from the content, so the content has to be set
  // before this point. The 7-bit constraint keeps text bodies ASCII on the wire; attachments pass
  // base64 and skip the choice.
  if (encoding == GMIME_CONTENT_ENCODING_DEFAULT)
    encoding = g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
  g_mime_part_set_content_encoding(part, encoding);
  return part;
}

GMimePart* text_part(const char* subtype, const std::string& text) {
  // Line ends are written as CRLF on output; the content keeps plain LF.
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // CRLF and a lone CR both become one LF, so "a\r\nb\rc" turns into "a\nb\nc". Without this the
    // CRLF conversion in serialise would meet mixed line ends.
    if (text[i] == '\r') {
      lf += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lf += text[i];
    }
  }
  GMimeContentType* type = g_mime_content_type_new("text", subtype);
  g_mime_content_type_set_parameter(type, "charset", "utf-8");
  GMimePart* part = make_part(type, lf, GMIME_CONTENT_ENCODING_DEFAULT);
  g_object_unref(type);
  return part;
}

// RFC 2047 encoded words for a text: base64 words of at most 45 bytes (60
// base64 characters), cut between characters, joined by folding white space.
std::string encoded_words(const std::string& text) {
  // Needs valid UTF-8. A full word is 10 characters of prefix, 60 of base64 and 2 of suffix, 72 in
  // all, which stays below the limit of 75 for an encoded word. The do-while makes an empty text
  // produce one empty word.
  std::string raw;
  size_t i = 0;
  do {
    // The next line moves the cut back while it would fall on a continuation byte. With 44 ASCII
    // bytes followed by a two-byte character, end starts at 45, finds the second byte there and
    // goes back to 44, so the character opens the next word.
    size_t end = std::min(text.size(), i + 45);
    while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string chunk = text.substr(i, end - i);
    // EVP_EncodeBlock also writes a terminating zero, hence the extra byte: 45 input bytes need 61
    // here, and the resize below cuts them back to the 60 characters it reports.
    std::string enc(4 * ((chunk.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(enc.data()),
                            reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
    enc.resize(static_cast<size_t>(n));
    raw += (raw.empty() ? "" : "\n ") + std::string("=?UTF-8?B?") + enc + "?=";
    i = end;
  } while (i < text.size());
  return raw;
}

// Text that GMime must not write by itself: it leaves text that looks like
// an encoded word as it is (quoted in names, bare in parameters), and lenient
// readers decode such words, encoded line breaks included, into header lines
// or addresses; it also does not fold long quoted names.
bool needs_own_encoding(std::string_view text, size_t max_plain) {
  // True for text containing "=?", for text longer than max_plain bytes, and for control or
  // non-ASCII bytes, tabs included. A short ASCII name such as "Anna" stays with GMime.
  if (text.find("=?") != std::string_view::npos || text.size() > max_plain) return true;
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) return true;
  return false;
}

// The raw (encoded and folded) value of an unstructured header such as
// Subject, written by us: GMime's own encoder mistakes text that looks like
// an encoded word for one and can then fold it into a line that does not
// begin with white space. Printable ASCII without "=?" is folded at blanks;
// everything else becomes base64 encoded words of whole characters.
std::string encoded_raw(const std::string& text) { return " " + encoded_words(text) + "\n"; }

// The result starts with the blank after the colon and ends with the newline that a raw header
// value needs. An empty text therefore gives just " \n".
std::string unstructured_raw(const std::string& text) {
  bool plain = text.find("=?") == std::string::npos;
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) plain = false;
  if (!plain) return encoded_raw(text);
  std::string raw = " ";
  size_t line = 9;  // "Subject: "
  for (size_t i = 0; i < text.size();) {
    // A word with the blank before it; it folds before that blank.
    size_t sp = text.find(' ', i + 1);
    // Searching from i + 1 leaves each blank at the front of the word after it: "Hello big world"
    // splits into "Hello", " big" and " world". The words joined together give back the text
    // unchanged.
    std::string word = text.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
    if (word.size() > 900) return encoded_raw(text);  // too long to fold
    // With 75 characters on the line, " hello" would make 81, so the newline goes in before its
    // blank and the new line counts 6. A first word without a leading blank is not moved away from
    // the header name, and a continuation line begins with white space, as folding demands.
    if (line + word.size() > 78 && word.front() == ' ') {
      raw += "\n";
      line = 0;
    }
    raw += word;
    line += word.size();
    i += word.size();
  }
  return raw + "\n";
}

// Takes over one GObject reference and drops it at the end of the scope, without adding one of its
// own. Copying is disabled because two holders would release the same reference twice.
struct GObjectRef {
  gpointer p = nullptr;
  explicit GObjectRef(gpointer o) : p(o) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
};

void add_mailbox(InternetAddressList* list, const Mailbox& m) {
  // The list keeps its own reference to the mailbox, so the one created here is released at once.
  // Without a name GMime gets null and stores the bare address.
  InternetAddress* a = internet_address_mailbox_new(m.name ? m.name->c_str() : nullptr, m.address.c_str());
  internet_address_list_add(list, a);
  g_object_unref(a);
}

// One mailbox as header text. A name that needs it becomes encoded words of
// our own (so that no reader can ever decode it into a line break or an
// address); every other form, and the address itself, is GMime's.
std::string mailbox_text(const Mailbox& m) {
  bool own = m.name && needs_own_encoding(*m.name, 60);
  // When the name is encoded here, GMime is given no name at all and returns only the address,
  // which is then put in angle brackets behind the encoded words. The name "Zoë" comes out as
  // "=?UTF-8?B?Wm/Dqw==?=" followed by the bracketed address.
  InternetAddress* a = internet_address_mailbox_new(own || !m.name ? nullptr : m.name->c_str(), m.address.c_str());
  char* text = internet_address_to_string(a, nullptr, TRUE);
  std::string out = text ? text : m.address;
  g_free(text);
  g_object_unref(a);
  return own ? encoded_words(*m.name) + " <" + out + ">" : out;
}

// Writes the raw value of an address header that GMime made from the same
// mailboxes: one mailbox per line.
void set_address_header(GMimeMessage* msg, const char* name, const std::vector<Mailbox>& list) {
  // The header must already exist, which is why build_message first adds the mailboxes through
  // GMime and calls this afterwards. With an empty list, or without the header, nothing is
  // changed.
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(msg)), name);
  if (!header || list.empty()) return;
  std::string raw;
  for (auto& m : list) raw += (raw.empty() ? " " : ",\n ") + mailbox_text(m);
  g_mime_header_set_raw_value(header, (raw + "\n").c_str());
}

// A parameter in RFC 2231 form (UTF-8, percent-encoded), split into
// numbered sections of at most 60 characters so that every line stays short.
std::string rfc2231_param(const std::string& name, const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> pieces;
  // The charset prefix is put in once and so lands in the first section only, where RFC 2231 wants
  // it. For "ü.pdf" and the name "filename" the result is "filename*=utf-8''%C3%BC.pdf".
  std::string current = "utf-8''";
  for (unsigned char c : value) {
    std::string piece;
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
      piece = std::string(1, static_cast<char>(c));
    else
      piece = std::string{'%', kHex[c >> 4], kHex[c & 15]};
    // A section is closed before a piece that would take it past 60 characters, so an escape such
    // as %C3 is not torn apart. If more than one section results, they are numbered from 0 as
    // name*0*, name*1* and so on.
    if (current.size() + piece.size() > 60) {
      pieces.push_back(current);
      current.clear();
    }
    current += piece;
  }
  pieces.push_back(current);
  if (pieces.size() == 1) return name + "*=" + pieces.front();
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i)
    out += (i ? ";\n " : "") + name + "*" + std::to_string(i) + "*=" + pieces[i];
  return out;
}

// Adds a parameter to the raw value of a header of `part`.
void append_raw_param(GMimeObject* part, const char* header_name, const std::string& param) {
  // Works on the finished raw value, so the header has to exist by now; otherwise the parameter is
  // silently left out. The old line end is stripped first, because the parameter would otherwise
  // start after the end of the header.
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(part), header_name);
  if (!header) return;
  std::string raw = g_mime_header_get_raw_value(header) ? g_mime_header_get_raw_value(header) : " ";
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
  g_mime_header_set_raw_value(header, (raw + ";\n " + param + "\n").c_str());
}

// The file name of an attachment: GMime's own parameters for plain names,
// else RFC 2231 parameters of our own in Content-Type and Content-Disposition.
void set_file_name(GMimePart* part, const std::string& name) {
  if (!needs_own_encoding(name, 60)) {
    g_mime_part_set_filename(part, name.c_str());
    return;
  }
  append_raw_param(GMIME_OBJECT(part), "Content-Type", rfc2231_param("name", name));
  append_raw_param(GMIME_OBJECT(part), "Content-Disposition", rfc2231_param("filename", name));
}

// Line ends are written as CRLF, the form SMTP needs. The byte array belongs to the stream, so it
// is copied into the string before the stream is released.
std::string serialise(GMimeMessage* msg) {
  GMimeFormatOptions* opts = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
  GMimeStream* stream = g_mime_stream_mem_new();
  g_mime_object_write_to_stream(GMIME_OBJECT(msg), opts, stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(stream);
  g_mime_format_options_free(opts);
  return out;
}
}  // namespace

// Checks everything that can be refused first and creates GMime objects afterwards, so those early
// returns have nothing to release. keep_bcc decides only whether a Bcc header is written; blind
// recipients are part of the envelope either way.
Outcome<BuiltMessage> build_message(const Account& account, const OutgoingMail& mail, bool keep_bcc) {
  using R = Outcome<BuiltMessage>;
  ensure_gmime();
  // 1. Sender.
  WireAddress sender_in;
  // The account's e-mail field is used when it contains an @, otherwise the login name, which must
  // then be a valid address itself. If the login name also serves as display name and equals the
  // address, parse_mailbox drops it.
  sender_in.address = account.email && account.email->find('@') != std::string::npos ? *account.email : account.user;
  sender_in.name = account.name ? *account.name : account.user;
  auto sender = parse_mailbox(sender_in);
  if (!sender.ok()) return R::failure(sender.error);

  // 5. Recipients (checked before anything is built).
  std::vector<Mailbox> to, cc, bcc;
  const std::pair<const std::vector<WireAddress>*, std::vector<Mailbox>*> lists[] = {
      {&mail.to, &to}, {&mail.cc, &cc}, {&mail.bcc, &bcc}};
  for (auto& pair : lists) {
    for (auto& a : *pair.first) {
      auto m = parse_mailbox(a);
      // One bad address in any of the three lists fails the whole build; there is no sending to
      // the remaining recipients.
      if (!m.ok()) return R::failure(m.error);
      pair.second->push_back(*m.value);
    }
  }
  // 6-7. Reply id and references.
  std::optional<std::string> reply_id;
  // An unusable reply id is left out and the mail is still built. That differs from a given
  // Message-ID below, where an invalid value is an error, because callers use that id to recognise
  // the mail later.
  if (mail.in_reply_to && is_valid_message_id(*mail.in_reply_to)) reply_id = *mail.in_reply_to;
  std::vector<std::string> refs;
  auto add_ref = [&](const std::string& id) {
    // Keeps the first occurrence of an id and its place in the thread order. The reply id is added
    // after the older references and so comes last unless it was already among them.
    if (std::find(refs.begin(), refs.end(), id) == refs.end()) refs.push_back(id);
  };
  if (mail.references)
    for (auto& id : message_id_list(*mail.references))
      if (is_valid_message_id(id)) add_ref(id);
  if (reply_id) add_ref(*reply_id);
  // Keeps the first id, the root of the thread, and the newest 19. With 25 ids the erased range is
  // index 1 up to but not including 6, so 5 go and 20 stay.
  if (refs.size() > 20) refs.erase(refs.begin() + 1, refs.end() - 19);
  // 9. Message-ID.
  std::string message_id;
  if (mail.message_id) {
    if (!is_valid_message_id(*mail.message_id)) return R::failure(bad_request("Ungültige Message-ID"));
    message_id = *mail.message_id;
  } else {
    message_id = "<" + random_token(36) + "@" + local_host_name() + ">";
  }

  // 13. Attachments: decode and type them first, so that a damaged one ends
  // the build before anything else (inline ones first, then files).
  bool has_html = mail.body_html && !mail.body_html->empty();
  // The pointer refers into mail.attachments, which the caller keeps alive for the whole build;
  // the decoded bytes are owned here.
  struct Prepared {
    const OutAttachment* in;
    std::string cid;
    std::string bytes;
  };
  std::vector<Prepared> inline_parts, file_parts;
  for (auto& a : mail.attachments) {
    // A part counts as inline only if there is an HTML body that can refer to it and a content id
    // that is not empty after cleaning. All others are placed among the files.
    std::string cid = a.content_id ? clean_content_id(*a.content_id) : std::string();
    (has_html && !cid.empty() ? inline_parts : file_parts).push_back({&a, cid, {}});
  }
  for (auto* list : {&inline_parts, &file_parts}) {
    for (auto& p : *list) {
      auto bytes = decode_attachment(p.in->content_base64);
      if (!bytes) return R::failure(bad_request("Anhang „" + p.in->name + "“ ist beschädigt"));
      p.bytes = std::move(*bytes);
    }
  }

  GMimeMessage* msg = g_mime_message_new(FALSE);
  GObjectRef msg_ref(msg);
  add_mailbox(g_mime_message_get_from(msg), *sender.value);
  std::string subject = header_text(mail.subject);
  g_mime_message_set_subject(msg, subject.c_str(), "utf-8");
  // Setting the subject through GMime creates the header; its raw value is then replaced by the
  // folding and encoding done here. Swapping the two steps would leave nothing to replace.
  GMimeHeader* subject_header =
      g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(msg)), "Subject");
  if (subject_header) g_mime_header_set_raw_value(subject_header, unstructured_raw(subject).c_str());
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(msg, now);
  g_date_time_unref(now);
  for (auto& m : to) add_mailbox(g_mime_message_get_to(msg), m);
  for (auto& m : cc) add_mailbox(g_mime_message_get_cc(msg), m);
  if (keep_bcc)
    for (auto& m : bcc) add_mailbox(g_mime_message_get_bcc(msg), m);
  set_address_header(msg, "From", {*sender.value});
  set_address_header(msg, "To", to);
  set_address_header(msg, "Cc", cc);
  if (keep_bcc) set_address_header(msg, "Bcc", bcc);
  if (reply_id) g_mime_object_set_header(GMIME_OBJECT(msg), "In-Reply-To", reply_id->c_str(), nullptr);
  if (!refs.empty()) {
    std::string joined;
    for (auto& r : refs) joined += (joined.empty() ? "" : " ") + r;
    g_mime_object_set_header(GMIME_OBJECT(msg), "References", joined.c_str(), nullptr);
  }
  g_mime_object_set_header(GMIME_OBJECT(msg), "Message-ID", message_id.c_str(), nullptr);
  // The receipt is requested for the sender's own mailbox. As with the address headers, the header
  // is created first and then given the raw text, so an encoded name is not encoded a second time.
  if (mail.read_receipt) {
    std::string text = mailbox_text(*sender.value);
    g_mime_object_set_header(GMIME_OBJECT(msg), "Disposition-Notification-To", text.c_str(), nullptr);
    GMimeHeader* header =
        g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(msg)), "Disposition-Notification-To");
    if (header) g_mime_header_set_raw_value(header, (" " + text + "\n").c_str());
  }

  // 12. Body.
  GMimeObject* body = nullptr;
  if (has_html) {
    // The plain text goes in first and the HTML last, because in multipart/alternative the last
    // version a reader can show is the preferred one. The multipart holds its own references, so
    // the local ones are dropped after adding.
    GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
    GMimePart* plain = text_part("plain", mail.body);
    GMimePart* html = text_part("html", *mail.body_html);
    g_mime_multipart_add(alt, GMIME_OBJECT(plain));
    g_mime_multipart_add(alt, GMIME_OBJECT(html));
    g_object_unref(plain);
    g_object_unref(html);
    body = GMIME_OBJECT(alt);
  } else {
    body = GMIME_OBJECT(text_part("plain", mail.body));
  }

  // Returns a part that the caller must unref. The disposition is set before the file name, since
  // set_file_name may append to the Content-Disposition header and that needs the header to be
  // there.
  auto attachment_part = [](const Prepared& p, bool as_inline) {
    GMimeContentType* type = parse_content_type(p.in->content_type);
    if (!type) type = g_mime_content_type_new("application", "octet-stream");
    GMimePart* part = make_part(type, p.bytes, GMIME_CONTENT_ENCODING_BASE64);
    g_object_unref(type);
    if (!p.cid.empty()) g_mime_part_set_content_id(part, p.cid.c_str());
    g_mime_object_set_disposition(GMIME_OBJECT(part), as_inline ? "inline" : "attachment");
    set_file_name(part, header_text(p.in->name));
    return part;
  };
  // 14. Inline images next to the body.
  if (!inline_parts.empty()) {
    // Each wrapping step adds the present body to a new multipart, releases the local reference
    // and makes the multipart the new body. With HTML, images and files the nesting is
    // mixed(related(alternative(plain, html), images), files).
    GMimeMultipart* related = g_mime_multipart_new_with_subtype("related");
    g_mime_multipart_add(related, body);
    g_object_unref(body);
    for (auto& p : inline_parts) {
      GMimePart* part = attachment_part(p, true);
      g_mime_multipart_add(related, GMIME_OBJECT(part));
      g_object_unref(part);
    }
    body = GMIME_OBJECT(related);
  }
  // 15. Files around it.
  if (!file_parts.empty()) {
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, body);
    g_object_unref(body);
    for (auto& p : file_parts) {
      // A file that carries a content id, for instance because the mail has no HTML body, is still
      // marked inline although it sits in the mixed part.
      GMimePart* part = attachment_part(p, !p.cid.empty());
      g_mime_multipart_add(mixed, GMIME_OBJECT(part));
      g_object_unref(part);
    }
    body = GMIME_OBJECT(mixed);
  }
  // 16. Complete.
  g_mime_message_set_mime_part(msg, body);
  g_object_unref(body);

  BuiltMessage built;
  built.bytes = serialise(msg);
  built.message_id = message_id;
  built.envelope_from = sender.value->address;
  // Recipients are compared as exact strings, so an address named in both To and Cc gets one RCPT
  // command, while spellings that differ in case count as two.
  auto add_rcpt = [&](const std::string& a) {
    if (std::find(built.envelope_to.begin(), built.envelope_to.end(), a) == built.envelope_to.end())
      built.envelope_to.push_back(a);
  };
  for (auto* list : {&to, &cc, &bcc})
    for (auto& m : *list) add_rcpt(m.address);
  // 11. A message without recipients (a draft) is addressed to its sender.
  if (built.envelope_to.empty()) add_rcpt(built.envelope_from);
  if (built.bytes.empty() || built.envelope_from.empty()) return R::failure(incomplete_mail_error());
  return R{std::move(built), {}};
}

// Runs the full build but writes the Bcc header, so that the stored bytes still show the blind
// recipients. The envelope is discarded.
Outcome<std::string> build_message_bytes(const Account& account, const OutgoingMail& mail) {
  auto built = build_message(account, mail, true);
  if (!built.ok()) return Outcome<std::string>::failure(built.error);
  return Outcome<std::string>{std::move(built.value->bytes), {}};
}

// ---- classification ----

MailError send_outcome_unknown() {
  return {502, MailErrorKind::Unknown,
          "Versand ungewiss: Die Verbindung zum Postausgangsserver brach nach der Übertragung ab – die Mail wurde "
          "möglicherweise gesendet.",
          {}};
}

// The order of the tests decides the result. An uncertain delivery comes first so that no later
// rule can turn it into a plain failure, and the login codes 530, 534 and 535 come before the
// general treatment of refusals. A 535 thus becomes a rejected login, while a 550 with ordinary
// text becomes a rejected mail.
MailError classify_smtp_error(const SmtpError& e) {
  if (e.after_message) return send_outcome_unknown();
  // As for IMAP: the user learns that encryption was refused, not that the mail was.
  if (e.kind == SmtpErrorKind::StartTls) return e.timed_out ? timed_out() : tls_error(kStartTlsText);
  bool reply = e.kind == SmtpErrorKind::Transient || e.kind == SmtpErrorKind::Permanent;
  if (reply && (e.code == 535 || e.code == 534 || e.code == 530)) return auth_rejected();
  std::string t = e.text;
  for (auto& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  // The words are searched in lower-cased text, including messages raised by this client. When
  // open_smtp finds no usable login method it reports the kind Client, but its text contains
  // "authentication", so the user is told that the login was rejected.
  if (has("authentication") || has("credentials")) return auth_rejected();
  if (e.kind == SmtpErrorKind::Tls || has("certificate"))
    return tls_error("Fehler beim Mailserver (TLS-Zertifikat des Postausgangsservers ungültig)");
  if (e.timed_out) return timed_out();
  if (e.kind == SmtpErrorKind::Permanent || e.kind == SmtpErrorKind::Client)
    return server_error("Versand vom Mailserver abgelehnt");
  if (has("refused")) return server_unreachable("ECONNREFUSED");
  if (has("dns") || has("resolve") || has("no such host")) return server_unreachable("ENOTFOUND");
  // Failures that are neither timeouts nor recognised by their words end here as a reset
  // connection, such as a cut line or a reply that could not be parsed. Only temporary refusals by
  // the server remain for the last line.
  if (e.kind != SmtpErrorKind::Transient) return server_unreachable("ECONNRESET");
  return server_error("Mailserver lehnt den Versand vorübergehend ab");
}

// ---- transport ----

Outcome<SmtpTransport> smtp_transport(const Account& account) {
  using R = Outcome<SmtpTransport>;
  // A name that cannot be checked against a certificate cannot be secured.
  if (!valid_server_name(account.smtp.host) || !mail_tls_config()) {
    // The error is put together by hand and sent through classify_smtp_error, so the user sees the
    // same TLS message as for a handshake that fails.
    SmtpError e;
    e.kind = SmtpErrorKind::Tls;
    e.text = "tls parameters could not be prepared";
    return R::failure(classify_smtp_error(e));
  }
  SmtpTransport t;
  t.host = account.smtp.host;
  t.port = account.smtp.port;
  t.implicit_tls = account.smtp.secure;
  t.user = account.user;
  t.pass = account.pass;
  t.helo_name = local_host_name();
  return R{std::move(t), {}};
}

// ---- the SMTP client ----

namespace {
using Deadline = std::chrono::steady_clock::time_point;

// A code of 0 means that no line has been read yet; read_reply uses this to demand the same code
// on all lines of one reply.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // text after the code and separator
};

// The exception that carries an error through the nested coroutines. smtp_submit and smtp_check
// catch it and return the error as a value.
struct SmtpFailure {
  SmtpError error;
};

[[noreturn]] void fail(SmtpErrorKind kind, std::string text, error_code io = {}, bool timed = false) {
  SmtpError e;
  e.kind = kind;
  e.text = std::move(text);
  e.io = io;
  e.timed_out = timed;
  throw SmtpFailure{std::move(e)};
}

// Shared between one pending operation and its timer handler. fired says that the deadline closed
// the socket; done says that the operation ended first and the handler must not touch the
// connection any more.
struct Watch {
  bool fired = false;
  bool done = false;
};

// One SMTP connection. Each wait is bounded by a watchdog that closes the
// socket when its deadline passes. Used by one task at a time (on a strand).
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  explicit Conn(const asio::any_io_executor& ex) : sock_(ex), timer_(ex) {}
  ~Conn() { shut(); }

  // Connecting and TLS go through the shared connector, which bounds each
  // step by its own deadline.
  asio::awaitable<void> connect(const std::string& host, uint16_t port, Deadline d) {
    try {
      co_await net::connect(sock_, host, port, d);
    } catch (const net::Failure& f) {
      shut();
      fail(SmtpErrorKind::Connection, f.what(), f.ec, f.timed_out);
    }
  }

  asio::awaitable<void> handshake(const std::string& host, Deadline d) {
    try {
      // The socket moves into the TLS stream, and from here on reads, writes and shut() go through
      // tls_. The host name is passed along for the stream's setup.
      tls_ = net::tls_stream(std::move(sock_), host);
      co_await net::handshake(*tls_, d);
    } catch (const net::Failure& f) {
      shut();
      // A timeout is reported as Network instead of Tls, because classify_smtp_error tests for Tls
      // before it looks at timed_out and would otherwise blame the certificate.
      fail(f.timed_out ? SmtpErrorKind::Network : SmtpErrorKind::Tls, f.what(), f.ec, f.timed_out);
    }
    buf_.clear();
  }

  // Bytes received beyond the last reply (must be none before STARTTLS).
  bool pending() const { return !buf_.empty(); }

  // Reads one whole reply. A '-' after the code announces another line and a blank ends the reply,
  // so "250-SIZE" is followed by more and "250 OK" is not; a bare "250" counts as the last line.
  // The deadline covers all lines together, and the limits on size and line count stop a server
  // that never finishes.
  asio::awaitable<Reply> read_reply(Deadline d) {
    Reply r;
    size_t total = 0;
    for (;;) {
      std::string line = co_await read_line(d);
      total += line.size();
      if (total > kMaxReply || r.lines.size() > 1000) fail(SmtpErrorKind::Parse, "reply too long");
      if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        fail(SmtpErrorKind::Parse, "could not parse response");
      int code = std::stoi(line.substr(0, 3));
      if (code < 200 || code > 599 || (r.code && code != r.code)) fail(SmtpErrorKind::Parse, "could not parse response");
      r.code = code;
      char sep = line.size() > 3 ? line[3] : ' ';
      if (sep != ' ' && sep != '-') fail(SmtpErrorKind::Parse, "could not parse response");
      r.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (sep == ' ') co_return r;
    }
  }

  asio::awaitable<void> write(const std::string& data, Deadline d) {
    if (closed_) fail(SmtpErrorKind::Shutdown, "connection closed");
    auto ex = co_await asio::this_coro::executor;
    auto w = arm(d, ex);
    error_code ec;
    if (tls_) co_await asio::async_write(*tls_, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    else co_await asio::async_write(sock_, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    // The watchdog is asked before ec is looked at. When it has closed the socket the operation
    // also ends with an error, and testing ec first would report a network failure instead of a
    // timeout.
    finish(w, SmtpErrorKind::Network);
    if (ec) {
      shut();
      fail(SmtpErrorKind::Network, "network error: " + ec.message(), ec);
    }
  }

  // Can be called repeatedly; errors from a socket that is already closed are ignored. Closing
  // makes pending operations return, and closed_ lets later reads and writes fail at once. No TLS
  // goodbye is sent.
  void shut() {
    closed_ = true;
    error_code ignored;
    lowest().cancel(ignored);
    lowest().close(ignored);
  }

 private:
  static constexpr size_t kMaxLine = 8192;
  static constexpr size_t kMaxReply = 64 * 1024;

  tcp::socket& lowest() { return tls_ ? tls_->next_layer() : sock_; }

  // The handler holds a shared pointer, so the connection must be owned by one and stays alive
  // until the handler has run. Binding it to the coroutine's executor keeps it from running beside
  // the code that reads the flags. Setting a new expiry cancels an earlier wait, so one watch is
  // active at a time.
  std::shared_ptr<Watch> arm(Deadline d, const asio::any_io_executor& ex) {
    auto w = std::make_shared<Watch>();
    timer_.expires_at(d);
    timer_.async_wait(asio::bind_executor(ex, [self = shared_from_this(), w](const error_code& ec) {
      // Cancelling normally delivers an error code here. The done flag covers a handler that was
      // already queued without error when the operation finished; without it a healthy connection
      // would be closed.
      if (ec || w->done) return;
      w->fired = true;
      self->shut();
    }));
    return w;
  }
  void finish_quiet(const std::shared_ptr<Watch>& w) {
    w->done = true;
    timer_.cancel();
  }
  void finish(const std::shared_ptr<Watch>& w, SmtpErrorKind kind) {
    finish_quiet(w);
    if (w->fired) fail(kind == SmtpErrorKind::Tls ? SmtpErrorKind::Network : kind, "timed out",
                       asio::error::timed_out, true);
  }

  // Returns one line without its CRLF and leaves further bytes in buf_. If "250-A" and "250 B"
  // arrive together, the second call answers from the buffer without touching the socket. The
  // length is tested before each read, so a line without an end cannot grow without limit.
  asio::awaitable<std::string> read_line(Deadline d) {
    for (;;) {
      size_t nl = buf_.find("\r\n");
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        co_return line;
      }
      if (buf_.size() > kMaxLine) fail(SmtpErrorKind::Parse, "reply line too long");
      if (closed_) fail(SmtpErrorKind::Shutdown, "connection closed");
      auto ex = co_await asio::this_coro::executor;
      auto w = arm(d, ex);
      error_code ec;
      size_t n = 0;
      if (tls_) n = co_await tls_->async_read_some(asio::buffer(chunk_), asio::redirect_error(asio::use_awaitable, ec));
      else n = co_await sock_.async_read_some(asio::buffer(chunk_), asio::redirect_error(asio::use_awaitable, ec));
      finish(w, SmtpErrorKind::Network);
      if (ec) {
        shut();
        fail(SmtpErrorKind::Network, "network error: " + ec.message(), ec);
      }
      buf_.append(chunk_.data(), n);
    }
  }

  tcp::socket sock_;
  // Null until handshake() has run; its presence selects the encrypted path in write(),
  // read_line() and lowest().
  std::unique_ptr<ssl::stream<tcp::socket>> tls_;
  asio::steady_timer timer_;
  std::string buf_;
  std::array<char, 16384> chunk_{};
  bool closed_ = false;
};

// Each call starts a new time limit, so the limit applies to a single step such as one write or
// one reply, and a long session may take several times as long.
Deadline step_end() { return std::chrono::steady_clock::now() + smtp_timings().step; }

// Joins the reply lines into one text, which classify_smtp_error later searches for words. A 550
// becomes Permanent with "permanent error (550): ...", and a 451 becomes Transient.
[[noreturn]] void reply_failure(const Reply& r) {
  std::string text;
  for (auto& l : r.lines) text += (text.empty() ? "" : " ") + l;
  SmtpError e;
  e.kind = r.code >= 500 ? SmtpErrorKind::Permanent : SmtpErrorKind::Transient;
  e.code = r.code;
  e.text = (r.code >= 500 ? "permanent error (" : "transient error (") + std::to_string(r.code) + "): " + text;
  throw SmtpFailure{std::move(e)};
}

// Sends one command and waits for a reply code from lo to hi. An empty line sends nothing and only
// reads, as needed for the greeting and for the answer after the message data.
asio::awaitable<Reply> expect(Conn& c, const std::string& line, int lo, int hi) {
  if (!line.empty()) {
    std::string data = line + "\r\n";
    co_await c.write(data, step_end());
  }
  Reply r = co_await c.read_reply(step_end());
  if (r.code < lo || r.code > hi) {
    // A 2xx or 3xx code outside the range is not a refusal but a dialogue out of step, for example
    // 250 in answer to DATA, where 354 is expected. It is reported as Parse.
    if (r.code < 400) fail(SmtpErrorKind::Parse, "unexpected reply code " + std::to_string(r.code));
    reply_failure(r);
  }
  co_return r;
}

struct Ehlo {
  std::vector<std::string> keywords;  // upper case, with their arguments
  // The name must match a whole keyword, alone or followed by a blank or '='. "SIZE" matches "SIZE
  // 1000" but not "SIZEX". The name has to be given in upper case, since ehlo() stores the
  // keywords that way.
  bool has(std::string_view name) const {
    for (auto& k : keywords)
      if (k == name || (k.size() > name.size() && k.compare(0, name.size(), name) == 0 &&
                        (k[name.size()] == ' ' || k[name.size()] == '=')))
        return true;
    return false;
  }
  bool auth_offers(std::string_view mech) const {
    for (auto& k : keywords) {
      if (k.rfind("AUTH", 0) != 0 || k.size() < 5 || (k[4] != ' ' && k[4] != '=')) continue;
      // The blanks on both sides make the search match whole words. "AUTH LOGIN PLAIN" becomes "
      // LOGIN PLAIN ", in which " PLAIN " is found, whereas a mechanism that merely contains the
      // word is not.
      std::string rest = " " + k.substr(5) + " ";
      if (rest.find(" " + std::string(mech) + " ") != std::string::npos) return true;
    }
    return false;
  }
};

asio::awaitable<Ehlo> ehlo(Conn& c, const std::string& name) {
  std::string line = "EHLO " + name;
  Reply r = co_await expect(c, line, 250, 250);
  Ehlo e;
  // Starts at 1 because the first line of an EHLO reply is the server's greeting and not an
  // extension.
  for (size_t i = 1; i < r.lines.size(); ++i) {
    std::string k = r.lines[i];
    for (auto& ch : k)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    e.keywords.push_back(k);
  }
  co_return e;
}

std::string b64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Connect, TLS as the transport says, EHLO and AUTH.
asio::awaitable<Ehlo> open_smtp(std::shared_ptr<Conn> c, const SmtpTransport& t) {
  co_await c->connect(t.host, t.port, step_end());
  // With implicit TLS the handshake comes before the greeting is read, since the server speaks
  // only inside the encrypted stream.
  if (t.implicit_tls) co_await c->handshake(t.host, step_end());
  co_await expect(*c, "", 220, 220);
  Ehlo e = co_await ehlo(*c, t.helo_name);
  if (!t.implicit_tls) {
    // Without implicit TLS the upgrade is mandatory. A server that does not offer STARTTLS ends
    // the session here, before the login below could send the password in the clear.
    if (!e.has("STARTTLS")) fail(SmtpErrorKind::StartTls, "starttls is not offered by the server");
    std::optional<SmtpError> refused;
    try {
      co_await expect(*c, "STARTTLS", 220, 220);
    } catch (const SmtpFailure& f) {
      refused = f.error;
    }
    if (refused) {
      // A timeout keeps its own kind, so the user hears about a slow server. Other failures are
      // relabelled as StartTls, which tells the user that encryption failed and not that the mail
      // was refused.
      if (refused->timed_out) throw SmtpFailure{*refused};
      fail(SmtpErrorKind::StartTls, "starttls failed: " + refused->text, refused->io);
    }
    // Bytes that came with the answer would not be protected by TLS.
    if (c->pending()) fail(SmtpErrorKind::StartTls, "unexpected data after starttls");
    co_await c->handshake(t.host, step_end());
    // What the server announced before TLS no longer counts, so its list is replaced by the one
    // sent inside TLS. Servers often offer AUTH only there.
    e = co_await ehlo(*c, t.helo_name);
  }
  if (e.auth_offers("PLAIN")) {
    // The token is an empty authorisation identity, a zero byte, the user, a zero byte and the
    // password. The zero bytes are built with std::string(1, '\0') because a "\0" literal would be
    // read as an empty string.
    std::string token = b64(std::string(1, '\0') + t.user + std::string(1, '\0') + t.pass);
    co_await expect(*c, "AUTH PLAIN " + token, 235, 235);
  } else if (e.auth_offers("LOGIN")) {
    // LOGIN asks twice: each 334 is a prompt, answered first with the user and then with the
    // password, both in base64. 235 confirms the login.
    co_await expect(*c, "AUTH LOGIN", 334, 334);
    co_await expect(*c, b64(t.user), 334, 334);
    co_await expect(*c, b64(t.pass), 235, 235);
  } else {
    fail(SmtpErrorKind::Client, "no compatible authentication mechanism was found");
  }
  co_return e;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A dot at the start of a line is doubled, because a line holding a single dot ends the message.
// ".a" is sent as "..a", and the server removes the extra dot. A missing final CRLF is added
// first, so that the closing dot stands on a line of its own.
std::string dot_stuffed(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 50 + 8);
  bool line_start = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  out += ".\r\n";
  return out;
}

asio::awaitable<void> submit_steps(std::shared_ptr<Conn> c, SmtpTransport t, BuiltMessage m,
                                   std::function<void()> on_accepted) {
  Ehlo e = co_await open_smtp(c, t);
  bool utf8 = !is_ascii(m.envelope_from) ||
              std::any_of(m.envelope_to.begin(), m.envelope_to.end(), [](auto& a) { return !is_ascii(a); });
  std::string from = "MAIL FROM:<" + m.envelope_from + ">";
  // Extensions are named only if the server offers them and the mail needs them: 8BITMIME for
  // non-ASCII message bytes, SMTPUTF8 for a non-ASCII address in the envelope.
  if (e.has("8BITMIME") && !is_ascii(m.bytes)) from += " BODY=8BITMIME";
  if (utf8 && e.has("SMTPUTF8")) from += " SMTPUTF8";
  co_await expect(*c, from, 250, 259);
  // A refused recipient raises a failure before DATA, so in that case the message goes to nobody.
  // The range up to 259 also admits 251, with which a server says that it will forward.
  for (auto& r : m.envelope_to) co_await expect(*c, "RCPT TO:<" + r + ">", 250, 259);
  co_await expect(*c, "DATA", 354, 354);
  co_await c->write(dot_stuffed(m.bytes), step_end());
  try {
    co_await expect(*c, "", 250, 259);
  } catch (SmtpFailure& f) {
    // A refusal is a clear "not sent"; silence or a cut connection is not.
    auto k = f.error.kind;
    if (k != SmtpErrorKind::Transient && k != SmtpErrorKind::Permanent) f.error.after_message = true;
    throw;
  }
  // Runs straight after the acceptance and before QUIT, so the caller's record does not have to
  // wait for a slow or broken goodbye.
  if (on_accepted) on_accepted();
  // The mail is accepted; the answer to QUIT changes nothing.
  try {
    co_await expect(*c, "QUIT", 221, 221);
  } catch (const SmtpFailure&) {
  }
}

asio::awaitable<bool> check_steps(std::shared_ptr<Conn> c, SmtpTransport t) {
  co_await open_smtp(c, t);
  bool noop_ok = true;
  try {
    co_await expect(*c, "NOOP", 250, 250);
  } catch (const SmtpFailure&) {
    noop_ok = false;
  }
  // Unlike in submit_steps, a failing QUIT counts here. If the connection broke during NOOP, this
  // step raises a failure and smtp_check reports an error; a false result comes back only when
  // NOOP failed but QUIT was still answered properly.
  co_await expect(*c, "QUIT", 221, 221);
  co_return noop_ok;
}
}  // namespace

// An empty result means that the server accepted the mail. Transport and message are taken by
// value, so the coroutine owns them while it is suspended. The socket is closed on success and
// after an SmtpFailure alike.
asio::awaitable<std::optional<SmtpError>> smtp_submit(SmtpTransport transport, BuiltMessage message,
                                                       std::function<void()> on_accepted) {
  auto ex = co_await asio::this_coro::executor;
  auto c = std::make_shared<Conn>(ex);
  std::optional<SmtpError> out;
  try {
    co_await submit_steps(c, std::move(transport), std::move(message), std::move(on_accepted));
  } catch (const SmtpFailure& f) {
    out = f.error;
  }
  c->shut();
  co_return out;
}

asio::awaitable<SmtpCheck> smtp_check(SmtpTransport transport) {
  auto ex = co_await asio::this_coro::executor;
  auto c = std::make_shared<Conn>(ex);
  SmtpCheck out;
  try {
    out.noop_ok = co_await check_steps(c, std::move(transport));
  } catch (const SmtpFailure& f) {
    // noop_ok keeps its initial value in this case, so callers have to look at error first, as
    // verify_route does.
    out.error = f.error;
  }
  c->shut();
  co_return out;
}

// ---- routes ----

namespace {
json ok_json() { return json{{"ok", true}}; }

}  // namespace

// Serves both sending and the lookup request. The mail is built before either, because building
// validates it and settles the Message-ID that the records are searched for.
asio::awaitable<Outcome<json>> send_route(json body, Account account) {
  using R = Outcome<json>;
  json mail_value = body.is_object() && body.contains("mail") ? body["mail"] : json(nullptr);
  std::string reader_error;
  auto mail = read_outgoing_mail(mail_value, reader_error);
  if (!mail) co_return R::failure(incomplete_mail_error());
  if (mail->to.empty() && mail->cc.empty() && mail->bcc.empty()) co_return R::failure(incomplete_mail_error());
  // False leaves the Bcc header out of the transmitted bytes, while the blind recipients stay in
  // the envelope.
  auto built = build_message(account, *mail, false);
  if (!built.ok()) co_return R::failure(built.error);
  std::string key = account_key(account);
  std::string message_id = built.value->message_id;
  // "lookup": only whether this Message-ID went out already, by the records.
  std::string sent_path;
  if (body.is_object() && body.contains("sentPath") && body["sentPath"].is_string())
    sent_path = body["sentPath"].get<std::string>();
  // "lookup": only whether this Message-ID went out already (a record of it,
  // or its copy in the sent folder); nothing is sent.
  if (body.is_object() && body.contains("lookup") && body["lookup"] == true) {
    // Without an id from the caller the build has just made up a random one, for which no earlier
    // sending could be found.
    if (!mail->message_id) co_return R::failure(bad_request("Ungültige Message-ID"));
    auto sent = co_await was_sent(account, sent_path, message_id);
    if (!sent.ok()) co_return R::failure(sent.error);
    co_return R{json{{"ok", true}, {"sent", *sent.value}}, {}};
  }
  // A repeat of a mail that went out (its answer lost, the program killed)
  // is not sent again; its copy is filed if it is still missing.
  if (has_send_record(key, message_id)) {
    co_await file_pending_copies(account);
    co_return R{ok_json(), {}};
  }
  auto transport = smtp_transport(account);
  if (!transport.ok()) co_return R::failure(transport.error);
  // Sent, or possibly sent, from the 250 on (or a connection lost after the
  // message): nothing after that point may turn the answer into "not sent",
  // or the caller would send the mail a second time. The record is on disk
  // before anything else happens.
  SendRecord record;
  record.message_id = message_id;
  record.account_key = key;
  record.sent_path = std::move(sent_path);
  // Copied now because the built message is moved into smtp_submit below.
  record.bytes = built.value->bytes;
  bool recorded = false;
  // May be called twice but writes once: first by smtp_submit on acceptance, then again below for
  // the case where that call did not happen. The references stay valid because this coroutine
  // waits for smtp_submit to finish. Without a record directory nothing is written.
  auto write_record = [&record, &recorded] {
    if (recorded) return;
    recorded = true;
    record.sent_at = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    if (send_record_dir()) write_send_record(record);
  };
  auto failed = co_await smtp_submit(std::move(*transport.value), std::move(*built.value), write_record);
  // A definite refusal or a failure before the message was handed over leaves no record, so the
  // caller can try the same mail again.
  if (failed && !failed->after_message) co_return R::failure(classify_smtp_error(*failed));
  // Has an effect only when the connection failed after the message, where the acceptance callback
  // did not run. Recording the mail here prevents a repeat from delivering it twice; the copy is
  // filed as well, and the answer still says that the outcome is uncertain.
  write_record();
  co_await file_sent_copy(account, std::move(record));
  if (failed) co_return R::failure(send_outcome_unknown());
  co_return R{ok_json(), {}};
}

// Tests the IMAP side first and passes its failure on unchanged, so SMTP is contacted only after
// IMAP has worked. Success needs both logins and an accepted NOOP.
asio::awaitable<Outcome<json>> verify_route(json body, Account account) {
  using R = Outcome<json>;
  auto imap_side = co_await run_with_session("verify", body, account);
  if (!imap_side.ok()) co_return imap_side;
  auto transport = smtp_transport(account);
  if (!transport.ok()) co_return R::failure(transport.error);
  SmtpCheck check = co_await smtp_check(std::move(*transport.value));
  if (check.error) co_return R::failure(classify_smtp_error(*check.error));
  if (!check.noop_ok) co_return R::failure(server_unreachable("ECONNRESET"));
  co_return R{ok_json(), {}};
}

}  // namespace quorvel::mail
