#pragma once
// The mail commands of the page (mail_call, mail_diagnose, mail_forget), the
// route dispatcher, the session runner and the route executor.
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/account.h"
#include "mail/imap/conn.h"
#include "mail/error.h"
#include "shell/shell.h"

namespace quorvel::mail {
using json = nlohmann::ordered_json;

// The 25 route names of the mail route contract, in their fixed order.
const std::vector<std::string>& native_routes();
// The routes this version serves natively; the others answer 404/unsupported,
// so the page sends them elsewhere.
const std::vector<std::string>& served_routes();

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

// Bodies of the page commands. Each runs on a strand of its own.
boost::asio::awaitable<shell::Answer> mail_call_command(shell::App& app, std::string route, json body,
                                                        Account account);
boost::asio::awaitable<shell::Answer> mail_diagnose_command(shell::App& app, Account account);
boost::asio::awaitable<shell::Answer> mail_forget_command(shell::App& app, Account account);

// The same without the shell (tests): answers the JSON value or the MailError.
boost::asio::awaitable<RouteOutcome> mail_diagnose(const Account& account);
boost::asio::awaitable<void> mail_forget(const Account& account);

}  // namespace quorvel::mail
