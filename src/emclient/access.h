#pragma once
// Read-only access to eM Client exports: the program's own database is never
// read; the user exports settings (XML) and data (mbox, EML, vCard, CSV, ICS)
// and these functions find such exports below the user's folder and its
// OneDrive folders, list their importable files and read one. Every path the
// page names must lie in a location found here (import/file_access.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/file_access.h"

namespace quorvel::emclient {
using import::ImportFile;
using import::ImportProfile;
using import::Refusal;
using import::Result;
namespace fs = std::filesystem;

inline constexpr int kWalkDepth = 4;
inline constexpr size_t kWalkLimit = 20'000;
inline constexpr std::uint64_t kSettingsFileLimit = 52'428'800;
inline constexpr size_t kMarkerWindow = 65'536;

// A folder the exports are looked for in, with the label it is shown under.
struct Candidate {
  std::string label;
  fs::path path;  // resolved
};

// The candidate folders, built anew for each command: the user's folder, then
// its OneDrive folders, each with Documents, Dokumente, Downloads, Desktop and
// Schreibtisch; a resolved folder is a candidate once, under its first label.
std::vector<Candidate> candidates();

// Whether a folder name marks an export folder ("em client", "emclient", ...).
bool marks_export_folder(std::string_view name);

enum class Mode { Full, SettingsOnly };

// The file filter of a location's mode, given the relative path, the size and the full path.
bool accept_file(const std::string& relative, std::uint64_t size, const fs::path& full, Mode mode);

// The folder "eM Client" of the program's data when it exists.
std::optional<std::string> data_dir();

std::vector<ImportProfile> locations();
Result<std::vector<ImportFile>> files(const std::string& location);
Result<std::string> read(const std::string& location, const std::string& path);

}  // namespace quorvel::emclient
