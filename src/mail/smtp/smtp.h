#pragma once
// Outgoing mail: the MIME message built from an OutgoingMail (GMime does the
// header encoding, folding, boundaries and transfer encodings), the SMTP
// transport of an account and our SMTP client. The routes "send" and "verify"
// that use them are in routes/send_routes.h.
//
// The SMTP client is our own on Asio rather than libcurl's: "verify" has to
// tell a failed NOOP from a failed QUIT, a server that offers no usable AUTH
// mechanism must fail instead of being used without login, every command has
// its own time limit, and the client runs on the mail runtime without tying
// up a thread per transfer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <nlohmann/json.hpp>

#include "mail/account.h"
#include "mail/error.h"

namespace quorvel::mail {

// ---- building ----

struct Mailbox {
  std::optional<std::string> name;
  std::string address;
};
// "Ungültige Adresse: {address}" (the address as given) when it is no mail address.
Outcome<Mailbox> parse_mailbox(const WireAddress& a);
MailError incomplete_mail_error();  // "Mail unvollständig" 400/bad

struct BuiltMessage {
  std::string bytes;  // RFC 5322 text with CRLF line ends: the DATA of the submission
  std::string envelope_from;
  std::vector<std::string> envelope_to;
  std::string message_id;  // with angle brackets
};
// With `keep_bcc` false (sending) the Bcc addresses are in the envelope only.
Outcome<BuiltMessage> build_message(const Account& account, const OutgoingMail& mail, bool keep_bcc);
// The bytes of a draft: Bcc kept.
Outcome<std::string> build_message_bytes(const Account& account, const OutgoingMail& mail);

// ---- SMTP ----

struct SmtpTimings {
  std::chrono::steady_clock::duration step = std::chrono::seconds(60);     // each command and reply
  // connect, TLS, greeting, EHLO, STARTTLS and AUTH, as on the incoming side
  std::chrono::steady_clock::duration connect_step = std::chrono::seconds(15);
  std::chrono::steady_clock::duration append = std::chrono::seconds(120);  // the copy in the sent folder
};
SmtpTimings& smtp_timings();  // tests shorten them

struct SmtpTransport {
  std::string host;
  uint16_t port = 0;
  bool implicit_tls = false;  // else STARTTLS, which the server must offer
  std::string user, pass;
  std::string helo_name;
};
Outcome<SmtpTransport> smtp_transport(const Account& account);

// A failure of the SMTP client.
enum class SmtpErrorKind : uint8_t {
  Transient,   // 4xx reply
  Permanent,   // 5xx reply
  Parse,       // unparsable reply
  Client,      // the client refuses to go on (no STARTTLS, no AUTH mechanism, ...)
  Connection,  // connecting failed
  Network,     // reading or writing failed
  Tls,         // TLS handshake or certificate
  StartTls,    // STARTTLS not offered, refused or failed: no unencrypted session
  Shutdown,    // the connection was already closed
};
struct SmtpError {
  SmtpErrorKind kind = SmtpErrorKind::Client;
  int code = 0;      // reply code of Transient and Permanent
  std::string text;  // display text, only ever tested by the classifier
  boost::system::error_code io;
  bool timed_out = false;
  // The whole message and its final "." were written, and then the
  // connection failed before the server's answer: the mail may have gone.
  bool after_message = false;
};
MailError classify_smtp_error(const SmtpError& e);
// "Versand ungewiss …", 502/unknown: the answer of a send with that outcome.
MailError send_outcome_unknown();
// 507/server: the send's record could not be stored, so the mail was not sent.
MailError send_record_unwritable();

// The send's own steps around the message text, for its durable record.
struct SubmitHooks {
  // Runs after the server's 354, before any of the text is written: false
  // stops the send there, before anything of the text goes out (the
  // connection is closed, so the server drops the transaction).
  std::function<bool()> before_text;
  // Runs right after the server's 250 to the message, before QUIT: a
  // program killed while QUIT waits for its answer must still know that the
  // mail went out.
  std::function<void()> on_accepted;
};

// Submits the message (connect, TLS, EHLO, AUTH, MAIL, RCPT, DATA, QUIT).
boost::asio::awaitable<std::optional<SmtpError>> smtp_submit(SmtpTransport transport, BuiltMessage message,
                                                              SubmitHooks hooks = {});

struct SmtpCheck {
  std::optional<SmtpError> error;  // connect, TLS, AUTH or QUIT failed
  bool noop_ok = true;
};
// Logs in, sends NOOP and QUIT.
boost::asio::awaitable<SmtpCheck> smtp_check(SmtpTransport transport);

}  // namespace quorvel::mail
