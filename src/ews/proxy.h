#pragma once
// The Exchange proxy: one HTTP/1.1 request to an Exchange server over TLS,
// on a kept-alive connection of the request's connection key, answered with
// the status, the headers and the body, or with a failure the page can act
// on (a certificate failure carries the fingerprint for the trust dialog).
// Small on purpose: https to ports 443 and 8443, POST and GET, no redirects,
// no authentication of its own; every answer of the server is a result.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ews/request.h"
#include "ews/url.h"

namespace quorvel::ews {

struct EwsResponse {
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, arrival order
  std::string body;                                          // valid UTF-8
};

struct EwsProxyError {
  int status = 502;
  std::string kind;  // "bad" (400), "connect" or "tls" (502)
  std::string message;
  std::optional<std::string> fingerprint;
};

using EwsResult = std::variant<EwsResponse, EwsProxyError>;

nlohmann::ordered_json to_json(const EwsResponse& r);
nlohmann::ordered_json to_json(const EwsProxyError& e);

EwsProxyError bad(std::string message);
EwsProxyError connect_error(std::string message);

// A loopback target for a named "host:port" (test hook).
struct Target {
  std::string address;
  uint16_t port = 0;
};
using ConnectTo = std::map<std::string, Target>;

// Reads "host:port=127.0.0.1:port,…"; entries whose target is not a loopback
// address (127.0.0.0/8 or ::1) or that do not parse are left out.
ConnectTo parse_connect_to(const std::string& text);

struct ProxyOptions {
  ConnectTo connect_to;  // empty unless the test hooks are on
};

using Pin = std::array<uint8_t, 32>;

// The hex digits of `text` read as 32 bytes when there are exactly 64 of them.
std::optional<Pin> parse_certificate_pin(const std::string& text);

// SHA-256 digest as 32 upper-case hex pairs joined by ":".
std::string fingerprint_text(const Pin& digest);

// The request head, every line ended by CR LF, up to and including the empty line.
std::string build_request_head(const std::string& method, const ParsedUrl& url, uint16_t port, size_t body_size,
                               const std::map<std::string, std::string>& headers);

// The whole request. Must run on a strand (or a single-threaded context).
boost::asio::awaitable<EwsResult> proxy_ews_request(EwsRequest request, ProxyOptions options);

// Closes the kept connections of every key that begins with `prefix`.
void ews_forget(const std::string& prefix);

}  // namespace quorvel::ews
