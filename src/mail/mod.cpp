#include "mail/mod.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mail/routes/delta.h"
#include "mail/routes/folders.h"
#include "mail/imap/idle.h"
#include "mail/imap/client.h"
#include "mail/imap/conn.h"
#include "mail/routes/messages.h"
#include "mail/smtp/smtp.h"
#include "mail/smtp/send_record.h"
#include "mail/smtp/sent_copy.h"

namespace quorvel::mail {
namespace asio = boost::asio;

const std::vector<std::string>& native_routes() {
  static const std::vector<std::string> routes{
      "verify", "folders",  "imapstatus", "createfolder", "deletefolder", "movefolder", "renamefolder",
      "delta",  "body",     "attachments", "attachment",  "raw",          "flag",       "expunge",
      "markallread", "moveall", "move",    "search",      "send",         "savedraft",  "deletedraft",
      "capabilities", "append", "msgids",  "quota"};
  return routes;
}

const std::vector<std::string>& served_routes() {
  return native_routes();
}

namespace {
bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool repeatable(const std::string& route) {
  static const std::vector<std::string> routes{"raw",    "body",    "flag",       "delta",      "search",
                                               "verify", "folders", "imapstatus", "attachment", "attachments"};
  return listed(routes, route);
}

MailError not_built(const std::string& route) {
  return {404, MailErrorKind::Unsupported,
          "Dieser Mail-Aufruf ist in dieser Version noch nicht verfügbar (" + route + ").", {}};
}

json ok_json() { return json{{"ok", true}}; }
}  // namespace

asio::awaitable<RouteOutcome> execute_route(MailSession& session, const std::string& route, const json& body,
                                            const Account& account) {
  // Leftovers of earlier commands on a pooled session never reach this route.
  if (auto e = co_await drain_unsolicited(session)) co_return RouteOutcome::failure(*e);
  session.view_current = false;
  if (route == "send" || !listed(native_routes(), route)) co_return RouteOutcome::failure(unknown_route());
  if (route == "verify") co_return RouteOutcome{ok_json(), {}};
  if (route == "capabilities") co_return RouteOutcome{write_capabilities(session.caps), {}};
  if (is_folder_route(route)) co_return co_await folder_route(session, route, body);
  if (route == "delta") co_return co_await delta_route(session, body);
  if (is_message_route(route)) co_return co_await message_route(session, route, body, account);
  co_return RouteOutcome::failure(not_built(route));
}

asio::awaitable<RouteOutcome> run_with_session(const std::string& route, const json& body, const Account& account,
                                               RouteFn route_fn) {
  for (int attempt = 1;; ++attempt) {
    auto opened = co_await open_session(account);
    if (!opened.ok()) co_return RouteOutcome::failure(std::move(opened.error));
    LeasedSession lease = std::move(*opened.value);
    lease.session().client->set_limit(Clock::now() + timings().route);
    RouteOutcome out;
    try {
      out = co_await route_fn(lease.session(), route, body, account);
    } catch (const ImapError& e) {
      // A route step that did not classify its own failure.
      out = RouteOutcome::failure(e.kind == ImapErrorKind::Timeout ? timed_out() : classify_imap_error(e));
    }
    if (lease.session().client) lease.session().client->clear_limit();
    if (out.ok()) {
      // A route may succeed after a best-effort step timed out (quota, a
      // subscription): that connection is closed and goes nowhere near the pool.
      if (lease.session().client && lease.session().client->is_open()) lease.give_back();
      else lease.drop();
      co_return out;
    }
    auto kind = out.error.kind;
    if (kind != MailErrorKind::Connect && kind != MailErrorKind::Tls) {
      lease.session().selected.reset();
      lease.give_back();
      co_return out;
    }
    bool again = lease.from_pool() && attempt == 1 && repeatable(route);
    lease.drop();
    if (!again) co_return out;
  }
}

asio::awaitable<RouteOutcome> dispatch_route(const std::string& route, const json& body, const Account& account) {
  if (!listed(native_routes(), route)) co_return RouteOutcome::failure(unknown_route());
  if (!listed(served_routes(), route)) co_return RouteOutcome::failure(not_built(route));
  // "send" and "verify" speak SMTP: their handlers open IMAP sessions themselves where needed.
  if (route == "send") co_return co_await send_route(body, account);
  if (route == "verify") co_return co_await verify_route(body, account);
  // Every sync starts with the folder listing: copies of sent mail still
  // missing from the sent folder (cut connection, killed program) go first.
  if (route == "imapstatus" || route == "folders") co_await file_pending_copies(account);
  co_return co_await run_with_session(route, body, account);
}

namespace {
// Every command runs on a strand of its own, so a session's deadline watchdog
// and its operations never run at the same time, and on its account's lane:
// one thread runs all of an account's sessions (their sockets were opened
// there), so a route's reads and parsing do not hop between worker threads.
// The bodies are plain coroutine functions taking their arguments by value
// (their frames own them).
template <class Task>
asio::awaitable<shell::Answer> on_strand(shell::App& app, const Account& account, Task task) {
  auto strand = asio::make_strand(app.runtime().lane(account_key_text(account)));
  co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

shell::Answer to_answer(RouteOutcome out) {
  if (out.ok()) return shell::Answer::of(std::move(*out.value));
  return shell::Answer::reject(write_mail_error(out.error));
}

json diagnosis_caps(const Account& account) {
  return write_capabilities(known_capabilities(account).value_or(Capabilities{}));
}

// Gives the heap's free room back to the system after a route, at most twice
// a second: a large answer leaves megabytes free in the arena of whichever
// worker ran it, and over many workers that adds up to memory that only grows.
void trim_heap() {
  static std::atomic<int64_t> last{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t before = last.load();
  if (now - before < 500 || !last.compare_exchange_strong(before, now)) return;
  ::malloc_trim(0);
}

asio::awaitable<shell::Answer> call_body(std::string route, json body, Account account) {
  shell::Answer answer = to_answer(co_await dispatch_route(route, body, account));
  trim_heap();
  co_return answer;
}
asio::awaitable<shell::Answer> diagnose_body(Account account) { co_return to_answer(co_await mail_diagnose(account)); }
asio::awaitable<shell::Answer> forget_body(Account account) {
  co_await mail_forget(account);
  co_return shell::Answer::null();
}
}  // namespace

asio::awaitable<shell::Answer> mail_call_command(shell::App& app, std::string route, json body, Account account) {
  // Send records live in the data folder (unless a test chose another).
  static std::once_flag records;
  std::call_once(records, [&] {
    if (send_record_dir()) return;
    if (auto data = shell::local_data_dir(app.context())) set_send_record_dir(std::filesystem::path(*data) / "mail-sends");
  });
  co_return co_await on_strand(app, account, call_body(std::move(route), std::move(body), account));
}

asio::awaitable<shell::Answer> mail_diagnose_command(shell::App& app, Account account) {
  co_return co_await on_strand(app, account, diagnose_body(account));
}

asio::awaitable<shell::Answer> mail_forget_command(shell::App& app, Account account) {
  co_return co_await on_strand(app, account, forget_body(account));
}

asio::awaitable<RouteOutcome> mail_diagnose(const Account& account) {
  if (!known_capabilities(account)) {
    auto r = co_await dispatch_route("capabilities", json::object(), account);
    if (!r.ok()) co_return r;
  }
  json routes = json::array();
  for (auto& r : native_routes()) routes.push_back(r);
  json backoff = nullptr;
  if (auto b = backoff_state(account)) backoff = json{{"error", b->error.message}, {"retryAfterMs", b->remaining_ms}};
  json answer;
  answer["native"] = true;
  answer["routes"] = std::move(routes);
  answer["caps"] = diagnosis_caps(account);
  auto watch = watch_snapshot(account);
  answer["idle"] = watch ? write_watch_status(*watch) : json(nullptr);
  answer["backoff"] = std::move(backoff);
  co_return RouteOutcome{std::move(answer), {}};
}

asio::awaitable<void> mail_forget(const Account& account) {
  forget_watch(account);
  auto entry = remove_account_conn(account);
  if (!entry) co_return;
  std::vector<std::unique_ptr<MailSession>> sessions;
  {
    std::lock_guard lock(entry->pool_mutex);
    sessions.swap(entry->pool);
  }
  for (auto& s : sessions) {
    try {
      std::vector<imap::Arg> logout{imap::raw("LOGOUT")};
      std::vector<std::string> collect{"BYE"};
      co_await s->client->command(std::move(logout), Clock::now() + timings().logout, std::move(collect));
    } catch (const ImapError&) {
    }
    s->client->close();
  }
}

}  // namespace quorvel::mail
