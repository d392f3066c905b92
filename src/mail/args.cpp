/*
 * Reads single fields out of a route's JSON body and encodes text as IMAP string arguments. The
 * body readers share one lookup and treat an absent, empty or wrongly typed field alike. The IMAP
 * writers refuse line breaks and NUL first, then choose between quoting and a literal.
 */
#include "mail/args.h"

namespace quorvel::mail {
using json = nlohmann::ordered_json;

namespace {
MailError missing(const char* key) { return bad_request(std::string("Feld „") + key + "“ fehlt"); }
// The pointer leads into `body` and is valid only as long as that is. A body that is not an object
// has no members.
const json* member(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}
// The explicit length 3 keeps the NUL in the set; as a plain C string it would end before it.
bool has_bad_char(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }
}  // namespace

Outcome<std::string> body_str(const json& body, const char* key) {
  const json* v = member(body, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty())
    return Outcome<std::string>::failure(missing(key));
  return {v->get<std::string>(), {}};
}

Outcome<uint32_t> body_u32(const json& body, const char* key) {
  const json* v = member(body, key);
  if (v && v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX)
    return {static_cast<uint32_t>(v->get<uint64_t>()), {}};
  // Covers integers stored as signed. An unsigned value that was too large above also arrives here
  // and fails the range again.
  if (v && v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= int64_t{UINT32_MAX})
    return {static_cast<uint32_t>(v->get<int64_t>()), {}};
  return Outcome<uint32_t>::failure(missing(key));
}

std::optional<std::string> body_opt_str(const json& body, const char* key) {
  const json* v = member(body, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> quoted_string(const std::string& text) {
  if (has_bad_char(text)) return std::nullopt;
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The literal announces bytes, not characters: "ü" becomes {2+}, a line break and its two bytes.
// Without `literal_plus`, non-ASCII text is quoted with its bytes unchanged.
std::optional<std::string> imap_string(const std::string& text, bool literal_plus) {
  if (has_bad_char(text)) return std::nullopt;
  bool ascii = true;
  for (unsigned char c : text) ascii &= c < 0x80;
  if (ascii || !literal_plus) return quoted_string(text);
  return "{" + std::to_string(text.size()) + "+}\r\n" + text;
}

}  // namespace quorvel::mail
