#include "mail/imap/idle.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mail/imap/client.h"
#include "mail/imap/conn.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;

WatchTimings& watch_timings() {
  static WatchTimings t;
  return t;
}

nlohmann::ordered_json write_watch_status(const WatchStatus& s) {
  nlohmann::ordered_json j;
  j["active"] = s.active;
  j["supported"] = s.supported ? nlohmann::ordered_json(*s.supported) : nlohmann::ordered_json(nullptr);
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
  j["pushes"] = s.pushes;
  return j;
}

namespace {

// What the task's waits need on its strand: the back-off timer and the
// connection whose IDLE a stop interrupts. Touched only on the strand.
struct TaskWaits {
  explicit TaskWaits(const Strand& s) : strand(s), backoff(s), pause(s) {}
  Strand strand;
  asio::steady_timer backoff;
  asio::steady_timer pause;  // not ended by a stop
  imap::Client* client = nullptr;
  void wake() {
    backoff.cancel();
    if (client) client->interrupt();
  }
};

// The stop signal: set once, by a stop or by the loss of the entry that
// holds it; the task sees it at its next wait (at once when it came earlier).
struct StopSignal {
  std::mutex mutex;
  bool stopped = false;
  std::function<void()> wake;  // while the task runs: brings the stop to its strand

  bool is_set() {
    std::lock_guard lock(mutex);
    return stopped;
  }
  void set() {
    std::function<void()> w;
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      stopped = true;
      w = wake;
    }
    if (w) w();
  }
};

struct WatchEntry {
  WatchStatus status;
  uint64_t generation = 0;  // the task whose updates this entry takes
  std::shared_ptr<StopSignal> stop;
  WatchEntry(uint64_t gen, std::shared_ptr<StopSignal> s) : generation(gen), stop(std::move(s)) {}
  WatchEntry(WatchEntry&&) = default;
  WatchEntry& operator=(WatchEntry&&) = default;
  // Dropping the entry is the loss of the sending end: the task stops.
  ~WatchEntry() {
    if (stop) stop->set();
  }
};

struct WatchRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, WatchEntry> map;
  uint64_t generations = 0;
};
// Never destroyed: at the process's end the entries' tasks are gone with the runtime.
WatchRegistry& registry() {
  static WatchRegistry* r = new WatchRegistry();
  return *r;
}

std::atomic<size_t> running_tasks{0};

// Changes the entry of the task's own generation, if it is still there.
template <class Fn>
void update(const std::string& id, uint64_t generation, Fn fn) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.map.find(id);
  if (it != r.map.end() && it->second.generation == generation) fn(it->second.status);
}

void clear_error(WatchStatus& s) {
  s.active = true;
  s.supported = true;
  s.error.reset();
}

// Ends the task's ties to the signal however its frame ends (also when the
// runtime is torn down with the task still waiting).
struct TaskGuard {
  std::shared_ptr<StopSignal> stop;
  ~TaskGuard() {
    {
      std::lock_guard lock(stop->mutex);
      stop->wake = nullptr;
    }
    --running_tasks;
  }
};

// Points the stop at the connection while it exists.
struct ClientLink {
  TaskWaits& waits;
  ClientLink(TaskWaits& w, imap::Client& c) : waits(w) { waits.client = &c; }
  ~ClientLink() { waits.client = nullptr; }
};

struct ConnectionEnd {
  enum class Kind { Stopped, Unsupported, Failed };
  Kind kind = Kind::Failed;
  MailError error;
  static ConnectionEnd stopped() { return {Kind::Stopped, {}}; }
  static ConnectionEnd unsupported() { return {Kind::Unsupported, {}}; }
  static ConnectionEnd failed(MailError e) { return {Kind::Failed, std::move(e)}; }
};

Clock::time_point in(Clock::duration d) { return Clock::now() + d; }

asio::awaitable<void> logout(imap::Client& c) {
  try {
    std::vector<imap::Arg> cmd{imap::raw("LOGOUT")};
    std::vector<std::string> collect{"BYE"};
    co_await c.command(std::move(cmd), in(watch_timings().logout), std::move(collect));
  } catch (const ImapError&) {
  }
  c.close();
}

// The new session reports all capabilities false when its CAPABILITY failed.
// A watch must not take that for a server without IDLE: it asks once more,
// and a failure here is a failed connection.
asio::awaitable<Outcome<bool>> offers_idle(MailSession& session) {
  using R = Outcome<bool>;
  if (session.caps.idle) co_return R{true, {}};
  imap::Client& c = *session.client;
  if (!c.is_open()) co_return R::failure(c.timed_out() ? timed_out() : server_unreachable("ECONNRESET"));
  try {
    std::vector<imap::Arg> cmd{imap::raw("CAPABILITY")};
    std::vector<std::string> collect{"CAPABILITY"};
    auto r = co_await c.command(std::move(cmd), in(timings().connect_step), std::move(collect));
    std::vector<std::string> names;
    for (auto& resp : r.untagged)
      for (auto& n : imap::capability_names(resp)) names.push_back(n);
    co_return R{capabilities_from(names).idle, {}};
  } catch (const ImapError& e) {
    co_return R::failure(classify_imap_error(e));
  }
}

// One connection from login to its end.
asio::awaitable<ConnectionEnd> watch_connection(const PushEmitter& emit, const Account& account,
                                                const std::string& id, uint64_t generation, StopSignal& stop,
                                                TaskWaits& waits, uint32_t& failures) {
  auto made = co_await connect_session(account);
  if (!made.ok()) co_return ConnectionEnd::failed(std::move(made.error));
  std::unique_ptr<MailSession> session = std::move(*made.value);
  imap::Client& c = *session->client;
  ClientLink link(waits, c);
  const auto& t = watch_timings();

  auto idle = co_await offers_idle(*session);
  if (!idle.ok()) co_return ConnectionEnd::failed(std::move(idle.error));
  if (!*idle.value) {
    co_await logout(c);
    co_return ConnectionEnd::unsupported();
  }

  try {
    std::vector<imap::Arg> examine{imap::raw("EXAMINE"), imap::raw("\"INBOX\"")};
    co_await c.command(std::move(examine), in(t.examine));
  } catch (const ImapError& e) {
    co_return ConnectionEnd::failed(classify_imap_error(e));
  }
  failures = 0;
  update(id, generation, clear_error);

  for (;;) {
    if (stop.is_set()) {
      co_await logout(c);
      co_return ConnectionEnd::stopped();
    }
    bool started = false;
    try {
      started = co_await c.idle_start(in(t.idle_start));
    } catch (const ImapError& e) {
      co_return ConnectionEnd::failed(classify_imap_error(e));
    }
    if (!started) {
      // Stopped before the server took up IDLE: its state is unknown.
      c.close();
      co_return ConnectionEnd::stopped();
    }

    imap::Client::IdleEnd end;
    try {
      end = co_await c.idle_wait(t.idle_quiet);
    } catch (const ImapError& e) {
      co_return ConnectionEnd::failed(classify_imap_error(e));
    }
    if (end == imap::Client::IdleEnd::Interrupted) {
      bool done = false;
      try {
        co_await c.idle_done(in(t.done_on_stop));
        done = true;
      } catch (const ImapError&) {
      }
      if (done) co_await logout(c);
      c.close();
      co_return ConnectionEnd::stopped();
    }

    try {
      co_await c.idle_done(in(t.done));
    } catch (const ImapError& e) {
      co_return ConnectionEnd::failed(classify_imap_error(e));
    }
    c.discard_unsolicited();
    if (end == imap::Client::IdleEnd::Changed) {
      update(id, generation, [](WatchStatus& s) { ++s.pushes; });
      try {
        if (emit) emit(id);
      } catch (...) {
      }
      waits.pause.expires_after(t.pause);
      error_code ec;
      co_await waits.pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
}

// The watch's outer loop: connect, watch, back off, until stopped or the
// server refuses the login or lacks IDLE. Arguments by value: the frame owns them.
asio::awaitable<void> watch_task(PushEmitter emit, Account account, std::string id, uint64_t generation,
                                 std::shared_ptr<StopSignal> stop, std::shared_ptr<TaskWaits> waits) {
  TaskGuard guard{stop};
  uint32_t failures = 0;
  for (;;) {
    if (stop->is_set()) co_return;
    ConnectionEnd end;
    try {
      end = co_await watch_connection(emit, account, id, generation, *stop, *waits, failures);
    } catch (const std::exception&) {
      end = ConnectionEnd::failed(server_error("Fehler beim Mailserver"));
    }
    if (end.kind == ConnectionEnd::Kind::Stopped) co_return;
    if (end.kind == ConnectionEnd::Kind::Unsupported) {
      update(id, generation, [](WatchStatus& s) {
        s.active = false;
        s.supported = false;
      });
      co_return;
    }
    ++failures;
    update(id, generation, [&](WatchStatus& s) {
      s.active = false;
      s.error = end.error.message;
    });
    if (end.error.kind == MailErrorKind::Auth) co_return;

    auto delay = backoff_delay(failures, false);
    const auto& t = watch_timings();
    if (t.on_backoff) t.on_backoff(failures, delay);
    if (stop->is_set()) co_return;
    waits->backoff.expires_after(
        std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(delay.count()) * t.backoff_scale)));
    error_code ec;
    co_await waits->backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

Outcome<std::string> watch_account(asio::io_context& io, PushEmitter emit, const Account& account, bool on) {
  using R = Outcome<std::string>;
  if (auto e = check_credentials(account)) return R::failure(*e);
  std::string id = account_key(account);
  std::optional<WatchEntry> removed;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.map.find(id);
    if (on && it == r.map.end()) {
      uint64_t generation = ++r.generations;
      auto stop = std::make_shared<StopSignal>();
      auto strand = asio::make_strand(io);
      auto waits = std::make_shared<TaskWaits>(strand);
      stop->wake = [waits] { asio::post(waits->strand, [waits] { waits->wake(); }); };
      r.map.emplace(id, WatchEntry(generation, stop));
      ++running_tasks;
      asio::co_spawn(strand, watch_task(std::move(emit), account, id, generation, stop, waits), asio::detached);
    } else if (!on && it != r.map.end()) {
      removed.emplace(std::move(it->second));
      r.map.erase(it);
    }
  }
  // `removed` goes here, outside the lock, and with it the stop.
  return R{std::move(id), {}};
}

void forget_watch(const Account& account) {
  std::string id = account_key(account);
  std::optional<WatchEntry> removed;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.map.find(id);
  if (it == r.map.end()) return;
  removed.emplace(std::move(it->second));
  r.map.erase(it);
}

std::optional<WatchStatus> watch_snapshot(const Account& account) {
  std::string id = account_key(account);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.map.find(id);
  if (it == r.map.end()) return std::nullopt;
  return it->second.status;
}

size_t running_watch_tasks() { return running_tasks.load(); }


}  // namespace quorvel::mail
