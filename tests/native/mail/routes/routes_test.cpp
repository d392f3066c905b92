// The route helpers (body arguments, dates, flags, part numbers, server UID
// sets, folder names, paths and roles) as tables of pure cases; the folder
// routes end to end against Dovecot, with and without LIST-STATUS; and a
// scripted server for listings and delimiters that Dovecot does not produce.
#include "mail_route_support.h"

#include "mail/routes/ops.h"
#include "mail/routes/summary_fetch.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;

// ---- arguments ----

TEST(RouteArgs, UidListTakesTheFirst5000ValidUids) {
  // Strings, zero, negatives, fractions, null and anything above 4294967295 are skipped one by one
  // without failing the whole list. Order and duplicates survive, so 3 appears twice in the
  // result.
  json mixed = json::array({3, "4", 0, 5, 3, -2, 1.5, nullptr, 4294967295u, 4294967296u});
  EXPECT_EQ(*uid_list_arg(&mixed), (std::vector<uint32_t>{3, 5, 3, 4294967295u}));
  json many = json::array();
  // With 6000 valid entries the list is cut after the 5000th instead of being refused.
  for (int i = 1; i <= 6000; ++i) many.push_back(i);
  auto first = uid_list_arg(&many);
  ASSERT_EQ(first->size(), 5000u);
  EXPECT_EQ(first->back(), 5000u);
  // A value that is not an array gives no list at all, the same result as a null pointer. That
  // differs from an array whose entries are all skipped.
  json text = "1,2";
  EXPECT_FALSE(uid_list_arg(&text));
  EXPECT_FALSE(uid_list_arg(nullptr));
}

// Three date helpers with different shapes: imap_date turns an ISO timestamp into a zero-padded
// UTC date-time, search_date turns a plain day into an unpadded one, and internal_date_seconds
// reads a server date back into Unix seconds.
TEST(RouteArgs, Dates) {
  struct Case {
    const char* in;
    // nullopt marks input that must be refused.
    std::optional<std::string> out;
  } append_dates[] = {
      {"2024-03-05T14:07:09Z", "05-Mar-2024 14:07:09 +0000"},
      {"2024-03-05T23:30:00+02:00", "05-Mar-2024 21:30:00 +0000"},
      {"2024-03-05t23:30:00.123456-01:30", "06-Mar-2024 01:00:00 +0000"},
      {"2024-12-31 23:59:59z", "31-Dec-2024 23:59:59 +0000"},
      {"2024-03-05", std::nullopt},
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"2024-03-05T14:07Z", std::nullopt},
      {"2024-03-05T14:07:09", std::nullopt},
      {"2024-03-05T14:07:09+0200", std::nullopt},
      {"2024-03-05T14:07:09Z ", std::nullopt},
  };
  // The zone is applied before formatting and the fraction is dropped: 23:30 at +02:00 becomes
  // 21:30, while 23:30 at -01:30 becomes 01:00 on the next day. Seconds, a zone and the colon
  // inside a numeric offset are required, and a trailing blank or an impossible day such as 30
  // February is refused.
  for (auto& c : append_dates) EXPECT_EQ(imap_date(c.in), c.out) << c.in;
  struct Case2 {
    const char* in;
    std::optional<std::string> out;
  } search_dates[] = {{"2024-03-05", "5-Mar-2024"},
                      {"2023-11-25", "25-Nov-2023"},
                      {"05.03.2024", std::nullopt},
                      {"2024-13-01", std::nullopt},
                      {"2024-3-5", std::nullopt},
                      {"", std::nullopt}};
  // Input must be exactly four, two and two digits separated by dashes, yet the output day loses
  // its leading zero: "05" becomes "5".
  for (auto& c : search_dates) EXPECT_EQ(search_date(c.in), c.out) << c.in;
  // 14:07:09 at +0100 is 13:07:09 UTC, so this line and the next must give the same second. The
  // next one also shows that a day padded with a blank is read.
  EXPECT_EQ(internal_date_seconds("05-Mar-2024 14:07:09 +0100"), 1709644029);
  EXPECT_EQ(internal_date_seconds(" 5-Mar-2024 13:07:09 +0000"), 1709644029);
  EXPECT_FALSE(internal_date_seconds("5 March 2024"));
}

// Flags, keywords and search paths each have a limit on how many strings are looked at. Entries
// that are not strings do not use up that limit, but strings that get dropped do.
TEST(RouteArgs, FlagsAndKeywords) {
  EXPECT_EQ(flag_keyword("seen"), "\\Seen");
  EXPECT_EQ(flag_keyword("answered"), "\\Answered");
  // The lookup is case-sensitive and takes the plain word, so a ready-made IMAP flag is refused as
  // well.
  EXPECT_FALSE(flag_keyword("Seen"));
  EXPECT_FALSE(flag_keyword("\\Seen"));
  // The eight strings end at "x", so the final "draft" is not reached. Duplicates are kept as they
  // come.
  json flags = json::array({"seen", 1, "bogus", "draft", "flagged", "flagged", "seen", "answered", "x", "draft"});
  // Eight strings are looked at (the number does not count); unknown words are dropped.
  EXPECT_EQ(collect_append_flags(flags),
            (std::vector<std::string>{"\\Seen", "\\Draft", "\\Flagged", "\\Flagged", "\\Seen", "\\Answered"}));
  // "$Label1" and the 65-character word are dropped, and the number is skipped without being
  // counted.
  json keywords = json::array({"$Label1", "Projekt_A", std::string(65, 'k'), 7, "a&b+c-d.e"});
  // Four strings are already in the array, so k0 to k15 fill the 20 places and k16 to k19 are cut.
  // Twenty minus the two dropped leaves 18.
  for (int i = 0; i < 20; ++i) keywords.push_back("k" + std::to_string(i));
  auto kept = collect_append_keywords(keywords);
  ASSERT_EQ(kept.size(), 18u);  // the two dropped ones still count toward the first 20 strings
  EXPECT_EQ(kept[0], "Projekt_A");
  EXPECT_EQ(kept[1], "a&b+c-d.e");
  EXPECT_EQ(kept.back(), "k15");
  // Only the first five strings are taken, so "D" is cut. The empty string is kept and counts as
  // one of the five.
  json paths = json::array({"INBOX", "", 3, "A", "B", "C", "D"});
  EXPECT_EQ(collect_search_paths(paths), (std::vector<std::string>{"INBOX", "", "A", "B", "C"}));
  // A fresh record has no flag list yet, which must read as "flag not set". Once the list is
  // filled, the comparison is exact, including case.
  imap::FetchRecord r;
  EXPECT_FALSE(has_flag(r, "\\Seen"));
  r.flags = std::vector<std::string>{"\\Seen", "$Work"};
  EXPECT_TRUE(has_flag(r, "\\Seen"));
  EXPECT_TRUE(has_flag(r, "$Work"));
  EXPECT_FALSE(has_flag(r, "$work"));
  EXPECT_FALSE(has_flag(r, "\\Flagged"));
}

TEST(RouteArgs, InboxGuardAndPartNumbers) {
  // The guard ignores case and also refuses an empty path. It compares the whole path, so folders
  // below the inbox or merely starting with its name pass.
  for (auto* p : {"", "INBOX", "iNbOx", "inbox"})
    EXPECT_EQ(guard_inbox(p), bad_request("Der Posteingang lässt sich nicht löschen oder umbenennen")) << p;
  for (auto* p : {"INBOX.Archiv", "INBOX/Projekte", "Inbox2"}) EXPECT_FALSE(guard_inbox(p)) << p;
  struct Case {
    const char* in;
    std::vector<uint32_t> out;
  } parts[] = {{"1.2", {1, 2}}, {"1.x.3", {1}}, {"", {}}, {"+3.4", {3, 4}}, {"2.4294967296", {2}}, {"1..2", {1}}};
  // Parsing stops at the first piece that is not a 32-bit number and keeps what came before:
  // "1.x.3" gives 1, and "2.4294967296" gives 2 because the second piece overflows. A leading plus
  // sign is tolerated.
  for (auto& c : parts) EXPECT_EQ(split_part_number(c.in), c.out) << c.in;
}

TEST(RouteArgs, ServerUidSetsAreWalkedWithoutExpansion) {
  // The reversed range {9, 7} is treated as empty, neither swapped nor walked, so 7 to 9 show up
  // once.
  std::vector<UidMember> members{{5, 5}, {7, 9}, {9, 7}, {4294967290u, 4294967295u}};
  std::vector<uint32_t> walked;
  // The last range ends at the largest 32-bit value, where a plain increment would wrap to 0 and
  // never finish. The cap of 20 turns such a loop into a failed comparison instead of a hang.
  for (auto it = uid_range_iter(members); !it.done() && walked.size() < 20; it.advance()) walked.push_back(it.value());
  EXPECT_EQ(walked, (std::vector<uint32_t>{5, 7, 8, 9, 4294967290u, 4294967291u, 4294967292u, 4294967293u,
                                           4294967294u, 4294967295u}));
  // A set made up solely of a reversed range must be done at once, before value() is read.
  std::vector<UidMember> backwards{{9, 7}};
  EXPECT_TRUE(uid_range_iter(backwards).done());
  // A whole-range COPYUID answer maps by position, in constant memory.
  std::vector<UidMember> source{{1, 4294967295u}}, dest{{10, 20}, {100, 4294967295u}};
  // Positions count from zero, so UID 4000000000 in a range starting at 1 is at 3999999999.
  EXPECT_EQ(uid_range_position(source, 4000000000u), 3999999999u);
  // {10, 20} holds 11 UIDs at positions 0 to 10, so position 11 is the first UID of the second
  // range.
  EXPECT_EQ(uid_range_at(dest, 11), 100u);
  // Both ranges together hold 11 + 4294967196 = 4294967207 UIDs, so this position is past the end
  // and has no UID.
  EXPECT_EQ(uid_range_at(dest, 4294967295ull), std::nullopt);
  EXPECT_EQ(uid_range_position(members, 6), std::nullopt);
  // UID 5 is at position 0 and 7 at position 1, so 8 is at 2. UID 6 lies in the gap between ranges
  // and has no position.
  EXPECT_EQ(uid_range_position(members, 8), 2u);
}

// ---- folder names, paths and roles ----

TEST(FolderNames, TypedNames) {
  // Each "ü" takes two bytes in UTF-8, so 200 of them are 400 bytes. Accepting these and refusing
  // one more shows that the limit counts characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ü";
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  Projekte  ", "Projekte"},
      {"\u3000Ablage\u00a0", "Ablage"},  // Unicode blanks count as blanks
      {umlauts, umlauts},
      {umlauts + "ü", std::nullopt},
      {"a/b", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"Tab\there", std::nullopt},
      {"C1\u0085x", std::nullopt},
      {"Del\x7f", std::nullopt},
      {"v1.2", "v1.2"},
  };
  // A result carries either a value or an error, so each row checks the matching side. The value
  // is compared after trimming; control characters inside the name, including DEL and the C1
  // range, are refused.
  for (auto& c : cases) {
    auto r = check_folder_name(c.in);
    if (c.out) EXPECT_EQ(r.value, c.out) << c.in;
    else EXPECT_EQ(r.error, bad_request("Ungültiger Ordnername")) << c.in;
  }
  // "v1.2" passes check_folder_name above because the dot matters only where the server uses it as
  // its delimiter. With no delimiter there is nothing to clash with.
  EXPECT_EQ(check_name_delimiter("v1.2", "."), bad_request("Ungültiger Ordnername"));
  EXPECT_FALSE(check_name_delimiter("v1.2", "/"));
  EXPECT_FALSE(check_name_delimiter("v1.2", std::nullopt));
}

TEST(FolderNames, Paths) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"Projekte/2024", "Projekte/2024"},
      {std::string(1000, 'p'), std::string(1000, 'p')},
      {std::string(1001, 'p'), std::nullopt},
      {"", std::nullopt},
      {"A\tB", std::nullopt},
      {"A\u0090B", std::nullopt},
      {"Entwürfe", "Entw&APw-rfe"},
      {"  Blanks  ", "  Blanks  "},
  };
  // Unlike a typed name, an existing path is not trimmed, since its blanks belong to the folder.
  // The value comes back in the modified UTF-7 that IMAP uses, so "ü" becomes "&APw-".
  for (auto& c : cases) {
    auto r = mailbox_arg(c.in);
    if (c.out) EXPECT_EQ(r.value, c.out) << c.in;
    else EXPECT_EQ(r.error, bad_request("Ungültiger Ordner")) << c.in;
  }
  // Comparing the dumped text pins the key order as well as the values.
  EXPECT_EQ(new_folder_json("Arbeit.Kunden", "Kunden", std::string("Arbeit")).dump(),
            R"({"path":"Arbeit.Kunden","name":"Kunden","role":"other","unread":0,"total":0,"parent":"Arbeit"})");
}

TEST(FolderNames, RolesByName) {
  struct Case {
    const char* path;
    std::optional<std::string> delim;
    const char* role;
  } cases[] = {
      {"INBOX", "/", "inbox"},         {"inbox", std::nullopt, "inbox"},
      {"INBOX.Drafts", ".", "drafts"}, {"INBOX/Entwürfe", "/", "drafts"},
      {"INBOX.Archive.2024", ".", "other"}, {"Archive/2024", "/", "other"},
      {" Spam ", "/", "junk"},         {"GELÖSCHTE OBJEKTE", "/", "trash"},
      {"Sent Items", std::nullopt, "sent"}, {"Kunden/Sent", "/", "other"},
      {"Junk-E-Mail", ".", "junk"},    {"Archiv", "", "archive"},
      {"Entwurf", "/", "drafts"},      {"Gesendete E-Mails", "/", "sent"},
  };
  // A role needs a known name at the top level or directly below INBOX: "INBOX.Drafts" is drafts,
  // but "Kunden/Sent" is other. Case and outer blanks are ignored, also for umlauts. A missing or
  // empty delimiter means the whole path is the name.
  for (auto& c : cases) EXPECT_EQ(folder_role(c.path, c.delim), c.role) << c.path;
}

// ---- listings from a scripted server ----

// LIST-STATUS on; the LIST answer carries STATUS for INBOX only, so the rest
// get STATUS commands, of which the one for Papierkorb is refused. Delimiter
// "." for the create and rename cases. SUBSCRIBE is always refused.
void listing_server(FakeImap& server, FakeConn& c) {
  c.send("* OK ready\r\n");
  while (auto l = c.line()) {
    server.record(*l);
    // A command line is "tag text". The tag must be repeated in the final reply, and the text
    // selects the branch below.
    std::string tag = l->substr(0, l->find(' '));
    std::string rest = l->substr(l->find(' ') + 1);
    auto ok = [&] { c.send(tag + " OK done\r\n"); };
    // rfind with position 0 matches only at the start, so "UNSUBSCRIBE" is not taken for
    // "SUBSCRIBE".
    if (rest.rfind("LOGIN", 0) == 0) ok();
    else if (rest.rfind("CAPABILITY", 0) == 0) c.send("* CAPABILITY IMAP4rev1 LIST-STATUS\r\n" + tag + " OK\r\n");
    else if (rest.rfind("LIST \"\" \"*\"", 0) == 0) {
      // Listed on purpose: names that compete for the sent role, two folders that cannot be
      // opened, a nested one without its parent, a NIL and a "." delimiter, and an encoded name.
      c.send(
          "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
          "* STATUS \"INBOX\" (MESSAGES 5 UNSEEN 2)\r\n"
          "* LIST () \"/\" \"Sent\"\r\n"
          "* LIST (\\Sent) \"/\" \"Sent Items\"\r\n"
          "* LIST () \"/\" \"Gesendete Elemente\"\r\n"
          "* LIST () \"/\" \"Papierkorb\"\r\n"
          "* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n"
          "* LIST (\\HasNoChildren \\Junk) \"/\" \"[Gmail]/Spam\"\r\n"
          "* LIST () \"/\" \"Kunden\"\r\n"
          "* LIST () \"/\" \"Kunden/Meier\"\r\n"
          "* LIST () NIL \"Flach/Name\"\r\n"
          "* LIST () \".\" \"INBOX.Drafts\"\r\n"
          "* LIST () \"/\" \"Archive/2024\"\r\n"
          "* LIST () \"/\" \"Entw&APw-rfe alt\"\r\n"
          "* LIST (\\NonExistent) \"/\" \"Geist\"\r\n");
      ok();
    } else if (rest.rfind("STATUS", 0) == 0) {
      // Skips the seven characters of "STATUS " and stops before the item list. The quotes stay on
      // the name, so it can be echoed back unchanged and names with blanks work.
      std::string box = rest.substr(7, rest.find(" (") - 7);
      if (box == "\"Papierkorb\"") c.send(tag + " NO no status\r\n");
      else c.send("* STATUS " + box + " (MESSAGES 3 UNSEEN 1 RECENT 1)\r\n" + tag + " OK\r\n");
    } else if (rest == "LIST \"\" \"\"") {
      // An empty pattern asks for the delimiter at the root, which is what a new top-level name is
      // checked against.
      c.send("* LIST (\\Noselect) \".\" \"\"\r\n");
      ok();
    } else if (rest == "LIST \"\" \"Arbeit\"") {
      c.send("* LIST () \".\" \"Arbeit\"\r\n");
      ok();
    } else if (rest == "LIST \"\" \"Flach\"") {
      // NIL means this folder has no hierarchy, so nothing can be created below it.
      c.send("* LIST () NIL \"Flach\"\r\n");
      ok();
    } else if (rest == "LIST \"\" \"Arbeit.Alt\"") {
      c.send("* LIST () \".\" \"Arbeit.Alt\"\r\n");
      ok();
    } else if (rest.rfind("CREATE", 0) == 0 || rest.rfind("RENAME", 0) == 0 || rest.rfind("UNSUBSCRIBE", 0) == 0) {
      ok();
    } else if (rest.rfind("SUBSCRIBE", 0) == 0) {
      c.send(tag + " NO no subscriptions here\r\n");
    } else if (rest.rfind("LOGOUT", 0) == 0) {
      c.send("* BYE\r\n" + tag + " OK\r\n");
      return;
    } else c.send(tag + " BAD what\r\n");
  }
}

// The server is declared before the account because the account needs its port. TearDown runs
// before the members are destroyed, so the account is forgotten while the server still exists.
struct ScriptedFolders : ::testing::Test {
  FakeImap server{[this](FakeConn& c) { listing_server(server, c); }};
  Account account = account_for(server.port(), true);
  void TearDown() override { run(mail_forget(account)); }
  // Counts recorded commands whose text after the tag begins with the prefix. A STATUS inside LIST
  // ... RETURN is therefore not counted as a STATUS command.
  int sent(const std::string& prefix) {
    int n = 0;
    for (auto& l : server.seen()) n += l.find(' ') != std::string::npos && l.substr(l.find(' ') + 1).rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(ScriptedFolders, RolesNamesParentsAndCounts) {
  auto r = route("folders", json::object(), account);
  ASSERT_TRUE(r.ok()) << r.error.message;
  std::map<std::string, json> by_path;
  // The map is sorted by path, so the order in which the folders arrived is kept separately.
  std::vector<std::string> order;
  for (auto& f : *r.value) {
    by_path[f["path"]] = f;
    order.push_back(f["path"]);
  }
  // The server's order is kept, the two folders that cannot be opened are gone, and the encoded
  // name arrives decoded.
  EXPECT_EQ(order, (std::vector<std::string>{"INBOX", "Sent", "Sent Items", "Gesendete Elemente", "Papierkorb",
                                             "[Gmail]/Spam", "Kunden", "Kunden/Meier", "Flach/Name", "INBOX.Drafts",
                                             "Archive/2024", "Entwürfe alt"}));
  // A folder that holds a role gets the German display name, any other the last part of its path.
  // A parent is reported only if it is in the listing itself, so "Archive/2024" has none.
  struct Want {
    const char* path;
    const char* role;
    const char* name;
    std::optional<std::string> parent;
    int unread, total;
  } wants[] = {
      {"INBOX", "inbox", "Posteingang", std::nullopt, 2, 5},
      {"Sent", "other", "Sent", std::nullopt, 1, 3},  // loses to the folder with the attribute
      {"Sent Items", "sent", "Gesendete Elemente", std::nullopt, 1, 3},
      {"Gesendete Elemente", "other", "Gesendete Elemente", std::nullopt, 1, 3},
      {"Papierkorb", "trash", "Papierkorb", std::nullopt, 0, 0},  // its STATUS was refused
      {"[Gmail]/Spam", "junk", "Spam", std::nullopt, 1, 3},      // the \Noselect parent is not listed
      {"Kunden/Meier", "other", "Meier", "Kunden", 1, 3},
      {"Flach/Name", "other", "Flach/Name", std::nullopt, 1, 3},  // NIL delimiter
      {"INBOX.Drafts", "drafts", "Entwürfe", "INBOX", 1, 3},
      {"Archive/2024", "other", "2024", std::nullopt, 1, 3},
      {"Entwürfe alt", "other", "Entwürfe alt", std::nullopt, 1, 3},
  };
  for (auto& w : wants) {
    auto& f = by_path[w.path];
    EXPECT_EQ(f["role"], w.role) << w.path;
    EXPECT_EQ(f["name"], w.name) << w.path;
    // A missing "parent" key is turned into nullopt, so that a null or empty value would not pass
    // for an absent one.
    EXPECT_EQ(f.contains("parent") ? std::optional<std::string>(f["parent"]) : std::nullopt, w.parent) << w.path;
    EXPECT_EQ(f["unread"], w.unread) << w.path;
    EXPECT_EQ(f["total"], w.total) << w.path;
    EXPECT_FALSE(f.contains("uidvalidity"));
  }
  // One LIST with the counts; a STATUS only for the folders it left without.
  EXPECT_EQ(sent("LIST \"\" \"*\" RETURN (STATUS (MESSAGES UNSEEN))"), 1);
  EXPECT_EQ(sent("STATUS \"INBOX\""), 0);
  // The command must carry the encoded name although the route returns the decoded one.
  EXPECT_EQ(sent("STATUS \"Entw&APw-rfe alt\" (MESSAGES UNSEEN)"), 1);
  // Twelve folders are listed and INBOX already has its counts, which leaves eleven. The refused
  // one is included and not asked again.
  EXPECT_EQ(sent("STATUS"), 11);
}

TEST_F(ScriptedFolders, TypedNamesMayNotHoldTheServersDelimiter) {
  // Three sources of the delimiter are covered: the root, the parent, and the renamed folder
  // itself. All use ".", so "v1.2" would silently create a second level.
  auto refused = route("createfolder", json{{"name", "v1.2"}}, account);
  EXPECT_EQ(refused.error, bad_request("Ungültiger Ordnername"));
  auto under = route("createfolder", json{{"name", "v1.2"}, {"parent", "Arbeit"}}, account);
  EXPECT_EQ(under.error, bad_request("Ungültiger Ordnername"));
  auto renamed = route("renamefolder", json{{"name", "v1.2"}, {"path", "Arbeit.Alt"}}, account);
  EXPECT_EQ(renamed.error, bad_request("Ungültiger Ordnername"));
  // Checked before the successful calls below, since the recorded commands add up over the whole
  // test.
  EXPECT_EQ(sent("CREATE"), 0);
  EXPECT_EQ(sent("RENAME"), 0);
  // A clean name lands below the parent with its delimiter; the refused SUBSCRIBE changes nothing.
  auto made = route("createfolder", json{{"name", " Kunden "}, {"parent", "Arbeit"}}, account);
  ASSERT_TRUE(made.ok()) << made.error.message;
  EXPECT_EQ(made.value->dump(),
            R"({"path":"Arbeit.Kunden","name":"Kunden","role":"other","unread":0,"total":0,"parent":"Arbeit"})");
  EXPECT_EQ(sent("CREATE \"Arbeit.Kunden\""), 1);
  auto flat = route("createfolder", json{{"name", "X"}, {"parent", "Flach"}}, account);
  EXPECT_EQ(flat.error, server_error("Übergeordneter Ordner nicht gefunden"));
  // The script has no answer for this name, so a LIST for it ends in BAD. The caller sees the same
  // error as for a parent that cannot hold children.
  auto missing = route("createfolder", json{{"name", "X"}, {"parent", "Fehlt"}}, account);
  EXPECT_EQ(missing.error, server_error("Übergeordneter Ordner nicht gefunden"));
  // Still the one CREATE from the successful call; neither failed parent led to another.
  EXPECT_EQ(sent("CREATE"), 1);
  // Renaming replaces the last part alone, so the folder stays below "Arbeit".
  auto moved = route("renamefolder", json{{"name", "Neu"}, {"path", "Arbeit.Alt"}}, account);
  ASSERT_TRUE(moved.ok()) << moved.error.message;
  EXPECT_EQ((*moved.value)["path"], "Arbeit.Neu");
  EXPECT_EQ((*moved.value)["parent"], "Arbeit");
}

// ---- the folder routes against Dovecot ----

struct FoldersDovecot : ::testing::TestWithParam<const char*> {
  Dovecot& server = dovecot(GetParam());
  bool full() const { return std::string(GetParam()) == "full"; }
  Account account() { return account_for(server.tls_port(), true); }
  void TearDown() override { run(mail_forget(account())); }
  RouteOutcome call(const std::string& name, const json& body) { return route(name, body, account()); }
  // Returns the listing by path. On failure the test is marked as failed and the map is empty, so
  // callers go on without reading a missing value.
  std::map<std::string, json> folders() {
    auto r = call("folders", json::object());
    EXPECT_TRUE(r.ok()) << r.error.message;
    std::map<std::string, json> out;
    if (r.ok())
      for (auto& f : *r.value) out[f["path"]] = f;
    return out;
  }
  // The rawlog of the session that sent `marker`.
  std::string session_log(const std::string& marker) {
    // With the error code, a rawlog directory that does not exist yet gives an empty walk instead
    // of an exception.
    std::error_code ec;
    for (auto& f : std::filesystem::directory_iterator(server.dir() + "/rawlog", ec)) {
      std::string text = read_file(f.path().string());
      // Only ".in" files count, as they hold what the client sent. The first match in directory
      // order is returned, so the marker should be specific to one session.
      if (f.path().extension() == ".in" && text.find(marker) != std::string::npos) return text;
    }
    return "";
  }
};

TEST_P(FoldersDovecot, SpecialFoldersTreeAndNonAsciiNames) {
  auto kunden = call("createfolder", json{{"name", "Kunden"}});
  ASSERT_TRUE(kunden.ok()) << kunden.error.message;
  auto meier = call("createfolder", json{{"name", "Meier"}, {"parent", "Kunden"}});
  ASSERT_TRUE(meier.ok()) << meier.error.message;
  EXPECT_EQ(meier.value->dump(),
            R"({"path":"Kunden/Meier","name":"Meier","role":"other","unread":0,"total":0,"parent":"Kunden"})");
  auto gruss = call("createfolder", json{{"name", "  Grüße  "}});
  ASSERT_TRUE(gruss.ok()) << gruss.error.message;
  EXPECT_EQ((*gruss.value)["path"], "Grüße");
  OtherClient other(account());
  // One message is seen and one is not, which gives the total of 2 and the unread count of 1
  // checked below.
  other.append("\"Kunden/Meier\"", 1, 1, "(\\Seen)");
  other.append("\"Kunden/Meier\"", 2, 1);

  auto list = folders();
  struct Want {
    const char* path;
    const char* role;
    const char* name;
  } wants[] = {{"INBOX", "inbox", "Posteingang"}, {"Sent", "sent", "Gesendete Elemente"},
               {"Drafts", "drafts", "Entwürfe"},  {"Trash", "trash", "Papierkorb"},
               {"Junk", "junk", "Spam"},          {"Archive", "archive", "Archiv"},
               {"Kunden", "other", "Kunden"},     {"Kunden/Meier", "other", "Meier"},
               {"Grüße", "other", "Grüße"}};
  for (auto& w : wants) {
    ASSERT_TRUE(list.count(w.path)) << w.path;
    EXPECT_EQ(list[w.path]["role"], w.role) << w.path;
    EXPECT_EQ(list[w.path]["name"], w.name) << w.path;
  }
  EXPECT_EQ(list["Kunden/Meier"]["parent"], "Kunden");
  EXPECT_EQ(list["Kunden/Meier"]["total"], 2);
  EXPECT_EQ(list["Kunden/Meier"]["unread"], 1);
  EXPECT_FALSE(list["Kunden"].contains("parent"));
  // The quote in the needle leaves out the STATUS option inside LIST. With LIST-STATUS no separate
  // command is needed; without it there is one for each listed folder.
  EXPECT_EQ(count_of(session_log("LIST \"\" \"*\""), "STATUS \""), full() ? 0u : list.size());

  // The encoded name round-trips through SELECT.
  other.append("\"Gr&APwA3w-e\"", 7, 1);
  auto d = call("delta", json{{"path", "Grüße"}});
  ASSERT_TRUE(d.ok()) << d.error.message;
  EXPECT_EQ((*d.value)["upserted"][0]["subject"], "Nachricht 7");

  auto status = call("imapstatus", json::object());
  ASSERT_TRUE(status.ok()) << status.error.message;
  // Without this flag the loop would pass even if the folder were missing from the answer.
  bool checked = false;
  for (auto& f : (*status.value)["folders"]) {
    if (f["path"] != "Kunden/Meier") continue;
    checked = true;
    // The two appended messages took UIDs 1 and 2, so the next one is 3.
    EXPECT_EQ(f["uidnext"], 3);
    EXPECT_TRUE(f["uidvalidity"].is_number());
    EXPECT_EQ(f.contains("modseq"), full());
    if (full()) EXPECT_TRUE(f["modseq"].is_string());
  }
  EXPECT_TRUE(checked);
}

TEST_P(FoldersDovecot, RenameMoveAndDeleteKeepTheTreeInShape) {
  // Parents come before their children because creation fails if the parent is missing. "AB"
  // starts with the same letter as "A" but is not below it, so it reveals prefix checks that
  // ignore the delimiter.
  for (auto [name, parent] : std::vector<std::pair<std::string, std::string>>{
           {"A", ""}, {"B", "A"}, {"C", "A/B"}, {"AB", ""}}) {
    json body{{"name", name}};
    if (!parent.empty()) body["parent"] = parent;
    ASSERT_TRUE(call("createfolder", body).ok()) << name;
  }
  auto renamed = call("renamefolder", json{{"path", "A/B/C"}, {"name", "D"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error.message;
  EXPECT_EQ(renamed.value->dump(),
            R"({"path":"A/B/D","name":"D","role":"other","unread":0,"total":0,"parent":"A/B"})");
  const std::string self = "Ein Ordner kann nicht in sich selbst verschoben werden";
  // Both a descendant and the folder itself are refused as the new parent.
  EXPECT_EQ(call("movefolder", json{{"path", "A"}, {"parent", "A/B"}}).error, bad_request(self));
  EXPECT_EQ(call("movefolder", json{{"path", "A"}, {"parent", "A"}}).error, bad_request(self));
  // Leaving out the parent moves the folder to the top level.
  auto top = call("movefolder", json{{"path", "A/B/D"}});
  ASSERT_TRUE(top.ok()) << top.error.message;
  EXPECT_EQ((*top.value)["path"], "D");
  EXPECT_FALSE(top.value->contains("parent"));

  // A folder is selected when the next rename comes: CLOSE goes first.
  ASSERT_TRUE(call("delta", json{{"path", "D"}}).ok());
  auto under = call("movefolder", json{{"path", "D"}, {"parent", "AB"}});
  ASSERT_TRUE(under.ok()) << under.error.message;
  EXPECT_EQ((*under.value)["path"], "AB/D");
  // The log may reach the disk after the reply has arrived, so wait for the command before reading
  // it.
  ASSERT_TRUE(eventually([&] { return !session_log("RENAME \"D\" \"AB/D\"").empty(); }));
  std::string log = session_log("RENAME \"D\" \"AB/D\"");
  // The last SELECT and the last CLOSE are compared. If either is missing, rfind gives npos, the
  // largest value, and the comparison that has it on the left fails.
  size_t select = log.rfind("SELECT \"D\""), close = log.rfind("CLOSE"), rename = log.find("RENAME \"D\" \"AB/D\"");
  EXPECT_LT(select, close);
  EXPECT_LT(close, rename);

  // Deleting "A" must take "A/B" with it, while "AB" and the folder moved there earlier must
  // survive.
  auto gone = call("deletefolder", json{{"path", "A"}});
  ASSERT_TRUE(gone.ok()) << gone.error.message;
  EXPECT_EQ(*gone.value, json({{"ok", true}}));
  auto list = folders();
  EXPECT_FALSE(list.count("A"));
  EXPECT_FALSE(list.count("A/B"));
  EXPECT_TRUE(list.count("AB"));
  EXPECT_TRUE(list.count("AB/D"));
  EXPECT_EQ(list["AB/D"]["parent"], "AB");

  const std::string inbox = "Der Posteingang lässt sich nicht löschen oder umbenennen";
  EXPECT_EQ(call("deletefolder", json{{"path", "inbox"}}).error, bad_request(inbox));
  EXPECT_EQ(call("renamefolder", json{{"path", "INBOX"}, {"name", "Alt"}}).error, bad_request(inbox));
  EXPECT_EQ(call("movefolder", json{{"path", "Inbox"}, {"parent", "AB"}}).error, bad_request(inbox));
  EXPECT_EQ(call("deletefolder", json{{"path", "Fehlt"}}).error, server_error("Ordner nicht gefunden"));
  EXPECT_EQ(call("renamefolder", json{{"path", "Fehlt"}, {"name", "X"}}).error, server_error("Ordner nicht gefunden"));
}

// These checks need nothing from the server. Missing and empty fields share one message, and a
// body that is not an object counts as having no fields.
TEST_P(FoldersDovecot, BadInputIsRefusedBeforeAnyCommand) {
  struct Case {
    const char* route;
    json body;
    MailError error;
  } cases[] = {
      {"createfolder", json{{"name", std::string(201, 'n')}}, bad_request("Ungültiger Ordnername")},
      {"createfolder", json{{"name", "a/b"}}, bad_request("Ungültiger Ordnername")},
      {"createfolder", json{{"name", "   "}}, bad_request("Ungültiger Ordnername")},
      {"createfolder", json{{"parent", "A"}}, bad_request("Feld „name“ fehlt")},
      {"renamefolder", json{{"name", "X"}}, bad_request("Feld „path“ fehlt")},
      {"deletefolder", json{{"path", ""}}, bad_request("Feld „path“ fehlt")},
      {"deletefolder", json{{"path", std::string(1001, 'x')}}, bad_request("Ungültiger Ordner")},
      {"deletefolder", json{{"path", "A\tB"}}, bad_request("Ungültiger Ordner")},
      {"movefolder", json::array(), bad_request("Feld „path“ fehlt")},
  };
  // The log also holds earlier sessions, so the counts are compared with their values from before
  // the calls rather than with zero.
  size_t creates = count_of(rawlog_in(server), "CREATE"), lists = count_of(rawlog_in(server), "LIST");
  for (auto& c : cases) EXPECT_EQ(call(c.route, c.body).error, c.error) << c.route << " " << c.body.dump();
  EXPECT_EQ(count_of(rawlog_in(server), "CREATE"), creates);
  EXPECT_EQ(count_of(rawlog_in(server), "LIST"), lists);
  // A missing parent can only be found out by asking the server, but it must still be refused
  // before any CREATE is sent.
  EXPECT_EQ(call("createfolder", json{{"name", "Sub"}, {"parent", "Fehlt"}}).error,
            server_error("Übergeordneter Ordner nicht gefunden"));
  EXPECT_EQ(count_of(rawlog_in(server), "CREATE"), creates);
}

// Each TEST_P above runs once per name. The name selects the Dovecot setup, and full() switches
// the expectations that depend on it.
INSTANTIATE_TEST_SUITE_P(Variants, FoldersDovecot, ::testing::Values("full", "lean"));

}  // namespace
