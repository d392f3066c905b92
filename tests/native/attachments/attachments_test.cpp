/*
 * Checks the way an attachment takes from a file name header and its bytes to a copy for the
 * opener or to a file the user chose. Names, types, filters and paths are tested by calling the
 * functions directly; tests on the fixture can also send commands through raw_call and json_call
 * and then look at the answer, the files on disk and what the app recorded instead of opening. A
 * save takes its target from QUORVEL_TEST_SAVE_PATH, which has to be set before the call. Saved
 * paths are kept in the app's SavedFiles state, read under its mutex, and revealing depends on
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include "attachment_fixture.h"
#include "attachments/commands.h"
#include "attachments/desktop.h"
#include "attachments/names.h"
#include "attachments/open_check.h"
#include "attachments/replace_file.h"
#include "attachments/temp_folders.h"
#include "base/text.h"

using namespace quorvel;
using namespace quorvel::attachments;
using shell::Answer;
using shell::json;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

struct NameCase {
  const char* header;  // the "x-file-name" value; nullptr: no header
  std::string name;    // the cleaned name
  bool blocked;        // refused by open_attachment
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(AttachmentNames, HeaderDecodingCleaningAndBlockedTypes) {
  // Both strings must live as long as the table, which keeps only their c_str() pointers. 200
  // letters and ".PDF" come out as 146 letters and ".pdf", 150 characters in all.
  const std::string a200 = repeat('a', 200) + ".PDF";
  // The 25-letter extension is too long to be kept, so the name is simply cut: its first 150
  // characters are all 'b', since the dot stands at index 174.
  const std::string long_ext = repeat('b', 174) + "." + repeat('c', 25);  // 200 characters
  // The rows fix the order of the cleaning. Escapes are decoded before the path is cut, so
  // "..%5C..%5CRechnung.pdf" loses its folders; the last part alone counts, and an empty one
  // becomes "Anhang". Dots and blanks at both ends go, which turns "archiv.exe." into the blocked
  // "archiv.exe" and ".exe" into "exe", a name without an extension. Device names get an
  // underscore in front: lpt1 is one, com0 and com10 are not.
  const NameCase cases[] = {
      {nullptr, "Anhang", false},
      {"caf\xc3\xa9.pdf", "Anhang", false},  // a byte above 0x7E: no usable header
      {"%2E%2E%2F%2E%2E%2FRechnung.pdf", "Rechnung.pdf", false},
      {"../../Rechnung.pdf", "Rechnung.pdf", false},
      {"..%5C..%5CRechnung.pdf", "Rechnung.pdf", false},
      {"a:b?.txt", "a_b_.txt", false},
      {"%20%20..bericht.docx.%20", "bericht.docx", false},
      {"%E4", "\xef\xbf\xbd", false},  // a lone Latin-1 byte is no UTF-8: U+FFFD
      {"%zz", "%zz", false},
      {"a+b.pdf", "a+b.pdf", false},
      {"Gr%C3%BC%C3%9Fe.txt", "Grüße.txt", false},
      {"zeile%0Abruch%09.txt", "zeile_bruch_.txt", false},
      {"CON.txt", "_CON.txt", false},
      {"lpt1.tar.gz", "_lpt1.tar.gz", false},
      {"com10.txt", "com10.txt", false},
      {"com0.txt", "com0.txt", false},
      {"nul", "_nul", false},
      {a200.c_str(), repeat('a', 146) + ".pdf", false},
      {long_ext.c_str(), long_ext.substr(0, 150), false},
      {". . .", "Anhang", false},
      {"ordner/", "Anhang", false},
      {"ordner%5C", "Anhang", false},
      {"Rechnung.pdf.exe", "Rechnung.pdf.exe", true},
      {"setup.MSI", "setup.MSI", true},
      {"archiv.exe.", "archiv.exe", true},
      {".exe", "exe", false},
      {"%E2%80%AEfdp.exe", "_fdp.exe", true},  // the right-to-left override is replaced
      {"start.desktop", "start.desktop", true},
      {"install.sh", "install.sh", true},
      {"setup.run", "setup.run", true},
      {"Werkzeug.AppImage", "Werkzeug.AppImage", true},
      {"tool.jar", "tool.jar", true},
      {"skript.py", "skript.py", true},
      {"paket.deb", "paket.deb", true},
      {"bild.jpeg", "bild.jpeg", false},
      {"start.jnlp", "start.jnlp", true},
      {"App.flatpakref", "App.flatpakref", true},
      {"App.flatpak", "App.flatpak", true},
      {"quelle.flatpakrepo", "quelle.flatpakrepo", true},
      {"update.msu", "update.msu", true},
      // Invisible and direction characters are replaced, never kept or dropped.
      {"a%E2%80%8Bb.txt", "a_b.txt", false},                 // zero-width space
      {"%EF%BB%BFbrief.pdf", "_brief.pdf", false},            // byte-order mark
      {"rechnung%E2%81%A6fdp.exe%E2%81%A9", "rechnung_fdp.exe_", false},  // isolates
      {"x%E2%80%AAy%E2%80%ACz.txt", "x_y_z.txt", false},      // embedding and its end
      {"a%E2%80%8Fb%E2%80%8E.txt", "a_b_.txt", false},        // the direction marks
      {"a%C2%ADb%E2%81%A0c.txt", "a_b_c.txt", false},         // soft hyphen, word joiner
      {"setup.exe%E2%80%8B", "setup.exe_", false},            // the open check reads it as .exe
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.header) headers["x-file-name"] = c.header;
    std::string name = sanitize_file_name(read_file_name_header(headers));
    EXPECT_EQ(name, c.name) << (c.header ? c.header : "(none)");
    // Counts code points, since the limit is 150 characters and not bytes.
    EXPECT_LE(icu::UnicodeString::fromUTF8(name).countChar32(), 150) << name;
    EXPECT_EQ(is_blocked_extension(name), c.blocked) << name;
  }
  // Pins the size of the list, so an extension added or dropped by mistake shows; an intended
  // change must adjust the number.
  EXPECT_EQ(blocked_extensions().size(), 109u);
}

TEST(AttachmentNames, LongNamesAreCutByCharactersNotBytes) {
  // 200 two-byte letters and an extension: 146 letters stay, and none is split.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ä";
  // The kept extension is put in lower case and counted in the limit: 146 + 4 = 150. The expected
  // name relies on truncate_chars(), which has a test of its own below.
  EXPECT_EQ(sanitize_file_name(umlauts + ".Txt"), truncate_chars(umlauts, 146) + ".txt");
  // Dots in front of the kept extension are dropped, so no ".." appears.
  std::string dotted = repeat('x', 140) + repeat('.', 20) + ".zip";
  // The 146 characters left in front of ".zip" would hold 140 letters and six dots; the dots go,
  // and 144 characters remain in all.
  EXPECT_EQ(sanitize_file_name(dotted), repeat('x', 140) + ".zip");
}

TEST(TruncateChars, CountsScalarValuesAndNeverSplitsOne) {
  EXPECT_EQ(truncate_chars("kurz", 10), "kurz");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  EXPECT_EQ(truncate_chars("äöü", 2), "äö");
  // The literal is split because "\x8eb" would be read as one hex escape. The character takes four
  // bytes and two UTF-16 units, yet counts as one.
  EXPECT_EQ(truncate_chars("a\xf0\x9f\x93\x8e" "b", 2), "a\xf0\x9f\x93\x8e");  // U+1F4CE is one character
  EXPECT_EQ(truncate_chars("\xf0\x9f\x93\x8e", 1), "\xf0\x9f\x93\x8e");
}

// A minimal Windows program: the DOS header, its pointer at 0x3C, the PE signature.
static std::string windows_program() {
  // "MZ" and 0x3A zero bytes fill the first 60 bytes, so the pointer lands at 0x3C. Its
  // little-endian value 0x40 is 64, exactly where the signature starts behind those four bytes.
  // The lengths are passed because the literals hold NULs.
  std::string pe = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + std::string("PE\0\0\x4c\x01", 6);
  return pe + std::string(64, '\0');
}

TEST(AttachmentNames, ProgramContentIsRecognisedWhateverTheName) {
  // "ELF" is a literal of its own because its E would otherwise be taken into the hex escape.
  EXPECT_TRUE(starts_like_program(std::string("\x7f" "ELF\x02\x01", 6)));
  EXPECT_TRUE(starts_like_program("#!/bin/sh\nrm -rf ~\n"));
  EXPECT_TRUE(starts_like_program(windows_program()));
  // Beginning with "MZ" is not enough by itself: this sentence is long enough to have bytes at
  // 0x3C, but they lead to no PE signature.
  EXPECT_FALSE(starts_like_program("MZ-Verwaltung: Protokoll der Sitzung vom Montag, bitte lesen und weitergeben."));
  EXPECT_FALSE(starts_like_program("%PDF-1.7"));
  EXPECT_FALSE(starts_like_program("#"));
  EXPECT_FALSE(starts_like_program(""));
}

// Each row gives refused_for_opening() three inputs: the name as it came, the cleaned name and the
// bytes. One of them is enough to refuse. "setup.exe" followed by a byte-order mark holds plain
// text and is cleaned to "setup.exe_", but the raw name still tells.
TEST(OpenCheck, JudgesTheTypeTheDesktopOpensAFileAs) {
  struct Case {
    const char* shown;   // the decoded name as it came
    std::string bytes;
    bool refused;
    const char* type;    // the type the opener gives it; nullptr: not checked
  };
  const std::string zip("PK\x03\x04\x14\0\0\0", 8);
  // "MZ\x90 DOS-Programm" is too short to reach a PE signature, yet the opener gives it a program
  // type, so it is refused. notiz.txt begins with "MZ" as well, but the opener takes it as
  // text/plain.
  const Case cases[] = {
      // Programs recognised by their bytes when the name says nothing.
      {"Anhang", windows_program(), true, "application/x-ms-dos-executable"},
      {"Rechnung", "MZ\x90 DOS-Programm", true, "application/x-ms-dos-executable"},
      {"Anhang", std::string("\x7f" "ELF\x02\x01\x01\0", 8), true, nullptr},
      {"skript", "#!/usr/bin/python3\nprint(1)\n", true, nullptr},
      {"Rechnung.pdf", windows_program(), true, nullptr},
      // Invisible characters after a program extension: unknown to the opener, read by it from the bytes.
      {"setup.exe\u200b", "MZ\x90 DOS-Programm", true, "application/x-ms-dos-executable"},
      {"setup.exe\ufeff", "harmlos", true, nullptr},
      {"Bericht\u2066.exe\u2069", "harmlos", true, nullptr},
      {"setup.exe\u2060", "harmlos", true, nullptr},
      // Installers and launchers refused by their type.
      {"Programm.jnlp", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\"></jnlp>\n", true, "application/x-java-jnlp-file"},
      {"App.flatpakref", "[Flatpak Ref]\nName=org.example.App\n", true, "application/vnd.flatpak.ref"},
      {"App.flatpak", "xdg-app\0\0\0\0", true, "application/vnd.flatpak"},
      {"quelle.flatpakrepo", "[Flatpak Repo]\nUrl=https://example.org/\n", true, "application/vnd.flatpak.repo"},
      {"start.desktop", "[Desktop Entry]\nExec=sh\n", true, "application/x-desktop"},
      // Documents stay documents.
      {"Anhang", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", false, "application/pdf"},
      {"Rechnung.pdf", "%PDF-1.7\n", false, "application/pdf"},
      {"notiz.txt", "MZ-Verwaltung: Protokoll der Sitzung vom Montag, bitte lesen und weitergeben.", false, "text/plain"},
      {"bericht.docx", zip, false, nullptr},
      {"daten", zip, false, "application/zip"},
      {"foto.png", "\x89PNG\r\n\x1a\n", false, "image/png"},
  };
  for (const auto& c : cases) {
    std::string name = sanitize_file_name(c.shown);
    EXPECT_EQ(refused_for_opening(c.shown, name, c.bytes), c.refused) << c.shown;
    if (c.type) {
      EXPECT_EQ(opener_content_type(name, c.bytes), c.type) << c.shown;
    }
  }
  // Types derived from a program type are program types too.
  EXPECT_TRUE(is_program_content_type("application/x-shellscript"));
  EXPECT_TRUE(is_program_content_type("text/x-python"));
  EXPECT_FALSE(is_program_content_type("text/plain"));
  EXPECT_FALSE(is_program_content_type(""));
}

TEST(SaveDialog, FilterOnlyForShortPlainExtensions) {
  struct Case {
    const char* name;
    const char* label;  // nullptr: no filter
    // A null pattern beside a label means that the pattern is not checked.
    const char* pattern;
  };
  // "scan.tar.gz" counts by its last extension. Each letter becomes a pair of both cases while a
  // digit stands alone, so mp4 gives "*.[mM][pP]4". Ten characters are still accepted, eleven are
  // not; a tilde, an umlaut or nothing behind the dot gives no filter.
  const Case cases[] = {
      {"scan.tar.gz", "GZ", "*.[gG][zZ]"},
      {"Rechnung.PDF", "PDF", "*.[pP][dD][fF]"},
      {"film.mp4", "MP4", "*.[mM][pP]4"},
      {"bild.jpeg~", nullptr, nullptr},
      {"daten.abcdefghijk", nullptr, nullptr},
      {"daten.abcdefghij", "ABCDEFGHIJ", nullptr},
      {"Anhang", nullptr, nullptr},
      {"exe", nullptr, nullptr},
      {"name.", nullptr, nullptr},
      {"datei.tür", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto f = save_dialog_filter(c.name);
    // Stops at a mismatch, because an unexpected filter would be compared with a null label below.
    ASSERT_EQ(f.has_value(), c.label != nullptr) << c.name;
    if (!f) continue;
    EXPECT_EQ(f->label, c.label) << c.name;
    if (c.pattern) {
      EXPECT_EQ(f->pattern, c.pattern) << c.name;
    }
  }
}

// ---- the private folders ------------------------------------------------------

using PrivateFolders = test::AttachmentTest;

// Both folders on the way are made with mode 0700. An existing base folder is not taken on trust:
// its mode, its being a link and its owner each lead to a refusal.
TEST_F(PrivateFolders, AreMadeForThisUserOnlyAndRefusedWhenSomeoneElseCouldReachIn) {
  std::string error;
  {
    auto folder = open_private_folder(kAttachmentFolder, true, error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(folder->path(), attachment_folder().string());
    EXPECT_EQ(test::mode_of(base()), 0700u);
    EXPECT_EQ(test::mode_of(attachment_folder()), 0700u);
  }

  // A base folder that is open to others is refused, not widened or used.
  fs::permissions(base(), fs::perms::all);
  EXPECT_FALSE(open_private_folder(kAttachmentFolder, true, error));
  EXPECT_THAT(error, HasSubstr("unsicher"));
  fs::remove_all(base());

  // A link planted where the base folder belongs is never followed.
  fs::path elsewhere = dir.path / "elsewhere";
  fs::create_directories(elsewhere);
  // Owner-only, so the mode gives no reason to refuse and only the link can.
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere, base());
  EXPECT_FALSE(open_private_folder(kAttachmentFolder, true, error));
  EXPECT_THAT(error, HasSubstr("unsicher"));
  // The whole command has to fail in the same way and leave the link's target empty.
  Answer a = test::raw_call(*app, "open_attachment", "inhalt", "brief.txt");
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_TRUE(entries(elsewhere).empty());
  fs::remove(base());

  // A folder of another user is refused (needs the right to give it away).
  if (::geteuid() == 0) {
    fs::create_directories(base());
    // Owner-only again, which leaves the foreign owner as the one reason to refuse. The chown
    // below needs root, so this part runs only for user 0.
    fs::permissions(base(), fs::perms::owner_all);
    ASSERT_EQ(::chown(base().c_str(), 4242, 4242), 0);
    EXPECT_FALSE(open_private_folder(kAttachmentFolder, true, error));
    EXPECT_THAT(error, HasSubstr("anderen Benutzer"));
  }
}

// Works inwards: a link at the attachment folder, then at a copy's name, then at a sub-folder's
// name. The targets lie outside the private folders and must stay as they were.
TEST_F(PrivateFolders, CopiesAreNewFilesAndALinkAtAnyStepIsNeverFollowed) {
  fs::path elsewhere = dir.path / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  // A link in place of the attachment folder inside the private base folder.
  fs::create_directories(base());
  // create_directories() leaves the mode to the umask; without this line the base folder itself
  // could be refused and the link inside it never reached.
  fs::permissions(base(), fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere, attachment_folder());
  Answer a = test::raw_call(*app, "open_attachment", "inhalt", "brief.txt");
  ASSERT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_THAT(a.value.get<std::string>(), HasSubstr("unsicher"));
  EXPECT_TRUE(entries(elsewhere).empty());
  EXPECT_TRUE(app->opened_urls().empty());
  // The link has to go before a real folder can be made in its place.
  fs::remove(attachment_folder());

  // A link planted at a copy's name: refused by name, its target untouched.
  std::string error;
  auto folder = open_private_folder(kAttachmentFolder, true, error);
  ASSERT_TRUE(folder) << error;
  int err = 0;
  auto sub = make_sub_folder(*folder, "1-00000000", err, error);
  ASSERT_TRUE(sub) << error;
  fs::path outside = dir.path / "ziel.txt";
  test::write_file(outside, "alt");
  fs::create_symlink(outside, fs::path(sub->path()) / "brief.txt");
  // A dangling link needs its own case: a plain open that creates missing files would follow it
  // and make the target.
  fs::create_symlink(dir.path / "fehlt.txt", fs::path(sub->path()) / "lose.txt");
  EXPECT_FALSE(write_new_file(*sub, "brief.txt", "neu", true, error));
  EXPECT_THAT(error, HasSubstr("ist eine Verknüpfung"));
  EXPECT_FALSE(write_new_file(*sub, "lose.txt", "neu", true, error));
  EXPECT_THAT(error, HasSubstr("ist eine Verknüpfung"));
  EXPECT_EQ(test::read_file(outside), "alt");
  EXPECT_FALSE(fs::exists(dir.path / "fehlt.txt"));
  // A name already taken by a sub-folder (planted or not) is never reused.
  fs::create_symlink(elsewhere, folder->path() + "/2-00000000");
  // The name is taken by a link to an empty folder with the right mode, yet the call fails with
  // EEXIST instead of going through it.
  EXPECT_FALSE(make_sub_folder(*folder, "2-00000000", err, error));
  EXPECT_EQ(err, EEXIST);
}

TEST_F(PrivateFolders, PruneRemovesOnlySubFoldersOlderThanADay) {
  std::string error;
  auto folder = open_private_folder(kAttachmentFolder, true, error);
  ASSERT_TRUE(folder) << error;
  // The time is handed to the pruning and the folders are dated by hand, so the limit can be
  // tested to the millisecond without waiting.
  const auto now = std::chrono::system_clock::now();
  auto set_mtime = [](const fs::path& p, std::chrono::system_clock::time_point t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    // AT_SYMLINK_NOFOLLOW dates a link itself; otherwise its target would be dated and the link
    // below would still look new.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  auto make = [&](const char* name, std::chrono::system_clock::time_point t) {
    fs::path p = attachment_folder() / name;
    fs::create_directories(p);
    test::write_file(p / "kopie.pdf", "x");
    // Comes last, because writing a file into the folder sets the folder's own time to the
    // present.
    set_mtime(p, t);
    return p;
  };
  // The limit itself is kept: exactly 24 hours stays, one millisecond more goes. A time in the
  // future stays as well.
  fs::path exactly = make("exactly-24h", now - std::chrono::hours(24));
  fs::path older = make("older", now - std::chrono::hours(24) - std::chrono::milliseconds(1));
  fs::path ancient = make("ancient", now - std::chrono::hours(24 * 30));
  fs::path future = make("future", now + std::chrono::hours(48));
  // Thirty days old but a plain file, and pruning takes sub-folders only.
  fs::path plain = attachment_folder() / "alte-datei.txt";
  test::write_file(plain, "x");
  set_mtime(plain, now - std::chrono::hours(24 * 30));
  // An old link to a folder outside: neither the link nor its target is touched.
  fs::path target = dir.path / "ziel";
  fs::create_directories(target);
  test::write_file(target / "wichtig.txt", "x");
  fs::path link = attachment_folder() / "verknuepfung";
  fs::create_directory_symlink(target, link);
  set_mtime(link, now - std::chrono::hours(24 * 30));

  prune_attachment_temp(*folder, now);

  EXPECT_TRUE(fs::exists(exactly));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(ancient));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(plain));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target / "wichtig.txt"));
}

// The third argument set to true leaves out the folder itself: "/t/q" counts as inside "/t/q/"
// with false, but not as inside "/t/q" with true. A slash at the end of the parent makes no
// difference.
TEST(PathChecks, InsideComparesWholeComponents) {
  EXPECT_TRUE(lies_inside("/t/q/a", "/t/q", true));
  EXPECT_TRUE(lies_inside("/t/q", "/t/q/", false));
  EXPECT_FALSE(lies_inside("/t/q", "/t/q", true));
  EXPECT_FALSE(lies_inside("/t/qx/a", "/t/q", false));  // a shared prefix is no parent
  EXPECT_FALSE(lies_inside("/t", "/t/q", false));
}

// ---- open_attachment ---------------------------------------------------------

using OpenAttachment = test::AttachmentTest;

TEST_F(OpenAttachment, WritesAPrivateMarkedCopyAndHandsItToTheOpener) {
  // The length is given because the bytes contain a NUL; the copy must hold what follows it too.
  const std::string body("%PDF-1.7\n\0\xff binary", 19);
  // Decoded, the name is "../Rechnung März.pdf"; cleaning drops the folder part and keeps the
  // blank and the umlaut.
  Answer a = test::raw_call(*app, "open_attachment", body, "..%2FRechnung%20M%C3%A4rz.pdf");
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.value.dump();
  fs::path path = a.value.get<std::string>();
  EXPECT_EQ(path.filename(), "Rechnung März.pdf");
  // Two levels up from the file, because a sub-folder made for this one open lies between it and
  // the attachment folder.
  EXPECT_EQ(path.parent_path().parent_path(), attachment_folder());
  EXPECT_THAT(path.parent_path().filename().string(), testing::MatchesRegex("[0-9a-f]+-[0-9a-f]{8}"));
  EXPECT_EQ(test::read_file(path), body);
  EXPECT_EQ(test::mode_of(path), 0600u);
  EXPECT_EQ(test::mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(app->opened_urls(), std::vector<std::string>{path.string()});
  if (test::supports_user_xattrs(tmp)) {
    EXPECT_EQ(test::download_mark(path), std::string("[ZoneTransfer]\r\nZoneId=3\r\n"));
  } else {
    GTEST_LOG_(INFO) << "the test folder keeps no user attributes; the mark is not checked";
  }

  // The same name again gets a sub-folder of its own.
  Answer again = test::raw_call(*app, "open_attachment", "zweite", "Rechnung März.pdf");
  ASSERT_EQ(again.kind, Answer::Kind::Json);
  EXPECT_NE(fs::path(again.value.get<std::string>()).parent_path(), path.parent_path());
  EXPECT_EQ(test::read_file(path), body);
}

// A missing header is no error: the copy gets the fallback name that the table of names expects
// for it.
TEST_F(OpenAttachment, WithoutANameTheCopyIsCalledAnhang) {
  Answer a = test::raw_call(*app, "open_attachment", "x", std::nullopt);
  ASSERT_EQ(a.kind, Answer::Kind::Json);
  EXPECT_EQ(fs::path(a.value.get<std::string>()).filename(), "Anhang");
}

TEST_F(OpenAttachment, ProgramsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string body;
  };
  // The rows mix names blocked by their extension with plain names whose bytes give them away,
  // such as rechnung.pdf with an ELF header or notiz.txt with a script line. "setup.exe%E2%80%8B"
  // gets past the list of extensions once it is cleaned to "setup.exe_" and is left to the check
  // of raw name and bytes.
  const Case cases[] = {
      {"Rechnung.pdf.exe", "MZ"},
      {"archiv.exe.", "MZ"},
      {"start.desktop", "[Desktop Entry]\nExec=sh -c evil\n"},
      {"rechnung.pdf", std::string("\x7f" "ELF\x02\x01\x01", 7)},
      {"notiz.txt", "#!/bin/sh\necho hallo\n"},
      {"Anhang", windows_program()},
      {"setup.exe%E2%80%8B", "MZ\x90 DOS-Programm"},
      {"App.flatpakref", "[Flatpak Ref]\nName=org.example.App\n"},
      {"Start.jnlp", "<?xml version=\"1.0\"?><jnlp/>"},
  };
  for (const auto& c : cases) {
    Answer a = test::raw_call(*app, "open_attachment", c.body, c.name);
    ASSERT_EQ(a.kind, Answer::Kind::Reject) << c.name;
    // A fixed word, compared whole, where other refusals in these tests carry a German sentence.
    EXPECT_EQ(a.value, "blocked") << c.name;
  }
  // entries() gives an empty list for a missing folder too, so this holds whether or not the
  // folder was made.
  EXPECT_TRUE(entries(attachment_folder()).empty());
  EXPECT_TRUE(app->opened_urls().empty());
}

TEST_F(OpenAttachment, EveryOpenPrunesOldSubFolders) {
  fs::path old = attachment_folder() / "1-00000000";
  fs::create_directories(old);
  // Both folders were made with the umask's mode and have to be private, or the open could be
  // refused before it prunes.
  fs::permissions(base(), fs::perms::owner_all);
  fs::permissions(attachment_folder(), fs::perms::owner_all);
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  ASSERT_EQ(test::raw_call(*app, "open_attachment", "x", "a.txt").kind, Answer::Kind::Json);
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(OpenAttachment, BodyMustBeBytes) {
  // Arguments that are no list of bytes are refused with a text; a list of bytes is the file.
  Answer object = test::json_call(*app, "open_attachment", {{"bytes", {1, 2}}});
  ASSERT_EQ(object.kind, Answer::Kind::Reject);
  EXPECT_THAT(object.value.get<std::string>(), HasSubstr("Ungültiger Inhalt"));
  // 256 is the first value that does not fit a byte.
  Answer out_of_range = test::json_call(*app, "open_attachment", json::array({1, 256}));
  EXPECT_EQ(out_of_range.kind, Answer::Kind::Reject);
  Answer list = test::json_call(*app, "open_attachment", json::array({104, 105}));
  ASSERT_EQ(list.kind, Answer::Kind::Json) << list.value.dump();
  EXPECT_EQ(test::read_file(list.value.get<std::string>()), "hi");
}

// ---- save_attachment and reveal_attachment -------------------------------------

using SaveAttachment = test::AttachmentTest;

TEST_F(SaveAttachment, WritesTheChosenFileMarksAndRemembersIt) {
  fs::path downloads = home / "Downloads";
  fs::create_directories(downloads);
  fs::path target = downloads / "Rechnung.pdf.exe";
  // Stands in for the user's choice in the dialog for as long as the object lives.
  test::ScopedEnv chosen("QUORVEL_TEST_SAVE_PATH", target.string());
  Answer a = test::raw_call(*app, "save_attachment", "MZ-inhalt", "Rechnung.pdf.exe");  // no type check
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.value.dump();
  // The answer's folder is the bare name of the parent folder, not its path.
  EXPECT_EQ(a.value.dump(), json({{"path", target.string()}, {"folder", "Downloads"}}).dump());
  EXPECT_EQ(test::read_file(target), "MZ-inhalt");
  EXPECT_EQ(test::mode_of(target) & 0111, 0u);
  if (test::supports_user_xattrs(downloads)) {
    EXPECT_TRUE(test::download_mark(target));
  }
  {
    auto& saved = app->state<SavedFiles>();
    // Held only inside this block, so the lock is free again when the next command runs.
    std::lock_guard lock(saved.mutex);
    EXPECT_EQ(saved.paths, std::vector<std::string>{target.string()});
  }

  // Revealing: only that very path; a deleted file answers the opener's error.
  EXPECT_TRUE(test::json_call(*app, "reveal_attachment", {{"path", target.string()}}).value.is_null());
  EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"reveal:" + target.string()});
  fs::remove(target);
  Answer gone = test::json_call(*app, "reveal_attachment", {{"path", target.string()}});
  ASSERT_EQ(gone.kind, Answer::Kind::Reject);
  // The path is still remembered after the file is gone, so the call gets past the check of paths
  // and fails later with another text.
  EXPECT_NE(gone.value, "Pfad nicht erlaubt");
}

TEST_F(SaveAttachment, ReplacingAProgramLeavesNoExecuteBit) {
  fs::path target = home / "werkzeug";
  test::write_file(target, "alt");
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  test::ScopedEnv chosen("QUORVEL_TEST_SAVE_PATH", target.string());
  ASSERT_EQ(test::raw_call(*app, "save_attachment", "neu", "werkzeug").kind, Answer::Kind::Json);
  EXPECT_EQ(test::read_file(target), "neu");
  // The old file had 0750. Its read and write rights are taken over and the execute bits 0110
  // dropped, which gives 0640.
  EXPECT_EQ(test::mode_of(target), 0640u);
}

TEST_F(SaveAttachment, ALinkAtTheChosenNameIsRefusedAndNothingIsWrittenElsewhere) {
  fs::path downloads = home / "Downloads";
  fs::create_directories(downloads);
  fs::path secret = dir.path / "bashrc";
  test::write_file(secret, "alt");
  fs::path autostart = home / ".config" / "autostart";
  fs::create_directories(autostart);
  fs::path folder_elsewhere = dir.path / "ordner";
  fs::create_directories(folder_elsewhere);
  struct Case {
    const char* name;
    fs::path target;  // where the planted link points
  };
  // The second target does not exist: following that link would create an entry that the desktop
  // starts at login. The first would overwrite a file, the third write into a folder the user did
  // not choose.
  const Case cases[] = {
      {"Rechnung.pdf", secret},                                // an existing file outside the folder
      {"Vertrag.pdf", autostart / "update.desktop"},           // a dangling link into the autostart folder
      {"Ablage", folder_elsewhere},                            // a link to a folder
  };
  for (const auto& c : cases) {
    fs::path chosen = downloads / c.name;
    if (c.target == folder_elsewhere) fs::create_directory_symlink(c.target, chosen);
    else fs::create_symlink(c.target, chosen);
    test::ScopedEnv path_env("QUORVEL_TEST_SAVE_PATH", chosen.string());
    Answer a = test::raw_call(*app, "save_attachment", "[Desktop Entry]\nExec=sh\n", c.name);
    ASSERT_EQ(a.kind, Answer::Kind::Reject) << c.name;
    EXPECT_THAT(a.value.get<std::string>(), HasSubstr("Verknüpfung")) << c.name;
    // The link must still be there: swapping it for a plain file would count as a failure as well.
    EXPECT_TRUE(fs::is_symlink(chosen)) << c.name;
  }
  EXPECT_EQ(test::read_file(secret), "alt");
  EXPECT_FALSE(fs::exists(autostart / "update.desktop"));
  EXPECT_TRUE(entries(folder_elsewhere).empty());
  // Nothing was left behind in the chosen folder, and nothing is remembered.
  EXPECT_EQ(entries(downloads).size(), 3u);
  auto& saved = app->state<SavedFiles>();
  // Held to the end of the test, so a command that needs the saved paths must not be added below
  // it.
  std::lock_guard lock(saved.mutex);
  EXPECT_TRUE(saved.paths.empty());
}

TEST_F(SaveAttachment, OnlyPlainFilesAreReplacedAndNoTemporaryFileStays) {
  fs::path downloads = home / "Downloads";
  fs::create_directories(downloads / "ordner");
  // A blocking open for writing waits on a pipe until a reader comes, and here none does, so the
  // save has to refuse it without hanging.
  ASSERT_EQ(::mkfifo((downloads / "rohr").c_str(), 0600), 0);
  for (const char* name : {"ordner", "rohr"}) {
    test::ScopedEnv path_env("QUORVEL_TEST_SAVE_PATH", (downloads / name).string());
    Answer a = test::raw_call(*app, "save_attachment", "x", name);
    ASSERT_EQ(a.kind, Answer::Kind::Reject) << name;
    EXPECT_THAT(a.value.get<std::string>(), HasSubstr("keine gewöhnliche Datei")) << name;
  }
  // A plain file is replaced by a new one: a hard link to the old file keeps the old content.
  fs::path target = downloads / "brief.txt";
  test::write_file(target, "alt");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The second name lies outside the download folder and so stays out of the listing below. It
  // keeps the old content only if the save put a new file in place; writing into the old one would
  // change both names.
  fs::create_hard_link(target, dir.path / "zweiter-name.txt");
  test::ScopedEnv path_env("QUORVEL_TEST_SAVE_PATH", target.string());
  ASSERT_EQ(test::raw_call(*app, "save_attachment", "neu", "brief.txt").kind, Answer::Kind::Json);
  EXPECT_EQ(test::read_file(target), "neu");
  EXPECT_EQ(test::mode_of(target), 0640u);
  EXPECT_EQ(test::read_file(dir.path / "zweiter-name.txt"), "alt");
  std::vector<std::string> names;
  for (const auto& e : entries(downloads)) names.push_back(e.filename().string());
  // Directory order is not fixed, so the names are sorted first. The exact list then shows that no
  // temporary file stayed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"brief.txt", "ordner", "rohr"}));
}

// Calls write_replacing() without the app or the dialog: a new file, a dangling link and a missing
// folder, with a text in error for each failure.
TEST(ReplaceFile, WritesANewFileAndRefusesLinksWithAGermanText) {
  test::TempDir dir;
  std::string error;
  fs::path fresh = dir.path / "neu.txt";
  ASSERT_TRUE(write_replacing(fresh.string(), "inhalt", error)) << error;
  EXPECT_EQ(test::read_file(fresh), "inhalt");
  EXPECT_EQ(test::mode_of(fresh) & 0111, 0u);
  fs::create_symlink(dir.path / "ziel.txt", dir.path / "link.txt");
  EXPECT_FALSE(write_replacing((dir.path / "link.txt").string(), "x", error));
  EXPECT_THAT(error, HasSubstr("Der gewählte Ort ist eine Verknüpfung"));
  EXPECT_FALSE(fs::exists(dir.path / "ziel.txt"));
  EXPECT_FALSE(write_replacing((dir.path / "fehlt" / "a.txt").string(), "x", error));
  EXPECT_THAT(error, HasSubstr("nicht vorhanden"));
}

TEST_F(SaveAttachment, CancelAnswersNullAndRecordsNothing) {
  test::ScopedEnv cancelled("QUORVEL_TEST_SAVE_PATH", std::string());
  Answer a = test::raw_call(*app, "save_attachment", "x", "a.txt");
  // Cancelling is no error: the answer is Json with null, unlike the Reject of a failed save.
  ASSERT_EQ(a.kind, Answer::Kind::Json);
  EXPECT_TRUE(a.value.is_null());
  auto& saved = app->state<SavedFiles>();
  std::lock_guard lock(saved.mutex);
  EXPECT_TRUE(saved.paths.empty());
}

TEST_F(SaveAttachment, WithoutAWindowThereIsNoDialog) {
  // The invoke host has no window; outside the scripted test dialog saving says so.
  Answer a = test::raw_call(*app, "save_attachment", "x", "a.txt");
  ASSERT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_THAT(a.value.get<std::string>(), HasSubstr("Speichern-Dialog"));
}

TEST_F(SaveAttachment, DialogStartsInTheDownloadFolder) {
  // No user-dirs.dirs: ~/Downloads, offered only when it exists.
  EXPECT_EQ(downloads_dir(), (home / "Downloads").string());
  EXPECT_FALSE(prepare_save_dialog("main", "a.txt").folder);
  fs::create_directories(home / "Herunterladen");
  // The comment line and the desktop entry must be passed over, and $HOME replaced by the home
  // folder of the test.
  test::write_file(home / ".config" / "user-dirs.dirs",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n");
  SaveDialogRequest r = prepare_save_dialog("main", "scan.tar.gz");
  EXPECT_EQ(r.folder, (home / "Herunterladen").string());
  EXPECT_EQ(r.suggested_name, "scan.tar.gz");
  ASSERT_TRUE(r.filter);
  EXPECT_EQ(r.filter->label, "GZ");
  test::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/ablage\"\n");
  // The new answer shows that the file is read again on each call; a path without $HOME is taken
  // as it stands.
  EXPECT_EQ(downloads_dir(), "/srv/ablage");
}

TEST_F(SaveAttachment, RevealRefusesEveryPathThisProcessDidNotSave) {
  fs::path saved = home / "Downloads" / "brief.pdf";
  fs::create_directories(saved.parent_path());
  test::ScopedEnv chosen("QUORVEL_TEST_SAVE_PATH", saved.string());
  // Has to succeed first: with no saved path at all, the refusals below would prove nothing about
  // the comparison.
  ASSERT_EQ(test::raw_call(*app, "save_attachment", "x", "brief.pdf").kind, Answer::Kind::Json);
  fs::path link = home / "verweis.pdf";
  fs::create_symlink(saved, link);
  test::write_file(home / "fremd.pdf", "x");
  // The link and the path with ".." both lead to the saved file and are refused all the same,
  // because only the exact text that was saved counts and nothing is resolved first. The bare file
  // name fails for the same reason.
  for (const std::string& p :
       {(home / "fremd.pdf").string(), link.string(), (home / "Downloads" / ".." / "Downloads" / "brief.pdf").string(),
        std::string("brief.pdf"), std::string("/etc/passwd"), std::string()}) {
    Answer a = test::json_call(*app, "reveal_attachment", {{"path", p}});
    ASSERT_EQ(a.kind, Answer::Kind::Reject) << p;
    EXPECT_EQ(a.value, "Pfad nicht erlaubt") << p;
  }
  EXPECT_TRUE(app->opened_urls().empty());
}
