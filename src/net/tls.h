#pragma once
// The one TLS client connector of the native program: resolving a host and
// connecting to it before a deadline, and TLS 1.2 or newer over that socket,
// checked against the system trust store plus the authorities named by
// SSL_CERT_FILE, with SNI for host names (never for IP literals), the check
// that the certificate names the host or IP address, and an optional verify
// hook through which a caller can pin a certificate.
//
// The caller owns the socket and the stream, so its own watchdog can still
// close them; each step here runs its own deadline timer, which closes the
// socket when it passes. Everything runs on the caller's executor (a strand
// or a single-threaded context). Include only from .cpp files of the network
// layer: the Asio SSL headers are heavy.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace quorvel::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

enum class Step { Resolve, Connect, Tls };

// A failed step. `timed_out` is set when its deadline passed (the socket is
// then closed); otherwise `ec` is the error the step ended with (empty for a
// host that cannot be used as a TLS server name).
struct Failure : std::runtime_error {
  Failure(Step s, boost::system::error_code e, bool timed, const std::string& what)
      : std::runtime_error(what), step(s), ec(e), timed_out(timed) {}
  Step step;
  boost::system::error_code ec;
  bool timed_out;
};

// Called once per handshake with the verdict of the trust store and the name
// check and the DER bytes of the server's end-entity certificate; its answer
// is the final verdict. A pin hook answers `trusted || matches(pin)`, so a pin
// only adds trust. The hook may record what it saw (for a trust dialog).
using VerifyHook = std::function<bool(bool trusted, std::string_view leaf_der)>;

// The shared client configuration (TLS 1.2+, system trust store plus
// SSL_CERT_FILE, peer verification on). Built once; null when it could not be.
boost::asio::ssl::context* tls_client_config();

// True for an IPv4 or IPv6 literal.
bool is_ip_literal(const std::string& host);

// Resolves `host` and connects `sock` to the first of its addresses that
// accepts, before `deadline`; switches on TCP no-delay. Throws Failure.
boost::asio::awaitable<void> connect(boost::asio::ip::tcp::socket& sock, const std::string& host, uint16_t port,
                                     Deadline deadline);

// A TLS stream over `sock` (moved in) with the shared configuration, set up to
// check that the certificate names `host` (SNI only for names), with `hook`
// deciding the verdict when given. Throws Failure (Step::Tls) when the
// configuration is missing or `host` is no usable server name.
std::unique_ptr<TlsStream> tls_stream(boost::asio::ip::tcp::socket&& sock, const std::string& host,
                                      VerifyHook hook = {});

// Runs the client handshake before `deadline`. Throws Failure (Step::Tls).
boost::asio::awaitable<void> handshake(TlsStream& stream, Deadline deadline);

// connect, tls_stream and handshake in one, all before `deadline`.
boost::asio::awaitable<std::unique_ptr<TlsStream>> connect_tls(const std::string& host, uint16_t port,
                                                              Deadline deadline, VerifyHook hook = {});

}  // namespace quorvel::net
