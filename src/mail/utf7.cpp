/*
 * Converts mailbox names between UTF-8 and the form IMAP commands use. Encoding gathers characters
 * outside printable ASCII as UTF-16 units in a pending run, which is flushed as one base64 section
 * before the next printable character and once more at the end. Decoding cuts the name at '&' and
 * '-', and passes each section through base64 and then UTF-16, both of which reject malformed
 * input as a whole, so a section is either fully decoded or copied unchanged.
 */
#include "mail/utf7.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/text.h"

namespace quorvel::mail {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int alphabet_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// Writes the run as one section and empties it, so the caller can flush before every printable
// character; an empty run writes nothing. Example: U+00FC gives bytes 00 FC, the 6-bit values 0,
// 15, 48 and so "&APw-".
void utf7_encode(std::vector<uint16_t>& units, std::string& out) {
  if (units.empty()) return;
  std::vector<uint8_t> bytes;
  for (auto u : units) {
    bytes.push_back(static_cast<uint8_t>(u >> 8));
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
  }
  out += '&';
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One left-over byte needs two characters and two bytes need three; the missing low bits are
  // zero, as decode_base64 demands.
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  out += '-';
  units.clear();
}

// Strict modified base64: no padding, unused low bits must be zero.
std::optional<std::vector<uint8_t>> decode_base64(const std::string& s) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = alphabet_value(c);
    if (v < 0) return std::nullopt;
    // Old bits may fall off the top of acc, since only the lowest `bits` are still to be read.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone character carries no whole byte
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// UTF-16 units (high byte first) to code points; none on a lone surrogate.
std::optional<std::u32string> utf16be_units(const std::vector<uint8_t>& bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string out;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = (bytes[i] << 8) | bytes[i + 1];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate at the very end has no partner to read.
      if (i + 4 > bytes.size()) return std::nullopt;
      char32_t l = (bytes[i + 2] << 8) | bytes[i + 3];
      if (l < 0xDC00 || l > 0xDFFF) return std::nullopt;
      out += 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out += u;
    }
  }
  return out;
}
}  // namespace

std::string utf7_path(const std::string& text) {
  std::string out;
  std::vector<uint16_t> pending;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = next_code_point_bytewise(text, i);
    if (c >= 0x20 && c <= 0x7E) {
      utf7_encode(pending, out);
      if (c == '&') out += "&-";
      else out += static_cast<char>(c);
    } else if (c > 0xFFFF) {
      // Example: U+1F600 leaves 0xF600, which splits into D83D and DE00.
      char32_t v = c - 0x10000;
      pending.push_back(static_cast<uint16_t>(0xD800 + (v >> 10)));
      pending.push_back(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      pending.push_back(static_cast<uint16_t>(c));
    }
  }
  // A name ending in non-ASCII text still has its last run pending here.
  utf7_encode(pending, out);
  return out;
}

std::string utf7_decode(const std::string& name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    size_t amp = name.find('&', pos);
    if (amp == std::string::npos) {
      out.append(name, pos, std::string::npos);
      break;
    }
    out.append(name, pos, amp - pos);
    // '-' is not in the base64 alphabet, so the first one ends the section.
    size_t dash = name.find('-', amp + 1);
    if (dash == std::string::npos) {
      // Without a closing '-' the rest is copied, '&' included.
      out.append(name, amp, std::string::npos);
      break;
    }
    if (dash == amp + 1) {
      out += '&';
    } else {
      auto bytes = decode_base64(name.substr(amp + 1, dash - amp - 1));
      std::optional<std::u32string> chars;
      if (bytes) chars = utf16be_units(*bytes);
      if (chars) {
        for (char32_t c : *chars) append_utf8(out, c);
      } else {
        out.append(name, amp, dash - amp + 1);
      }
    }
    pos = dash + 1;
  }
  return out;
}

}  // namespace quorvel::mail
