// Reading one message: the reader's body answer, the attachment list, one
// decoded attachment and the raw message. Every FETCH uses BODY.PEEK, so
// reading never marks a message read.
#include <algorithm>
#include <mutex>

#include <gmime/gmime.h>
#include <openssl/evp.h>

#include "base/text.h"
#include "mail/routes/message_routes.h"
#include "mail/routes/messages.h"
#include "mail/mime/mime.h"
#include "mail/wire.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;

// ---- base64 ----

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  size_t done = 0;
  // EVP_EncodeBlock takes an int length: encode in pieces of whole groups.
  constexpr size_t kPiece = 3u << 20;
  for (size_t b = 0; b < bytes.size(); b += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - b);
    done += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + done),
                                                reinterpret_cast<const unsigned char*>(bytes.data() + b),
                                                static_cast<int>(n)));
  }
  out.resize(done);
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      // Only the last one or two characters may be padding.
      if (i + 2 < text.size()) return std::nullopt;
      ++pad;
    } else if (!alpha || pad > 0) {
      return std::nullopt;
    }
  }
  std::string out((text.size() / 4) * 3, '\0');
  size_t done = 0;
  constexpr size_t kPiece = 4u << 20;
  for (size_t b = 0; b < text.size(); b += kPiece) {
    size_t n = std::min(kPiece, text.size() - b);
    int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + done),
                              reinterpret_cast<const unsigned char*>(text.data() + b), static_cast<int>(n));
    if (got < 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  out.resize(done - pad);
  return out;
}

// ---- the reader's body ----

namespace {
std::string header_block(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) end = raw.find("\n\n");
  return end == std::string::npos ? raw : raw.substr(0, end);
}

std::string utf8_text(std::string_view bytes) { return decode_charset(bytes, "utf-8"); }

// What the reader's body was read from: damaged mail (a multipart without
// boundary, base64 that does not decode, undeclared 8-bit text that is not
// UTF-8) is read as far as it goes and marked, so that the reader can offer
// the original beside the text.
struct BodyRead {
  bool damaged = false;
};

std::string stream_bytes(GMimeStream* stream) {
  if (!stream) return "";
  g_mime_stream_reset(stream);
  GMimeStream* mem = g_mime_stream_mem_new();
  g_mime_stream_write_to_stream(stream, mem);
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
  g_object_unref(mem);
  return bytes;
}

// Whether base64 text holds more than its alphabet, line breaks and the
// final padding: the decoder then reads what it can.
bool odd_base64(std::string_view text) {
  size_t end = text.find_last_not_of(" \t\r\n");
  for (size_t i = 0; end != std::string_view::npos && i <= end; ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (alpha || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=' && text.find_first_not_of("=", i) > end) break;  // the padding at the end
    return true;
  }
  return false;
}

// Encoded bytes of a part to text: the transfer encoding decoded by the
// same lenient decoders as the preview, then the charset as the preview
// reads it (decode_text_part).
std::string decode_part_bytes(const std::string& encoded, std::string_view encoding, const char* charset, BodyRead& read) {
  std::string name = ascii_lower(encoding);
  if (name == "base64" && odd_base64(encoded)) read.damaged = true;
  bool guessed = false;
  std::string text = decode_text_part(decode_transfer_encoding(encoded, name), charset ? charset : "", &guessed);
  if (guessed) read.damaged = true;
  return text;
}

// The decoded text of a leaf part.
std::string part_text(GMimePart* part, BodyRead& read) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return "";
  std::string encoded = stream_bytes(g_mime_data_wrapper_get_stream(content));
  GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  const char* name = encoding == GMIME_CONTENT_ENCODING_DEFAULT ? "7bit" : g_mime_content_encoding_to_string(encoding);
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  return decode_part_bytes(encoded, name ? name : "7bit", charset, read);
}

struct BodyParts {
  std::vector<GMimePart*> html;
  std::vector<GMimePart*> text;
  // Multiparts without a boundary: their whole content is one text part.
  std::vector<GMimeMultipart*> unbounded;
};

// Text leaves in document order, attachments and attached messages left out.
void collect_body_parts(GMimeObject* object, BodyParts& out, unsigned depth) {
  if (!object || depth > kMaxPartDepth) return;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multi = GMIME_MULTIPART(object);
    int n = g_mime_multipart_get_count(multi);
    if (n == 0 && !g_mime_object_get_content_type_parameter(object, "boundary")) {
      out.unbounded.push_back(multi);
      return;
    }
    for (int i = 0; i < n; ++i) collect_body_parts(g_mime_multipart_get_part(multi, i), out, depth + 1);
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  if (g_mime_part_is_attachment(part)) return;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return;
  if (g_mime_content_type_is_type(type, "text", "html")) out.html.push_back(part);
  else if (g_mime_content_type_is_type(type, "text", "plain")) out.text.push_back(part);
}

// A multipart whose parts cannot be found: everything the parser kept of
// it (all of its content) read as one text part.
std::string unbounded_text(GMimeMultipart* multi, BodyRead& read) {
  const char* kept = g_mime_multipart_get_prologue(multi);
  std::string bytes = kept ? kept : "";
  const char* encoding = g_mime_object_get_header(GMIME_OBJECT(multi), "Content-Transfer-Encoding");
  std::string name = encoding ? std::string(encoding) : "7bit";
  size_t b = name.find_first_not_of(" \t"), e = name.find_last_not_of(" \t\r\n");
  name = b == std::string::npos ? "7bit" : name.substr(b, e - b + 1);
  read.damaged = true;
  return decode_part_bytes(bytes, name, g_mime_object_get_content_type_parameter(GMIME_OBJECT(multi), "charset"), read);
}
}  // namespace

json message_body_json(const std::string& raw) {
  json out;
  BodyRead read;
  GMimeMessage* message = parse_message(raw);
  if (!message) {
    out["contentType"] = "text";
    out["content"] = utf8_text(raw);
  } else {
    BodyParts parts;
    GMimeObject* root = g_mime_message_get_mime_part(message);
    collect_body_parts(root, parts, 0);
    // A signed mail (its signature is no attachment to the list): the reader
    // checks the signature and lists what else it carries.
    if (GMimeContentType* type = root ? g_mime_object_get_content_type(root) : nullptr;
        type && (g_mime_content_type_is_type(type, "multipart", "signed") ||
                 g_mime_content_type_is_type(type, "application", "pkcs7-mime") ||
                 g_mime_content_type_is_type(type, "application", "x-pkcs7-mime")))
      out["signed"] = true;
    std::string html = parts.html.empty() ? std::string() : part_text(parts.html.front(), read);
    if (!html.empty()) {
      out["contentType"] = "html";
      out["content"] = std::move(html);
    } else {
      std::string text;
      for (size_t i = 0; i < parts.text.size(); ++i) {
        if (i > 0) text += '\n';
        text += part_text(parts.text[i], read);
      }
      for (GMimeMultipart* multi : parts.unbounded) {
        if (!text.empty()) text += '\n';
        text += unbounded_text(multi, read);
      }
      out["contentType"] = "text";
      out["content"] = std::move(text);
    }
    g_object_unref(message);
  }
  if (read.damaged) out["damaged"] = true;
  std::string block = utf8_text(header_block(raw));
  struct Key {
    const char* header;
    const char* key;
  } keys[] = {{"List-Unsubscribe", "listUnsubscribe"},
              {"List-Unsubscribe-Post", "listUnsubscribePost"},
              {"Authentication-Results", "authResults"},
              {"Reply-To", "replyTo"},
              {"References", "references"}};
  for (auto& k : keys) {
    auto value = find_header(block, k.header);
    if (!value) continue;
    out[k.key] = std::string(k.key) == "references" ? truncate_chars(*value, kMaxReferencesChars) : *value;
  }
  return out;
}

bool valid_part_number(const std::string& part) {
  if (part.empty()) return false;
  bool group = false;
  for (char c : part) {
    if (c >= '0' && c <= '9') {
      group = true;
    } else if (c == '.' && group) {
      group = false;
    } else {
      return false;
    }
  }
  return group;
}

// ---- routes ----

namespace {
// Leading zeros dropped in every group ("01.2" -> "1.2"): the form servers
// answer in and the structure is numbered by.
std::string canonical_part(const std::string& part) {
  std::string out;
  size_t b = 0;
  for (;;) {
    size_t e = part.find('.', b);
    std::string group = part.substr(b, e == std::string::npos ? std::string::npos : e - b);
    size_t z = group.find_first_not_of('0');
    if (!out.empty()) out += '.';
    out += z == std::string::npos ? "0" : group.substr(z);
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return out;
}

// The record of exactly this UID out of "UID FETCH {uid} {items}".
asio::awaitable<Outcome<std::optional<imap::FetchRecord>>> fetch_uid(MailSession& session, uint32_t uid,
                                                                      std::string items) {
  using R = Outcome<std::optional<imap::FetchRecord>>;
  auto r = co_await uid_fetch(session, std::to_string(uid), std::move(items));
  if (!r.ok()) co_return R::failure(r.error);
  for (auto& rec : *r.value)
    if (rec.uid && *rec.uid == uid) co_return R{std::optional<imap::FetchRecord>(std::move(rec)), {}};
  co_return R{std::optional<imap::FetchRecord>(), {}};
}

const imap::Section* section_named(const imap::FetchRecord& r, const std::string& name) {
  for (auto& s : r.sections)
    if (s.name == name) return &s;
  return nullptr;
}

struct Target {
  std::string path;
  uint32_t uid = 0;
};

Outcome<Target> read_target(const json& body) {
  auto path = body_str(body, "path");
  if (!path.ok()) return Outcome<Target>::failure(path.error);
  auto uid = body_u32(body, "uid");
  if (!uid.ok()) return Outcome<Target>::failure(uid.error);
  return {Target{*path.value, *uid.value}, {}};
}

json base64_json(std::string_view bytes) { return json{{"contentBase64", base64_encode(bytes)}}; }

// Whether a decoded size the server told fits the part's encoded size. Some
// servers miscount parts after undeclared 8-bit text elsewhere in the mail;
// such an answer is dropped for the structure's estimate. Base64 decodes to
// three quarters of its characters, which are the encoded octets less line
// breaks (lines of 64 characters and more); quoted-printable to between a
// third and all of them.
// The part of a structure by its number (attached messages entered as the
// numbering enters them); null when there is none.
const imap::BodyStructure* part_at(const imap::BodyStructure& root, const std::string& number) {
  auto pieces = split_part_number(number);
  if (pieces.empty() || pieces.size() != static_cast<size_t>(std::count(number.begin(), number.end(), '.')) + 1)
    return nullptr;
  auto child = [](const imap::BodyStructure& p, uint32_t n) -> const imap::BodyStructure* {
    return n >= 1 && n <= p.parts.size() ? &p.parts[n - 1] : nullptr;
  };
  const imap::BodyStructure* node = root.multipart ? child(root, pieces[0]) : (pieces[0] == 1 ? &root : nullptr);
  for (size_t i = 1; node && i < pieces.size(); ++i) {
    if (!node->multipart && node->parts.size() == 1) {  // an attached message: its body
      const imap::BodyStructure& body = node->parts[0];
      node = body.multipart ? child(body, pieces[i]) : (pieces[i] == 1 ? &body : nullptr);
    } else {
      node = node->multipart ? child(*node, pieces[i]) : nullptr;
    }
  }
  return node;
}

bool plausible_decoded_size(const imap::BodyStructure& root, const std::string& part, uint64_t decoded) {
  const imap::BodyStructure* node = part_at(root, part);
  if (!node) return false;
  uint64_t octets = node->size;
  std::string encoding = transfer_encoding_name(node->encoding);
  if (encoding == "base64") return decoded * 4 <= octets * 3 && decoded * 4 + 8 >= (octets * 64 / 66) * 3;
  if (encoding == "quoted-printable") return decoded <= octets && decoded * 3 >= octets;
  return decoded == octets;
}
}  // namespace

namespace {
constexpr uint64_t kSizeProbeBytes = 200;

// The decoded size of base64 text from its first and last bytes: mail
// programs wrap it in lines of one length, so the line length, the length
// of the last line and its padding give the count of characters. None when
// the text is not wrapped that evenly.
std::optional<uint64_t> base64_size_from_ends(std::string_view head, std::string_view tail, uint64_t octets) {
  auto alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  };
  size_t end = tail.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  uint64_t trailing = tail.size() - end - 1;
  std::string_view body = tail.substr(0, end + 1);
  size_t padding = 0;
  while (padding < 2 && padding < body.size() && body[body.size() - 1 - padding] == '=') ++padding;
  uint64_t chars = 0;
  if (octets <= kSizeProbeBytes) {
    for (char c : body) chars += alphabet(c) ? 1 : 0;
  } else {
    size_t br = head.find_first_of("\r\n");
    uint64_t eol = br != std::string_view::npos && head.compare(br, 2, "\r\n") == 0 ? 2 : 1;
    size_t last_break = body.find_last_of("\r\n");
    if (br == std::string_view::npos || last_break == std::string_view::npos) {
      // One long line.
      if (br != std::string_view::npos || last_break != std::string_view::npos) return std::nullopt;
      chars = octets - trailing;
    } else {
      uint64_t line = br, last = body.size() - last_break - 1;
      if (line == 0 || last == 0 || last > line || octets < last + trailing) return std::nullopt;
      uint64_t rest = octets - last - trailing;
      if (rest % (line + eol) != 0) return std::nullopt;
      chars = rest / (line + eol) * line + last;
    }
  }
  if (chars % 4 != 0) return std::nullopt;
  return chars / 4 * 3 - padding;
}
}  // namespace

// The structure gives encoded sizes (base64 counts a third more and its
// line breaks): the decoded ones instead, from the ends of each base64
// part, and for quoted-printable from the server where it can tell.
asio::awaitable<std::optional<MailError>> decoded_sizes(MailSession& session, uint32_t uid,
                                                         const imap::BodyStructure& root,
                                                         std::vector<AttachmentInfo>& infos) {
  std::string items;
  for (auto& a : infos) {
    const imap::BodyStructure* node = part_at(root, a.id);
    if (!node || node->multipart) continue;
    std::string encoding = transfer_encoding_name(node->encoding);
    if (encoding == "base64" && node->size > 0) {
      items += " BODY.PEEK[" + a.id + "]<0." + std::to_string(kSizeProbeBytes) + ">";
      if (node->size > kSizeProbeBytes)
        items += " BODY.PEEK[" + a.id + "]<" + std::to_string(node->size - kSizeProbeBytes) + "." +
                 std::to_string(kSizeProbeBytes) + ">";
    } else if (encoding == "quoted-printable" && session.binary) {
      items += " BINARY.SIZE[" + a.id + "]";
    }
  }
  if (items.empty()) co_return std::nullopt;
  auto fetched = co_await fetch_uid(session, uid, "(UID" + items + ")");
  if (!fetched.ok()) {
    // A refusal keeps the estimates; a lost connection ends the route.
    if (fetched.error.kind == MailErrorKind::Connect || fetched.error.kind == MailErrorKind::Tls) co_return fetched.error;
    co_return std::nullopt;
  }
  if (!*fetched.value) co_return std::nullopt;
  const imap::FetchRecord& r = **fetched.value;
  for (auto& a : infos) {
    const imap::BodyStructure* node = part_at(root, a.id);
    if (!node) continue;
    std::string encoding = transfer_encoding_name(node->encoding);
    if (encoding == "base64") {
      const imap::Section *head = nullptr, *tail = nullptr;
      for (auto& sec : r.sections) {
        if (sec.name != "BODY[" + a.id + "]" || !sec.bytes) continue;
        if (sec.origin.value_or(0) == 0) head = &sec;
        else tail = &sec;
      }
      if (!head) continue;
      if (!tail) tail = head;
      if (auto size = base64_size_from_ends(*head->bytes, *tail->bytes, node->size)) a.size = *size;
    } else {
      for (auto& [part, size] : r.binary_sizes)
        if (part == a.id && plausible_decoded_size(root, part, size)) a.size = size;
    }
  }
  co_return std::nullopt;
}

asio::awaitable<Outcome<json>> content_route(MailSession& session, std::string route, json body) {
  using R = Outcome<json>;
  auto target = read_target(body);
  if (!target.ok()) co_return R::failure(target.error);
  std::string part;
  if (route == "attachment") {
    auto p = body_str(body, "part");
    if (!p.ok()) co_return R::failure(p.error);
    if (!valid_part_number(*p.value)) co_return R::failure(bad_request("Ungültige Teilnummer"));
    part = canonical_part(*p.value);
  }
  uint32_t uid = target.value->uid;
  auto sel = co_await select_folder(session, target.value->path, false);
  if (!sel.ok()) co_return R::failure(sel.error);

  if (route == "body") {
    // At most the first 25 MiB of the message are read for the reader: a
    // larger message shows what fits instead of exhausting memory.
    auto rec = co_await fetch_uid(session, uid, "(UID BODY.PEEK[]<0." + std::to_string(kMaxRawBytes) + ">)");
    if (!rec.ok()) co_return R::failure(rec.error);
    const imap::Section* s = *rec.value ? section_named(**rec.value, "BODY[]") : nullptr;
    if (!s || !s->bytes) co_return R::failure(message_not_found());
    co_return R{message_body_json(*s->bytes), {}};
  }
  if (route == "attachments") {
    auto rec = co_await fetch_uid(session, uid, "(UID BODYSTRUCTURE)");
    if (!rec.ok()) co_return R::failure(rec.error);
    std::vector<AttachmentInfo> infos;
    if (*rec.value && (*rec.value)->body_structure) infos = attachment_infos(*(*rec.value)->body_structure);
    if (!infos.empty()) {
      auto sized = co_await decoded_sizes(session, uid, *(*rec.value)->body_structure, infos);
      if (sized) co_return R::failure(*sized);
    }
    json list = json::array();
    for (auto& a : infos) list.push_back(write_attachment_info(a));
    co_return R{std::move(list), {}};
  }
  if (route == "attachment") {
    auto rec = co_await fetch_uid(session, uid, "(UID BODYSTRUCTURE BODY.PEEK[" + part + "])");
    if (!rec.ok()) co_return R::failure(rec.error);
    if (!*rec.value) co_return R::failure(message_not_found());
    const imap::FetchRecord& r = **rec.value;
    const imap::Section* s = section_named(r, "BODY[" + part + "]");
    std::string content = s && s->bytes ? *s->bytes : std::string();
    std::string encoding = "7bit";
    if (r.body_structure)
      if (auto e = part_transfer_encoding(*r.body_structure, part)) encoding = *e;
    co_return R{base64_json(decode_transfer_encoding(content, encoding)), {}};
  }
  // raw: the size first, so an oversized message is never transferred.
  auto sized = co_await fetch_uid(session, uid, "(UID RFC822.SIZE)");
  if (!sized.ok()) co_return R::failure(sized.error);
  if (!*sized.value) co_return R::failure(message_not_found());
  if ((*sized.value)->size && *(*sized.value)->size > kMaxRawBytes)
    co_return R::failure(server_error("Nachricht zu groß"));
  auto rec = co_await fetch_uid(session, uid, "(UID BODY.PEEK[])");
  if (!rec.ok()) co_return R::failure(rec.error);
  const imap::Section* s = *rec.value ? section_named(**rec.value, "BODY[]") : nullptr;
  if (!s || !s->bytes) co_return R::failure(message_not_found());
  co_return R{base64_json(*s->bytes), {}};
}

}  // namespace quorvel::mail
