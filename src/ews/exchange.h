#pragma once
// One HTTP/1.1 exchange on a kept Exchange connection: the request written,
// one complete answer read (status line, header lines, a chunked,
// fixed-length or read-to-close body, interim 1xx answers skipped), with the
// limits of the proxy and the decision whether the connection may be kept.
// Include only from .cpp files of the network layer.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "ews/pool.h"
#include "ews/proxy.h"

namespace quorvel::ews {

constexpr size_t kMaxBody = 62914560;  // 60 MiB
constexpr size_t kMaxHeaderNames = 200;

struct Exchanged {
  enum class Kind { Answer, Broken, Failed } kind = Kind::Broken;
  EwsResponse response;  // Answer
  bool reuse = false;    // Answer: the connection may stay in its slot
  EwsProxyError error;   // Failed
};

// Writes `head` and `body`, then reads the answer. Broken: the request could
// not be written or no status line arrived.
boost::asio::awaitable<Exchanged> exchange_http(EwsConnection& conn, const std::string& head, const std::string& body);

// The description of an I/O error's kind ("connection refused", "unexpected
// end of file", ...).
std::string io_reason(const boost::system::error_code& ec);

// Invalid sequences become U+FFFD (one for each maximal invalid subpart): the
// shared to_text_lossy, without a copy when the bytes are well-formed.
std::string utf8_lossy(std::string bytes);

}  // namespace quorvel::ews
