#pragma once
// Filing the copy of a sent mail in the sent folder from its send record,
// and working off the records whose copy is still missing.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mail/account.h"
#include "mail/imap/conn.h"
#include "mail/error.h"
#include "mail/smtp/send_record.h"

namespace quorvel::mail {

// Right after a send: appends the copy; after a lost answer once more on a
// fresh connection, looking for the Message-ID first. The record goes once
// the copy is confirmed. Never fails: the mail has gone out either way.
boost::asio::awaitable<void> file_sent_copy(Account account, SendRecord record);

// Files the copies still missing for the account's accepted records (with
// `only_path`, those for that folder), each on a fresh connection after a
// look for its Message-ID in the sent folder.
boost::asio::awaitable<void> file_pending_copies(Account account, std::optional<std::string> only_path = {});

// Whether the mail went out: an accepted record of it, or its Message-ID in
// the sent folder (`sent_path` empty: the records only).
boost::asio::awaitable<Outcome<bool>> was_sent(Account account, std::string sent_path, std::string message_id);

}  // namespace quorvel::mail
