// The route runner: which routes exist, how one runs on a leased session, the
// session runner around it (time limit, give back or drop, one repeat), and
// the dispatch of a page call to it. Also the diagnosis and the forgetting of
// an account, which the command face answers. Nothing here knows the shell.
#include "mail/routes/runner.h"

#include <algorithm>

#include "mail/imap/client.h"
#include "mail/imap/idle.h"
#include "mail/routes/delta.h"
#include "mail/routes/folders.h"
#include "mail/routes/messages.h"
#include "mail/routes/send_routes.h"
#include "mail/routes/sent_copy.h"

namespace quorvel::mail {
namespace asio = boost::asio;

const std::vector<RouteInfo>& route_table() {
  // name, repeatable, sent by the page
  static const std::vector<RouteInfo> routes{
      {"verify", true, true},        {"folders", true, true},       {"imapstatus", true, true},
      {"createfolder", false, true}, {"deletefolder", false, true}, {"movefolder", false, true},
      {"renamefolder", false, true}, {"delta", true, true},         {"body", true, true},
      {"attachments", true, true},   {"attachment", true, true},    {"raw", true, true},
      {"flag", true, true},          {"expunge", false, true},      {"markallread", false, true},
      {"moveall", false, true},      {"move", false, true},         {"search", true, true},
      {"send", false, true},         {"savedraft", false, true},    {"deletedraft", false, true},
      // The page learns the capabilities from mail_diagnose, which runs this route itself.
      {"capabilities", false, false},
      {"append", false, true},       {"msgids", false, true},       {"quota", false, true}};
  return routes;
}

const std::vector<std::string>& native_routes() {
  static const std::vector<std::string> routes = [] {
    std::vector<std::string> names;
    for (const auto& r : route_table()) names.emplace_back(r.name);
    return names;
  }();
  return routes;
}

namespace {
bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool repeatable(const std::string& route) {
  for (const auto& r : route_table())
    if (route == r.name) return r.repeatable;
  return false;
}

json ok_json() { return json{{"ok", true}}; }

json diagnosis_caps(const Account& account) {
  return write_capabilities(known_capabilities(account).value_or(Capabilities{}));
}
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
  co_return RouteOutcome::failure(unknown_route());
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
  // "send" and "verify" speak SMTP: their handlers open IMAP sessions themselves where needed.
  if (route == "send") co_return co_await send_route(body, account);
  if (route == "verify") co_return co_await verify_route(body, account);
  // Every sync starts with the folder listing: copies of sent mail still
  // missing from the sent folder (cut connection, killed program) go first,
  // and so they do when the sent folder itself is read.
  if (route == "imapstatus" || route == "folders") co_await file_pending_copies(account);
  if (route == "delta" && body.is_object() && body.contains("path") && body["path"].is_string())
    co_await file_pending_copies(account, body["path"].get<std::string>());
  co_return co_await run_with_session(route, body, account);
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
