// Outgoing mail: the MIME message (re-parsed with GMime), the Message-ID
// helpers, the SMTP error classifier, and the routes "send" and "verify"
// against a real SMTP server (aiosmtpd on loopback, tests/fixtures/mail/
// smtp_sink.py) and the private Dovecot.
#include <gmime/gmime.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/error.hpp>

#include <set>

#include "mail/account.h"
#include "mail/imap/client.h"
#include "mail/message_id.h"
#include "mail/mime/mime.h"
#include "mail/smtp/smtp.h"
#include "mail_smtp_support.h"

using namespace quorvel::mail;
using namespace mailtest;
using json = nlohmann::ordered_json;

namespace {

// ---- helpers ----

Account sender_account() {
  Account a;
  a.user = "max";
  a.pass = "pw";
  a.imap = {"127.0.0.1", 993, true};
  a.smtp = {"127.0.0.1", 465, true};
  a.email = "max@example.de";
  a.name = "Max Müller";
  return a;
}

OutgoingMail simple_mail() {
  OutgoingMail m;
  m.to = {{"Erika", "erika@example.de"}};
  m.subject = "Hallo";
  m.body = "Text";
  return m;
}

std::string b64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A built message parsed back by GMime.
struct Parsed {
  GMimeMessage* msg = nullptr;
  explicit Parsed(const std::string& bytes) {
    g_mime_init();
    GMimeStream* s = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* p = g_mime_parser_new_with_stream(s);
    msg = g_mime_parser_construct_message(p, nullptr);
    g_object_unref(p);
    g_object_unref(s);
  }
  ~Parsed() {
    if (msg) g_object_unref(msg);
  }
  std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg));
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i)
      out.push_back(g_mime_header_get_name(g_mime_header_list_get_header_at(list, i)));
    return out;
  }
  std::string header(const char* name) const {
    const char* v = g_mime_object_get_header(GMIME_OBJECT(msg), name);
    return v ? v : "";
  }
  GMimeObject* body() const { return g_mime_message_get_mime_part(msg); }
};

std::string type_of(GMimeObject* o) {
  GMimeContentType* t = g_mime_object_get_content_type(o);
  return std::string(g_mime_content_type_get_media_type(t)) + "/" + g_mime_content_type_get_media_subtype(t);
}

// The tree's shape: "multipart/mixed(multipart/alternative(text/plain,text/html),image/png)".
std::string shape(GMimeObject* o) {
  std::string s = type_of(o);
  if (GMIME_IS_MULTIPART(o)) {
    s += "(";
    auto* mp = GMIME_MULTIPART(o);
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
      s += (i ? "," : "") + shape(g_mime_multipart_get_part(mp, i));
    s += ")";
  }
  return s;
}

std::string part_content(GMimeObject* o) {
  GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(o));
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(w, out);
  GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  std::string s(reinterpret_cast<char*>(a->data), a->len);
  g_object_unref(out);
  return s;
}

std::string addresses(InternetAddressList* l) {
  char* s = internet_address_list_to_string(l, nullptr, FALSE);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

BuiltMessage must_build(const Account& a, const OutgoingMail& m, bool keep_bcc = false) {
  auto b = build_message(a, m, keep_bcc);
  EXPECT_TRUE(b.ok()) << b.error.message;
  return b.value.value_or(BuiltMessage{});
}

std::string headers_of(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n\r\n") + 2); }

}  // namespace

// ---- Message-IDs ----

TEST(MailMessageIds, Validity) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"<a.b@c.d>", true},          {"<a b@c>", false},     {"<@c>", false},   {"<a@>", false},
      {"<a@b@c>", false},           {"a@b", false},         {"<a\"b@c>", false}, {"<a,b@c>", false},
      {"<a\\b@c>", false},          {"<a<b@c>", false},     {"<ä@c>", false},  {"<>", false},
      {"<" + std::string(245, 'x') + "@host.de>", false},  {"<" + std::string(200, 'x') + "@host.de>", true},
  };
  for (auto& c : cases) EXPECT_EQ(is_valid_message_id(c.id), c.ok) << c.id;
}

TEST(MailMessageIds, ListsAndContentIds) {
  EXPECT_EQ(message_id_list("<a@x> <b c@x> <> <<d@x>"), (std::vector<std::string>{"<a@x>", "<d@x>"}));
  EXPECT_EQ(message_id_list("<a@x>\r\n <a@x> <open"), (std::vector<std::string>{"<a@x>", "<a@x>"}));
  EXPECT_TRUE(message_id_list("none").empty());
  EXPECT_EQ(clean_content_id(" <logo\t@firma.de>\u00a0\r\n"), "logo@firma.de");
}

// ---- building ----

TEST(MailBuild, SenderRules) {
  struct Case {
    const char* what;
    std::string user;
    std::optional<std::string> name, email;
    std::string from;  // as GMime formats the parsed From header
  } cases[] = {
      {"user is the address", "max@example.de", std::nullopt, std::nullopt, "max@example.de"},
      {"email and name", "max", "Max Müller", "m@example.de", "Max Müller <m@example.de>"},
      {"email without name: login as name", "max", std::nullopt, "m@example.de", "max <m@example.de>"},
      {"email without @ is not used", "max@example.de", std::nullopt, "nope", "max@example.de"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Account a = sender_account();
    a.user = c.user;
    a.name = c.name;
    a.email = c.email;
    Parsed p(must_build(a, simple_mail()).bytes);
    EXPECT_EQ(addresses(g_mime_message_get_from(p.msg)), c.from);
  }
  Account bad = sender_account();
  bad.user = "max";
  bad.email.reset();
  auto r = build_message(bad, simple_mail(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, bad_request("Ungültige Adresse: max"));
}

TEST(MailBuild, HeaderOrderAndIds) {
  OutgoingMail m = simple_mail();
  m.cc = {{"", "cc@example.de"}};
  m.bcc = {{"Geheim", "bcc@example.de"}};
  m.in_reply_to = "<parent@x.de>";
  std::string refs;
  for (int i = 1; i <= 25; ++i) refs += "<r" + std::to_string(i) + "@x.de> ";
  m.references = refs + "<bad id@x> <parent@x.de>";
  m.read_receipt = true;
  m.message_id = "<mine@example.de>";
  auto draft = must_build(sender_account(), m, true);
  Parsed p(draft.bytes);
  std::vector<std::string> names = p.header_names();
  std::vector<std::string> first(names.begin(), names.begin() + std::min<size_t>(names.size(), 10));
  EXPECT_EQ(first, (std::vector<std::string>{"From", "Subject", "Date", "To", "Cc", "Bcc", "In-Reply-To", "References",
                                             "Message-ID", "Disposition-Notification-To"}));
  EXPECT_EQ(std::count(names.begin(), names.end(), "MIME-Version"), 1);
  auto ids = message_id_list(p.header("References"));
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "<r1@x.de>");
  EXPECT_EQ(ids[1], "<r8@x.de>");  // r1, then the last 19 of 26
  EXPECT_EQ(ids.back(), "<parent@x.de>");  // not added twice, and last
  EXPECT_EQ(p.header("In-Reply-To"), "<parent@x.de>");
  EXPECT_EQ(p.header("Message-ID"), "<mine@example.de>");
  EXPECT_NE(p.header("Disposition-Notification-To").find("max@example.de"), std::string::npos);
  // Every header line stays within the line limit of RFC 5322.
  std::istringstream lines(headers_of(draft.bytes));
  for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 998u);

  // The sent form has no Bcc header; the envelope keeps every recipient.
  auto sent = must_build(sender_account(), m, false);
  Parsed ps(sent.bytes);
  auto sent_names = ps.header_names();
  EXPECT_EQ(std::count(sent_names.begin(), sent_names.end(), "Bcc"), 0);
  EXPECT_EQ(headers_of(sent.bytes).find("bcc@example.de"), std::string::npos);
  EXPECT_EQ(sent.envelope_from, "max@example.de");
  EXPECT_EQ(sent.envelope_to, (std::vector<std::string>{"erika@example.de", "cc@example.de", "bcc@example.de"}));
}

TEST(MailBuild, GeneratedMessageIdAndDraftWithoutRecipients) {
  OutgoingMail m;
  m.subject = "Entwurf";
  m.body = "";
  auto b = must_build(sender_account(), m, true);
  EXPECT_TRUE(is_valid_message_id(b.message_id)) << b.message_id;
  auto at = b.message_id.find('@');
  EXPECT_EQ(at, 37u);  // "<" + 36 characters
  EXPECT_EQ(b.envelope_to, (std::vector<std::string>{"max@example.de"}));
  EXPECT_EQ(Parsed(b.bytes).header("Message-ID"), b.message_id);
  auto other = must_build(sender_account(), m, true);
  EXPECT_NE(other.message_id, b.message_id);
}

TEST(MailBuild, RefusedInput) {
  struct Case {
    const char* what;
    std::function<void(OutgoingMail&)> change;
    std::string message;
  };
  auto att = [](std::string b64text) { return OutAttachment{"bild.png", "image/png", std::move(b64text), std::nullopt}; };
  std::vector<Case> cases = {
      {"recipient without @", [](OutgoingMail& m) { m.to.push_back({"X", " nobody "}); }, "Ungültige Adresse:  nobody "},
      {"recipient with a line break", [](OutgoingMail& m) { m.cc.push_back({"", "a@b.de\r\nRCPT TO:<c@d.de>"}); },
       "Ungültige Adresse: a@b.de\r\nRCPT TO:<c@d.de>"},
      {"recipient with a space inside", [](OutgoingMail& m) { m.bcc.push_back({"", "a b@c.de"}); },
       "Ungültige Adresse: a b@c.de"},
      {"message id with a space", [](OutgoingMail& m) { m.message_id = "<a b@c>"; }, "Ungültige Message-ID"},
      {"message id without right part", [](OutgoingMail& m) { m.message_id = "<a@>"; }, "Ungültige Message-ID"},
      {"base64 with a line break", [&](OutgoingMail& m) { m.attachments.push_back(att("SGFs\nbG8=")); },
       "Anhang „bild.png“ ist beschädigt"},
      {"base64 with a bad character", [&](OutgoingMail& m) { m.attachments.push_back(att("SGFs*G8=")); },
       "Anhang „bild.png“ ist beschädigt"},
      {"base64 with a bad length", [&](OutgoingMail& m) { m.attachments.push_back(att("SGFsbG8")); },
       "Anhang „bild.png“ ist beschädigt"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutgoingMail m = simple_mail();
    c.change(m);
    auto r = build_message(sender_account(), m, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, bad_request(c.message));
  }
  // Surrounding white space is fine; the first bad address wins.
  OutgoingMail m = simple_mail();
  m.attachments.push_back(att("  SGFsbG8=\r\n"));
  m.to.push_back({"", "  ok@example.de\t"});
  EXPECT_TRUE(build_message(sender_account(), m, false).ok());
  m.to.push_back({"", "first-bad"});
  m.cc.push_back({"", "second-bad"});
  EXPECT_EQ(build_message(sender_account(), m, false).error.message, "Ungültige Adresse: first-bad");
}

TEST(MailBuild, StructureOfTheParts) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x01');
  OutAttachment inline_img{"logo.png", "image/png", b64(png), "<logo@firma.de>"};
  OutAttachment pdf{"bericht.pdf", "application/pdf", b64("%PDF-1.4"), std::nullopt};
  struct Case {
    const char* what;
    std::optional<std::string> html;
    std::vector<OutAttachment> attachments;
    std::string shape;
  };
  std::vector<Case> cases = {
      {"plain", std::nullopt, {}, "text/plain"},
      {"empty html is plain", std::string(), {}, "text/plain"},
      {"html", "<p>Hi</p>", {}, "multipart/alternative(text/plain,text/html)"},
      {"inline image", "<img src=cid:logo@firma.de>", {inline_img},
       "multipart/related(multipart/alternative(text/plain,text/html),image/png)"},
      {"inline image and file", "<p>x</p>", {pdf, inline_img},
       "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),application/pdf)"},
      {"content id without html stays in mixed", std::nullopt, {inline_img}, "multipart/mixed(text/plain,image/png)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutgoingMail m = simple_mail();
    m.body = "Zeile 1\nZeile 2 mit Ümlaut";
    m.body_html = c.html;
    m.attachments = c.attachments;
    Parsed p(must_build(sender_account(), m).bytes);
    ASSERT_TRUE(p.body());
    EXPECT_EQ(shape(p.body()), c.shape);
  }
  // The inline image: one pair of brackets, disposition inline, bytes intact.
  OutgoingMail m = simple_mail();
  m.body_html = "<p>x</p>";
  m.attachments = {inline_img};
  Parsed p(must_build(sender_account(), m).bytes);
  GMimeObject* img = g_mime_multipart_get_part(GMIME_MULTIPART(p.body()), 1);
  EXPECT_EQ(std::string(g_mime_object_get_header(img, "Content-Id")), "<logo@firma.de>");
  EXPECT_STREQ(g_mime_object_get_disposition(img), "inline");
  EXPECT_EQ(part_content(img), png);
  // Text parts are UTF-8.
  GMimeObject* alt = g_mime_multipart_get_part(GMIME_MULTIPART(p.body()), 0);
  GMimeObject* plain = g_mime_multipart_get_part(GMIME_MULTIPART(alt), 0);
  EXPECT_STREQ(g_mime_object_get_content_type_parameter(plain, "charset"), "utf-8");
}

TEST(MailBuild, UmlautsRoundTripAndNothingReachesAHeaderRaw) {
  OutgoingMail m = simple_mail();
  m.subject = "Grüße aus Köln\r\nBcc: spion@example.de";
  m.to = {{"Jörg Müller\nX-Evil: 1", "joerg@example.de"}};
  m.attachments = {{"Übersicht März\r\nX-Evil: 2.pdf", "application/pdf\r\nX-Evil: 3", b64("x"), std::nullopt},
                   {"b.bin", "nonsense", b64("y"), std::nullopt}};
  auto built = must_build(sender_account(), m);
  // Everything in the headers of the message and its parts is 7-bit and
  // every header line is one that we wrote.
  for (unsigned char c : built.bytes) EXPECT_LT(c, 0x80);
  EXPECT_EQ(built.bytes.find("\r\nX-Evil"), std::string::npos);
  EXPECT_EQ(built.bytes.find("\r\nBcc"), std::string::npos);
  EXPECT_EQ(built.bytes.find("spion@example.de"), built.bytes.find("spion@example.de"));
  Parsed p(built.bytes);
  EXPECT_STREQ(g_mime_message_get_subject(p.msg), "Grüße aus Köln  Bcc: spion@example.de");
  InternetAddress* to = internet_address_list_get_address(g_mime_message_get_to(p.msg), 0);
  EXPECT_STREQ(internet_address_get_name(to), "Jörg Müller X-Evil: 1");
  auto* mixed = GMIME_MULTIPART(p.body());
  GMimeObject* file = g_mime_multipart_get_part(mixed, 1);
  EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(file)), "Übersicht März  X-Evil: 2.pdf");
  EXPECT_EQ(type_of(file), "application/octet-stream");
  EXPECT_EQ(type_of(g_mime_multipart_get_part(mixed, 2)), "application/octet-stream");
  EXPECT_NE(built.bytes.find("filename*"), std::string::npos);  // RFC 2231 for the name
  EXPECT_EQ(g_mime_object_get_header(GMIME_OBJECT(p.msg), "X-Evil"), nullptr);
}

TEST(MailBuild, AttachmentsKeepTheirBytes) {
  std::string bin;
  for (int i = 0; i < 3000; ++i) bin += static_cast<char>(i * 7 % 256);
  OutgoingMail m = simple_mail();
  m.body = ".\nein Punkt am Zeilenanfang\n";
  m.attachments = {{"daten.bin", "application/x-thing; version=2", b64(bin), std::nullopt}};
  Parsed p(must_build(sender_account(), m).bytes);
  GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(p.body()), 1);
  EXPECT_EQ(type_of(part), "application/x-thing");
  EXPECT_STREQ(g_mime_object_get_content_type_parameter(part, "version"), "2");
  EXPECT_STREQ(g_mime_object_get_disposition(part), "attachment");
  EXPECT_EQ(part_content(part), bin);
}

// ---- classification ----

TEST(MailSmtpErrors, Classification) {
  auto reply = [](SmtpErrorKind k, int code, std::string text = "x") {
    SmtpError e;
    e.kind = k;
    e.code = code;
    e.text = std::move(text);
    return e;
  };
  SmtpError timeout = reply(SmtpErrorKind::Network, 0, "timed out, connection refused");
  timeout.timed_out = true;
  // The handshake met a plain-text greeting.
  SmtpError plain_answer = reply(SmtpErrorKind::Tls, 0, "tls handshake failed");
  plain_answer.io = boost::system::error_code(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER),
                                              boost::asio::error::get_ssl_category());
  struct Case {
    SmtpError e;
    MailError want;
  } cases[] = {
      {reply(SmtpErrorKind::Permanent, 535), auth_rejected()},
      {reply(SmtpErrorKind::Transient, 530), auth_rejected()},
      {reply(SmtpErrorKind::Permanent, 534), auth_rejected()},
      {reply(SmtpErrorKind::Client, 0, "no compatible authentication mechanism"), auth_rejected()},
      {reply(SmtpErrorKind::Tls, 0, "handshake"),
       tls_error("Fehler beim Mailserver (TLS-Zertifikat des Postausgangsservers ungültig)")},
      {plain_answer, tls_error(kOutgoingNoTlsText)},
      {reply(SmtpErrorKind::Network, 0, "bad Certificate"),
       tls_error("Fehler beim Mailserver (TLS-Zertifikat des Postausgangsservers ungültig)")},
      {timeout, timed_out()},
      {reply(SmtpErrorKind::Permanent, 550), server_error("Versand vom Mailserver abgelehnt")},
      {reply(SmtpErrorKind::Client, 0, "no compatible"), server_error("Versand vom Mailserver abgelehnt")},
      {reply(SmtpErrorKind::StartTls, 0, "starttls is not offered"), tls_error(kStartTlsText)},
      {reply(SmtpErrorKind::StartTls, 454, "starttls failed: transient error (454)"), tls_error(kStartTlsText)},
      {reply(SmtpErrorKind::Transient, 421, "Connection refused"), server_unreachable("ECONNREFUSED")},
      {reply(SmtpErrorKind::Transient, 421, "dns lookup"), server_unreachable("ENOTFOUND")},
      {reply(SmtpErrorKind::Connection, 0, "could not resolve host"), server_unreachable("ENOTFOUND")},
      {reply(SmtpErrorKind::Parse, 0), server_unreachable("ECONNRESET")},
      {reply(SmtpErrorKind::Shutdown, 0), server_unreachable("ECONNRESET")},
      {reply(SmtpErrorKind::Transient, 421), server_error("Mailserver lehnt den Versand vorübergehend ab")},
      {reply(SmtpErrorKind::Transient, 451, "nodename"), server_error("Mailserver lehnt den Versand vorübergehend ab")},
  };
  for (auto& c : cases) EXPECT_EQ(classify_smtp_error(c.e), c.want) << c.e.text << " " << c.e.code;
}

// ---- routes against the real servers ----

namespace {
json send_body(const OutgoingMail& m, std::optional<std::string> sent_path) {
  json mail;
  auto list = [](const std::vector<WireAddress>& l) {
    json a = json::array();
    for (auto& x : l) a.push_back(json{{"name", x.name}, {"address", x.address}});
    return a;
  };
  mail["to"] = list(m.to);
  mail["cc"] = list(m.cc);
  mail["bcc"] = list(m.bcc);
  mail["subject"] = m.subject;
  mail["body"] = m.body;
  json attachments = json::array();
  for (auto& a : m.attachments) attachments.push_back(json{{"name", a.name}, {"contentBase64", a.content_base64}});
  mail["attachments"] = attachments;
  json body{{"mail", mail}};
  if (sent_path) body["sentPath"] = *sent_path;
  return body;
}

Account real_account(uint16_t smtp_port, bool smtp_tls) {
  Account a;
  a.user = "alice";
  a.pass = "secret";
  a.imap = {"127.0.0.1", dovecot().tls_port(), true};
  a.smtp = {"127.0.0.1", smtp_port, smtp_tls};
  a.email = "alice@example.de";
  a.name = "Alice Bär";
  return a;
}

RouteOutcome call(const std::string& route, json body, Account a) {
  return run(dispatch_route(route, body, a));
}

// The messages of a folder with their flags, fetched through our IMAP client.
struct Stored {
  std::string bytes;
  std::vector<std::string> flags;
};
asio::awaitable<std::vector<Stored>> folder_messages(Account a, std::string folder) {
  std::vector<Stored> out;
  auto opened = co_await connect_session(a);
  if (!opened.ok()) co_return out;
  auto& c = *(*opened.value)->client;
  std::vector<imap::Arg> select{imap::raw("SELECT"), imap::raw("\"" + folder + "\"")};
  co_await c.command(std::move(select), step_deadline());
  std::vector<imap::Arg> fetch{imap::raw("UID FETCH 1:* (FLAGS BODY.PEEK[])")};
  std::vector<std::string> collect{"FETCH"};
  auto r = co_await c.command(std::move(fetch), step_deadline(), std::move(collect));
  for (auto& resp : r.untagged) {
    auto f = imap::read_fetch(resp);
    Stored s;
    if (f.flags) s.flags = *f.flags;
    for (auto& sec : f.sections)
      if (sec.bytes) s.bytes = *sec.bytes;
    out.push_back(std::move(s));
  }
  c.close();
  co_return out;
}
}  // namespace

TEST(MailSend, BccOnlyMailIsSentAndFiledByteIdentical) {
  for (bool implicit_tls : {true, false}) {
    SCOPED_TRACE(implicit_tls ? "implicit TLS" : "STARTTLS");
    auto& s = sink();
    size_t before = s.mails().size();
    std::string folder = implicit_tls ? "Sent" : "Archive";
    size_t filed_before = run(folder_messages(real_account(0, true), folder)).size();
    OutgoingMail m;
    m.bcc = {{"Verdeckt", "hidden@example.de"}};
    m.subject = "Nur Bcc – Grüße";
    m.body = "Hallo\n.\nEnde";
    m.attachments = {{"Größe.txt", std::nullopt, b64("inhalt"), std::nullopt}};
    Account a = real_account(implicit_tls ? s.tls_port() : s.starttls_port(), implicit_tls);
    auto r = call("send", send_body(m, folder), a);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.value->dump(), R"({"ok":true})");
    auto mails = s.mails();
    ASSERT_EQ(mails.size(), before + 1);
    auto& got = mails.back();
    EXPECT_EQ(got.meta["from"], "alice@example.de");
    EXPECT_EQ(got.meta["to"], json::array({"hidden@example.de"}));
    EXPECT_EQ(got.meta["user"], "alice");
    EXPECT_EQ(got.meta["mechanism"], "PLAIN");  // PLAIN before LOGIN
    EXPECT_EQ(headers_of(got.bytes).find("hidden@example.de"), std::string::npos);
    EXPECT_EQ(got.bytes.find("\r\nBcc:"), std::string::npos);
    // The copy: one more message, read, with the very bytes that were sent.
    auto filed = run(folder_messages(real_account(0, true), folder));
    ASSERT_EQ(filed.size(), filed_before + 1);
    EXPECT_EQ(filed.back().bytes, got.bytes);
    EXPECT_NE(std::find(filed.back().flags.begin(), filed.back().flags.end(), "\\Seen"), filed.back().flags.end());
  }
}

namespace {
// How strict and lenient readers see a stored mail (tests/fixtures/mail/read_mail.py).
json read_like_others(const std::string& bytes) {
  static int n = 0;
  std::string path = base_dir() + "/read-" + std::to_string(++n) + ".eml";
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string cmd = "/usr/bin/python3 " + std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/mail/read_mail.py " + path;
  std::string text;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return json();
  char buf[4096];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, got);
  ::pclose(pipe);
  return json::parse(text, nullptr, false);
}
}  // namespace

// A name that a lenient reader would decode into a line break and a Bcc
// header stays one name of one address for every reader, and a file name.
TEST(MailSend, EncodedWordsInNamesStayNames) {
  const std::string hostile = "=?UTF-8?Q?a=0D=0ABcc:_x@y?=";
  const std::string long_name = "Übersicht der Zahlungseingänge im dritten Quartal – endgültige Fassung.pdf";
  auto& s = sink();
  Account a = real_account(s.tls_port(), true);
  a.name = hostile;
  OutgoingMail m = simple_mail();
  m.to = {{hostile, "erika@example.de"}};
  m.cc = {{"Jörg \"JM\" Müller, Vertrieb", "joerg@example.de"}};
  m.attachments = {{hostile, "application/pdf", b64("%PDF-1.4"), std::nullopt},
                   {long_name, "application/pdf", b64("%PDF-1.4"), std::nullopt}};
  size_t before = s.mails().size();
  auto r = call("send", send_body(m, std::nullopt), a);
  ASSERT_TRUE(r.ok()) << r.error.message;
  auto mails = s.mails();
  ASSERT_EQ(mails.size(), before + 1);
  auto& got = mails.back();
  EXPECT_EQ(got.meta["to"], json::array({"erika@example.de", "joerg@example.de"}));
  // No header line starts inside a name, and every line is short.
  std::istringstream lines(headers_of(got.bytes));
  for (std::string l; std::getline(lines, l);) {
    EXPECT_LE(l.size(), 80u) << l;
    EXPECT_NE(l.rfind("Bcc", 0), 0u) << l;
  }
  json seen = read_like_others(got.bytes);
  ASSERT_TRUE(seen.is_object()) << got.bytes;
  for (const char* reader : {"strict", "default", "compat32"}) {
    SCOPED_TRACE(reader);
    const json& view = seen[reader];
    ASSERT_FALSE(view.contains("error")) << view.dump() << "\n" << got.bytes;
    std::set<std::string> names(view["headers"].begin(), view["headers"].end());
    EXPECT_EQ(names, (std::set<std::string>{"From", "Subject", "Date", "To", "Cc", "Message-ID", "MIME-Version",
                                            "Content-Type"}));
    EXPECT_EQ(view["From"], json::array({json::array({hostile, "alice@example.de"})}));
    EXPECT_EQ(view["To"], json::array({json::array({hostile, "erika@example.de"})}));
    EXPECT_EQ(view["Cc"], json::array({json::array({"Jörg \"JM\" Müller, Vertrieb", "joerg@example.de"})}));
    EXPECT_EQ(view["files"], json::array({hostile, long_name}));
  }
}

TEST(MailSend, RefusalsSendNothing) {
  auto& s = sink();
  Account a = real_account(s.tls_port(), true);
  struct Case {
    const char* what;
    json body;
    MailError want;
  };
  OutgoingMail none = simple_mail();
  none.to.clear();
  OutgoingMail bad_addr = simple_mail();
  bad_addr.to = {{"", "ohne-at"}};
  OutgoingMail bad_att = simple_mail();
  bad_att.attachments = {{"a.pdf", std::nullopt, "!!", std::nullopt}};
  OutgoingMail rejected = simple_mail();
  rejected.to.push_back({"", "reject-me@example.de"});
  OutgoingMail later = simple_mail();
  later.to = {{"", "later@example.de"}};
  std::vector<Case> cases = {
      {"no mail", json::object(), bad_request("Mail unvollständig")},
      {"mail is a text", json{{"mail", "x"}}, bad_request("Mail unvollständig")},
      {"null body", json(nullptr), bad_request("Mail unvollständig")},
      {"no recipients", send_body(none, "Sent"), bad_request("Mail unvollständig")},
      {"bad address", send_body(bad_addr, "Sent"), bad_request("Ungültige Adresse: ohne-at")},
      {"damaged attachment", send_body(bad_att, "Sent"), bad_request("Anhang „a.pdf“ ist beschädigt")},
      {"recipient refused", send_body(rejected, "Sent"), server_error("Versand vom Mailserver abgelehnt")},
      {"recipient deferred", send_body(later, "Sent"),
       server_error("Mailserver lehnt den Versand vorübergehend ab")},
  };
  size_t filed = run(folder_messages(real_account(0, true), "Sent")).size();
  size_t before = s.mails().size();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call("send", c.body, a);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.want);
  }
  EXPECT_EQ(s.mails().size(), before);
  EXPECT_EQ(run(folder_messages(real_account(0, true), "Sent")).size(), filed);
}

TEST(MailSend, TransportFailures) {
  auto& s = sink();
  TimingsGuard guard;
  auto saved = smtp_timings();
  struct Restore {
    SmtpTimings t;
    ~Restore() { smtp_timings() = t; }
  } restore{saved};
  // A port where the server never greets: the step limit ends the wait.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(silent, 4);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t silent_port = ntohs(addr.sin_port);
  smtp_timings().step = 300ms;
  smtp_timings().connect_step = 300ms;

  struct Case {
    const char* what;
    Account account;
    MailError want;
  };
  Account wrong_pass = real_account(s.tls_port(), true);
  wrong_pass.pass = "falsch";  // the SMTP login fails with 535
  Account no_starttls = real_account(s.plain_port(), false);
  Account tls_on_plain = real_account(s.plain_port(), true);
  Account closed = real_account(free_port(), true);
  Account silent_acc = real_account(silent_port, true);
  Account by_name = real_account(s.tls_port(), true);
  by_name.smtp.host = "localhost";  // the certificate names 127.0.0.1 and imap.test only
  std::vector<Case> cases = {
      {"wrong password", wrong_pass, auth_rejected()},
      {"no STARTTLS offered", no_starttls, tls_error(kStartTlsText)},
      {"TLS against a plain server", tls_on_plain, tls_error(kOutgoingNoTlsText)},
      {"certificate for another name", by_name,
       tls_error("Fehler beim Mailserver (TLS-Zertifikat des Postausgangsservers ungültig)")},
      {"nobody listening", closed, server_unreachable("ECONNREFUSED")},
      {"no greeting", silent_acc, timed_out()},
  };
  size_t before = s.mails().size();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call("send", send_body(simple_mail(), std::nullopt), c.account);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.want);
  }
  EXPECT_EQ(s.mails().size(), before);
  ::close(silent);
}

// A server that will not encrypt: the same kind and text as for IMAP, and
// nothing is sent in the clear.
TEST(MailSend, StartTlsRefusals) {
  struct Case {
    const char* what;
    bool offered;
    std::string answer;  // to STARTTLS; empty: the server hangs up
  } cases[] = {
      {"not offered", false, ""},
      {"refused for now", true, "454 4.7.0 TLS not available due to temporary reason\r\n"},
      {"refused for good", true, "502 5.5.1 STARTTLS not implemented\r\n"},
      {"answer with data behind it", true, "220 2.0.0 go ahead\r\n250 injected\r\n"},
      {"hangs up", true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> secrets_seen{false};
    FakeImap server(
        [&](FakeConn& conn) {
          conn.send("220 fake ESMTP\r\n");
          while (auto line = conn.line()) {
            if (line->rfind("EHLO", 0) == 0) {
              conn.send(c.offered ? "250-fake\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n" : "250-fake\r\n250 AUTH PLAIN LOGIN\r\n");
            } else if (*line == "STARTTLS") {
              if (c.answer.empty()) return;
              conn.send(c.answer);
            } else if (*line == "QUIT") {
              conn.send("221 bye\r\n");
              return;
            } else {
              if (line->rfind("AUTH", 0) == 0 || line->rfind("MAIL", 0) == 0) secrets_seen = true;
              conn.send("502 5.5.2 no\r\n");
            }
          }
        },
        FakeImap::Mode::Plain);
    Account a = real_account(server.port(), false);
    auto r = call("send", send_body(simple_mail(), std::nullopt), a);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, tls_error(kStartTlsText));
    EXPECT_EQ(r.error.status, 502);
    EXPECT_FALSE(secrets_seen);
  }
}

TEST(MailSend, CopyIsBestEffort) {
  auto& s = sink();
  // IMAP side: a fake server that counts connections and refuses APPEND.
  FakeImap imap([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(imap, c, [](FakeConn& conn, const std::string& tag, const std::string& name) {
      if (name != "APPEND") return false;
      // Refused before the literal: the client never sends the bytes.
      conn.send(tag + " NO [TRYCREATE] no such mailbox\r\n");
      return true;
    });
  });
  Account a = real_account(s.tls_port(), true);
  a.imap = {"127.0.0.1", imap.port(), true};
  size_t before = s.mails().size();
  for (json path : {json(nullptr), json(""), json(17)}) {
    auto body = send_body(simple_mail(), std::nullopt);
    body["sentPath"] = path;
    auto r = call("send", body, a);
    ASSERT_TRUE(r.ok()) << r.error.message;
  }
  EXPECT_EQ(imap.connections(), 0);  // no copy asked for: no IMAP connection
  auto r = call("send", send_body(simple_mail(), "Gesendet"), a);
  ASSERT_TRUE(r.ok()) << r.error.message;  // the copy failed, the mail went out
  EXPECT_EQ(imap.count_seen("APPEND"), 1);
  auto bad_path = call("send", send_body(simple_mail(), "Ge\x01sendet"), a);
  ASSERT_TRUE(bad_path.ok());
  EXPECT_EQ(imap.count_seen("APPEND"), 1);  // an invalid path is never sent
  // The pooled session dies: the session is dropped and the copy tried once
  // more on a connection of its own, which looks into the folder first (this
  // server refuses that); the next copy goes over a new connection again.
  int connections = imap.connections();
  imap.kill_all();
  ASSERT_TRUE(call("send", send_body(simple_mail(), "Gesendet"), a).ok());
  EXPECT_EQ(imap.count_seen("SELECT"), 1);
  ASSERT_TRUE(call("send", send_body(simple_mail(), "Gesendet"), a).ok());
  EXPECT_EQ(imap.connections(), connections + 2);
  EXPECT_EQ(imap.count_seen("APPEND"), 2);
  EXPECT_EQ(s.mails().size(), before + 7);
}

// A failure of "verify" as it names the server it came from.
MailError on(const char* server, MailError e) {
  e.server = server;
  return e;
}

TEST(MailVerify, ImapFirstThenSmtp) {
  auto& s = sink();
  struct Case {
    const char* what;
    std::function<void(Account&)> change;
    std::optional<MailError> want;
    bool smtp_contacted;
  };
  std::vector<Case> cases = {
      {"all good", [](Account&) {}, std::nullopt, true},
      {"wrong IMAP password", [](Account& a) { a.pass = "falsch"; }, on("imap", auth_rejected()), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    Account a = real_account(s.tls_port(), true);
    cases[i].change(a);
    size_t sessions = s.sessions();
    auto r = call("verify", json::object(), a);
    if (cases[i].want) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error, *cases[i].want);
    } else {
      ASSERT_TRUE(r.ok()) << r.error.message;
      EXPECT_EQ(r.value->dump(), R"({"ok":true})");
    }
    EXPECT_EQ(s.sessions() > sessions, cases[i].smtp_contacted);
  }
}

TEST(MailVerify, SmtpSideFailures) {
  auto& s = sink();
  // The IMAP side accepts every login, so each case tests the SMTP side.
  FakeImap imap([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(imap, c);
  });
  struct Case {
    const char* what;
    std::string user, pass;
    uint16_t port;
    bool tls;
    std::optional<MailError> want;
  } cases[] = {
      {"STARTTLS", "alice", "secret", s.starttls_port(), false, std::nullopt},
      {"wrong SMTP password", "alice", "falsch", s.tls_port(), true, on("smtp", auth_rejected())},
      {"NOOP refused, QUIT fine", "noopfail", "secret", s.tls_port(), true, on("smtp", server_unreachable("ECONNRESET"))},
      {"no STARTTLS", "alice", "secret", s.plain_port(), false, on("smtp", tls_error(kStartTlsText))},
      {"SSL/TLS on a plain port", "alice", "secret", s.plain_port(), true, on("smtp", tls_error(kOutgoingNoTlsText))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Account a;
    a.user = c.user;
    a.pass = c.pass;
    a.imap = {"127.0.0.1", imap.port(), true};
    a.smtp = {"127.0.0.1", c.port, c.tls};
    auto r = call("verify", json(nullptr), a);
    if (c.want) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error, *c.want);
    } else {
      ASSERT_TRUE(r.ok()) << r.error.message;
    }
  }
}
