/*
 * Speaks IMAP over one socket as coroutines: bytes read go into the framer, whole responses come
 * out parsed, and each goes to the running command's result or to the queue of unsolicited ones.
 * Implicit TLS runs connect, handshake, read_greeting; STARTTLS runs connect, read_greeting,
 * starttls, handshake. Reads and writes share one buffer and one watchdog timer, so operations
 * must not overlap. IDLE uses softer reads that can be cancelled while the connection stays open,
 * in the order idle_start, idle_wait, idle_done.
 */
#include "mail/imap/client.h"

#include <openssl/ssl.h>
#include <poll.h>

#include <array>
#include <functional>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/tls.h"

namespace quorvel::mail::imap {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// State shared with a pending watchdog handler, which may outlive the wait.
struct Watch {
  // Set by the handler before it closes or cancels, so the waiting side can tell its own timer
  // from other errors.
  bool fired = false;
  // Set by the waiting side once its operation returned. A handler already queued as expired can
  // no longer be cancelled and stops on this flag instead.
  bool done = false;
};
}  // namespace

// Timer handlers hold a shared_ptr to this, so it can outlive the Client that owns it.
struct Client::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(const asio::any_io_executor& ex) : sock(ex), timer(ex), soft_timer(ex) {}

  tcp::socket sock;  // until TLS starts
  // Once set, sock has been moved into it; code that needs the socket must go through lowest().
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  asio::steady_timer timer;
  asio::steady_timer soft_timer;  // quiet limit of an IDLE wait
  Framer framer;
  std::deque<Response> queue;
  std::vector<std::string> greeting_caps;
  // Shared by command() and idle_start(), so tags run q1, q2, ... without repeating on a
  // connection.
  uint64_t tag = 0;
  bool literal_plus = false;
  bool closed = false;
  std::optional<Deadline> limit;
  // Set by the watchdog and by a timed-out handshake, and never cleared.
  bool deadline_passed = false;
  // IDLE: the running command's tag, whether the server completed it, and
  // the interruption of its reads.
  std::string idle_tag;
  // True from the start, so idle_done() without a running IDLE sends nothing.
  bool idle_finished = true;
  // Stays set for the life of the client; nothing resets it.
  bool interrupted = false;
  // True only while a soft read is pending, which keeps interrupt() from cancelling the I/O of
  // other commands.
  bool soft_reading = false;
  std::array<char, 64 * 1024> buf{};

  tcp::socket& lowest() { return tls ? tls->next_layer() : sock; }

  // May run more than once: errors from a socket that is already closed are ignored.
  void shut() {
    closed = true;
    error_code ignored;
    lowest().cancel(ignored);
    lowest().close(ignored);
  }

  // Arms the watchdog for one wait: when it fires, the connection is closed
  // and the wait ends with an error that `finish` turns into Timeout.
  std::shared_ptr<Watch> arm(Deadline d, const asio::any_io_executor& ex) {
    // The earlier time wins: with d 30 s away and limit 10 s away, the wait ends after 10 s.
    if (limit && *limit < d) d = *limit;
    auto w = std::make_shared<Watch>();
    // Setting a new expiry cancels a wait still pending on this timer, so only one operation can
    // be guarded at a time.
    timer.expires_at(d);
    timer.async_wait(asio::bind_executor(ex, [self = shared_from_this(), w](const error_code& ec) {
      if (ec || w->done) return;
      w->fired = true;
      self->deadline_passed = true;
      self->shut();
    }));
    return w;
  }
  // Call this before looking at the operation's error code: after the watchdog closed the socket
  // that code only says the operation was aborted. A fired watchdog gives Timeout even if the read
  // itself succeeded.
  void finish(const std::shared_ptr<Watch>& w) {
    w->done = true;
    timer.cancel();
    if (w->fired) throw ImapError(ImapErrorKind::Timeout, "deadline passed");
  }

  void push_unsolicited(Response r) {
    if (queue.size() >= kUnsolicitedRoom) queue.pop_front();
    queue.push_back(std::move(r));
  }

  bool data_waiting() {
    // Bytes OpenSSL has already decrypted are no longer in the socket, so poll() would not report
    // them.
    if (tls && SSL_pending(tls->native_handle()) > 0) return true;
    pollfd p{lowest().native_handle(), POLLIN, 0};
    // A zero timeout returns at once. A hang-up counts as waiting too, so the read that follows
    // finds the closed stream.
    return ::poll(&p, 1, 0) > 0;
  }

  asio::awaitable<void> read_more(Deadline d) {
    if (closed) throw ImapError(ImapErrorKind::ConnectionLost, "connection closed");
    auto ex = co_await asio::this_coro::executor;
    auto w = arm(d, ex);
    error_code ec;
    size_t n = 0;
    if (tls)
      n = co_await tls->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    else
      n = co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    finish(w);
    take(ec, n);
  }

  // Feeds what one read brought, or turns its error into an ImapError.
  void take(const error_code& ec, size_t n) {
    // stream_truncated means the peer closed TCP without ending TLS properly; here that is an
    // ordinary loss of connection.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == asio::error::connection_reset) {
      shut();
      throw ImapError(ImapErrorKind::ConnectionLost, "connection closed by the server");
    }
    if (ec) {
      shut();
      throw ImapError(ec, NetStep::Io);
    }
    try {
      framer.feed(std::string_view(buf.data(), n));
    } catch (const ParseFailure& f) {
      // After a framing error the start of the next response is unknown, so the connection cannot
      // go on.
      shut();
      throw ImapError(ImapErrorKind::Parse, f.what());
    }
  }

  enum class SoftEnd { Data, Interrupted, Quiet };
  // One read that interrupt() and the quiet limit end without harming the
  // connection: only the pending read is cancelled, the TLS state stays whole.
  // `hard` closes the connection like every other deadline.
  asio::awaitable<SoftEnd> read_more_soft(Deadline hard, std::optional<Deadline> quiet) {
    if (closed) throw ImapError(ImapErrorKind::ConnectionLost, "connection closed");
    // Catches an interrupt() that came between two reads, when there was nothing pending to
    // cancel.
    if (interrupted) co_return SoftEnd::Interrupted;
    if (quiet && Clock::now() >= *quiet) co_return SoftEnd::Quiet;
    auto ex = co_await asio::this_coro::executor;
    auto w = arm(hard, ex);
    auto q = std::make_shared<Watch>();
    if (quiet) {
      soft_timer.expires_at(*quiet);
      soft_timer.async_wait(asio::bind_executor(ex, [self = shared_from_this(), q](const error_code& ec) {
        if (ec || q->done) return;
        q->fired = true;
        error_code ignored;
        // Unlike the watchdog this only cancels the read; the socket stays open for DONE.
        self->lowest().cancel(ignored);
      }));
    }
    soft_reading = true;
    error_code ec;
    size_t n = 0;
    if (tls)
      n = co_await tls->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    else
      n = co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    soft_reading = false;
    q->done = true;
    soft_timer.cancel();
    // The hard deadline is settled first, so it throws Timeout before the soft endings are
    // considered.
    finish(w);
    // An abort caused by close() leaves closed set and falls through to take() as an error. If
    // data arrived despite the cancel, ec is clear and the data is delivered; the next read then
    // reports the interruption.
    if (ec == asio::error::operation_aborted && !closed && (interrupted || q->fired))
      co_return interrupted ? SoftEnd::Interrupted : SoftEnd::Quiet;
    take(ec, n);
    co_return SoftEnd::Data;
  }

  // The next whole response (into `out`) through read_more_soft, or how the wait ended before one came.
  asio::awaitable<SoftEnd> read_response_soft(Deadline hard, std::optional<Deadline> quiet, Response& out) {
    for (;;) {
      try {
        // Responses already buffered are handed out before any read, and so even after
        // interrupt(). One read may bring several responses or part of one; the rest stays in the
        // framer.
        if (auto raw = framer.next()) {
          out = parse_response(*raw);
          co_return SoftEnd::Data;
        }
      } catch (const ParseFailure& f) {
        shut();
        throw ImapError(ImapErrorKind::Parse, f.what());
      }
      auto end = co_await read_more_soft(hard, quiet);
      if (end != SoftEnd::Data) co_return end;
    }
  }

  // The next whole response, reading as needed.
  asio::awaitable<Response> read_response(Deadline d) {
    for (;;) {
      try {
        if (auto raw = framer.next()) co_return parse_response(*raw);
      } catch (const ParseFailure& f) {
        shut();
        throw ImapError(ImapErrorKind::Parse, f.what());
      }
      co_await read_more(d);
    }
  }

  // Only a reference to data is kept during the write, so it must live until the co_await ends; a
  // temporary in the same expression does.
  asio::awaitable<void> write_all(const std::string& data, Deadline d) {
    if (closed) throw ImapError(ImapErrorKind::ConnectionLost, "connection closed");
    auto ex = co_await asio::this_coro::executor;
    auto w = arm(d, ex);
    error_code ec;
    if (tls)
      co_await asio::async_write(*tls, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    else
      co_await asio::async_write(sock, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    finish(w);
    if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset || ec == asio::error::eof) {
      shut();
      throw ImapError(ImapErrorKind::ConnectionLost, "connection closed by the server");
    }
    if (ec) {
      shut();
      throw ImapError(ec, NetStep::Io);
    }
  }
};

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() {
  if (impl_) impl_->shut();
}

namespace {
ImapError from_net(const net::Failure& f) {
  // Checked before the code and step, so a timeout in the Tls step is reported as Timeout and not
  // as a TLS error.
  if (f.timed_out) return ImapError(ImapErrorKind::Timeout, "deadline passed");
  // With no error code, ec stays empty and classify_io_error reports ECONNRESET.
  if (!f.ec) return ImapError(ImapErrorKind::Io, f.what());
  switch (f.step) {
    case net::Step::Resolve: return ImapError(f.ec, NetStep::Resolve);
    case net::Step::Connect: return ImapError(f.ec, NetStep::Connect);
    case net::Step::Tls: break;
  }
  return ImapError(f.ec, NetStep::Tls);
}
}  // namespace

asio::awaitable<std::unique_ptr<Client>> Client::connect(const std::string& host, uint16_t port, Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>(ex);
  try {
    co_await net::connect(impl->sock, host, port, deadline);
  } catch (const net::Failure& f) {
    throw from_net(f);
  }
  co_return std::unique_ptr<Client>(new Client(impl));
}

asio::awaitable<void> Client::handshake(const std::string& host, Deadline deadline) {
  auto& im = *impl_;
  if (im.closed) throw ImapError(ImapErrorKind::ConnectionLost, "connection closed");
  // net::handshake does not pass through arm(), so the overall limit is applied here by hand.
  if (im.limit && *im.limit < deadline) deadline = *im.limit;
  try {
    im.tls = net::tls_stream(std::move(im.sock), host);
    co_await net::handshake(*im.tls, deadline);
  } catch (const net::Failure& f) {
    // The watchdog was not involved, so timed_out() needs the flag set here.
    if (f.timed_out) im.deadline_passed = true;
    im.shut();
    throw from_net(f);
  }
  // Nothing read before TLS is carried over.
  im.framer = Framer();
  im.queue.clear();
  im.greeting_caps.clear();
}

// The kind of greeting is not checked; the caller has to look at the returned response, for
// example for a BYE.
asio::awaitable<Response> Client::read_greeting(Deadline deadline) {
  Response r = co_await impl_->read_response(deadline);
  impl_->greeting_caps = capability_names(r);
  co_return r;
}

asio::awaitable<void> Client::starttls(Deadline deadline) {
  std::vector<Arg> cmd{raw("STARTTLS")};
  // A NO or BAD throws from here and leaves the connection open but unencrypted. After success the
  // caller must run handshake() before sending anything else.
  co_await command(std::move(cmd), deadline);
  if (impl_->framer.pending() > 0) {
    impl_->shut();
    throw ImapError(ImapErrorKind::Injection, "plaintext after STARTTLS");
  }
  impl_->queue.clear();
  impl_->greeting_caps.clear();
}

asio::awaitable<CommandResult> Client::command(std::vector<Arg> parts, Deadline deadline,
                                               std::vector<std::string> collect) {
  auto& im = *impl_;
  // Runs before a tag is taken or a byte written, so a rejected argument leaves the connection
  // usable. CR and LF are allowed in literals, whose length is sent ahead of them.
  for (auto& p : parts) {
    for (char c : p.text) {
      if (c == '\0' || (p.kind == Arg::Kind::Raw && (c == '\r' || c == '\n')))
        throw ImapError(ImapErrorKind::Validation, "invalid character in a command");
    }
  }
  std::string tag = "q" + std::to_string(++im.tag);
  CommandResult result;
  size_t bytes = 0;
  auto keep = [&](Response r) {
    bool wanted = false;
    for (auto& name : collect) wanted |= (r.name == name);
    // With an empty collect list, every untagged response goes to the queue.
    if (!wanted) return im.push_unsolicited(std::move(r));
    // A rough memory estimate, not wire size: 100 bytes of text plus one value with 10 bytes and 2
    // items counts as 100 + 64 + 10 + 64 = 238.
    bytes += r.text.size() + 64;
    for (auto& v : r.data) bytes += v.text.size() + v.items.size() * 32;
    if (result.untagged.size() >= kMaxCommandResponses || bytes > kMaxCommandBytes) {
      // Closed because the rest of this command's answer is still on its way and would be read as
      // part of the next one.
      im.shut();
      throw ImapError(ImapErrorKind::Parse, "too many responses for one command");
    }
    result.untagged.push_back(std::move(r));
  };
  // Leaves the connection open: a refused command has ended, and another may follow.
  auto check_tagged = [&](Response& r) {
    if (r.name == "NO") throw ImapError(ImapErrorKind::No, "command refused");
    if (r.name == "BAD") throw ImapError(ImapErrorKind::Bad, "command rejected");
  };

  std::string line = tag;
  for (auto& p : parts) {
    line += ' ';
    if (p.kind == Arg::Kind::Raw) {
      line += p.text;
      continue;
    }
    if (im.literal_plus) {
      // No waiting here: "abc" is added as {3+}, CRLF, abc, and the line keeps growing.
      line += "{" + std::to_string(p.text.size()) + "+}\r\n";
      line += p.text;
      continue;
    }
    // The line goes out in pieces. LOGIN with the literals "user" and "pass12" sends "q1 LOGIN
    // {4}", waits, sends "user {6}", waits, then sends "pass12". The number counts bytes.
    line += "{" + std::to_string(p.text.size()) + "}\r\n";
    co_await im.write_all(line, deadline);
    line.clear();
    // The server answers a synchronising literal with a continuation request.
    for (;;) {
      Response r = co_await im.read_response(deadline);
      if (r.type == Response::Type::Continuation) break;
      if (r.type == Response::Type::Tagged) {
        if (r.tag == tag) {
          // NO or BAD in place of the continuation is a plain refusal, as the literal was not
          // sent. Any other completion here breaks the protocol and closes the connection.
          check_tagged(r);
          im.shut();
          throw ImapError(ImapErrorKind::Parse, "command ended before its literal");
        }
        continue;
      }
      keep(std::move(r));
    }
    line += p.text;
  }
  line += "\r\n";
  co_await im.write_all(line, deadline);
  for (;;) {
    Response r = co_await im.read_response(deadline);
    if (r.type == Response::Type::Continuation) continue;
    if (r.type == Response::Type::Tagged) {
      // A completion carrying another tag does not end this command and is dropped.
      if (r.tag != tag) continue;
      check_tagged(r);
      result.tagged = std::move(r);
      co_return result;
    }
    keep(std::move(r));
  }
}

asio::awaitable<void> Client::drain(Deadline deadline) {
  auto& im = *impl_;
  if (im.closed) throw ImapError(ImapErrorKind::ConnectionLost, "connection closed");
  for (;;) {
    try {
      while (auto raw = im.framer.next()) im.push_unsolicited(parse_response(*raw));
    } catch (const ParseFailure& f) {
      im.shut();
      throw ImapError(ImapErrorKind::Parse, f.what());
    }
    bool waiting = im.data_waiting();
    // Pending bytes with no whole response mean one was cut in the middle, so reading goes on,
    // waiting if need be, until it is complete.
    if (!waiting && im.framer.pending() == 0) break;
    co_await im.read_more(deadline);
  }
  // Also drops what earlier commands had queued, not just what was read here.
  im.queue.clear();
}

// ---- IDLE ----

namespace {
void throw_refusal(const Response& r) {
  if (r.name == "NO") throw ImapError(ImapErrorKind::No, "command refused");
  if (r.name == "BAD") throw ImapError(ImapErrorKind::Bad, "command rejected");
}
}  // namespace

asio::awaitable<bool> Client::idle_start(Deadline deadline) {
  auto& im = *impl_;
  if (im.closed) throw ImapError(ImapErrorKind::ConnectionLost, "connection closed");
  // Nothing has been sent yet, so idle_finished keeps its value and the connection is unchanged.
  if (im.interrupted) co_return false;
  im.idle_tag = "q" + std::to_string(++im.tag);
  im.idle_finished = false;
  co_await im.write_all(im.idle_tag + " IDLE\r\n", deadline);
  for (;;) {
    Response r;
    auto end = co_await im.read_response_soft(deadline, std::nullopt, r);
    // Without a quiet limit the only other ending is an interruption. IDLE is already sent, so
    // idle_finished stays false.
    if (end != Impl::SoftEnd::Data) co_return false;
    if (r.type == Response::Type::Continuation) co_return true;
    if (r.type == Response::Type::Tagged && r.tag == im.idle_tag) {
      // Set before the refusal is thrown, so a later idle_done() does not send DONE outside IDLE.
      im.idle_finished = true;
      throw_refusal(r);
      im.shut();
      throw ImapError(ImapErrorKind::Parse, "IDLE completed before it began");
    }
    im.push_unsolicited(std::move(r));
  }
}

asio::awaitable<Client::IdleEnd> Client::idle_wait(Clock::duration quiet) {
  auto& im = *impl_;
  // A fixed point in time, so reads that bring only part of a response do not extend the wait.
  auto until = Clock::now() + quiet;
  for (;;) {
    Response r;
    Impl::SoftEnd end;
    try {
      // No hard deadline of its own, but arm() still applies set_limit(), which closes the
      // connection and throws Timeout.
      end = co_await im.read_response_soft(Deadline::max(), until, r);
    } catch (const ImapError& e) {
      if (e.kind == ImapErrorKind::ConnectionLost) co_return IdleEnd::Closed;
      throw;
    }
    if (end == Impl::SoftEnd::Interrupted) co_return IdleEnd::Interrupted;
    if (end == Impl::SoftEnd::Quiet) co_return IdleEnd::Quiet;
    bool restart = false;
    if (r.type == Response::Type::Continuation) {
      restart = true;
    } else if (r.type == Response::Type::Tagged) {
      if (r.tag == im.idle_tag) {
        im.idle_finished = true;
        throw_refusal(r);
        co_return IdleEnd::Finished;
      }
      im.push_unsolicited(std::move(r));
      restart = true;
    } else if (r.name == "OK") {
      restart = true;  // keep-alive
    }
    if (restart) {
      // With a quiet limit of 5 minutes, a keep-alive at minute 4 moves the end to minute 9.
      until = Clock::now() + quiet;
      continue;
    }
    // The caller finds the change in unsolicited(). Further responses from the same read wait in
    // the framer for the next call.
    im.push_unsolicited(std::move(r));
    co_return IdleEnd::Changed;
  }
}

asio::awaitable<void> Client::idle_done(Deadline deadline) {
  auto& im = *impl_;
  if (im.idle_finished) co_return;
  co_await im.write_all("DONE\r\n", deadline);
  for (;;) {
    // An ordinary read, so idle_done() still completes after interrupt().
    Response r = co_await im.read_response(deadline);
    if (r.type == Response::Type::Continuation) continue;
    if (r.type == Response::Type::Tagged && r.tag == im.idle_tag) {
      im.idle_finished = true;
      throw_refusal(r);
      co_return;
    }
    im.push_unsolicited(std::move(r));
  }
}

void Client::interrupt() {
  auto& im = *impl_;
  // Set even when no read is pending, so the next soft read sees it.
  im.interrupted = true;
  if (im.soft_reading && !im.closed) {
    error_code ignored;
    im.lowest().cancel(ignored);
  }
}

void Client::discard_unsolicited() { impl_->queue.clear(); }
bool Client::timed_out() const { return impl_->deadline_passed; }

// Applies to waits begun afterwards; one already running keeps its deadline.
void Client::set_limit(Deadline limit) { impl_->limit = limit; }
void Client::clear_limit() { impl_->limit.reset(); }
// Refers to the live queue, which later commands change and drain() empties.
const std::deque<Response>& Client::unsolicited() const { return impl_->queue; }
const std::vector<std::string>& Client::greeting_capabilities() const { return impl_->greeting_caps; }
void Client::set_literal_plus(bool on) { impl_->literal_plus = on; }
bool Client::is_tls() const { return impl_->tls != nullptr; }
// Knows only of closings made here: a server that hung up is noticed at the next read or write.
bool Client::is_open() const { return !impl_->closed; }
// An operation still pending ends with an aborted error, which is thrown as Io, not Timeout.
void Client::close() { impl_->shut(); }

}  // namespace quorvel::mail::imap
