// The TLS client connector (see tls.h). The verify hook rides on the SSL
// object as ex-data, so one shared configuration serves every connection,
// pinned or not: the configuration's certificate callback runs the normal
// chain and name check and then hands the verdict to the connection's hook.
#include "net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::net {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

void free_hook(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<VerifyHook*>(ptr); }

int hook_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_hook);
  return index;
}

// The configuration's certificate callback: the normal verification, then the
// connection's hook (when it has one) decides.
int verify_chain(X509_STORE_CTX* store, void*) {
  int ok = X509_verify_cert(store);
  auto* s = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* hook = s ? static_cast<VerifyHook*>(SSL_get_ex_data(s, hook_index())) : nullptr;
  if (!hook || !*hook) return ok == 1 ? 1 : 0;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  std::string der;
  if (leaf) {
    int n = i2d_X509(leaf, nullptr);
    if (n > 0) {
      der.resize(static_cast<size_t>(n));
      auto* p = reinterpret_cast<unsigned char*>(der.data());
      i2d_X509(leaf, &p);
    }
  }
  bool accept = false;
  try {
    accept = (*hook)(ok == 1, der);
  } catch (...) {
    accept = false;
  }
  if (accept) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (ok == 1) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// One deadline for one step: when it passes, the socket is closed (and a
// running resolve cancelled), which ends the step's wait with an error.
struct Watch {
  bool fired = false;
  bool done = false;
};

std::shared_ptr<Watch> arm(asio::steady_timer& timer, Deadline d, tcp::socket& sock, tcp::resolver* resolver) {
  auto w = std::make_shared<Watch>();
  timer.expires_at(d);
  timer.async_wait([w, &sock, resolver](const error_code& ec) {
    if (ec || w->done) return;
    w->fired = true;
    if (resolver) resolver->cancel();
    error_code ignored;
    sock.cancel(ignored);
    sock.close(ignored);
  });
  return w;
}

void disarm(asio::steady_timer& timer, const std::shared_ptr<Watch>& w) {
  w->done = true;
  timer.cancel();
}

}  // namespace

ssl::context* tls_client_config() {
  static ssl::context* const config = []() -> ssl::context* {
    try {
      auto* ctx = new ssl::context(ssl::context::tls_client);
      SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
      // The system store; OpenSSL reads SSL_CERT_FILE (and SSL_CERT_DIR) in
      // place of the system's file, so the system bundle is added back.
      error_code ec;
      ctx->set_default_verify_paths(ec);
      if (ec) {
        delete ctx;
        return nullptr;
      }
      if (const char* env = std::getenv(X509_get_default_cert_file_env()); env && *env)
        SSL_CTX_load_verify_locations(ctx->native_handle(), X509_get_default_cert_file(), nullptr);
      ERR_clear_error();
      ctx->set_verify_mode(ssl::verify_peer);
      SSL_CTX_set_cert_verify_callback(ctx->native_handle(), verify_chain, nullptr);
      return ctx;
    } catch (...) {
      return nullptr;
    }
  }();
  return config;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

asio::awaitable<void> connect(tcp::socket& sock, const std::string& host, uint16_t port, Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  asio::steady_timer timer(ex);
  auto w = arm(timer, deadline, sock, &resolver);
  error_code ec;
  auto endpoints =
      co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
  if (w->fired) {
    disarm(timer, w);
    throw Failure(Step::Resolve, asio::error::timed_out, true, "timed out");
  }
  if (ec) {
    disarm(timer, w);
    throw Failure(Step::Resolve, ec, false, "could not resolve host: " + ec.message());
  }
  co_await asio::async_connect(sock, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  disarm(timer, w);
  if (w->fired) throw Failure(Step::Connect, asio::error::timed_out, true, "timed out");
  if (ec) throw Failure(Step::Connect, ec, false, "connection error: " + ec.message());
  error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
}

std::unique_ptr<TlsStream> tls_stream(tcp::socket&& sock, const std::string& host, VerifyHook hook) {
  ssl::context* ctx = tls_client_config();
  if (!ctx) throw Failure(Step::Tls, {}, false, "tls parameters could not be prepared");
  auto stream = std::make_unique<TlsStream>(std::move(sock), *ctx);
  SSL* s = stream->native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(s);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = is_ip_literal(host)
                   ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                   : (SSL_set_tlsext_host_name(s, host.c_str()) == 1 && SSL_set1_host(s, host.c_str()) == 1);
  if (!named) throw Failure(Step::Tls, {}, false, "server name not usable for tls");
  if (hook) SSL_set_ex_data(s, hook_index(), new VerifyHook(std::move(hook)));
  return stream;
}

asio::awaitable<void> handshake(TlsStream& stream, Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto w = arm(timer, deadline, stream.next_layer(), nullptr);
  error_code ec;
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  disarm(timer, w);
  if (w->fired) throw Failure(Step::Tls, asio::error::timed_out, true, "timed out");
  if (ec) {
    error_code ignored;
    stream.next_layer().close(ignored);
    throw Failure(Step::Tls, ec, false, "tls handshake failed: " + ec.message());
  }
}

asio::awaitable<std::unique_ptr<TlsStream>> connect_tls(const std::string& host, uint16_t port, Deadline deadline,
                                                        VerifyHook hook) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket sock(ex);
  co_await connect(sock, host, port, deadline);
  auto stream = tls_stream(std::move(sock), host, std::move(hook));
  co_await handshake(*stream, deadline);
  co_return stream;
}

}  // namespace quorvel::net
