// list_mail_signatures: reads the signature folder of the installed mail program.
// Read-only; the work is bounded by the entry and size limits.
#include "lib/signatures.h"
#include "base/text.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lib/procs.h"

namespace quorvel::signatures {
namespace fs = std::filesystem;
using shell::Answer;

namespace {

// The prefix must already be lower case, because the function folds the case of the text alone.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// Decodes the one code point at `at`, which must lie below s.size(), and sets `next` to the
// position behind it. U8_NEXT yields a negative value for malformed UTF-8 but still moves on, so
// such bytes count as non-space and the callers' loops cannot stall.
bool is_space_at(const std::string& s, size_t at, size_t& next) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
  next = static_cast<size_t>(i);
  return c >= 0 && u_isUWhiteSpace(c);
}

// One forward pass: `end` moves behind each non-space character, so spaces inside the text are
// kept and trailing ones fall off. For "  a b " begin is 2 and end is 5, which gives "a b"; a text
// of spaces alone gives the empty string.
std::string trim_unicode(const std::string& s) {
  size_t begin = 0, end = 0, at = 0;
  bool seen = false;
  while (at < s.size()) {
    size_t next;
    bool space = is_space_at(s, at, next);
    if (!space) {
      if (!seen) begin = at;
      seen = true;
      end = next;
    }
    at = next;
  }
  return seen ? s.substr(begin, end - begin) : std::string();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(const std::string& s) {
  std::string bytes;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must exist, so a "%" near the end or before other characters is copied
    // unchanged. "%20" becomes 2 * 16 + 0 = 32, a space. Decoded characters are not looked at
    // again, so "%2541" ends as "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  // Converted at the end, because one character may be spread over several escapes: "%C3%A4" gives
  // two bytes that form one letter.
  return to_text_lossy(bytes);
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

const char* picture_type(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty()) ext = ascii_lower(ext.substr(1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "webp") return "image/webp";
  return nullptr;
}

// Compares whole path components, where a plain text prefix would take "/a/sig2/x.png" as lying in
// "/a/sig". Both paths must be canonical, or a link could lead out of the folder unnoticed.
bool inside(const fs::path& folder, const fs::path& p) {
  auto f = folder.begin(), q = p.begin();
  for (; f != folder.end(); ++f, ++q)
    if (q == p.end() || *f != *q) return false;
  return true;
}

// The data: address for one src value, or nullopt to leave the value as it is.
std::optional<std::string> picture_for(const std::string& raw, const fs::path& folder) {
  std::string value = trim_unicode(raw);
  if (starts_with_ci(value, "http:") || starts_with_ci(value, "https:") || starts_with_ci(value, "data:") ||
      starts_with_ci(value, "cid:") || value.find("..") != std::string::npos)
    return std::nullopt;
  // "file:///home/..." keeps its leading slash: the path after the scheme is absolute here.
  if (value.rfind("file:///", 0) == 0) value.erase(0, 7);
  value = percent_decode(value);
  // Signatures written on Windows separate with backslashes; here the separator is "/".
  std::replace(value.begin(), value.end(), '\\', '/');
  if (value.rfind("//", 0) == 0 || value.find("://") != std::string::npos || value.find("..") != std::string::npos)
    return std::nullopt;
  std::error_code ec;
  // An absolute value replaces the folder in this join, and canonical resolves links, so the
  // inside test judges the real target. A missing picture sets ec; an empty value yields the
  // folder itself, which the regular-file test turns away.
  fs::path picture = fs::canonical(folder / fs::path(value), ec);
  if (ec || !inside(folder, picture)) return std::nullopt;
  auto status = fs::status(picture, ec);
  // Only plain files: a pipe or device would block the reading thread.
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  auto size = fs::file_size(picture, ec);
  if (ec || size > kMaxPictureBytes) return std::nullopt;
  const char* type = picture_type(picture);
  if (!type) return std::nullopt;
  auto bytes = read_file(picture);
  if (!bytes) return std::nullopt;
  return std::string("data:") + type + ";base64," + base64(*bytes);
}

}  // namespace

std::optional<fs::path> signature_folder() {
  if (const char* dir = std::getenv("QUORVEL_SIGNATURES_DIR"); dir && *dir) return fs::path(dir);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "quorvel" / "signatures";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".config" / "quorvel" / "signatures";
}

bool is_signature_file(const fs::path& name) {
  std::string ext = ascii_lower(name.extension().string());
  return ext == ".htm" || ext == ".html";
}

std::string decode_windows1252(std::string_view bytes) {
  // 0x80-0x9F of the code page; 0 marks the five bytes it leaves undefined.
  static const char16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  icu::UnicodeString text;
  for (unsigned char b : bytes) {
    char16_t c = b;
    // Bytes outside 0x80-0x9F equal their Unicode number, so 0xE4 stays U+00E4. Inside that range
    // the table decides: 0x80 gives U+20AC, while 0x81 finds 0 and gives U+FFFD.
    if (b >= 0x80 && b <= 0x9F) c = high[b - 0x80] ? high[b - 0x80] : char16_t(0xFFFD);
    text.append(c);
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string decode_signature_file(std::string_view bytes) {
  if (bytes.size() > 2 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return to_text_lossy(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    std::u16string units;
    // Low byte first: 41 00 gives 0x0041, "A". An odd last byte has no partner and is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    // Unpaired surrogates become U+FFFD on the way to UTF-8.
    std::string out;
    icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
    return out;
  }
  // Windows-1252 accepts any bytes, so it must come last; otherwise UTF-8 text without a mark
  // would have each multi-byte letter split into several characters.
  if (valid_utf8(bytes)) return std::string(bytes);
  return decode_windows1252(bytes);
}

std::string inline_signature_images(const std::string& text, const fs::path& folder) {
  const std::string lower = ascii_lower(text);  // same positions as text
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t found = lower.find("src=", pos);
    if (found == std::string::npos) break;
    size_t value_start = found + 4, value_end;
    if (value_start < text.size() && (text[value_start] == '"' || text[value_start] == '\'')) {
      char quote = text[value_start++];
      value_end = text.find(quote, value_start);
      if (value_end == std::string::npos) break;  // never closed: the rest stays as it is
    } else {
      value_end = value_start;
      while (value_end < text.size() && text[value_end] != '>') {
        size_t next;
        if (is_space_at(text, value_end, next)) break;
        value_end = next;
      }
    }
    // Copies up to and including an opening quote; the closing one follows with the next piece,
    // since pos stops at value_end. In src="a.png" the value runs from 5 to 10, so five characters
    // are copied here and the search goes on at the closing quote.
    out.append(text, pos, value_start - pos);
    std::string value = text.substr(value_start, value_end - value_start);
    if (auto picture = picture_for(value, folder)) out += *picture;
    else out += value;
    pos = value_end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::variant<std::vector<MailSignature>, std::string> list_signatures_in(const std::optional<fs::path>& configured) {
  std::vector<MailSignature> result;
  if (!configured) return result;
  std::error_code ec;
  // inline_signature_images needs the canonical folder, since picture_for compares it with
  // canonical picture paths. A failure here answers the empty list, whereas a folder that resolves
  // but cannot be opened answers the error text.
  fs::path folder = fs::canonical(*configured, ec);
  if (ec) return result;
  fs::directory_iterator it(folder, ec);
  if (ec) return "Signaturordner nicht lesbar: " + ec.message();
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_signature_file(it->path().filename())) files.push_back(it->path());
  }
  // Ordinal order of the names' bytes (capitals before small letters).
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  // Cut after sorting, so which files remain depends on their names and not on the order in which
  // the directory lists them. Entries that the loop below skips have already used up a place.
  if (files.size() > kMaxEntries) files.resize(kMaxEntries);
  for (const auto& file : files) {
    auto status = fs::status(file, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    auto size = fs::file_size(file, ec);
    if (ec || size > kMaxFileBytes) continue;
    auto bytes = read_file(file);
    if (!bytes) continue;
    result.push_back({to_text_lossy(file.stem().native()), inline_signature_images(decode_signature_file(*bytes), folder)});
  }
  return result;
}

nlohmann::ordered_json write_signature(const MailSignature& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = s.name;
  j["html"] = s.html;
  return j;
}

Answer list_mail_signatures_body(shell::App&, shell::Call&, const Args&) {
  auto listed = list_signatures_in(signature_folder());
  if (auto* error = std::get_if<std::string>(&listed)) return Answer::reject(*error);
  // An array from the start, so a folder without signatures answers [] and not null.
  auto answer = nlohmann::ordered_json::array();
  for (const auto& s : std::get<std::vector<MailSignature>>(listed)) answer.push_back(write_signature(s));
  return Answer::of(std::move(answer));
}

}  // namespace quorvel::signatures
