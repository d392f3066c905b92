/*
 * Checks how a folder of HTML signatures becomes the answer of list_mail_signatures: which entries
 * count, how their bytes are decoded and which picture references turn into data URLs. The fixture
 * copies sample files into a temporary folder, points an environment variable at it and sends the
 * command through a test app. Tests change that variable between calls on one app, and each answer
 * has to follow the current value. The plain tests at the end call the decoder, the file name test
 * and the picture inliner directly, without app or environment.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "lib/signatures.h"
#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;
namespace fs = std::filesystem;

namespace {
using test::EnvGuard;

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// These are compared as whole text inside the expected HTML, so a changed fixture picture needs
// its new encoding here.
const std::string kLogo =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGM4IScHRAAIdwIJkXAbPAAAAABJRU5ErkJggg==";
const std::string kEins =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGOQOyEHAAIMAQUtuDZBAAAAAElFTkSuQmCC";

class Signatures : public testing::Test {
 protected:
  // Works on a copy, so the source tree stays untouched and a file can be placed beside the
  // folder. The variable is set before the app is made.
  void SetUp() override {
    folder = tmp.path / "Signaturen";
    fs::copy(fs::path(QUORVEL_SOURCE_DIR) / "tests/fixtures/signatures", folder, fs::copy_options::recursive);
    // A picture beside the folder, which no reference may reach.
    write_file(tmp.path / "geheim.png", read_file(folder / "Privat-Dateien/logo.png"));
    env.set("QUORVEL_SIGNATURES_DIR", folder.string());
    app = test::make_test_app();
  }
  // The check on the kind does not stop the test; after a rejection the rejection value is
  // returned, and the dump in the message shows it.
  json list() {
    Answer a = test::call(*app, "list_mail_signatures");
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.value.dump();
    return a.value;
  }
  // Members are destroyed in reverse order, so the app is gone before its folder's owner, tmp, is
  // destroyed.
  test::TempDir tmp;
  fs::path folder;
  EnvGuard env;
  std::unique_ptr<shell::App> app;
};

}  // namespace

TEST_F(Signatures, FixtureFolderIsAnsweredInNameOrderDecodedWithPicturesInlined) {
  json answer = list();
  ASSERT_TRUE(answer.is_array());
  std::vector<std::string> names;
  for (auto& s : answer) {
    ASSERT_EQ(s.size(), 2u);
    // This needs a JSON type that keeps insertion order; sorted keys would put html first.
    EXPECT_EQ(s.begin().key(), "name") << "name comes before html";
    // Capitals sort before small letters, T (0x54) before a (0x61), which is why antwort comes
    // last and not first.
    names.push_back(s["name"]);
  }
  // Ordinal order; the text file and the folder named like a signature are not answered;
  // the name loses only its last extension.
  EXPECT_EQ(names, (std::vector<std::string>{"Büro", "Gruß.Variante", "Privat", "Team", "antwort"}));

  EXPECT_EQ(answer[0]["html"], "<p>Grüße aus dem Büro – Jürgen, 5 €</p>") << "Windows-1252";
  EXPECT_EQ(answer[3]["html"], "<p>Team ÄÖÜ \U0001F600</p>") << "UTF-16LE with BOM";
  EXPECT_EQ(answer[4]["html"], "<p>Antwort</p>") << "UTF-8 with BOM";
  // Only the value is exchanged: the spelling of SRC, the kind of quote and the other attributes
  // stay. References to the web, to cid: parts, to existing data, outside the folder or to a text
  // file remain as written, and so does src with blanks around the equals sign.
  EXPECT_EQ(answer[2]["html"],
            "<html><body><p>Viele Grüße</p>\n"
            "<img src=\"" + kLogo + "\" alt=\"Logo\">\n"
            "<img SRC='" + kEins + "'>\n"
            "<img src=" + kLogo + " alt=x>\n"
            "<img src=\"http://example.org/a.png\"><img src=\"cid:bild@x\"><img src=\"data:image/png;base64,AAAA\">\n"
            "<img src=\"../geheim.png\"><img src=\"Privat-Dateien/notiz.txt\"><img src = \"Privat-Dateien/logo.png\">\n"
            "</body></html>\n");
}

TEST_F(Signatures, OnlyTheFirstFiftyAreExaminedAndLargeOrOddEntriesAreSkipped) {
  fs::path many = tmp.path / "viele";
  for (int i = 0; i < 60; ++i) {
    char name[16];
    // The two digits make name order equal to number order, so the first fifty are s00 to s49.
    std::snprintf(name, sizeof name, "s%02d.htm", i);
    if (i == 5) fs::create_directories(many / name);                         // a folder: skipped
    else if (i == 10) write_file(many / name, std::string(2'097'153, 'x'));  // one byte too many
    else if (i == 11) write_file(many / name, std::string(2'097'152, 'y'));  // exactly the limit
    else write_file(many / name, "<p>" + std::to_string(i) + "</p>");
  }
  env.set("QUORVEL_SIGNATURES_DIR", many.string());
  json answer = list();
  std::vector<std::string> names;
  for (auto& s : answer) names.push_back(s["name"]);
  // Entries 5 and 10 are missing from the first fifty, which leaves 48 names; s50 and s51 must not
  // move up to replace them.
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i)
    if (i != 5 && i != 10) expected.push_back((i < 10 ? "s0" : "s") + std::to_string(i));
  EXPECT_EQ(names, expected) << "skipped entries count towards the 50";
  // Index 9 is s11: s00 to s04 take 0 to 4, and s06 to s09 take 5 to 8.
  EXPECT_EQ(answer[9]["html"].get<std::string>().size(), 2'097'152u);
}

TEST_F(Signatures, MissingOrUnreadableFolders) {
  EnvGuard local;
  local.set("QUORVEL_SIGNATURES_DIR", (tmp.path / "gibt-es-nicht").string());
  EXPECT_EQ(list(), json::array());

  // A file where the folder should be: it resolves, but cannot be listed.
  write_file(tmp.path / "datei", "x");
  local.set("QUORVEL_SIGNATURES_DIR", (tmp.path / "datei").string());
  Answer a = test::call(*app, "list_mail_signatures");
  // Stops here on another kind, since the next line reads the value as a string and would throw on
  // an array.
  ASSERT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_THAT(a.value.get<std::string>(), testing::StartsWith("Signaturordner nicht lesbar: "));

  // Without any configured folder nothing is listed.
  local.set("QUORVEL_SIGNATURES_DIR", std::nullopt);
  // The default folder is found through the user's configuration, so clearing the signature
  // variable alone could still lead to a real folder.
  local.set("XDG_CONFIG_HOME", std::nullopt);
  local.set("HOME", std::nullopt);
  EXPECT_EQ(list(), json::array());

  // The config folder of the user is the default.
  fs::path config = tmp.path / "config";
  // Only XDG_CONFIG_HOME is set again; the signature variable and HOME are still unset, so the
  // file can be found through the default alone.
  write_file(config / "quorvel/signatures/Standard.html", "<b>Standard</b>");
  local.set("XDG_CONFIG_HOME", config.string());
  EXPECT_EQ(list(), (json::parse(R"([{"name":"Standard","html":"<b>Standard</b>"}])")));
}

TEST(SignatureDecoding, ByteOrderMarksUtf8AndWindows1252) {
  // A byte order mark fixes the encoding: after the UTF-8 mark a bad byte becomes U+FFFD, while
  // the same kind of error without a mark switches the whole text to Windows-1252. Texts with zero
  // bytes carry an explicit length; in the 7-byte case, 2 bytes are the mark, 4 give AB and the
  // last is dropped. Split literals keep a hex escape from swallowing the letter after it.
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF" "a\xFF" "b", "a\uFFFDb"},
      {std::string("\xFF\xFE" "A\0B\0C", 7), "AB"},                 // a last odd byte is dropped
      {std::string("\xFF\xFE" "\x00\xD8" "x\0", 6), "\uFFFDx"},     // unpaired surrogate
      {std::string("\xFF\xFE", 2), ""},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},                          // valid UTF-8 stays
      {"Gr\xFC\xDF" "e \x80 \x9F", "Grüße € Ÿ"},                    // not UTF-8: Windows-1252
      {"\x81\x8D\x8F\x90\x9D\x84", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD„"},  // undefined bytes
  };
  for (const auto& c : cases) EXPECT_EQ(signatures::decode_signature_file(c.bytes), c.text) << c.text;
}

TEST(SignatureFiles, ExtensionTest) {
  EXPECT_TRUE(signatures::is_signature_file("a.htm"));
  EXPECT_TRUE(signatures::is_signature_file("a.HTM"));
  EXPECT_TRUE(signatures::is_signature_file("a.b.Html"));
  EXPECT_FALSE(signatures::is_signature_file("a.htm.txt"));
  // An extension needs a dot and also a name before it, so neither the bare word nor the dot file
  // counts.
  EXPECT_FALSE(signatures::is_signature_file("htm"));
  EXPECT_FALSE(signatures::is_signature_file(".htm"));
}

TEST(SignaturePictures, WhichReferencesAreInlined) {
  test::TempDir tmp;
  fs::path sig = tmp.path / "sig";
  std::string png = "\x89PNG\r\n\x1a\n-klein";
  write_file(sig / "bilder/a b.png", png);
  // The content is no real JPEG; the type image/jpeg expected below follows from the extension,
  // whatever its case.
  write_file(sig / "bilder/foto.JPG", "jpeg");
  write_file(sig / "bilder/gross.gif", std::string(1'048'577, 'g'));
  write_file(sig / "bilder/genau.webp", std::string(1'048'576, 'w'));
  write_file(sig / "bilder/text.svg", "<svg/>");
  // Has the same bytes as the accepted picture, so a refusal can only come from where it lies.
  write_file(tmp.path / "draussen.png", png);
  fs::create_symlink(tmp.path / "draussen.png", sig / "bilder/verweis.png");
  // Links in the temporary path are resolved first, so the absolute references built from it below
  // lie under the folder in its real form.
  fs::path folder = fs::canonical(sig);
  // The Base64 form of the 14 bytes in png: the 8-byte PNG signature and "-klein".
  const std::string small = "data:image/png;base64,iVBORw0KGgota2xlaW4=";
  fs::path sub = folder / "bilder";

  struct Case {
    std::string value;
    bool inlined;
  } cases[] = {
      {"bilder/a%20b.png", true},
      {"bilder\\a b.png", true},
      {"  bilder/a b.png\t", true},
      {"file://" + (sub / "a%20b.png").string(), true},
      {"FILE://" + (sub / "a%20b.png").string(), false},
      {(sub / "a b.png").string(), true},
      {(tmp.path / "draussen.png").string(), false},
      {"bilder/verweis.png", false},  // a link that leads out of the folder
      {"bilder/../bilder/a b.png", false},
      {"bilder/%2e%2e/bilder/a b.png", false},
      {"//server/freigabe/a.png", false},
      {"https://example.org/a.png", false},
      {"HTTP://example.org/a.png", false},
      {"CID:a", false},
      {"bilder/gross.gif", false},
      {"bilder/text.svg", false},
      {"bilder/fehlt.png", false},
      {"bilder", false},
  };
  for (const auto& c : cases) {
    std::string html = "<img src=\"" + c.value + "\">";
    // A refused reference must leave the HTML exactly as it was, not with an empty or shortened
    // value.
    std::string expected = c.inlined ? "<img src=\"" + small + "\">" : html;
    EXPECT_EQ(signatures::inline_signature_images(html, folder), expected) << c.value;
  }
  EXPECT_EQ(signatures::inline_signature_images("<img src=\"bilder/foto.JPG\">", folder),
            "<img src=\"data:image/jpeg;base64,anBlZw==\">");
  std::string exact = signatures::inline_signature_images("<img src='bilder/genau.webp'>", folder);
  // Three w bytes encode to d3d3, so checking the beginning is enough to show that the picture was
  // inlined without comparing over a million characters.
  EXPECT_EQ(exact.rfind("<img src='data:image/webp;base64,d3d3", 0), 0u) << "exactly 1 MiB is inlined";

  // Unquoted values end at white space or ">"; an unclosed quote ends the scan.
  EXPECT_EQ(signatures::inline_signature_images("<img src=bilder/a%20b.png><img Src=bilder/a%20b.png alt=x>", folder),
            "<img src=" + small + "><img Src=" + small + " alt=x>");
  // The first picture is exchanged before the scan meets the open quote; the remainder, including
  // the later src=x, is copied unchanged.
  EXPECT_EQ(signatures::inline_signature_images("<img src='bilder/a b.png'> <img src=\"bilder/a b.png> src=x", folder),
            "<img src='" + small + "'> <img src=\"bilder/a b.png> src=x");
  // The text ends right after the equals sign, so there is no value to read and nothing may be
  // read past the end.
  EXPECT_EQ(signatures::inline_signature_images("src=", folder), "src=");
}
