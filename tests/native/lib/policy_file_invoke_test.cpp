// read_policy_file through the command-line entry, with the machine-wide
// folder pointed at a test folder: what the page receives for each file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {
using nlohmann::json;

// The status is the command's exit code, or -1 when it did not exit normally. The cases below
// expect 0 or 1, so a crash fails their status check.
struct Answer {
  int status;
  json value;  // the answer on success, the rejection value otherwise
};

// Runs the command in a child process, so the folder variable is set for that run alone. Both
// output streams go to files in a folder of their own, and empty input keeps the command from
// waiting for a terminal.
Answer read_policy(const std::filesystem::path& program_data) {
  quorvel::test::TempDir dir;
  std::string out_file = (dir.path / "out").string(), err_file = (dir.path / "err").string();
  std::string cmd = "QUORVEL_PROGRAMDATA='" + program_data.string() + "' " QUORVEL_BIN_DIR
                    "/quorvel-invoke read_policy_file </dev/null >" + out_file + " 2>" + err_file;
  int status = std::system(cmd.c_str());
  // std::system returns a wait status, not an exit code; WEXITSTATUS has a meaning only after
  // WIFEXITED holds.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(code == 0 ? out_file : err_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // With exceptions turned off, output that is not JSON becomes a discarded value instead of
  // ending the test with a throw.
  return {code, json::parse(text, nullptr, false)};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the low byte first: ü (U+00FC) becomes FC 00. The emoji is two units in a u"" literal,
// D83D DE00, and so becomes 3D D8 00 DE.
std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}
}  // namespace

TEST(PolicyFileCommand, AnswersNullWithoutFolderOrFile) {
  quorvel::test::TempDir pd;
  Answer none = read_policy(pd.path);
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.value.is_null());
  // Now the folder exists but the file does not, which must give the same null.
  std::filesystem::create_directories(pd.path / "quorvel");
  EXPECT_TRUE(read_policy(pd.path).value.is_null());
}

TEST(PolicyFileCommand, LimitsEncodingsAndErrorTexts) {
  quorvel::test::TempDir pd;
  auto file = pd.path / "quorvel" / "richtlinie.json";
  const std::string bom16 = "\xFF\xFE";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    json value;
  } cases[] = {
      {"64 KiB exactly", std::string(65536, ' '), 0, std::string(65536, ' ')},
      {"one byte more", std::string(65537, ' '), 1, "Richtliniendatei zu groß (höchstens 64 KB)"},
      {"UTF-16LE with BOM", bom16 + utf16le(u"{\"name\":\"Grüße \U0001F600\"}"), 0,
       "{\"name\":\"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\"}"},
      {"UTF-16LE, odd length", bom16 + utf16le(u"{}") + "x", 1, "Richtliniendatei: ungültiges UTF-16"},
      {"UTF-16LE, lone surrogate", bom16 + utf16le(u"a") + std::string("\x00\xDC", 2), 1,
       "Richtliniendatei: ungültiges UTF-16"},
      {"UTF-16BE is not recognised", "\xFE\xFF" + std::string("\0{\0}", 4), 1, "Richtliniendatei: ungültiges UTF-8"},
      {"UTF-8 with BOM keeps it", "\xEF\xBB\xBF{\"ai\":false}", 0, "\xEF\xBB\xBF{\"ai\":false}"},
      {"invalid UTF-8", "{\"name\":\"\xE4\"}", 1, "Richtliniendatei: ungültiges UTF-8"},
      {"empty file", "", 0, ""},
  };
  for (const auto& c : cases) {
    // The same path is rewritten for each case; truncation keeps the 65537 bytes of an earlier
    // case from showing behind a shorter one.
    write_file(file, c.bytes);
    Answer answer = read_policy(pd.path);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.value, c.value) << c.what;
  }
  // The file has to go first, because a directory cannot be created where a regular file stands.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  Answer folder = read_policy(pd.path);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.value, "Richtliniendatei ist keine Datei");
}
