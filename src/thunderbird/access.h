#pragma once
// Read-only access to Thunderbird and Betterbird profiles: the profile list
// from each product's profiles.ini, a profile's importable files (settings,
// address books, the local calendar, filters, local mail folders, signature
// files) and their bytes. Only profiles listed here are read, and inside them
// only what the file filter lets through; a signature file outside the
// profile is read only when a ".sig_file" preference of the profile's
// prefs.js names exactly that file.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/file_access.h"

namespace quorvel::thunderbird {
using import::ImportFile;
using import::ImportProfile;
using import::Refusal;
using import::Result;
namespace fs = std::filesystem;

inline constexpr int kWalkDepth = 10;
inline constexpr size_t kWalkLimit = 50'000;
inline constexpr std::uint64_t kSignatureLimit = 1'048'576;

// profiles.ini as sections of key/value pairs, in file order.
struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> pairs;
  // The first value of `key`, or nullptr.
  const std::string* get(std::string_view key) const;
};
std::vector<IniSection> parse_profiles_ini(std::string_view text);

// The profiles of one product's folder (profiles.ini), each product with one default.
std::vector<ImportProfile> product_profiles(const fs::path& folder, const std::string& product);

// The file filter, given the relative path ("/" separated) and the size.
bool accept_file(const std::string& relative, std::uint64_t size);

// The string values of prefs.js whose preference name ends with `suffix`.
std::vector<std::string> pref_values(std::string_view prefs, std::string_view suffix);

std::vector<ImportProfile> profiles();
Result<std::vector<ImportFile>> files(const std::string& profile);
Result<std::string> read(const std::string& profile, const std::string& path);
Result<std::string> read_signature(const std::string& profile, const std::string& file);

}  // namespace quorvel::thunderbird
