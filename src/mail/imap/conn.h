#pragma once
// Per-account connection state for the life of the process: the registry of
// accounts with their back-off, their two session slots and their pool of
// idle logged-in IMAP sessions, and the opening of sessions (TCP, TLS or
// STARTTLS, LOGIN, and CAPABILITY unless LOGIN's answer listed them).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mail/account.h"
#include "mail/error.h"
#include "mail/wire.h"

namespace boost::asio::ssl {
class context;
}

namespace quorvel::mail {

namespace imap {
class Client;
}

using Clock = std::chrono::steady_clock;

// Time limits of the mail code. Tests shorten them; nothing else changes them.
struct Timings {
  Clock::duration connect_step = std::chrono::seconds(15);  // connect, TLS, greeting, STARTTLS, LOGIN, CAPABILITY
  Clock::duration route = std::chrono::seconds(240);        // one whole route
  Clock::duration step = std::chrono::seconds(120);         // one IMAP command of a route
  Clock::duration slot_wait = std::chrono::seconds(120);    // waiting for one of the two session slots
  Clock::duration noop = std::chrono::seconds(10);          // NOOP of a pooled session
  Clock::duration logout = std::chrono::seconds(3);         // LOGOUT of mail_forget
  Clock::duration drain = std::chrono::seconds(10);         // completing a half-received response while draining
  Clock::duration fresh = std::chrono::seconds(60);         // pooled session used as it is
  Clock::duration stale = std::chrono::seconds(600);        // pooled session dropped without NOOP
};
Timings& timings();

// The clock of pool ages and back-off blocks. Tests may freeze it and move it
// forward by hand; deadlines of waits always use the real clock.
Clock::time_point mail_now();
void advance_mail_clock(Clock::duration by);
void freeze_mail_clock(bool frozen);

// ---- credentials and keys ----

// "Zugangsdaten unvollständig" 400/bad, or nothing when the account may connect.
std::optional<MailError> check_credentials(const Account& account);
std::string account_key_text(const Account& account);  // "{user}\0{host}\0{port}", lower-cased
std::string account_key(const Account& account);       // SHA-256 of the key text, 64 hex digits
// Base 2^min(n,9) s capped at 300 s, times 0.8 to 1.2; with `auth` at least 120 s.
std::chrono::nanoseconds backoff_delay(uint32_t failures, bool auth);
// A DNS name or an IP address literal usable as TLS server name.
bool valid_server_name(const std::string& host);

// ---- sessions and the registry ----

struct MailSession {
  std::unique_ptr<imap::Client> client;
  std::optional<std::string> selected;
  // The server has shown this route everything that happened in the selected
  // folder: set by SELECT or NOOP, cleared when a route starts. A pooled
  // session that kept its folder open sees mail delivered since only after
  // such a command (until then the server acts on its old view).
  bool view_current = false;
  Clock::time_point last_used{};
  Capabilities caps;
  bool esearch = false;   // the server answers "UID SEARCH RETURN (...)" (RFC 4731)
  bool unselect = false;  // the server closes a folder without expunging (RFC 3691)
  bool binary = false;    // the server tells decoded part sizes (BINARY.SIZE, RFC 3516)
  MailSession();
  ~MailSession();
};

// A counting semaphore whose waits are bounded.
class SlotSemaphore {
 public:
  explicit SlotSemaphore(unsigned permits);
  ~SlotSemaphore();
  // True with a permit, false when none came within `wait`.
  boost::asio::awaitable<bool> acquire(Clock::duration wait);
  void release();
  unsigned available() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct AccountBackoff {
  MailError error;
  Clock::time_point until;
  uint32_t failures = 0;
};

struct AccountConn {
  AccountConn();
  ~AccountConn();
  SlotSemaphore slots{2};
  std::array<uint8_t, 32> fingerprint{};
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<MailSession>> pool;  // oldest first
  std::mutex backoff_mutex;
  std::optional<AccountBackoff> backoff;
  std::mutex caps_mutex;
  std::optional<Capabilities> caps;
  size_t pooled();
};

std::shared_ptr<AccountConn> account_conn(const Account& account);
std::optional<Capabilities> known_capabilities(const Account& account);
struct BackoffState {
  MailError error;
  uint64_t remaining_ms = 0;
};
std::optional<BackoffState> backoff_state(const Account& account);
// Removes the account's entry (by key text); answers it for logging out its pool.
std::shared_ptr<AccountConn> remove_account_conn(const Account& account);

// A session handed out with one slot permit; the permit goes back when the
// lease ends (given back to the pool or dropped).
class LeasedSession {
 public:
  LeasedSession(std::shared_ptr<AccountConn> entry, std::unique_ptr<MailSession> session, bool from_pool);
  LeasedSession(LeasedSession&&) noexcept;
  LeasedSession& operator=(LeasedSession&&) = delete;
  ~LeasedSession();
  // Puts a session under this lease (which already holds the permit).
  void attach(std::unique_ptr<MailSession> session, bool from_pool) {
    session_ = std::move(session);
    from_pool_ = from_pool;
  }
  MailSession& session() { return *session_; }
  AccountConn& entry() { return *entry_; }
  bool from_pool() const { return from_pool_; }
  // Puts the session back into its entry's pool (stamped with now).
  void give_back();
  // Closes the session without LOGOUT.
  void drop();

 private:
  std::shared_ptr<AccountConn> entry_;
  std::unique_ptr<MailSession> session_;
  bool from_pool_ = false;
  bool holds_permit_ = true;
};

// The shared TLS configuration of all IMAP connections.
boost::asio::ssl::context* mail_tls_config();

// Opens (or reuses) a session for the account, applying credentials check,
// back-off, the slots and the pool.
boost::asio::awaitable<Outcome<LeasedSession>> open_session(const Account& account);

// Connects, secures and logs in without the registry: the steps of a new
// session. `literal_plus_trusted` comes from the server's TLS-protected greeting.
boost::asio::awaitable<Outcome<std::unique_ptr<MailSession>>> connect_session(const Account& account);

// Reads what arrived on an idle session and empties its unsolicited queue. A
// closed connection answers its error.
boost::asio::awaitable<std::optional<MailError>> drain_unsolicited(MailSession& session);

// Step deadline from now, for IMAP commands of a route.
Clock::time_point step_deadline();

}  // namespace quorvel::mail
