// Decoding of incoming mail: header lines, MIME parameters, charsets (against
// a table a browser's TextDecoder produced), transfer encodings, summaries,
// previews and attachment lists from real-looking BODYSTRUCTURE answers.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mail/imap/parser.h"
#include "mail/mime/mime.h"

using namespace quorvel::mail;

namespace {
// Reads two hex digits per byte, so "c3a4" becomes the bytes C3 A4. The bound i + 1 < size drops
// an odd last digit, and std::stoi throws on a pair that does not start with a hex digit.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// A BODYSTRUCTURE as an IMAP server sends it, through the real parser.
imap::BodyStructure bs(const std::string& text) {
  // The text is wrapped in an untagged FETCH answer, so a test case only has to hold the
  // parenthesised structure itself.
  auto r = imap::parse_response("* 1 FETCH (UID 1 BODYSTRUCTURE " + text + ")");
  auto f = imap::read_fetch(r);
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. The empty structure below lets the test go on to its own checks.
  EXPECT_TRUE(f.body_structure.has_value()) << text;
  return f.body_structure.value_or(imap::BodyStructure{});
}

// The 12 is the size in bytes and the 1 the line count, a field only text parts carry at this
// place. The disposition is the second NIL after it.
const char* kPlain = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL))";
const char* kHtml = R"(("TEXT" "HTML" ("CHARSET" "iso-8859-1") NIL NIL "QUOTED-PRINTABLE" 40 2 NIL NIL NIL NIL))";
// NAME and FILENAME differ on purpose: the attachment lists below expect "bericht.pdf", which
// shows that the disposition's file name wins over the type's NAME. Being no text part, it has no
// line count after the size of 1000.
const char* kPdf =
    R"(("APPLICATION" "PDF" ("NAME" "x.pdf") NIL NIL "BASE64" 1000 NIL ("ATTACHMENT" ("FILENAME" "bericht.pdf")) NIL NIL))";
}  // namespace

// ---- charsets ----

TEST(MailCharset, LabelsAndDecodingEqualTheBrowserTable) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/mail/charset_golden.json");
  // Stops here when the fixture cannot be opened; parsing the unreadable stream would throw
  // instead of naming the cause.
  ASSERT_TRUE(in.good());
  auto golden = nlohmann::json::parse(in);
  size_t labels = 0;
  // The keys are the expected encoding names, and the value under a key is the list of labels that
  // must resolve to it.
  for (auto& [name, list] : golden["labels"].items()) {
    for (auto& label : list) {
      ++labels;
      // An unknown label yields no value; "?" stands in for it, so the failure prints as a plain
      // mismatch of two strings.
      EXPECT_EQ(whatwg_encoding(label.get<std::string>()).value_or("?"), name) << label;
      // Labels ignore ASCII case and surrounding white space.
      std::string upper = label.get<std::string>();
      // The cast to unsigned char is needed because std::toupper is undefined for negative values,
      // which a signed char above 0x7F would be.
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(whatwg_encoding(" \t" + upper + "\n").value_or("?"), name) << upper;
    }
  }
  // The exact count makes the test fail when the fixture loses labels; without it an empty list
  // would pass.
  EXPECT_EQ(labels, 228u);
  size_t cases = 0;
  for (auto& c : golden["cases"]) {
    ++cases;
    // A case is an array of encoding name, input bytes in hex and expected UTF-8 text.
    std::string enc = c[0], hex = c[1], want = c[2];
    EXPECT_EQ(decode_charset(unhex(hex), enc), want) << enc << " " << hex;
  }
  EXPECT_GT(cases, 200u);
}

TEST(MailCharset, FallbacksAndSpecialEncodings) {
  // Literals such as "\xef\xbb\xbf" "a" are split because a hex escape would swallow the following
  // "a" as another digit. The UTF-16 bytes need an explicit length, since a string built from a
  // bare pointer ends at the NUL. With iso-2022-kr the three bytes "abc" give a single U+FFFD,
  // while empty input stays empty. For x-user-defined, byte F0 maps to U+F780 + (F0 - 80) =
  // U+F7F0, in UTF-8 EF 9F B0.
  struct Case {
    std::string bytes, label, want;
  } cases[] = {
      {"\xe4", "latin1", "ä"},                      // windows-1252 by the standard
      {"\x80", "ISO-8859-1", "€"},                  // ditto: 0x80 is the euro sign
      {"gr\xc3\xbc\xc3\x9f", "", "grüß"},           // no label: UTF-8
      {"gr\xfc\xdf", "x-unknown", "gr\xEF\xBF\xBD\xEF\xBF\xBD"},  // unknown: UTF-8 with U+FFFD
      {"\xef\xbb\xbf" "a", "utf-8", "\xEF\xBB\xBF" "a"},         // a BOM is kept as U+FEFF
      {"abc", "iso-2022-kr", "\xEF\xBF\xBD"},       // the replacement encoding
      {"", "iso-2022-kr", ""},
      {std::string("\x41\x00", 2), "utf-16", "A"},
      {"\xf0\x41", "x-user-defined", "\xEF\x9F\xB0" "A"},
  };
  for (auto& c : cases) EXPECT_EQ(decode_charset(c.bytes, c.label), c.want) << c.label;
}

// ---- headers ----

TEST(MailHeaders, Unfolding) {
  // A line break before a blank or tab becomes one space and the blank or tab itself is kept, so
  // "a\r\n b" ends up with two spaces. Other CRLF pairs become a bare LF, and an empty line
  // between two headers survives.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Subject: a\r\n b", "Subject: a  b"},
      {"Subject: a\r\n\tb\r\nTo: x\r\n", "Subject: a \tb\nTo: x\n"},
      {"A: 1\n\nB: 2", "A: 1\n\nB: 2"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(unfold_header_lines(c.in), c.out) << c.in;
}

TEST(MailHeaders, Lookup) {
  // The block mixes a folded subject, an upper-case name, a value with outer blanks and a repeated
  // name, so the lookups below can share it.
  std::string block = "Subject: Hallo\r\n Welt\r\nLIST-ID:  <l.example>  \r\nX-Empty:\r\nX-Empty: later\r\n";
  // Two spaces remain: one from the unfolded line break, one from the start of the continuation
  // line.
  EXPECT_EQ(find_header(block, "subject"), "Hallo  Welt");
  EXPECT_EQ(find_header(block, "List-Id"), "<l.example>");
  EXPECT_EQ(find_header(block, "x-empty"), std::nullopt);  // the first line counts
  // header_line_value tells an empty header from a missing one by returning "", where find_header
  // gives no value for the same line.
  EXPECT_EQ(header_line_value(block, "X-Empty"), "");
  EXPECT_EQ(find_header(block, "From"), std::nullopt);
  // A line without a colon is skipped and does not end the search.
  EXPECT_EQ(find_header("no colon here\r\nA: b", "a"), "b");
}

TEST(MailHeaders, ParameterValues) {
  // The starred forms carry charset'language'text with percent escapes: in
  // "iso-8859-1'de'%FCber%zz" the FC becomes "ü" and the invalid %zz stays as it is. An empty
  // charset is read as UTF-8 here. In "filename*0*" plus "filename*1" only the first section is
  // percent-encoded, and the result is still one name. Values with encoded words lose the blank
  // between two adjacent words ("äö") but keep it next to plain text ("a ä"); a word that is not
  // closed is left untouched.
  struct Case {
    MimeParams params;
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {{{"NAME", "plain.txt"}}, "name", "plain.txt"},
      {{{"filename*0", "Jahres"}, {"filename*1", "bericht.pdf"}}, "filename", "Jahresbericht.pdf"},
      // Sections are joined in list order, not by their numbers.
      {{{"filename*1", "B"}, {"filename*0", "A"}}, "filename", "BA"},
      {{{"filename*", "''%C3%BCber.txt"}}, "filename", "über.txt"},
      {{{"filename*", "iso-8859-1'de'%FCber%zz"}}, "filename", "über%zz"},
      {{{"filename*0*", "utf-8''%C3%A4"}, {"filename*1", "b.txt"}}, "filename", "äb.txt"},
      {{{"name", "=?utf-8?B?w6Q=?= =?utf-8?B?w7Y=?="}}, "name", "äö"},
      {{{"name", "=?ISO-8859-1?Q?Gr=FC=DFe_aus?= x.doc"}}, "name", "Grüße aus x.doc"},
      {{{"name", "a =?utf-8*de?Q?=C3=A4?="}}, "name", "a ä"},
      {{{"name", "=?utf-8?B?w6Q"}}, "name", "=?utf-8?B?w6Q"},  // not closed
      {{{"name", "x=?utf-8"}}, "name", "x=?utf-8"},
      {{{"charset", "utf-8"}}, "name", std::nullopt},
  };
  // The first parameter's value labels a failure, so a case needs at least one parameter; front()
  // on an empty list is undefined.
  for (auto& c : cases) EXPECT_EQ(param_value(c.params, c.name), c.want) << c.params.front().second;
  EXPECT_EQ(param_value(nullptr, "name"), std::nullopt);
}

TEST(MailHeaders, TransferEncodings) {
  std::string b64_lines;
  // 200 bytes are 66 full groups of three and a rest of two, so the encoded text ends in a single
  // "=".
  std::string text(200, 'x');
  // "x" * 200 in base64, broken into lines of 76.
  std::string enc;
  // The encoder is written out here so that the decoder is checked against something that does not
  // share its code.
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < text.size(); i += 3) {
    // Three bytes are packed into 24 bits and read back as four 6-bit indexes. "xxx" is 0x787878,
    // giving 30, 7, 33, 56, which is "eHh4". The last two bytes give 30, 7, 32 and padding:
    // "eHg=".
    uint32_t v = static_cast<unsigned char>(text[i]) << 16;
    size_t n = std::min<size_t>(3, text.size() - i);
    if (n > 1) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(text[i + 2]);
    enc += tbl[v >> 18 & 63];
    enc += tbl[v >> 12 & 63];
    enc += n > 1 ? tbl[v >> 6 & 63] : '=';
    enc += n > 2 ? tbl[v & 63] : '=';
  }
  // The 268 characters make three lines of 76 and one of 40; substr clips the last one. The
  // decoder must skip the CRLFs between them.
  for (size_t i = 0; i < enc.size(); i += 76) b64_lines += enc.substr(i, 76) + "\r\n";
  EXPECT_EQ(decode_base64_lenient(b64_lines), text);
  // Base64 is decoded in whole groups of four characters. "SGFsbG8gV2VsdA" has 14, so 12 count and
  // give the 9 bytes "Hallo Wel"; the lone "S" gives nothing. In quoted-printable a "=" before
  // CRLF or LF joins the lines, while a "=" at the very end or before non-hex characters stays.
  // "_" also stays: it means a blank only in encoded words of headers.
  struct Case {
    std::string in, name, out;
  } cases[] = {
      {"SGFsbG8=", "base64", "Hallo"},
      {"SGFsbG8gV2VsdA", "base64", "Hallo Wel"},       // unpadded tail ignored: the padded prefix decodes
      {"SGFsbG8gV2VsdA=", "base64", "Hallo Wel"},
      {"SGVs=bG8=", "base64", "Hello"},                // padding inside: decoded without "="
      {"SGFs bG8=\n!!", "base64", "Hallo"},             // garbage dropped
      {"SGFsbG8=\r\nV2VsdA==", "base64", "HalloWelt"},  // two pieces joined: each decoded on its own
      {"SGE=bG8=", "base64", "Halo"},                   // a short piece keeps the next one aligned
      {"SGFsbG8gV2", "base64", "Hallo "},               // the last 2 characters ignored
      {"S", "base64", ""},
      {"a=3Db=\r\nc=\nd=", "quoted-printable", "a=bcd="},
      {"=e4=C4=zz", "quoted-printable", "\xe4\xc4=zz"},
      {"a_b", "quoted-printable", "a_b"},
      {"=41", "7bit", "=41"},
      {"=41", "QUOTED-PRINTABLE", "=41"},  // names are compared exactly
  };
  // Encoding names have to arrive in lower case, as the part references below hold them ("7bit"
  // for a server's "7BIT"). With any other spelling the bytes come back undecoded, as "=41" shows.
  for (auto& c : cases) EXPECT_EQ(decode_transfer_encoding(c.in, c.name), c.out) << c.in;
}

// ---- summaries ----

TEST(MailSummary, FromHeaderBytes) {
  // The checks are functions because the cases look at different fields; a table of expected
  // messages would have to fill in the whole record.
  struct Case {
    const char* what;
    std::string headers;
    std::optional<int64_t> internal_date;
    std::function<void(const WireMessage&)> check;
  };
  std::vector<Case> cases = {
      {"empty headers", "", 86400,
       [](const WireMessage& m) {
         // A missing subject, and one of blanks only as in the next case, gets this fixed German
         // text.
         EXPECT_EQ(m.subject, "(kein Betreff)");
         EXPECT_FALSE(m.message_id);
         EXPECT_FALSE(m.conversation);
         EXPECT_TRUE(m.bulk.empty());
         EXPECT_FALSE(m.from);
         EXPECT_TRUE(m.to.empty());
         // Without a Date header the internal date counts: 86400 seconds are exactly one day after
         // the epoch.
         EXPECT_EQ(m.date, "1970-01-02T00:00:00.000Z");
         // Ten keys are those written even when nothing is known; message id, conversation and
         // bulk are left out here. A new key that is written unconditionally breaks this count.
         EXPECT_EQ(write_wire_message(m).size(), 10u);
       }},
      {"spaces only subject", "Subject:    \r\n", std::nullopt,
       [](const WireMessage& m) {
         EXPECT_EQ(m.subject, "(kein Betreff)");
         // With neither a Date header nor an internal date, the time falls back to zero.
         EXPECT_EQ(m.date, "1970-01-01T00:00:00.000Z");
       }},
      {"encoded subject and names, other time zone",
       "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?= aus =?iso-8859-1?B?S/Zsbg==?=\r\n"
       "Date: Tue, 15 Dec 2026 18:30:00 +0100\r\n"
       "From: =?utf-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.de>\r\n"
       "To: a@example.de, \"B\" <b@example.de>\r\n"
       "Cc: Team: c@example.de, D <d@example.de>;\r\n",
       std::nullopt,
       [](const WireMessage& m) {
         // The blanks around "aus" stay because they stand next to plain text, not between two
         // encoded words. The two words use different charsets, so they are decoded one by one.
         EXPECT_EQ(m.subject, "Grüße aus Köln");
         // The offset is taken off: 18:30 at +0100 is 17:30 UTC.
         EXPECT_EQ(m.date, "2026-12-15T17:30:00.000Z");
         ASSERT_TRUE(m.from);
         EXPECT_EQ(m.from->name, "Jörg Müller");
         EXPECT_EQ(m.from->address, "joerg@example.de");
         ASSERT_EQ(m.to.size(), 2u);
         // An address without a display name is shown under the address itself.
         EXPECT_EQ(m.to[0].name, "a@example.de");
         EXPECT_EQ(m.to[1].name, "B");
         // The group "Team" is dissolved: its name is dropped and its two members are listed like
         // ordinary recipients.
         ASSERT_EQ(m.cc.size(), 2u);  // group members
         EXPECT_EQ(m.cc[1].address, "d@example.de");
       }},
      {"unparsable date falls back to INTERNALDATE", "Date: sometime soon\r\nFrom: \"   \" <x@example.de>\r\n",
       1781000000,
       [](const WireMessage& m) {
         // The expected text comes from format_utc, which has its own test below, so only the
         // choice of the internal date is checked here.
         EXPECT_EQ(m.date, format_utc(1781000000));
         ASSERT_TRUE(m.from);
         // A quoted name of blanks counts as no name, so the address takes its place.
         EXPECT_EQ(m.from->name, "x@example.de");
       }},
      {"references win over in-reply-to",
       "Message-ID: <own@x>\r\nIn-Reply-To: <other@x>\r\nReferences: <r1@x>\r\n <r2@x> <r3@x>\r\n", std::nullopt,
       [](const WireMessage& m) {
         EXPECT_EQ(m.message_id, "<own@x>");
         // The first id in References is the root of the thread. The folded second line must not
         // disturb that, and In-Reply-To is not consulted.
         EXPECT_EQ(m.conversation, "<r1@x>");
       }},
      {"in-reply-to without references", "Message-ID: <own@x>\r\nIn-Reply-To: <parent@x> <more@x>\r\n", std::nullopt,
       [](const WireMessage& m) { EXPECT_EQ(m.conversation, "<parent@x>"); }},
      {"own id is the root", "Message-ID: <own@x>\r\nReferences: nothing\r\n", std::nullopt,
       [](const WireMessage& m) { EXPECT_EQ(m.conversation, "<own@x>"); }},
      {"bulk headers",
       "List-Id: <first.example>\r\nLIST-ID: <second.example>\r\nList-Unsubscribe: <" + std::string(800, 'u') +
           ">\r\nPrecedence:\r\nX-Mailer: Werkzeug\r\nX-Other: no\r\n",
       std::nullopt,
       [](const WireMessage& m) {
         // Three of the six lines remain: the second List-Id loses to the first, the empty
         // Precedence is dropped and X-Other is not among the collected names. Keys are stored in
         // lower case.
         EXPECT_EQ(m.bulk.size(), 3u);
         EXPECT_EQ(m.bulk.at("list-id"), "<first.example>");
         // The header value is 802 bytes long with its angle brackets and is cut to 500.
         EXPECT_EQ(m.bulk.at("list-unsubscribe").size(), 500u);
         EXPECT_EQ(m.bulk.at("x-mailer"), "Werkzeug");
         EXPECT_EQ(m.bulk.count("precedence"), 0u);
       }},
      {"damaged header bytes", std::string("Subject: \xff\xfe broken =?utf-8?B?@@@?=\r\nFrom: <<<\r\nDate: 99 Foo\r\n"),
       5,
       [](const WireMessage& m) {
         // Broken bytes may decode to different replacement text, so only a non-empty subject is
         // required. The unreadable date falls back to the internal date of 5 seconds.
         EXPECT_FALSE(m.subject.empty());
         EXPECT_EQ(m.date, "1970-01-01T00:00:05.000Z");
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SummaryInput in;
    in.uid = 7;
    in.header_bytes = c.headers;
    in.internal_date = c.internal_date;
    // An ASSERT inside a check leaves only that function, so the remaining cases still run.
    c.check(build_summary(in));
  }
}

TEST(MailSummary, DatesOutsideTheCalendarAreZero) {
  // Negative seconds must round down into the previous day, and 2000 is a leap year although it
  // ends a century. Values whose year cannot be shown give the epoch text instead of overflowing.
  EXPECT_EQ(format_utc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_utc(-1), "1969-12-31T23:59:59.000Z");
  EXPECT_EQ(format_utc(951782400), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(format_utc(INT64_MAX), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_utc(INT64_MIN), "1970-01-01T00:00:00.000Z");
}

TEST(MailSummary, AttachmentFlagAndTextPart) {
  struct Case {
    const char* what;
    std::string structure;
    bool has_attachments;
    std::optional<TextPartRef> text;
    std::optional<TextPartRef> html;
  };
  // The std::string at the front is needed because two char pointers cannot be added. The children
  // stand side by side without a blank, as in a real answer.
  std::string alt = std::string("(") + kPlain + kHtml + R"( "ALTERNATIVE" ("BOUNDARY" "a") NIL NIL NIL))";
  // A message part carries an envelope (NIL here), the structure of the inner mail and a line
  // count between its size and the extension fields.
  std::string rfc822 =
      R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 900 NIL )" + std::string(kPdf) + R"( 20 NIL NIL NIL NIL))";
  // The HTML reference is filled only when an HTML part comes before the first text/plain:
  // "alternative" leaves it empty, "html first" sets both. A child of a nested multipart is
  // numbered "1.1", a mail that is a single part has the empty number. The message part in the
  // rfc822 case has no disposition, so neither it nor the PDF inside sets the flag.
  std::vector<Case> cases = {
      // The first text/plain part ends the search.
      {"alternative", alt, false, TextPartRef{"1", "7bit", "utf-8", false}, std::nullopt},
      {"html first", std::string("(") + kHtml + kPlain + R"( "ALTERNATIVE" NIL NIL NIL NIL))", false,
       TextPartRef{"2", "7bit", "utf-8", false}, TextPartRef{"1", "quoted-printable", "iso-8859-1", true}},
      {"html only", std::string("(") + kHtml + R"( "MIXED" NIL NIL NIL NIL))", false, std::nullopt,
       TextPartRef{"1", "quoted-printable", "iso-8859-1", true}},
      {"single part", kPlain, false, TextPartRef{"", "7bit", "utf-8", false}, std::nullopt},
      {"mixed with pdf", "(" + alt + kPdf + R"( "MIXED" NIL NIL NIL NIL))", true,
       TextPartRef{"1.1", "7bit", "utf-8", false}, std::nullopt},
      {"text attachment is never the text",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 3 1 NIL ("ATTACHMENT" NIL) NIL NIL) "MIXED" NIL NIL NIL NIL))", true,
       std::nullopt, std::nullopt},
      {"attachments inside an attached message do not count",
       std::string("(") + kPlain + " " + rfc822 + R"( "MIXED" NIL NIL NIL NIL))", false,
       TextPartRef{"1", "7bit", "utf-8", false}, std::nullopt},
      // The reader shows a signature line for smime.p7s, never an attachment.
      {"the signature of a signed mail is no attachment",
       std::string("(") + kPlain +
           R"(("APPLICATION" "PKCS7-SIGNATURE" ("NAME" "smime.p7s") NIL NIL "BASE64" 4 NIL ("ATTACHMENT" ("FILENAME" "smime.p7s")) NIL NIL) "SIGNED" ("PROTOCOL" "application/pkcs7-signature" "BOUNDARY" "s") NIL NIL NIL))",
       false, TextPartRef{"1", "7bit", "utf-8", false}, std::nullopt},
      {"a signed mail with a pdf has it",
       "((" + std::string(kPlain) + kPdf + R"( "MIXED" ("BOUNDARY" "m") NIL NIL NIL)("APPLICATION" "PKCS7-SIGNATURE" NIL NIL NIL "BASE64" 4 NIL ("ATTACHMENT" NIL) NIL NIL) "SIGNED" ("BOUNDARY" "s") NIL NIL NIL))",
       true, TextPartRef{"1.1", "7bit", "utf-8", false}, std::nullopt},
      // A multipart without boundary, as Dovecot describes it: its whole text is the preview's.
      {"multipart without boundary",
       R"((("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 0 0 NIL NIL NIL NIL) "MIXED" NIL NIL NIL NIL))", false,
       TextPartRef{"TEXT", "7bit", "", false}, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto root = bs(c.structure);
    EXPECT_EQ(has_attachment_part(root), c.has_attachments);
    // A fresh value per case, because find_text_part reports the HTML part through this argument
    // and a leftover would leak into the next comparison.
    std::optional<TextPartRef> html;
    // The empty string is the number prefix of the root; the numbers of the children are built
    // from it.
    EXPECT_EQ(find_text_part(root, "", html), c.text);
    EXPECT_EQ(html, c.html);
  }
}

TEST(MailSummary, Previews) {
  // These two references differ only in the HTML flag, which decides whether tags and character
  // references are processed.
  TextPartRef plain{"1", "7bit", "utf-8", false};
  TextPartRef html{"1", "7bit", "utf-8", true};
  // The limit counts characters, not bytes: "äöüß" cut to 3 keeps six bytes.
  struct Case {
    const char* what;
    std::string bytes;
    TextPartRef part;
    size_t max;
    std::string want;
  };
  // Transfer encoding is undone first, then the charset, then the text is shortened. A line "--"
  // or "-- " ends the text and lines starting with ">" are dropped. In HTML, head, style and
  // script vanish with their content, but <header> and <styles> are ordinary tags. "&amp;lt;" is
  // decoded once and stays "&lt;". Decimal references work, hexadecimal ones stay as written.
  // 55296 is a surrogate and 99999999 lies beyond U+10FFFF, so both stay too.
  std::vector<Case> cases = {
      {"signature", "Erste Zeile\n--\nMax Muster\n", plain, 200, "Erste Zeile"},
      {"signature with blank", "Hallo\r\n-- \r\nMax", plain, 200, "Hallo"},
      {"quoted reply", "Neue Antwort\n\n> alte Mail\n>> noch älter\nDanke", plain, 200, "Neue Antwort Danke"},
      {"white space runs", "  a \t b\n\n  c  ", plain, 200, "a b c"},
      {"cut to characters", "äöüß", plain, 3, "äöü"},
      {"cut multi-byte tail", "Hallo \xc3", plain, 200, "Hallo"},
      {"quoted-printable latin-1", "Gr=FC=DFe=\r\n aus K=F6ln", {"1", "quoted-printable", "iso-8859-1", false}, 200,
       "Grüße aus Köln"},
      {"base64", "SGFsbG8gV2VsdA==", {"1", "base64", "utf-8", false}, 200, "Hallo Welt"},
      {"html page",
       "<html><HEAD><title>T</title><style>p{}</style></head><body><script>x()</script>"
       "<header>Kopf</header><p>Text&nbsp;&amp;lt;mehr&gt; &#8364;&#+65; &#x41;</p></body></html>",
       html, 200, "Kopf Text &lt;mehr> €A &#x41;"},
      {"unclosed style", "vorher<style>a{} und so", html, 200, "vorher"},
      {"tag names must end", "<styles>a</styles>b<headline>c", html, 200, "a b c"},
      {"reference without semicolon ends the step", "&#65;&#66 zu", html, 200, "A&#66 zu"},
      {"a later semicolon belongs to no reference", "&#66 &amp;x", html, 200, "&#66 &x"},
      {"invalid scalar stays", "&#55296;&#99999999;", html, 200, "&#55296;&#99999999;"},
  };
  for (auto& c : cases) EXPECT_EQ(preview_text(c.bytes, c.part, c.max), c.want) << c.what;
}

// ---- body structure ----

TEST(MailStructure, AttachmentLists) {
  // The expected size is that of the decoded file: base64 counts three quarters (400 becomes 300,
  // 8 becomes 6), other encodings keep the server's number. The name comes from the disposition,
  // then from NAME, then from the content id before its "@", and at last is "Anhang". The content
  // id loses its angle brackets. An attached message is one entry, whatever it contains. A mail
  // that is a single part gets number "1" here, not the empty number.
  struct Case {
    const char* what;
    std::string structure;
    std::vector<AttachmentInfo> want;
  };
  std::string alt = std::string("(") + kPlain + kHtml + R"( "ALTERNATIVE" NIL NIL NIL NIL))";
  std::vector<Case> cases = {
      {"single image attachment",
       R"(("IMAGE" "PNG" NIL NIL NIL "BASE64" 400 NIL ("attachment" NIL) NIL NIL))",
       {{"1", "Anhang", "image/png", 300, false, std::nullopt}}},
      {"text and pdf", std::string("(") + kPlain + kPdf + R"( "MIXED" NIL NIL NIL NIL))",
       {{"2", "bericht.pdf", "application/pdf", 750, false, std::nullopt}}},
      {"alternative then attachment", "(" + alt + kPdf + R"( "MIXED" NIL NIL NIL NIL))",
       {{"2", "bericht.pdf", "application/pdf", 750, false, std::nullopt}}},
      {"inline image by content id",
       "(" + alt + R"(("IMAGE" "JPEG" NIL "<logo.1@firma.de>" NIL "BASE64" 8 NIL NIL NIL NIL) "RELATED" NIL NIL NIL NIL))",
       {{"2", "logo.1", "image/jpeg", 6, true, "logo.1@firma.de"}}},
      {"inline with file name and named part without disposition",
       R"((("IMAGE" "GIF" NIL NIL NIL "7BIT" 10 NIL ("INLINE" ("FILENAME" "a.gif")) NIL NIL))"
       R"(("APPLICATION" "ZIP" ("NAME" "b.zip") NIL NIL "QUOTED-PRINTABLE" 1000 NIL NIL NIL NIL) "MIXED" NIL NIL NIL NIL))",
       {{"1", "a.gif", "image/gif", 10, true, std::nullopt},
        {"2", "b.zip", "application/zip", 1000, false, std::nullopt}}},
      {"attached message is one entry",
       std::string("(") + kPlain + R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 900 NIL (("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1 NIL NIL NIL NIL))" +
           kPdf + R"( "MIXED" NIL NIL NIL NIL) 20 NIL ("ATTACHMENT" ("FILENAME" "weiter.eml")) NIL NIL) "MIXED" NIL NIL NIL NIL))",
       {{"2", "weiter.eml", "message/rfc822", 900, false, std::nullopt}}},
      {"encoded file names",
       R"((("APPLICATION" "PDF" NIL NIL NIL "BASE64" 4 NIL ("ATTACHMENT" ("FILENAME*0*" "utf-8''%C3%9Cber" "FILENAME*1" "sicht.pdf")) NIL NIL))"
       R"(("APPLICATION" "PDF" ("NAME" "=?utf-8?Q?M=C3=A4rz.pdf?=") NIL NIL "BASE64" 4 NIL NIL NIL NIL) "MIXED" NIL NIL NIL NIL))",
       {{"1", "Übersicht.pdf", "application/pdf", 3, false, std::nullopt},
        {"2", "März.pdf", "application/pdf", 3, false, std::nullopt}}},
  };
  // Both sides are compared as written JSON, so a failure shows the whole entry as readable text.
  auto key = [](const AttachmentInfo& a) { return write_attachment_info(a).dump(); };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = attachment_infos(bs(c.structure));
    // Must stop on a different length, because the loop below indexes c.want with positions taken
    // from got.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(key(got[i]), key(c.want[i]));
  }
}

TEST(MailStructure, PartTransferEncoding) {
  // Three parts: a plain text, a message whose body is a single base64 text, and a message whose
  // body is a multipart of a text and a PDF.
  std::string msg = std::string("(") + kPlain +
                    R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 900 NIL ("TEXT" "PLAIN" NIL NIL NIL "BASE64" 8 1 NIL NIL NIL NIL) 20 NIL NIL NIL NIL))"
                    R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 900 NIL ()" + std::string(kPlain) + kPdf +
                    R"( "MIXED" NIL NIL NIL NIL) 20 NIL NIL NIL NIL) "MIXED" NIL NIL NIL NIL))";
  auto root = bs(msg);
  // "2" asks for the message part itself (7bit), "2.1" for the text inside it (base64). A
  // multipart directly inside a message takes no level of its own, so its PDF is "3.2" and not
  // "3.1.2". Numbers that are malformed, zero, or lead below a leaf give no value.
  struct Case {
    std::string number;
    std::optional<std::string> want;
  } cases[] = {
      {"1", "7bit"},      {"2", "7bit"},  {"2.1", "base64"}, {"3.2", "base64"}, {"3.1", "7bit"},
      {"1.1", std::nullopt}, {"0", std::nullopt}, {"", std::nullopt}, {"1a", std::nullopt}, {"4", std::nullopt},
      {"2.2", std::nullopt}, {"1.", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(part_transfer_encoding(root, c.number), c.want) << c.number;
  auto single = bs(kPlain);
  // A mail without multipart still answers to "1", the number under which its only body is
  // fetched.
  EXPECT_EQ(part_transfer_encoding(single, "1"), "7bit");
  EXPECT_EQ(part_transfer_encoding(single, "2"), std::nullopt);
  // The index counts from zero while part numbers start at one; an empty prefix adds no dot.
  EXPECT_EQ(part_number("", 0), "1");
  EXPECT_EQ(part_number("1.2", 2), "1.2.3");
}

TEST(MailStructure, DeepTreesAreBounded) {
  // A tree deeper than the walk goes: no crash, the deep part is not reached.
  imap::BodyStructure root;
  // The pointer stays valid while descending because each level gets exactly one child, so no
  // vector grows after its element has been pointed to.
  imap::BodyStructure* cur = &root;
  for (int i = 0; i < 200; ++i) {
    cur->multipart = true;
    cur->type = "multipart";
    cur->subtype = "mixed";
    cur->parts.emplace_back();
    cur = &cur->parts.back();
  }
  // The innermost part would count as an attachment at a normal depth, so the empty results below
  // come from the depth limit alone.
  cur->type = "application";
  cur->subtype = "pdf";
  cur->disposition = "attachment";
  EXPECT_TRUE(attachment_infos(root).empty());
  EXPECT_FALSE(has_attachment_part(root));
}
