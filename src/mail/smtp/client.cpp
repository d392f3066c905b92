// The SMTP client on Asio: how its failures map to the mail errors the page
// sees, the transport of an account, and the connection with a watchdog per
// step (connect, TLS or STARTTLS, EHLO, AUTH, MAIL, RCPT, DATA, NOOP, QUIT):
// the connect steps up to AUTH under the incoming side's connect limit, the
// rest under the longer step limit.
// Our own rather than libcurl's for the reasons smtp.h gives; the routes
// that use it are send_routes.cpp.
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mail/imap/conn.h"
#include "mail/smtp/local_host.h"
#include "mail/smtp/smtp.h"
#include "net/tls.h"

namespace quorvel::mail {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Submits a built message over one SMTP connection, or logs in and probes an account, and turns
// failures into errors for the page. smtp_submit and smtp_check each create one Conn, run a
// sequence of steps on it and shut it at the end. Both sequences begin with open_smtp, which must
// finish TLS and AUTH before anything else is sent. Inside, a failed step throws SmtpFailure; the
// two entry points catch it and hand its SmtpError back as a value, which classify_smtp_error can
// translate. The timings returned here by reference are one process-wide object, read anew
// whenever a step's deadline is computed.
SmtpTimings& smtp_timings() {
  static SmtpTimings t;
  return t;
}

std::string local_host_name() {
  // The buffer is zeroed and its last byte is withheld from gethostname, so a truncated name still
  // ends in NUL.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] && valid_server_name(buf)) return buf;
  return "localhost";
}

// ---- classification ----

MailError send_outcome_unknown() {
  return {502, MailErrorKind::Unknown,
          "Versand ungewiss: Die Verbindung zum Postausgangsserver brach nach der Übertragung ab – die Mail wurde "
          "möglicherweise gesendet.",
          {}};
}

MailError send_record_unwritable() {
  return {507, MailErrorKind::Server,
          "Die Mail wurde nicht gesendet: Der Versandnachweis ließ sich im Datenordner nicht speichern (Speicher voll "
          "oder schreibgeschützt). Sie bleibt im Postausgang.",
          {}};
}

MailError classify_smtp_error(const SmtpError& e) {
  // Must come first: a timeout or cut after the message text would otherwise read as an ordinary
  // failure and invite a second send.
  if (e.after_message) return send_outcome_unknown();
  // As for IMAP: the user learns that encryption was refused, not that the mail was.
  if (e.kind == SmtpErrorKind::StartTls) return e.timed_out ? timed_out() : tls_error(kStartTlsText);
  bool reply = e.kind == SmtpErrorKind::Transient || e.kind == SmtpErrorKind::Permanent;
  // The codes count only for real replies. Code 535 is Permanent and would otherwise end below as
  // a rejected send instead of a rejected login.
  if (reply && (e.code == 535 || e.code == 534 || e.code == 530)) return auth_rejected();
  // Server texts vary in case, so the word searches below run on a copy with ASCII letters
  // lowered.
  std::string t = e.text;
  for (auto& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  // This also catches the failure open_smtp raises when neither PLAIN nor LOGIN is offered: its
  // text contains "authentication", so it is shown as a login problem although its kind is Client.
  if (has("authentication") || has("credentials")) return auth_rejected();
  if (e.kind == SmtpErrorKind::Tls && plaintext_answer(e.io)) return tls_error(kOutgoingNoTlsText);
  if (e.kind == SmtpErrorKind::Tls || has("certificate"))
    return tls_error("Fehler beim Mailserver (TLS-Zertifikat des Postausgangsservers ungültig)");
  if (e.timed_out) return timed_out();
  if (e.kind == SmtpErrorKind::Permanent || e.kind == SmtpErrorKind::Client)
    return server_error("Versand vom Mailserver abgelehnt");
  if (has("refused")) return server_unreachable("ECONNREFUSED");
  if (has("dns") || has("resolve") || has("no such host")) return server_unreachable("ENOTFOUND");
  // Only Transient replies get past this line, so every kind not handled above is reported as a
  // lost connection.
  if (e.kind != SmtpErrorKind::Transient) return server_unreachable("ECONNRESET");
  return server_error("Mailserver lehnt den Versand vorübergehend ab");
}

// ---- transport ----

Outcome<SmtpTransport> smtp_transport(const Account& account) {
  using R = Outcome<SmtpTransport>;
  // A name that cannot be checked against a certificate cannot be secured.
  if (!valid_server_name(account.smtp.host) || !mail_tls_config()) {
    // Built by hand and classified like a connection failure, so the caller gets the same sort of
    // error without a socket being opened.
    SmtpError e;
    e.kind = SmtpErrorKind::Tls;
    e.text = "tls parameters could not be prepared";
    return R::failure(classify_smtp_error(e));
  }
  SmtpTransport t;
  t.host = account.smtp.host;
  t.port = account.smtp.port;
  t.implicit_tls = account.smtp.secure;
  t.user = account.user;
  t.pass = account.pass;
  t.helo_name = local_host_name();
  return R{std::move(t), {}};
}

// ---- the SMTP client ----

namespace {
using Deadline = std::chrono::steady_clock::time_point;

// One whole reply, possibly of several lines. A code of 0 means that no line has been read yet,
// which read_reply uses to accept any valid first code.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // text after the code and separator
};

struct SmtpFailure {
  SmtpError error;
};

[[noreturn]] void fail(SmtpErrorKind kind, std::string text, error_code io = {}, bool timed = false) {
  SmtpError e;
  e.kind = kind;
  e.text = std::move(text);
  e.io = io;
  e.timed_out = timed;
  throw SmtpFailure{std::move(e)};
}

// Flags of one bounded step, shared by the step and its timer handler. `fired` tells a timeout
// from a network error. `done` covers a handler that was already queued when the step ended:
// cancelling cannot recall it, and without the flag it would close a healthy connection.
struct Watch {
  bool fired = false;
  bool done = false;
};

// One SMTP connection. Each wait is bounded by a watchdog that closes the
// socket when its deadline passes. Used by one task at a time (on a strand).
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  explicit Conn(const asio::any_io_executor& ex) : sock_(ex), timer_(ex) {}
  ~Conn() { shut(); }

  // Connecting and TLS go through the shared connector, which bounds each
  // step by its own deadline.
  asio::awaitable<void> connect(const std::string& host, uint16_t port, Deadline d) {
    try {
      co_await net::connect(sock_, host, port, d);
    } catch (const net::Failure& f) {
      shut();
      fail(SmtpErrorKind::Connection, f.what(), f.ec, f.timed_out);
    }
  }

  asio::awaitable<void> handshake(const std::string& host, Deadline d) {
    try {
      // From here the stream owns the socket and sock_ is moved from; reads, writes and lowest()
      // choose by whether tls_ is set.
      tls_ = net::tls_stream(std::move(sock_), host);
      co_await net::handshake(*tls_, d);
    } catch (const net::Failure& f) {
      shut();
      // A timed-out handshake is filed as Network because classify_smtp_error tests Tls before the
      // timeout flag and would blame the certificate.
      fail(f.timed_out ? SmtpErrorKind::Network : SmtpErrorKind::Tls, f.what(), f.ec, f.timed_out);
    }
    // Bytes buffered before TLS must not be parsed as replies from inside it.
    buf_.clear();
  }

  // Bytes received beyond the last reply (must be none before STARTTLS).
  bool pending() const { return !buf_.empty(); }

  // Collects lines until one has a blank after its code. The deadline covers the whole reply, so a
  // server sending one line at a time gains no extra time.
  asio::awaitable<Reply> read_reply(Deadline d) {
    Reply r;
    size_t total = 0;
    for (;;) {
      std::string line = co_await read_line(d);
      total += line.size();
      if (total > kMaxReply || r.lines.size() > 1000) fail(SmtpErrorKind::Parse, "reply too long");
      // The length test must precede the digit test, and together they make sure that std::stoi
      // below gets exactly three digits.
      if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        fail(SmtpErrorKind::Parse, "could not parse response");
      int code = std::stoi(line.substr(0, 3));
      // All lines must carry the same code: "250-A" followed by "251 B" is a parse error.
      if (code < 200 || code > 599 || (r.code && code != r.code)) fail(SmtpErrorKind::Parse, "could not parse response");
      r.code = code;
      // A bare "250" without separator counts as the last line.
      char sep = line.size() > 3 ? line[3] : ' ';
      if (sep != ' ' && sep != '-') fail(SmtpErrorKind::Parse, "could not parse response");
      r.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (sep == ' ') co_return r;
    }
  }

  asio::awaitable<void> write(const std::string& data, Deadline d) {
    if (closed_) fail(SmtpErrorKind::Shutdown, "connection closed");
    auto ex = co_await asio::this_coro::executor;
    // The watchdog is armed before the operation starts, since it is what ends a stalled write, by
    // closing the socket.
    auto w = arm(d, ex);
    error_code ec;
    if (tls_) co_await asio::async_write(*tls_, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    else co_await asio::async_write(sock_, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    // Runs before ec is looked at: a watchdog's close also makes the operation fail, and testing
    // ec first would report a network error instead of a timeout.
    finish(w, SmtpErrorKind::Network);
    if (ec) {
      shut();
      fail(SmtpErrorKind::Network, "network error: " + ec.message(), ec);
    }
  }

  // Can be called repeatedly, and errors are ignored, so the destructor may call it too.
  // Afterwards write and any read that needs more bytes fail with Shutdown.
  void shut() {
    closed_ = true;
    error_code ignored;
    lowest().cancel(ignored);
    lowest().close(ignored);
  }

 private:
  // Limits the bytes buffered without a line end. It is tested before each read, so a read can
  // overshoot it by up to one chunk, and a complete line found then is still accepted.
  static constexpr size_t kMaxLine = 8192;
  static constexpr size_t kMaxReply = 64 * 1024;

  tcp::socket& lowest() { return tls_ ? tls_->next_layer() : sock_; }

  // There is one timer per connection, so only one step may be armed at a time; setting a new
  // expiry cancels the earlier wait. The handler holds a shared pointer, which keeps the Conn
  // alive until it has run, and it runs on the step's executor so that the flags need no lock.
  std::shared_ptr<Watch> arm(Deadline d, const asio::any_io_executor& ex) {
    auto w = std::make_shared<Watch>();
    timer_.expires_at(d);
    timer_.async_wait(asio::bind_executor(ex, [self = shared_from_this(), w](const error_code& ec) {
      if (ec || w->done) return;
      w->fired = true;
      self->shut();
    }));
    return w;
  }
  void finish_quiet(const std::shared_ptr<Watch>& w) {
    w->done = true;
    timer_.cancel();
  }
  void finish(const std::shared_ptr<Watch>& w, SmtpErrorKind kind) {
    finish_quiet(w);
    if (w->fired) fail(kind == SmtpErrorKind::Tls ? SmtpErrorKind::Network : kind, "timed out",
                       asio::error::timed_out, true);
  }

  // Returns one line without its CRLF. Bytes after it stay in buf_ for the next call, so a reply
  // arriving in one piece is read from the socket once.
  asio::awaitable<std::string> read_line(Deadline d) {
    for (;;) {
      size_t nl = buf_.find("\r\n");
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        co_return line;
      }
      if (buf_.size() > kMaxLine) fail(SmtpErrorKind::Parse, "reply line too long");
      if (closed_) fail(SmtpErrorKind::Shutdown, "connection closed");
      auto ex = co_await asio::this_coro::executor;
      auto w = arm(d, ex);
      error_code ec;
      size_t n = 0;
      if (tls_) n = co_await tls_->async_read_some(asio::buffer(chunk_), asio::redirect_error(asio::use_awaitable, ec));
      else n = co_await sock_.async_read_some(asio::buffer(chunk_), asio::redirect_error(asio::use_awaitable, ec));
      finish(w, SmtpErrorKind::Network);
      if (ec) {
        shut();
        fail(SmtpErrorKind::Network, "network error: " + ec.message(), ec);
      }
      buf_.append(chunk_.data(), n);
    }
  }

  tcp::socket sock_;
  // Null until handshake() succeeds in creating the stream; while null, traffic goes over sock_ in
  // clear text.
  std::unique_ptr<ssl::stream<tcp::socket>> tls_;
  asio::steady_timer timer_;
  std::string buf_;
  std::array<char, 16384> chunk_{};
  bool closed_ = false;
};

Deadline step_end() { return std::chrono::steady_clock::now() + smtp_timings().step; }
// Connecting, TLS, the greeting, EHLO, STARTTLS and AUTH: the connect steps,
// bounded like those of the incoming side, so a silent port fails as soon
// there as here. The submission itself keeps the longer step limit.
Deadline connect_end() { return std::chrono::steady_clock::now() + smtp_timings().connect_step; }

// Throws the server's refusal with its code and all lines joined by blanks. expect passes only
// codes from 400 up, so anything below 500 here is a 4xx.
[[noreturn]] void reply_failure(const Reply& r) {
  std::string text;
  for (auto& l : r.lines) text += (text.empty() ? "" : " ") + l;
  SmtpError e;
  e.kind = r.code >= 500 ? SmtpErrorKind::Permanent : SmtpErrorKind::Transient;
  e.code = r.code;
  e.text = (r.code >= 500 ? "permanent error (" : "transient error (") + std::to_string(r.code) + "): " + text;
  throw SmtpFailure{std::move(e)};
}

// Sends a command and requires a reply code from lo to hi; an empty line sends nothing and only
// reads. `end` is a function rather than a time, so the write and the read each get a full limit
// of their own.
asio::awaitable<Reply> expect(Conn& c, const std::string& line, int lo, int hi, Deadline (*end)() = step_end) {
  if (!line.empty()) {
    std::string data = line + "\r\n";
    co_await c.write(data, end());
  }
  Reply r = co_await c.read_reply(end());
  if (r.code < lo || r.code > hi) {
    // A 2xx or 3xx code outside the range is no refusal, such as 250 in answer to DATA, which
    // needs 354. It becomes a Parse error.
    if (r.code < 400) fail(SmtpErrorKind::Parse, "unexpected reply code " + std::to_string(r.code));
    reply_failure(r);
  }
  co_return r;
}

struct Ehlo {
  std::vector<std::string> keywords;  // upper case, with their arguments
  bool has(std::string_view name) const {
    // The name must be followed by the end, a blank or "=": "SIZE 1000" matches SIZE, while
    // "SIZEX" does not.
    for (auto& k : keywords)
      if (k == name || (k.size() > name.size() && k.compare(0, name.size(), name) == 0 &&
                        (k[name.size()] == ' ' || k[name.size()] == '=')))
        return true;
    return false;
  }
  bool auth_offers(std::string_view mech) const {
    for (auto& k : keywords) {
      if (k.rfind("AUTH", 0) != 0 || k.size() < 5 || (k[4] != ' ' && k[4] != '=')) continue;
      // Blanks on both sides make the search match whole words: "AUTH PLAIN LOGIN" becomes " PLAIN
      // LOGIN ", in which " PLAIN " is found but a longer name containing PLAIN would not be.
      std::string rest = " " + k.substr(5) + " ";
      if (rest.find(" " + std::string(mech) + " ") != std::string::npos) return true;
    }
    return false;
  }
};

asio::awaitable<Ehlo> ehlo(Conn& c, const std::string& name, Deadline (*end)()) {
  std::string line = "EHLO " + name;
  Reply r = co_await expect(c, line, 250, 250, end);
  Ehlo e;
  // Starts at 1 because the first line of an EHLO reply is the server's greeting, not a keyword.
  for (size_t i = 1; i < r.lines.size(); ++i) {
    std::string k = r.lines[i];
    for (auto& ch : k)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    e.keywords.push_back(k);
  }
  co_return e;
}

std::string b64(const std::string& s) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. For 5 input bytes the buffer
  // holds 4 * 2 + 1 = 9 and the call returns 8, to which the string is then cut.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Connect, TLS as the transport says, EHLO and AUTH.
asio::awaitable<Ehlo> open_smtp(std::shared_ptr<Conn> c, const SmtpTransport& t) {
  co_await c->connect(t.host, t.port, connect_end());
  // With implicit TLS the handshake comes before the greeting, which the server sends inside the
  // encrypted stream.
  if (t.implicit_tls) co_await c->handshake(t.host, connect_end());
  co_await expect(*c, "", 220, 220, connect_end);
  Ehlo e = co_await ehlo(*c, t.helo_name, connect_end);
  if (!t.implicit_tls) {
    // There is no fallback to clear text: without STARTTLS the login is not attempted, so user and
    // password are not sent unencrypted.
    if (!e.has("STARTTLS")) fail(SmtpErrorKind::StartTls, "starttls is not offered by the server");
    std::optional<SmtpError> refused;
    try {
      co_await expect(*c, "STARTTLS", 220, 220, connect_end);
    } catch (const SmtpFailure& f) {
      refused = f.error;
    }
    if (refused) {
      // A timeout keeps its own kind and flag so that it is shown as one. Every other failure
      // becomes StartTls; a 454, for example, would otherwise read as a temporary refusal of the
      // mail.
      if (refused->timed_out) throw SmtpFailure{*refused};
      fail(SmtpErrorKind::StartTls, "starttls failed: " + refused->text, refused->io);
    }
    // Bytes that came with the answer would not be protected by TLS.
    if (c->pending()) fail(SmtpErrorKind::StartTls, "unexpected data after starttls");
    co_await c->handshake(t.host, connect_end());
    // The first keyword list came unencrypted and is discarded; servers often offer AUTH only once
    // TLS is up.
    e = co_await ehlo(*c, t.helo_name, connect_end);
  }
  if (e.auth_offers("PLAIN")) {
    // PLAIN takes NUL, user, NUL, password. The NULs are built by count because a "\0" literal
    // would convert to an empty string.
    std::string token = b64(std::string(1, '\0') + t.user + std::string(1, '\0') + t.pass);
    co_await expect(*c, "AUTH PLAIN " + token, 235, 235, connect_end);
  } else if (e.auth_offers("LOGIN")) {
    co_await expect(*c, "AUTH LOGIN", 334, 334, connect_end);
    co_await expect(*c, b64(t.user), 334, 334, connect_end);
    co_await expect(*c, b64(t.pass), 235, 235, connect_end);
  } else {
    fail(SmtpErrorKind::Client, "no compatible authentication mechanism was found");
  }
  co_return e;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Doubles a dot at the start of a line, since a line with a single dot ends the message in SMTP.
// "a\r\n.b" becomes "a\r\n..b\r\n.\r\n".
std::string dot_stuffed(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 50 + 8);
  bool line_start = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  // The closing dot must stand on its own line, so CRLF is added unless the text already ends with
  // it; an empty text gives "\r\n.\r\n".
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  out += ".\r\n";
  return out;
}

asio::awaitable<void> submit_steps(std::shared_ptr<Conn> c, SmtpTransport t, BuiltMessage m, SubmitHooks hooks) {
  Ehlo e = co_await open_smtp(c, t);
  // Only the envelope addresses decide about SMTPUTF8; non-ASCII bytes in the message itself
  // concern 8BITMIME.
  bool utf8 = !is_ascii(m.envelope_from) ||
              std::any_of(m.envelope_to.begin(), m.envelope_to.end(), [](auto& a) { return !is_ascii(a); });
  std::string from = "MAIL FROM:<" + m.envelope_from + ">";
  if (e.has("8BITMIME") && !is_ascii(m.bytes)) from += " BODY=8BITMIME";
  if (utf8 && e.has("SMTPUTF8")) from += " SMTPUTF8";
  co_await expect(*c, from, 250, 259);
  // One refused recipient throws and ends the submission for all of them, before DATA, so nobody
  // receives the mail.
  for (auto& r : m.envelope_to) co_await expect(*c, "RCPT TO:<" + r + ">", 250, 259);
  co_await expect(*c, "DATA", 354, 354);
  // Last point at which the send can be called off: the server has agreed to take the text but has
  // none of it. Returning false leads to the connection being closed without a message.
  if (hooks.before_text && !hooks.before_text()) fail(SmtpErrorKind::Client, "the send was stopped before the message");
  co_await c->write(dot_stuffed(m.bytes), step_end());
  try {
    co_await expect(*c, "", 250, 259);
  } catch (SmtpFailure& f) {
    // A refusal is a clear "not sent"; silence or a cut connection is not.
    auto k = f.error.kind;
    // A 552 stays a plain refusal, while a timeout here is marked and reaches the user as an
    // uncertain send. The exception is caught by reference, so the bare throw passes the changed
    // error on.
    if (k != SmtpErrorKind::Transient && k != SmtpErrorKind::Permanent) f.error.after_message = true;
    throw;
  }
  // Called before QUIT, so that the acceptance is noted even if the server stalls on the farewell.
  if (hooks.on_accepted) hooks.on_accepted();
  // The mail is accepted; the answer to QUIT changes nothing.
  try {
    co_await expect(*c, "QUIT", 221, 221);
  } catch (const SmtpFailure&) {
  }
}

asio::awaitable<bool> check_steps(std::shared_ptr<Conn> c, SmtpTransport t) {
  co_await open_smtp(c, t);
  bool noop_ok = true;
  try {
    co_await expect(*c, "NOOP", 250, 250);
  } catch (const SmtpFailure&) {
    // A failed NOOP is only noted, but QUIT below is not guarded: if it fails too, as after a NOOP
    // timeout that closed the socket, the check ends with an error.
    noop_ok = false;
  }
  co_await expect(*c, "QUIT", 221, 221);
  co_return noop_ok;
}
}  // namespace

asio::awaitable<std::optional<SmtpError>> smtp_submit(SmtpTransport transport, BuiltMessage message,
                                                       SubmitHooks hooks) {
  auto ex = co_await asio::this_coro::executor;
  // Must be held by a shared_ptr, because arm() calls shared_from_this().
  auto c = std::make_shared<Conn>(ex);
  // Stays empty when the server accepted the message; a value means a failure, and its
  // after_message flag says whether the mail may have gone out regardless.
  std::optional<SmtpError> out;
  try {
    co_await submit_steps(c, std::move(transport), std::move(message), std::move(hooks));
  } catch (const SmtpFailure& f) {
    out = f.error;
  }
  c->shut();
  co_return out;
}

asio::awaitable<SmtpCheck> smtp_check(SmtpTransport transport) {
  auto ex = co_await asio::this_coro::executor;
  auto c = std::make_shared<Conn>(ex);
  SmtpCheck out;
  try {
    out.noop_ok = co_await check_steps(c, std::move(transport));
  } catch (const SmtpFailure& f) {
    // noop_ok is assigned only if all steps finish, so with an error set it keeps its default and
    // says nothing about NOOP.
    out.error = f.error;
  }
  c->shut();
  co_return out;
}

}  // namespace quorvel::mail
