// Thunderbird and Betterbird profiles: profiles.ini, the profile check, the
// walk with its file filter, reads and the signature files named in prefs.js.
#include "thunderbird/access.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "import/home_folders.h"

namespace quorvel::thunderbird {

namespace {

// Finds mail profiles through each product's profiles.ini, lists their importable files and
// returns file bytes. files, read and read_signature begin with check_profile, which builds the
// profile list anew and accepts a folder on that list, so no state is carried between calls.
// Listing and reading share accept_file as their filter. read_signature takes another way: it
// parses prefs.js and opens a path that a signature preference names. Failures come back as a
// Refusal inside the Result.
constexpr std::string_view kTextNoProfile = "Profil nicht gefunden";
constexpr std::string_view kTextNotProfile = "Kein Thunderbird-Profil";
constexpr std::string_view kTextOutside = "Außerhalb des Profils";
constexpr std::string_view kTextNoSignature = "Keine Signaturdatei dieses Profils";
constexpr std::string_view kTextSignatureMissing = "Signaturdatei nicht gefunden";
constexpr std::string_view kTextSignatureTooLarge = "Signaturdatei zu groß";

struct Product {
  const char* name;
  const char* windows_folder;
  const char* home_folder;  // the program's profile folder in HOME
};
// profiles() goes through this table in order, so Thunderbird's profiles come before Betterbird's.
constexpr Product kProducts[] = {
    {"Thunderbird", "Thunderbird", ".thunderbird"},
    {"Betterbird", "Betterbird", ".betterbird"},
};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a", "b" and an empty
// last line; empty text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

void walk(const fs::path& root, const fs::path& folder, int depth, std::vector<ImportFile>& out) {
  // The root is depth 0, so folders down to depth 10 are listed. Both limits are tested on
  // entering a folder.
  if (depth > kWalkDepth || out.size() > kWalkLimit) return;
  for (auto& e : import::list_folder(folder)) {
    // Following links could lead out of the profile or round in a circle.
    if (e.link) continue;
    std::string relative = e.path.lexically_relative(root).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (e.folder) {
      std::string lower = ascii_lower(e.name);
      // Directly under the root just these three folders are entered; below them every folder is,
      // since mail folders nest under names the user chose.
      if (depth > 0 || lower == "mail" || lower == "imapmail" || lower == "calendar-data")
        walk(root, e.path, depth + 1, out);
    } else if (e.file && accept_file(relative, e.size)) {
      out.push_back({relative, e.size});
    }
  }
}

// Both the given path and the listed ones go through import::resolve, so they are compared in the
// same form. Callers must go on with the returned path, not with their own input.
Result<fs::path> check_profile(const std::string& profile) {
  auto resolved = import::resolve(profile);
  if (!resolved) return Refusal{std::string(kTextNoProfile)};
  for (auto& p : profiles())
    if (fs::path(p.path) == *resolved) return *resolved;
  return Refusal{std::string(kTextNotProfile)};
}

// A JavaScript string literal at `at` (after blanks), its value unescaped; `at` moves past it.
std::optional<std::string> string_literal(std::string_view line, size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size() || (line[at] != '"' && line[at] != '\'')) return std::nullopt;
  char quote = line[at++];
  std::string value;
  while (at < line.size()) {
    char c = line[at++];
    if (c == quote) return value;
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so the literal counts as broken.
      if (at >= line.size()) return std::nullopt;
      char e = line[at++];
      switch (e) {
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        default: value += e;  // \\, \", \' and any other escaped character
      }
    } else {
      value += c;
    }
  }
  // The line ended before the closing quote: no value rather than a partial one.
  return std::nullopt;
}

// Passes over blanks and then requires `c`. On false the blanks are already consumed, so callers
// give up on the line instead of trying another character.
bool skip(std::string_view line, size_t& at, char c) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size() || line[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

// The pointer refers into `pairs` and becomes invalid when that vector changes. Keys are compared
// with case.
const std::string* IniSection::get(std::string_view key) const {
  for (auto& [k, v] : pairs)
    if (k == key) return &v;
  return nullptr;
}

std::vector<IniSection> parse_profiles_ini(std::string_view text) {
  std::vector<IniSection> sections;
  for (auto raw : split_lines(text)) {
    std::string line = trim_unicode_space(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    size_t eq = line.find('=');
    // Lines without "=" and pairs ahead of the first section header are dropped. The split is at
    // the first "=", so "Path=a=b" gives the value "a=b".
    if (eq == std::string::npos || sections.empty()) continue;
    sections.back().pairs.emplace_back(trim_unicode_space(std::string_view(line).substr(0, eq)),
                                       trim_unicode_space(std::string_view(line).substr(eq + 1)));
  }
  return sections;
}

// A missing or unreadable profiles.ini gives an empty list, not an error, so one product cannot
// block the other in profiles().
std::vector<ImportProfile> product_profiles(const fs::path& folder, const std::string& product) {
  std::vector<ImportProfile> out;
  struct stat seen {};
  fs::path ini = folder / "profiles.ini";
  // lstat does not follow links, so a profiles.ini that is itself a link is not read.
  if (::lstat(ini.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return out;
  auto text = import::read_checked(ini, seen, import::kReadLimit, import::kTextTooLarge);
  if (auto* bytes = std::get_if<std::string>(&text)) {
    auto sections = parse_profiles_ini(to_text_lossy(*bytes));
    // Install sections name their default profile by its path. These are gathered first because
    // they may stand after the profile sections in the file.
    std::vector<std::string> install_defaults;
    for (auto& s : sections)
      if (s.name.rfind("Install", 0) == 0)
        if (auto* d = s.get("Default")) install_defaults.push_back(*d);
    for (auto& s : sections) {
      const std::string* path = s.get("Path");
      if (s.name.rfind("Profile", 0) != 0 || !path) continue;
      const std::string* relative = s.get("IsRelative");
      // A missing IsRelative counts as relative to the product folder; just the value "0" takes
      // Path as it stands.
      fs::path candidate = relative && *relative == "0" ? fs::path(*path) : folder / *path;
      auto resolved = import::resolve(candidate.string());
      std::error_code ec;
      // A profile without prefs.js is left out. The error_code overload makes a failed lookup
      // count as false instead of throwing.
      if (!resolved || !fs::is_regular_file(*resolved / "prefs.js", ec)) continue;
      bool is_default;
      // The raw Path text is compared, before resolving, because install sections hold the same
      // text. As soon as one install default exists, the older "Default=1" marks are ignored.
      if (!install_defaults.empty())
        is_default = std::find(install_defaults.begin(), install_defaults.end(), *path) != install_defaults.end();
      else
        is_default = s.get("Default") && *s.get("Default") == "1";
      const std::string* name = s.get("Name");
      out.push_back({name ? *name : *path, resolved->string(), is_default, product});
    }
  }
  // Without any mark, or when the marked profile was left out above, the first remaining one
  // becomes the default.
  if (!out.empty() && std::none_of(out.begin(), out.end(), [](auto& p) { return p.is_default; }))
    out.front().is_default = true;
  return out;
}

bool accept_file(const std::string& relative_path, std::uint64_t size) {
  if (!import::components_ok(relative_path)) return false;
  // Names are compared in lower case, so "Mail/Local Folders/Inbox" meets the "mail/" rule below.
  std::string path = ascii_lower(relative_path);
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (path == "prefs.js") return true;
  // Address books and history files count only directly in the profile root. The "-wal" file goes
  // along because SQLite may hold committed changes there that are not yet in the main file.
  if (slash == std::string::npos && name.size() > 4 && (name.rfind("abook", 0) == 0 || name.rfind("history", 0) == 0) &&
      (ends_with(name, ".sqlite") || ends_with(name, ".sqlite-wal") || ends_with(name, ".mab")))
    return true;
  if (path == "calendar-data/local.sqlite" || path == "calendar-data/local.sqlite-wal") return true;
  if (path.rfind("mail/", 0) == 0) {
    if (name == "msgfilterrules.dat") return true;
    // Local mail files have no extension: "Inbox" passes, its index "Inbox.msf" does not. Empty
    // ones hold nothing to import.
    if (name.find('.') == std::string::npos && size > 0) return true;
  }
  if (path.rfind("imapmail/", 0) == 0 && name == "msgfilterrules.dat") return true;
  // Possible signature files: at most two folders deep and up to 1 MiB. "a/b/sig.txt" passes,
  // "a/b/c/sig.txt" does not.
  return std::count(path.begin(), path.end(), '/') <= 2 && size <= kSignatureLimit &&
         (ends_with(name, ".html") || ends_with(name, ".htm") || ends_with(name, ".txt"));
}

// Reads one call per line without running any script: for the suffix ".sig_file", the line
// user_pref("mail.identity.id1.sig_file", "/home/a/sig.txt"); yields /home/a/sig.txt.
std::vector<std::string> pref_values(std::string_view prefs, std::string_view suffix) {
  std::vector<std::string> values;
  for (auto raw : split_lines(prefs)) {
    std::string line = trim_unicode_space(raw);
    size_t at = line.find("pref(");
    if (at == std::string::npos) continue;
    std::string_view head = std::string_view(line).substr(0, at);
    // The text before "pref(" must be empty or a known prefix, which leaves out commented lines
    // such as "// user_pref(".
    if (head != "" && head != "user_" && head != "sticky_") continue;
    // Steps over the five characters of "pref(" to the key.
    at += 5;
    auto key = string_literal(line, at);
    if (!key || !ends_with(*key, suffix) || !skip(line, at, ',')) continue;
    auto value = string_literal(line, at);
    // Numbers and booleans are no string literals and drop out here, as does a value without its
    // closing bracket.
    if (value && skip(line, at, ')')) values.push_back(std::move(*value));
  }
  return values;
}

std::vector<ImportProfile> profiles() {
  std::vector<ImportProfile> out;
  for (auto& product : kProducts) {
    auto folder = import::product_folder(product.windows_folder, product.home_folder);
    if (!folder) continue;
    auto list = product_profiles(*folder, product.name);
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

// Starts the walk with the root as its own folder, so that the paths come out relative to the
// profile.
Result<std::vector<ImportFile>> files(const std::string& profile) {
  auto checked = check_profile(profile);
  if (auto* r = std::get_if<Refusal>(&checked)) return *r;
  const fs::path& root = std::get<fs::path>(checked);
  std::vector<ImportFile> out;
  walk(root, root, 0, out);
  import::sort_by_path(out);
  return out;
}

Result<std::string> read(const std::string& profile, const std::string& path) {
  auto checked = check_profile(profile);
  if (auto* r = std::get_if<Refusal>(&checked)) return *r;
  import::ReadRules rules{kTextOutside, [](const std::string& relative, std::uint64_t size, const fs::path&) {
                            // The filter runs again on the path asked for, so a caller cannot get
                            // a file merely by knowing its name.
                            return accept_file(relative, size);
                          }};
  return import::read_inside(std::get<fs::path>(checked), path, rules);
}

Result<std::string> read_signature(const std::string& profile, const std::string& file) {
  auto checked = check_profile(profile);
  if (auto* r = std::get_if<Refusal>(&checked)) return *r;
  // prefs.js is read anew on each call, so a signature removed from the settings is refused from
  // then on.
  fs::path prefs_path = std::get<fs::path>(checked) / "prefs.js";
  struct stat seen {};
  if (::lstat(prefs_path.c_str(), &seen) != 0) return Refusal{std::strerror(errno)};
  auto prefs = import::read_checked(prefs_path, seen, import::kReadLimit, import::kTextTooLarge, false);
  if (auto* r = std::get_if<Refusal>(&prefs)) return *r;
  // Only an absolute path that a signature preference names exactly.
  if (file.empty() || file.find('\0') != std::string::npos || !fs::path(file).is_absolute())
    return Refusal{std::string(kTextNoSignature)};
  auto named = pref_values(std::get<std::string>(prefs), ".sig_file");
  // Compared as plain text with no normalising: "/home/a/./sig.txt" is refused when the preference
  // says "/home/a/sig.txt".
  if (std::find(named.begin(), named.end(), file) == named.end()) return Refusal{std::string(kTextNoSignature)};
  struct stat sig {};
  if (::lstat(file.c_str(), &sig) != 0) return Refusal{std::string(kTextSignatureMissing)};
  // lstat describes a link itself, so a link fails the regular-file test. A file of exactly
  // 1,048,576 bytes still passes.
  if (!S_ISREG(sig.st_mode) || static_cast<std::uint64_t>(sig.st_size) > kSignatureLimit)
    return Refusal{std::string(kTextSignatureTooLarge)};
  return import::read_checked(file, sig, kSignatureLimit, kTextSignatureTooLarge, false);
}

}  // namespace quorvel::thunderbird
