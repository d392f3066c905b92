#pragma once
// Our IMAP protocol client on Asio: TCP and TLS (implicit or after STARTTLS)
// through the shared connector of src/net,
// tagged commands with synchronising or LITERAL+ literals, and a queue of the
// untagged responses that belong to no running command (at most 100: the
// oldest goes first). Every wait is bounded by a deadline; a passed deadline
// closes the connection and fails with ImapErrorKind::Timeout, so a session
// that timed out is never reused. Failures are thrown as ImapError.
//
// One client is used by one task at a time; callers run it on a strand (or a
// single-threaded context) so that the deadline watchdog and the operations
// never run at once.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mail/error.h"
#include "mail/imap/parser.h"

namespace quorvel::mail::imap {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// A piece of a command line: raw text, or a string argument sent as a literal.
struct Arg {
  enum class Kind { Raw, Literal };
  Kind kind = Kind::Raw;
  std::string text;
};
inline Arg raw(std::string s) { return {Arg::Kind::Raw, std::move(s)}; }
inline Arg literal(std::string s) { return {Arg::Kind::Literal, std::move(s)}; }

struct CommandResult {
  Response tagged;
  std::vector<Response> untagged;  // the responses the command asked for
};

// Per-command bounds on what one command may collect.
inline constexpr size_t kMaxCommandResponses = 2'000'000;
inline constexpr size_t kMaxCommandBytes = 256u << 20;
inline constexpr size_t kUnsolicitedRoom = 100;

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Resolves the host and connects, trying each address in turn.
  static boost::asio::awaitable<std::unique_ptr<Client>> connect(const std::string& host, uint16_t port,
                                                                 Deadline deadline);

  // Runs the TLS client handshake on the connection (the shared connector of
  // src/net), checking the server's certificate chain and that it names
  // `host` (DNS name or IP literal).
  boost::asio::awaitable<void> handshake(const std::string& host, Deadline deadline);
  // Reads the server's greeting (any response). Its CAPABILITY code, if any, is kept.
  boost::asio::awaitable<Response> read_greeting(Deadline deadline);
  // Sends STARTTLS; after its OK any byte already received is refused
  // (ImapErrorKind::Injection): it would not be protected by TLS.
  boost::asio::awaitable<void> starttls(Deadline deadline);

  // Sends one tagged command and reads up to its completion. Untagged
  // responses named in `collect` are answered; the rest go to the queue.
  // NO and BAD answers throw ImapErrorKind::No / Bad. Raw parts holding CR, LF
  // or NUL, and literals holding NUL, throw Validation before anything is sent.
  boost::asio::awaitable<CommandResult> command(std::vector<Arg> parts, Deadline deadline,
                                                std::vector<std::string> collect = {});

  // Reads what the server has sent meanwhile without waiting for more (a
  // response cut in the middle is completed before `deadline`), then empties
  // the queue. A connection the server has closed fails here.
  boost::asio::awaitable<void> drain(Deadline deadline);

  // ---- IDLE (RFC 2177) ----
  // How a wait in IDLE ended.
  enum class IdleEnd {
    Changed,      // the server reported a change (EXISTS, EXPUNGE, FETCH, BYE, ...)
    Quiet,        // nothing that restarts the wait came within the quiet limit
    Closed,       // the server ended the stream
    Finished,     // the server completed the IDLE command by itself (tagged OK)
    Interrupted,  // interrupt() was called
  };
  // Sends IDLE and waits for the server's continuation request until
  // `deadline` (then Timeout, closing the connection). Untagged responses on
  // the way go to the queue. False when interrupt() came first; the server's
  // state is then unknown and the connection should be closed.
  boost::asio::awaitable<bool> idle_start(Deadline deadline);
  // Waits in IDLE for the first response that reports a change. Continuation
  // requests, untagged OK (keep-alives) and tagged completions of other
  // commands (queued) restart the quiet limit. A tagged NO or BAD of the IDLE
  // command throws No / Bad. Never closes the connection by itself: Quiet and
  // Interrupted leave it ready for idle_done().
  boost::asio::awaitable<IdleEnd> idle_wait(Clock::duration quiet);
  // Sends DONE and reads up to the IDLE command's completion; untagged
  // responses go to the queue. Nothing is sent when the server has already
  // completed the command.
  boost::asio::awaitable<void> idle_done(Deadline deadline);
  // Ends the running idle_start or idle_wait, and every later one, as
  // interrupted; other commands are not affected. Call it on the executor
  // (strand) the client runs on.
  void interrupt();
  // Drops every queued unsolicited response without reading anything.
  void discard_unsolicited();
  // True when the connection was closed because a deadline passed.
  bool timed_out() const;

  // Every later wait also ends at `limit` (the time limit of a whole route).
  void set_limit(Deadline limit);
  void clear_limit();

  const std::deque<Response>& unsolicited() const;
  const std::vector<std::string>& greeting_capabilities() const;
  // Use LITERAL+ for literals (only when the server announced it over TLS).
  void set_literal_plus(bool on);
  bool is_tls() const;
  bool is_open() const;
  void close();

 private:
  struct Impl;
  explicit Client(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel::mail::imap
