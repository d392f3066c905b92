#pragma once
// The route runner of the mail core: the route contract (names and what the
// runner knows of each), the executor of one route on a leased session, the
// session runner and the dispatcher the command face calls; and the account
// diagnosis and forgetting. The command face (mail/commands.h) puts these on
// the shell's strands and turns outcomes into answers.
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/account.h"
#include "mail/error.h"
#include "mail/imap/conn.h"

namespace quorvel::mail {
using json = nlohmann::ordered_json;

// One route of the contract with the page.
struct RouteInfo {
  const char* name;
  // Run once more when the pooled session it got turned out dead.
  bool repeatable;
  // Whether the page sends it through mail_call; the page's list of native
  // routes (backends/imap/wire.ts) holds exactly these.
  bool page_sends;
};
// The 25 routes in their fixed order.
const std::vector<RouteInfo>& route_table();

// The 25 route names of the mail route contract, in their fixed order.
const std::vector<std::string>& native_routes();

using RouteOutcome = Outcome<json>;
using RouteFn = std::function<boost::asio::awaitable<RouteOutcome>(MailSession&, const std::string& route,
                                                                    const json& body, const Account&)>;

// Runs one route on a leased session: empties the unsolicited queue first,
// then serves the route. Never gives the session back or closes it.
boost::asio::awaitable<RouteOutcome> execute_route(MailSession& session, const std::string& route, const json& body,
                                                   const Account& account);

// Obtains a session, runs `route_fn` under the route time limit, gives the
// session back or drops it by the outcome, and repeats a repeatable route once
// when a pooled session turned out dead.
boost::asio::awaitable<RouteOutcome> run_with_session(const std::string& route, const json& body,
                                                      const Account& account, RouteFn route_fn = execute_route);

boost::asio::awaitable<RouteOutcome> dispatch_route(const std::string& route, const json& body,
                                                    const Account& account);

// mail_diagnose and mail_forget without the shell: the JSON value or the MailError.
boost::asio::awaitable<RouteOutcome> mail_diagnose(const Account& account);
boost::asio::awaitable<void> mail_forget(const Account& account);

}  // namespace quorvel::mail
