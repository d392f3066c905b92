// The user's and the products' folders: environment first, then HOME and the
// XDG user folders (user-dirs.dirs, the file xdg-user-dirs writes).
#include "import/home_folders.h"

#include <cstdlib>
#include <fstream>

namespace quorvel::import {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;  // an empty variable counts as unset
  return std::string(v);
}

// One value of user-dirs.dirs: "$HOME/rest" or an absolute path, in double quotes.
std::optional<fs::path> user_dir_value(std::string value, const fs::path& home) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string plain;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    plain += value[i];
  }
  if (plain.rfind("$HOME", 0) == 0) {
    std::string rest = plain.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    // "$HOME/" alone is the home folder itself, which is no user folder.
    if (rest.size() <= 1) return std::nullopt;
    return home / rest.substr(1);
  }
  if (plain.empty() || plain.front() != '/') return std::nullopt;
  return fs::path(plain);
}

}  // namespace

std::optional<fs::path> user_profile_folder() {
  if (auto v = env("USERPROFILE")) return fs::path(*v);
  if (auto h = env("HOME")) return fs::path(*h);
  return std::nullopt;
}

bool user_profile_from_environment() { return env("USERPROFILE").has_value(); }

std::vector<LabelledFolder> xdg_user_folders() {
  auto home = env("HOME");
  if (!home) return {};
  fs::path config = fs::path(*home) / ".config";
  if (auto x = env("XDG_CONFIG_HOME"); x && x->front() == '/') config = *x;
  std::ifstream in(config / "user-dirs.dirs");
  std::optional<fs::path> documents, download, desktop;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    auto value = user_dir_value(line.substr(eq + 1), *home);
    if (key == "XDG_DOCUMENTS_DIR") documents = value;
    else if (key == "XDG_DOWNLOAD_DIR") download = value;
    else if (key == "XDG_DESKTOP_DIR") desktop = value;
  }
  std::vector<LabelledFolder> out;
  if (documents) out.push_back({"Dokumente", *documents});
  if (download) out.push_back({"Downloads", *download});
  if (desktop) out.push_back({"Schreibtisch", *desktop});
  return out;
}

std::optional<fs::path> product_folder(const std::string& windows_name, const std::string& home_name) {
  if (auto a = env("APPDATA")) return fs::path(*a) / windows_name;
  auto home = env("HOME");
  if (home_name.empty() || !home) return std::nullopt;
  return fs::path(*home) / home_name;
}

}  // namespace quorvel::import
