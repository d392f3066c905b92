// Text helpers every area of the native half shares: UTF-8 writing, checking
// and repair, ASCII case, Unicode code points and lower case, and cutting text
// by characters. Each existed two or three times in the tree before (the mail
// decoders, the Exchange proxy, the policy file, the process snapshots); here
// they are written once, and the areas call these.
//
// Two repairs of ill-formed UTF-8 exist on purpose, because their readers
// differ: to_text_lossy replaces each maximal ill-formed subpart with one
// U+FFFD (the Encoding Standard's decoder and ICU's reading, which the page and
// the web view also use), scrub_utf8_bytewise replaces each byte that starts no
// well-formed sequence (the older reading of the IMAP summary headers, the
// folder path encoder and DNS names, kept as it is).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// ---- UTF-8 ----

// U+FFFD as UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Whether the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Each maximal ill-formed subpart becomes one U+FFFD; well-formed text comes
// back unchanged.
std::string to_text_lossy(std::string_view bytes);

// The code point at byte `i`, advancing `i` past it; a byte that starts no
// well-formed sequence gives U+FFFD and advances one byte. `i` < size.
char32_t next_code_point_bytewise(std::string_view s, std::size_t& i);
// Each byte that starts no well-formed sequence becomes U+FFFD.
std::string scrub_utf8_bytewise(std::string_view bytes);

// ---- code points ----

// The code points of UTF-8 text, read as to_text_lossy reads it.
std::u32string code_points(std::string_view utf8);
// UTF-8 of code points (scalar values, as code_points gives them).
std::string from_code_points(std::u32string_view cps);

// Full Unicode lower-casing, not tailored to a language (ICU root); ill-formed
// input is read as to_text_lossy reads it.
std::string unicode_lower(std::string_view utf8);

// Without the Unicode white space (White_Space property) at both ends;
// ill-formed input is read as to_text_lossy reads it.
std::string trim_unicode_space(std::string_view utf8);

// ---- ASCII case ----

inline char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// A..Z become a..z; every other byte stays.
std::string ascii_lower(std::string_view s);
// Equal after ascii_lower.
bool ascii_iequals(std::string_view a, std::string_view b);

// ---- cutting ----

namespace detail {
// Length in bytes of the UTF-8 sequence that starts at `i`; a byte that starts no
// well-formed sequence counts as a character of its own, so the cut never lands
// inside a valid character.
inline std::size_t utf8_step(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (len == 1 || i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}
}  // namespace detail

// The first `n` characters (Unicode scalar values) of `text`; the whole text when it
// is shorter, the empty text when n is 0. Shared by the file-name cleaning of the
// attachment commands and the preview and body code of the mail side.
inline std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) i += detail::utf8_step(text, i);
  return std::string(text.substr(0, i));
}

}  // namespace quorvel
