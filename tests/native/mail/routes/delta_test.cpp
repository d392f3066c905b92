// The delta synchronisation: UID set texts, the sync token and the planning as
// tables of pure cases, then the route "delta" end to end against Dovecot
// (with and without CONDSTORE) and against a scripted server for what Dovecot
// will not do on demand (a summary that does not come back).
#include "mail_route_support.h"

#include "mail/routes/summary_fetch.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;

// Both ends are inclusive, so range_up(1, 3) gives 1, 2, 3, and a from above to gives an empty
// vector. The order is ascending, the opposite of the newest-first lists that range_down gives as
// expected deliveries below.
std::vector<uint32_t> range_up(uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  for (uint32_t u = from; u <= to; ++u) out.push_back(u);
  return out;
}

// ---- UID sets ----

TEST(UidSets, WriterSortsDeduplicatesAndRuns) {
  // In {7, 3, 4, 5, 9, 4} the second 4 drops out after sorting and 3, 4, 5 join into "3:5". Two
  // neighbours are already written as a range, as "1:2" shows. The pair ending in 4294967295 is
  // the highest a uint32_t holds, where a run check that adds one to the last UID would wrap to 0.
  struct Case {
    std::vector<uint32_t> in;
    const char* out;
  } cases[] = {
      {{}, ""},
      {{5, 5}, "5"},
      {{1, 2}, "1:2"},
      {{4294967295u, 4294967294u}, "4294967294:4294967295"},
      {{7, 3, 4, 5, 9, 4}, "3:5,7,9"},
      {{42}, "42"},
  };
  for (auto& c : cases) EXPECT_EQ(uid_set_string(c.in), c.out);
  // The record called none never gets a UID and must leave no trace in the set. The other two
  // arrive as 9, 8 and come out as the run "8:9".
  imap::FetchRecord a, b, none;
  a.uid = 9;
  b.uid = 8;
  EXPECT_EQ(uid_set_of_records({a, none, b}), "8:9");
}

TEST(UidSets, ReaderKeepsOrderAndNamesTheBadPiece) {
  // A reversed range is expanded upwards, so "3:1,5" reads as 1, 2, 3, 5, while duplicates stay,
  // as in "1,1". The reader is therefore no exact inverse of the writer, which sorts and removes
  // them. It also takes "+7", a form that decode_delta_state refuses inside a token.
  struct Ok {
    const char* in;
    std::vector<uint32_t> out;
  } oks[] = {{"", {}}, {"3:1,5", {1, 2, 3, 5}}, {"+7", {7}}, {"1,1", {1, 1}}, {"9:7", {7, 8, 9}}};
  for (auto& c : oks) {
    auto r = parse_uid_set(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r.value, c.out) << c.in;
  }
  // The error quotes the failing piece exactly as it stood between the commas. For "1,,2" and "1,"
  // that piece is empty, so the message ends after the colon and blank. 4294967296 fails because
  // it is one more than a uint32_t can hold.
  struct Bad {
    const char* in;
    const char* piece;
  } bads[] = {{" 1", " 1"}, {"1,,2", ""}, {"1:2:3", "1:2:3"}, {"-1", "-1"}, {"4294967296", "4294967296"},
              {"1,", ""},   {"a", "a"},   {"5:", "5:"}};
  for (auto& c : bads) {
    auto r = parse_uid_set(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error, bad_request(std::string("Ungültige UID-Menge: ") + c.piece)) << c.in;
  }
}

// The limit counts UIDs across the whole set, not per piece: 1:1000000 gives 1,000,000 and
// 2000000:3000000 gives 1,000,001, together exactly 2,000,001. One more single UID, the 7 below,
// is already too many.
TEST(UidSets, ReaderLimitIsTwoMillionAndOne) {
  EXPECT_EQ(parse_uid_set("1:2000001").value->size(), 2000001u);
  EXPECT_EQ(parse_uid_set("1:2000002").error, bad_request("UID-Menge zu groß"));
  auto two_pieces = parse_uid_set("1:1000000,2000000:3000000");
  ASSERT_TRUE(two_pieces.ok());
  EXPECT_EQ(two_pieces.value->size(), 2000001u);
  EXPECT_EQ(parse_uid_set("1:1000000,2000000:3000000,7").error, bad_request("UID-Menge zu groß"));
  // The running count stops the set before the piece that crosses the limit is expanded.
  EXPECT_EQ(parse_uid_set("1:2000000,1:4294967295").error, bad_request("UID-Menge zu groß"));
}

// ---- the token ----

FlagMap flags_of(const std::vector<uint32_t>& uids, bool seen = true) {
  // All UIDs share one seen state and none is flagged. In the window cases this means "s" lists
  // every UID of the window and "f" has to stay empty.
  FlagMap m;
  for (uint32_t u : uids) m[u] = FlagState{seen, false};
  return m;
}

// The window reaches down to the floor here: 393 to 500 are 108 messages, 502 is one and 510 to
// 899 are 390, so 499 entries fit into the limit of 500. Pending 900 has no flag entry and is
// passed over without ending the window. 881 to 899 are unseen and so missing from "s", which
// stops at 880, and 515 alone is flagged.
TEST(DeltaToken, WritesTheDocumentedExample) {
  std::vector<uint32_t> current = range_up(1, 500);
  current.push_back(502);
  for (uint32_t u = 510; u <= 900; ++u) current.push_back(u);
  FlagMap flags;
  for (uint32_t u : current)
    if (u >= 393 && u != 900) flags[u] = FlagState{!(u >= 881 && u <= 899), u == 515};
  std::vector<uint32_t> pending{900};
  EXPECT_EQ(encode_delta_state("42", current, pending, flags, 500, 393, 88231),
            R"({"v":2,"uv":"42","u":"1:500,502,510:900","p":"900","w":393,"s":"393:500,502,510:880","f":"515","m":393,"ms":"88231"})");
  // Without HIGHESTMODSEQ there is no "ms" key at all.
  auto plain = json::parse(encode_delta_state("42", current, pending, flags, 500, 393, std::nullopt));
  EXPECT_FALSE(plain.contains("ms"));
}

// The window is built from the newest UID downwards and stops at the floor, at the limit or at the
// first UID that has no flag entry and is not pending. With 600 messages and a limit of 500 it
// starts at 600 - 500 + 1 = 101. With 7 missing from ten entries it starts at 8. If the newest UID
// itself has no entry, w is 0, which means no window.
TEST(DeltaToken, WindowRules) {
  struct Case {
    const char* what;
    std::vector<uint32_t> current, pending;
    FlagMap flags;
    uint32_t floor;
    uint32_t w;
    const char* s;
  } cases[] = {
      {"newest without entry: no window", range_up(1, 10), {}, flags_of(range_up(1, 9)), 1, 0, ""},
      {"600 delivered, window of 500", range_up(1, 600), {}, flags_of(range_up(1, 600)), 1, 101, "101:600"},
      {"pending and below floor stay out", range_up(1, 10), {10, 8}, flags_of(range_up(1, 10)), 5, 5, "5:7,9"},
      {"the first gap ends the window", range_up(1, 10), {}, [] {
         auto m = flags_of(range_up(1, 10));
         m.erase(7);
         return m;
       }(),
       1, 8, "8:10"},
      {"empty flag map", range_up(1, 3), {}, {}, 1, 0, ""},
  };
  for (auto& c : cases) {
    auto t = json::parse(encode_delta_state("7", c.current, c.pending, c.flags, 500, c.floor, std::nullopt));
    EXPECT_EQ(t["w"], c.w) << c.what;
    EXPECT_EQ(t["s"], c.s) << c.what;
    EXPECT_EQ(t["f"], "") << c.what;
  }
}

// A round trip over both flags: 8 is seen and flagged, 9 only flagged, 10 only seen, so "s" is
// "8,10" and "f" is "8:9". The modification sequence is the largest 64-bit value; it travels as
// text because a JSON reader that holds numbers as doubles would round it.
TEST(DeltaToken, ReadsBackWhatItWrote) {
  FlagMap flags{{8, {true, true}}, {9, {false, true}}, {10, {true, false}}};
  std::vector<uint32_t> current{1, 2, 3, 8, 9, 10, 11};
  std::vector<uint32_t> pending{11};
  auto text = encode_delta_state("3857529045", current, pending, flags, 500, 8, 18446744073709551615ull);
  auto st = decode_delta_state(text);
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, (DeltaState{"3857529045", "1:3,8:11", "11", "8,10", "8:9", "18446744073709551615", 8, 8, {}}));
  // The folder mark goes last and reads back; a mark that does not fit is dropped, not the token.
  auto marked = encode_delta_state("9", current, pending, flags, 500, 8, std::nullopt, FolderMark{12, 7});
  EXPECT_EQ(marked.substr(marked.find(",\"m\":")), R"(,"m":8,"n":12,"x":7})");
  EXPECT_EQ(decode_delta_state(marked)->mark, (FolderMark{12, 7}));
  // Each of these marks is unusable for another reason: x is missing, n is a string, n is
  // negative, or the token has version 1. All four must still decode, since losing the mark costs
  // one full listing while losing the token would mean a first sync.
  for (const char* t : {R"({"v":2,"uv":"9","u":"1","n":12})", R"({"v":2,"uv":"9","u":"1","n":"12","x":7})",
                        R"({"v":2,"uv":"9","u":"1","n":-1,"x":7})", R"({"v":1,"uv":"9","u":"1","n":12,"x":7})"}) {
    auto read = decode_delta_state(std::string(t));
    ASSERT_TRUE(read) << t;
    EXPECT_FALSE(read->mark) << t;
  }
}

TEST(DeltaToken, DecodeRefusesAnythingDoubtful) {
  const std::string ok = R"({"v":2,"uv":"1","u":"1:5","p":"","w":1,"s":"","f":"","m":1})";
  ASSERT_TRUE(decode_delta_state(ok));
  // The decoder is stricter than parse_uid_set on the set texts: "+1" and blanks are refused here.
  // It also wants real integers, so 2.0 and 1.5 fail, and it refuses a key that occurs twice
  // instead of letting one value win. Eleven digits are too many for a UID, whereas ten digits
  // pass even when the value is out of range, which the next test checks.
  const char* refused[] = {
      R"({"v":3,"uv":"1","u":"1"})",
      R"({"v":"2","uv":"1","u":"1"})",
      R"({"v":2,"uv":"1","u":"1","w":-1})",
      R"({"v":2,"uv":"1","u":"1","w":1.5})",
      R"({"v":2.0,"uv":"1","u":"1"})",
      R"({"v":2,"uv":"1","u":"1","m":4294967296})",
      R"({"v":2,"uv":"1","u":null})",
      R"({"v":2,"uv":"1"})",
      R"({"v":2,"uv":"","u":"1"})",
      R"({"uv":"1","u":"1"})",
      R"({"v":2,"uv":"1","u":"1","s":"1, 2"})",
      R"({"v":2,"uv":"1","u":"1,"})",
      R"({"v":2,"uv":"1","u":"1","u":"2"})",
      R"({"v":2,"uv":"1","u":"+1"})",
      R"({"v":2,"uv":"1","u":"1:2:3"})",
      R"({"v":2,"uv":"1","u":"12345678901"})",
      R"({"v":2,"uv":1,"u":"1"})",
      R"({"v":2,"uv":"1","u":"1","p":["1"]})",
      R"({"v":2,"uv":"1","u":"1"} x)",
      R"([{"v":2,"uv":"1","u":"1"}])",
      R"("text")",
      "{\"v\":2,\"uv\":\"1\",\"u\":\"1\"",
      "",
  };
  for (auto* t : refused) EXPECT_FALSE(decode_delta_state(std::string(t))) << t;
  EXPECT_FALSE(decode_delta_state(std::nullopt));
}

TEST(DeltaToken, DecodeIsLenientWhereHarmless) {
  // Unknown keys (of any shape), blanks around the object, a broken ms, a version-1 token.
  auto extra = decode_delta_state(std::string(R"( {"v":2,"x":{"y":[1,{"z":null}]},"uv":"9","u":"1","ms":"12a"} )") +
                                  "\r\n\t");
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->ms);
  EXPECT_FALSE(decode_delta_state(std::string(R"({"v":2,"uv":"9","u":"1","ms":""})"))->ms);
  // From a version 1 token only uv, u and ms are taken over. Its p, w, s and m are present in the
  // text but read as empty or 0, so there is no window and nothing counts as pending.
  auto v1 = decode_delta_state(std::string(R"({"v":1,"uv":"9","u":"1:3","p":"2","w":2,"s":"3","m":2,"ms":"77"})"));
  ASSERT_TRUE(v1);
  EXPECT_EQ(*v1, (DeltaState{"9", "1:3", "", "", "", "77", 0, 0, {}}));
  // A null in an optional field counts as an absent one. The same null in the required "u" makes
  // the whole token unreadable, as the list of refused tokens shows.
  auto nulls = decode_delta_state(std::string(R"({"v":2,"uv":"9","u":"1","p":null,"w":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->w, 0u);
  // Syntax only: values are range-checked later, by planning.
  EXPECT_TRUE(decode_delta_state(std::string(R"({"v":2,"uv":"9","u":"0"})")));
  EXPECT_TRUE(decode_delta_state(std::string(R"({"v":2,"uv":"9","u":"9999999999"})")));
  // Size limit: a token of 4,000,001 bytes is refused unread.
  std::string big = R"({"v":2,"uv":"9","u":"1","pad":")";
  // The subtraction of 2 leaves room for the closing quote and brace, so the text is exactly
  // kMaxTokenBytes long. The extra byte below goes in before those two characters and keeps the
  // JSON valid, which leaves the size as the only reason for the refusal.
  big += std::string(kMaxTokenBytes - big.size() - 2, 'a') + "\"}";
  ASSERT_EQ(big.size(), kMaxTokenBytes);
  EXPECT_TRUE(decode_delta_state(big));
  big.insert(big.size() - 2, "a");
  EXPECT_FALSE(decode_delta_state(big));
}

// ---- planning ----

DeltaState token(const std::string& uv, const std::string& u, const std::string& p, uint32_t m, uint32_t w = 0,
                 const std::string& s = "", const std::string& f = "") {
  // Mind the order: this helper takes m before w, while DeltaState holds w before m. Both are
  // uint32_t, so swapped values would compile without a word. The modification sequence and the
  // folder mark stay unset.
  return DeltaState{uv, u, p, s, f, std::nullopt, w, m, {}};
}

// Planning splits the folder into UIDs to deliver (added), UIDs whose flags are to be checked
// again (known) and UIDs that went (removed). The first sync of 800 messages takes the newest 500,
// so the floor is 301; later plans keep the token's floor even when the folder grows. Pending UIDs
// were never delivered, so they are not reported as removed: with "1:4" known and 2 pending, an
// emptied folder removes 1, 3 and 4. Added is not capped here; the route delivers a backlog in
// steps.
TEST(DeltaPlanning, Table) {
  auto folder = range_up(1, 805);
  folder.erase(std::find(folder.begin(), folder.end(), 700));
  struct Case {
    const char* what;
    std::optional<DeltaState> prev;
    std::vector<uint32_t> current;
    std::vector<uint32_t> added, removed, known;
    uint32_t floor;
    bool full;
  } cases[] = {
      {"first sync", std::nullopt, range_up(1, 800), range_down(800, 301), {}, {}, 301, true},
      {"first sync of an empty folder", std::nullopt, {}, {}, {}, {}, 0, true},
      {"new mail and one expunged", token("7", "1:800", "", 301), folder, range_down(805, 801), {700},
       [] {
         auto k = range_down(800, 301);
         k.erase(std::find(k.begin(), k.end(), 700));
         return k;
       }(),
       301, false},
      {"UIDVALIDITY changed", token("6", "1:5", "4", 1), range_up(1, 3), {3, 2, 1}, {1, 2, 3, 5}, {}, 1, true},
      {"pending still there comes again, gone pending is silent", token("7", "1:10", "9:10", 1), range_up(1, 9),
       {9}, {}, range_down(8, 1), 1, false},
      {"old UID below the floor that went is removed", token("7", "1:10", "", 5), range_up(2, 10), {}, {1},
       range_down(10, 5), 5, false},
      {"empty folder with a token", token("7", "1:4", "2", 1), {}, {}, {1, 3, 4}, {}, 1, false},
      {"1200 new messages are all planned", token("7", "1:10", "", 1), range_up(1, 1210), range_down(1210, 11), {},
       range_down(10, 1), 1, false},
  };
  for (auto& c : cases) {
    auto r = plan_delta(c.prev, "7", c.current, 500);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error.message;
    EXPECT_EQ(r.value->added, c.added) << c.what;
    EXPECT_EQ(r.value->removed, c.removed) << c.what;
    EXPECT_EQ(r.value->known, c.known) << c.what;
    EXPECT_EQ(r.value->floor, c.floor) << c.what;
    EXPECT_EQ(r.value->full, c.full) << c.what;
  }
  // decode_delta_state lets a ten-digit number through, so the range check happens here. Only the
  // piece that fails is named, not the whole set.
  auto bad = plan_delta(token("7", "1,9999999999", "", 1), "7", {1}, 500);
  EXPECT_EQ(bad.error, bad_request("Ungültige UID-Menge: 9999999999"));
}

TEST(DeltaPlanning, ChangedAndWindowFlags) {
  // Window from 5: 5 and 6 were seen, 6 flagged.
  auto prev = token("7", "1:8", "", 1, 5, "5:6", "6");
  // 5 and 7 are the quiet entries. 5 is seen in both states, and 7 lies inside the window but in
  // neither list, which counts as unseen and unflagged, just as it is now.
  FlagMap now{{4, {true, false}}, {5, {true, false}}, {6, {true, false}}, {7, {false, false}}, {8, {true, false}}};
  // 4 lies below the window (always re-delivered), 6 lost its flag, 8 was not seen before.
  EXPECT_EQ(*changed_flags(prev, now).value, (std::vector<uint32_t>{4, 6, 8}));
  EXPECT_EQ(*changed_flags(std::nullopt, now).value, (std::vector<uint32_t>{4, 5, 6, 7, 8}));
  auto no_window = token("7", "1:8", "", 1);
  EXPECT_EQ(changed_flags(no_window, now).value->size(), 5u);
  std::vector<uint32_t> recheck{8, 6, 5, 4};
  // The old flags are rebuilt from the token alone: 6 is in both lists, 5 only in "s", and 8 in
  // neither, so it comes back as unseen and unflagged. 4 is below the window, where the token
  // knows nothing, and is left out instead of being guessed.
  EXPECT_EQ(*window_flags(prev, recheck).value,
            (FlagMap{{5, {true, false}}, {6, {true, true}}, {8, {false, false}}}));
  EXPECT_TRUE(window_flags(no_window, recheck).value->empty());
  auto broken = token("7", "1:8", "", 1, 5, "5:9999999999");
  EXPECT_EQ(changed_flags(broken, now).error, bad_request("Ungültige UID-Menge: 5:9999999999"));
  EXPECT_FALSE(window_flags(broken, recheck).ok());
}

// ---- the route against Dovecot ----

struct DeltaDovecot : ::testing::TestWithParam<const char*> {
  // The parameter picks the server variant, "full" or "lean", and is also what condstore()
  // compares. Expectations that depend on the variant have to go through condstore().
  Dovecot& server = dovecot(GetParam());
  bool condstore() const { return std::string(GetParam()) == "full"; }
  Account account() { return account_for(server.tls_port(), true); }
  void TearDown() override { run(mail_forget(account())); }
  // Without tok the body has no "token" key at all; an empty string is still sent as a token,
  // which is a different case for the route. A failed call is recorded but does not stop the test:
  // the caller then goes on with a null JSON value.
  json delta(const std::string& path, const std::optional<std::string>& tok = std::nullopt) {
    json body{{"path", path}};
    if (tok) body["token"] = *tok;
    auto r = route("delta", body, account());
    EXPECT_TRUE(r.ok()) << r.error.message;
    return r.ok() ? *r.value : json();
  }
  // These counters run over the whole raw log, which keeps growing during a test. Only the
  // difference between two readings says something about a single call.
  size_t fetches_sent() { return count_of(rawlog_in(server), " UID FETCH "); }
  size_t searches_sent() { return count_of(rawlog_in(server), " UID SEARCH "); }
  // A listing has one of two forms, with or without RETURN (ALL). Neither search text contains the
  // other, so no command is counted twice, and a plain search for DELETED matches neither.
  size_t full_listings() {
    auto log = rawlog_in(server);
    return count_of(log, "UID SEARCH UNDELETED") + count_of(log, "UID SEARCH RETURN (ALL) UNDELETED");
  }
  // The leading blank keeps UNSELECT out of the count, which matters because the quiet call with
  // CONDSTORE may send one and must still show no SELECT.
  size_t selects_sent() { return count_of(rawlog_in(server), " SELECT "); }
};

// The steps form one chain: each call hands in the token of the call before, so a wrong token
// early on shows up in the later expectations. The numbers of FETCH, SEARCH and SELECT commands
// are checked for the quiet call only.
TEST_P(DeltaDovecot, FirstSyncIncrementalSyncAndQuietCalls) {
  OtherClient other(account());
  other.cmd("CREATE \"Sync800\"");
  other.append("\"Sync800\"", 1, 800, "(\\Seen)");

  auto first = delta("Sync800");
  EXPECT_EQ(upserted_uids(first), range_down(800, 301));
  EXPECT_TRUE(first["removed"].empty());
  EXPECT_EQ(first["upserted"][0]["subject"], "Nachricht 800");
  EXPECT_EQ(first["upserted"][0]["preview"], "Text 800");
  EXPECT_EQ(first["upserted"][0]["seen"], true);
  auto tok = json::parse(first["token"].get<std::string>());
  // The keys are compared as a sequence, so their order in the token is part of what is tested,
  // not only their presence. "ms" stands between "m" and the folder mark and exists only with
  // CONDSTORE.
  std::vector<std::string> keys;
  for (auto& [k, v] : tok.items()) keys.push_back(k);
  std::vector<std::string> expected_keys{"v", "uv", "u", "p", "w", "s", "f", "m"};
  if (condstore()) expected_keys.push_back("ms");
  expected_keys.insert(expected_keys.end(), {"n", "x"});
  EXPECT_EQ(keys, expected_keys);
  // The mark after the first sync: n is the next UID the folder will give out and x the number of
  // messages in it, all 800 and not just the 500 delivered.
  EXPECT_EQ(tok["n"], 801);
  EXPECT_EQ(tok["x"], 800);
  EXPECT_EQ(tok["u"], "1:800");
  EXPECT_EQ(tok["m"], 301);
  EXPECT_EQ(tok["w"], 301);

  // Another client expunges 700 and five messages arrive.
  other.cmd("SELECT \"Sync800\"");
  other.cmd("UID STORE 700 +FLAGS.SILENT (\\Deleted)");
  other.cmd("EXPUNGE");
  // The two numbers are the first message number and how many to append. No flags are passed this
  // time, so the new messages arrive unseen, in contrast to the first 800.
  other.append("\"Sync800\"", 801, 5);
  auto second = delta("Sync800", first["token"].get<std::string>());
  EXPECT_EQ(upserted_uids(second), range_down(805, 801));
  EXPECT_EQ(removed_uids(second), std::vector<uint32_t>{700});
  EXPECT_EQ(second["upserted"][0]["seen"], false);

  // Nothing changed: with CONDSTORE one STATUS (after an UNSELECT on the
  // pooled session that has the folder open) and no SELECT, and the token comes back
  // as it was; without it a SELECT, one search for deleted mail and one flag FETCH.
  size_t before = fetches_sent(), searches = searches_sent(), selects = selects_sent();
  auto quiet = delta("Sync800", second["token"].get<std::string>());
  EXPECT_TRUE(quiet["upserted"].empty());
  EXPECT_TRUE(quiet["removed"].empty());
  EXPECT_EQ(fetches_sent() - before, condstore() ? 0u : 1u);
  EXPECT_EQ(searches_sent() - searches, condstore() ? 0u : 1u);
  EXPECT_EQ(selects_sent() - selects, condstore() ? 0u : 1u);
  if (condstore()) {
    EXPECT_EQ(quiet["token"], second["token"]);
  }

  // A flag changed by the other client comes first, before new mail.
  other.cmd("UID STORE 790 +FLAGS.SILENT (\\Flagged)");
  other.append("\"Sync800\"", 806, 1);
  auto flagged = delta("Sync800", quiet["token"].get<std::string>());
  // The order matters: 790 is known mail with a changed flag and stands before 806, although newly
  // added mail alone would be sorted newest first.
  EXPECT_EQ(upserted_uids(flagged), (std::vector<uint32_t>{790, 806}));
  EXPECT_EQ(flagged["upserted"][0]["flagged"], true);
  auto again = delta("Sync800", flagged["token"].get<std::string>());
  EXPECT_TRUE(again["upserted"].empty());
}

// Each change by another client is seen on the next call; only an expunge
// (which the counts reveal but cannot place) lists every UID again. A token
// written before the folder mark existed still works, with one full listing.
TEST_P(DeltaDovecot, ChangesAreSeenWithoutListingEveryUid) {
  OtherClient other(account());
  other.cmd("CREATE \"Marken\"");
  other.append("\"Marken\"", 1, 50, "(\\Seen)");
  other.cmd("SELECT \"Marken\"");
  auto first = delta("Marken");
  ASSERT_EQ(upserted_uids(first), range_down(50, 1));
  std::string tok = first["token"].get<std::string>();
  // The rows build on each other, since every step starts from the token of the one before and
  // from the folder as it was left. A row moved or taken out changes the UIDs and counts that the
  // later rows expect.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<uint32_t> upserted, removed;
    bool full;
  } steps[] = {
      {"new mail", [&] { other.append("\"Marken\"", 51, 2); }, {52, 51}, {}, false},
      {"flag change", [&] { other.cmd("UID STORE 45 +FLAGS.SILENT (\\Flagged)"); }, {45}, {}, false},
      // The pooled session has another folder open: the check asks without opening this one.
      {"flag change while another folder is open",
       [&] {
         other.cmd("UID STORE 46 +FLAGS.SILENT (\\Flagged)");
         delta("INBOX");
       },
       {46}, {}, false},
      {"marked deleted", [&] { other.cmd("UID STORE 40 +FLAGS.SILENT (\\Deleted)"); }, {}, {40}, false},
      // Without CONDSTORE the search for deleted mail cannot tell which came back.
      {"undeleted again", [&] { other.cmd("UID STORE 40 -FLAGS.SILENT (\\Deleted)"); }, {40}, {}, !condstore()},
      {"expunged",
       [&] {
         other.cmd("UID STORE 10 +FLAGS.SILENT (\\Deleted)");
         other.cmd("EXPUNGE");
       },
       {}, {10}, true},
      {"expunged and new mail",
       [&] {
         // The hard case for the folder mark: one message goes and one arrives, so the count is 51
         // before and after. Only together with the next UID, which moves from 53 to 54, does it
         // show that something was expunged.
         other.cmd("UID STORE 11 +FLAGS.SILENT (\\Deleted)");
         other.cmd("EXPUNGE");
         other.append("\"Marken\"", 53, 1);
       },
       {53}, {11}, true},
      {"nothing", [] {}, {}, {}, false},
      {"nothing while another folder is open", [&] { delta("INBOX"); }, {}, {}, false},
  };
  for (auto& step : steps) {
    step.change();
    // Read after the change and not before it, because some changes call delta("INBOX")
    // themselves, and a listing of that folder must not be charged to the call under test.
    size_t listings = full_listings();
    auto r = delta("Marken", tok);
    EXPECT_EQ(upserted_uids(r), step.upserted) << step.what;
    EXPECT_EQ(removed_uids(r), step.removed) << step.what;
    EXPECT_EQ(full_listings() - listings, step.full ? 1u : 0u) << step.what;
    // This check is tied to the exact text of the row. The step with another folder open has a
    // longer name and is not covered by it.
    if (std::string(step.what) == "flag change") {
      EXPECT_EQ(r["upserted"][0]["flagged"], true);
    }
    tok = r["token"].get<std::string>();
  }
  // The same token as it was written before it carried the folder mark.
  auto old = json::parse(tok);
  old.erase("n");
  old.erase("x");
  size_t listings = full_listings();
  auto again = delta("Marken", old.dump());
  EXPECT_TRUE(again["upserted"].empty());
  EXPECT_TRUE(again["removed"].empty());
  EXPECT_EQ(full_listings() - listings, 1u);
  // The mark is back in the new token, so the full listing is paid only once. 51 is the 50 first
  // messages plus 51, 52 and 53, less the expunged 10 and 11.
  EXPECT_EQ(json::parse(again["token"].get<std::string>())["x"], 51);
}

// On a new UIDVALIDITY, plan_delta lists every delivered UID of the old folder as removed, also
// those in use again. The route must take out the ones it delivers in the same answer; otherwise
// the page could drop the new messages 1 to 3 along with the old ones.
TEST_P(DeltaDovecot, UidValidityChangeStartsOverWithoutDroppingNewMail) {
  OtherClient other(account());
  other.cmd("CREATE \"Neu\"");
  other.append("\"Neu\"", 1, 6);
  auto first = delta("Neu");
  ASSERT_EQ(upserted_uids(first), range_down(6, 1));
  // The folder is replaced: same name, new UIDVALIDITY, UIDs 1 to 3 again.
  other.cmd("DELETE \"Neu\"");
  other.cmd("CREATE \"Neu\"");
  // The message numbers start at 101 while the UIDs start at 1 again. The subject therefore tells
  // a new message from the old one with the same UID.
  other.append("\"Neu\"", 101, 3);
  auto next = delta("Neu", first["token"].get<std::string>());
  EXPECT_EQ(upserted_uids(next), range_down(3, 1));
  EXPECT_EQ(next["upserted"][0]["subject"], "Nachricht 103");
  // 1 to 3 name new messages now: they are delivered, not removed.
  EXPECT_EQ(removed_uids(next), (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_NE(json::parse(next["token"].get<std::string>())["uv"], json::parse(first["token"].get<std::string>())["uv"]);
}

TEST_P(DeltaDovecot, BadTokensStartOverAndBacklogsArriveInSteps) {
  OtherClient other(account());
  other.cmd("CREATE \"Stau\"");
  other.append("\"Stau\"", 1, 2);
  auto first = delta("Stau");
  ASSERT_EQ(upserted_uids(first), range_down(2, 1));
  // The crafted tokens below need the folder's real UIDVALIDITY. With another value the sync would
  // start over for that reason, and the broken UID sets would not be what is tested.
  std::string uv = json::parse(first["token"].get<std::string>())["uv"];
  // Garbled, unexpandable or empty: a first sync, never a 400.
  for (std::string bad : {std::string("{kaputt"), R"({"v":2,"uv":")" + uv + R"(","u":"1,9999999999"})",
                          R"({"v":2,"uv":")" + uv + R"(","u":"1:2","w":1,"s":"1:9999999999"})", std::string()}) {
    // The texts fail at different stages: "{kaputt" and the empty string do not decode, 9999999999
    // in "u" fails in planning, and the same number in "s" fails when the window is read. Nothing
    // can be said about earlier deliveries then, so removed is empty.
    auto r = delta("Stau", bad);
    EXPECT_EQ(upserted_uids(r), range_down(2, 1)) << bad;
    EXPECT_TRUE(r["removed"].empty());
  }
  // 1200 new messages: the newest 1000 now, the other 200 on the next call.
  other.append("\"Stau\"", 3, 1200);
  // The folder now holds UIDs 1 to 1202, with 3 to 1202 new. The newest 1000 are 1202 down to 203,
  // and the 200 left over go into "p" as "3:202", which brings them back on the next call.
  auto big = delta("Stau", first["token"].get<std::string>());
  EXPECT_EQ(upserted_uids(big), range_down(1202, 203));
  EXPECT_EQ(json::parse(big["token"].get<std::string>())["p"], "3:202");
  auto rest = delta("Stau", big["token"].get<std::string>());
  EXPECT_EQ(upserted_uids(rest), range_down(202, 3));
  EXPECT_TRUE(rest["removed"].empty());
  EXPECT_EQ(json::parse(rest["token"].get<std::string>())["p"], "");
}

TEST_P(DeltaDovecot, BodyErrorsAndEmptyFolder) {
  // The first two cases share one message: a body without a path and an empty path are both a
  // missing field. A path of 1001 characters is refused as a bad request, while a well-formed name
  // that does not exist gets as far as the server and comes back as a server error.
  auto a = account();
  EXPECT_EQ(route("delta", json::array(), a).error, bad_request("Feld „path“ fehlt"));
  EXPECT_EQ(route("delta", json{{"path", ""}}, a).error, bad_request("Feld „path“ fehlt"));
  EXPECT_EQ(route("delta", json{{"path", std::string(1001, 'x')}}, a).error, bad_request("Ungültiger Ordner"));
  EXPECT_EQ(route("delta", json{{"path", "Nirgends"}}, a).error,
            server_error("Ordner Nirgends konnte nicht geöffnet werden"));
  OtherClient other(a);
  other.cmd("CREATE \"Leer\"");
  size_t searches = count_of(rawlog_in(server), "UID SEARCH");
  // A token that is no JSON string counts as none.
  auto answered = route("delta", json{{"path", "Leer"}, {"token", 7}}, a);
  ASSERT_TRUE(answered.ok()) << answered.error.message;
  json empty = *answered.value;
  EXPECT_TRUE(empty["upserted"].empty());
  auto tok = json::parse(empty["token"].get<std::string>());
  EXPECT_EQ(tok["u"], "");
  EXPECT_EQ(tok["m"], 0);
  // An empty folder is answered without any search. An equal count proves this even though the
  // test never looks at the commands themselves.
  EXPECT_EQ(count_of(rawlog_in(server), "UID SEARCH"), searches);
}

// Every TEST_P above runs once per name. condstore() is true for "full" only, so a further variant
// would be held to the expectations for a server without CONDSTORE.
INSTANTIATE_TEST_SUITE_P(Variants, DeltaDovecot, ::testing::Values("full", "lean"));

// ---- summary fetch and Message-ID lookup against Dovecot ----

TEST(SummaryFetch, ChunksPreviewsAndDraftLookup) {
  auto& server = dovecot("full");
  auto a = account_for(server.tls_port(), true);
  OtherClient seed(a);
  seed.cmd("CREATE \"Viele\"");
  seed.append("\"Viele\"", 1, 250);
  OtherClient reader(a);
  auto& s = reader.session();
  ASSERT_TRUE(run(select_folder(s, "Viele", true)).ok());
  auto uids = range_up(1, 250);
  uids.push_back(9999);  // gone or never there: simply absent
  // Readings before the call, to be compared afterwards. "(UID BODY.PEEK[" matches only a FETCH
  // that asks for a body part right after the UID, which is the form of a separate preview
  // request.
  size_t summaries = count_of(rawlog_in(server), "BODYSTRUCTURE"), previews = count_of(rawlog_in(server), "BODY.PEEK[1]<0.2048>");
  size_t separate_previews = count_of(rawlog_in(server), "(UID BODY.PEEK[");
  auto got = run(fetch_summaries(s, uids));
  ASSERT_TRUE(got.ok()) << got.error.message;
  EXPECT_EQ(got.value->size(), 250u);
  EXPECT_EQ(got.value->at(250).preview, "Text 250");
  EXPECT_EQ(got.value->at(1).subject, "Nachricht 1");
  // This has to be an ASSERT, because the next line dereferences the optional sender.
  ASSERT_TRUE(got.value->at(1).from);
  EXPECT_EQ(got.value->at(1).from->address, "absender@example.test");
  EXPECT_EQ(got.value->at(1).message_id, "<m1@example.test>");
  // 100, 100 and 50 UIDs; each chunk's FETCH brings the previews of text part 1
  // along, so no second FETCH follows for them.
  ASSERT_TRUE(eventually([&] { return count_of(rawlog_in(server), "BODYSTRUCTURE") == summaries + 3; }));
  // The wait above is enough for this line too: the preview item stands in the same FETCH commands
  // as BODYSTRUCTURE, so once those are in the log, it is as well.
  EXPECT_EQ(count_of(rawlog_in(server), "BODY.PEEK[1]<0.2048>"), previews + 3);
  EXPECT_EQ(count_of(rawlog_in(server), "(UID BODY.PEEK["), separate_previews);

  // Drafts: only a \Draft copy with exactly this Message-ID counts.
  seed.cmd("CREATE \"Entwurfsablage\"");
  std::string id = "<m5@example.test>";
  // Three messages compete for the lookup: UID 1 is a draft with the right ID, UID 2 has the same
  // ID but no \Draft flag, and UID 3 is a draft whose ID differs only in the capital M. IMAP
  // header searches ignore case and match substrings, so a search hit alone is not proof, and the
  // exact comparison has to drop UID 3.
  seed.append("\"Entwurfsablage\"", 5, 1, "(\\Draft)");
  seed.append("\"Entwurfsablage\"", 5, 1);
  std::vector<quorvel::mail::imap::Arg> upper{quorvel::mail::imap::raw("APPEND \"Entwurfsablage\" (\\Draft)"),
                                              quorvel::mail::imap::literal("Message-ID: <M5@example.test>\r\n\r\nx\r\n")};
  seed.send(std::move(upper));
  ASSERT_TRUE(run(select_folder(s, "Entwurfsablage", true)).ok());
  auto found = run(find_by_message_id(s, id));
  ASSERT_TRUE(found.ok()) << found.error.message;
  EXPECT_EQ(*found.value, std::vector<uint32_t>{1});
  auto none = run(find_by_message_id(s, "<nirgends@example.test>"));
  EXPECT_TRUE(none.value->empty());
  size_t searches = count_of(rawlog_in(server), "UID SEARCH");
  // An ID with a line break would end the IMAP command early. It is refused before anything is
  // sent, which the unchanged number of searches confirms.
  EXPECT_EQ(run(find_by_message_id(s, "<a\n@b>")).error, bad_request(kInvalidCharsText));
  EXPECT_EQ(count_of(rawlog_in(server), "UID SEARCH"), searches);
}

// Text outside part 1 (nested alternatives, an attachment first) takes one
// more FETCH per part number; HTML-only text in part 1 needs none.
TEST(SummaryFetch, PreviewsOfTextOutsidePartOneComeFromASecondFetch) {
  auto& server = dovecot("full");
  auto a = account_for(server.tls_port(), true);
  OtherClient seed(a);
  seed.cmd("CREATE \"Verschachtelt\"");
  const std::string pdf = "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
  // The text sits in part 1.1 of the first message, in part 2 of the second and in part 1 of the
  // third. Only the first two need a further FETCH, one for each part number, hence the two
  // separate requests expected at the end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n"
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nInnen im Text\r\n--b\r\n"
       "Content-Type: text/html\r\n\r\n<p>Innen</p>\r\n--b--\r\n--a\r\n" + pdf + "--a--\r\n",
       "Innen im Text"},
      {"Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n" + pdf +
       "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nZweiter Teil\r\n--a--\r\n",
       "Zweiter Teil"},
      {"Content-Type: text/html; charset=utf-8\r\n\r\n<p>Nur <b>HTML</b></p>\r\n", "Nur HTML"},
  };
  for (auto& [body, expected] : cases) {
    std::vector<quorvel::mail::imap::Arg> append{quorvel::mail::imap::raw("APPEND \"Verschachtelt\""),
                                                 quorvel::mail::imap::literal("Subject: x\r\nMIME-Version: 1.0\r\n" + body)};
    seed.send(std::move(append));
  }
  OtherClient reader(a);
  auto& s = reader.session();
  ASSERT_TRUE(run(select_folder(s, "Verschachtelt", true)).ok());
  size_t separate = count_of(rawlog_in(server), "(UID BODY.PEEK[");
  auto got = run(fetch_summaries(s, range_up(1, 3)));
  ASSERT_TRUE(got.ok()) << got.error.message;
  // UIDs follow the order of the appends in a newly created folder, so UID 1 belongs to cases[0].
  // A new case also needs the two ranges that end at 3 to be extended.
  for (uint32_t uid = 1; uid <= 3; ++uid) EXPECT_EQ(got.value->at(uid).preview, cases[uid - 1].second) << uid;
  ASSERT_TRUE(eventually([&] { return count_of(rawlog_in(server), "(UID BODY.PEEK[") == separate + 2; }));
}

// ---- the route against a scripted server ----

// SELECT answers UIDVALIDITY 5 and three messages; summaries come back for
// every UID but 102. Every command line is recorded.
void summary_server(FakeImap& server, FakeConn& c, bool with_uidvalidity) {
  c.send("* OK ready\r\n");
  while (auto l = c.line()) {
    server.record(*l);
    std::string tag = l->substr(0, l->find(' '));
    std::string rest = l->substr(l->find(' ') + 1);
    // The order of the branches counts. Summary and preview requests begin with UID FETCH as well,
    // so they are recognised by their content first; with the general branch ahead of them they
    // would get an empty OK and no summary would ever arrive.
    if (rest.rfind("LOGIN", 0) == 0) c.send(tag + " OK in\r\n");
    else if (rest.rfind("CAPABILITY", 0) == 0) c.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK\r\n");
    else if (rest.rfind("SELECT", 0) == 0)
      c.send("* 3 EXISTS\r\n" + std::string(with_uidvalidity ? "* OK [UIDVALIDITY 5] ok\r\n" : "") + tag +
             " OK [READ-WRITE] done\r\n");
    else if (rest.rfind("UID SEARCH", 0) == 0) c.send("* SEARCH 103 101 102\r\n" + tag + " OK\r\n");
    else if (rest.find("BODYSTRUCTURE") != std::string::npos) {
      // The literal length {15} must match the header exactly: "Subject: S" has 10 characters, the
      // UID 3 and the line end 2. A UID with another number of digits would need another length,
      // or the client would read past the header into the closing bracket.
      for (int uid : {101, 103})
        c.send("* " + std::to_string(uid - 100) + " FETCH (UID " + std::to_string(uid) +
               " FLAGS (\\Seen) INTERNALDATE \"05-Mar-2024 14:07:09 +0100\" BODYSTRUCTURE (\"TEXT\" \"PLAIN\" "
               "(\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 5 1) BODY[HEADER.FIELDS (SUBJECT)] {15}\r\nSubject: S" +
               std::to_string(uid) + "\r\n)\r\n");
      c.send(tag + " OK\r\n");
    } else if (rest.find("BODY.PEEK[1]") != std::string::npos) {
      // The text comes first and the NO after it. The preview must stay empty although "Hallo" was
      // already received, because the command as a whole failed.
      c.send("* 1 FETCH (UID 101 BODY[1]<0> {5}\r\nHallo)\r\n" + tag + " NO preview refused\r\n");
    } else if (rest.rfind("UID FETCH", 0) == 0) {
      // Any other FETCH, such as one for flags only, succeeds without data, so the client learns
      // no flags from it.
      c.send(tag + " OK\r\n");
    } else if (rest.rfind("LOGOUT", 0) == 0) {
      c.send("* BYE\r\n" + tag + " OK\r\n");
      return;
    } else c.send(tag + " BAD what\r\n");
  }
}

TEST(DeltaScripted, MissingSummaryStaysPendingAndRefusedPreviewIsEmpty) {
  FakeImap server([&](FakeConn& c) { summary_server(server, c, true); });
  auto a = account_for(server.port(), true);
  auto r = route("delta", json{{"path", "INBOX"}}, a);
  ASSERT_TRUE(r.ok()) << r.error.message;
  // The scripted search lists 103, 101, 102, so this order shows that the route sorts newest first
  // instead of passing the server's order on.
  EXPECT_EQ(upserted_uids(*r.value), (std::vector<uint32_t>{103, 101}));
  EXPECT_EQ((*r.value)["upserted"][1]["subject"], "S101");
  EXPECT_EQ((*r.value)["upserted"][1]["preview"], "");  // the preview FETCH was refused
  // The scripted summary carries no Date header, only an INTERNALDATE of 14:07:09 +0100, which is
  // 13:07:09 in UTC.
  EXPECT_EQ((*r.value)["upserted"][1]["date"], "2024-03-05T13:07:09.000Z");
  auto tok = json::parse((*r.value)["token"].get<std::string>());
  EXPECT_EQ(tok["p"], "102");
  EXPECT_EQ(tok["w"], 101);  // 102 is pending and outside the delivered list, so the window runs on to 101
  EXPECT_EQ(tok["s"], "101,103");
  // The next call asks for 102 again (and again gets nothing), without reporting it removed.
  auto next = route("delta", json{{"path", "INBOX"}, {"token", (*r.value)["token"]}}, a);
  ASSERT_TRUE(next.ok()) << next.error.message;
  EXPECT_TRUE((*next.value)["upserted"].empty());
  EXPECT_TRUE((*next.value)["removed"].empty());
  EXPECT_EQ(json::parse((*next.value)["token"].get<std::string>())["p"], "102");
  auto seen = server.seen();
  // Only the second call can send this line: the first one asks for 102 together with its
  // neighbours, so the set in that command is not "102" alone.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const std::string& l) { return l.find("UID FETCH 102 (UID FLAGS INTERNALDATE") != std::string::npos; }),
            1);
  run(mail_forget(a));
}

// Without UIDVALIDITY the UIDs of a folder cannot be tied to an earlier token. The route therefore
// reports the folder as not opened, although the SELECT itself ended with OK.
TEST(DeltaScripted, SelectWithoutUidValidityFails) {
  FakeImap server([&](FakeConn& c) { summary_server(server, c, false); });
  auto a = account_for(server.port(), true);
  auto r = route("delta", json{{"path", "INBOX"}}, a);
  EXPECT_EQ(r.error, server_error("Ordner INBOX konnte nicht geöffnet werden"));
  run(mail_forget(a));
}

}  // namespace
