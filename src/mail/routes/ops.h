#pragma once
// Building blocks of the mail routes: the pure helpers that turn route bodies
// into IMAP arguments (and parts of IMAP answers back into values), and the
// IMAP steps that routes run on their session, each bounded in time and with
// its own German text for server refusals.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/imap/conn.h"
#include "mail/error.h"
#include "mail/imap/client.h"
#include "mail/imap/parser.h"
#include "mail/args.h"

namespace quorvel::mail {

// ---- route bodies and arguments ----

inline constexpr size_t kMaxUidArgs = 5000;

// The first 5000 integers from 1 to 4294967295 of a JSON array (other entries
// are skipped and not counted); none when the value is absent or no array.
std::optional<std::vector<uint32_t>> uid_list_arg(const nlohmann::ordered_json* value);

// RFC 3339 date-time -> "05-Mar-2024 14:07:09 +0000" (UTC) for APPEND; none
// when the text is no such date-time.
std::optional<std::string> imap_date(const std::string& text);
// "2024-03-05" -> "5-Mar-2024" for SEARCH; none for any other text.
std::optional<std::string> search_date(const std::string& text);

// "seen", "draft", "flagged", "answered" -> the system flag; else none.
std::optional<std::string> flag_keyword(const std::string& word);
// The first 8 strings of `flags`, mapped by flag_keyword (unknown words dropped).
std::vector<std::string> collect_append_flags(const nlohmann::ordered_json& flags);
// The first 20 strings of `keywords` that are 1 to 64 bytes of [A-Za-z0-9&+._-].
std::vector<std::string> collect_append_keywords(const nlohmann::ordered_json& keywords);
// The first 5 strings of `paths`, as they are.
std::vector<std::string> collect_search_paths(const nlohmann::ordered_json& paths);

// Whether the record's FLAGS hold `flag` (system flags ignoring case, keywords exactly).
bool has_flag(const imap::FetchRecord& record, const std::string& flag);

// The inbox (any case) and the empty path may not be deleted, renamed or moved.
std::optional<MailError> guard_inbox(const std::string& path);

// "1.2" -> [1, 2]; stops at the first piece that is no unsigned 32-bit number.
std::vector<uint32_t> split_part_number(const std::string& part);

// One member of a UID set that a server reports (COPYUID): one UID or a range.
struct UidMember {
  uint32_t start = 0;
  uint32_t end = 0;  // equal to start for a single UID
};

// Walks the UIDs of server-reported members one by one without building a
// list: a single member gives its UID, a range every UID from start to end; a
// range whose end lies below its start gives nothing.
class UidRangeIter {
 public:
  explicit UidRangeIter(const std::vector<UidMember>& members) : members_(&members) { settle(); }
  bool done() const { return index_ >= members_->size(); }
  uint32_t value() const { return next_; }
  void advance();

 private:
  void settle();
  const std::vector<UidMember>* members_;
  size_t index_ = 0;
  uint32_t next_ = 0;
  bool started_ = false;
};
UidRangeIter uid_range_iter(const std::vector<UidMember>& members);
// Position of `uid` in the walk above, computed per member (no expansion).
std::optional<uint64_t> uid_range_position(const std::vector<UidMember>& members, uint32_t uid);
// The UID at `position` of the walk, or none past its end.
std::optional<uint32_t> uid_range_at(const std::vector<UidMember>& members, uint64_t position);

// ---- IMAP steps ----

// What a SELECT answer reports.
struct FolderSelection {
  uint32_t exists = 0;
  uint32_t recent = 0;
  std::optional<uint32_t> unseen;
  std::optional<uint32_t> uidnext;
  std::optional<uint32_t> uidvalidity;
  std::optional<uint64_t> highest_modseq;
  std::vector<std::string> flags;
  std::vector<std::string> permanent_flags;
};

struct FlagState {
  bool seen = false;
  bool flagged = false;
  bool operator==(const FlagState&) const = default;
};
using FlagMap = std::map<uint32_t, FlagState>;

using StepResult = Outcome<imap::CommandResult>;

// One IMAP command of a route under the step limit (and the route's own
// limit): a passed deadline is "Mailserver nicht erreichbar (ETIMEDOUT)"; a
// refusal reads `refusal` (500/server), or "Fehler beim Mailserver" without one.
boost::asio::awaitable<StepResult> imap_step(MailSession& session, std::vector<imap::Arg> parts,
                                             std::vector<std::string> collect, std::string refusal);

// NOOP on a session whose selected folder was opened before this route, so
// that the server shows (and acts on) what arrived or went since.
boost::asio::awaitable<std::optional<MailError>> refresh_selected(MailSession& session);
// SELECT of a folder path (checked and encoded first), with "(CONDSTORE)" when
// the session has it. With `fresh` false and the path already selected, no
// SELECT is sent and the empty selection is answered (after a NOOP when the
// folder was opened before this route).
boost::asio::awaitable<Outcome<FolderSelection>> select_folder(MailSession& session, std::string path, bool fresh);
// "UID SEARCH {criteria}": the UIDs ascending, without duplicates.
boost::asio::awaitable<Outcome<std::vector<uint32_t>>> uid_search(MailSession& session, std::string criteria);
// The same, as one compact UID set through ESEARCH ("UID SEARCH RETURN (ALL)")
// when the session has it: a big folder's list then costs a few bytes
// instead of one number per message.
boost::asio::awaitable<Outcome<std::vector<uint32_t>>> uid_search_compact(MailSession& session,
                                                                          std::string criteria);
// "UID FETCH {set} {items}": the records in arrival order.
boost::asio::awaitable<Outcome<std::vector<imap::FetchRecord>>> uid_fetch(MailSession& session, std::string set,
                                                                         std::string items);
// Seen and flagged of the UIDs, 1000 per FETCH, optionally CHANGEDSINCE.
boost::asio::awaitable<Outcome<FlagMap>> fetch_flags(MailSession& session, std::vector<uint32_t> uids,
                                                     std::optional<uint64_t> changed_since);

// SUBSCRIBE / UNSUBSCRIBE of an encoded mailbox name, CLOSE of the selected one.
boost::asio::awaitable<std::optional<MailError>> subscribe_mailbox(MailSession& session, std::string mailbox);
boost::asio::awaitable<std::optional<MailError>> unsubscribe_mailbox(MailSession& session, std::string mailbox);
boost::asio::awaitable<std::optional<MailError>> close_mailbox(MailSession& session);

}  // namespace quorvel::mail
