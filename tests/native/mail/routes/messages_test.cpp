// The message routes: their pure helpers as tables (part numbers, base64,
// COPYUID sets, quota figures, search criteria, the reader's body), every
// route once against Dovecot with and without MOVE/UIDPLUS/CONDSTORE/LITERAL+
// (the server state checked through a second connection), the safety rules
// around deleting and replacing, bad input, and a scripted server for what
// Dovecot does not do on request (stalls, odd quota answers, COPYUID ranges).
#include "mail_route_support.h"

#include "mail/routes/messages.h"
#include "mail/routes/ops.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;

// Expects bare LF input: each LF gets a CR put in front, so "a\nb" becomes "a\r\nb". A text that
// already holds CRLF would end up with "\r\r\n", which is why the messages below are written with
// "\n" alone.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ---- pure helpers ----

TEST(MessageHelpers, PartNumbersAndBase64) {
  // Digit groups joined by single dots pass, leading zeros and a plain "0" included. That "01.2"
  // is valid matters further down, where part "01.1" is fetched from a real message.
  for (auto* good : {"1", "2.1", "1.2.3", "01.2", "0"}) EXPECT_TRUE(valid_part_number(good)) << good;
  for (auto* bad : {".", "1.", ".1", "1..2", "1a", "+1", " 1", "", "1 "}) EXPECT_FALSE(valid_part_number(bad)) << bad;

  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 0 to 3 run through the padding cases: nothing, "==", "=" and none. 256 bytes cover
  // each byte value and encode to 344 characters, long enough for an encoder that wraps its lines
  // to show the break.
  for (size_t n : {0u, 1u, 2u, 3u, 256u}) {
    std::string bytes = all.substr(0, n);
    auto text = base64_encode(bytes);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(base64_decode_strict(text), bytes) << n;
  }
  // The "ü" is two bytes in UTF-8, so "Mü" is three bytes and fills one group of four characters
  // without padding.
  EXPECT_EQ(base64_encode("Mü"), "TcO8");
  // Strict means whole groups of four, padding only at the very end, no line breaks and no "-"
  // from the URL alphabet. The empty text is valid and gives empty bytes, so a caller that needs
  // content has to test for emptiness itself.
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {{"TWFu", "Man"},      {"TWE=", "Ma"},       {"TQ==", "M"},     {"TQ", std::nullopt},
               {"TQ=", std::nullopt}, {"T===", std::nullopt}, {"TW\nFu", std::nullopt}, {"TW-u", std::nullopt},
               {"TQ==TWFu", std::nullopt}, {"TWE=TWFu", std::nullopt}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << c.text;
}

TEST(MessageHelpers, CopyUidMappingAndQuotaFigures) {
  // Dereferences without a check, so it may only be given lists that parse; the malformed ones are
  // tested separately below through parse_uid_members itself.
  auto members = [](const char* text) { return *parse_uid_members(text); };
  // The mapping goes by position in the two expanded lists. In 300:305, UID 304 is the fifth
  // member, and the fifth of 1010:1015 is 1014. In "1,5,7:8", UID 8 is the fourth member, so 20:23
  // gives 23, while 20:22 has no fourth and gives no UID. No value also stands for a UID outside
  // the source list, such as 306.
  struct Case {
    const char* source;
    const char* destination;
    uint32_t uid;
    std::optional<uint32_t> moved;
  } cases[] = {{"304", "1012", 304, 1012u},
               {"300:305", "1010:1015", 304, 1014u},
               {"305:300", "1010:1015", 304, 1014u},  // ranges may be written downwards
               {"1,5,7:8", "20:23", 8, 23u},
               {"1,5,7:8", "20:22", 8, std::nullopt},  // the destination list is shorter
               {"300:305", "1010:1015", 306, std::nullopt}};
  for (auto& c : cases) {
    std::vector<CopyUid> codes{{members(c.source), members(c.destination)}};
    EXPECT_EQ(moved_uid(codes, c.uid), c.moved) << c.source << " " << c.destination;
  }
  // The first code that maps the UID decides.
  std::vector<CopyUid> two{{members("1:3"), members("7:9")}, {members("304"), members("1012")}};
  // 304 is not in 1:3, so the first code is passed over and the second one answers with 1012.
  EXPECT_EQ(moved_uid(two, 304), 1012u);
  // Zero is refused because IMAP UIDs start at 1, and 4294967296 because it is one more than 32
  // bits hold. One bad member, as in "1:x", makes the whole list invalid.
  for (auto* bad : {"", "1,", "a", "0", "1:x", "4294967296"}) EXPECT_FALSE(parse_uid_members(bad)) << bad;

  // The server counts in units of 1024 bytes. The third figure, 2 GiB, no longer fits a signed
  // 32-bit number. UINT64_MAX / 1024 is the largest input whose product still fits; one more would
  // multiply to exactly 2^64 and wrap to 0.
  EXPECT_EQ(kib_to_bytes(0), 0u);
  EXPECT_EQ(kib_to_bytes(1024), 1048576u);
  EXPECT_EQ(kib_to_bytes(2097152), 2147483648u);
  EXPECT_EQ(kib_to_bytes(UINT64_MAX / 1024), (UINT64_MAX / 1024) * 1024);
  EXPECT_EQ(kib_to_bytes(UINT64_MAX / 1024 + 1), UINT64_MAX);  // saturates instead of wrapping
  EXPECT_EQ(kib_to_bytes(UINT64_MAX), UINT64_MAX);
}

// The criteria as they go on the wire: raw pieces joined by blanks, literals as "{n+}" CRLF bytes.
std::string wire(const std::vector<imap::Arg>& parts) {
  // The announced literal length is the byte count of the UTF-8 text, so "Müller" appears as {7+}
  // and not {6+}. A piece that is not Raw is printed as a literal.
  std::string out;
  for (auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p.kind == imap::Arg::Kind::Raw ? p.text : "{" + std::to_string(p.text.size()) + "+}\r\n" + p.text;
  }
  return out;
}

// IMAP's OR takes exactly two keys, so four fields need three ORs in front. ASCII text is quoted
// whether or not LITERAL+ is there; non-ASCII text adds CHARSET UTF-8 and becomes a literal only
// with LITERAL+, otherwise it stays a quoted string. A date that is not plain YYYY-MM-DD, such as
// "05.03.2024" or one with a time, is dropped alone: the search still runs, and the other date
// still counts.
TEST(MessageHelpers, SearchCriteria) {
  struct Case {
    std::string query;
    bool literal_plus;
    std::optional<std::string> since, before;
    std::string out;
  } cases[] = {
      {"Meier", true, {}, {}, "OR OR OR SUBJECT \"Meier\" FROM \"Meier\" TO \"Meier\" BODY \"Meier\""},
      {"a\"b\\c", false, {}, {}, R"(OR OR OR SUBJECT "a\"b\\c" FROM "a\"b\\c" TO "a\"b\\c" BODY "a\"b\\c")"},
      {"Müller", false, "2024-03-05", "2024-12-31",
       "CHARSET UTF-8 OR OR OR SUBJECT \"Müller\" FROM \"Müller\" TO \"Müller\" BODY \"Müller\" SINCE 5-Mar-2024 "
       "BEFORE 31-Dec-2024"},
      {"Müller", true, "05.03.2024", "2024-12-31",
       "CHARSET UTF-8 OR OR OR SUBJECT {7+}\r\nMüller FROM {7+}\r\nMüller TO {7+}\r\nMüller BODY {7+}\r\nMüller "
       "BEFORE 31-Dec-2024"},
      {"x", false, "2024-03-05T00:00", {}, "OR OR OR SUBJECT \"x\" FROM \"x\" TO \"x\" BODY \"x\""},
  };
  for (auto& c : cases) {
    auto parts = search_criteria(c.query, c.literal_plus, c.since, c.before);
    ASSERT_TRUE(parts) << c.query;
    EXPECT_EQ(wire(*parts), c.out) << c.query;
  }
  // A quoted string cannot carry CR or LF, and a raw one would end the command line early. The
  // query is refused in both modes, even where a literal could have carried it.
  EXPECT_FALSE(search_criteria("a\nb", false, {}, {}));
  EXPECT_FALSE(search_criteria("a\rb", true, {}, {}));
}

TEST(MessageHelpers, ReaderBody) {
  // Both versions have content, so the HTML one is expected. Its bytes =FC=DF are Latin-1 and must
  // come out as UTF-8 "üß", which covers transfer decoding and charset conversion in one step.
  const std::string alternative = crlf(
      "Subject: x\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\n\n--b\n"
      "Content-Type: text/plain; charset=utf-8\n\nText\n--b\nContent-Type: text/html; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n\n<p>Gr=FC=DFe</p>\n--b--\n");
  // The HTML part exists but has nothing in it; choosing it by type alone would show a blank mail,
  // so the plain part has to win.
  const std::string empty_html = crlf(
      "Subject: x\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\n\n--b\n"
      "Content-Type: text/plain; charset=utf-8\n\nNur Text\n--b\nContent-Type: text/html\n\n\n--b--\n");
  // The two inline text parts are joined with a line break, and the text attachment between them
  // must not leak into the body. The last part is base64, so each part has to be decoded by its
  // own headers before joining.
  const std::string mixed = crlf(
      "Subject: x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
      "Content-Type: text/plain\n\nEins\n--b\nContent-Type: text/plain; name=a.txt\n"
      "Content-Disposition: attachment; filename=a.txt\n\nAnhang\n--b\nContent-Type: text/plain\n"
      "Content-Transfer-Encoding: base64\n\nWndlaQ==\n--b--\n");
  // Grows past 5000 bytes so that the cut at 4000 takes effect. The size at each step goes into
  // the ID, which makes the IDs differ, so a piece taken from the wrong place would not compare
  // equal.
  std::string long_refs;
  while (long_refs.size() < 5000) long_refs += "<r" + std::to_string(long_refs.size()) + "@x>";
  // Left without crlf() on purpose of the "lf only" case: headers and body must also be split
  // where the lines end in LF alone.
  const std::string headers = "List-Unsubscribe: <mailto:ab@x.test>\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\n"
                              "Authentication-Results: mx; dkim=pass\nReply-To: =?utf-8?q?R=C3=BC?= <r@x.test>\n"
                              "References: " + long_refs + "\nSubject: lf only\n\nDer Text\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string type, content;
  } cases[] = {{"alternative", alternative, "html", "<p>Grüße</p>"},
               {"empty html", empty_html, "text", "Nur Text"},
               {"text, attachment, text", mixed, "text", "Eins\nZwei"},
               {"lf only", headers, "text", "Der Text\n"},
               {"no header block", "Nur ein Satz ohne Kopf", "text", "Nur ein Satz ohne Kopf"}};
  // The fifth case has no header block at all; its whole text must come back as the body instead
  // of being taken for a broken header.
  for (auto& c : cases) {
    json b = message_body_json(c.raw);
    EXPECT_EQ(b["contentType"], c.type) << c.name;
    std::string content = b["content"];
    // Trailing line breaks are ignored only when the expected text has none itself. "Der Text\n"
    // ends in one, so that case is compared exactly, line break included.
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r') && c.content.back() != '\n')
      content.pop_back();
    EXPECT_EQ(content, c.content) << c.name;
  }
  json h = message_body_json(headers);
  EXPECT_EQ(h["listUnsubscribe"], "<mailto:ab@x.test>");
  EXPECT_EQ(h["listUnsubscribePost"], "List-Unsubscribe=One-Click");
  EXPECT_EQ(h["authResults"], "mx; dkim=pass");
  EXPECT_EQ(h["replyTo"], "=?utf-8?q?R=C3=BC?= <r@x.test>");  // encoded words stay
  // The cut is made by bytes and not at an ID boundary, so the last reference can be incomplete.
  EXPECT_EQ(h["references"], long_refs.substr(0, 4000));
  json plain = message_body_json(alternative);
  EXPECT_EQ(plain.size(), 2u);  // none of the five headers: only contentType and content
}

// Damaged mail is read as far as it goes, and said to be damaged; a mail
// that is only undeclared UTF-8 reads as such and is not.
TEST(MessageHelpers, ReaderBodyOfDamagedMail) {
  // shows lists pieces that must appear somewhere in the content, so the rest of a damaged mail's
  // text stays open. In the Latin-1 HTML case the string literal is split after \xdf because a C++
  // hex escape takes each hex digit that follows, and the "e" would be swallowed as one.
  struct Case {
    const char* name;
    std::string raw;
    std::string type;
    std::vector<std::string> shows;
    bool damaged;
  } cases[] = {
      {"multipart without boundary", crlf("Subject: x\nMIME-Version: 1.0\nContent-Type: multipart/mixed\n\n"
                                          "Hallo Anna,\nder Termin steht.\n"),
       "text", {"Hallo Anna,", "der Termin steht."}, true},
      {"undeclared Latin-1 HTML", crlf("Subject: x\nMIME-Version: 1.0\nContent-Type: text/html\n"
                                       "Content-Transfer-Encoding: 8bit\n\n<p>Gr\xfc\xdf" "e aus K\xf6ln</p>\n"),
       "html", {"Grüße aus Köln"}, true},
      {"Latin-1 declared us-ascii", crlf("Subject: x\nContent-Type: text/plain; charset=us-ascii\n\nK\xf6ln\n"),
       "text", {"Köln"}, true},
      {"bad base64 in an unknown charset", crlf("Subject: x\nMIME-Version: 1.0\nContent-Type: text/plain; charset=x-unbekannt\n"
                                                "Content-Transfer-Encoding: base64\n\nRXJzdGUgWmVpbGU=\n!!\nWndlaXRlIFplaWxl\n"),
       "text", {"Erste Zeile", "Zweite Zeile"}, true},
      {"undeclared UTF-8", crlf("Subject: x\nContent-Type: text/plain\n\nGrüße aus Köln\n"), "text", {"Grüße aus Köln"}, false},
  };
  for (auto& c : cases) {
    json b = message_body_json(c.raw);
    EXPECT_EQ(b["contentType"], c.type) << c.name;
    std::string content = b["content"];
    for (auto& want : c.shows) EXPECT_NE(content.find(want), std::string::npos) << c.name << ": " << content;
    // A missing "damaged" key counts as false here, so the undeclared UTF-8 mail passes whether
    // the key is absent or false. "signed" is stricter: it must be absent altogether.
    EXPECT_EQ(b.value("damaged", false), c.damaged) << c.name;
    EXPECT_FALSE(b.contains("signed")) << c.name;
  }
  // A signed mail says so: the reader lists what it carries and checks the signature.
  json signed_body = message_body_json(crlf(
      "Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=\"s\"\n\n"
      "--s\nContent-Type: text/plain\n\nUnterschrieben.\n--s\nContent-Type: application/pkcs7-signature; name=smime.p7s\n"
      "Content-Transfer-Encoding: base64\n\nAAAA\n--s--\n"));
  // The body is the text part alone; the signature part adds nothing to it. The comparison is
  // exact, without trimming, because in MIME the line break before a boundary belongs to the
  // boundary and not to the part.
  EXPECT_EQ(signed_body.value("signed", false), true);
  EXPECT_EQ(signed_body["content"], "Unterschrieben.");
}

// ---- every route against Dovecot ----

struct MessagesDovecot : ::testing::TestWithParam<const char*> {
  // The parameter names the server variant, "full" or "lean". GetParam() can be used in a member
  // initializer because googletest sets the parameter before it builds the fixture.
  Dovecot& server = dovecot(GetParam());
  // Expectations that depend on the variant branch on this: "full" reports MOVE and gives the new
  // UID after a move, while "lean" answers null there.
  bool full() const { return std::string(GetParam()) == "full"; }
  Account account() {
    auto a = account_for(server.tls_port(), true);
    a.email = "alice@example.test";
    return a;
  }
  // Runs even when a failed ASSERT leaves the test body early, so the account is forgotten in that
  // case too.
  void TearDown() override { run(mail_forget(account())); }
  RouteOutcome call(const std::string& name, const json& body) { return route(name, body, account()); }
};

// What a second connection sees of a folder: UID -> (flags, subject).
struct Seen {
  std::vector<std::string> flags;
  std::string subject;
  std::string date;
};
// Selects anew on each call, so the caller gets the folder as it is now. BODY.PEEK keeps the look
// itself from setting \Seen, which several checks rely on. An empty folder gives an empty map. The
// folder name is quoted without escaping, so it must not hold quotes or backslashes.
std::map<uint32_t, Seen> look(OtherClient& other, const std::string& folder) {
  other.cmd("SELECT \"" + folder + "\"");
  auto r = other.cmd("UID FETCH 1:* (UID FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (SUBJECT)])", {"FETCH"});
  std::map<uint32_t, Seen> out;
  for (auto& u : r.untagged) {
    auto rec = imap::read_fetch(u);
    Seen s;
    if (rec.flags) s.flags = *rec.flags;
    if (rec.internal_date) s.date = *rec.internal_date;
    for (auto& sec : rec.sections)
      if (sec.bytes) s.subject = *sec.bytes;
    while (!s.subject.empty() && (s.subject.back() == '\n' || s.subject.back() == '\r')) s.subject.pop_back();
    // The fetched section is a header line plus the blank line after it, so the trailing breaks go
    // first and then the nine characters of "Subject: ". Encoded words are left encoded.
    if (s.subject.rfind("Subject: ", 0) == 0) s.subject = s.subject.substr(9);
    // Keyed by UID, which keeps the map in ascending order: begin() is the oldest message and
    // rbegin() the newest. Tests use this to find what was appended last.
    out[*rec.uid] = s;
  }
  return out;
}
// Compares the exact spelling, so system flags need their backslash, as in "\\Seen", and keywords
// such as "$Forwarded" have none.
bool has(const Seen& s, const std::string& flag) {
  return std::find(s.flags.begin(), s.flags.end(), flag) != s.flags.end();
}

std::string binary_bytes() {
  std::string b;
  // 7 and 256 have no common factor, so the first 256 steps hit each byte value once, including
  // NUL, CR and LF; the last 44 repeat the start. A route that treats the attachment as text would
  // change some of them.
  for (int i = 0; i < 300; ++i) b += static_cast<char>((i * 7) % 256);
  return b;
}

std::string attachment_message() {
  std::string b64 = base64_encode(binary_bytes());
  std::string wrapped;
  // 300 bytes encode to 400 characters, which makes five lines of 76 and one of 20. The LF added
  // here becomes CRLF in the crlf() call around it.
  for (size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\n";
  return crlf(
      "From: Absender <absender@example.test>\nTo: alice@example.test\nSubject: =?utf-8?q?Anh=C3=A4nge?=\n"
      "Message-ID: <anhang@example.test>\nList-Unsubscribe: <mailto:weg@example.test>\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
      "Content-Type: multipart/alternative; boundary=\"b2\"\n\n--b2\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=C3=9Fe\n"
      "--b2\nContent-Type: text/html; charset=utf-8\n\n<p>Grüße</p>\n--b2--\n--b1\n"
      "Content-Type: application/octet-stream; name=\"bin.dat\"\nContent-Disposition: attachment; filename=\"bin.dat\"\n"
      "Content-Transfer-Encoding: base64\n\n" + wrapped +
      "--b1\nContent-Type: text/plain; charset=iso-8859-1; name=\"notiz.txt\"\n"
      "Content-Disposition: attachment; filename=\"notiz.txt\"\nContent-Transfer-Encoding: quoted-printable\n\n"
      "Zeile mit =E4 und =3D und langer Zeile=\n weiter\n--b1--\n");
}

// Dereferences both the outcome and the decoded bytes, so the caller must have asserted r.ok()
// before.
std::string decoded(const RouteOutcome& r) {
  return *base64_decode_strict((*r.value)["contentBase64"].get<std::string>());
}

// The steps form one story and depend on their order: each one finds the folders as the earlier
// ones left them, and the expected counts follow from that. Moving, adding or removing a step
// means working out the later numbers again.
TEST_P(MessagesDovecot, EveryRouteOnceWithTheServerStateChecked) {
  OtherClient other(account());
  for (auto* f : {"Tabelle", "Ziel", "Ziel2", "Ablage", "Entwurfsordner"}) other.cmd(std::string("CREATE \"") + f + "\"");
  other.append("\"Tabelle\"", 1, 6);  // UIDs 1 to 6, subjects "Nachricht 1" to "Nachricht 6"
  std::vector<imap::Arg> att{imap::raw("APPEND \"Tabelle\""), imap::literal(attachment_message())};
  other.send(std::move(att));  // UID 7

  json draft_mail{{"to", json::array({json{{"name", ""}, {"address", "bob@example.test"}}})},
                  {"subject", "Entwurf"},
                  {"body", "Erster Stand"},
                  {"messageId", "<entwurf-1@example.test>"}};
  json draft_body{{"mail", draft_mail}, {"path", "Entwurfsordner"}};
  std::string raw_b64 = base64_encode(crlf("Subject: Abgelegt\nMessage-ID: <abgelegt@example.test>\n\nInhalt\n"));

  using Check = std::function<void(const json& answer)>;
  // The check gets the route's answer and looks at the server itself through the other connection.
  // An ASSERT inside it leaves only the check and not the loop over the steps.
  struct Step {
    const char* route;
    json body;
    Check check;
  } steps[] = {
      {"flag", json{{"flag", "seen"}, {"path", "Tabelle"}, {"uid", 1}, {"on", true}},
       [&](const json& a) {
         EXPECT_EQ(a, json({{"ok", true}}));
         EXPECT_TRUE(has(look(other, "Tabelle")[1], "\\Seen"));
       }},
      {"flag", json{{"flag", "flagged"}, {"path", "Tabelle"}, {"uid", 2}, {"on", true}},
       [&](const json&) { EXPECT_TRUE(has(look(other, "Tabelle")[2], "\\Flagged")); }},
      {"flag", json{{"flag", "flagged"}, {"path", "Tabelle"}, {"uid", 2}, {"on", "true"}},
       [&](const json&) { EXPECT_FALSE(has(look(other, "Tabelle")[2], "\\Flagged")); }},
      // Reply and forward marks as other mail programs read them.
      {"flag", json{{"flag", "answered"}, {"path", "Tabelle"}, {"uid", 3}, {"on", true}},
       [&](const json&) { EXPECT_TRUE(has(look(other, "Tabelle")[3], "\\Answered")); }},
      {"flag", json{{"flag", "forwarded"}, {"path", "Tabelle"}, {"uid", 4}, {"on", true}},
       [&](const json&) { EXPECT_TRUE(has(look(other, "Tabelle")[4], "$Forwarded")); }},
      {"body", json{{"path", "Tabelle"}, {"uid", 7}},
       [&](const json& a) {
         EXPECT_EQ(a["contentType"], "html");
         EXPECT_EQ(a["content"], "<p>Grüße</p>");
         EXPECT_EQ(a["listUnsubscribe"], "<mailto:weg@example.test>");
         EXPECT_FALSE(has(look(other, "Tabelle")[7], "\\Seen"));  // reading marks nothing
       }},
      {"attachments", json{{"path", "Tabelle"}, {"uid", 7}},
       [&](const json& a) {
         // Only the two files are listed; the text versions 1.1 and 1.2 are the body and not
         // attachments.
         ASSERT_EQ(a.size(), 2u) << a.dump();
         EXPECT_EQ(a[0]["name"], "bin.dat");
         EXPECT_EQ(a[0]["id"], "2");
         EXPECT_EQ(a[1]["name"], "notiz.txt");
         EXPECT_EQ(a[1]["id"], "3");
         // The decoded size as the server tells it (not the encoded size × 3 / 4).
         EXPECT_EQ(a[1]["size"], std::string("Zeile mit \xe4 und = und langer Zeile weiter").size());
       }},
      {"attachments", json{{"path", "Tabelle"}, {"uid", 99}}, [&](const json& a) { EXPECT_EQ(a, json::array()); }},
      {"raw", json{{"path", "Tabelle"}, {"uid", 7}},
       [&](const json& a) {
         // Byte for byte the appended mail, 8-bit HTML and line ends included; nothing may be
         // parsed and rebuilt on the way.
         EXPECT_EQ(*base64_decode_strict(a["contentBase64"].get<std::string>()), attachment_message());
         EXPECT_FALSE(has(look(other, "Tabelle")[7], "\\Seen"));
       }},
      {"search", json{{"query", "Nachricht"}, {"paths", json::array({"Tabelle", "Ziel"})}},
       [&](const json& a) {
         // One entry for each requested folder, in the order asked for, and a folder without hits
         // still gets its entry with an empty list. UID 7 does not match because neither its
         // subject nor its text holds the word.
         ASSERT_EQ(a.size(), 2u);
         EXPECT_EQ(a[0]["path"], "Tabelle");
         std::vector<uint32_t> uids;
         for (auto& m : a[0]["messages"]) uids.push_back(m["uid"]);
         EXPECT_EQ(uids, (std::vector<uint32_t>{6, 5, 4, 3, 2, 1}));  // newest first
         EXPECT_EQ(a[0]["messages"][0]["subject"], "Nachricht 6");
         // The marks travel with the summaries, and only where they are set.
         EXPECT_EQ(a[0]["messages"][3].value("answered", false), true);
         // Newest first puts UID n at index 6 - n: the answered mail, UID 3, is at index 3 and the
         // forwarded one, UID 4, at index 2.
         EXPECT_EQ(a[0]["messages"][2].value("forwarded", false), true);
         EXPECT_FALSE(a[0]["messages"][0].contains("answered") || a[0]["messages"][0].contains("forwarded"));
         EXPECT_EQ(a[1], json({{"path", "Ziel"}, {"messages", json::array()}}));
       }},
      {"search", json{{"query", "Anhänge"}, {"paths", json::array({"Tabelle"})}},
       [&](const json& a) {
         // The subject is stored as an encoded word, so the hit shows that the server decodes it
         // for the search, and the summary must carry it decoded as well.
         ASSERT_EQ(a[0]["messages"].size(), 1u) << a.dump();
         EXPECT_EQ(a[0]["messages"][0]["uid"], 7);
         EXPECT_EQ(a[0]["messages"][0]["subject"], "Anhänge");
       }},
      {"markallread", json{{"path", "Tabelle"}},
       [&](const json& a) {
         // Seven messages are in the folder and UID 1 was marked by the first step, so six change.
         // The number would be lower if one of the reading routes before had set \Seen on UID 7.
         EXPECT_EQ(a, json({{"ok", true}, {"count", 6}}));
         for (auto& [uid, s] : look(other, "Tabelle")) EXPECT_TRUE(has(s, "\\Seen")) << uid;
       }},
      {"move", json{{"path", "Tabelle"}, {"uid", 3}, {"destination", "Ziel"}},
       [&](const json& a) {
         auto target = look(other, "Ziel");
         ASSERT_EQ(target.size(), 1u);
         EXPECT_EQ(target.begin()->second.subject, "Nachricht 3");
         // The new UID is known only where the server reports it with the move; the lean variant
         // moves the message all the same and answers null.
         EXPECT_EQ(a, full() ? json({{"uid", target.begin()->first}}) : json({{"uid", nullptr}}));
         EXPECT_FALSE(look(other, "Tabelle").count(3));
       }},
      {"expunge", json{{"path", "Tabelle"}, {"uids", json::array({4, 0, "5", -2})}},
       [&](const json& a) {
         // Of the four entries only the number 4 is usable. Zero, the string "5" and -2 are
         // skipped without an error, and UID 5 is looked up afterwards to show that the string was
         // not converted.
         EXPECT_EQ(a, json({{"ok", true}, {"count", 1}}));
         auto left = look(other, "Tabelle");
         EXPECT_FALSE(left.count(4));
         EXPECT_TRUE(left.count(5));
       }},
      {"moveall", json{{"path", "Tabelle"}, {"destination", "Ziel2"}},
       [&](const json& a) {
         // Seven messages less the moved UID 3 and the expunged UID 4 leave 1, 2, 5, 6 and 7.
         EXPECT_EQ(a, json({{"ok", true}, {"count", 5}}));
         EXPECT_TRUE(look(other, "Tabelle").empty());
         EXPECT_EQ(look(other, "Ziel2").size(), 5u);
         // Without MOVE the copy and the deletion name the UIDs seen, never "1:*".
         if (!full()) {
           EXPECT_EQ(rawlog_in(server).find("COPY 1:*"), std::string::npos);
         }
       }},
      {"moveall", json{{"path", "Ziel2"}, {"destination", "Ziel2"}},
       [&](const json& a) { EXPECT_EQ(a, json({{"ok", true}, {"count", 0}})); }},
      {"expunge", json{{"path", "Ziel2"}, {"all", true}},
       [&](const json& a) {
         // Counting five here also proves that the step before, moving Ziel2 into itself, neither
         // lost nor doubled a message.
         EXPECT_EQ(a, json({{"ok", true}, {"count", 5}}));
         EXPECT_TRUE(look(other, "Ziel2").empty());
       }},
      {"append",
       json{{"path", "Ablage"},
            {"contentBase64", "\n " + raw_b64 + "\r\n"},
            {"flags", json::array({"seen", "Seen", "flagged", "x"})},
            {"keywords", json::array({"$Junk", "Work", "a b", ""})},
            {"date", "2024-03-05T14:03:09+01:00"}},
       [&](const json& a) {
         // The UID is null in both variants. The base64 text has blanks and line breaks around it,
         // which are accepted at the ends; a break in the middle is refused in the bad input
         // table.
         EXPECT_EQ(a, json({{"uid", nullptr}}));
         auto stored = look(other, "Ablage");
         ASSERT_EQ(stored.size(), 1u);
         auto& s = stored.begin()->second;
         EXPECT_EQ(s.subject, "Abgelegt");
         EXPECT_TRUE(has(s, "\\Seen"));
         EXPECT_TRUE(has(s, "\\Flagged"));
         EXPECT_TRUE(has(s, "Work"));
         // Unusable entries are dropped one by one instead of failing the append: "$Junk" is not
         // stored, and "a b" could not be a flag because of its blank.
         EXPECT_FALSE(has(s, "$Junk"));
         // 14:03:09 at +01:00 is the same moment as 13:03:09 UTC, the form in which the date is
         // stored.
         EXPECT_EQ(s.date, "05-Mar-2024 13:03:09 +0000");
       }},
      {"savedraft", draft_body,
       [&](const json& a) {
         auto drafts = look(other, "Entwurfsordner");
         ASSERT_EQ(drafts.size(), 1u);
         // Unlike append, savedraft has to name the UID of the stored copy, and it does so in both
         // variants.
         EXPECT_EQ(a, json({{"uid", drafts.begin()->first}}));
         EXPECT_TRUE(has(drafts.begin()->second, "\\Draft"));
       }},
      {"savedraft", draft_body,
       [&](const json& a) {
         auto drafts = look(other, "Entwurfsordner");
         ASSERT_EQ(drafts.size(), 1u);  // the older copy is gone
         EXPECT_EQ(a, json({{"uid", drafts.begin()->first}}));
         // The draft is not changed in place: the new copy gets UID 2, since IMAP does not hand
         // out a UID twice, and the copy with UID 1 and the same Message-ID is removed.
         EXPECT_EQ(drafts.begin()->first, 2u);
       }},
      {"deletedraft", json{{"path", "Entwurfsordner"}, {"messageId", "<entwurf-1@example.test>"}},
       [&](const json& a) {
         EXPECT_EQ(a, json({{"ok", true}}));
         EXPECT_TRUE(look(other, "Entwurfsordner").empty());
       }},
      {"msgids", json{{"path", "Ziel"}, {"after", -5}},
       [&](const json& a) { EXPECT_EQ(a, json({{"ids", json::array({"<m3@example.test>"})}, {"next", nullptr}})); }},
      {"msgids", json{{"path", "Ziel2"}},
       [&](const json& a) { EXPECT_EQ(a, json({{"ids", json::array()}, {"next", nullptr}})); }},
      {"quota", json::object(),
       [&](const json& a) {
         ASSERT_TRUE(a.is_object()) << a.dump();
         EXPECT_GT(a["usedBytes"].get<uint64_t>(), 0u);
         // Usage is reported in units of 1024 bytes, so the figure in bytes must divide evenly; a
         // remainder would mean it had been converted wrongly.
         EXPECT_EQ(a["usedBytes"].get<uint64_t>() % 1024, 0u);
         EXPECT_EQ(a["limitBytes"], 100ull * 1024 * 1024);
       }},
      {"capabilities", json::object(), [&](const json& a) { EXPECT_EQ(a["move"], full()); }},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(std::string(s.route) + " " + s.body.dump());
    auto r = call(s.route, s.body);
    // Stops the whole test at the first refused step, because the steps after it would fail only
    // for lack of its effect.
    ASSERT_TRUE(r.ok()) << r.error.message;
    s.check(*r.value);
  }

  // The attachments decode to the bytes they were made of.
  auto bin = call("attachment", json{{"path", "Tabelle"}, {"uid", 7}, {"part", "2"}});
  EXPECT_FALSE(bin.ok());  // UID 7 went along with moveall
  OtherClient seed(account());
  std::vector<imap::Arg> again{imap::raw("APPEND \"Ablage\""), imap::literal(attachment_message())};
  seed.send(std::move(again));
  // The highest UID is the mail just appended; the folder already holds the one from the append
  // step.
  uint32_t uid = look(other, "Ablage").rbegin()->first;
  // The bytes come back as they are in the mail after transfer decoding: part 3 keeps its Latin-1
  // \xE4 and is not converted to UTF-8. "01.1" reaches the same part as "1.1". A part that does
  // not exist, "9", is a success with no bytes, whereas a missing message further down is an
  // error.
  struct Part {
    const char* part;
    std::string bytes;
  } parts[] = {{"2", binary_bytes()},
               {"3", "Zeile mit \xE4 und = und langer Zeile weiter"},
               {"1.2", "<p>Grüße</p>"},
               {"01.1", "Grüße"},
               {"9", ""}};
  for (auto& p : parts) {
    auto r = call("attachment", json{{"path", "Ablage"}, {"uid", uid}, {"part", p.part}});
    ASSERT_TRUE(r.ok()) << p.part << ": " << r.error.message;
    EXPECT_EQ(decoded(r), p.bytes) << p.part;
  }
  // A clean mail: the decoded size of the base64 part is the server's, exact
  // (the structure's estimate would say 307 for these 300 bytes).
  std::string clean = attachment_message();
  // Takes out the only raw 8-bit bytes in the mail; the rest is ASCII. The estimate of 307 comes
  // from 400 base64 characters plus the five CRLFs between the six lines: 410 × 3 / 4 = 307,
  // rounded down.
  clean.replace(clean.find("<p>Grüße</p>"), std::string("<p>Grüße</p>").size(), "<p>Gruss</p>");
  std::vector<imap::Arg> clean_append{imap::raw("APPEND \"Ablage\""), imap::literal(clean)};
  seed.send(std::move(clean_append));
  auto listed = call("attachments", json{{"path", "Ablage"}, {"uid", look(other, "Ablage").rbegin()->first}});
  ASSERT_TRUE(listed.ok()) << listed.error.message;
  EXPECT_EQ((*listed.value)[0]["size"], binary_bytes().size());
  EXPECT_EQ(call("body", json{{"path", "Ablage"}, {"uid", 999}}).error, message_not_found());
  EXPECT_EQ(call("raw", json{{"path", "Ablage"}, {"uid", 999}}).error, message_not_found());
  EXPECT_EQ(call("attachment", json{{"path", "Ablage"}, {"uid", 999}, {"part", "1"}}).error,
            message_not_found());
}

// A plain EXPUNGE removes each message marked \Deleted in the folder, whoever marked it. Both
// variants must therefore delete UID 1 and move UID 3 without touching UID 2, which was marked
// through the other connection.
TEST_P(MessagesDovecot, DeletingNeverPurgesWhatOthersFlaggedDeleted) {
  OtherClient other(account());
  other.cmd("CREATE \"Geteilt\"");
  other.cmd("CREATE \"Geteilt-Ziel\"");
  other.append("\"Geteilt\"", 1, 4);
  other.cmd("SELECT \"Geteilt\"");
  other.cmd("UID STORE 2 +FLAGS.SILENT (\\Deleted)");  // another program's pending deletion

  auto gone = call("expunge", json{{"path", "Geteilt"}, {"uids", json::array({1})}});
  ASSERT_TRUE(gone.ok()) << gone.error.message;
  auto moved = call("move", json{{"path", "Geteilt"}, {"uid", 3}, {"destination", "Geteilt-Ziel"}});
  ASSERT_TRUE(moved.ok()) << moved.error.message;
  auto left = look(other, "Geteilt");
  EXPECT_EQ(left.size(), 2u);
  ASSERT_TRUE(left.count(2));
  EXPECT_TRUE(has(left[2], "\\Deleted"));  // still there and still marked
  EXPECT_TRUE(left.count(4));
  // A message nobody named must not be left with a mark either, which would let the next EXPUNGE
  // of another program remove it.
  EXPECT_FALSE(has(left[4], "\\Deleted"));
  EXPECT_EQ(look(other, "Geteilt-Ziel").size(), 1u);
}

TEST_P(MessagesDovecot, DraftsReplaceOnlyDrafts) {
  OtherClient other(account());
  other.cmd("CREATE \"Entwuerfe\"");
  other.append("\"Entwuerfe\"", 1, 1);                // UID 1: no \Draft
  other.append("\"Entwuerfe\"", 2, 1, "(\\Draft)");  // UID 2: a draft of another program
  json mail{{"to", json::array()}, {"subject", "Ohne Empfänger"}, {"body", "x"}, {"messageId", "<neu@example.test>"}};
  // The first save names UID 1, leaves it alone and stores UID 3. The second names UID 2, stores
  // UID 4 and removes both 2 and 3, the latter because it has the same Message-ID. That leaves 1
  // and 4.
  for (uint32_t replace : {1u, 2u}) {
    auto r = call("savedraft", json{{"mail", mail}, {"path", "Entwuerfe"}, {"replaceUid", replace},
                                    {"replacePath", "Entwuerfe"}});
    ASSERT_TRUE(r.ok()) << r.error.message;
  }
  auto box = look(other, "Entwuerfe");
  EXPECT_TRUE(box.count(1));   // not a draft: stays although it was named
  EXPECT_FALSE(box.count(2));  // the named draft is replaced
  EXPECT_EQ(box.size(), 2u);   // and of the two saves only the newest copy is left
  EXPECT_EQ(box.rbegin()->first, 4u);

  // Another program's non-draft message with the same Message-ID survives saves and deletion.
  std::vector<imap::Arg> same{imap::raw("APPEND \"Entwuerfe\""),
                              imap::literal(crlf("Subject: fremd\nMessage-ID: <neu@example.test>\n\nx\n"))};
  other.send(std::move(same));
  // The foreign mail has UID 5. This save stores UID 6 and clears the draft with UID 4; the
  // deletion then takes 6. UIDs 1 and 5 remain because neither has the \Draft flag, although 5
  // matches by Message-ID.
  ASSERT_TRUE(call("savedraft", json{{"mail", mail}, {"path", "Entwuerfe"}}).ok());
  ASSERT_TRUE(call("deletedraft", json{{"path", "Entwuerfe"}, {"messageId", "<neu@example.test>"}}).ok());
  box = look(other, "Entwuerfe");
  EXPECT_EQ(box.size(), 2u);
  EXPECT_EQ(box.rbegin()->second.subject, "fremd");
}

TEST_P(MessagesDovecot, MessageIdsPageBy2000) {
  OtherClient other(account());
  other.cmd("CREATE \"Umzug\"");
  // Three more than one page, so the first answer is full and the second is a short rest.
  other.append("\"Umzug\"", 1, 2003);
  auto first = call("msgids", json{{"path", "Umzug"}});
  ASSERT_TRUE(first.ok()) << first.error.message;
  ASSERT_EQ((*first.value)["ids"].size(), 2000u);
  EXPECT_EQ((*first.value)["ids"][0], "<m1@example.test>");
  // next is the last UID of the page and after is exclusive: passing 2000 back continues with
  // 2001, so no message is repeated or skipped. A null next ends the paging.
  EXPECT_EQ((*first.value)["next"], 2000);
  auto second = call("msgids", json{{"path", "Umzug"}, {"after", 2000}});
  ASSERT_TRUE(second.ok()) << second.error.message;
  EXPECT_EQ(*second.value,
            json({{"ids", json::array({"<m2001@example.test>", "<m2002@example.test>", "<m2003@example.test>"})},
                  {"next", nullptr}}));
}

// The table also fixes which check comes first when several fields are wrong: an unknown flag is
// reported before the missing path, and a bad query before the missing folders. A uid has to be a
// JSON integer that fits 32 bits, so "7", -1, 5.0 and 4294967296 all get the same answer. Route
// names are case-sensitive, as "Quota" shows.
TEST_P(MessagesDovecot, BadInputIsRefusedBeforeAnyCommand) {
  // An empty recipient list is no error for a draft; only the Message-ID is missing from the copy
  // made below.
  json mail{{"to", json::array()}, {"subject", "s"}, {"body", "b"}, {"messageId", "<ok@example.test>"}};
  json no_id = mail;
  no_id.erase("messageId");
  struct Case {
    const char* route;
    json body;
    MailError error;
  } cases[] = {
      {"body", json{{"path", "INBOX"}, {"uid", "7"}}, bad_request("Feld „uid“ fehlt")},
      {"raw", json{{"path", "INBOX"}, {"uid", -1}}, bad_request("Feld „uid“ fehlt")},
      {"attachments", json{{"path", "INBOX"}, {"uid", 5.0}}, bad_request("Feld „uid“ fehlt")},
      {"attachment", json{{"path", "INBOX"}, {"uid", 4294967296ull}, {"part", "1"}}, bad_request("Feld „uid“ fehlt")},
      {"attachment", json{{"path", "INBOX"}, {"uid", 1}, {"part", "1..2"}}, bad_request("Ungültige Teilnummer")},
      {"attachment", json{{"path", "INBOX"}, {"uid", 1}, {"part", ""}}, bad_request("Feld „part“ fehlt")},
      {"body", json{{"path", std::string(1001, 'x')}, {"uid", 1}}, bad_request("Ungültiger Ordner")},
      {"flag", json{{"flag", "Seen"}}, bad_request("Unbekannte Markierung")},
      {"flag", json{{"path", "INBOX"}, {"uid", 1}}, bad_request("Unbekannte Markierung")},
      {"expunge", json{{"path", "A\tB"}, {"uids", json::array({1})}}, bad_request("Ungültiger Ordner")},
      {"move", json{{"path", "INBOX"}, {"uid", 1}, {"destination", "Ziel\nX"}}, bad_request("Ungültiger Ordner")},
      {"moveall", json{{"path", "INBOX"}, {"destination", std::string(1001, 'z')}}, bad_request("Ungültiger Ordner")},
      {"markallread", json::array(), bad_request("Feld „path“ fehlt")},
      {"search", json{{"query", "a\nb"}}, bad_request("Ungültige Zeichen in der Anfrage")},
      {"search", json{{"query", ""}, {"paths", json::array({"INBOX"})}}, bad_request("Feld „query“ fehlt")},
      {"search", json{{"query", "x"}, {"paths", json::array({""})}}, bad_request("Ungültiger Ordner")},
      {"savedraft", json{{"path", "Drafts"}}, bad_request("Entwurf unvollständig")},
      {"savedraft", json{{"mail", no_id}, {"path", "Drafts"}}, bad_request("Ungültige Message-ID")},
      {"savedraft", json{{"mail", mail}}, bad_request("Feld „path“ fehlt")},
      {"savedraft", json{{"mail", mail}, {"path", "Drafts"}, {"replaceUid", 3}, {"replacePath", "INBOX"}},
       bad_request("Entwurf liegt nicht im Ordner „Entwürfe“")},
      {"deletedraft", json{{"path", "Drafts"}, {"messageId", 5}}, bad_request("Ungültige Message-ID")},
      {"append", json{{"path", "INBOX"}, {"contentBase64", "TW\nFu"}}, bad_request("Mail fehlt")},
      {"append", json{{"path", "INBOX"}, {"contentBase64", "TQ"}}, bad_request("Mail fehlt")},
      {"append", json{{"path", "INBOX"}, {"contentBase64", " "}}, bad_request("Mail fehlt")},
      {"append", json{{"path", "\x01"}, {"contentBase64", "TWFu"}}, bad_request("Ungültiger Ordner")},
      {"msgids", json{{"after", 3}}, bad_request("Feld „path“ fehlt")},
      {"Quota", json::object(), unknown_route()},
  };
  // Counts commands in the server's own log, so a request that was refused but still reached the
  // server would show. Logging in is not counted.
  auto commands = [&] {
    std::string log = rawlog_in(server);
    return count_of(log, "SELECT") + count_of(log, "APPEND") + count_of(log, "UID ") + count_of(log, "STORE");
  };
  size_t before = commands();
  for (auto& c : cases) EXPECT_EQ(call(c.route, c.body).error, c.error) << c.route << " " << c.body.dump();
  // Must come before the two calls below: those are well-formed, reach the server and raise the
  // count.
  EXPECT_EQ(commands(), before);
  // Appending into a folder that does not exist creates none.
  EXPECT_EQ(call("append", json{{"path", "Gibtsnicht"}, {"contentBase64", "TWFu"}}).error,
            server_error("Mail konnte nicht abgelegt werden"));
  // This also backs up the append above: had it created the folder, opening it here would succeed.
  EXPECT_EQ(call("flag", json{{"flag", "seen"}, {"path", "Gibtsnicht"}, {"uid", 1}}).error,
            server_error("Ordner Gibtsnicht konnte nicht geöffnet werden"));
}

// Each TEST_P above runs once for each of the two names, and the name is what GetParam() returns.
INSTANTIATE_TEST_SUITE_P(Variants, MessagesDovecot, ::testing::Values("full", "lean"));

// ---- scripted server ----

struct TimingsGuard {
  // Copies the global timings when the guard is built and puts them back when it goes out of
  // scope, also after a failed ASSERT. Without it the short step would stay in force for the tests
  // that run later.
  Timings saved = timings();
  ~TimingsGuard() { timings() = saved; }
};

// Answers login and capabilities, then hands every other command line to `on`.
void scripted(FakeImap& server, FakeConn& c, const std::string& caps,
              const std::function<void(const std::string& tag, const std::string& rest)>& on) {
  // An IMAP server speaks first, so the greeting goes out before a line is read. The loop then
  // ends when the client closes or after LOGOUT. SELECT reports the same five messages for
  // whatever folder is asked for, which leaves the handler only the commands its test is about. If
  // the handler sends nothing, the client is left waiting.
  c.send("* OK ready\r\n");
  while (auto l = c.line()) {
    server.record(*l);
    // The tag runs up to the first blank and has to be repeated in the final answer, or the client
    // cannot match it to its command.
    std::string tag = l->substr(0, l->find(' '));
    std::string rest = l->substr(l->find(' ') + 1);
    if (rest.rfind("LOGIN", 0) == 0) c.send(tag + " OK in\r\n");
    else if (rest.rfind("CAPABILITY", 0) == 0) c.send("* CAPABILITY IMAP4rev1 " + caps + "\r\n" + tag + " OK\r\n");
    else if (rest.rfind("SELECT", 0) == 0) c.send("* 5 EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\n" + tag + " OK done\r\n");
    else if (rest.rfind("LOGOUT", 0) == 0) {
      c.send("* BYE\r\n" + tag + " OK\r\n");
      return;
    } else on(tag, rest);
  }
}

TEST(MessagesScripted, QuotaAnswersAndCopyUidRanges) {
  // Lives outside the connection handler, so the answers advance from call to call even if the
  // client opens a new connection in between.
  int quota_call = 0;
  FakeImap server([&](FakeConn& c) {
    scripted(server, c, "MOVE UIDPLUS", [&](const std::string& tag, const std::string& rest) {
      if (rest.rfind("GETQUOTAROOT", 0) == 0) {
        switch (quota_call++) {
          // The first root has only a message count, so the figures must come from the second:
          // 1024 becomes 1048576 and 2097152 becomes 2147483648. The next answer holds 2^64 - 1
          // and 2^54, and both exceed 64 bits once multiplied by 1024, so both saturate. An answer
          // without STORAGE and a BAD both give null, not an error.
          case 0:
            c.send("* QUOTAROOT INBOX \"\" \"x\"\r\n* QUOTA \"\" (MESSAGE 5 100)\r\n"
                   "* QUOTA \"x\" (STORAGE 1024 2097152)\r\n" + tag + " OK\r\n");
            break;
          case 1:
            c.send("* QUOTA \"\" (STORAGE 18446744073709551615 18014398509481984)\r\n" + tag + " OK\r\n");
            break;
          case 2: c.send("* QUOTA \"\" (MESSAGE 1 2)\r\n" + tag + " OK\r\n"); break;
          default: c.send(tag + " BAD no quota here\r\n");
        }
      } else if (rest.rfind("UID MOVE", 0) == 0) {
        // The code arrives in an untagged OK before the tagged one and covers a whole range,
        // although only 304 was moved. The route has to pick out its own UID by position, which
        // gives 1014.
        c.send("* OK [COPYUID 38505 300:305 1010:1015] moved\r\n* 4 EXPUNGE\r\n" + tag + " OK done\r\n");
      } else {
        c.send(tag + " BAD what\r\n");
      }
    });
  });
  auto a = account_for(server.port(), true);
  json answers[] = {json({{"usedBytes", 1048576}, {"limitBytes", 2147483648ull}}),
                    json({{"usedBytes", UINT64_MAX}, {"limitBytes", UINT64_MAX}}), json(nullptr), json(nullptr)};
  for (auto& want : answers) {
    auto r = route("quota", json::object(), a);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(*r.value, want);
  }
  auto moved = route("move", json{{"path", "INBOX"}, {"uid", 304}, {"destination", "Archiv"}}, a);
  ASSERT_TRUE(moved.ok()) << moved.error.message;
  EXPECT_EQ(*moved.value, json({{"uid", 1014}}));
  auto seen = server.seen();
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const std::string& l) { return l.find("UID MOVE 304 \"Archiv\"") != std::string::npos; }),
            seen.end());
  run(mail_forget(a));
}

TEST(MessagesScripted, StalledServerAnswersTheStepTimeOutAndBodyIsBounded) {
  TimingsGuard guard;
  // Set before the first route call so that the waits below last 300 ms. The guard above has
  // already saved the normal value.
  timings().step = 300ms;
  FakeImap server([&](FakeConn& c) {
    scripted(server, c, "", [&](const std::string& tag, const std::string& rest) {
      // Returning without an answer keeps the connection open, so the client meets a silence and
      // not a closed connection.
      if (rest.find("GETQUOTAROOT") != std::string::npos) return;  // never answered
      if (rest.find("UID FETCH") != std::string::npos) return;     // never answered
      c.send(tag + " BAD what\r\n");
    });
  });
  auto a = account_for(server.port(), true);
  auto body = route("body", json{{"path", "INBOX"}, {"uid", 3}}, a);
  EXPECT_EQ(body.error, timed_out());
  auto seen = server.seen();
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const std::string& l) {
                           // The fetch asks for at most 26214400 bytes, which is 25 × 1024 × 1024,
                           // starting at byte 0, so a huge mail cannot be pulled in whole. PEEK
                           // leaves the message unread.
                           return l.find("UID FETCH 3 (UID BODY.PEEK[]<0.26214400>)") != std::string::npos;
                         }),
            seen.end());
  // quota turns even the time-out into "no figures".
  auto quota = route("quota", json::object(), a);
  ASSERT_TRUE(quota.ok()) << quota.error.message;
  EXPECT_EQ(*quota.value, json(nullptr));
  // Its timed-out connection is not pooled: the next route, one that is never
  // repeated, gets a working connection of its own.
  auto next = route("expunge", json{{"path", "INBOX"}, {"uids", json::array()}}, a);
  ASSERT_TRUE(next.ok()) << next.error.message;
  EXPECT_EQ(*next.value, json({{"ok", true}, {"count", 0}}));
  // One connection for each of the three routes. Fewer would mean that a timed-out connection had
  // been used again, more that a route had been repeated after its time-out.
  EXPECT_EQ(server.connections(), 3);
  run(mail_forget(a));
}

}  // namespace
