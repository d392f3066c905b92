/*
 * Opens IMAP sessions for mail accounts and shares them through a process-wide registry with one
 * entry per user, host and port. open_session checks the credentials, then the entry's back-off
 * block, then waits for a slot, and only after that tries the pool and finally connect_session. It
 * hands out a LeasedSession that ties session and permit together: give_back returns both, drop
 * closes the session and frees the permit. Registry, pool, back-off and capabilities have separate
 * mutexes, none held across a co_await. Pool ages and back-off follow mail_now, which can be
 * shifted or frozen, while network deadlines use the real clock.
 */
#include "mail/imap/conn.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <arpa/inet.h>

#include <atomic>
#include <deque>
#include <functional>
#include <random>
#include <thread>
#include <unordered_map>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/text.h"
#include "mail/imap/client.h"
#include "mail/args.h"
#include "net/tls.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using boost::system::error_code;

Timings& timings() {
  static Timings t;
  return t;
}

namespace {
std::atomic<int64_t> clock_offset_ns{0};
std::atomic<bool> clock_frozen{false};
std::atomic<int64_t> frozen_at_ns{0};
// Raw tick count of Clock, stored and added as nanoseconds by the functions below, so they rely on
// Clock ticking in nanoseconds.
int64_t real_ns() { return Clock::now().time_since_epoch().count(); }
}  // namespace
Clock::time_point mail_now() {
  if (clock_frozen.load()) return Clock::time_point(Clock::duration(frozen_at_ns.load()));
  return Clock::now() + std::chrono::nanoseconds(clock_offset_ns.load());
}
// Moves both the running offset and the frozen instant, so the step takes effect whether or not
// the clock is frozen.
void advance_mail_clock(Clock::duration by) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  clock_offset_ns.fetch_add(ns);
  frozen_at_ns.fetch_add(ns);
}
// Keeps mail_now continuous across both switches. Frozen at real 100 with offset 5, it stands at
// 105; released at real 130, the offset becomes -25 and time goes on from 105.
void freeze_mail_clock(bool frozen) {
  if (frozen) frozen_at_ns.store(real_ns() + clock_offset_ns.load());
  else clock_offset_ns.store(frozen_at_ns.load() - real_ns());
  // Stored last, so a reader that sees the new flag also finds the value that belongs to it.
  clock_frozen.store(frozen);
}

Clock::time_point step_deadline() { return Clock::now() + timings().step; }

// ---- credentials and keys ----

namespace {
// True when the UTF-8 text holds a character `bad` refuses, or is not UTF-8.
bool any_char(const std::string& s, const std::function<bool(UChar32)>& bad) {
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT advances i past the character and sets c negative for ill-formed UTF-8, which is why
    // the next test refuses c < 0 before asking `bad`.
    U8_NEXT(p, i, n, c);
    if (c < 0 || bad(c)) return true;
  }
  return false;
}

bool is_control(UChar32 c) { return u_charType(c) == U_CONTROL_CHAR; }

// The limit of 253 counts bytes, not characters. This is only a coarse filter; valid_server_name
// applies the label rules before connecting.
bool host_ok(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  return !any_char(host, [](UChar32 c) { return u_isUWhiteSpace(c) || is_control(c) || c == '/' || c == '\\'; });
}

std::array<uint8_t, 32> sha256(const std::string& s) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}
}  // namespace

// Both servers must be usable, SMTP as well as IMAP. The password is only tested for being empty
// here; CR, LF and NUL in it are refused later with a different text.
std::optional<MailError> check_credentials(const Account& a) {
  bool ok = !a.user.empty() && !a.pass.empty() && !any_char(a.user, is_control) && host_ok(a.imap.host) &&
            a.imap.port != 0 && host_ok(a.smtp.host) && a.smtp.port != 0;
  if (ok) return std::nullopt;
  return bad_request(kCredentialsText);
}

std::string account_key_text(const Account& a) {
  std::string text = unicode_lower(a.user);
  // The NUL keeps the fields apart: without it user "ab" with host "c" and user "a" with host "bc"
  // would give the same key.
  text += '\0';
  text += unicode_lower(a.imap.host);
  text += '\0';
  text += std::to_string(a.imap.port);
  return text;
}

std::string account_key(const Account& a) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : sha256(account_key_text(a))) {
    // High half of the byte first: 0xAF becomes "af".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::chrono::nanoseconds backoff_delay(uint32_t n, bool auth) {
  // One generator per thread needs no lock; mixing the thread id into the seed keeps threads that
  // start at the same instant from drawing the same jitter.
  thread_local std::mt19937_64 rng(static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^
                                   std::hash<std::thread::id>{}(std::this_thread::get_id()));
  // Capping the exponent at 9 keeps the shift in range for large counts; 2^9 = 512 is then cut to
  // 300.
  double base = static_cast<double>(1u << std::min<uint32_t>(n, 9));
  if (base > 300) base = 300;
  double r = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  // The jitter comes after the cap, so the longest delay is about 360 s, not 300. For n = 1 the
  // result lies between 1.6 and 2.4 s.
  auto delay = std::chrono::nanoseconds(static_cast<int64_t>(base * (0.8 + 0.4 * r) * 1e9));
  // A floor, not an addition: after n = 1 a refused login waits exactly 120 s, while from n = 8 on
  // (at least 204.8 s) it no longer matters.
  if (auth && delay <= std::chrono::seconds(120)) delay = std::chrono::seconds(120);
  return delay;
}

bool valid_server_name(const std::string& host) {
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1) return true;
  std::string name = host;
  // One trailing dot, as in "example.com.", is accepted; a second one leaves an empty label and
  // fails below.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  bool all_numeric_last = true;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    std::string label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    // Reset for each label, so after the loop it speaks for the last one only: "1.example" passes,
    // "example.1" does not.
    all_numeric_last = true;
    for (char c : label) {
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '_') return false;
      if (!(c >= '0' && c <= '9')) all_numeric_last = false;
    }
    start = dot + 1;
    if (dot == name.size()) break;
  }
  // "1.2.3.999" is neither an address nor a name.
  return !all_numeric_last;
}

// ---- slots ----

struct SlotSemaphore::State {
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    asio::any_io_executor ex;
    // Set under the mutex by release and read by acquire after its wait; it alone decides whether
    // the waiter owns a permit.
    bool granted = false;
  };
  mutable std::mutex mutex;
  unsigned permits;
  std::deque<std::shared_ptr<Waiter>> waiters;
};

SlotSemaphore::SlotSemaphore(unsigned permits) : state_(std::make_shared<State>()) { state_->permits = permits; }
SlotSemaphore::~SlotSemaphore() = default;

unsigned SlotSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->permits;
}

// Takes a free permit at once or queues up with a timer as the time limit. The local copy of the
// state keeps mutex and queue alive across the wait.
asio::awaitable<bool> SlotSemaphore::acquire(Clock::duration wait) {
  auto ex = co_await asio::this_coro::executor;
  auto st = state_;
  std::shared_ptr<State::Waiter> w;
  {
    std::lock_guard lock(st->mutex);
    if (st->permits > 0) {
      --st->permits;
      co_return true;
    }
    w = std::make_shared<State::Waiter>(ex);
    w->ex = ex;
    w->timer.expires_after(wait);
    // Queued under the same lock that found no permit, so a release cannot slip in between and
    // miss this waiter.
    st->waiters.push_back(w);
  }
  error_code ec;
  co_await w->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(st->mutex);
  // The flag counts, not ec: a grant can arrive just as the timer expires, and reporting a timeout
  // then would lose the permit.
  if (w->granted) co_return true;
  // Without this, a later release would hand its permit to a waiter that has already given up.
  std::erase(st->waiters, w);
  co_return false;
}

// With someone waiting, the permit passes straight to the first in the queue and the count stays
// at zero, so a newcomer cannot overtake it.
void SlotSemaphore::release() {
  std::shared_ptr<State::Waiter> w;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiters.empty()) {
      ++state_->permits;
      return;
    }
    w = state_->waiters.front();
    state_->waiters.pop_front();
    w->granted = true;
  }
  // The waiter's timer belongs to its own task: cancel it there.
  asio::post(w->ex, [w] { w->timer.cancel(); });
}

// ---- registry ----

MailSession::MailSession() = default;
// Defined here because the header only declares imap::Client, and unique_ptr needs the complete
// type to delete it.
MailSession::~MailSession() = default;
AccountConn::AccountConn() = default;
AccountConn::~AccountConn() = default;

size_t AccountConn::pooled() {
  std::lock_guard lock(pool_mutex);
  return pool.size();
}

namespace {
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<AccountConn>> map;
};
// Never destroyed: pooled sessions hold sockets of the runtime, which is gone
// by the time static objects end; the process's end closes them.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}
}  // namespace

// Finds the entry or creates it, so even the read-only queries below may add one. When the
// fingerprint differs, a fresh entry with an empty pool, no back-off and its own slots takes the
// place of the old one, which lives on while leases still point to it.
std::shared_ptr<AccountConn> account_conn(const Account& a) {
  std::string key = account_key_text(a);
  // A new password or another encryption is another try: the entry (with
  // its back-off) of the old one does not answer for it.
  auto fp = sha256(key + std::string(1, '\0') + a.pass + std::string(1, '\0') + (a.imap.secure ? "tls" : "starttls"));
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.map.find(key);
  if (it != r.map.end() && it->second->fingerprint == fp) return it->second;
  auto entry = std::make_shared<AccountConn>();
  entry->fingerprint = fp;
  r.map[key] = entry;
  return entry;
}

// Only unlinks the entry. The caller gets a shared reference, and leases still out keep theirs and
// return their sessions to this detached entry.
std::shared_ptr<AccountConn> remove_account_conn(const Account& a) {
  std::string key = account_key_text(a);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.map.find(key);
  if (it == r.map.end()) return nullptr;
  auto entry = std::move(it->second);
  r.map.erase(it);
  return entry;
}

std::optional<Capabilities> known_capabilities(const Account& a) {
  auto entry = account_conn(a);
  std::lock_guard lock(entry->caps_mutex);
  return entry->caps;
}

namespace {
uint64_t remaining_ms(Clock::time_point until, Clock::time_point now) {
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
  // Rounds down, so a block with less than a millisecond left reports 0 although it still holds.
  return left <= 0 ? 0 : static_cast<uint64_t>(left / 1'000'000);
}
}  // namespace

std::optional<BackoffState> backoff_state(const Account& a) {
  auto entry = account_conn(a);
  std::lock_guard lock(entry->backoff_mutex);
  auto now = mail_now();
  // A block is over at the very instant `until`. The expired record stays in place, because
  // open_session takes the failure count from it.
  if (!entry->backoff || !(now < entry->backoff->until)) return std::nullopt;
  return BackoffState{entry->backoff->error, remaining_ms(entry->backoff->until, now)};
}

// ---- leases ----

LeasedSession::LeasedSession(std::shared_ptr<AccountConn> entry, std::unique_ptr<MailSession> session,
                             bool from_pool)
    : entry_(std::move(entry)), session_(std::move(session)), from_pool_(from_pool) {}

LeasedSession::LeasedSession(LeasedSession&& o) noexcept
    : entry_(std::move(o.entry_)), session_(std::move(o.session_)), from_pool_(o.from_pool_),
      holds_permit_(o.holds_permit_) {
  // The source must forget the permit, or both leases would release it and the account would gain
  // an extra slot.
  o.holds_permit_ = false;
}

LeasedSession::~LeasedSession() {
  if (session_) drop();
  // Covers a lease without a session, as when connecting failed. After drop or give_back the flag
  // is already false, so nothing is released twice.
  if (holds_permit_ && entry_) entry_->slots.release();
}

void LeasedSession::give_back() {
  if (!session_) return;
  session_->last_used = mail_now();
  {
    std::lock_guard lock(entry_->pool_mutex);
    // The session enters the pool before the permit is released, so a waiter woken by that release
    // can find it there instead of logging in anew.
    entry_->pool.push_back(std::move(session_));
  }
  if (holds_permit_) {
    holds_permit_ = false;
    entry_->slots.release();
  }
}

void LeasedSession::drop() {
  if (session_ && session_->client) session_->client->close();
  session_.reset();
  if (holds_permit_ && entry_) {
    holds_permit_ = false;
    entry_->slots.release();
  }
}

// ---- TLS ----

asio::ssl::context* mail_tls_config() { return net::tls_client_config(); }

// ---- opening ----

namespace {
// Computed afresh for each step, so a whole login may take several times connect_step.
Clock::time_point connect_deadline() { return Clock::now() + timings().connect_step; }

MailError connect_step_error(const ImapError& e) {
  if (e.kind == ImapErrorKind::Timeout) return timed_out();
  if (e.kind == ImapErrorKind::ConnectionLost) return server_unreachable("ECONNRESET");
  return classify_imap_error(e);
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool has_line_chars(const std::string& s) {
  // The explicit length 3 keeps the NUL in the set; as a plain C string it would end after "\n".
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A LOGIN argument: a quoted string for ASCII, a literal for anything else.
imap::Arg login_arg(const std::string& s) {
  // The result is dereferenced unchecked; connect_session refuses CR, LF and NUL in both arguments
  // before it gets here.
  if (is_ascii(s)) return imap::raw(*quoted_string(s));
  return imap::literal(s);
}

bool has_name(const std::vector<std::string>& names, const char* name) {
  for (auto& n : names)
    if (n == name) return true;
  return false;
}
}  // namespace

// Does one complete login and touches neither slots, pool nor back-off; open_session adds those,
// while the watch code calls this directly. Errors come back as an Outcome, and a client that
// fails midway goes away with the local pointer.
asio::awaitable<Outcome<std::unique_ptr<MailSession>>> connect_session(const Account& a) {
  using R = Outcome<std::unique_ptr<MailSession>>;
  if (has_line_chars(a.user) || has_line_chars(a.pass)) co_return R::failure(bad_request(kInvalidCharsText));
  // Checked before any connection: such a name could never pass the TLS step.
  if (!valid_server_name(a.imap.host)) co_return R::failure(bad_request(kBadServerNameText));
  auto* ctx = mail_tls_config();
  if (!ctx) co_return R::failure(tls_error());

  std::unique_ptr<imap::Client> c;
  try {
    c = co_await imap::Client::connect(a.imap.host, a.imap.port, connect_deadline());
  } catch (const ImapError& e) {
    co_return R::failure(connect_step_error(e));
  }

  // TLS first (implicit) or after STARTTLS; the session is never unencrypted.
  try {
    if (a.imap.secure) {
      // With implicit TLS the handshake precedes the greeting; with STARTTLS the greeting arrives
      // in clear text and the handshake follows the server's consent.
      co_await c->handshake(a.imap.host, connect_deadline());
      co_await c->read_greeting(connect_deadline());
    } else {
      co_await c->read_greeting(connect_deadline());
      try {
        co_await c->starttls(connect_deadline());
      } catch (const ImapError& e) {
        // A timeout keeps its own error; other failures of STARTTLS are reported as a TLS error
        // with its special text.
        if (e.kind == ImapErrorKind::Timeout) co_return R::failure(timed_out());
        co_return R::failure(tls_error(kStartTlsText));
      }
      co_await c->handshake(a.imap.host, connect_deadline());
    }
  } catch (const ImapError& e) {
    co_return R::failure(connect_step_error(e));
  }

  // Only a greeting received over TLS may switch on LITERAL+.
  c->set_literal_plus(a.imap.secure && has_name(c->greeting_capabilities(), "LITERAL+"));
  // Most servers list their capabilities after login in the OK of LOGIN (or
  // just before it); only when none did is CAPABILITY asked for.
  std::vector<std::string> names;
  try {
    std::vector<imap::Arg> login{imap::raw("LOGIN"), login_arg(a.user), login_arg(a.pass)};
    std::vector<std::string> collect{"CAPABILITY"};
    auto r = co_await c->command(std::move(login), connect_deadline(), std::move(collect));
    for (auto& resp : r.untagged)
      for (auto& n : imap::capability_names(resp)) names.push_back(n);
    for (auto& n : imap::capability_names(r.tagged)) names.push_back(n);
  } catch (const ImapError& e) {
    // NO or BAD means the server answered and refused the login; everything else is treated as a
    // connection failure.
    if (e.kind == ImapErrorKind::No || e.kind == ImapErrorKind::Bad) co_return R::failure(auth_rejected());
    co_return R::failure(connect_step_error(e));
  }

  auto session = std::make_unique<MailSession>();
  if (names.empty()) {
    try {
      std::vector<imap::Arg> cmd{imap::raw("CAPABILITY")};
      std::vector<std::string> collect{"CAPABILITY"};
      auto r = co_await c->command(std::move(cmd), connect_deadline(), std::move(collect));
      for (auto& resp : r.untagged)
        for (auto& n : imap::capability_names(resp)) names.push_back(n);
    } catch (const ImapError&) {
      // A failed CAPABILITY does not undo the login: the session is returned with the optional
      // extensions counted as missing.
      names.clear();
    }
  }
  session->caps = capabilities_from(names);
  session->esearch = has_name(names, "ESEARCH");
  session->unselect = has_name(names, "UNSELECT");
  session->binary = has_name(names, "BINARY");
  // Replaces the setting made from the greeting, now that the list obtained after login is known.
  c->set_literal_plus(has_name(names, "LITERAL+"));
  session->client = std::move(c);
  session->last_used = mail_now();
  co_return R{std::move(session), {}};
}

asio::awaitable<Outcome<LeasedSession>> open_session(const Account& a) {
  using R = Outcome<LeasedSession>;
  if (auto e = check_credentials(a)) co_return R::failure(*e);
  if (has_line_chars(a.user) || has_line_chars(a.pass)) co_return R::failure(bad_request(kInvalidCharsText));
  auto entry = account_conn(a);
  {
    std::lock_guard lock(entry->backoff_mutex);
    auto now = mail_now();
    if (entry->backoff && now < entry->backoff->until) {
      // A copy of the stored error with the time left added, so the caller gets the original cause
      // without a new connection attempt.
      MailError e = entry->backoff->error;
      e.retry_after_ms = remaining_ms(entry->backoff->until, now);
      co_return R::failure(std::move(e));
    }
  }
  if (!co_await entry->slots.acquire(timings().slot_wait)) co_return R::failure(timed_out());
  // From here the lease owns the permit, also on failure (it releases it).
  LeasedSession lease(entry, nullptr, false);

  for (;;) {
    std::unique_ptr<MailSession> s;
    {
      std::lock_guard lock(entry->pool_mutex);
      if (!entry->pool.empty()) {
        // Takes the most recently returned session, the one most likely to need no NOOP.
        s = std::move(entry->pool.back());
        entry->pool.pop_back();
      }
    }
    if (!s) break;
    auto idle = mail_now() - s->last_used;
    if (idle <= timings().fresh) {
      lease.attach(std::move(s), true);
      co_return R{std::move(lease), {}};
    }
    // With the default limits a session idle for 60 s is reused as it is, one idle for 61 s must
    // answer a NOOP first, and one idle for 601 s is closed below.
    if (idle <= timings().stale) {
      try {
        std::vector<imap::Arg> noop{imap::raw("NOOP")};
        co_await s->client->command(std::move(noop), Clock::now() + timings().noop);
        lease.attach(std::move(s), true);
        co_return R{std::move(lease), {}};
      } catch (const ImapError&) {
      }
    }
    // Reached by sessions that are too old and by those whose NOOP failed; the loop then tries the
    // next one until the pool is empty.
    s->client->close();
  }

  auto made = co_await connect_session(a);
  if (!made.ok()) {
    auto kind = made.error.kind;
    if (kind == MailErrorKind::Connect || kind == MailErrorKind::Tls || kind == MailErrorKind::Auth) {
      std::lock_guard lock(entry->backoff_mutex);
      // An expired block still counts, so failures add up until a login succeeds: the third in a
      // row gives n = 3, a base of 8 s.
      uint32_t n = entry->backoff ? entry->backoff->failures + 1 : 1;
      entry->backoff = AccountBackoff{made.error, mail_now() + backoff_delay(n, kind == MailErrorKind::Auth), n};
    }
    co_return R::failure(std::move(made.error));
  }
  {
    std::lock_guard lock(entry->backoff_mutex);
    // A successful login ends the series, so the next failure starts again at n = 1.
    entry->backoff.reset();
  }
  {
    std::lock_guard lock(entry->caps_mutex);
    // Remembered per account for known_capabilities; taking a session from the pool leaves it
    // unchanged.
    entry->caps = (*made.value)->caps;
  }
  lease.attach(std::move(*made.value), false);
  co_return R{std::move(lease), {}};
}

asio::awaitable<std::optional<MailError>> drain_unsolicited(MailSession& session) {
  try {
    co_await session.client->drain(Clock::now() + timings().drain);
  } catch (const ImapError& e) {
    co_return connect_step_error(e);
  }
  co_return std::nullopt;
}

}  // namespace quorvel::mail
