/*
 * Builds MailError values and sorts lower-level failures into them. An ImapError enters through
 * classify_imap_error; its I/O errors go on to classify_io_error, which decides by step and error
 * category and leaves only codes of an unfamiliar category to classify_error_text. No state is
 * kept, and the order of the checks matters, since the first match wins.
 */
#include "mail/error.h"

#include "base/text.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace quorvel::mail {
namespace asio = boost::asio;

const char* mail_error_kind_name(MailErrorKind kind) {
  switch (kind) {
    case MailErrorKind::Connect: return "connect";
    case MailErrorKind::Tls: return "tls";
    case MailErrorKind::Auth: return "auth";
    case MailErrorKind::Server: return "server";
    case MailErrorKind::Bad: return "bad";
    case MailErrorKind::Unsupported: return "unsupported";
    case MailErrorKind::Unknown: return "unknown";
  }
  // Reached only for a value outside the enumerators; with no default label a compiler can still
  // warn about an enumerator the switch lacks.
  return "server";
}

nlohmann::ordered_json write_mail_error(const MailError& e) {
  nlohmann::ordered_json j;
  j["status"] = e.status;
  j["kind"] = mail_error_kind_name(e.kind);
  j["message"] = e.message;
  // Tests presence, not size: a set value of 0 is still written, an unset one leaves the key out.
  if (e.retry_after_ms) j["retryAfterMs"] = *e.retry_after_ms;
  if (!e.server.empty()) j["server"] = e.server;
  return j;
}

MailError bad_request(std::string message) { return {400, MailErrorKind::Bad, std::move(message), {}}; }
MailError server_error(std::string message) { return {500, MailErrorKind::Server, std::move(message), {}}; }
MailError message_not_found() { return {404, MailErrorKind::Server, "Nachricht nicht gefunden", {}}; }
MailError unknown_route() { return {404, MailErrorKind::Unsupported, "Unbekannter Aufruf", {}}; }
MailError auth_rejected() {
  return {401, MailErrorKind::Auth,
          "Anmeldung abgelehnt – Benutzername oder Passwort prüfen (ggf. App-Passwort oder IMAP-Freigabe beim "
          "Anbieter).",
          {}};
}
MailError server_unreachable(const char* code) {
  return {502, MailErrorKind::Connect, std::string("Mailserver nicht erreichbar (") + code + ")", {}};
}
MailError timed_out() { return server_unreachable("ETIMEDOUT"); }
MailError tls_error(const char* message) { return {502, MailErrorKind::Tls, message, {}}; }

namespace {
bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }
}  // namespace

bool plaintext_answer(const boost::system::error_code& ec) {
  // Reason numbers mean something only inside the SSL category, so other codes stop here.
  if (ec.category() != asio::error::get_ssl_category()) return false;
  // A greeting starting "* OK " read as a TLS record header gives version bytes 0x20 0x4F and
  // length 0x4B20 = 19232, above the 16384-byte record size, so plain text surfaces as a version
  // or length error.
  switch (ERR_GET_REASON(static_cast<unsigned long>(ec.value()))) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
      return true;
    default:
      return false;
  }
}

MailError classify_io_error(const boost::system::error_code& ec, NetStep step) {
  namespace err = asio::error;
  // Has to come first: these codes are in the SSL category too and would otherwise get the
  // certificate text.
  if (plaintext_answer(ec)) return tls_error(kIncomingNoTlsText);
  // Our own knowledge first: the step and the error's category.
  if (step == NetStep::Tls || ec.category() == asio::error::get_ssl_category() ||
      ec.category() == asio::ssl::error::get_stream_category())
    return tls_error();
  // Stands before the resolve check, so a lookup that timed out becomes ETIMEDOUT, not ENOTFOUND.
  // A timeout in the Tls step has already left as a TLS error.
  if (ec == err::timed_out || ec == err::would_block || ec == err::try_again) return timed_out();
  if (step == NetStep::Resolve || ec.category() == err::get_netdb_category() ||
      ec.category() == err::get_addrinfo_category())
    return server_unreachable("ENOTFOUND");
  if (ec == err::connection_refused) return server_unreachable("ECONNREFUSED");
  if (ec == boost::system::errc::address_not_available) return server_unreachable("ENOTFOUND");
  if (ec == err::host_unreachable || ec == err::network_unreachable) return server_unreachable("ECONNRESET");
  if (ec == err::eof || ec == err::connection_reset || ec == err::connection_aborted || ec == err::broken_pipe ||
      ec == err::operation_aborted || ec == err::not_connected || ec == err::shut_down)
    return server_unreachable("ECONNRESET");
  // An error of an unknown category: only its text is left to look at.
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return server_unreachable("ECONNRESET");
  return classify_error_text(ec.message());
}

MailError classify_error_text(const std::string& text) {
  // Lower-casing lets the phrases match in any case. "TLS handshake timed out" becomes a TLS
  // error, because that check runs before the timeout one.
  std::string t = ascii_lower(text);
  if (contains(t, "certificate") || contains(t, "tls") || contains(t, "handshake")) return tls_error();
  if (contains(t, "dns") || contains(t, "resolve") || contains(t, "no such host") || contains(t, "nodename") ||
      contains(t, "name or service"))
    return server_unreachable("ENOTFOUND");
  if (contains(t, "timed out")) return timed_out();
  return server_unreachable("ECONNRESET");
}

MailError classify_imap_error(const ImapError& e) {
  switch (e.kind) {
    case ImapErrorKind::Io: return classify_io_error(e.ec, e.step);
    case ImapErrorKind::ConnectionLost: return server_unreachable("ECONNRESET");
    case ImapErrorKind::Validation: return bad_request(kInvalidCharsText);
    case ImapErrorKind::Timeout: return timed_out();
    case ImapErrorKind::Injection: return tls_error(kStartTlsText);
    case ImapErrorKind::No:
    case ImapErrorKind::Bad:
    case ImapErrorKind::Parse: break;
  }
  return server_error("Fehler beim Mailserver");
}

MailError classify_imap_error_as(const ImapError& e, const std::string& message) {
  MailError m = classify_imap_error(e);
  // Only No, Bad and Parse failures arrive here as Server, so the caller's text replaces just the
  // general one; connection, TLS and argument errors keep their status and text.
  if (m.kind == MailErrorKind::Server) return server_error(message);
  return m;
}

}  // namespace quorvel::mail
