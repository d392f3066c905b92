#pragma once
// Character-exact cutting of UTF-8 text: shared by the file-name cleaning of the
// attachment commands and the preview and body code of the mail side.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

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
// is shorter, the empty text when n is 0.
inline std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) i += detail::utf8_step(text, i);
  return std::string(text.substr(0, i));
}

}  // namespace quorvel
