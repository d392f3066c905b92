#pragma once
// Where the importers look on this system. The readers follow the folders the
// other programs keep on Windows (USERPROFILE, APPDATA); here those variables,
// when set, are used unchanged (tests point them at temporary trees). Unset,
// the user's folder is HOME with its XDG documents, download and desktop
// folders, and each product's folder is that program's own profile folder in
// HOME.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::import {
namespace fs = std::filesystem;

// USERPROFILE, else HOME; nothing when neither is set.
std::optional<fs::path> user_profile_folder();

// Whether USERPROFILE itself is set (then no XDG folders are added).
bool user_profile_from_environment();

// The XDG user folders of HOME with the label they are offered under
// ("Dokumente", "Downloads", "Schreibtisch"), in that order, as
// user-dirs.dirs names them (only those that it names).
struct LabelledFolder {
  std::string label;
  fs::path path;
};
std::vector<LabelledFolder> xdg_user_folders();

// The folder of a product's data: %APPDATA%\<windows_name> when APPDATA is set,
// else HOME/<home_name>; nothing when there is none (home_name empty, or no HOME).
std::optional<fs::path> product_folder(const std::string& windows_name, const std::string& home_name);

}  // namespace quorvel::import
