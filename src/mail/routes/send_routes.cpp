// The routes "send" and "verify". A send keeps a record on disk through its
// three outcomes: pending before the message's final "." is written,
// accepted at the server's 250, removed on a clear refusal. A repeat of a
// mail that went out files its copy instead of sending it again; a repeat of
// a mail whose outcome nobody knows is refused until the user has said to
// send it again ("resend"), so the program never sends it twice by itself.
#include <chrono>
#include <mutex>
#include <set>

#include "mail/routes/runner.h"
#include "mail/args.h"
#include "mail/routes/send_routes.h"
#include "mail/smtp/send_record.h"
#include "mail/routes/sent_copy.h"
#include "mail/smtp/smtp.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;

// ---- routes ----

namespace {
json ok_json() { return json{{"ok", true}}; }

// Sends this process is submitting now, by record name: a second call for the
// same mail neither sends it nor takes the running one for an interrupted one.
std::mutex flight_mutex;
std::set<std::string>& in_flight() {
  static std::set<std::string> names;
  return names;
}

class InFlight {
 public:
  explicit InFlight(std::string name) : name_(std::move(name)) {
    std::lock_guard lock(flight_mutex);
    claimed_ = in_flight().insert(name_).second;
  }
  ~InFlight() {
    if (!claimed_) return;
    std::lock_guard lock(flight_mutex);
    in_flight().erase(name_);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  bool claimed() const { return claimed_; }

 private:
  std::string name_;
  bool claimed_ = false;
};

bool flying(const std::string& name) {
  std::lock_guard lock(flight_mutex);
  return in_flight().count(name) > 0;
}

bool flag(const json& body, const char* key) { return body.is_object() && body.contains(key) && body[key] == true; }

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

asio::awaitable<Outcome<json>> send_route(json body, Account account) {
  using R = Outcome<json>;
  json mail_value = body.is_object() && body.contains("mail") ? body["mail"] : json(nullptr);
  std::string reader_error;
  auto mail = read_outgoing_mail(mail_value, reader_error);
  if (!mail) co_return R::failure(incomplete_mail_error());
  if (mail->to.empty() && mail->cc.empty() && mail->bcc.empty()) co_return R::failure(incomplete_mail_error());
  auto built = build_message(account, *mail, false);
  if (!built.ok()) co_return R::failure(built.error);
  std::string key = account_key(account);
  std::string message_id = built.value->message_id;
  std::string sent_path;
  if (body.is_object() && body.contains("sentPath") && body["sentPath"].is_string())
    sent_path = body["sentPath"].get<std::string>();
  const std::string name = send_record_name(key, message_id);
  // "lookup": whether this Message-ID went out (an accepted record, or its
  // copy in the sent folder), or may have ("unclear": a pending or damaged
  // record); nothing is sent. A send running now is neither.
  if (flag(body, "lookup")) {
    if (!mail->message_id) co_return R::failure(bad_request("Ungültige Message-ID"));
    if (flying(name)) co_return R{json{{"ok", true}, {"sent", false}}, {}};
    auto look = look_up_send_record(key, message_id);
    if (look == RecordLook::Pending || look == RecordLook::Damaged)
      co_return R{json{{"ok", true}, {"sent", false}, {"unclear", true}}, {}};
    auto sent = co_await was_sent(account, sent_path, message_id);
    if (!sent.ok()) co_return R::failure(sent.error);
    co_return R{json{{"ok", true}, {"sent", *sent.value}}, {}};
  }
  InFlight flight(name);
  if (!flight.claimed()) co_return R::failure(send_outcome_unknown());
  auto look = look_up_send_record(key, message_id);
  // A repeat of a mail that went out (its answer lost, the program killed)
  // is not sent again; its copy is filed if it is still missing.
  if (look == RecordLook::Accepted) {
    co_await file_pending_copies(account);
    co_return R{ok_json(), {}};
  }
  // One that may have gone out goes again only when the user said so.
  if ((look == RecordLook::Pending || look == RecordLook::Damaged) && !flag(body, "resend"))
    co_return R::failure(send_outcome_unknown());
  auto transport = smtp_transport(account);
  if (!transport.ok()) co_return R::failure(transport.error);
  SendRecord record;
  record.message_id = message_id;
  record.account_key = key;
  record.sent_path = std::move(sent_path);
  record.bytes = built.value->bytes;
  record.state = SendState::Pending;
  bool recorded = false;
  bool unrecorded = false;
  SubmitHooks hooks;
  // From the final "." on the mail may have gone out: the pending record is
  // on disk before any of the text is written, or nothing is written.
  hooks.before_text = [&] {
    if (!send_record_dir()) return true;
    record.sent_at = now_seconds();
    recorded = write_send_record(record);
    unrecorded = !recorded;
    return recorded;
  };
  hooks.on_accepted = [&] {
    record.state = SendState::Accepted;
    if (recorded) mark_send_accepted(record);
  };
  auto failed = co_await smtp_submit(std::move(*transport.value), std::move(*built.value), std::move(hooks));
  if (failed && unrecorded) co_return R::failure(send_record_unwritable());
  if (failed && failed->after_message) co_return R::failure(send_outcome_unknown());  // the record stays pending
  if (failed) {
    // Refused, or cut before the text was whole: not sent.
    if (recorded) remove_send_record(record);
    co_return R::failure(classify_smtp_error(*failed));
  }
  co_await file_sent_copy(account, std::move(record));
  co_return R{ok_json(), {}};
}

asio::awaitable<Outcome<json>> verify_route(json body, Account account) {
  using R = Outcome<json>;
  // Each failure says which of the two servers it came from.
  auto side = [](MailError e, const char* server) {
    e.server = server;
    return R::failure(std::move(e));
  };
  auto imap_side = co_await run_with_session("verify", body, account);
  if (!imap_side.ok()) co_return side(imap_side.error, "imap");
  auto transport = smtp_transport(account);
  if (!transport.ok()) co_return side(transport.error, "smtp");
  SmtpCheck check = co_await smtp_check(std::move(*transport.value));
  if (check.error) co_return side(classify_smtp_error(*check.error), "smtp");
  if (!check.noop_ok) co_return side(server_unreachable("ECONNRESET"), "smtp");
  co_return R{ok_json(), {}};
}

}  // namespace quorvel::mail
