// The URL reader of the Exchange proxy (see url.h). Written by hand after
// the WHATWG URL standard's basic parser, special-scheme branch, with no base
// URL: no C++ library on the platform follows those rules, and the proxy only
// needs the parts that decide which server it talks to and what it asks for.
// The IDNA mapping itself is libidn2 (UTS #46, non-transitional).
#include "ews/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace quorvel::ews {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint16_t> default_port(const std::string& scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(const std::string& scheme) { return default_port(scheme) || scheme == "file"; }

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits
// after it is copied as it stands, as in "%zz".
std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Appends `c` percent-encoded when it is in the set: the C0 control set (and
// every non-ASCII byte) plus `extra`.
void encode_into(std::string& out, char c, const char* extra) {
  auto b = static_cast<unsigned char>(c);
  // "%" belongs to neither this range nor the sets passed in below, so escapes already in the URL
  // are kept and not encoded twice. Bytes are handled singly: a UTF-8 "ä" (C3 A4) becomes
  // "%C3%A4".
  bool encode = b < 0x20 || b > 0x7E;
  for (const char* e = extra; !encode && *e; ++e) encode = c == *e;
  if (!encode) {
    out += c;
    return;
  }
  static const char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[b >> 4];
  out += digits[b & 15];
}

bool forbidden_domain_char(unsigned char c) {
  // Hosts are checked after percent-decoding, so a "%" still present here comes from a malformed
  // or doubly encoded escape and refuses the host.
  if (c <= 0x20 || c == 0x7F || c == '%') return true;
  for (char f : std::string_view("#/:<>?@[\\]^|"))
    if (c == static_cast<unsigned char>(f)) return true;
  return false;
}

// An IPv4 part: decimal, "0x" hexadecimal or "0" octal; nothing when it is
// no number. Large values saturate (they fail the range checks anyway).
std::optional<uint64_t> ipv4_number(std::string s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits, so the loop below does not run and the part counts as 0.
    s = s.substr(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s = s.substr(1);
  }
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // The cap lies above 2^32, the largest limit parse_ipv4 applies, so a capped value still fails
    // there. One more step from 2^40 with radix 16 stays below 2^45, far from overflowing 64 bits.
    v = v > (1ull << 40) ? v : v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return v;
}

std::vector<std::string> split_dots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address, looking only at the last label and ignoring one
// trailing dot. If this says yes and parse_ipv4 then fails, the host is refused and not taken as a
// domain.
bool ends_in_number(const std::string& host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string& last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(const std::string& host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto& p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  uint64_t limit = 1;
  for (size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

// "[...]" as the standard serialises it: lower-case hex, the first longest
// run of two or more zero pieces compressed to "::".
std::optional<std::string> parse_ipv6(const std::string& inner) {
  in6_addr a{};
  if (inet_pton(AF_INET6, inner.c_str(), &a) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (a.s6_addr[2 * i] << 8) | a.s6_addr[2 * i + 1];
  // Starting at length 1 with a strict comparison below means a single zero piece is not
  // compressed and, of two equally long runs, the first wins.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // Past the start, the piece before has already written its own ":", so one more completes
      // the "::". For 2001:db8::1 the output grows as "2001:db8:", then ":", then "1".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string h;
    unsigned v = pieces[i];
    do {
      h.insert(h.begin(), digits[v & 15]);
      v >>= 4;
    } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_host(const std::string& input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string s) {
  for (auto& c : s) c = lower(c);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

}  // namespace

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string low;
  for (char c : domain) low += lower(c);
  // Looks for the prefix at the start of any label, not just the first. Such names go through
  // libidn2 even though they are plain ASCII, so that their encoded form is checked.
  bool punycode = low.rfind("xn--", 0) == 0 || low.find(".xn--") != std::string::npos;
  if (ascii && !punycode) {
    if (low.empty()) return std::nullopt;
    return low;
  }
  char* out = nullptr;
  // libidn2 allocates the output, which has to go back through idn2_free; the text is copied into
  // a std::string first.
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || !out) {
    if (out) idn2_free(out);
    return std::nullopt;
  }
  std::string result(out);
  idn2_free(out);
  for (auto& c : result) c = lower(c);
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<ParsedUrl> parse_url(const std::string& raw) {
  // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string in;
  for (size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in += raw[i];

  ParsedUrl url;
  size_t i = 0;
  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
    url.scheme += lower(in[i++]);
  if (i >= in.size() || in[i] != ':') return std::nullopt;  // relative, and there is no base
  ++i;
  // Other schemes are refused by the caller before anything else is looked
  // at; of them only the network schemes are read on, for their host rules.
  if (!is_special(url.scheme) || url.scheme == "file") return url;

  while (i < in.size() && (in[i] == '/' || in[i] == '\\')) ++i;
  size_t auth_end = in.find_first_of("/\\?#", i);
  if (auth_end == std::string::npos) auth_end = in.size();
  std::string authority = in.substr(i, auth_end - i);
  i = auth_end;
  if (size_t at = authority.rfind('@'); at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    url.credentials = !userinfo.empty() && userinfo != ":";
    authority = authority.substr(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  // The host ends at a ":" outside brackets.
  size_t colon = std::string::npos;
  // Colons inside brackets belong to an IPv6 address: "[::1]:8443" splits only at the colon after
  // the "]".
  bool in_brackets = false;
  for (size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') in_brackets = true;
    else if (authority[k] == ']') in_brackets = false;
    else if (authority[k] == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  std::string host_text = authority.substr(0, colon);
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;
  url.has_host = true;
  if (colon != std::string::npos) {
    std::string digits = authority.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // "host:" with nothing after the colon is accepted and means the default port.
    if (!digits.empty()) {
      unsigned long v = 0;
      for (char c : digits) {
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Checked after every digit, so a long digit string is refused before `v` can overflow,
        // while leading zeros do no harm: "0443" is 443.
        if (v > 65535) return std::nullopt;
      }
      if (static_cast<uint16_t>(v) != default_port(url.scheme)) url.port = static_cast<uint16_t>(v);
    }
  }

  // Path: "\" separates like "/", dot segments resolve, the rest is encoded.
  std::vector<std::string> path;
  if (i < in.size() && (in[i] == '/' || in[i] == '\\')) ++i;
  std::string segment;
  // The loop runs one step past the last character so that the final segment is closed like the
  // others. A dot segment at the end leaves an empty segment behind, which keeps the trailing
  // slash: "/a/b/.." drops "b", adds "" and yields "/a/", while "/a/b/../c" yields "/a/c". Going
  // up from the root has no effect.
  for (;; ++i) {
    bool end = i >= in.size() || in[i] == '?' || in[i] == '#';
    bool slash = !end && (in[i] == '/' || in[i] == '\\');
    if (end || slash) {
      if (double_dot(segment)) {
        if (!path.empty()) path.pop_back();
        if (!slash) path.emplace_back();
      } else if (single_dot(segment)) {
        if (!slash) path.emplace_back();
      } else {
        path.push_back(segment);
      }
      segment.clear();
      if (end) break;
      continue;
    }
    encode_into(segment, in[i], " \"#<>?`{}");
  }
  for (auto& s : path) url.path += "/" + s;
  if (url.path.empty()) url.path = "/";
  if (i < in.size() && in[i] == '?') {
    std::string query;
    // The query ends at "#", and the fragment after it is dropped. A "?" with nothing behind it
    // still sets `query`, to an empty string.
    for (++i; i < in.size() && in[i] != '#'; ++i) encode_into(query, in[i], " \"#<>'");
    url.query = query;
  }
  return url;
}

}  // namespace quorvel::ews
