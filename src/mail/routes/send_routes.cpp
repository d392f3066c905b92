// The routes "send" and "verify". A send writes its record to disk the
// moment the server takes the message, so that a repeat after a lost answer
// or a killed program files the copy instead of sending the mail again.
#include <chrono>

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
  // "lookup": only whether this Message-ID went out already, by the records.
  std::string sent_path;
  if (body.is_object() && body.contains("sentPath") && body["sentPath"].is_string())
    sent_path = body["sentPath"].get<std::string>();
  // "lookup": only whether this Message-ID went out already (a record of it,
  // or its copy in the sent folder); nothing is sent.
  if (body.is_object() && body.contains("lookup") && body["lookup"] == true) {
    if (!mail->message_id) co_return R::failure(bad_request("Ungültige Message-ID"));
    auto sent = co_await was_sent(account, sent_path, message_id);
    if (!sent.ok()) co_return R::failure(sent.error);
    co_return R{json{{"ok", true}, {"sent", *sent.value}}, {}};
  }
  // A repeat of a mail that went out (its answer lost, the program killed)
  // is not sent again; its copy is filed if it is still missing.
  if (has_send_record(key, message_id)) {
    co_await file_pending_copies(account);
    co_return R{ok_json(), {}};
  }
  auto transport = smtp_transport(account);
  if (!transport.ok()) co_return R::failure(transport.error);
  // Sent, or possibly sent, from the 250 on (or a connection lost after the
  // message): nothing after that point may turn the answer into "not sent",
  // or the caller would send the mail a second time. The record is on disk
  // before anything else happens.
  SendRecord record;
  record.message_id = message_id;
  record.account_key = key;
  record.sent_path = std::move(sent_path);
  record.bytes = built.value->bytes;
  bool recorded = false;
  auto write_record = [&record, &recorded] {
    if (recorded) return;
    recorded = true;
    record.sent_at = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    if (send_record_dir()) write_send_record(record);
  };
  auto failed = co_await smtp_submit(std::move(*transport.value), std::move(*built.value), write_record);
  if (failed && !failed->after_message) co_return R::failure(classify_smtp_error(*failed));
  write_record();
  co_await file_sent_copy(account, std::move(record));
  if (failed) co_return R::failure(send_outcome_unknown());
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
