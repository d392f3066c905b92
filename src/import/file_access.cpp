// The importers' shared file access: resolution, listings and the checked read.
#include "import/file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace quorvel::import {

ordered_json to_json(const ImportProfile& p) {
  ordered_json j;
  j["name"] = p.name;
  j["path"] = p.path;
  j["isDefault"] = p.is_default;
  j["product"] = p.product;
  return j;
}

ordered_json to_json(const ImportFile& f) {
  ordered_json j;
  j["path"] = f.path;
  j["size"] = f.size;
  return j;
}

ordered_json to_json(const std::vector<ImportProfile>& list) {
  ordered_json j = ordered_json::array();
  for (auto& p : list) j.push_back(to_json(p));
  return j;
}

ordered_json to_json(const std::vector<ImportFile>& list) {
  ordered_json j = ordered_json::array();
  for (auto& f : list) j.push_back(to_json(f));
  return j;
}

// The sort is stable, so entries with equal paths keep the order they came in.
void sort_by_path(std::vector<ImportFile>& files) {
  // std::string compares as unsigned bytes (char_traits<char>::compare).
  std::stable_sort(files.begin(), files.end(), [](const ImportFile& a, const ImportFile& b) { return a.path < b.path; });
}

// canonical() needs an existing path and resolves links and ".." on the way, so a result names a
// real place at the time of the call. An embedded NUL is refused up front because the system calls
// would read the path only up to it.
std::optional<fs::path> resolve(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  fs::path p = fs::canonical(fs::path(std::string(text)), ec);
  if (ec) return std::nullopt;
  return p;
}

// Compares whole components, so "/a/bc" is not inside "/a/b", and a folder counts as inside
// itself. The file system is not consulted: links or ".." in either path are taken literally, so
// both should come from resolve().
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Refuses empty parts and "..", which also rules out an empty text, a leading or trailing slash
// and "a//b". A "." part passes.
bool components_ok(std::string_view relative) {
  size_t start = 0;
  while (true) {
    size_t slash = relative.find('/', start);
    std::string_view part = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Only the last component counts, so a dot in a folder name is ignored. "x.tar.GZ" gives "gz",
// ".profile" gives "profile", and "name." gives nothing.
std::string extension_of(std::string_view relative) {
  size_t slash = relative.rfind('/');
  std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return ascii_lower(name.substr(dot + 1));
}

// A folder that cannot be opened gives an empty list, and an error while iterating ends the list
// with what was gathered so far. The order is whatever the system delivers.
std::vector<Entry> list_folder(const fs::path& folder) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so an entry that cannot be examined is skipped without ending the
    // loop.
    std::error_code e;
    Entry entry;
    entry.path = it->path();
    entry.name = it->path().filename().string();
    entry.link = it->is_symlink(e);
    if (e) continue;
    // Links are listed but not followed: what they point to is not examined, and no size is taken.
    if (!entry.link) {
      entry.folder = it->is_directory(e);
      if (e) continue;
      entry.file = it->is_regular_file(e);
      if (e) continue;
      if (entry.file) {
        entry.size = it->file_size(e);
        if (e) continue;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// Closes the descriptor on each return path of its user. It must not be copied, or the same
// descriptor would be closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int open_no_follow(const fs::path& path) {
  // O_NONBLOCK: a fifo swapped in for the file must not hang the open.
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

Refusal system_refusal(int err, bool prefix) {
  std::string text = std::strerror(err);
  return {prefix ? "Nicht lesbar: " + text : text};
}

}  // namespace

// Reads a file the caller has already examined; `seen` must be the stat result on which it was
// accepted. The path may name something else by now, so the opened descriptor itself is examined
// and must match in device and inode.
Result<std::string> read_checked(const fs::path& path, const struct stat& seen, std::uint64_t limit,
                                 std::string_view too_large, bool prefix_not_readable) {
  Fd f{open_no_follow(path)};
  if (f.fd < 0) return system_refusal(errno, prefix_not_readable);
  struct stat now {};
  if (::fstat(f.fd, &now) != 0) return system_refusal(errno, prefix_not_readable);
  if (!S_ISREG(now.st_mode) || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino)
    return Refusal{std::string(prefix_not_readable ? "Nicht lesbar: " : "") + "Die Datei wurde während der Prüfung ersetzt"};
  if (static_cast<std::uint64_t>(now.st_size) > limit) return Refusal{std::string(too_large)};
  std::string bytes;
  // The size at this moment bounds the read: bytes appended later are not picked up, so the result
  // stays within `limit`.
  bytes.resize(static_cast<size_t>(now.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return system_refusal(errno, prefix_not_readable);
    }
    if (n == 0) break;  // the file shrank meanwhile: answer what is there
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Makes one successful read, so the result may be shorter than `count`; an empty file gives an
// empty string, not nothing.
std::optional<std::string> read_head(const fs::path& path, std::size_t count) {
  Fd f{open_no_follow(path)};
  if (f.fd < 0) return std::nullopt;
  std::string bytes(count, '\0');
  ssize_t n;
  do n = ::read(f.fd, bytes.data(), count);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

Result<std::string> read_inside(const fs::path& folder, std::string request, const ReadRules& rules) {
  std::replace(request.begin(), request.end(), '\\', '/');
  // Joined as text: an absolute request must not replace the folder.
  auto resolved = resolve(request.empty() ? std::string() : folder.string() + "/" + request);
  if (!resolved) return Refusal{std::string(kTextFileMissing)};
  // Tested on the resolved path, so a request leaving the folder through ".." or a link is
  // refused. `folder` has to be resolved too, or the comparison fails.
  if (!inside(*resolved, folder)) return Refusal{std::string(rules.outside)};
  struct stat seen {};
  if (::lstat(resolved->c_str(), &seen) != 0) return Refusal{std::strerror(errno)};
  // `accept` sees the request with forward slashes and is asked before the size limit, so an
  // unwanted file is reported as not read even when it is also too large.
  if (!S_ISREG(seen.st_mode) || !rules.accept(request, static_cast<std::uint64_t>(seen.st_size), *resolved))
    return Refusal{std::string(kTextNotRead)};
  if (static_cast<std::uint64_t>(seen.st_size) > kReadLimit) return Refusal{std::string(kTextTooLarge)};
  // The limit is passed on because the file may have grown since the lstat above.
  return read_checked(*resolved, seen, kReadLimit, kTextTooLarge);
}

}  // namespace quorvel::import
