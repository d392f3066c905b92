// The eM Client export commands through the dispatcher, on trees the tests
// build below a temporary USERPROFILE and APPDATA.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "emclient/access.h"
#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of the statement, so the bytes are written out when this returns. Binary mode keeps line
// ends, and with them the expected sizes, exact.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

const std::string kSettings = "<?xml version=\"1.0\"?>\n<Settings><Accounts><Account/></Accounts></Settings>\n";

// Gives each test its own user folder and app. Members are destroyed in reverse order, so the app
// goes before the environment guard, and the temporary folder goes last.
class EmClient : public testing::Test {
 protected:
  // The variables are set before the app is made. The APPDATA folder is only named, not created;
  // the test of the data folder relies on that.
  void SetUp() override {
    home = tmp.path / "Benutzer";
    fs::create_directories(home);
    env.set("USERPROFILE", home.string());
    env.set("APPDATA", (tmp.path / "AppData").string());
    app = test::make_test_app();
  }
  Answer call(const std::string& command, json args = json::object()) { return test::call(*app, command, std::move(args)); }
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
  // failure the caller therefore goes on with the rejection's value.
  json ok(const std::string& command, json args = json::object()) {
    Answer a = call(command, std::move(args));
    EXPECT_EQ(a.kind, Answer::Kind::Json) << command << ": " << a.value.dump();
    return a.value;
  }
  // An answer that is not a string is dumped, so that a comparison fails with readable text
  // instead of throwing.
  std::string refusal(const std::string& command, json args) {
    Answer a = call(command, std::move(args));
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << command;
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  test::TempDir tmp;
  fs::path home;
  test::EnvGuard env;
  std::unique_ptr<shell::App> app;
};

}  // namespace

// Six files go into the export folder but only two count. The marker in "spaet.xml" comes after
// 70,000 spaces, beyond the first 65,536 bytes.
TEST_F(EmClient, ExportFolderAndLooseSettingsFileAreTheLocationsWithTheirCounts) {
  fs::path export_dir = home / "Downloads" / "eM Client Export 2024";
  put(export_dir / "einstellungen.xml", kSettings);
  const std::string mbox = "From a@b Mon Jan  1 00:00:00 2024\n\nHallo\n";
  put(export_dir / "Posteingang.mbox", mbox);
  // Not listed: the marker after the first 64 KiB, an empty mbox, a name ending with a dot, other kinds.
  put(export_dir / "spaet.xml", "<x>" + std::string(70'000, ' ') + "<accounts/></x>");
  put(export_dir / "leer.mbox", "");
  put(export_dir / "notiz.", "text");
  put(export_dir / "programm.exe", "MZ");
  put(home / "Downloads" / "konto.xml", kSettings);
  put(home / "Downloads" / "liste.mbox", "From x\n");  // a loose mbox is no settings file

  json list = ok("emclient_locations");
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // The location is reported by its canonical path, so the expected value must be resolved as well
  // in case the temporary folder is reached through a link.
  EXPECT_EQ(list[0].dump(), json({{"name", "Downloads › eM Client Export 2024 (2 Dateien)"},
                                  {"path", fs::canonical(export_dir).string()},
                                  {"isDefault", true},
                                  {"product", "eM Client"}})
                                .dump());
  // Loose settings files make the parent folder a location of its own, with a different count
  // text. It comes after the export folder and is not the default.
  EXPECT_EQ(list[1]["name"], "Downloads (1 Einstellungsdateien)");
  EXPECT_EQ(list[1]["isDefault"], false);

  // A path from the list is passed back unchanged as the location. Files are sorted by byte value,
  // so "Posteingang.mbox" comes before "einstellungen.xml": capitals sort before small letters.
  json files = ok("emclient_files", {{"location", list[0]["path"]}});
  EXPECT_EQ(files.dump(), R"([{"path":"Posteingang.mbox","size":)" + std::to_string(mbox.size()) +
                              R"(},{"path":"einstellungen.xml","size":)" +
                              std::to_string(kSettings.size()) + "}]");

  // Settings only: the loose mbox is neither listed nor read.
  json loose = ok("emclient_files", {{"location", list[1]["path"]}});
  EXPECT_EQ(loose.dump(), R"([{"path":"konto.xml","size":)" + std::to_string(kSettings.size()) + "}]");
  // Reading applies the same choice as listing, so knowing a file's name is not enough to get it.
  EXPECT_EQ(refusal("emclient_read", {{"location", list[1]["path"]}, {"path", "liste.mbox"}}),
            "Diese Datei wird für die Übernahme nicht gelesen");
}

TEST_F(EmClient, CandidatesFollowTheFixedOrderOnceForEachFolderIncludingOneDrive) {
  fs::create_directories(home / "Dokumente");
  // Both names lead to one folder. It must appear once, under its resolved path, which is why
  // "Documents" is absent below.
  fs::create_symlink(home / "Dokumente", home / "Documents");
  fs::create_directories(home / "Desktop");
  fs::create_directories(home / "OneDrive - Firma" / "Schreibtisch");
  fs::create_directories(home / "OneDriveAlt" / "Downloads");  // not a OneDrive folder by its name
  // The user folder itself has no "Downloads", and a folder that does not exist is no candidate.
  // So the only one found is this one.
  fs::create_directories(home / "OneDrive" / "Downloads");
  auto found = emclient::candidates();
  std::vector<std::string> seen;
  for (auto& c : found) seen.push_back(c.label + " " + c.path.lexically_relative(fs::canonical(home)).string());
  // The OneDrive folders come in listing order; compare without it.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "Dokumente Dokumente");
  EXPECT_EQ(seen[1], "Schreibtisch Desktop");
  // The first two entries have a fixed order and stay as they are. Only the OneDrive part is
  // sorted, since directory listing order is not defined.
  std::sort(seen.begin() + 2, seen.end());
  EXPECT_EQ(seen[2], "Downloads OneDrive/Downloads");
  EXPECT_EQ(seen[3], "Schreibtisch OneDrive - Firma/Schreibtisch");
}

TEST_F(EmClient, ReadsOnlyInsideTheLocationWithTheTextOfEachStep) {
  fs::path loc = home / "Documents" / "emclient";
  put(loc / "kontakte.vcf", "BEGIN:VCARD\nEND:VCARD\n");
  put(loc / "Ordner" / "a.eml", "Subject: x\n\ny\n");
  put(home / "Documents" / "draussen.eml", "Subject: draussen\n");
  put(tmp.path / "geheim.eml", "Subject: geheim\n");
  fs::create_symlink(tmp.path / "geheim.eml", loc / "verweis.eml");
  std::string where = loc.string();

  // A backslash is accepted as a separator, so this reads the file that is listed as
  // "Ordner/a.eml".
  Answer read = call("emclient_read", {{"location", where}, {"path", "Ordner\\a.eml"}});
  ASSERT_EQ(read.kind, Answer::Kind::Raw) << read.value.dump();
  EXPECT_EQ(read.bytes, "Subject: x\n\ny\n");
  // The link is not listed either.
  EXPECT_EQ(ok("emclient_files", {{"location", where}}).dump(),
            R"([{"path":"Ordner/a.eml","size":14},{"path":"kontakte.vcf","size":22}])");

  struct Case {
    std::string location, path, text;
  };
  // Each text names the step that refused. A path must match its listed spelling:
  // "Ordner/../kontakte.vcf" leads to a listed file and is still refused. An absolute path does
  // not replace the location but counts as not found. The string with the NUL needs its length of
  // 18, because without it the constructor would stop after "kontakte.vcf", a readable file.
  const Case cases[] = {
      {where, "../draussen.eml", "Außerhalb des Ortes"},
      {where, "verweis.eml", "Außerhalb des Ortes"},
      {where, "Ordner/../kontakte.vcf", "Diese Datei wird für die Übernahme nicht gelesen"},
      {where, "Ordner//a.eml", "Diese Datei wird für die Übernahme nicht gelesen"},
      {where, "Ordner", "Diese Datei wird für die Übernahme nicht gelesen"},
      {where, "fehlt.eml", "Datei nicht gefunden"},
      {where, std::string("kontakte.vcf\0/../x", 18), "Datei nicht gefunden"},
      {where, "", "Datei nicht gefunden"},
      {where, (tmp.path / "geheim.eml").string(), "Datei nicht gefunden"},
      {(tmp.path / "nirgends").string(), "a.eml", "Ort nicht gefunden"},
      {tmp.path.string(), "geheim.eml", "Kein Ort mit eM-Client-Exportdateien"},
      {(home / "Documents").string(), "draussen.eml", "Diese Datei wird für die Übernahme nicht gelesen"},
  };
  for (auto& c : cases)
    EXPECT_EQ(refusal("emclient_read", {{"location", c.location}, {"path", c.path}}), c.text) << c.path;
}

TEST_F(EmClient, TheReadLimitIsExactlyNineteenHundredMebibytes) {
  fs::path loc = home / "Downloads" / "em-client";
  // The files are created empty because resize_file needs an existing file. Growing them
  // afterwards fills them with zeros without writing the content out.
  put(loc / "gross.mbox", "");
  put(loc / "zu-gross.mbox", "");
  fs::resize_file(loc / "gross.mbox", import::kReadLimit);
  fs::resize_file(loc / "zu-gross.mbox", import::kReadLimit + 1);
  EXPECT_EQ(refusal("emclient_read", {{"location", loc.string()}, {"path", "zu-gross.mbox"}}), "Datei zu groß (über 1,9 GB)");
  Answer a = call("emclient_read", {{"location", loc.string()}, {"path", "gross.mbox"}});
  ASSERT_EQ(a.kind, Answer::Kind::Raw);
  // The limit itself is still allowed and one byte more is refused. The whole content is held in
  // memory here.
  EXPECT_EQ(a.bytes.size(), import::kReadLimit);
}

TEST_F(EmClient, WithoutTheUserFolderNothingIsALocation) {
  fs::create_directories(home / "Downloads" / "emclient");
  put(home / "Downloads" / "emclient" / "a.eml", "x");
  // HOME has to go too, since it is the fallback for USERPROFILE. The export folder made above
  // would be found through either one.
  env.set("USERPROFILE", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(ok("emclient_locations"), json::array());
  EXPECT_EQ(refusal("emclient_files", {{"location", home.string()}}), "Kein Ort mit eM-Client-Exportdateien");
}

TEST_F(EmClient, WithoutUserProfileTheHomeFolderAndItsXdgFoldersAreSearched) {
  env.set("USERPROFILE", std::nullopt);
  env.set("HOME", home.string());
  // Unset so that the settings are read from ".config" below this test's home and not from the
  // folder of whoever runs the tests.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  // "Unterlagen" is found through this entry, with $HOME filled in. The label remains "Dokumente"
  // whatever the folder is called.
  put(home / ".config" / "user-dirs.dirs", "# written by xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Unterlagen\"\n");
  put(home / "Unterlagen" / "eM Client" / "a.eml", "Subject: a\n");
  json list = ok("emclient_locations");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["name"], "Dokumente › eM Client (1 Dateien)");
}

TEST_F(EmClient, DataDirIsTheProgramFolderWhenItExists) {
  EXPECT_TRUE(ok("emclient_data_dir").is_null());
  fs::create_directories(tmp.path / "AppData" / "eM Client");
  EXPECT_EQ(ok("emclient_data_dir"), (tmp.path / "AppData" / "eM Client").string());
  // The folder still exists, so null now comes from the missing variable. The same app sees the
  // change, which means the variable is read on each call.
  env.set("APPDATA", std::nullopt);
  EXPECT_TRUE(ok("emclient_data_dir").is_null());
}

TEST(ImportFileAccess, ACheckedReadRefusesAFileSwappedInAfterTheCheck) {
  test::TempDir tmp;
  put(tmp.path / "geprueft.eml", "geprüft");
  put(tmp.path / "anders.eml", "untergeschoben");
  struct stat seen {};
  ASSERT_EQ(::lstat((tmp.path / "geprueft.eml").c_str(), &seen), 0);
  // Both files exist at this moment, so they are sure to have different inode numbers; deleting
  // and creating anew could reuse the old one. The limit of 100 bytes is above both sizes and
  // cannot cause the refusal.
  fs::rename(tmp.path / "anders.eml", tmp.path / "geprueft.eml");
  auto r = import::read_checked(tmp.path / "geprueft.eml", seen, 100, "zu groß");
  ASSERT_TRUE(std::holds_alternative<import::Refusal>(r));
  EXPECT_EQ(std::get<import::Refusal>(r).text, "Nicht lesbar: Die Datei wurde während der Prüfung ersetzt");
  // A link put in its place is not followed.
  fs::remove(tmp.path / "geprueft.eml");
  put(tmp.path / "ziel.eml", "ziel");
  fs::create_symlink(tmp.path / "ziel.eml", tmp.path / "geprueft.eml");
  // The state is taken from the link's target on purpose: a read that followed the link would find
  // exactly the expected file, so the refusal must come from the link itself.
  ASSERT_EQ(::stat((tmp.path / "ziel.eml").c_str(), &seen), 0);
  EXPECT_TRUE(std::holds_alternative<import::Refusal>(import::read_checked(tmp.path / "geprueft.eml", seen, 100, "zu groß")));
}
