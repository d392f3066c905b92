#pragma once
// File access shared by the importers' readers (src/emclient, src/thunderbird):
// the records they answer, path resolution and the inside check, folder
// listings that never fail, and the one way a file's bytes are read.
//
// Everything here only reads. A path the page names is resolved (links
// followed) and checked against a folder the native side found itself; the
// read then opens the checked file without following a link and compares the
// opened handle's device and inode with what the check saw, so nothing can be
// swapped in between the check and the read. The readers know no shell: they
// answer values or a Refusal with the German text, and the dispatcher turns
// those into answers.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::import {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

// A German text the command rejects with.
struct Refusal {
  std::string text;
};

template <typename T>
using Result = std::variant<T, Refusal>;

// One location or profile offered for import.
struct ImportProfile {
  std::string name;
  std::string path;
  bool is_default = false;
  std::string product;
};

// One importable file: its path relative to the location ("/" separated) and its size.
struct ImportFile {
  std::string path;
  std::uint64_t size = 0;
};

ordered_json to_json(const ImportProfile& p);
ordered_json to_json(const ImportFile& f);
ordered_json to_json(const std::vector<ImportProfile>& list);
ordered_json to_json(const std::vector<ImportFile>& list);

// Sorts by path in byte order (a path that is a prefix of another comes first).
void sort_by_path(std::vector<ImportFile>& files);

// The largest file any importer reads whole (1,900 MiB).
inline constexpr std::uint64_t kReadLimit = 1'992'294'400;
inline constexpr std::string_view kTextTooLarge = "Datei zu groß (über 1,9 GB)";
inline constexpr std::string_view kTextNotRead = "Diese Datei wird für die Übernahme nicht gelesen";
inline constexpr std::string_view kTextFileMissing = "Datei nicht gefunden";

// The absolute path with every link followed, of something that exists; nothing
// for an empty text, a text holding a NUL (the system would cut it there) or a
// path that does not resolve.
std::optional<fs::path> resolve(std::string_view text);

// Whether `path` is `root` or lies below it, compared component by component.
bool inside(const fs::path& path, const fs::path& root);

// Every "/"-separated component is non-empty and not "..".
bool components_ok(std::string_view relative);

// The text after the last "." of the last component, ASCII-lower-cased; empty
// when there is none (no dot, or the dot last).
std::string extension_of(std::string_view relative);

// One entry of a folder listing, as the listing saw it.
struct Entry {
  std::string name;
  fs::path path;
  bool link = false;
  bool folder = false;
  bool file = false;
  std::uint64_t size = 0;
};

// The folder's entries in listing order; an unreadable folder lists nothing, a
// vanished entry is left out.
std::vector<Entry> list_folder(const fs::path& folder);

// Reads the whole file through one handle: opened without following a link, it
// must be the regular file that `seen` describes (same device and inode), at
// most `limit` bytes. `too_large` is the refusal above the limit; a failing
// read is "Nicht lesbar: <system text>" when `prefix_not_readable`, else the
// system text alone.
Result<std::string> read_checked(const fs::path& path, const struct stat& seen, std::uint64_t limit,
                                 std::string_view too_large, bool prefix_not_readable = true);

// Reads up to `count` bytes from the start of a file in one read, without
// following a link; nothing when it cannot be opened.
std::optional<std::string> read_head(const fs::path& path, std::size_t count);

// The common read of a file inside a checked folder (the steps of both readers):
// the request's path with "\" as "/" joined to the folder and resolved, kept
// inside it, a regular file the filter accepts (given the relative path and the
// actual size), at most the read limit, then read through a checked handle.
struct ReadRules {
  std::string_view outside;  // the text for a file outside the folder
  std::function<bool(const std::string& relative, std::uint64_t size, const fs::path& resolved)> accept;
};
Result<std::string> read_inside(const fs::path& folder, std::string request, const ReadRules& rules);

}  // namespace quorvel::import
