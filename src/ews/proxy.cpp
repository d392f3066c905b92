// The Exchange proxy (see proxy.h): validation of the request, the request
// head, the connection slot with at most two attempts, and the opening of a
// new connection with certificate pinning on the project's one TLS
// connector. The pin rides on the connector's verify hook: the hook records
// the leaf's SHA-256 fingerprint for the trust dialog, accepts a leaf that
// equals the pin, and otherwise keeps the trust store's verdict, so a pin only
// ever adds trust for exactly that certificate. The handshake signature is
// checked by TLS either way, so a pinned server must still hold the key.
#include "ews/proxy.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/text.h"
#include "ews/exchange.h"
#include "ews/pool.h"
#include "net/tls.h"

namespace quorvel::ews {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Each phase has its own limit. A request whose kept connection breaks can take about 90 + 15 + 15
// + 90 = 210 s once it holds the slot; the wait for the slot itself has no limit.
constexpr auto kConnectLimit = 15s;
constexpr auto kHandshakeLimit = 15s;
constexpr auto kExchangeLimit = 90s;

bool loopback(const std::string& address) {
  in_addr a4{};
  if (inet_pton(AF_INET, address.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return address == "::1";
}

// A DNS name usable as the TLS server name: labels of letters, digits, "-"
// and "_", 1 to 63 characters, no "-" at either end, 253 characters at most.
bool dns_name(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
        return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

Pin sha256(std::string_view bytes) {
  Pin out{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

// What the verifier last saw, read by the opening request after a failed handshake.
struct Seen {
  std::mutex mutex;
  std::optional<std::string> fingerprint;
};

// One deadline around one exchange: when it passes, the socket closes, which
// ends whatever read or write is waiting.
class Limit {
 public:
  // `stream` must stay alive until stop() has run, since the handler keeps a bare pointer to its
  // socket. State has no lock, so handler and request must run on one strand.
  Limit(asio::any_io_executor ex, std::chrono::steady_clock::duration d, net::TlsStream& stream)
      : timer_(ex), state_(std::make_shared<State>()) {
    timer_.expires_after(d);
    auto state = state_;
    auto* sock = &stream.next_layer();
    timer_.async_wait([state, sock](const boost::system::error_code& ec) {
      // cancel() can't take back a handler that is already queued. The shared State outlives the
      // Limit, and `done` keeps such a late handler off a socket that may be gone.
      if (ec || state->done) return;
      state->fired = true;
      boost::system::error_code ignored;
      sock->cancel(ignored);
      sock->close(ignored);
    });
  }
  ~Limit() { stop(); }
  void stop() {
    state_->done = true;
    timer_.cancel();
  }
  bool fired() const { return state_->fired; }

 private:
  struct State {
    bool fired = false, done = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

using Opened = std::variant<std::unique_ptr<EwsConnection>, EwsProxyError>;

// A new connection: TCP within 15 s, then TLS within 15 s with the pin hook.
asio::awaitable<Opened> open_connection(const std::string& host, uint16_t port, const std::optional<Pin>& pin,
                                        const ProxyOptions& options) {
  // The server name is the host without the brackets of an IPv6 address.
  std::string name = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  if (!net::is_ip_literal(name) && !dns_name(name)) co_return bad("Ungültiger Servername");
  std::string address = name;
  uint16_t target_port = port;
  // Only the TCP destination changes; `name` stays the TLS server name, so TLS still works with
  // the host of the URL.
  if (auto it = options.connect_to.find(host + ":" + std::to_string(port)); it != options.connect_to.end()) {
    address = it->second.address;
    target_port = it->second.port;
  }

  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  try {
    co_await net::connect(sock, address, target_port, net::Clock::now() + kConnectLimit);
  } catch (const net::Failure& f) {
    if (f.timed_out) co_return connect_error("Exchange-Server antwortet nicht (Zeitüberschreitung)");
    co_return connect_error("Exchange-Server nicht erreichbar (" + io_reason(f.ec) + ")");
  }

  // Shared, because the hook goes to the stream, which can outlive this function in the pool.
  auto seen = std::make_shared<Seen>();
  auto hook = [pin, seen](bool trusted, std::string_view leaf_der) {
    if (leaf_der.empty()) return trusted;
    Pin digest = sha256(leaf_der);
    {
      std::lock_guard lock(seen->mutex);
      seen->fingerprint = fingerprint_text(digest);
    }
    return (pin && *pin == digest) || trusted;
  };
  std::unique_ptr<net::TlsStream> stream;
  try {
    stream = net::tls_stream(std::move(sock), name, hook);
  } catch (const net::Failure& f) {
    // tls_stream() fails in the same way for two reasons; without a client configuration the fault
    // is on this side (502), otherwise the server name was refused (400).
    if (!net::tls_client_config()) co_return EwsProxyError{502, "tls", std::string("TLS-Verbindung fehlgeschlagen (") + f.what() + ")", {}};
    co_return bad("Ungültiger Servername");
  }
  try {
    co_await net::handshake(*stream, net::Clock::now() + kHandshakeLimit);
  } catch (const net::Failure& f) {
    if (f.timed_out) co_return connect_error("TLS-Verbindung: Zeitüberschreitung");
    std::string error = f.ec ? f.ec.message() : std::string(f.what());
    long verify = SSL_get_verify_result(stream->native_handle());
    // Adds the reason from the certificate check to the general handshake message. The search for
    // "certificate" below goes over both, and only its branch hands out the fingerprint the trust
    // dialog needs.
    if (verify != X509_V_OK) error += ": " + std::string(X509_verify_cert_error_string(verify));
    std::optional<std::string> fingerprint;
    {
      std::lock_guard lock(seen->mutex);
      fingerprint = seen->fingerprint;
    }
    if (ascii_lower(error).find("certificate") != std::string::npos)
      co_return EwsProxyError{502, "tls", "Das Zertifikat von " + host + " ist nicht vertrauenswürdig (" + error + ")",
                              fingerprint};
    co_return EwsProxyError{502, "tls", "TLS-Verbindung fehlgeschlagen (" + error + ")", {}};
  }
  auto conn = std::make_unique<EwsConnection>();
  conn->stream = std::move(stream);
  co_return conn;
}

// Holds a slot's lock until the request ends, whatever the outcome.
struct SlotHold {
  std::shared_ptr<EwsConnectionSlot> slot;
  // Create it only after lock() has completed, as the destructor unlocks in any case. Its
  // reference also keeps the slot alive when forget() removes the entry from the pool meanwhile.
  ~SlotHold() { slot->lock.unlock(); }
};

}  // namespace

EwsProxyError bad(std::string message) { return {400, "bad", std::move(message), {}}; }
EwsProxyError connect_error(std::string message) { return {502, "connect", std::move(message), {}}; }

json to_json(const EwsResponse& r) {
  json headers = json::object();
  for (auto& [k, v] : r.headers) headers[k] = v;
  // By default this JSON library throws when it writes out invalid UTF-8; the exchange refuses
  // such header lines and repairs the body, so both can be written.
  return json{{"status", r.status}, {"headers", std::move(headers)}, {"body", r.body}};
}

json to_json(const EwsProxyError& e) {
  json j{{"status", e.status}, {"kind", e.kind}, {"message", e.message}};
  if (e.fingerprint) j["fingerprint"] = *e.fingerprint;
  return j;
}

ConnectTo parse_connect_to(const std::string& text) {
  ConnectTo out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string from = ascii_lower(entry.substr(0, eq)), to = entry.substr(eq + 1);
    // The last colon parts the port, as an IPv6 address has colons of its own: "[::1]:9443" gives
    // "[::1]" and, without brackets, "::1".
    size_t colon = to.rfind(':');
    if (colon == std::string::npos) continue;
    std::string address = to.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    std::string digits = to.substr(colon + 1);
    // With one to five digits stoul() can neither throw nor overflow; the range is tested after
    // it, where 0 and 65536 to 99999 drop out.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    unsigned long port = std::stoul(digits);
    if (port == 0 || port > 65535 || !loopback(address)) continue;
    out[from] = Target{address, static_cast<uint16_t>(port)};
  }
  return out;
}

std::optional<Pin> parse_certificate_pin(const std::string& text) {
  std::string hex;
  for (char c : text)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) hex += c;
  // Separators such as ":" were dropped above, so "AB:CD" and "abcd" read alike. Any other count
  // than 64 digits gives no pin, and then the trust store alone decides.
  if (hex.size() != 64) return std::nullopt;
  // `| 0x20` turns a capital into its small letter; "A7" gives 10 * 16 + 7 = 167. Only hex digits
  // get here.
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  Pin pin{};
  for (size_t i = 0; i < 32; ++i) pin[i] = static_cast<uint8_t>(value(hex[2 * i]) * 16 + value(hex[2 * i + 1]));
  return pin;
}

std::string fingerprint_text(const Pin& digest) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < digest.size(); ++i) {
    if (i) out += ':';
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

std::string build_request_head(const std::string& method, const ParsedUrl& url, uint16_t port, size_t body_size,
                               const std::map<std::string, std::string>& headers) {
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.query) target += "?" + *url.query;
  std::string head = method + " " + target + " HTTP/1.1\r\n";
  head += "Host: " + url.host + (port == 443 ? "" : ":" + std::to_string(port)) + "\r\n";
  head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  head += "Connection: keep-alive\r\n";
  head += "User-Agent: Quorvel.app\r\n";
  for (auto& [name, value] : headers) {
    // A line break in a name or value would start a header line of its own, and a colon would move
    // the end of the name; such a header is left out as a whole.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
    std::string low = ascii_lower(name);
    // These describe the connection and the extent of the body, which are settled above; a second,
    // different value would contradict what exchange_http() writes.
    if (low == "host" || low == "connection" || low == "content-length" || low == "transfer-encoding") continue;
    head += name + ": " + value + "\r\n";
  }
  return head + "\r\n";
}

// The parameters are taken by value because the coroutine is suspended many times and must not
// depend on objects of the caller.
asio::awaitable<EwsResult> proxy_ews_request(EwsRequest request, ProxyOptions options) {
  auto url = parse_url(request.url);
  if (!url) co_return bad("Ungültige Adresse");
  if (url->scheme != "https" || url->credentials) co_return bad("Exchange-Server muss mit https:// erreichbar sein");
  if (!url->has_host) co_return bad("Ungültige Adresse");
  uint16_t port = url->port.value_or(443);
  if (port != 443 && port != 8443) co_return bad("Port nicht erlaubt");
  if (request.method != "POST" && request.method != "GET") co_return bad("Methode nicht erlaubt");
  std::optional<Pin> pin = parse_certificate_pin(request.pin.value_or(""));
  const std::string body = request.body.value_or("");
  const std::string head = build_request_head(request.method, *url, port, body.size(), request.headers);
  // The tag holds the pin as it was sent, so a connection accepted under one pin is not used for a
  // request with another; the same pin in another spelling also opens a new one.
  const std::string tag = url->host + ":" + std::to_string(port) + ":" + request.pin.value_or("");

  std::shared_ptr<EwsConnectionSlot> slot;
  try {
    slot = ews_connection_pool().take(request.connection.value_or(""));
  } catch (...) {
  }
  if (!slot) co_return connect_error("intern");
  co_await slot->lock.lock();
  SlotHold hold{slot};

  auto ex = co_await asio::this_coro::executor;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // On a second attempt the slot has been emptied, so this is false and a new connection is
    // opened.
    bool reused = slot->connection && slot->connection->tag == tag;
    if (!reused) {
      Opened opened = co_await open_connection(url->host, port, pin, options);
      if (auto* e = std::get_if<EwsProxyError>(&opened)) co_return std::move(*e);
      slot->connection = std::move(std::get<std::unique_ptr<EwsConnection>>(opened));
      slot->connection->tag = tag;
    }
    Limit limit(ex, kExchangeLimit, *slot->connection->stream);
    Exchanged x = co_await exchange_http(*slot->connection, head, body);
    // Stopped before the connection can be destroyed below, since the handler uses its socket. The
    // deadline is looked at before `x.kind`: the closed socket makes the exchange look Broken or
    // Failed, which would cause a retry or a misleading message.
    limit.stop();
    if (limit.fired()) {
      slot->connection.reset();
      co_return connect_error("Exchange-Server antwortet nicht (Zeitüberschreitung)");
    }
    switch (x.kind) {
      case Exchanged::Kind::Answer:
        if (!x.reuse) slot->connection.reset();
        co_return std::move(x.response);
      case Exchanged::Kind::Failed:
        slot->connection.reset();
        co_return std::move(x.error);
      case Exchanged::Kind::Broken:
        slot->connection.reset();
        // Only a kept connection gets a second attempt, since the server may have closed it while
        // it was idle; a new one that breaks is reported.
        if (reused && attempt == 0) continue;
        co_return connect_error("Verbindung unterbrochen");
    }
  }
  co_return connect_error("Verbindung unterbrochen");
}

void ews_forget(const std::string& prefix) {
  try {
    // Requests that hold a removed slot finish on it; the next take() with that key makes a new
    // slot.
    ews_connection_pool().forget(prefix);
  } catch (...) {
  }
}

}  // namespace quorvel::ews
