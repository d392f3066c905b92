/*
 * Checks how an attachment is handed to an outside program as a private copy and fetched back
 * after editing. The two plain tests cover the pure helpers for the copy's name and its time
 * stamp. The fixture tests call the commands by name on one app: local_edit_open writes the copy
 * and answers its path, local_edit_read polls or fetches it by that path, and local_edit_done
 * removes it. That path is the only link between the calls, so the later tests feed in foreign,
 * linked and missing paths and then look at the disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "attachment_fixture.h"
#include "attachments/commands.h"
#include "attachments/names.h"

using namespace quorvel;
using namespace quorvel::attachments;
using shell::Answer;
using shell::json;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Replacement runs before trimming: space, tab, space becomes "_" because the tab is replaced
// first, while a name of nothing but white space is trimmed to empty and gets the default
// "Dokument". Each forbidden or invisible character becomes one underscore, so "a\b:c?.txt" turns
// into "a_b_c_.txt". Leading and trailing dots stay, and so does CON.
TEST(LocalEditNames, CopyNamesKeepDotsAndJoinPathPieces) {
  const std::string long_name = std::string(155, 'n') + ".docx";  // 160 characters
  const struct {
    std::string name, copy;
  } cases[] = {
      {"", "Dokument"},
      {" \xe2\x80\x83 ", "Dokument"},  // U+2003 is white space too
      {" \t ", "_"},                   // a tab is a control character first
      {"ordner/datei.txt", "ordner_datei.txt"},
      {"a\\b:c?.txt", "a_b_c_.txt"},
      {"  Angebot.odt ", "Angebot.odt"},
      {"..versteckt..", "..versteckt.."},
      {"CON.txt", "CON.txt"},
      {"zeile\nbruch.txt", "zeile_bruch.txt"},
      {long_name, long_name.substr(0, 150)},  // the extension may be lost
      {"Angebot\u2066.odt\u2069", "Angebot_.odt_"},  // isolates, like every invisible character
      {"\ufeffbrief\u200b.txt", "_brief_.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_edit_file_name(c.name), c.copy) << c.name;
}

// Nanoseconds are cut, not rounded: 999999999 ns adds 999 ms, and 1500000 ns gives 1. A time
// before the epoch, here -1 s plus half a second, is held at 0 because the result is unsigned.
TEST(LocalEditNames, ModificationTimeInMilliseconds) {
  EXPECT_EQ(millis_since_epoch(1700000000, 999999999), 1700000000999u);
  EXPECT_EQ(millis_since_epoch(0, 1500000), 1u);
  EXPECT_EQ(millis_since_epoch(-1, 500000000), 0u);
}

using LocalEdit = test::AttachmentTest;

TEST_F(LocalEdit, OneCycleOpenPollTakeBackDone) {
  Answer opened = test::json_call(*app, "local_edit_open", {{"name", "Angebot.docx"}, {"bytes", {80, 75, 3, 4}}});
  ASSERT_EQ(opened.kind, Answer::Kind::Json) << opened.value.dump();
  fs::path path = opened.value.get<std::string>();
  EXPECT_EQ(path.filename(), "Angebot.docx");
  // The copy lies two levels down, in a sub-folder of its own with a hexadecimal name. That keeps
  // the wanted file name unchanged even when two copies share it.
  EXPECT_EQ(path.parent_path().parent_path(), editing_folder());
  EXPECT_THAT(path.parent_path().filename().string(), testing::MatchesRegex("[0-9a-f]+"));
  EXPECT_EQ(test::mode_of(path), 0600u);
  EXPECT_EQ(test::mode_of(base()), 0700u);
  EXPECT_EQ(test::mode_of(editing_folder()), 0700u);
  EXPECT_FALSE(test::download_mark(path));
  EXPECT_EQ(app->opened_urls(), std::vector<std::string>{path.string()});

  // The user saves in the program: the page sees the new time, then takes the bytes.
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  // Write first and set the time afterwards, since writing would move the modification time to
  // now.
  test::write_file(path, "bearbeitet");
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Answer polled = test::json_call(*app, "local_edit_read", {{"path", path.string()}, {"withBytes", false}});
  ASSERT_EQ(polled.kind, Answer::Kind::Json) << polled.value.dump();
  // Polling leaves the bytes empty but keeps the key. The 123456789 ns set above are cut to 123
  // ms. Comparing the whole dump also proves that no further field is sent.
  EXPECT_EQ(polled.value.dump(), R"({"bytes":[],"modified":1700000000123})");
  Answer taken = test::json_call(*app, "local_edit_read", {{"path", path.string()}, {"withBytes", true}});
  ASSERT_EQ(taken.kind, Answer::Kind::Json);
  std::string text = "bearbeitet";
  EXPECT_EQ(taken.value["bytes"], json(std::vector<int>(text.begin(), text.end())));

  // A second copy opened meanwhile survives the end of the first.
  Answer other = test::json_call(*app, "local_edit_open", {{"name", "Angebot.docx"}, {"bytes", json::array()}});
  ASSERT_EQ(other.kind, Answer::Kind::Json);
  // Same name and no content at all: an empty attachment is still opened, in a different
  // sub-folder.
  EXPECT_NE(fs::path(other.value.get<std::string>()).parent_path(), path.parent_path());

  // Done removes the copy together with its sub-folder, but the editing folder stays because other
  // copies may still live there.
  EXPECT_TRUE(test::json_call(*app, "local_edit_done", {{"path", path.string()}}).value.is_null());
  EXPECT_FALSE(fs::exists(path.parent_path()));
  EXPECT_TRUE(fs::exists(other.value.get<std::string>()));
  EXPECT_TRUE(fs::exists(editing_folder()));

  // The copy is gone: reading it is a file-system error, not a refused path.
  Answer after = test::json_call(*app, "local_edit_read", {{"path", path.string()}, {"withBytes", false}});
  ASSERT_EQ(after.kind, Answer::Kind::Reject);
  EXPECT_NE(after.value, "Pfad nicht erlaubt");
}

// One day before the epoch is -86400 s. The command must answer 0 here rather than a huge number
// from an unsigned wrap.
TEST_F(LocalEdit, FileBeforeNineteenSeventyReportsZero) {
  Answer opened = test::json_call(*app, "local_edit_open", {{"name", "alt.txt"}, {"bytes", {65}}});
  ASSERT_EQ(opened.kind, Answer::Kind::Json);
  std::string path = opened.value.get<std::string>();
  struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Answer a = test::json_call(*app, "local_edit_read", {{"path", path}, {"withBytes", false}});
  EXPECT_EQ(a.value["modified"], 0);
}

TEST_F(LocalEdit, ProgramTypesAreRefusedLikeOpenedAttachments) {
  // Either the name or the first bytes are enough for a refusal: "bericht.txt" has a harmless
  // ending but program content, and "Start.Desktop" shows that upper and lower case do not matter.
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"setup.exe", {77, 90}},
      {"install.sh", {101, 99, 104, 111}},
      {"Start.Desktop", {91}},
      {"bericht.txt", {0x7f, 'E', 'L', 'F', 2}},
      {"notiz.txt", {'#', '!', '/', 'b'}},
      {"Programm", {'M', 'Z', 0x90, 0, 3, 0}},                     // a Windows program by its bytes
      {"setup.exe\u200b", {'x'}},                                // reads as .exe
      {"Start.jnlp", {'<', 'j', 'n', 'l', 'p', '/', '>'}},
      {"App.flatpakref", {'[', 'F', 'l', 'a', 't', 'p', 'a', 'k', ' ', 'R', 'e', 'f', ']'}},
  };
  for (const auto& [name, bytes] : cases) {
    Answer a = test::json_call(*app, "local_edit_open", {{"name", name}, {"bytes", bytes}});
    ASSERT_EQ(a.kind, Answer::Kind::Reject) << name;
    EXPECT_EQ(a.value, "blocked") << name;
  }
  // A refusal must leave no copy behind and must not reach the opener.
  EXPECT_TRUE(entries(editing_folder()).empty());
  EXPECT_TRUE(app->opened_urls().empty());
}

// With no editing folder there is nothing to compare a path with, so the read reports the missing
// folder instead of "Pfad nicht erlaubt". Done still answers null, even for a foreign path.
TEST_F(LocalEdit, BeforeAnyCopyTheFolderIsMissing) {
  Answer a = test::json_call(*app, "local_edit_read", {{"path", (editing_folder() / "1" / "a.txt").string()},
                                                       {"withBytes", false}});
  ASSERT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_THAT(a.value.get<std::string>(), HasSubstr("nicht vorhanden"));
  EXPECT_TRUE(test::json_call(*app, "local_edit_done", {{"path", "/etc/passwd"}}).value.is_null());
}

TEST_F(LocalEdit, EveryPathOutsideTheEditingFolderIsRefused) {
  // A copy must be opened first, otherwise the reads below would fail on the missing editing
  // folder and not on the path check.
  Answer opened = test::json_call(*app, "local_edit_open", {{"name", "a.txt"}, {"bytes", {65}}});
  ASSERT_EQ(opened.kind, Answer::Kind::Json);
  fs::path copy = opened.value.get<std::string>();
  fs::path sub = copy.parent_path();

  // Outside: a secret next to the private base folder and a folder with content.
  fs::path secret = tmp / "geheim.txt";
  test::write_file(secret, "geheim");
  fs::path outside_dir = dir.path / "draussen";
  fs::create_directories(outside_dir / "inhalt");
  test::write_file(outside_dir / "inhalt" / "datei.txt", "x");
  // Links inside the editing folder that lead out of it.
  fs::create_symlink(secret, sub / "link.txt");
  fs::create_directory_symlink(outside_dir, sub / "link-ordner");
  fs::create_directory_symlink(outside_dir, editing_folder() / "ordner-link");

  std::error_code ec;
  // The paths climb out with "..", three levels from the copy's folder or two from the editing
  // folder, or pass through a link to a file or a folder. Others are absolute, relative, missing
  // or empty.
  const std::string paths[] = {
      secret.string(),
      "/etc/passwd",
      (sub / ".." / ".." / ".." / "geheim.txt").string(),
      (editing_folder() / ".." / ".." / "geheim.txt").string(),
      (sub / "link.txt").string(),
      (sub / "link-ordner" / "inhalt" / "datei.txt").string(),
      (editing_folder() / "ordner-link" / "inhalt" / "datei.txt").string(),
      fs::relative(secret, fs::current_path(), ec).string(),
      (dir.path / "gibt-es-nicht" / "a.txt").string(),
      "",
  };
  for (const auto& p : paths) {
    Answer a = test::json_call(*app, "local_edit_read", {{"path", p}, {"withBytes", true}});
    ASSERT_EQ(a.kind, Answer::Kind::Reject) << p;
    // The text is the same whether the target exists or not, so the answer does not reveal what
    // lies outside.
    EXPECT_EQ(a.value, "Pfad nicht erlaubt") << p;
    EXPECT_TRUE(test::json_call(*app, "local_edit_done", {{"path", p}}).value.is_null()) << p;
  }
  // Done answers null for refused paths too, so only the disk can show that nothing was removed.
  EXPECT_EQ(test::read_file(secret), "geheim");
  EXPECT_TRUE(fs::exists(outside_dir / "inhalt" / "datei.txt"));

  // Neither the editing folder itself nor a sub-folder's own path removes anything.
  for (const fs::path& p : {editing_folder(), sub}) {
    EXPECT_TRUE(test::json_call(*app, "local_edit_done", {{"path", p.string()}}).value.is_null());
  }
  // This also covers the loop above: "link.txt" has the copy's own folder as its parent by name,
  // and done must not have removed that folder on its account.
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(editing_folder()));

  // A relative path that stays inside works like the absolute one.
  Answer relative = test::json_call(
      *app, "local_edit_read", {{"path", fs::relative(copy, fs::current_path(), ec).string()}, {"withBytes", true}});
  ASSERT_EQ(relative.kind, Answer::Kind::Json) << relative.value.dump();
  EXPECT_EQ(relative.value["bytes"], json::array({65}));
}

TEST_F(LocalEdit, ALinkInPlaceOfTheEditingFolderIsNeverUsed) {
  fs::path elsewhere = dir.path / "fremd";
  fs::create_directories(elsewhere);
  // The target and the base folder get owner-only rights, as the real folders have, so that the
  // link is the one thing left to refuse.
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directories(base());
  fs::permissions(base(), fs::perms::owner_all);
  // The link must be in place before the first open, which would otherwise create a real folder
  // there.
  fs::create_directory_symlink(elsewhere, editing_folder());
  Answer a = test::json_call(*app, "local_edit_open", {{"name", "a.txt"}, {"bytes", {65}}});
  ASSERT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_THAT(a.value.get<std::string>(), HasSubstr("unsicher"));
  EXPECT_TRUE(entries(elsewhere).empty());
}
