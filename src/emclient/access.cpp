// eM Client exports: candidate folders, the location check, walks and reads.
#include "emclient/access.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "import/home_folders.h"

namespace quorvel::emclient {

namespace {

constexpr std::string_view kProduct = "eM Client";
constexpr std::string_view kTextNoLocation = "Ort nicht gefunden";
constexpr std::string_view kTextNotExportLocation = "Kein Ort mit eM-Client-Exportdateien";
constexpr std::string_view kTextOutside = "Außerhalb des Ortes";

bool settings_marker(const fs::path& full) {
  auto head = import::read_head(full, kMarkerWindow);
  if (!head) return false;
  std::string text = ascii_lower(to_text_lossy(*head));
  return text.find("<accounts") != std::string::npos || text.find("<signatures") != std::string::npos ||
         text.find("<general-settings") != std::string::npos;
}

// Adds the folder's accepted files to `out`, below it to depth 4 in mode full.
void walk(const fs::path& root, const fs::path& folder, int depth, Mode mode, std::vector<ImportFile>& out) {
  if (depth > kWalkDepth || out.size() > kWalkLimit - 1) return;
  for (auto& e : import::list_folder(folder)) {
    if (out.size() >= kWalkLimit) return;
    if (e.link) continue;
    std::string relative = e.path.lexically_relative(root).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (e.folder) {
      if (mode == Mode::Full) walk(root, e.path, depth + 1, mode, out);
    } else if (e.file && accept_file(relative, e.size, e.path, mode)) {
      out.push_back({relative, e.size});
    }
  }
}

std::vector<ImportFile> walk(const fs::path& root, Mode mode) {
  std::vector<ImportFile> out;
  walk(root, root, 0, mode, out);
  return out;
}

struct Checked {
  fs::path path;
  Mode mode;
};

Result<Checked> check_location(const std::string& location) {
  auto resolved = import::resolve(location);
  if (!resolved) return Refusal{std::string(kTextNoLocation)};
  for (auto& c : candidates()) {
    if (*resolved == c.path) return Checked{*resolved, Mode::SettingsOnly};
    if (resolved->parent_path() == c.path && marks_export_folder(resolved->filename().string()))
      return Checked{*resolved, Mode::Full};
  }
  return Refusal{std::string(kTextNotExportLocation)};
}

}  // namespace

std::vector<Candidate> candidates() {
  std::vector<Candidate> out;
  auto profile = import::user_profile_folder();
  if (!profile) return out;
  std::vector<fs::path> bases{*profile};
  for (auto& e : import::list_folder(*profile))
    if (e.name == "OneDrive" || e.name.rfind("OneDrive - ", 0) == 0) bases.push_back(e.path);
  auto add = [&](const std::string& label, const fs::path& folder) {
    auto resolved = import::resolve(folder.string());
    std::error_code ec;
    if (!resolved || !fs::is_directory(*resolved, ec)) return;
    for (auto& c : out)
      if (c.path == *resolved) return;
    out.push_back({label, *resolved});
  };
  static const std::array<std::pair<const char*, const char*>, 5> kSubfolders{{
      {"Documents", "Dokumente"},
      {"Dokumente", "Dokumente"},
      {"Downloads", "Downloads"},
      {"Desktop", "Schreibtisch"},
      {"Schreibtisch", "Schreibtisch"},
  }};
  for (auto& base : bases)
    for (auto& [name, label] : kSubfolders) add(label, base / name);
  // Without USERPROFILE the user's folder is HOME, whose own folders may carry
  // other names (the XDG user folders).
  if (!import::user_profile_from_environment())
    for (auto& f : import::xdg_user_folders()) add(f.label, f.path);
  return out;
}

bool marks_export_folder(std::string_view name) {
  std::string lower = ascii_lower(name);
  for (std::string_view mark : {"em client", "emclient", "em_client", "em-client"})
    if (lower.find(mark) != std::string::npos) return true;
  return false;
}

bool accept_file(const std::string& relative, std::uint64_t size, const fs::path& full, Mode mode) {
  if (!import::components_ok(relative) || size == 0) return false;
  std::string ext = import::extension_of(relative);
  if (ext.empty()) return false;
  auto settings_file = [&] { return ext == "xml" && size <= kSettingsFileLimit && settings_marker(full); };
  if (mode == Mode::SettingsOnly) return relative.find('/') == std::string::npos && settings_file();
  static const std::array<std::string_view, 6> kData{"mbox", "mbx", "eml", "vcf", "csv", "ics"};
  if (std::find(kData.begin(), kData.end(), ext) != kData.end()) return true;
  return settings_file();
}

std::optional<std::string> data_dir() {
  auto folder = import::product_folder("eM Client", "");
  if (!folder) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return std::nullopt;
  return folder->string();
}

std::vector<ImportProfile> locations() {
  std::vector<ImportProfile> out;
  auto known = [&](const std::string& path) {
    return std::any_of(out.begin(), out.end(), [&](const ImportProfile& p) { return p.path == path; });
  };
  for (auto& c : candidates()) {
    for (auto& e : import::list_folder(c.path)) {
      if (e.link || !e.folder || !marks_export_folder(e.name)) continue;
      auto resolved = import::resolve(e.path.string());
      if (!resolved) continue;
      auto found = walk(*resolved, Mode::Full);
      if (found.empty() || known(resolved->string())) continue;
      out.push_back({c.label + " › " + e.name + " (" + std::to_string(found.size()) + " Dateien)", resolved->string(),
                     false, std::string(kProduct)});
    }
    auto settings = walk(c.path, Mode::SettingsOnly);
    if (!settings.empty() && !known(c.path.string()))
      out.push_back({c.label + " (" + std::to_string(settings.size()) + " Einstellungsdateien)", c.path.string(), false,
                     std::string(kProduct)});
  }
  if (!out.empty()) out.front().is_default = true;
  return out;
}

Result<std::vector<ImportFile>> files(const std::string& location) {
  auto checked = check_location(location);
  if (auto* r = std::get_if<Refusal>(&checked)) return *r;
  auto& c = std::get<Checked>(checked);
  auto found = walk(c.path, c.mode);
  import::sort_by_path(found);
  return found;
}

Result<std::string> read(const std::string& location, const std::string& path) {
  auto checked = check_location(location);
  if (auto* r = std::get_if<Refusal>(&checked)) return *r;
  auto& c = std::get<Checked>(checked);
  Mode mode = c.mode;
  import::ReadRules rules{kTextOutside, [mode](const std::string& relative, std::uint64_t size, const fs::path& full) {
                            return accept_file(relative, size, full, mode);
                          }};
  return import::read_inside(c.path, path, rules);
}

}  // namespace quorvel::emclient
