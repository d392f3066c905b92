// The HTTP exchange of the Exchange proxy (see exchange.h), by hand rather
// than with an HTTP library: the proxy's own limits (200 header names, the
// 60 MiB body, lenient chunk sizes, which failures count as a broken kept
// connection that may be retried) are the point of this code, and each of
// them would be a workaround around a general parser.
#include "ews/exchange.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>

#include "base/text.h"

namespace quorvel::ews {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr const char* kWhite = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kWhite);
  return s.substr(b, e - b + 1);
}

// Unsigned number in `radix`, a leading "+" allowed, nothing else around it.
std::optional<uint64_t> parse_unsigned(std::string_view s, int radix, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    // A character that is no digit becomes 99, which is above both radixes used here, so the one
    // test below refuses it as well as a hex letter in a decimal number.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= radix) return std::nullopt;
    // Tested before multiplying, so `v` never wraps. With max 65535 and radix 10, "65535" reaches
    // v = 6553, d = 5: (65535 - 5) / 10 = 6553, accepted. "65536" has d = 6: (65535 - 6) / 10 =
    // 6552, less than 6553, refused.
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(radix)) return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return v;
}

bool is_eof(const error_code& ec) { return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated; }

// Buffered reads through the connection's 8 KiB buffer. The end of the
// stream is reported as asio::error::eof, whichever way TLS saw it.
class Reader {
 public:
  explicit Reader(EwsConnection& c) : c_(c) {}

  // On success at least one unread byte lies in buffer[start, end), so the loops of the callers
  // always advance. Unread bytes are served first, and a new read overwrites the buffer only once
  // it is drained.
  asio::awaitable<error_code> fill() {
    if (c_.start < c_.end) co_return error_code{};
    // The flag is in the connection, not in this Reader, so the Reader of a later exchange on the
    // same connection sees the end at once.
    if (c_.ended) co_return asio::error::eof;
    c_.start = c_.end = 0;
    error_code ec;
    size_t n = co_await c_.stream->async_read_some(asio::buffer(c_.buffer), asio::redirect_error(asio::use_awaitable, ec));
    // Bytes that came together with an error are delivered first; the error is dropped here and is
    // left to show itself at the next read.
    if (n > 0) {
      c_.end = n;
      co_return error_code{};
    }
    if (!ec || is_eof(ec)) {
      c_.ended = true;
      co_return asio::error::eof;
    }
    co_return ec;
  }

  // One line up to and including LF, or up to the end of the stream; eof
  // only when the stream ended before any byte of it.
  asio::awaitable<error_code> line(std::string& out) {
    out.clear();
    for (;;) {
      error_code ec = co_await fill();
      // A last line without LF still counts as a line. The flag `ended` makes the following call
      // return eof with `out` empty.
      if (ec) co_return is_eof(ec) && !out.empty() ? error_code{} : ec;
      const char* b = c_.buffer.data() + c_.start;
      const char* e = c_.buffer.data() + c_.end;
      const char* lf = std::find(b, e, '\n');
      if (lf != e) {
        out.append(b, lf + 1);
        c_.start += static_cast<size_t>(lf + 1 - b);
        co_return error_code{};
      }
      out.append(b, e);
      c_.start = c_.end;
    }
  }

  // Appends exactly `n` bytes to `out`. If the stream ends earlier the caller gets eof, here an
  // error; bytes beyond `n` stay in the buffer for the next read.
  asio::awaitable<error_code> exact(std::string& out, size_t n) {
    while (n > 0) {
      error_code ec = co_await fill();
      if (ec) co_return ec;
      size_t take = std::min(n, c_.end - c_.start);
      out.append(c_.buffer.data() + c_.start, take);
      c_.start += take;
      n -= take;
    }
    co_return error_code{};
  }

  // Until the end of the stream or until more than `cap` bytes are in `out`.
  asio::awaitable<error_code> to_end(std::string& out, size_t cap) {
    while (out.size() <= cap) {
      error_code ec = co_await fill();
      if (is_eof(ec)) co_return error_code{};
      if (ec) co_return ec;
      // Takes up to one byte more than the cap, so the caller can tell a body of exactly `cap`
      // bytes from one that is too long. The loop condition keeps the difference at 1 or more.
      size_t take = std::min(cap + 1 - out.size(), c_.end - c_.start);
      out.append(c_.buffer.data() + c_.start, take);
      c_.start += take;
    }
    co_return error_code{};
  }

 private:
  EwsConnection& c_;
};

Exchanged failed(std::string message) {
  Exchanged x;
  x.kind = Exchanged::Kind::Failed;
  x.error = connect_error(std::move(message));
  return x;
}
Exchanged interrupted(const error_code& ec) { return failed("Verbindung unterbrochen (" + io_reason(ec) + ")"); }
Exchanged interrupted_invalid() { return failed("Verbindung unterbrochen (invalid data)"); }

// `name` must be lower case, as the header names are stored that way. The pointer leads into
// `r.headers` and is void once that vector changes.
const std::string* find_header(const EwsResponse& r, std::string_view name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return &v;
  return nullptr;
}

// The chunked body: sizes in hex (extensions after ";" ignored), trailers dropped.
asio::awaitable<std::optional<Exchanged>> read_chunked(Reader& in, std::string& body) {
  std::string line;
  for (;;) {
    error_code ec = co_await in.line(line);
    // At the end of the stream `line` is empty, so the size fails to parse and the answer is
    // refused as badly chunked instead of being taken as complete.
    if (ec && !is_eof(ec)) co_return interrupted(ec);
    std::string_view size_text = trim(line);
    // "1A;x=1" is cut to "1A", which is 26 bytes in hex.
    size_text = trim(size_text.substr(0, size_text.find(';')));
    auto size = parse_unsigned(size_text, 16, UINT64_MAX);
    if (!size) co_return failed("Ungültige Antwort (chunked)");
    if (*size == 0) {
      // The trailers must be read up to their empty line, or the next answer on this connection
      // would begin in the middle of them. An empty optional means success.
      for (;;) {
        ec = co_await in.line(line);
        if (is_eof(ec) || (!ec && trim(line).empty())) co_return std::nullopt;
        if (ec) co_return interrupted(ec);
      }
    }
    // `body` never exceeds kMaxBody here, so the subtraction can't wrap, while adding a huge size
    // to body.size() could. With 62914550 bytes collected, 10 are left and a chunk of 11 is
    // refused.
    if (*size > kMaxBody - body.size()) co_return failed("Antwort zu groß");
    ec = co_await in.exact(body, static_cast<size_t>(*size));
    if (ec) co_return interrupted(ec);
    ec = co_await in.line(line);  // the CR LF after the data
    if (ec && !is_eof(ec)) co_return interrupted(ec);
  }
}

}  // namespace

std::string utf8_lossy(std::string bytes) {
  if (valid_utf8(bytes)) return bytes;
  return to_text_lossy(bytes);
}

std::string io_reason(const error_code& ec) {
  // Must come first: eof and stream_truncated belong to categories that would turn them into
  // "other error" and "invalid data" further down.
  if (is_eof(ec)) return "unexpected end of file";
  if (ec == asio::error::operation_aborted) return "operation interrupted";
  if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category())
    return "uncategorized error";
  if (ec.category() == asio::error::get_ssl_category() || ec.category() == asio::ssl::error::get_stream_category())
    return "invalid data";
  if (ec.category() != boost::system::system_category() && ec.category() != boost::system::generic_category())
    return "other error";
  switch (ec.value()) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case ECONNABORTED: return "connection aborted";
    case ENOTCONN: return "not connected";
    case EADDRINUSE: return "address in use";
    case EADDRNOTAVAIL: return "address not available";
    case ENETDOWN: return "network down";
    case EPIPE: return "broken pipe";
    case EEXIST: return "entity already exists";
    case EWOULDBLOCK: return "operation would block";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EROFS: return "read-only filesystem or storage medium";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ESTALE: return "stale network file handle";
    case EINVAL: return "invalid input parameter";
    case ETIMEDOUT: return "timed out";
    case ENOSPC: return "no storage space";
    case ESPIPE: return "seek on unseekable file";
    case EDQUOT: return "quota exceeded";
    case EFBIG: return "file too large";
    case EBUSY: return "resource busy";
    case ETXTBSY: return "executable file busy";
    case EDEADLK: return "deadlock";
    case EXDEV: return "cross-device link or rename";
    case EMLINK: return "too many links";
    case ENAMETOOLONG: return "invalid filename";
    case E2BIG: return "argument list too long";
    case EINTR: return "operation interrupted";
    case ENOSYS:
    case EOPNOTSUPP: return "unsupported";
    case ENOMEM: return "out of memory";
    case EINPROGRESS: return "in progress";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EIO: return "input/output error";
    default: return "uncategorized error";
  }
}

asio::awaitable<Exchanged> exchange_http(EwsConnection& conn, const std::string& head, const std::string& body) {
  // The result as long as no status line has come; proxy_ews_request() repeats a request only for
  // this kind, and only on a kept connection.
  Exchanged broken;  // Kind::Broken
  error_code ec;
  co_await asio::async_write(*conn.stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && !body.empty())
    co_await asio::async_write(*conn.stream, asio::buffer(body), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return broken;

  Reader in(conn);
  std::string line;
  for (bool interim_seen = false;; interim_seen = true) {
    // Status line. Before any answer a failure here means the kept
    // connection was already gone; after an interim answer the server has
    // the request, so nothing may be sent again.
    ec = co_await in.line(line);
    if (ec) co_return interim_seen ? interrupted(ec) : broken;
    if (!valid_utf8(line)) co_return interim_seen ? interrupted_invalid() : broken;
    std::string_view rest = trim(line);
    // "HTTP/1.1 200 OK" is cut at the first white space to "200 OK" and then to "200". A line
    // without white space leaves `status` empty and is Failed, not Broken, so the request is not
    // sent again.
    size_t sp = rest.find_first_of(kWhite);
    std::optional<uint64_t> status;
    if (sp != std::string_view::npos) {
      rest = trim(rest.substr(sp));
      status = parse_unsigned(rest.substr(0, rest.find_first_of(kWhite)), 10, 65535);
    }
    if (!status) co_return failed("Unerwartete Antwort des Servers");

    Exchanged x;
    x.kind = Exchanged::Kind::Answer;
    x.response.status = static_cast<uint16_t>(*status);
    for (;;) {
      ec = co_await in.line(line);
      if (is_eof(ec)) break;
      if (ec) co_return interrupted(ec);
      if (!valid_utf8(line)) co_return interrupted_invalid();
      if (trim(line).empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = ascii_lower(trim(std::string_view(line).substr(0, colon)));
      std::string value(trim(std::string_view(line).substr(colon + 1)));
      bool found = false;
      for (auto& [k, v] : x.response.headers)
        if (k == name) {
          // A repeated header is joined: "a" and then "b" give "a, b". So a name occurs once in
          // the list, and the limit below counts distinct names, not lines.
          v += ", " + value;
          found = true;
          break;
        }
      if (!found) x.response.headers.emplace_back(std::move(name), std::move(value));
      if (x.response.headers.size() > kMaxHeaderNames) co_return failed("Zu viele Kopfzeilen");
    }
    uint16_t code = x.response.status;
    // Interim answers (100 Continue and the like) are skipped: taking one
    // as the final answer would leave the real one to the next request.
    if (code >= 100 && code <= 199) continue;

    std::string raw;
    x.reuse = true;
    const std::string* te = find_header(x.response, "transfer-encoding");
    const std::string* cl = find_header(x.response, "content-length");
    std::optional<uint64_t> length = cl ? parse_unsigned(*cl, 10, UINT64_MAX) : std::nullopt;
    // Chunked goes before Content-Length when both are present. The search for a part of the value
    // also finds "gzip, chunked".
    if (te && ascii_lower(*te).find("chunked") != std::string::npos) {
      if (auto fail = co_await read_chunked(in, raw)) co_return std::move(*fail);
    } else if (length) {
      // Checked before reserve(), so a declared length can't request more memory than the limit.
      if (*length > kMaxBody) co_return failed("Antwort zu groß");
      raw.reserve(static_cast<size_t>(*length));
      ec = co_await in.exact(raw, static_cast<size_t>(*length));
      if (ec) co_return interrupted(ec);
    } else if (code == 204 || code == 304) {
      // no body
    } else {
      ec = co_await in.to_end(raw, kMaxBody);
      if (ec) co_return interrupted(ec);
      if (raw.size() > kMaxBody) co_return failed("Antwort zu groß");
      x.reuse = false;
    }
    if (const std::string* c = find_header(x.response, "connection"); c && ascii_lower(*c) == "close") x.reuse = false;
    // Converted only after the limits were checked on the raw bytes; the text can be longer, since
    // one invalid byte becomes the three bytes of U+FFFD.
    x.response.body = utf8_lossy(std::move(raw));
    co_return x;
  }
}

}  // namespace quorvel::ews
