// Deterministic mutation fuzzer of the MIME path, built with AddressSanitizer
// and UBSan: header blocks through build_summary, parameter lists through
// param_value, bytes through every charset and transfer decoding, BODYSTRUCTURE
// answers through the attachment and text-part walks, previews, and mutated
// OutgoingMails through the MIME builder. Checks that decoders answer valid
// UTF-8 and that no text from the page ends a header line of a built message.
//
//   quorvel-fuzz-mime [--seconds N] [--iterations N] [--seed N]
#include <unicode/utf8.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "mail/imap/parser.h"
#include "mail/message_id.h"
#include "mail/mime/mime.h"
#include "mail/smtp/smtp.h"

using namespace quorvel::mail;

namespace {
// Each block ends with CRLF because summaries() joins two of them into one header block before
// mutating. They cover adjacent encoded words in different charsets, an address group, folded
// References, list headers, an impossible date and raw bytes that are no UTF-8.
const std::vector<std::string> kHeaders = {
    "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?= =?iso-8859-1?B?S/Zsbg==?=\r\nFrom: \"A\" <a@b.de>\r\n",
    "From: Team: a@b.de, \"B, C\" <c@d.de>;\r\nTo: <<x@y>>, =?utf-8?B?w6Q=?= <e@f>\r\nCc: (comment) g@h\r\n",
    "Date: Tue, 15 Dec 2026 18:30:00 +0100\r\nMessage-ID: <a@b>\r\nReferences: <1@x>\r\n <2@x>\r\n",
    "In-Reply-To: <p@x> <q@x>\r\nList-Id: <l.x>\r\nList-Unsubscribe: <mailto:u@x>, <https://x/u>\r\n",
    "Subject: \xff\xfe\xfd\r\nDate: 32 Foo 99999 99:99:99 +9999\r\nPrecedence: bulk\r\n",
};
// Bare BODYSTRUCTURE values, which summaries() wraps in a FETCH answer. The first is an
// alternative of plain text and HTML; the second mixes a PDF whose name is split over NAME*0* and
// NAME*1 with an attached message that carries a structure of its own.
const std::vector<std::string> kStructures = {
    R"((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL)("TEXT" "HTML" NIL NIL NIL "BASE64" 40 2 NIL NIL NIL NIL) "ALTERNATIVE" NIL NIL NIL NIL))",
    R"((("APPLICATION" "PDF" ("NAME*0*" "utf-8''%C3%A4" "NAME*1" "b") "<c@d>" NIL "BASE64" 1000 NIL ("ATTACHMENT" ("FILENAME" "=?utf-8?Q?x?=")) NIL NIL)("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 90 NIL ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1 NIL NIL NIL NIL) 3 NIL NIL NIL NIL) "MIXED" NIL NIL NIL NIL))",
};
// The first entry has to stay HTML, since builder() takes it by index for body_html. All entries
// are also drawn at random as decoder input, as mail bodies and as pieces to insert.
const std::vector<std::string> kTexts = {
    "<html><head><style>x</style></head><body>&#8364;&amp;lt;&nbsp;<p>a</p>\n> q\n--\nsig</body>",
    "=?utf-8?B?w6Q=?= =?x?Q?a_b?= =?utf-8*de?q?=C3=A4?=",
    "SGFsbG8gV2VsdA==\r\n=3D=\r\n=e4",
    "\x81\x30\x81\x30\xa4\xa4\x1b\x24\x42\x46\x7c\x1b\x28\x42\x8e\xb1\x93\xfa\xc7\xd1\xd8\x3d\xde\x00",
};
const char* kCharsets[] = {"utf-8",       "utf-16le", "utf-16be", "x-user-defined", "iso-2022-kr", "windows-1252",
                           "iso-8859-16", "koi8-u",   "gbk",      "gb18030",        "big5",        "euc-jp",
                           "iso-2022-jp", "shift_jis", "euc-kr",  "x-bogus",        ""};
const char* kEncodings[] = {"base64", "quoted-printable", "7bit", "x-uue"};

struct Mutator {
  // One stream of random numbers feeds every choice, so adding, removing or reordering a pick()
  // call changes the inputs that follow for the same seed.
  std::mt19937_64 rng;
  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }
  std::string mutate(std::string s) {
    int rounds = 1 + static_cast<int>(pick(6));
    for (int r = 0; r < rounds; ++r) {
      // May equal the size, which insert() and resize() take as the end; flipping, erasing and
      // copying need the extra checks below. An earlier round can have emptied the string.
      size_t at = pick(s.size() + 1);
      switch (pick(9)) {
        case 0:
          if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
          break;
        case 1:
          s.insert(at, 1, "\r\n\t =?'%<>\"\\;:*\x1b\x80\xff\0"[pick(18)]);
          break;
        case 2:
          if (!s.empty()) s.erase(at < s.size() ? at : s.size() - 1, pick(16));
          break;
        case 3:
          // Repeats up to 63 bytes in place; substr() copies them first, so the insertion does not
          // read from the string it is changing.
          if (!s.empty() && at < s.size()) s.insert(at, s.substr(at, pick(64)));
          break;
        case 4:
          s.resize(at);
          break;
        case 5:
          s.insert(at, kTexts[pick(kTexts.size())]);
          break;
        case 6:
          // A run of up to 2047 equal characters: open brackets ask a structure parser for deep
          // nesting, the others make long tokens.
          s.insert(at, std::string(pick(2048), "(=?a"[pick(4)]));
          break;
        case 7:
          s.insert(at, "\r\nX-Evil: 1\r\n");
          break;
        default:
          s.insert(at, std::string(1, static_cast<char>(pick(256))));
          break;
      }
    }
    return s;
  }
};

bool valid_utf8(const std::string& s) {
  int32_t i = 0;
  auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i behind the sequence it read and sets c below zero for an ill-formed one,
    // such as a cut sequence or an encoded surrogate.
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

bool fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
  return false;
}

bool decoders(Mutator& m) {
  std::string bytes = m.mutate(kTexts[m.pick(kTexts.size())]);
  // Unknown labels are held to the same rule as known ones: x-bogus must give valid UTF-8 too.
  for (auto* cs : kCharsets)
    if (!valid_utf8(decode_charset(bytes, cs))) return fail("invalid UTF-8 from decode_charset", bytes);
  for (auto* enc : kEncodings) (void)decode_transfer_encoding(bytes, enc);
  // Parameter names are mutated as well, so pieces of a split filename arrive with broken numbers,
  // missing stars or no partner.
  MimeParams params{{m.mutate("filename*0*"), m.mutate("utf-8''%C3%A4")}, {m.mutate("FILENAME*1"), bytes},
                    {"name", bytes}};
  for (const char* name : {"filename", "name", "charset"}) {
    auto v = param_value(params, name);
    (void)v;
  }
  // The 4 is the size of kEncodings; a longer table needs a larger number here, or its new entries
  // are not drawn.
  TextPartRef part{"1", kEncodings[m.pick(4)], kCharsets[m.pick(std::size(kCharsets))], m.pick(2) == 0};
  if (!valid_utf8(preview_text(bytes, part, m.pick(300)))) return fail("invalid UTF-8 from preview_text", bytes);
  (void)message_id_list(bytes);
  (void)clean_content_id(bytes);
  return true;
}

bool summaries(Mutator& m) {
  std::string headers = m.mutate(kHeaders[m.pick(kHeaders.size())] + kHeaders[m.pick(kHeaders.size())]);
  std::optional<imap::BodyStructure> body;
  // A structure refused with ParseFailure is an ordinary outcome: body stays empty and the summary
  // is built without one. Another kind of exception leaves the function.
  try {
    auto r = imap::parse_response("* 1 FETCH (BODYSTRUCTURE " + m.mutate(kStructures[m.pick(kStructures.size())]) +
                                  ")");
    body = imap::read_fetch(r).body_structure;
  } catch (const imap::ParseFailure&) {
  }
  SummaryInput in;
  in.uid = 1;
  in.header_bytes = headers;
  in.internal_date = static_cast<int64_t>(m.rng());
  // Points into body, which has to outlive the build_summary() call.
  in.body_structure = body ? &*body : nullptr;
  WireMessage w = build_summary(in);
  (void)write_wire_message(w);
  if (!valid_utf8(w.subject)) return fail("invalid UTF-8 subject", headers);
  if (body) {
    for (auto& a : attachment_infos(*body)) (void)write_attachment_info(a);
    std::optional<TextPartRef> html;
    (void)find_text_part(*body, "", html);
    (void)has_attachment_part(*body);
    (void)part_transfer_encoding(*body, m.mutate("1.2"));
  }
  return true;
}

// Every line of the top-level header block is a header we set, a header the
// builder adds, or a continuation.
bool header_lines_ok(const std::string& bytes) {
  static const char* kNames[] = {"From:",       "Subject:",     "Date:",         "To:",
                                 "Cc:",         "Bcc:",         "In-Reply-To:",  "References:",
                                 "Message-ID:", "Disposition-Notification-To:", "MIME-Version:",
                                 "Content-Type:", "Content-Transfer-Encoding:", "Content-Disposition:",
                                 "Content-Id:", "Content-ID:"};
  size_t end = bytes.find("\r\n\r\n");
  // Without a blank line end is npos, and substr() takes the whole message as the header block.
  std::string head = bytes.substr(0, end);
  size_t start = 0;
  // Equality is let in so that a trailing CRLF yields one last empty line, which fails the check
  // below.
  while (start <= head.size()) {
    size_t nl = head.find("\r\n", start);
    std::string line = head.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    bool ok = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    // A prefix test that respects case, hence both Content-Id and Content-ID in the list. An
    // injected "X-Evil: 1" matches nothing and fails.
    for (auto* n : kNames) ok = ok || line.rfind(n, 0) == 0;
    if (!ok) {
      std::fprintf(stderr, "unexpected header line: %.200s\n--- in:\n%s\n", line.c_str(), head.c_str());
      return false;
    }
    if (nl == std::string::npos) break;
    start = nl + 2;
  }
  if (bytes.find('\0') != std::string::npos) {
    std::fprintf(stderr, "NUL in a built message\n");
    return false;
  }
  return true;
}

bool builder(Mutator& m) {
  Account a;
  a.user = m.mutate("max");
  a.pass = "x";
  a.email = m.pick(2) ? std::optional<std::string>("max@example.de") : std::nullopt;
  a.name = m.mutate("Max Müller");
  OutgoingMail mail;
  mail.to = {{m.mutate("Erika\r\nBcc: x@y"), m.pick(3) ? "erika@example.de" : m.mutate("erika@example.de")}};
  mail.subject = m.mutate("Grüße\r\nX-Evil: 1");
  mail.body = m.mutate(kTexts[m.pick(kTexts.size())]);
  if (m.pick(2)) mail.body_html = m.mutate(kTexts[0]);
  mail.in_reply_to = m.mutate("<a@b>");
  mail.references = m.mutate("<a@b> <c@d>");
  if (m.pick(2)) mail.message_id = m.mutate("<id@host>");
  mail.read_receipt = m.pick(2) == 0;
  mail.attachments = {{m.mutate("Übersicht\r\n.pdf"), m.mutate("image/png; name=x"), m.pick(2) ? "SGFsbG8=" : m.mutate("SGFsbG8="),
                       m.mutate("<logo@x>")}};
  for (bool keep : {false, true}) {
    auto built = build_message(a, mail, keep);
    // A refusal by the builder is accepted; only a message that was built is judged.
    if (built.ok() && !header_lines_ok(built.value->bytes)) {
      std::string shown;
      for (unsigned char c : mail.subject) {
        char hex[8];
        // Shows control and non-ASCII bytes as escapes, CR as \x0d for instance, so a line break
        // in the subject becomes visible.
        std::snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7F ? "\\x%02x" : "%c", c);
        shown += hex;
      }
      std::fprintf(stderr, "subject: %s\n", shown.c_str());
      return fail("a header line that was not set", mail.subject);
    }
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  FuzzRun run = parse_fuzz_args(argc, argv, 20261215);
  // One mutator serves the whole run, so the input of iteration n depends on the seed and on the
  // iterations before it; starting at n would not give the same input.
  Mutator m{std::mt19937_64(run.seed)};
  return run_fuzz("mime fuzz", run, [&](uint64_t n) {
    // n chooses the target in turn: 0, 3, 6 decode, 1, 4, 7 build summaries and 2, 5, 8 build
    // messages.
    switch (n % 3) {
      case 0: return decoders(m);
      case 1: return summaries(m);
      default: return builder(m);
    }
  });
}
