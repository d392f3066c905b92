#pragma once
// Shared helpers of the Exchange proxy tests: running one proxy request on
// the test runtime (a strand of its own, as the dispatcher does), reading an
// HTTP request in a scripted server, and looking at a result.
#include <gtest/gtest.h>

#include "ews/pool.h"
#include "ews/proxy.h"
#include "mail_support.h"

namespace ewstest {
using quorvel::ews::EwsProxyError;
using quorvel::ews::EwsRequest;
using quorvel::ews::EwsResponse;
using quorvel::ews::EwsResult;
using quorvel::ews::ProxyOptions;

inline EwsResult proxy(EwsRequest r, ProxyOptions o = {}) {
  return mailtest::run(quorvel::ews::proxy_ews_request(std::move(r), std::move(o)));
}

inline EwsRequest get(const std::string& url, const std::string& key = "") {
  EwsRequest r;
  r.url = url;
  r.method = "GET";
  if (!key.empty()) r.connection = key;
  return r;
}

// Routes the URL host 127.0.0.1 (ports 443 and 8443) to a local server.
inline ProxyOptions to_port(uint16_t port) {
  ProxyOptions o;
  o.connect_to["127.0.0.1:443"] = {"127.0.0.1", port};
  o.connect_to["127.0.0.1:8443"] = {"127.0.0.1", port};
  return o;
}

inline const EwsResponse* answer(const EwsResult& r) { return std::get_if<EwsResponse>(&r); }
inline const EwsProxyError* error(const EwsResult& r) { return std::get_if<EwsProxyError>(&r); }
inline std::string message(const EwsResult& r) { return error(r) ? error(r)->message : std::string("(answer)"); }
inline std::string header(const EwsResponse& r, const std::string& name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return "(none)";
}

struct HttpRequest {
  std::string line;
  std::vector<std::string> headers;
  std::string body;
};

// One request as the server sees it: request line, header lines, and the
// body of the announced length.
inline std::optional<HttpRequest> read_request(mailtest::FakeConn& c) {
  auto first = c.line();
  if (!first) return std::nullopt;
  HttpRequest r{*first, {}, {}};
  size_t length = 0;
  while (auto l = c.line()) {
    if (l->empty()) {
      if (length > 0) {
        auto body = c.read(length);
        if (!body) return std::nullopt;
        r.body = *body;
      }
      return r;
    }
    r.headers.push_back(*l);
    std::string low = *l;
    for (auto& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (low.rfind("content-length:", 0) == 0) length = std::stoul(low.substr(15));
  }
  return std::nullopt;
}

}  // namespace ewstest
