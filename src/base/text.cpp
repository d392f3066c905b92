// The shared text helpers (see text.h). The UTF-8 checks are written by hand
// for speed on the hot paths (every Exchange answer, every summary header);
// code points and lower case go through ICU.
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace quorvel {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {
// Length of the sequence a lead byte announces (0: no lead byte), and the
// range its second byte must lie in.
std::size_t sequence_length(unsigned char b) {
  return b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
}
unsigned char second_low(unsigned char b) { return b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80; }
unsigned char second_high(unsigned char b) { return b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF; }
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence_length(b);
    if (n == 0 || i + n > s.size()) return false;
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < second_low(b) || b1 > second_high(b)) return false;
    for (std::size_t k = 2; k < n; ++k)
      if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return false;
    i += n;
  }
  return true;
}

std::string to_text_lossy(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    std::size_t n = sequence_length(b);
    // The longest valid prefix of the sequence is one replaced subpart.
    std::size_t good = n == 0 ? 0 : 1;
    if (n > 0 && i + 1 < s.size()) {
      auto b1 = static_cast<unsigned char>(s[i + 1]);
      if (b1 >= second_low(b) && b1 <= second_high(b)) {
        good = 2;
        while (good < n && i + good < s.size() && is_continuation(static_cast<unsigned char>(s[i + good]))) ++good;
      }
    }
    if (n > 0 && good == n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += kReplacementChar;
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

char32_t next_code_point_bytewise(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return i += 1, b;
  std::size_t n = sequence_length(b);
  bool ok = n > 0 && i + n <= s.size();
  if (ok) {
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    ok = b1 >= second_low(b) && b1 <= second_high(b);
    for (std::size_t k = 2; ok && k < n; ++k) ok = is_continuation(static_cast<unsigned char>(s[i + k]));
  }
  if (!ok) {
    i += 1;
    return 0xFFFD;
  }
  char32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

std::string scrub_utf8_bytewise(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = next_code_point_bytewise(s, i);
    // A U+FFFD that was in the text stays as its bytes; a replaced byte is one byte.
    if (c == 0xFFFD && i == start + 1) out += kReplacementChar;
    else out.append(s.substr(start, i - start));
  }
  return out;
}

std::u32string code_points(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  std::u32string out;
  out.reserve(static_cast<std::size_t>(u.length()));
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::string trim_unicode_space(std::string_view utf8) {
  std::u32string cps = code_points(utf8);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(cps[begin]))) ++begin;
  while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(cps[end - 1]))) --end;
  return from_code_points(std::u32string_view(cps).substr(begin, end - begin));
}

std::string from_code_points(std::u32string_view cps) {
  std::string out;
  icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(cps.data()), static_cast<int32_t>(cps.size()))
      .toUTF8String(out);
  return out;
}

std::string unicode_lower(std::string_view utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}

}  // namespace quorvel
