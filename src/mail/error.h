#pragma once
// MailError: the only error form of the mail commands, its constructors, its
// JSON form and the classifiers that turn network and IMAP failures into it.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>
#include <nlohmann/json.hpp>

namespace quorvel::mail {

// Unknown: a send whose whole message went out but whose answer never came;
// the mail may have been sent, so it must not simply be sent again.
enum class MailErrorKind : uint8_t { Connect = 0, Tls = 1, Auth = 2, Server = 3, Bad = 4, Unsupported = 5, Unknown = 6 };

struct MailError {
  MailError() = default;
  MailError(uint16_t st, MailErrorKind k, std::string msg, std::optional<uint64_t> retry = {}, std::string srv = {})
      : status(st), kind(k), message(std::move(msg)), retry_after_ms(retry), server(std::move(srv)) {}
  uint16_t status = 500;
  MailErrorKind kind = MailErrorKind::Server;
  std::string message;
  std::optional<uint64_t> retry_after_ms;
  // Which server of the account failed, where a route checks both ("imap",
  // "smtp"; empty otherwise): the sign-in form names that server's host and
  // port to the user.
  std::string server;
  bool operator==(const MailError&) const = default;
};

// A value or the MailError that took its place.
template <class T>
struct Outcome {
  std::optional<T> value;
  MailError error;
  bool ok() const { return value.has_value(); }
  static Outcome failure(MailError e) { return Outcome{std::nullopt, std::move(e)}; }
};

const char* mail_error_kind_name(MailErrorKind kind);
nlohmann::ordered_json write_mail_error(const MailError& e);

// Fixed texts used in more than one place.
inline constexpr const char* kIncomingTlsText =
    "Fehler beim Mailserver (TLS-Zertifikat des Posteingangsservers ungültig)";
// A port that answered in plain text where TLS was expected: not a
// certificate fault, but the wrong port or the wrong kind of encryption.
inline constexpr const char* kIncomingNoTlsText =
    "Fehler beim Mailserver (Posteingangsserver spricht an diesem Port kein TLS)";
inline constexpr const char* kOutgoingNoTlsText =
    "Fehler beim Mailserver (Postausgangsserver spricht an diesem Port kein TLS)";
inline constexpr const char* kStartTlsText =
    "Fehler beim Mailserver (STARTTLS nicht möglich – unverschlüsselt wird nicht verbunden)";
inline constexpr const char* kInvalidCharsText = "Ungültige Zeichen in der Anfrage";
inline constexpr const char* kBadServerNameText = "Ungültiger Servername";
inline constexpr const char* kCredentialsText = "Zugangsdaten unvollständig";

MailError bad_request(std::string message);
MailError server_error(std::string message);
MailError unknown_route();
// "Nachricht nicht gefunden", 404: no message of the folder had the UID.
MailError message_not_found();
MailError auth_rejected();
// code: "ENOTFOUND", "ECONNREFUSED", "ETIMEDOUT" or "ECONNRESET".
MailError server_unreachable(const char* code);
MailError timed_out();
MailError tls_error(const char* message = kIncomingTlsText);

// The network step an I/O error happened in. The step is this program's own
// knowledge of what failed and decides before any look at the error's text.
enum class NetStep : uint8_t { Resolve, Connect, Tls, Io };

// True when a TLS handshake failed because the peer answered with something
// that is no TLS record (a plain-text greeting, an HTTP answer).
bool plaintext_answer(const boost::system::error_code& ec);

// Socket and TLS-stream errors of the incoming side.
MailError classify_io_error(const boost::system::error_code& ec, NetStep step);
// Errors that carry nothing but a text (no category): matched by phrases.
MailError classify_error_text(const std::string& text);

// Failures of the IMAP protocol client.
enum class ImapErrorKind : uint8_t {
  Io,              // socket or TLS stream error (ec, step)
  ConnectionLost,  // the stream ended while an answer was awaited
  Validation,      // an argument holds CR, LF or NUL and was not sent
  No,              // tagged NO
  Bad,             // tagged BAD
  Parse,           // unusable answer (malformed, over a limit)
  Timeout,         // a deadline passed
  Injection,       // plaintext bytes after the STARTTLS answer
};

struct ImapError : std::exception {
  ImapErrorKind kind;
  boost::system::error_code ec;
  NetStep step = NetStep::Io;
  std::string detail;  // for diagnosis only, never shown to the user
  ImapError(ImapErrorKind k, std::string d = {}) : kind(k), detail(std::move(d)) {}
  ImapError(boost::system::error_code e, NetStep s) : kind(ImapErrorKind::Io), ec(e), step(s) {}
  const char* what() const noexcept override { return detail.empty() ? "imap error" : detail.c_str(); }
};

MailError classify_imap_error(const ImapError& e);
MailError classify_imap_error_as(const ImapError& e, const std::string& message);

}  // namespace quorvel::mail
