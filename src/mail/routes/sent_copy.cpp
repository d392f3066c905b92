// Copies of sent mail in the sent folder, filed from the accepted send
// records only: a mail whose outcome nobody knows never gets a copy, which
// would make it look sent.
//
// The first try right after the send takes a pooled session and appends at
// once (nothing can be there yet). When its answer is lost, nobody knows
// whether the copy was stored; every later try therefore runs on a fresh
// connection, looks for the Message-ID in the sent folder first and appends
// only when it is missing. A record goes once its copy is confirmed; records
// left behind (cut connection, killed program) are worked off at the start of
// the account's next folder listing, and when the sent folder itself is read
// (the page does that right after a send), whichever comes first.
#include <chrono>
#include <mutex>
#include <set>

#include "mail/routes/folders.h"
#include "mail/imap/client.h"
#include "mail/routes/runner.h"
#include "mail/routes/ops.h"
#include "mail/smtp/send_record.h"
#include "mail/routes/sent_copy.h"
#include "mail/smtp/smtp.h"
#include "mail/routes/summary_fetch.h"
#include "mail/utf7.h"

namespace quorvel::mail {
namespace asio = boost::asio;

namespace {
// A record without a copy to file is kept this long, for refusing a repeat.
constexpr int64_t kKeepUncopiedSeconds = 7 * 24 * 3600;

// Records some task is filing right now: no second task files the same one.
std::mutex busy_mutex;
std::set<std::string>& busy() {
  static std::set<std::string> names;
  return names;
}

class BusyClaim {
 public:
  explicit BusyClaim(const SendRecord& r) : name_(send_record_name(r.account_key, r.message_id)) {
    std::lock_guard lock(busy_mutex);
    claimed_ = busy().insert(name_).second;
  }
  ~BusyClaim() {
    if (!claimed_) return;
    std::lock_guard lock(busy_mutex);
    busy().erase(name_);
  }
  bool claimed() const { return claimed_; }

 private:
  std::string name_;
  bool claimed_ = false;
};

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// APPEND of the copy; the kind of the failure, or none on success.
asio::awaitable<std::optional<MailErrorKind>> append_copy(MailSession& session, const std::string& path,
                                                          std::string bytes) {
  auto mailbox = mailbox_arg(path);
  if (!mailbox.ok()) co_return MailErrorKind::Bad;
  auto quoted = quoted_string(*mailbox.value);
  if (!quoted) co_return MailErrorKind::Bad;
  try {
    std::vector<imap::Arg> cmd{imap::raw("APPEND"), imap::raw(*quoted), imap::raw("(\\Seen)"),
                               imap::literal(std::move(bytes))};
    co_await session.client->command(std::move(cmd), Clock::now() + smtp_timings().append);
    co_return std::nullopt;
  } catch (const ImapError& e) {
    if (e.kind == ImapErrorKind::Timeout) co_return MailErrorKind::Connect;
    co_return classify_imap_error_as(e, "Kopie in „Gesendet“ fehlgeschlagen").kind;
  }
}

bool connection_lost(MailErrorKind kind) { return kind == MailErrorKind::Connect || kind == MailErrorKind::Tls; }

// The first try: a pooled session, no look first. The kind of the failure
// (none on success).
asio::awaitable<std::optional<MailErrorKind>> file_at_once(const Account& account, const SendRecord& record) {
  auto opened = co_await open_session(account);
  if (!opened.ok()) co_return opened.error.kind;
  LeasedSession lease = std::move(*opened.value);
  auto failed = co_await append_copy(lease.session(), record.sent_path, record.bytes);
  if (failed && connection_lost(*failed)) {
    lease.drop();
  } else {
    lease.session().selected.reset();
    lease.give_back();
  }
  co_return failed;
}

// A later try: a connection of its own, the copy appended only when missing.
asio::awaitable<bool> file_checked(const Account& account, const SendRecord& record) {
  if (check_credentials(account) || backoff_state(account)) co_return false;
  auto made = co_await connect_session(account);
  if (!made.ok()) co_return false;
  std::unique_ptr<MailSession> session = std::move(*made.value);
  bool done = false;
  auto sel = co_await select_folder(*session, record.sent_path, true);
  if (sel.ok()) {
    auto found = co_await find_by_message_id(*session, record.message_id, false);
    if (found.ok()) done = !found.value->empty() || !co_await append_copy(*session, record.sent_path, record.bytes);
  } else if (sel.error.kind == MailErrorKind::Bad) {
    done = true;  // a path no server takes: no copy will ever be filed
  }
  session->client->close();
  co_return done;
}
}  // namespace

asio::awaitable<void> file_sent_copy(Account account, SendRecord record) {
  if (record.sent_path.empty()) co_return;
  BusyClaim claim(record);
  if (!claim.claimed()) co_return;
  auto failed = co_await file_at_once(account, record);
  // When the connection failed, the answer to the APPEND may be what got
  // lost: look before the second try. A path no server takes never succeeds.
  bool done = !failed || *failed == MailErrorKind::Bad;
  if (failed && connection_lost(*failed)) done = co_await file_checked(account, record);
  if (done) remove_send_record(record);
}

asio::awaitable<void> file_pending_copies(Account account, std::optional<std::string> only_path) {
  if (!send_record_dir() || !any_accepted_send_records()) co_return;
  for (auto& record : read_send_records(account_key(account))) {
    if (record.state != SendState::Accepted) continue;
    if (only_path && record.sent_path != *only_path) continue;
    if (record.sent_path.empty()) {
      if (now_seconds() - record.sent_at > kKeepUncopiedSeconds) remove_send_record(record);
      continue;
    }
    BusyClaim claim(record);
    if (!claim.claimed()) continue;
    if (co_await file_checked(account, record)) remove_send_record(record);
  }
}

asio::awaitable<Outcome<bool>> was_sent(Account account, std::string sent_path, std::string message_id) {
  using R = Outcome<bool>;
  if (look_up_send_record(account_key(account), message_id) == RecordLook::Accepted) co_return R{true, {}};
  if (sent_path.empty()) co_return R{false, {}};
  RouteFn look = [&](MailSession& session, const std::string&, const json&,
                     const Account&) -> asio::awaitable<RouteOutcome> {
    auto sel = co_await select_folder(session, sent_path, true);
    if (!sel.ok()) co_return RouteOutcome::failure(sel.error);
    auto found = co_await find_by_message_id(session, message_id, false);
    if (!found.ok()) co_return RouteOutcome::failure(found.error);
    co_return RouteOutcome{json(!found.value->empty()), {}};
  };
  auto r = co_await run_with_session("search", json::object(), account, look);
  if (!r.ok()) co_return R::failure(r.error);
  co_return R{r.value->get<bool>(), {}};
}

}  // namespace quorvel::mail
