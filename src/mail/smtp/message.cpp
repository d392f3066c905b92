// The outgoing message: the addresses the page sends, and the MIME message built from an OutgoingMail. GMime does the
// structure, boundaries and transfer encodings; the header values that GMime
// would write unsafely (text that looks like encoded words, long quoted
// names, RFC 2231 file names) are written here by hand. Nothing in this file
// speaks to a server.
#include <gmime/gmime.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>

#include "mail/message_id.h"
#include "mail/mime/mime.h"
#include "mail/mime/text.h"
#include "mail/smtp/local_host.h"
#include "mail/smtp/smtp.h"

namespace quorvel::mail {

namespace {
using mime_text::is_space_at;

std::string trim(std::string_view s) {
  size_t len = 0;
  size_t start = 0;
  while (start < s.size() && is_space_at(s, start, len)) start += len;
  size_t end = start;
  size_t last_end = start;
  while (end < s.size()) {
    bool sp = is_space_at(s, end, len);
    end += len;
    if (!sp) last_end = end;
  }
  return std::string(s.substr(start, last_end - start));
}
}  // namespace

// ---- addresses ----

namespace {
bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 (RFC 6531)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~.").find(static_cast<char>(c)) != std::string_view::npos;
}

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

bool valid_domain(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  if (d.front() == '[') {
    if (d.back() != ']') return false;
    std::string inner(d.substr(1, d.size() - 2));
    in_addr a4{};
    in6_addr a6{};
    if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, &a6) == 1;
    return inet_pton(AF_INET, inner.c_str(), &a4) == 1;
  }
  size_t start = 0;
  for (;;) {
    size_t dot = d.find('.', start);
    std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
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
  size_t at = a.rfind('@');
  if (at == std::string_view::npos) return false;
  return valid_local_part(a.substr(0, at)) && valid_domain(a.substr(at + 1));
}

// Header text from the page: line breaks and other control characters become
// blanks, so that nothing the page sends can end a header line.
std::string header_text(std::string_view s) {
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
      if (ch < 0) clean += "\xEF\xBF\xBD";
      else clean.append(out, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    out = std::move(clean);
  }
  return out;
}
}  // namespace

Outcome<Mailbox> parse_mailbox(const WireAddress& a) {
  std::string address = trim(a.address);
  if (!valid_address(address))
    return Outcome<Mailbox>::failure(bad_request("Ungültige Adresse: " + a.address));
  std::string name = trim(header_text(a.name));
  Mailbox m;
  m.address = address;
  if (!name.empty() && name != address) m.name = name;
  return Outcome<Mailbox>{m, {}};
}

MailError incomplete_mail_error() { return bad_request("Mail unvollständig"); }

// ---- building ----

namespace {
std::string random_token(size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < n) {
    unsigned char buf[64];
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
      if (i < t.size() - 2) return std::nullopt;
      ++pad;
    } else if (!alpha || pad > 0) {
      return std::nullopt;
    }
  }
  if (pad > 2) return std::nullopt;
  out.assign(reinterpret_cast<char*>(raw.data()), static_cast<size_t>(n) - pad);
  return out;
}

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
  head = head.substr(0, head.find(';'));
  size_t slash = head.find('/');
  if (slash == std::string_view::npos) return nullptr;
  std::string type = trim(head.substr(0, slash)), sub = trim(head.substr(slash + 1));
  if (!is_token(type) || !is_token(sub)) return nullptr;
  return g_mime_content_type_parse(nullptr, t.c_str());
}

GMimePart* make_part(GMimeContentType* type, const std::string& bytes, GMimeContentEncoding encoding) {
  GMimePart* part = g_mime_part_new();
  g_mime_object_set_content_type(GMIME_OBJECT(part), type);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, wrapper);
  g_object_unref(wrapper);
  g_object_unref(stream);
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
  std::string raw;
  size_t i = 0;
  do {
    size_t end = std::min(text.size(), i + 45);
    while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string chunk = text.substr(i, end - i);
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
    std::string word = text.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
    if (word.size() > 900) return encoded_raw(text);  // too long to fold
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
  InternetAddress* a = internet_address_mailbox_new(m.name ? m.name->c_str() : nullptr, m.address.c_str());
  internet_address_list_add(list, a);
  g_object_unref(a);
}

// One mailbox as header text. A name that needs it becomes encoded words of
// our own (so that no reader can ever decode it into a line break or an
// address); every other form, and the address itself, is GMime's.
std::string mailbox_text(const Mailbox& m) {
  bool own = m.name && needs_own_encoding(*m.name, 60);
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
  std::string current = "utf-8''";
  for (unsigned char c : value) {
    std::string piece;
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
      piece = std::string(1, static_cast<char>(c));
    else
      piece = std::string{'%', kHex[c >> 4], kHex[c & 15]};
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

Outcome<BuiltMessage> build_message(const Account& account, const OutgoingMail& mail, bool keep_bcc) {
  using R = Outcome<BuiltMessage>;
  ensure_gmime();
  // 1. Sender.
  WireAddress sender_in;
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
      if (!m.ok()) return R::failure(m.error);
      pair.second->push_back(*m.value);
    }
  }
  // 6-7. Reply id and references.
  std::optional<std::string> reply_id;
  if (mail.in_reply_to && is_valid_message_id(*mail.in_reply_to)) reply_id = *mail.in_reply_to;
  std::vector<std::string> refs;
  auto add_ref = [&](const std::string& id) {
    if (std::find(refs.begin(), refs.end(), id) == refs.end()) refs.push_back(id);
  };
  if (mail.references)
    for (auto& id : message_id_list(*mail.references))
      if (is_valid_message_id(id)) add_ref(id);
  if (reply_id) add_ref(*reply_id);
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
  struct Prepared {
    const OutAttachment* in;
    std::string cid;
    std::string bytes;
  };
  std::vector<Prepared> inline_parts, file_parts;
  for (auto& a : mail.attachments) {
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

Outcome<std::string> build_message_bytes(const Account& account, const OutgoingMail& mail) {
  auto built = build_message(account, mail, true);
  if (!built.ok()) return Outcome<std::string>::failure(built.error);
  return Outcome<std::string>{std::move(built.value->bytes), {}};
}

}  // namespace quorvel::mail
