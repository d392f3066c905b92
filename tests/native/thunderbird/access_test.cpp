// The Thunderbird and Betterbird profile commands through the dispatcher, on
// profile trees the tests build below a temporary APPDATA, and through the
// invoke tool.
#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"
#include "thunderbird/access.h"

using namespace quorvel;
using shell::Answer;
using shell::json;
namespace fs = std::filesystem;

namespace {

// Missing parent folders are made first. Binary mode keeps \r\n and NUL bytes as given, and the
// unnamed stream closes at the end of the statement, so the bytes are written out before a command
// looks for them.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class Thunderbird : public testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a link. Tests compare returned paths as
    // strings, so the base is resolved once here and expected paths are built from it.
    appdata = fs::canonical(tmp.path) / "AppData";
    tb = appdata / "Thunderbird";
    // Both variables are set before the app is built, so they point into the temporary tree
    // whether they are read at start or at a call.
    env.set("APPDATA", appdata.string());
    env.set("USERPROFILE", (tmp.path / "Benutzer").string());
    app = test::make_test_app();
  }
  // A profile folder with its prefs.js.
  fs::path profile(const fs::path& folder, const std::string& prefs = "user_pref(\"mail.a\", 1);\n") {
    put(folder / "prefs.js", prefs);
    return folder;
  }
  Answer call(const std::string& command, json args = json::object()) { return test::call(*app, command, std::move(args)); }
  // Uses EXPECT because ASSERT needs a void function. After a wrong kind of answer the test
  // therefore goes on with whatever value came back.
  json ok(const std::string& command, json args = json::object()) {
    Answer a = call(command, std::move(args));
    EXPECT_EQ(a.kind, Answer::Kind::Json) << command << ": " << a.value.dump();
    return a.value;
  }
  // A rejection that is a JSON string comes back without its quotes, so cases can compare plain
  // text; any other value comes back as its JSON dump.
  std::string refusal(const std::string& command, json args) {
    Answer a = call(command, std::move(args));
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << command << " " << args.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  // Members are destroyed in reverse order: first the app, then env puts the variables back, and
  // last the folder tree is removed. Keep tmp first, so that nothing outlives its files.
  test::TempDir tmp;
  fs::path appdata, tb;
  test::EnvGuard env;
  std::unique_ptr<shell::App> app;
};

}  // namespace

TEST_F(Thunderbird, ProfilesIniGivesEachProductItsDefault) {
  profile(tb / "Profiles" / "eins.default");
  profile(tb / "Profiles" / "zwei.default-release");
  // A folder without prefs.js: Profile2 names it below, yet it must be missing from the result.
  fs::create_directories(tb / "Profiles" / "ohne-prefs");
  fs::path absolute = profile(tmp.path / "woanders" / "absolut");
  // Profile0 carries Default=1, but the Default path of the Install section names the second
  // profile, and that one wins. Profile1 has no Name, so its Path serves as the name. Profile3 has
  // two Name lines; the first counts, with its spaces trimmed. With IsRelative=0 its Path is taken
  // as it stands.
  put(tb / "profiles.ini",
      "[General]\r\nStartWithLastProfile=1\r\n\r\n"
      "[Profile0]\r\nName=Eins\r\nIsRelative=1\r\nPath=Profiles/eins.default\r\nDefault=1\r\n\r\n"
      "[Profile1]\r\nIsRelative=1\r\nPath=Profiles/zwei.default-release\r\n\r\n"
      "[Profile2]\r\nName=Ohne\r\nIsRelative=1\r\nPath=Profiles/ohne-prefs\r\n\r\n"
      "[Profile3]\r\nName = Absolut \r\nName=Zweiter Name\r\nIsRelative=0\r\nPath=" + absolute.string() + "\r\n\r\n"
      "[Install4F96D1932A9F858E]\r\nDefault=Profiles/zwei.default-release\r\nLocked=1\r\n");
  fs::path bb = appdata / "Betterbird";
  profile(bb / "Profiles" / "a");
  profile(bb / "Profiles" / "b");
  // No Install section, no Default=1 and no IsRelative: the paths count as relative, and the first
  // profile, A, becomes the default. Each product gets its own default, so the choice for
  // Thunderbird has no effect here.
  put(bb / "profiles.ini", "[Profile0]\nName=A\nPath=Profiles/a\n[Profile1]\nName=B\nPath=Profiles/b\nDefault=0\n");

  json list = ok("thunderbird_profiles");
  std::vector<std::string> seen;
  for (auto& p : list)
    seen.push_back(p["product"].get<std::string>() + " " + p["name"].get<std::string>() + " " +
                   (p["isDefault"].get<bool>() ? "default" : "-"));
  EXPECT_EQ(seen, (std::vector<std::string>{"Thunderbird Eins -", "Thunderbird Profiles/zwei.default-release default",
                                            "Thunderbird Absolut -", "Betterbird A default", "Betterbird B -"}));
  // The whole object is compared, so an extra or missing key fails too. The relative Path comes
  // back joined to the folder of its profiles.ini.
  EXPECT_EQ(list[1].dump(), json({{"name", "Profiles/zwei.default-release"},
                                  {"path", (tb / "Profiles" / "zwei.default-release").string()},
                                  {"isDefault", true},
                                  {"product", "Thunderbird"}})
                                .dump());
  EXPECT_EQ(list[2]["path"], absolute.string());
}

TEST_F(Thunderbird, FilesListsOnlyWhatTheImportReads) {
  fs::path p = profile(tb / "p");
  put(tb / "profiles.ini", "[Profile0]\nName=P\nPath=p\n");
  put(p / "abook.sqlite", "SQLite format 3");
  put(p / "abook.sqlite-wal", "wal");
  put(p / "history.mab", "// <!-- <mdb:mork:z v=\"1.4\"/> -->");
  put(p / "places.sqlite", "x");
  put(p / "calendar-data" / "local.sqlite", "x");
  put(p / "calendar-data" / "cache.sqlite", "x");
  put(p / "Mail" / "Local Folders" / "Inbox", "From a\n");
  put(p / "Mail" / "Local Folders" / "Inbox.msf", "// mork index");
  // An empty mailbox is left out, while Inbox beside it is listed.
  put(p / "Mail" / "Local Folders" / "Leer", "");
  put(p / "Mail" / "Local Folders" / "msgFilterRules.dat", "version=\"9\"\n");
  // This mailbox is not expected in the list, although the filter rules in the same folder are.
  put(p / "ImapMail" / "imap.example.org" / "INBOX", "From b\n");
  put(p / "ImapMail" / "imap.example.org" / "msgFilterRules.dat", "version=\"9\"\n");
  put(p / "cache2" / "entries" / "notiz.txt", "x");
  put(p / "signatur.html", std::string(100 * 1024, 'a'));
  // The two signature files differ in size alone: 102,400 bytes are listed, 2,097,152 are not.
  put(p / "gross.html", std::string(2 * 1024 * 1024, 'a'));
  put(tmp.path / "draussen", "From c\n");
  // The target is a filled mailbox, so the link is left out for being a link and not for being
  // empty.
  fs::create_symlink(tmp.path / "draussen", p / "Mail" / "Local Folders" / "Verweis");

  json files = ok("thunderbird_files", {{"profile", p.string()}});
  std::vector<std::string> paths;
  for (auto& f : files) paths.push_back(f["path"]);
  // The list is sorted by bytes, which puts capitals before small letters: ImapMail and Mail come
  // before abook.sqlite.
  EXPECT_EQ(paths, (std::vector<std::string>{"ImapMail/imap.example.org/msgFilterRules.dat", "Mail/Local Folders/Inbox",
                                             "Mail/Local Folders/msgFilterRules.dat", "abook.sqlite", "abook.sqlite-wal",
                                             "calendar-data/local.sqlite", "history.mab", "prefs.js", "signatur.html"}));

  // Deeper than two folders a signature file is refused by the filter itself.
  EXPECT_FALSE(thunderbird::accept_file("a/b/c/signatur.html", 10));
  // Two folders still pass, and .htm counts as well as .html.
  EXPECT_TRUE(thunderbird::accept_file("a/b/signatur.htm", 10));
}

TEST_F(Thunderbird, ReadKeepsToTheListedProfile) {
  fs::path p = profile(tb / "p");
  put(tb / "profiles.ini", "[Profile0]\nPath=p\n");
  put(p / "Mail" / "Local Folders" / "Inbox", "From a\n\nHallo\n");
  put(tmp.path / "geheim.sqlite", "x");
  // The link has a name the import reads, so the refusal has to come from where it leads.
  fs::create_symlink(tmp.path / "geheim.sqlite", p / "abook.sqlite");
  // A complete profile folder that profiles.ini does not name.
  fs::path other = profile(tmp.path / "kein-profil");

  // Backslashes in the path are accepted as separators.
  Answer a = call("thunderbird_read", {{"profile", p.string()}, {"path", "Mail\\Local Folders\\Inbox"}});
  ASSERT_EQ(a.kind, Answer::Kind::Raw) << a.value.dump();
  EXPECT_EQ(a.bytes, "From a\n\nHallo\n");

  struct Case {
    std::string profile, path, text;
  };
  // One ".." leads from p to Thunderbird/kein-profil, which does not exist; three lead to the
  // temporary folder, where kein-profil does exist, hence the different texts. The path through
  // "Local Folders/.." ends at the Inbox read above but is still refused, so the path is judged as
  // it was sent. The explicit length 2 keeps the NUL byte in the last profile.
  const Case cases[] = {
      {p.string(), "abook.sqlite", "Außerhalb des Profils"},
      {p.string(), "../kein-profil/prefs.js", "Datei nicht gefunden"},
      {p.string(), "../../../kein-profil/prefs.js", "Außerhalb des Profils"},
      {p.string(), "Mail/Local Folders/../Local Folders/Inbox", "Diese Datei wird für die Übernahme nicht gelesen"},
      {p.string(), "Mail", "Diese Datei wird für die Übernahme nicht gelesen"},
      {(tmp.path / "fehlt").string(), "prefs.js", "Profil nicht gefunden"},
      {other.string(), "prefs.js", "Kein Thunderbird-Profil"},
      {std::string("p\0", 2), "prefs.js", "Profil nicht gefunden"},
  };
  for (auto& c : cases)
    EXPECT_EQ(refusal("thunderbird_read", {{"profile", c.profile}, {"path", c.path}}), c.text) << c.path;
  // The profile path is resolved before it is compared, so a spelling with ".." is the same profile.
  Answer same = call("thunderbird_read", {{"profile", (p / "Mail" / "..").string()}, {"path", "prefs.js"}});
  EXPECT_EQ(same.kind, Answer::Kind::Raw);
}

TEST_F(Thunderbird, ASignatureIsReadOnlyWhenASignaturePreferenceNamesExactlyThatFile) {
  fs::path sig = tmp.path / "Signaturen" / "anna.html";
  fs::path big = tmp.path / "Signaturen" / "gross.html";
  fs::path link = tmp.path / "Signaturen" / "verweis.html";
  put(sig, "<p>Anna</p>");
  // One byte more than 1 MiB (1,048,576).
  put(big, std::string(1'048'577, 'x'));
  fs::create_symlink(sig, link);
  // Adds quotes but escapes nothing, so the path must not hold a quote or a backslash.
  auto quoted = [](const fs::path& f) { return "\"" + f.string() + "\""; };
  fs::path p = profile(tb / "p",
                       "// Mozilla User Preferences\n"
                       "user_pref(\"mail.identity.id1.sig_file\", " + quoted(sig) + ");\n"
                       "user_pref(\"mail.identity.id2.sig_file\", " + quoted(big) + ");\n"
                       "user_pref(\"mail.identity.id3.sig_file\", " + quoted(link) + ");\n"
                       "user_pref(\"mail.identity.id4.sig_file\", " + quoted(tmp.path / "fehlt.html") + ");\n"
                       "user_pref(\"mail.identity.id5.sig_file\", " + quoted(tmp.path / "Signaturen") + ");\n"
                       "user_pref(\"mail.identity.id6.sig_file\", \"" + sig.string() + ".alt\");\n"
                       "user_pref(\"mail.identity.id7.sig_file-rel\", \"[ProfD]../x.html\");\n"
                       "user_pref(\"browser.download.dir\", " + quoted(tmp.path / "sonst.html") + ");\n"
                       "user_pref(\"relativ.sig_file\", \"sonst.html\");\n");
  put(tb / "profiles.ini", "[Profile0]\nPath=p\n");
  put(tmp.path / "sonst.html", "sonst");
  // The file exists in the profile as well as beside it, so the refusal of the relative name
  // cannot come from a missing file.
  put(p / "sonst.html", "sonst");

  Answer a = call("thunderbird_read_signature", {{"profile", p.string()}, {"file", sig.string()}});
  ASSERT_EQ(a.kind, Answer::Kind::Raw) << a.value.dump();
  EXPECT_EQ(a.bytes, "<p>Anna</p>");

  struct Case {
    std::string file, text;
  };
  // The preference is checked before the disk: "anna" does not exist, yet it is refused as
  // unnamed, while fehlt.html is named and so gets as far as "nicht gefunden". The folder and the
  // link share the text for files that are too large. The value with a leading quote does occur in
  // the raw text of prefs.js, so a plain text search would wrongly accept it.
  const Case cases[] = {
      {(tmp.path / "sonst.html").string(), "Keine Signaturdatei dieses Profils"},  // only in another preference
      {(tmp.path / "Signaturen").string(), "Signaturdatei zu groß"},              // a folder
      {(tmp.path / "Signaturen" / "anna").string(), "Keine Signaturdatei dieses Profils"},  // a part of a value
      {"\"" + sig.string(), "Keine Signaturdatei dieses Profils"},
      {"sonst.html", "Keine Signaturdatei dieses Profils"},  // relative, though a preference names it
      {big.string(), "Signaturdatei zu groß"},
      {link.string(), "Signaturdatei zu groß"},
      {(tmp.path / "fehlt.html").string(), "Signaturdatei nicht gefunden"},
  };
  for (auto& c : cases)
    EXPECT_EQ(refusal("thunderbird_read_signature", {{"profile", p.string()}, {"file", c.file}}), c.text) << c.file;
}

TEST(ThunderbirdPrefs, ValuesAreTheUnescapedStringsOfTheNamedPreferences) {
  std::string prefs =
      "user_pref(\"mail.identity.id1.sig_file\", \"C:\\\\Users\\\\Anna\\\\sig \\\"1\\\".html\");\n"
      "  user_pref( \"mail.identity.id2.sig_file\" , '/home/a/b.txt' ) ;\r\n"
      "user_pref(\"mail.identity.id3.sig_file\", true);\n"
      "// user_pref(\"mail.identity.id4.sig_file\", \"/auskommentiert\");\n"
      "user_pref(\"x\", \"mail.identity.id5.sig_file\", \"/zu/viel\");\n";
  // Spaces, single quotes and \r\n around id2 do no harm. The other three lines give nothing: a
  // value that is no string, a commented line and a call with three arguments.
  EXPECT_EQ(thunderbird::pref_values(prefs, ".sig_file"),
            (std::vector<std::string>{"C:\\Users\\Anna\\sig \"1\".html", "/home/a/b.txt"}));
}

TEST(ThunderbirdInvokeTool, PrintsTheProfilesAsJsonAndAFileAsItsBytes) {
  test::TempDir tmp;
  fs::path base = fs::canonical(tmp.path);
  put(base / "Thunderbird" / "p" / "prefs.js", "user_pref(\"a\", 1);\n");
  put(base / "Thunderbird" / "profiles.ini", "[Profile0]\nName=Anna\nPath=p\n");
  // The length 16 is 10 bytes of text, 4 of line ends, then \xff and NUL. These bytes are not
  // valid UTF-8, so they come through unchanged only if the tool writes them raw.
  put(base / "Benutzer" / "Downloads" / "emclient" / "a.eml", std::string("Subject: a\r\n\r\n\xff\x00!", 16));
  // run_invoke puts this before the command in a shell line, so the variables apply to the child
  // process and need no EnvGuard. The single quotes protect spaces in the paths.
  std::string env = "APPDATA='" + base.string() + "' USERPROFILE='" + (base / "Benutzer").string() + "'";

  auto profiles = test::run_invoke("thunderbird_profiles", env);
  EXPECT_EQ(profiles.status, 0) << profiles.err;
  // Parsing and dumping again removes differences in white space. A lone profile is the default
  // without any Default line.
  EXPECT_EQ(json::parse(profiles.out).dump(),
            json::array({{{"name", "Anna"}, {"path", (base / "Thunderbird" / "p").string()}, {"isDefault", true},
                          {"product", "Thunderbird"}}})
                .dump());

  // The JSON holds double quotes, so the shell word around it takes single ones.
  std::string args = R"({"location":")" + (base / "Benutzer" / "Downloads" / "emclient").string() + R"(","path":"a.eml"})";
  auto read = test::run_invoke("emclient_read '" + args + "'", env);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, std::string("Subject: a\r\n\r\n\xff\x00!", 16));

  // The profile "x" does not exist either, but the missing key is reported first. The error is
  // printed to stderr as a JSON string with a line end, and the exit status is 1.
  auto missing = test::run_invoke("thunderbird_read '{\"profile\":\"x\"}'", env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "\"invalid args `path` for command `thunderbird_read`: command thunderbird_read missing required key path\"\n");
}
