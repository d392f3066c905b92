// The IMAP response reader: framing, the parsed forms the routes rely on, and
// hostile input that must end in a classified error with bounded memory.
#include <gtest/gtest.h>

#include "mail/imap/parser.h"

namespace {
using namespace quorvel::mail::imap;

// Runs the whole stream through framer and parser under the same limits. A last response without
// its ending stays in the framer and is dropped silently; a ParseFailure goes through to the
// caller.
std::vector<Response> parse_all(const std::string& stream, const Limits& limits = {}) {
  Framer f(limits);
  f.feed(stream);
  std::vector<Response> out;
  while (auto raw = f.next()) out.push_back(parse_response(*raw, limits));
  return out;
}

// Adds the closing CRLF, so callers pass the line without it; a CRLF inside a literal may still be
// part of the line. The size check does not stop the test, so an empty result yields a default
// Response instead of an index past the end.
Response one(const std::string& line) {
  auto all = parse_all(line + "\r\n");
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? Response{} : all[0];
}

TEST(MailImapParser, StatusResponsesAndCodes) {
  auto greeting = one("* OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE] Dovecot ready.");
  EXPECT_EQ(greeting.name, "OK");
  EXPECT_EQ(capability_names(greeting), (std::vector<std::string>{"IMAP4rev1", "LITERAL+", "IDLE"}));
  EXPECT_EQ(greeting.text, "Dovecot ready.");

  auto tagged = one("q7 NO [AUTHENTICATIONFAILED] Authentication failed.");
  EXPECT_EQ(tagged.type, Response::Type::Tagged);
  EXPECT_EQ(tagged.tag, "q7");
  EXPECT_EQ(tagged.code, "AUTHENTICATIONFAILED");

  // The arguments are split at spaces only: 38505, then 304,319:320, then 3956:3958. A UID set
  // stays text, commas and colons included.
  auto copyuid = one("a1 OK [COPYUID 38505 304,319:320 3956:3958] Done");
  EXPECT_EQ(copyuid.code, "COPYUID");
  ASSERT_EQ(copyuid.code_args.size(), 3u);
  EXPECT_EQ(copyuid.code_args[1].text, "304,319:320");

  // A parenthesised list is a single argument, and its flags are that argument's items; `\*`
  // counts as one of the three.
  auto flags = one("* OK [PERMANENTFLAGS (\\Seen \\Deleted \\*)] Limited");
  EXPECT_EQ(flags.code, "PERMANENTFLAGS");
  ASSERT_EQ(flags.code_args.size(), 1u);
  EXPECT_EQ(flags.code_args[0].items.size(), 3u);

  // The value is above 4294967295, so reading it through a 32-bit type would break this check.
  auto modseq = one("* OK [HIGHESTMODSEQ 715194045007] Highest");
  EXPECT_EQ(modseq.code_args.at(0).as_number(), 715194045007ull);

  // Text after the code is not split into values, so the lone bracket must not count as an
  // unbalanced list.
  auto odd = one("* OK [ALERT] free text with ( a bracket");
  EXPECT_EQ(odd.code, "ALERT");
  EXPECT_EQ(odd.text, "free text with ( a bracket");

  auto cont = one("+ go ahead");
  EXPECT_EQ(cont.type, Response::Type::Continuation);
  auto exists = one("* 23 EXISTS");
  EXPECT_EQ(exists.number, 23u);
  EXPECT_EQ(exists.name, "EXISTS");
}

TEST(MailImapParser, ListStatusSearchQuota) {
  // The mailbox name is compared in its encoded form: the reader hands it on as sent and does not
  // decode it.
  auto list = read_list_entry(one(R"(* LIST (\HasNoChildren \Drafts) "/" "Entw&APw-rfe")"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->flags, (std::vector<std::string>{"\\HasNoChildren", "\\Drafts"}));
  EXPECT_EQ(list->delimiter, "/");
  EXPECT_EQ(list->name, "Entw&APw-rfe");
  // NIL means that there is no delimiter and must stay distinct from a delimiter string. The
  // literal's 5 bytes are A, space, quote, B, quote; quotes inside a literal are plain data.
  auto nil_delim = read_list_entry(one("* LIST (\\Noselect) NIL {5}\r\nA \"B\""));
  ASSERT_TRUE(nil_delim);
  EXPECT_FALSE(nil_delim->delimiter);
  EXPECT_EQ(nil_delim->name, "A \"B\"");

  auto status = read_status(one("* STATUS INBOX (MESSAGES 3 UNSEEN 1 UIDNEXT 44 UIDVALIDITY 1700000000 HIGHESTMODSEQ 9)"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->items.size(), 5u);
  EXPECT_EQ(status->items[2], (std::pair<std::string, uint64_t>{"UIDNEXT", 44}));

  // The trailing MODSEQ list goes into its own field and must not add to the numbers.
  auto search = read_search(one("* SEARCH 2 84 882 (MODSEQ 917162500)"));
  ASSERT_TRUE(search);
  EXPECT_EQ(search->numbers, (std::vector<uint32_t>{2, 84, 882}));
  EXPECT_EQ(search->modseq, 917162500u);
  // An answer without numbers is a valid search with no hits, unlike the next case, where one bad
  // token voids the whole answer instead of yielding just the 1.
  EXPECT_TRUE(read_search(one("* SEARCH"))->numbers.empty());
  EXPECT_FALSE(read_search(one("* SEARCH 1 x")));

  // ESEARCH: the ALL set as sent, "" without matches, none for other answers.
  struct EsearchCase {
    const char* line;
    std::optional<std::string> all;
  } esearch[] = {
      {"* ESEARCH (TAG \"q5\") UID ALL 1:9,12", "1:9,12"},
      {"* ESEARCH (TAG \"q5\") UID COUNT 3 ALL 4:6", "4:6"},
      {"* ESEARCH UID ALL 7", "7"},
      {"* ESEARCH (TAG \"q5\") UID", ""},
      {"* ESEARCH (TAG \"q5\") ALL 1:3", std::nullopt},  // sequence numbers, not UIDs
      {"* SEARCH 1 2", std::nullopt},
  };
  // Comparing optionals keeps "" (a UID answer with no matches) apart from nullopt (not a usable
  // answer).
  for (auto& k : esearch) EXPECT_EQ(read_esearch_all(one(k.line)), k.all) << k.line;

  // Resources come in groups of three, name, usage and limit, so six values make two resources and
  // STORAGE has the limit 512.
  auto quota = read_quota(one("* QUOTA \"User quota\" (STORAGE 10 512 MESSAGE 1 100)"));
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->root, "User quota");
  ASSERT_EQ(quota->resources.size(), 2u);
  EXPECT_EQ(quota->resources[0].name, "STORAGE");
  EXPECT_EQ(quota->resources[0].limit, 512u);
}

TEST(MailImapParser, FetchWithBodyStructureAndSections) {
  // multipart/mixed of text/plain and a forwarded message/rfc822 holding
  // multipart/alternative, with extension data on every level.
  std::string bs =
      R"(BODYSTRUCTURE (("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 120 4 NIL NIL NIL NIL))"
      R"(("MESSAGE" "RFC822" ("NAME" "fw.eml") NIL NIL "7BIT" 900 )"
      R"(("Mon, 1 Jan 2024 10:00:00 +0000" "Hi" (("A" NIL "a" "example.org")) NIL NIL NIL NIL NIL NIL "<id@x>"))"
      R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1)("TEXT" "HTML" NIL NIL NIL "7BIT" 20 1) "ALTERNATIVE"))"
      R"( 30 NIL ("ATTACHMENT" ("FILENAME" "fw.eml")) NIL NIL) "MIXED" ("BOUNDARY" "b1") NIL "de" NIL))";
  // The literal size must match its bytes: "From: a" with CRLF is 9 and "Subject: b" with CRLF is
  // 12, together 21. The response goes on right after them, on the same logical line.
  std::string line = "* 12 FETCH (UID 4711 FLAGS (\\Seen $Label1) MODSEQ (12345) RFC822.SIZE 1500 " + bs +
                     " BODY[HEADER.FIELDS (FROM SUBJECT)] {21}\r\nFrom: a\r\nSubject: b\r\n"
                     " BODY[1]<100> \"partial\" BODY[2] NIL)";
  auto f = read_fetch(one(line));
  EXPECT_EQ(f.seq, 12u);
  EXPECT_EQ(f.uid, 4711u);
  EXPECT_EQ(f.flags, (std::vector<std::string>{"\\Seen", "$Label1"}));
  EXPECT_EQ(f.modseq, 12345u);
  ASSERT_TRUE(f.body_structure);
  auto& root = *f.body_structure;
  EXPECT_TRUE(root.multipart);
  EXPECT_EQ(root.subtype, "MIXED");
  EXPECT_EQ(root.params.at(0).second, "b1");
  EXPECT_EQ(root.language, (std::vector<std::string>{"de"}));
  ASSERT_EQ(root.parts.size(), 2u);
  EXPECT_EQ(root.parts[0].lines, 4u);
  auto& msg = root.parts[1];
  EXPECT_EQ(msg.type, "MESSAGE");
  EXPECT_TRUE(msg.envelope);
  EXPECT_EQ(msg.disposition, "ATTACHMENT");
  EXPECT_EQ(msg.disposition_params.at(0).second, "fw.eml");
  // A message/rfc822 part keeps the body of the forwarded mail as its only child, so the two
  // alternatives sit one level further down.
  ASSERT_EQ(msg.parts.size(), 1u);
  EXPECT_EQ(msg.parts[0].subtype, "ALTERNATIVE");
  EXPECT_EQ(msg.parts[0].parts.size(), 2u);
  ASSERT_EQ(f.sections.size(), 3u);
  // The space and brackets within the section belong to its name; splitting there would lose the
  // header list.
  EXPECT_EQ(f.sections[0].name, "BODY[HEADER.FIELDS (FROM SUBJECT)]");
  EXPECT_EQ(f.sections[0].bytes, "From: a\r\nSubject: b\r\n");
  // The number in <100> is the offset at which the partial bytes start.
  EXPECT_EQ(f.sections[1].origin, 100u);
  EXPECT_EQ(f.sections[1].bytes, "partial");
  // NIL leaves the bytes unset, which differs from a section that is present but empty.
  EXPECT_FALSE(f.sections[2].bytes);
}

TEST(MailImapParser, FramerJoinsSplitInput) {
  // The 11 literal bytes are "hello", CRLF and "worl". The CRLF inside them must not end the
  // response, and the UID behind them still belongs to it.
  std::string stream = "* 1 FETCH (UID 5 BODY[] {11}\r\nhello\r\nworl UID 5)\r\n* 2 EXISTS\r\n";
  Framer f;
  std::vector<std::string> got;
  for (char c : stream) {  // one byte at a time: CRLF and literals cut anywhere
    f.feed(std::string_view(&c, 1));
    while (auto raw = f.next()) got.push_back(*raw);
  }
  ASSERT_EQ(got.size(), 2u);
  auto r = read_fetch(parse_response(got[0]));
  EXPECT_EQ(r.sections.at(0).bytes, "hello\r\nworl");
  // Both responses have been taken out, so no byte may be left in the buffer.
  EXPECT_EQ(f.pending(), 0u);
}

TEST(MailImapParser, HostileInputEndsInAClassifiedError) {
  // The inputs below are sized to hit one limit each. The 19,999 search values take about 40,000
  // bytes, under the 65,536 allowed for a line, so the value limit of 10,000 is what stops them;
  // the 5,000 nested brackets likewise fit the line but exceed depth 32.
  Limits small;
  small.max_literal = 1 << 20;
  small.max_line = 64 << 10;
  small.max_response = 2 << 20;
  small.max_depth = 32;
  small.max_values = 10000;
  struct Case {
    // Also selects the NUL case in the checks below, so changing that label changes which check it
    // gets.
    const char* what;
    std::string input;
    std::optional<ParseStatus> status;  // none: framer waits for more (incomplete)
  } cases[] = {
      {"truncated literal", "* 1 FETCH (BODY[] {100}\r\nshort", std::nullopt},
      {"unbalanced open", "* 1 FETCH (UID 5 FLAGS (\\Seen)\r\n", ParseStatus::Malformed},
      {"unbalanced close", "* LIST (\\X)) \"/\" INBOX\r\n", ParseStatus::Malformed},
      {"huge literal size", "* 1 FETCH (BODY[] {99999999999999999999999})\r\n", ParseStatus::TooLarge},
      {"literal over the limit", "* 1 FETCH (BODY[] {2000000}\r\n", ParseStatus::TooLarge},
      {"deep nesting", "* 1 FETCH (BODYSTRUCTURE " + std::string(5000, '(') + std::string(5000, ')') + ")\r\n",
       ParseStatus::TooDeep},
      {"line without end", std::string(70 << 10, 'A'), ParseStatus::TooLarge},
      {"too many values", "* SEARCH" + [] {
         std::string s;
         for (int i = 1; i < 20000; ++i) s += " 1";
         return s;
       }() + "\r\n", ParseStatus::TooLarge},
      {"NUL in a line", std::string("* OK\0x\r\n", 8), std::nullopt},
      {"unterminated string", "* LIST () \"/\" \"INBOX\r\n", ParseStatus::Malformed},
      {"number out of range", "* 99999999999 EXISTS\r\n", ParseStatus::Malformed},
      {"tagged without status", "q1 MAYBE\r\n", ParseStatus::Malformed},
      {"empty line", "\r\n", ParseStatus::Malformed},
      {"literal marker garbage", "* 1 FETCH (BODY[] {12x}\r\n", ParseStatus::Malformed},
      {"unterminated section", "* 1 FETCH (BODY[HEADER UID 1)\r\n", ParseStatus::Malformed},
  };
  for (auto& c : cases) {
    // A new framer for each case, so that leftover bytes cannot spill into the next one.
    Framer f(small);
    std::optional<ParseStatus> got;
    bool incomplete = false;
    try {
      f.feed(c.input);
      bool any = false;
      while (auto raw = f.next()) {
        any = true;
        auto r = parse_response(*raw, small);
        // Some faults show only when the values are interpreted. read_fetch can report them just
        // by throwing, as its result is dropped; read_list_entry returns empty, which is turned
        // into the same exception here.
        if (r.name == "FETCH") read_fetch(r);
        if (r.name == "LIST" && !read_list_entry(r)) throw ParseFailure(ParseStatus::Malformed, "list");
      }
      // Reached only if nothing threw, so a case counts as incomplete when the framer gave out no
      // response and raised no error.
      incomplete = !any;
    } catch (const ParseFailure& e) {
      got = e.status;
    }
    if (c.status) {
      EXPECT_EQ(got, c.status) << c.what;
    } else if (std::string(c.what) == "NUL in a line") {
      // The status text is free text; a NUL there is kept as text, never a crash.
      EXPECT_FALSE(got && *got != ParseStatus::Malformed) << c.what;
    } else {
      EXPECT_TRUE(incomplete) << c.what;
      EXPECT_LE(f.pending(), small.max_response + small.max_line) << c.what;
    }
  }
}

TEST(MailImapParser, BufferStaysBoundedWhileALiteralArrives) {
  Limits l;
  l.max_literal = 1 << 20;
  l.max_response = 2 << 20;
  l.max_line = 1 << 16;
  Framer f(l);
  // The announced size equals max_literal exactly (1 << 20 = 1048576), so this also pins the limit
  // as inclusive.
  f.feed("* 1 FETCH (BODY[] {1048576}\r\n");
  std::string chunk(64 << 10, 'x');
  // 16 chunks of 65536 bytes fill the literal exactly. Even after the last one next() has nothing
  // to give, because the closing bracket and CRLF are still to come.
  for (int i = 0; i < 16; ++i) {
    f.feed(chunk);
    EXPECT_FALSE(f.next());
  }
  f.feed(")\r\n");
  auto raw = f.next();
  ASSERT_TRUE(raw);
  EXPECT_EQ(read_fetch(parse_response(*raw, l)).sections.at(0).bytes->size(), 1u << 20);
  // Feeding past the bound without a whole response is refused.
  Framer g(l);
  g.feed("* 1 FETCH (BODY[] {1048576}\r\n");
  bool refused = false;
  try {
    // 64 chunks make 4 MiB against a response limit of 2 MiB. next() is not called here, so feed()
    // itself has to refuse.
    for (int i = 0; i < 64; ++i) g.feed(chunk);
  } catch (const ParseFailure& e) {
    refused = e.status == ParseStatus::TooLarge;
  }
  EXPECT_TRUE(refused);
}

}  // namespace
