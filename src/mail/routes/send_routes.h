#pragma once
// The routes "send" and "verify": they speak SMTP and open IMAP sessions of
// their own where needed (the Sent copy, the IMAP half of verify), so the
// route runner calls them outside the session it runs other routes on.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/account.h"
#include "mail/error.h"

namespace quorvel::mail {

boost::asio::awaitable<Outcome<nlohmann::ordered_json>> send_route(nlohmann::ordered_json body, Account account);
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> verify_route(nlohmann::ordered_json body, Account account);

}  // namespace quorvel::mail
