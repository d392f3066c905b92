// Records, MailError, classification, credentials, keys, back-off, modified
// UTF-7 and the route-body helpers: pure code, table tests.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <gtest/gtest.h>

#include "mail/account.h"
#include "mail/imap/conn.h"
#include "mail/error.h"
#include "mail/args.h"
#include "mail/utf7.h"
#include "mail/wire.h"

namespace {
using namespace quorvel::mail;
using json = nlohmann::ordered_json;

// The port is an int and not a 16-bit type, so that the refusal table can pass 70000 and -1.
json server(const char* host = "imap.example.org", int port = 993, bool secure = true) {
  return json{{"host", host}, {"port", port}, {"secure", secure}};
}
json account_json() { return json{{"user", "u"}, {"pass", "p"}, {"imap", server()}, {"smtp", server()}}; }

TEST(MailAccountRecord, ReadsObjectAndArrayForms) {
  std::string error;
  auto a = read_account(account_json(), error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->imap.port, 993);
  EXPECT_FALSE(a->name);

  // Unknown keys are ignored, and a null name counts the same as a missing one.
  json with_extra = account_json();
  with_extra["extra"] = {1, 2};
  with_extra["name"] = nullptr;
  with_extra["email"] = "u@example.org";
  a = read_account(with_extra, error);
  ASSERT_TRUE(a) << error;
  EXPECT_FALSE(a->name);
  EXPECT_EQ(a->email, "u@example.org");

  // In the array form the position decides the field, and the servers are arrays of host, port and
  // secure. The two optional fields still need their places, filled with null here.
  json arr = json::array({"u", "pw", json::array({"h", 993, true}), json::array({"h", 587, false}), nullptr, nullptr});
  a = read_account(arr, error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->pass, "pw");
  EXPECT_EQ(a->smtp.port, 587);
  EXPECT_FALSE(a->smtp.secure);
}

TEST(MailAccountRecord, RefusesWithTheReaderTexts) {
  // These helpers spoil a valid account in one place, so the message can only come from that
  // change.
  auto without = [](const char* key) {
    json j = account_json();
    j.erase(key);
    return j;
  };
  auto with = [](const char* key, json v) {
    json j = account_json();
    j[key] = std::move(v);
    return j;
  };
  // Required fields are checked in a fixed order, which is why the empty object names `user`. A
  // wrong type or range names the path, as `imap.port`, while a missing inner field is named
  // alone, as `secure`. 993.0 is refused although it is a whole number. Five array elements are
  // too few even though the last field is optional.
  struct Case {
    json input;
    std::string message;
  } cases[] = {
      {without("user"), "missing field `user`"},
      {without("smtp"), "missing field `smtp`"},
      {json::object(), "missing field `user`"},
      {with("user", 5), "invalid type: integer, expected a string for field `user`"},
      {with("pass", nullptr), "invalid type: null, expected a string for field `pass`"},
      {with("imap", server("h", 70000)), "invalid value: integer, expected u16 for field `imap.port`"},
      {with("imap", server("h", -1)), "invalid value: integer, expected u16 for field `imap.port`"},
      {with("imap", json{{"host", "h"}, {"port", 993.0}, {"secure", true}}),
       "invalid type: floating point, expected u16 for field `imap.port`"},
      {with("imap", json{{"host", "h"}, {"port", 993}}), "missing field `secure`"},
      {with("imap", "imap.example.org"), "invalid type: string, expected struct ServerSettings for field `imap`"},
      {with("name", 1), "invalid type: integer, expected a string for field `name`"},
      {json("text"), "invalid type: string, expected struct Account"},
      {json::array({"u", "pw", json::array({"h", 993, true}), json::array({"h", 587, false}), nullptr}),
       "invalid length 5, expected struct Account with 6 elements"},
      {json::array({"u", "pw", json::array({"h", 993}), json::array({"h", 587, false}), nullptr, nullptr}),
       "invalid length 2, expected struct ServerSettings with 3 elements"},
      {json::array({"u", "pw", server(), server(), nullptr, nullptr, 7}),
       "invalid length 7, expected fewer elements in array"},
  };
  for (auto& c : cases) {
    // A new string per case, so a text left from the case before cannot satisfy the comparison.
    std::string error;
    EXPECT_FALSE(read_account(c.input, error)) << c.input.dump();
    EXPECT_EQ(error, c.message) << c.input.dump();
  }
}

TEST(MailOutgoingRecord, DefaultsAndRefusals) {
  std::string error;
  // Only subject and body must be present, and both may be empty; recipients, attachments and the
  // receipt flag take defaults.
  auto m = read_outgoing_mail(json{{"subject", ""}, {"body", ""}}, error);
  ASSERT_TRUE(m) << error;
  EXPECT_TRUE(m->to.empty() && m->attachments.empty());
  EXPECT_FALSE(m->read_receipt);

  // An empty bodyHtml is treated as if there were none, unlike the empty name of a recipient,
  // which is accepted.
  m = read_outgoing_mail(json{{"subject", "s"}, {"body", "b"}, {"bodyHtml", ""}, {"to", {{{"name", ""}, {"address", "a@b"}}}}},
                         error);
  ASSERT_TRUE(m) << error;
  EXPECT_FALSE(m->body_html);
  EXPECT_EQ(m->to.at(0).address, "a@b");

  // Eight elements are given, at positions 0 to 7. Positions 8 and 9 can be filled in, position 10
  // cannot, so the reported length is 10 and not 8.
  m = read_outgoing_mail(json::array({json::array(), json::array(), json::array(), "s", "b", nullptr, nullptr, nullptr}),
                         error);
  EXPECT_FALSE(m);
  EXPECT_EQ(error, "invalid length 10, expected struct OutgoingMail with 11 elements");  // 8 and 9 take defaults

  // Defaults apply only to absent keys: an explicit null for `to` or `readReceipt` is an error.
  // Fields missing inside a list entry are reported without the list's name.
  struct Case {
    json input;
    std::string message;
  } cases[] = {
      {json{{"subject", "s"}}, "missing field `body`"},
      {json::object(), "missing field `subject`"},
      {json{{"subject", "s"}, {"body", "b"}, {"to", nullptr}}, "invalid type: null, expected a sequence for field `to`"},
      {json{{"subject", "s"}, {"body", "b"}, {"readReceipt", nullptr}},
       "invalid type: null, expected a boolean for field `readReceipt`"},
      {json{{"subject", "s"}, {"body", "b"}, {"attachments", {{{"name", "a.txt"}}}}}, "missing field `contentBase64`"},
      {json{{"subject", "s"}, {"body", "b"}, {"cc", {{{"name", "x"}}}}}, "missing field `address`"},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(read_outgoing_mail(c.input, error)) << c.input.dump();
    EXPECT_EQ(error, c.message);
  }
  // The content type may be missing; name and content are enough.
  auto att = read_out_attachment(json{{"name", "a"}, {"contentBase64", "QQ=="}}, error);
  ASSERT_TRUE(att);
  EXPECT_FALSE(att->content_type);
}

TEST(MailWireRecords, WrittenInDeclarationOrderWithoutAbsentKeys) {
  // Only three fields are set, so the key list shows what is written for a message that knows
  // little else.
  WireMessage m;
  m.uid = 7;
  m.subject = "(kein Betreff)";
  m.date = "2024-01-02T03:04:05.000Z";
  json j = write_wire_message(m);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The order is part of the check, which works because the alias json is nlohmann's ordered_json;
  // the plain type would sort the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "subject", "from", "to", "cc", "date", "seen", "flagged",
                                            "hasAttachments", "preview"}));
  // A missing sender is written as null and keeps its key, while other absent fields lose theirs.
  EXPECT_TRUE(j["from"].is_null());

  // The last four members are empty and must not show up in the JSON at all.
  WireFolder f{"INBOX", "Posteingang", "inbox", 1, 2, {}, {}, {}, {}};
  EXPECT_EQ(write_wire_folder(f).dump(), R"j({"path":"INBOX","name":"Posteingang","role":"inbox","unread":1,"total":2})j");
  f.modseq = 12345678901234ull;
  f.uidvalidity = 9;
  // The modseq is written as a string: it is a 64-bit number, and readers that keep numbers as
  // doubles are exact only up to 2^53.
  EXPECT_EQ(write_wire_folder(f)["modseq"], "12345678901234");

  // QRESYNC alone switches condstore on, and "LITERAL-" counts for literal_plus. "idle" in lower
  // case is not recognised, so names are expected in upper case.
  auto caps = capabilities_from({"IMAP4rev1", "QRESYNC", "LITERAL-", "idle", "SPECIAL-USE"});
  EXPECT_EQ(write_capabilities(caps).dump(),
            R"j({"idle":false,"condstore":true,"move":false,"uidplus":false,"literal_plus":true,"list_status":false,"special_use":true})j");
}

TEST(MailErrorRecord, JsonFormAndConstructors) {
  EXPECT_EQ(write_mail_error(auth_rejected()).dump(),
            R"j({"status":401,"kind":"auth","message":"Anmeldung abgelehnt – Benutzername oder Passwort prüfen (ggf. App-Passwort oder IMAP-Freigabe beim Anbieter)."})j");
  // Starts from an error without a retry time, so the extra key retryAfterMs appears only because
  // of the next line. The value is written in full milliseconds, not rounded to seconds.
  MailError e = timed_out();
  e.retry_after_ms = 1999;
  EXPECT_EQ(write_mail_error(e).dump(),
            R"j({"status":502,"kind":"connect","message":"Mailserver nicht erreichbar (ETIMEDOUT)","retryAfterMs":1999})j");
  EXPECT_EQ(write_mail_error(unknown_route()).dump(),
            R"j({"status":404,"kind":"unsupported","message":"Unbekannter Aufruf"})j");
}

TEST(MailErrorClassification, CategoriesFirstThenText) {
  namespace err = boost::asio::error;
  using boost::system::error_code;
  // The step matters as well as the code: connection_reset is an unreachable server during Io but
  // a TLS error during the handshake. would_block counts as a timeout, and a plain end of stream
  // as a reset connection. In the handshake two OpenSSL reasons get the special no-TLS text;
  // ERR_PACK builds their codes from library and reason the way OpenSSL does.
  struct Case {
    error_code ec;
    NetStep step;
    MailError expected;
  } cases[] = {
      {err::connection_refused, NetStep::Connect, server_unreachable("ECONNREFUSED")},
      {err::host_not_found, NetStep::Resolve, server_unreachable("ENOTFOUND")},
      {err::host_not_found, NetStep::Connect, server_unreachable("ENOTFOUND")},  // netdb category
      {err::timed_out, NetStep::Connect, timed_out()},
      {err::would_block, NetStep::Io, timed_out()},
      {err::connection_reset, NetStep::Io, server_unreachable("ECONNRESET")},
      {err::eof, NetStep::Io, server_unreachable("ECONNRESET")},
      {boost::asio::ssl::error::stream_truncated, NetStep::Io, tls_error()},
      {error_code(0x0A000086, err::get_ssl_category()), NetStep::Io, tls_error()},  // certificate verify failed
      {err::connection_reset, NetStep::Tls, tls_error()},
      // A plain-text answer to the handshake: no TLS on that port.
      {error_code(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER), err::get_ssl_category()), NetStep::Tls,
       tls_error(kIncomingNoTlsText)},
      {error_code(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_HTTP_REQUEST), err::get_ssl_category()), NetStep::Tls,
       tls_error(kIncomingNoTlsText)},
  };
  for (auto& c : cases) EXPECT_EQ(classify_io_error(c.ec, c.step), c.expected) << c.ec.message();

  // Only errors without a category are judged by their text.
  EXPECT_EQ(classify_error_text("TLS alert"), tls_error());
  // Resolver messages are recognised by their wording and map to the same code as host_not_found
  // above.
  EXPECT_EQ(classify_error_text("No such host is known"), server_unreachable("ENOTFOUND"));
  // Text that matches nothing is treated as a lost connection.
  EXPECT_EQ(classify_error_text("something odd"), server_unreachable("ECONNRESET"));

  ImapError no(ImapErrorKind::No);
  EXPECT_EQ(classify_imap_error(no), server_error("Fehler beim Mailserver"));
  // The caller's text replaces the general one only when the server answered NO. The two checks
  // below pass "x" and must not find it again, because a lost connection and invalid input keep
  // their own messages.
  EXPECT_EQ(classify_imap_error_as(no, "Ordner konnte nicht angelegt werden"),
            server_error("Ordner konnte nicht angelegt werden"));
  EXPECT_EQ(classify_imap_error_as(ImapError(ImapErrorKind::ConnectionLost), "x"), server_unreachable("ECONNRESET"));
  EXPECT_EQ(classify_imap_error_as(ImapError(ImapErrorKind::Validation), "x"), bad_request(kInvalidCharsText));
  // Only the kind is fixed here; the wording for a parse error may change without breaking this
  // test.
  EXPECT_EQ(classify_imap_error(ImapError(ImapErrorKind::Parse)).kind, MailErrorKind::Server);
}

// A valid account the tests below change field by field. The password is a single blank on
// purpose, and the key test depends on the exact user, host and port.
Account plain_account() {
  Account a;
  a.user = "user@example.org";
  a.pass = " ";
  a.imap = {"imap.example.org", 993, true};
  a.smtp = {"smtp.example.org", 587, false};
  return a;
}

TEST(MailCredentials, CheckTable) {
  // Takes a fresh copy for each change, so the cases cannot influence one another.
  auto with = [](std::function<void(Account&)> change) {
    Account a = plain_account();
    change(a);
    return a;
  };
  // The host limit is 253 bytes, inclusive. Hosts may hold no white space, including the Unicode
  // blanks U+00A0 and U+3000 given here as UTF-8 bytes, and no slashes or control characters. User
  // names are refused for control characters, and passwords here only for being empty. The SMTP
  // server is checked too, even when only IMAP is used. Literals like "a\x7f" "b" are split so the
  // hex escape ends in time.
  struct Case {
    Account account;
    bool ok;
    const char* what;
  } cases[] = {
      {plain_account(), true, "blank password is a password"},
      {with([](Account& a) { a.imap.host = std::string(253, 'a'); }), true, "253 bytes"},
      {with([](Account& a) { a.imap.host = std::string(254, 'a'); }), false, "254 bytes"},
      {with([](Account& a) { a.user.clear(); }), false, "empty user"},
      {with([](Account& a) { a.pass.clear(); }), false, "empty password"},
      {with([](Account& a) { a.imap.host.clear(); }), false, "empty host"},
      {with([](Account& a) { a.imap.host += " "; }), false, "trailing blank"},
      {with([](Account& a) { a.imap.host = "imap\xC2\xA0" "example.org"; }), false, "no-break space"},
      {with([](Account& a) { a.imap.host = "imap\xE3\x80\x80x"; }), false, "ideographic space"},
      {with([](Account& a) { a.imap.host = "a/b"; }), false, "slash"},
      {with([](Account& a) { a.imap.host = "a\\b"; }), false, "backslash"},
      {with([](Account& a) { a.imap.host = std::string("a\0b", 3); }), false, "NUL in host"},
      {with([](Account& a) { a.imap.host = "a\x7f" "b"; }), false, "DEL in host"},
      {with([](Account& a) { a.user = "u\x01ser"; }), false, "control character in user"},
      {with([](Account& a) { a.user = "u\nser"; }), false, "line break in user"},
      {with([](Account& a) { a.imap.port = 0; }), false, "IMAP port 0"},
      {with([](Account& a) { a.smtp.port = 0; }), false, "SMTP port 0 also for IMAP calls"},
      {with([](Account& a) { a.smtp.host = "smtp example"; }), false, "SMTP host"},
  };
  for (auto& c : cases) {
    // The result is the error itself; an empty optional means the account may be used.
    auto e = check_credentials(c.account);
    EXPECT_EQ(!e, c.ok) << c.what;
    if (e) {
      // The cases share one message, so the answer does not tell which field was refused.
      EXPECT_EQ(*e, bad_request("Zugangsdaten unvollständig")) << c.what;
    }
  }
}

TEST(MailCredentials, ServerNames) {
  // Accepted are IPv4 and IPv6 addresses, single labels, underscores and one trailing dot.
  for (const char* ok : {"imap.example.org", "127.0.0.1", "::1", "localhost", "mail-1.example.org.", "a_b.example"})
    EXPECT_TRUE(valid_server_name(ok)) << ok;
  for (const char* bad : {"", "-x.example", "x..example", "1.2.3.999", "imap.exämple.org", "a:b", "x.example-"})
    EXPECT_FALSE(valid_server_name(bad)) << bad;
}

TEST(MailAccountKey, CaseFoldedUserAndHostPortApart) {
  // The second account differs in letter case and password only, and must get the same key:
  // neither takes part in it.
  Account a = plain_account();
  Account b = a;
  b.user = "USER@Example.ORG";
  b.imap.host = "IMAP.example.org";
  b.pass = "other";
  // The parts are separated by NUL bytes, so the length must be given: 16 + 1 + 16 + 1 + 3 = 37.
  // Without it the string would end after the user.
  EXPECT_EQ(account_key_text(a), std::string("user@example.org\0imap.example.org\0" "993", 37));
  EXPECT_EQ(account_key(a), account_key(b));
  // Folding has to go beyond ASCII: "Ö" and "ö" are two bytes each in UTF-8 and would differ under
  // a byte-wise ASCII conversion.
  Account umlaut = a;
  umlaut.user = "JÖRG";
  Account lower_umlaut = a;
  lower_umlaut.user = "jörg";
  EXPECT_EQ(account_key(umlaut), account_key(lower_umlaut));
  Account other_port = a;
  other_port.imap.port = 143;
  EXPECT_NE(account_key(a), account_key(other_port));
  // The key is 64 lower-case hex digits, whatever the length of the user or host.
  EXPECT_EQ(account_key(a).size(), 64u);
  EXPECT_EQ(account_key(a).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(MailBackoff, DelayRangesWithJitterAndAuthFloor) {
  using namespace std::chrono;
  // The base is 2^n seconds, capped at 300, then spread by 20 percent either way: n = 8 gives 256
  // and 204.8 to 307.2, n = 9 is capped and gives 240 to 360. The cap comes before the jitter,
  // otherwise 360 could not occur. After a failed login 120 seconds are the minimum: n = 6 reaches
  // at most 76.8 and is lifted to 120, n = 7 reaches up to 153.6. n = 30 must not overflow.
  struct Case {
    uint32_t n;
    bool auth;
    double lo, hi;
  } cases[] = {
      {1, false, 1.6, 2.4}, {2, false, 3.2, 4.8}, {8, false, 204.8, 307.2}, {9, false, 240, 360},
      {30, false, 240, 360}, {1, true, 120, 120}, {6, true, 120, 120}, {7, true, 120, 153.6},
  };
  for (auto& c : cases) {
    // Starts outside the possible range, so the first sample sets both bounds.
    double seen_lo = 1e9, seen_hi = 0;
    for (int i = 0; i < 2000; ++i) {
      double s = duration<double>(backoff_delay(c.n, c.auth)).count();
      seen_lo = std::min(seen_lo, s);
      seen_hi = std::max(seen_hi, s);
    }
    // The small tolerance absorbs rounding when the delay is converted to seconds as a double.
    EXPECT_GE(seen_lo, c.lo - 1e-9) << c.n;
    EXPECT_LE(seen_hi, c.hi + 1e-9) << c.n;
    // 2000 samples must cover at least half of the range, which a constant delay would fail.
    // Ranges of one second or less are skipped, among them the fixed 120 seconds.
    if (c.hi - c.lo > 1) EXPECT_GT(seen_hi - seen_lo, (c.hi - c.lo) * 0.5) << "jitter spreads for " << c.n;
  }
}

TEST(MailUtf7, EncodesAndDecodes) {
  // Text outside ASCII is written as UTF-16 in base64 between "&" and "-". "ü" is 00FC, in groups
  // of six bits 0, 15, 48, hence "APw". The emoji needs the surrogate pair D83D DE00 and six
  // characters. Neighbouring characters share one run, as "üß" does in "APwA3w", and a "/" between
  // folder names stays outside the runs.
  struct Case {
    std::string utf8, encoded;
  } cases[] = {
      {"Entwürfe", "Entw&APw-rfe"},
      {"Gelöschte Elemente", "Gel&APY-schte Elemente"},
      {"&", "&-"},
      {"A&B", "A&-B"},
      {"Grüße/Übersicht", "Gr&APwA3w-e/&ANw-bersicht"},
      {"\xF0\x9F\x98\x80", "&2D3eAA-"},
      {"日本語", "&ZeVnLIqe-"},
      {"INBOX", "INBOX"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(utf7_path(c.utf8), c.encoded);
    EXPECT_EQ(utf7_decode(c.encoded), c.utf8);
    // Runs never hold "=" or "/".
    std::string e = utf7_path(c.utf8);
    // Walks from one "&" to the next and cuts out the run up to its "-"; for "&-" that is just the
    // "&".
    for (size_t amp = e.find('&'); amp != std::string::npos; amp = e.find('&', amp + 1)) {
      std::string run = e.substr(amp, e.find('-', amp) - amp);
      EXPECT_EQ(run.find_first_of("=/"), std::string::npos) << e;
    }
  }
  // What is not a valid run stays as it stands. "&A-" and "&AA-" have fewer than 16 bits, "&AAB-"
  // has a set bit left over after its unit, "&2D0-" is the high surrogate D83D without its
  // partner. "&AGE-" is decoded to "a" although a plain letter needs no run. Raw UTF-8 passes
  // through unchanged.
  struct Kept {
    std::string in, out;
  } kept[] = {
      {"&-", "&"},          {"Tom & Jerry - Alt", "Tom & Jerry - Alt"}, {"a&b", "a&b"},
      {"&A-", "&A-"},       {"&AAB-", "&AAB-"},                         {"&AA-", "&AA-"},
      {"&2D0-", "&2D0-"},   {"&AGE-", "a"},                             {"Grüße", "Grüße"},
  };
  for (auto& k : kept) EXPECT_EQ(utf7_decode(k.in), k.out) << k.in;
}

TEST(MailRouteArgs, BodyReadersAndQuoting) {
  // "big" is 2^32, one more than "max", so the two test both sides of the 32-bit limit.
  json body{{"path", "INBOX"}, {"empty", ""}, {"uid", 0}, {"big", 4294967296ull}, {"neg", -1},
            {"frac", 5.0}, {"text", "5"}, {"max", 4294967295ull}};
  EXPECT_EQ(body_str(body, "path").value, "INBOX");
  // An empty text, a missing key and a number in place of a text give the same answer, so a route
  // needs only one check.
  for (const char* key : {"empty", "missing", "uid"})
    EXPECT_EQ(body_str(body, key).error, bad_request(std::string("Feld „") + key + "“ fehlt"));
  // A body that is no object at all, an array or null, gives the same error as a missing field and
  // does not throw.
  EXPECT_EQ(body_str(json::array(), "path").error, bad_request("Feld „path“ fehlt"));
  EXPECT_EQ(body_str(nullptr, "path").error, bad_request("Feld „path“ fehlt"));
  // Zero is a valid number and must not be mistaken for a missing one.
  EXPECT_EQ(body_u32(body, "uid").value, 0u);
  EXPECT_EQ(body_u32(body, "max").value, 4294967295u);
  // No conversion is attempted: 5.0 and the text "5" are refused like a negative or too large
  // number.
  for (const char* key : {"big", "neg", "frac", "text", "missing"}) EXPECT_FALSE(body_u32(body, key).ok()) << key;
  // The optional reader treats an empty text as absent and reports no error.
  EXPECT_FALSE(body_opt_str(body, "empty"));
  EXPECT_EQ(body_opt_str(body, "path"), "INBOX");

  // Quotes and backslashes get a backslash in front; without it the quote would end the string in
  // the middle of the password.
  EXPECT_EQ(quoted_string(R"(pa"ss\word)"), R"("pa\"ss\\word")");
  EXPECT_EQ(quoted_string("Grüße"), "\"Grüße\"");
  // CR, LF and NUL cannot stand in a quoted IMAP string even with a backslash, so there is no
  // result and the caller has to handle that. The length 3 keeps the NUL inside the test value.
  for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_FALSE(quoted_string(bad));
  EXPECT_EQ(imap_string("abc", true), "\"abc\"");
  // Non-ASCII text becomes a literal when the flag allows it. The 7 counts bytes, not the five
  // letters, as "ü" and "ß" take two each. The "+" means the sender does not wait for the server
  // before sending the text.
  EXPECT_EQ(imap_string("Grüße", true), "{7+}\r\nGrüße");
  EXPECT_EQ(imap_string("Grüße", false), "\"Grüße\"");
}

}  // namespace
