#pragma once
// Folders of an IMAP account: the listing with counts, roles and German
// display names, the checks of folder names and paths, and the folder routes
// (folders, imapstatus, createfolder, renamefolder, movefolder, deletefolder).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/imap/conn.h"
#include "mail/error.h"
#include "mail/wire.h"

namespace quorvel::mail {

// One selectable mailbox of a LIST answer, in the server's order.
struct MailboxEntry {
  std::string path;                      // decoded from modified UTF-7
  std::string server_name;               // exactly as the server sent it
  std::optional<std::string> delimiter;  // none for NIL
  std::optional<std::string> special_use;  // role from \Sent, \Drafts, ...
};

using StatusItems = std::vector<std::pair<std::string, uint64_t>>;
struct MailboxListing {
  std::vector<MailboxEntry> entries;
  std::map<std::string, StatusItems> status;  // LIST-STATUS answers by server name
};

// "inbox", "sent", "drafts", "trash", "junk", "archive" or "other" by name.
std::string folder_role(const std::string& path, const std::optional<std::string>& delimiter);
// The German display name of a special role, or none for "other".
std::optional<std::string> role_display_name(const std::string& role);

// A name the user typed: trimmed, 1 to 200 characters, no control character
// and no "/"; else "Ungültiger Ordnername" (400/bad).
Outcome<std::string> check_folder_name(const std::string& name);
// The same refusal for a name holding the server's hierarchy delimiter, which
// would make nested folders instead of one.
std::optional<MailError> check_name_delimiter(const std::string& name, const std::optional<std::string>& delimiter);
// A folder path for commands: 1 to 1000 bytes, no control character; answers
// the modified UTF-7 name, else "Ungültiger Ordner" (400/bad).
Outcome<std::string> mailbox_arg(const std::string& path);

nlohmann::ordered_json new_folder_json(const std::string& path, const std::string& name,
                                       const std::optional<std::string>& parent);

// The entries below `path` (name starting with path + delimiter), in list order.
std::vector<MailboxEntry> collect_child_folders(const std::vector<MailboxEntry>& entries, const std::string& path,
                                                const std::string& delimiter);

// LIST "" {pattern}; entries flagged \Noselect or \NonExistent are left out.
boost::asio::awaitable<Outcome<MailboxListing>> list_mailboxes(MailSession& session, std::string pattern);
// The folder list with counts (and with `detailed` uidnext, uidvalidity, modseq).
boost::asio::awaitable<Outcome<std::vector<WireFolder>>> list_folders(MailSession& session, bool detailed);
// The listed folder whose decoded path equals `path`, else "Ordner nicht gefunden".
boost::asio::awaitable<Outcome<MailboxEntry>> resolve_folder(MailSession& session, std::string path);
// CLOSE (when a folder is selected), RENAME, then the subscription follows.
boost::asio::awaitable<std::optional<MailError>> rename_mailbox(MailSession& session, std::string old_server_name,
                                                                std::string new_path, std::string failure);

bool is_folder_route(const std::string& route);
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> folder_route(MailSession& session, std::string route,
                                                                     nlohmann::ordered_json body);

}  // namespace quorvel::mail
