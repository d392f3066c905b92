// The company policy file: found, size-limited and decoded to text here; the
// page parses and applies it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/commands.h"
#include "lib/utf8.h"

namespace quorvel {
namespace {
constexpr long long kMaxPolicyBytes = 65536;

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t len;
    uint32_t cp, min;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> utf16le_to_utf8(const std::string& bytes, size_t start) {
  std::string out;
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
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
  std::string dir = (base && *base) ? base : "/etc";
  return dir + "/quorvel/richtlinie.json";
}

json read_policy_file_at(const std::string& path, bool& ok) {
  ok = false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      ok = true;
      return nullptr;
    }
    return std::string("Richtliniendatei nicht lesbar: ") + std::strerror(errno);
  }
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

Answer read_policy_file_body(App&, Call&, const Args&) {
  bool ok = false;
  json v = read_policy_file_at(policy_file_path(), ok);
  return ok ? Answer::of(std::move(v)) : Answer::reject(std::move(v));
}

}  // namespace quorvel
