// Deterministic mutation fuzzer of the IMAP response reader (framer, parser
// and typed readers), built with AddressSanitizer and UBSan. It mutates a
// corpus of real-looking server responses with a fixed seed, feeds them in
// random chunks and checks that every input ends in a response or a
// ParseFailure with the framer's buffer inside its bound.
//
//   quorvel-fuzz-imap [--seconds N] [--iterations N] [--seed N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "mail/imap/parser.h"

using namespace quorvel::mail::imap;

namespace {
const std::vector<std::string> kCorpus = {
    "* OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE STARTTLS] ready\r\n",
    "q1 OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE CONDSTORE] Logged in\r\n",
    "* CAPABILITY IMAP4rev1 IDLE LIST-STATUS SPECIAL-USE QUOTA\r\n",
    "* LIST (\\HasNoChildren \\Drafts) \"/\" \"Entw&APw-rfe\"\r\n",
    "* LIST (\\Noselect) NIL {5}\r\nA \"B\"\r\n",
    "* STATUS INBOX (MESSAGES 3 UNSEEN 1 UIDNEXT 44 UIDVALIDITY 17 HIGHESTMODSEQ 9)\r\n",
    "* SEARCH 2 84 882 (MODSEQ 917162500)\r\n",
    "* 12 FETCH (UID 4711 FLAGS (\\Seen $Label) MODSEQ (12345) RFC822.SIZE 1500 BODY[HEADER.FIELDS (FROM)] "
    "{9}\r\nFrom: a\r\n BODY[1]<100> \"partial\" BODY[2] NIL)\r\n",
    "* 1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 12 1 NIL NIL NIL NIL)"
    "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 90 (\"d\" \"s\" ((\"A\" NIL \"a\" \"x\")) NIL NIL NIL NIL NIL NIL "
    "\"<i@x>\") (\"TEXT\" \"HTML\" NIL NIL NIL \"7BIT\" 20 1) 3 NIL (\"ATTACHMENT\" (\"FILENAME\" \"f\")) NIL NIL) "
    "\"MIXED\" (\"BOUNDARY\" \"b\") NIL \"de\" NIL))\r\n",
    "* QUOTA \"User quota\" (STORAGE 10 512 MESSAGE 1 100)\r\n",
    "* QUOTAROOT INBOX \"User quota\"\r\n",
    "a1 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n",
    "* OK [PERMANENTFLAGS (\\Seen \\*)] Limited\r\n",
    "* 23 EXISTS\r\n* 3 EXPUNGE\r\n+ idling\r\n",
    "q9 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
};

struct Mutator {
  std::mt19937_64 rng;
  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }

  std::string mutate(std::string s) {
    int rounds = 1 + static_cast<int>(pick(6));
    for (int r = 0; r < rounds; ++r) {
      size_t at = pick(s.size() + 1);
      switch (pick(10)) {
        case 0:  // flip a byte
          if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
          break;
        case 1:  // insert a special character
          s.insert(at, 1, "(){}[]\"\\ \r\n\0*+~<>"[pick(17)]);
          break;
        case 2:  // delete a range
          if (!s.empty()) s.erase(at < s.size() ? at : s.size() - 1, pick(16));
          break;
        case 3:  // duplicate a range
          if (!s.empty() && at < s.size()) s.insert(at, s.substr(at, pick(64)));
          break;
        case 4: {  // a literal marker of any size
          const char* sizes[] = {"0", "1", "5", "4096", "99999999999999999999", "18446744073709551615", "70000000"};
          s.insert(at, std::string("{") + sizes[pick(7)] + (pick(2) ? "+" : "") + "}\r\n");
          break;
        }
        case 5:  // deep nesting
          s.insert(at, std::string(pick(200), pick(2) ? '(' : ')'));
          break;
        case 6:  // truncate
          s.resize(at);
          break;
        case 7:  // splice two corpus entries
          s.insert(at, kCorpus[pick(kCorpus.size())]);
          break;
        case 8:  // a long run of one byte
          s.insert(at, std::string(pick(4096), "A 1\"("[pick(5)]));
          break;
        default:  // a large number where a small one stands
          s.insert(at, "4294967296");
          break;
      }
    }
    return s;
  }
};

void exercise(const Response& r) {
  (void)capability_names(r);
  (void)read_list_entry(r);
  (void)read_status(r);
  (void)read_search(r);
  (void)read_quota(r);
  if (r.name == "FETCH") (void)read_fetch(r);
}

bool one_input(Mutator& m, const Limits& limits, const std::string& input) {
  Framer f(limits);
  try {
    size_t pos = 0;
    while (pos < input.size()) {
      size_t n = 1 + m.pick(512);
      f.feed(std::string_view(input).substr(pos, n));
      pos += n;
      while (auto raw = f.next()) exercise(parse_response(*raw, limits));
      if (f.pending() > limits.max_response + limits.max_line) {
        std::fprintf(stderr, "framer buffer over its bound: %zu\n", f.pending());
        return false;
      }
    }
  } catch (const ParseFailure&) {
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  FuzzRun run = parse_fuzz_args(argc, argv, 20240101);
  Limits limits;
  limits.max_literal = 1 << 16;
  limits.max_line = 1 << 14;
  limits.max_response = 1 << 17;
  limits.max_depth = 48;
  limits.max_values = 5000;
  Mutator m{std::mt19937_64(run.seed)};
  return run_fuzz("imap parser fuzz", run, [&](uint64_t) {
    std::string input = m.mutate(kCorpus[m.pick(kCorpus.size())]);
    return one_input(m, limits, input);
  });
}
