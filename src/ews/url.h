#pragma once
// The URL reader of the Exchange proxy: the WHATWG URL rules as far as an
// absolute https address needs them (scheme, credentials, host with IDNA,
// IPv4 and IPv6 forms, port with the default dropped, path with dot segments
// and percent-encoding, query), so the host, port and request target that go
// on the wire are the ones a browser would use for the same text. Other
// schemes are only read far enough to refuse them.
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::ews {

struct ParsedUrl {
  std::string scheme;             // lower case
  bool credentials = false;       // a non-empty user name or password
  std::string host;               // serialised: ASCII lower-case domain, dotted IPv4 or "[v6]"
  bool has_host = false;
  std::optional<uint16_t> port;   // none for the scheme's default port
  std::string path;               // serialised path, "/" when empty
  std::optional<std::string> query;  // without "?"; present (maybe empty) when the URL had "?"
};

// Parses an absolute URL; nothing when it does not parse.
std::optional<ParsedUrl> parse_url(const std::string& input);

// The domain-to-ASCII step of the host parser (lower case, IDNA through
// libidn2 for non-ASCII and "xn--" labels); nothing when it fails.
std::optional<std::string> domain_to_ascii(const std::string& domain);

}  // namespace quorvel::ews
