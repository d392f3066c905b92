/*
 * Cleans file names, judges them by extension and recognises programs by their first bytes. Names
 * are mostly handled as code points, so that a length counts characters and not bytes, and go back
 * to UTF-8 at the end. A name from the page passes read_file_name_header, then sanitize_file_name,
 * whose result feeds the extension check and the dialog filter. local_edit_file_name is the
 * counterpart for editing: it keeps the whole text and turns slashes into underscores, where
 * sanitize_file_name keeps only the last component. No function keeps state between calls; the
 * lists are constant.
 */
#include "attachments/names.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

#include "base/text.h"

namespace quorvel::attachments {
namespace {

constexpr std::size_t kMaxNameChars = 150;

// Full Unicode lower-casing (not locale-tailored).
std::u32string lower(const std::u32string& text) { return code_points(unicode_lower(from_code_points(text))); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Characters that show nothing or turn the text's direction: every format
// character (zero-width space and joiners, the byte-order mark, the bidi
// marks, embeddings, overrides and isolates) and every other code point that
// is ignored when shown (fillers, variation selectors, tags).
bool is_invisible(char32_t c) {
  auto u = static_cast<UChar32>(c);
  return u_charType(u) == U_FORMAT_CHAR || u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(u, UCHAR_BIDI_CONTROL);
}

// The extension: the text after the last dot when that dot is not the first character.
std::optional<std::u32string> extension_of(const std::u32string& name) {
  // "a.tar.gz" gives "gz" and ".profile" nothing. "a." gives an empty text rather than nothing, so
  // callers test for both.
  auto dot = name.rfind(U'.');
  if (dot == std::u32string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_reserved_device_name(const std::u32string& name) {
  // The stem ends at the first dot, so "CON.tar.gz" is reserved too. Without a dot the whole name
  // is the stem.
  std::u32string stem = lower(name.substr(0, name.find(U'.')));
  static const char* const fixed[] = {"con", "prn", "aux", "nul"};
  for (const char* f : fixed)
    if (stem == code_points(f)) return true;
  // Exactly four characters: "com1" is reserved, "com10" is not.
  if (stem.size() == 4 && (stem.compare(0, 3, U"com") == 0 || stem.compare(0, 3, U"lpt") == 0))
    return stem[3] >= U'1' && stem[3] <= U'9';
  return false;
}

// -1 marks a character that is no hexadecimal digit; the header decoder then keeps the "%" as it
// stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Entries are written in lower case and without a dot, because is_blocked_extension compares them
// with the lowered extension exactly.
const std::vector<std::string>& blocked_extensions() {
  static const std::vector<std::string> list = {
      "exe",      "com",         "bat",        "cmd",         "msi",         "msp",     "msix",     "msixbundle",
      "appx",     "appxbundle",  "scr",        "pif",         "cpl",         "dll",     "ps1",      "psm1",
      "psd1",     "ps1xml",      "psc1",       "vbs",         "vbe",         "js",      "jse",      "wsf",
      "wsh",      "wsc",         "hta",        "lnk",         "url",         "reg",     "inf",      "jar",
      "application", "gadget",   "msc",        "scf",         "chm",         "settingcontent-ms", "appref-ms",
      "library-ms", "iso",       "img",        "vhd",         "vhdx",        "app",     "command",  "sh",
      "pkg",      "dmg",         "deb",        "rpm",         "run",         "desktop", "appimage", "action",
      "workflow", "terminal",    "py",         "pyw",         "pl",          "rb",
      // Further Windows programs, scripts, installers and help files that run code.
      "ade",      "adp",         "appinstaller", "bas",       "diagcab",     "hlp",     "hpj",      "ins",
      "isp",      "its",         "mde",        "msh",         "msh1",        "msh2",    "mshxml",   "msh1xml",
      "msh2xml",  "mst",         "msu",        "ops",         "pcd",         "prg",     "ps2",      "ps2xml",
      "psc2",     "sct",         "shb",        "shs",         "vb",          "ws",      "wsb",      "xbap",
      "xll",      "xnk",
      // Installers and launchers of this platform: Java Web Start, Flatpak,
      // Snap, macOS packages, shells and compiled or zipped Python.
      "jnlp",     "flatpak",     "flatpakref", "flatpakrepo", "snap",        "mpkg",    "bash",     "csh",
      "ksh",      "zsh",         "pyc",        "pyo",         "pyz",         "pyzw",
  };
  return list;
}

// Answers an empty text for a missing header or one with a character outside printable ASCII and
// tab; sanitize_file_name turns that into "Anhang".
std::string read_file_name_header(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("x-file-name");
  if (it == headers.end()) return {};
  const std::string& value = it->second;
  for (unsigned char c : value)
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return {};
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both digits must exist: "%41" becomes "A", while "%4" at the end and the "%" in "100%.txt"
    // stay. In "%C3%A4" the first group gives 12 * 16 + 3 = 195, the first of the two UTF-8 bytes
    // of "ä".
    if (value[i] == '%' && i + 2 < value.size()) {
      int hi = hex_value(value[i + 1]), lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(value[i]);
  }
  return from_code_points(code_points(bytes));
}

std::string sanitize_file_name(std::string_view input) {
  std::u32string name = code_points(input);
  // 1. The last path component.
  auto sep = name.find_last_of(U"/\\");
  if (sep != std::u32string::npos) name = name.substr(sep + 1);
  // 2. Reserved, control, invisible and direction characters become "_".
  for (auto& c : name) {
    if (c == U':' || c == U'*' || c == U'?' || c == U'"' || c == U'<' || c == U'>' || c == U'|' || is_control(c) ||
        is_invisible(c))
      c = U'_';
  }
  // 3. No dots or white space at either end.
  auto trimmed = [](char32_t c) { return c == U'.' || is_white_space(c); };
  while (!name.empty() && trimmed(name.front())) name.erase(name.begin());
  while (!name.empty() && trimmed(name.back())) name.pop_back();
  // 4.
  if (name.empty()) return "Anhang";
  // 5. Device names that the other platform reserves.
  if (is_reserved_device_name(name)) name.insert(name.begin(), U'_');
  // 6. At most 150 characters, keeping a short extension.
  if (name.size() <= kMaxNameChars) return from_code_points(name);
  // The extension is lowered only for names that are too long; shorter ones have returned with
  // theirs unchanged.
  auto ext = extension_of(name);
  if (ext) ext = lower(*ext);
  if (ext && !ext->empty() && ext->size() <= 20) {
    // For ".PDF" the head gets 150 - 1 - 3 = 146 characters, so with the dot and "pdf" the name
    // has 150 again.
    std::u32string head = code_points(truncate_chars(from_code_points(name), kMaxNameChars - 1 - ext->size()));
    while (!head.empty() && head.back() == U'.') head.pop_back();
    return from_code_points(head + U"." + *ext);
  }
  return truncate_chars(from_code_points(name), kMaxNameChars);
}

// Trailing dots and spaces are dropped first, so "Setup.EXE. ." is judged as "exe". Only the last
// extension counts: "a.exe.txt" is judged as "txt".
bool is_blocked_extension(std::string_view input) {
  std::u32string name = code_points(input);
  while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
  auto ext = extension_of(name);
  if (!ext || ext->empty()) return false;
  std::string e = from_code_points(lower(*ext));
  const auto& list = blocked_extensions();
  return std::find(list.begin(), list.end(), e) != list.end();
}

bool starts_like_program(std::string_view bytes) {
  // The literal is split because the "E" would otherwise be read as a further hexadecimal digit of
  // "\x7f". Shorter input is simply compared as it is.
  if (bytes.substr(0, 4) == std::string_view("\x7f" "ELF", 4) || bytes.substr(0, 2) == "#!") return true;
  // A Windows program: the DOS header "MZ" whose field at 0x3C points to "PE\0\0".
  if (bytes.substr(0, 2) != "MZ" || bytes.size() < 0x40) return false;
  // Through unsigned char, so that 0x80 becomes 128 and not a sign-extended 0xFFFFFF80.
  auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  uint32_t pe = byte(0x3C) | byte(0x3D) << 8 | byte(0x3E) << 16 | byte(0x3F) << 24;
  // Subtracting on the size side cannot wrap, as there are at least 0x40 bytes, whereas pe + 4
  // could. With pe = 128 the content needs 132 bytes. The length 4 is given because the literal
  // contains zeros.
  return pe <= bytes.size() - 4 && bytes.substr(pe, 4) == std::string_view("PE\0\0", 4);
}

// Removes these characters where the cleaning functions put "_": "a", a zero-width space and
// ".exe" give "a.exe".
std::string visible_name(std::string_view input) {
  std::u32string name = code_points(input);
  std::u32string out;
  out.reserve(name.size());
  for (char32_t c : name)
    if (!is_invisible(c)) out.push_back(c);
  return from_code_points(out);
}

// "a/b.doc" becomes "a_b.doc". White space is trimmed after the replacement, and a name with
// nothing left becomes "Dokument".
std::string local_edit_file_name(std::string_view input) {
  std::u32string name = code_points(input);
  for (auto& c : name) {
    if (c == U'\\' || c == U'/' || c == U':' || c == U'*' || c == U'?' || c == U'"' || c == U'<' || c == U'>' ||
        c == U'|' || is_control(c) || is_invisible(c))
      c = U'_';
  }
  while (!name.empty() && is_white_space(name.front())) name.erase(name.begin());
  while (!name.empty() && is_white_space(name.back())) name.pop_back();
  if (name.empty()) return "Dokument";
  return truncate_chars(from_code_points(name), kMaxNameChars);
}

// "pdf" gives the label "PDF" and the pattern "*.[pP][dD][fF]", "mp3" the pattern "*.[mM][pP]3";
// the brackets match either case. A character other than an ASCII letter or digit means no filter,
// which also keeps wildcard characters out of the pattern.
std::optional<SaveDialogFilter> save_dialog_filter(std::string_view sanitized_name) {
  std::string name(sanitized_name);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 10) return std::nullopt;
  SaveDialogFilter f;
  f.pattern = "*.";
  for (char c : ext) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return std::nullopt;
    // ASCII letters differ between the cases only in bit 0x20: "p" is 0x70 and "P" is 0x50. Digits
    // stay as they are.
    char up = letter ? static_cast<char>(c & ~0x20) : c;
    char low = letter ? static_cast<char>(c | 0x20) : c;
    f.label.push_back(up);
    if (letter) f.pattern += std::string("[") + low + up + "]";
    else f.pattern.push_back(c);
  }
  return f;
}

}  // namespace quorvel::attachments
