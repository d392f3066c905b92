// The shared TLS connector against a small TLS server on loopback that
// records the server name (SNI) each client sent: which names are sent, which
// certificates pass, what a verify hook can change, and the deadline on a
// peer that accepts the connection and then stays silent.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "mail_support.h"
#include "net/tls.h"

namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using quorvel::net::Failure;
using quorvel::net::Step;

// Accepts connections on loopback; each one does the TLS handshake with the
// given certificate (or, when silent, says nothing at all) and records its SNI.
class TlsPeer {
 public:
  // The listener is ready and the port is known before the constructor returns, so a client may
  // connect at once. A silent peer loads the certificate too but never uses it.
  TlsPeer(const std::string& cert, const std::string& key, bool silent = false) : silent_(silent) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    // Recorded while the ClientHello is read, so before the client can see
    // the certificate and end its handshake either way.
    SSL_CTX_set_tlsext_servername_callback(ctx_, on_servername);
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and the kernel picks a free one at bind; getsockname then
    // reads it back into the same struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because loop() uses the socket and the context set up above.
    thread_ = std::thread([this] { loop(); });
  }
  // The join has to come before the close and the free, since loop() may still be in the middle of
  // a handshake using both. An idle loop notices the flag within one 20 ms poll.
  ~TlsPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, as the server thread may write the name at the same time.
  // Empty means either no connection yet or a client that sent no name.
  std::optional<std::string> last_sni() {
    std::lock_guard lock(mutex_);
    return sni_;
  }
  void forget_sni() {
    std::lock_guard lock(mutex_);
    sni_.reset();
  }

 private:
  // Serves one connection at a time on the server thread, handshake included.
  void loop() {
    std::vector<int> held;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout is what lets an idle loop get back to checking stop_; a blocking accept would
      // leave the destructor waiting in join.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      if (silent_) {
        // Kept open until the loop ends: closing it now would fail the client's handshake straight
        // away instead of letting its deadline run out.
        held.push_back(c);
        continue;
      }
      SSL* s = SSL_new(ctx_);
      SSL_set_fd(s, c);
      int ok = SSL_accept(s);
      // Only after a completed handshake; OpenSSL does not allow a shutdown on a connection whose
      // handshake failed, as it does when the client refuses the certificate.
      if (ok == 1) SSL_shutdown(s);
      SSL_free(s);
      ::close(c);
    }
    for (int c : held) ::close(c);
  }
  // Runs inside SSL_accept on the server thread. It accepts whatever name arrives, or none, so the
  // outcome is decided by the client's checks alone.
  static int on_servername(SSL* s, int*, void* arg) {
    auto* self = static_cast<TlsPeer*>(arg);
    const char* name = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
    std::lock_guard lock(self->mutex_);
    self->sni_ = name ? std::optional<std::string>(name) : std::nullopt;
    return SSL_TLSEXT_ERR_OK;
  }
  bool silent_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::optional<std::string> sni_;
};

// Gives the raw digest, 32 bytes and not hex, which is why a 32-character string can stand in for
// a wrong pin.
std::string sha256(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

// Hashes the DER encoding and not the PEM text, so the result can be compared with a hash of the
// bytes a verify hook receives.
std::string cert_fingerprint(const std::string& pem_path) {
  FILE* f = std::fopen(pem_path.c_str(), "r");
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  unsigned char* der = nullptr;
  // With a null pointer passed in, i2d_X509 allocates the buffer itself, hence the OPENSSL_free
  // below.
  int n = i2d_X509(x, &der);
  std::string fp = sha256(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
  OPENSSL_free(der);
  X509_free(x);
  return fp;
}

// Connects TCP to 127.0.0.1:port, then runs TLS naming `host`.
struct Outcome {
  bool ok = false;
  // Stays empty on success; otherwise the step the Failure named.
  std::optional<Step> step;
  bool timed_out = false;
};
Outcome try_tls(uint16_t port, const std::string& host, quorvel::net::VerifyHook hook = {},
                std::chrono::milliseconds limit = 5s) {
  asio::io_context io;
  auto fut = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Outcome> {
        Outcome o;
        try {
          // One absolute deadline covers both connect and handshake, so time spent on the first is
          // taken from the second.
          auto deadline = quorvel::net::Clock::now() + limit;
          asio::ip::tcp::socket sock(io);
          co_await quorvel::net::connect(sock, "127.0.0.1", port, deadline);
          auto stream = quorvel::net::tls_stream(std::move(sock), host, std::move(hook));
          co_await quorvel::net::handshake(*stream, deadline);
          o.ok = true;
        } catch (const Failure& f) {
          o.step = f.step;
          o.timed_out = f.timed_out;
        }
        co_return o;
      },
      asio::use_future);
  // Returns once the coroutine has finished, so the captured references stay valid throughout and
  // get() does not block. An exception other than Failure comes out of get().
  io.run();
  return fut.get();
}

TEST(NetTls, ServerNamesCertificatesAndPinHook) {
  const auto& k = mailtest::pki();
  TlsPeer good(k.cert(), k.key());
  TlsPeer rogue(k.rogue_cert(), k.rogue_key());
  const std::string rogue_pin = cert_fingerprint(k.rogue_cert());
  std::optional<bool> seen_trusted;
  auto pin_hook = [&](const std::string& pin) {
    // The pin is copied because the hook outlives pin_hook's argument, which may be a temporary;
    // seen_trusted lives as long as the test and is shared by reference.
    return [&, pin](bool trusted, std::string_view der) {
      seen_trusted = trusted;
      return trusted || sha256(der) == pin;
    };
  };
  auto refuse_all = [&](bool trusted, std::string_view) {
    seen_trusted = trusted;
    return false;
  };
  struct Case {
    const char* what;
    TlsPeer* peer;
    std::string host;
    quorvel::net::VerifyHook hook;
    bool ok;
    std::optional<std::string> sni;
    std::optional<bool> trusted;  // what the hook was told
  };
  const Case cases[] = {
      {"IP address: checked against the IP entry, no SNI", &good, "127.0.0.1", {}, true, std::nullopt, std::nullopt},
      {"name: SNI sent and checked", &good, "imap.test", {}, true, "imap.test", std::nullopt},
      {"wrong host name refused", &good, "mail.other.test", {}, false, "mail.other.test", std::nullopt},
      {"untrusted self-signed refused", &rogue, "127.0.0.1", {}, false, std::nullopt, std::nullopt},
      {"pin accepts the untrusted certificate", &rogue, "127.0.0.1", pin_hook(rogue_pin), true, std::nullopt, false},
      {"another pin does not", &rogue, "127.0.0.1", pin_hook(std::string(32, 'x')), false, std::nullopt, false},
      {"a trusted certificate passes whatever the pin", &good, "imap.test", pin_hook(rogue_pin), true, "imap.test",
       true},
      {"a hook can refuse a trusted certificate", &good, "imap.test", refuse_all, false, "imap.test", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both records are cleared so that a case cannot pass on what the previous one left behind.
    seen_trusted.reset();
    c.peer->forget_sni();
    Outcome o = try_tls(c.peer->port(), c.host, c.hook);
    EXPECT_EQ(o.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(o.step, Step::Tls);
      EXPECT_FALSE(o.timed_out);
    }
    EXPECT_EQ(c.peer->last_sni(), c.sni);
    // An empty value means the hook was never called, which differs from a hook told false.
    EXPECT_EQ(seen_trusted, c.trusted);
  }
}

TEST(NetTls, DeadlineEndsAHandshakeWithASilentPeer) {
  const auto& k = mailtest::pki();
  TlsPeer silent(k.cert(), k.key(), /*silent=*/true);
  Outcome o = try_tls(silent.port(), "imap.test", {}, 300ms);
  EXPECT_FALSE(o.ok);
  // Step::Tls shows that the TCP connect succeeded and the time ran out in the handshake.
  EXPECT_EQ(o.step, Step::Tls);
  EXPECT_TRUE(o.timed_out);
}

TEST(NetTls, ConnectReportsARefusedPortAndAnUnknownName) {
  asio::io_context io;
  auto run = [&](const std::string& host, uint16_t port) {
    auto fut = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::optional<Step>> {
          asio::ip::tcp::socket sock(io);
          try {
            co_await quorvel::net::connect(sock, host, port, quorvel::net::Clock::now() + 5s);
          } catch (const Failure& f) {
            co_return f.step;
          }
          co_return std::nullopt;
        },
        asio::use_future);
    // A finished run() leaves the context stopped; without the restart the second call would
    // return at once and get() would wait forever.
    io.restart();
    io.run();
    return fut.get();
  };
  EXPECT_EQ(run("127.0.0.1", mailtest::free_port()), Step::Connect);
  // The .invalid domain is reserved and never resolves, so the port plays no part here.
  EXPECT_EQ(run("no-such-host.invalid", 993), Step::Resolve);
}

}  // namespace
