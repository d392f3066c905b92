#pragma once
// The command face of the mail core: the page commands mail_call,
// mail_diagnose, mail_forget and mail_watch on top of the route runner
// (routes/runner.h). The only part of src/mail that includes the shell.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/account.h"
#include "mail/routes/runner.h"
#include "shell/shell.h"

namespace quorvel::mail {
using json = nlohmann::ordered_json;

// Bodies of the page commands. Each runs on a strand of its own.
boost::asio::awaitable<shell::Answer> mail_call_command(shell::App& app, std::string route, json body,
                                                        Account account);
boost::asio::awaitable<shell::Answer> mail_diagnose_command(shell::App& app, Account account);
boost::asio::awaitable<shell::Answer> mail_forget_command(shell::App& app, Account account);

// The page command: starts or stops the account's IDLE watch, whose changes
// reach the page as the event "mail-imap-push".
shell::Answer mail_watch_command(shell::App& app, const Account& account, bool on);

}  // namespace quorvel::mail
