#pragma once
// Bodies of the message routes, one file per group; message_route() in
// messages.cpp hands each route to its body.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/account.h"
#include "mail/imap/conn.h"
#include "mail/error.h"

namespace quorvel::mail {

// body, attachments, attachment, raw (content.cpp)
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> content_route(MailSession& session, std::string route,
                                                                      nlohmann::ordered_json body);
// search (search.cpp)
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> search_route(MailSession& session,
                                                                     nlohmann::ordered_json body);
// savedraft, deletedraft, append, msgids, quota (drafts.cpp)
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> savedraft_route(MailSession& session,
                                                                        nlohmann::ordered_json body, Account account);
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> deletedraft_route(MailSession& session,
                                                                          nlohmann::ordered_json body);
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> append_route(MailSession& session,
                                                                     nlohmann::ordered_json body);
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> msgids_route(MailSession& session,
                                                                     nlohmann::ordered_json body);
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> quota_route(MailSession& session);

}  // namespace quorvel::mail
