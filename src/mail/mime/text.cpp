// The shared text helpers of the incoming-mail decoders (see text.h).
#include "mail/mime/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quorvel::mail::mime_text {

namespace {
// The code point that starts at `i` of a UTF-8 text (our own, valid texts),
// and the length of its sequence.
UChar32 next_cp(std::string_view s, size_t i, size_t& len) {
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  len = static_cast<size_t>(at) - i;
  return c;
}

}  // namespace

bool is_space_at(std::string_view s, size_t i, size_t& len) {
  UChar32 c = next_cp(s, i, len);
  return c >= 0 && u_isUWhiteSpace(c);
}

// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  size_t len = 0;
  while (start < s.size() && is_space_at(s, start, len)) start += len;
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    if (!is_space_at(s, p, len) || p + len != end) break;
    end = p;
  }
  return s.substr(start, end - start);
}

// Splits at runs of Unicode white space and joins the words with one space.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  size_t i = 0;
  bool pending = false;
  while (i < s.size()) {
    size_t len = 0;
    if (is_space_at(s, i, len)) {
      pending = true;
      i += len;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  size_t p = 0;
  while ((p = s.find(what, p)) != std::string::npos) {
    s.replace(p, what.size(), with);
    p += with.size();
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quorvel::mail::mime_text
