// Header lines, transfer encodings and MIME parameters of incoming mail:
// unfolding and looking up header fields, lenient base64 and
// quoted-printable, and parameter values with RFC 2231 sections and RFC 2047
// encoded words. Charsets are charsets.cpp's; this file only names them.
#include <string>

#include "mail/mime/mime.h"
#include "mail/mime/text.h"

namespace quorvel::mail {
using namespace mime_text;

// ---- header lines ----

std::string unfold_header_lines(std::string_view text) {
  std::string out;
  // Unfolding never makes the text longer than one added space per folded line, so this is a good
  // first size rather than a limit.
  out.reserve(text.size());
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (first) out.append(piece);
    else if (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
      // The added space comes on top of the line's own white space: "A: b\r\n\tc" becomes "A: b",
      // a space, a tab and "c".
      out += ' ';
      out.append(piece);
    } else {
      // The newline goes before a line, not after it. A text that ends in "\n" therefore keeps
      // that newline, through the empty last piece.
      out += '\n';
      out.append(piece);
    }
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Looks at one physical line at a time, so folded values must be joined by unfold_header_lines
// first, as find_header does. The first matching name ends the search even if its value is empty;
// lines without a colon are passed over.
std::optional<std::string> header_line_value(std::string_view text, std::string_view name) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    // Trimming the name lets "Subject : x" match as well.
    if (colon != std::string_view::npos && ascii_iequals(trim_unicode(line.substr(0, colon)), name))
      return std::string(trim_unicode(line.substr(colon + 1)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

std::optional<std::string> find_header(std::string_view block, std::string_view name) {
  auto v = header_line_value(unfold_header_lines(block), name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// ---- transfer encodings ----

namespace {
// Gives 0 to 63, or -1 for everything else, "=" included, so padding must be dealt with before the
// result is used as bits.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64; with `padded` the length must be a multiple of 4 and "="
// may only close the last group, without it no "=" may appear and a last
// group of one character fails.
std::optional<std::string> b64_strict(std::string_view s, bool padded) {
  if (padded && s.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (padded) {
    while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  }
  std::string_view body = s.substr(0, s.size() - pad);
  // Four characters carry three bytes; a single one left over holds six bits, too few for a byte.
  if (body.size() % 4 == 1) return std::nullopt;
  // "QQ==" has 2 + 2 and "QUI=" 3 + 1. Padding after a full group fails here.
  if (padded && pad > 0 && (body.size() % 4) + pad != 4) return std::nullopt;
  std::string out;
  out.reserve(body.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : body) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Only the low `bits` bits still count, at most 12, so older ones may run out at the top. For
    // "QUI" (16, 20, 8), 12 bits give 1044 >> 4 = 65 "A"; four stay, and the next six complete
    // "B".
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string decode_base64_lenient(std::string_view bytes) {
  std::string kept;
  kept.reserve(bytes.size());
  // Line breaks and foreign characters go, but "=" must stay: both the strict attempt and the
  // run-by-run decoding below read the end of a piece from it.
  for (unsigned char c : bytes)
    if (b64_value(c) >= 0 || c == '=') kept += static_cast<char>(c);
  std::string_view prefix(kept.data(), kept.size() - kept.size() % 4);
  if (auto out = b64_strict(prefix, true)) return *out;
  // Padding inside (pieces of base64 joined together, or a damaged part):
  // each run up to a "=" is decoded on its own, as far as it goes, so the
  // text after it stays readable instead of being shifted into garbage.
  std::string out;
  out.reserve(kept.size() / 4 * 3 + 2);
  uint32_t quad = 0;
  int have = 0;
  // Writes out an unfinished group: two characters give one byte, three give two, a single one is
  // dropped. For "QQ", quad is 16 * 64 + 16 = 1040, and 1040 >> 4 = 65, "A". With nothing pending
  // it does nothing, so a second "=" is harmless.
  auto flush = [&] {
    if (have >= 2) out += static_cast<char>(quad >> (6 * have - 8) & 0xFF);
    if (have >= 3) out += static_cast<char>(quad >> (6 * have - 16) & 0xFF);
    quad = 0;
    have = 0;
  };
  for (char c : kept) {
    if (c == '=') {
      flush();
      continue;
    }
    // The filter above left only alphabet characters and "=", so b64_value cannot give -1 here.
    quad = quad << 6 | static_cast<uint32_t>(b64_value(static_cast<unsigned char>(c)));
    if (++have == 4) {
      out += static_cast<char>(quad >> 16 & 0xFF);
      out += static_cast<char>(quad >> 8 & 0xFF);
      out += static_cast<char>(quad & 0xFF);
      quad = 0;
      have = 0;
    }
  }
  // The last run may end without a "=".
  flush();
  return out;
}

std::string decode_quoted_printable(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] != '=') {
      out += b[i];
      continue;
    }
    if (i + 2 < b.size() && b[i + 1] == '\r' && b[i + 2] == '\n') {
      i += 2;  // soft line break
      continue;
    }
    // Text whose line ends were already turned into bare "\n" has soft breaks too.
    if (i + 1 < b.size() && b[i + 1] == '\n') {
      i += 1;
      continue;
    }
    int hi = i + 1 < b.size() ? hex_value(b[i + 1]) : -1;
    int lo = i + 2 < b.size() ? hex_value(b[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
      continue;
    }
    // Only the "=" is written; the characters after it are read afresh. "=G1" stays as it is, and
    // "==41" gives "=A".
    out += '=';
  }
  return out;
}

// The names are compared exactly, so callers pass them in lower case, as transfer_encoding_name
// gives them; "BASE64" would come back undecoded.
std::string decode_transfer_encoding(std::string_view bytes, std::string_view name) {
  if (name == "quoted-printable") return decode_quoted_printable(bytes);
  if (name == "base64") return decode_base64_lenient(bytes);
  return std::string(bytes);
}

// ---- MIME parameters ----

namespace {
// Accepts "filename*", "filename*0" and "filename*0*" for "filename", but neither the plain name
// nor "filename*x". Only the key is lowered here, so `name` must be lower case already.
bool is_section_key(std::string_view key, std::string_view name) {
  std::string k = ascii_lower(key);
  if (k.size() <= name.size() || k.compare(0, name.size(), name) != 0 || k[name.size()] != '*') return false;
  size_t i = name.size() + 1;
  while (i < k.size() && k[i] >= '0' && k[i] <= '9') ++i;
  while (i < k.size() && k[i] == '*') ++i;
  return i == k.size();
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // `lo` can only be 0 or more when `hi` is, so testing `lo` covers both digits. A stray "%", as
    // in "100%", is copied.
    int hi = s[i] == '%' && i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
    int lo = hi >= 0 && i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

bool blank_only(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// Replaces each =?charset?encoding?text?= by its UTF-8 text and copies what lies between. At a
// word that is cut off, the rest of the value is copied unchanged.
std::string decode_encoded_words(std::string_view value) {
  std::string out;
  std::string_view rest = value;
  bool decoded_one = false;
  for (;;) {
    size_t start = rest.find("=?");
    if (start == std::string_view::npos) {
      out.append(rest);
      break;
    }
    std::string_view before = rest.substr(0, start);
    // White space between two encoded words only separates them and is dropped; next to plain text
    // it belongs to the value.
    if (!(decoded_one && blank_only(before))) out.append(before);
    std::string_view word = rest.substr(start);  // from "=?" on
    std::string_view inner = word.substr(2);
    size_t q1 = inner.find('?');
    size_t q2 = q1 == std::string_view::npos ? q1 : inner.find('?', q1 + 1);
    if (q2 == std::string_view::npos) {
      out.append(word);
      break;
    }
    std::string_view charset = inner.substr(0, q1);
    std::string_view enc = inner.substr(q1 + 1, q2 - q1 - 1);
    std::string_view remainder = inner.substr(q2 + 1);
    // Searching after the second "?" matters for Q text that begins with an escape: in
    // "=?utf-8?Q?=41?=" that "?" and the "=" of "=41" would otherwise look like the end.
    size_t close = remainder.find("?=");
    if (close == std::string_view::npos) {
      out.append(word);
      break;
    }
    std::string_view text = remainder.substr(0, close);
    std::string bytes;
    if (enc == "B" || enc == "b") {
      bytes = decode_base64_lenient(text);
    } else {
      std::string t(text);
      // "_" stands for a space here. It must be replaced before decoding, or an underscore written
      // as "=5F" would become a space too.
      std::replace(t.begin(), t.end(), '_', ' ');
      bytes = decode_quoted_printable(t);
    }
    // The charset may carry a language, as in "utf-8*de", which decode_charset must not see.
    size_t star = charset.find('*');
    if (star != std::string_view::npos) charset = charset.substr(0, star);
    out += decode_charset(bytes, charset);
    decoded_one = true;
    rest = remainder.substr(close + 2);
  }
  return out;
}
}  // namespace

// Section keys win over the plain one, so with both "filename" and "filename*" present the
// extended form is used. Encoded words are decoded only in the plain form.
std::optional<std::string> param_value(const MimeParams* params, std::string_view name) {
  if (!params) return std::nullopt;
  std::string joined;
  bool any_section = false, extended = false;
  for (auto& [key, value] : *params) {
    if (!is_section_key(key, name)) continue;
    any_section = true;
    joined += value;
    if (!key.empty() && key.back() == '*') extended = true;
  }
  if (any_section) {
    // Without a key ending in "*" there is neither a charset prefix nor percent encoding to undo.
    if (!extended) return joined;
    std::string charset = "utf-8";
    std::string_view text = joined;
    size_t a1 = joined.find('\'');
    // "utf-8'de'%C3%A4" has its quotes at 5 and 8: the charset is "utf-8", the language is skipped
    // and "%C3%A4" remains. An empty charset, or fewer than two quotes, leaves "utf-8".
    size_t a2 = a1 == std::string::npos ? a1 : joined.find('\'', a1 + 1);
    if (a2 != std::string::npos) {
      if (a1 > 0) charset = joined.substr(0, a1);
      text = std::string_view(joined).substr(a2 + 1);
    }
    // The quotes are found before percent decoding, so an encoded "%27" is not taken for one. The
    // charset comes last because the escapes stand for bytes, not characters.
    return decode_charset(percent_decode(text), charset);
  }
  for (auto& [key, value] : *params) {
    if (!ascii_iequals(key, name)) continue;
    if (value.find("=?") == std::string::npos) return value;
    return decode_encoded_words(value);
  }
  return std::nullopt;
}

}  // namespace quorvel::mail
