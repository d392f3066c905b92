// The company policy file: found, size-limited and decoded to text here; the
// page parses and applies it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/commands.h"
#include "base/text.h"

namespace quorvel {
namespace {
// Inclusive: a file of exactly 65536 bytes is accepted, one byte more is refused.
constexpr long long kMaxPolicyBytes = 65536;

// Decodes from `start`, which lets the caller skip the byte order mark, and gives nothing for an
// unpaired surrogate. The caller must make sure the length is even, as a last odd byte would be
// dropped silently.
std::optional<std::string> utf16le_to_utf8(const std::string& bytes, size_t start) {
  std::string out;
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      // Skips the low surrogate; the loop header steps over the high one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}
}  // namespace

std::string policy_file_path() {
  // The machine-wide folder of this platform; tests point it elsewhere.
  const char* base = std::getenv("QUORVEL_PROGRAMDATA");
  // An empty variable counts as unset.
  std::string dir = (base && *base) ? base : "/etc";
  return dir + "/quorvel/richtlinie.json";
}

// With ok set, the result is the text, or null when there is no file; with ok unset it is the
// error message. An empty file gives an empty text, not null.
json read_policy_file_at(const std::string& path, bool& ok) {
  ok = false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that part of the path is no folder, so the file cannot exist either; both
    // cases count as "no policy", not as an error.
    if (errno == ENOENT || errno == ENOTDIR) {
      ok = true;
      return nullptr;
    }
    return std::string("Richtliniendatei nicht lesbar: ") + std::strerror(errno);
  }
  // Refuses folders, and also pipes, where opening could block. stat follows symbolic links, so a
  // link to a regular file passes.
  if (!S_ISREG(st.st_mode)) return "Richtliniendatei ist keine Datei";
  if (st.st_size > kMaxPolicyBytes) return "Richtliniendatei zu groß (höchstens 64 KB)";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("Richtliniendatei nicht lesbar: ") + std::strerror(errno);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::string("Richtliniendatei nicht lesbar: ") + std::strerror(errno);
  std::string bytes = ss.str();
  // Never more than the limit, even when the file grew after the size check.
  if (static_cast<long long>(bytes.size()) > kMaxPolicyBytes) return "Richtliniendatei zu groß (höchstens 64 KB)";
  // FF FE is the UTF-16 little-endian byte order mark; without it the bytes must be valid UTF-8
  // and are returned unchanged.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) return "Richtliniendatei: ungültiges UTF-16";
    auto text = utf16le_to_utf8(bytes, 2);
    if (!text) return "Richtliniendatei: ungültiges UTF-16";
    ok = true;
    return *text;
  }
  if (!valid_utf8(bytes)) return "Richtliniendatei: ungültiges UTF-8";
  ok = true;
  return bytes;
}

// The same value serves as answer or as rejection, depending on ok.
Answer read_policy_file_body(App&, Call&, const Args&) {
  bool ok = false;
  json v = read_policy_file_at(policy_file_path(), ok);
  return ok ? Answer::of(std::move(v)) : Answer::reject(std::move(v));
}

}  // namespace quorvel
