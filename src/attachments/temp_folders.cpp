#include "attachments/temp_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/write_all.h"

namespace quorvel::attachments {
namespace fs = std::filesystem;

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string fs_error(const std::string& what, const std::string& path, int err) {
  const char* reason = nullptr;
  switch (err) {
    case EACCES:
    case EPERM: reason = "Zugriff verweigert"; break;
    case ENOENT: reason = "nicht vorhanden"; break;
    case EEXIST: reason = "existiert bereits"; break;
    case ENOTDIR: reason = "ist kein Ordner"; break;
    case EISDIR: reason = "ist ein Ordner"; break;
    case ELOOP: reason = "ist eine Verknüpfung"; break;
    case ENOSPC: reason = "kein Speicherplatz mehr"; break;
    case EDQUOT: reason = "Speicherkontingent erschöpft"; break;
    case EROFS: reason = "schreibgeschütztes Dateisystem"; break;
    case ENAMETOOLONG: reason = "Name zu lang"; break;
    case EIO: reason = "Ein-/Ausgabefehler"; break;
    default: break;
  }
  std::string text = what + " (" + path + "): ";
  text += reason ? reason : std::strerror(err);
  return text;
}

std::string temp_root() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::string(t) : std::string("/tmp");
}

namespace {

// Opens (creating when asked) the folder `name` inside `parent_fd` without
// following a link, and checks that only this user can reach into it.
int open_checked(int parent_fd, const std::string& name, const std::string& path, bool create, std::string& error) {
  if (create && ::mkdirat(parent_fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    error = fs_error("Ordner konnte nicht angelegt werden", path, errno);
    return -1;
  }
  int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP || e == ENOTDIR) error = "Der temporäre Ordner ist unsicher (" + path + "): kein echter Ordner";
    else error = fs_error("Ordner konnte nicht geöffnet werden", path, e);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = fs_error("Ordner konnte nicht geprüft werden", path, errno);
    ::close(fd);
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    error = "Der temporäre Ordner ist unsicher (" + path + "): er gehört einem anderen Benutzer";
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0) {
    error = "Der temporäre Ordner ist unsicher (" + path + "): andere Benutzer haben Zugriff";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<Folder> open_private_folder(const char* leaf, bool create, std::string& error) {
  std::string root = temp_root();
  char resolved[PATH_MAX];
  if (!::realpath(root.c_str(), resolved)) {
    error = fs_error("Temporärer Ordner nicht gefunden", root, errno);
    return std::nullopt;
  }
  std::string root_path = resolved;
  int root_fd = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    error = fs_error("Temporärer Ordner nicht lesbar", root_path, errno);
    return std::nullopt;
  }
  Folder root_folder(root_fd, root_path);
  std::string base_name = "quorvel-" + std::to_string(::geteuid());
  std::string base_path = (fs::path(root_path) / base_name).string();
  int base_fd = open_checked(root_folder.fd(), base_name, base_path, create, error);
  if (base_fd < 0) return std::nullopt;
  Folder base(base_fd, base_path);
  std::string leaf_path = (fs::path(base_path) / leaf).string();
  int leaf_fd = open_checked(base.fd(), leaf, leaf_path, create, error);
  if (leaf_fd < 0) return std::nullopt;
  return Folder(leaf_fd, leaf_path);
}

std::optional<Folder> make_sub_folder(const Folder& parent, const std::string& name, int& err, std::string& error) {
  std::string path = (fs::path(parent.path()) / name).string();
  err = 0;
  if (::mkdirat(parent.fd(), name.c_str(), 0700) != 0) {
    err = errno;
    error = fs_error("Ordner konnte nicht angelegt werden", path, err);
    return std::nullopt;
  }
  int fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    error = fs_error("Ordner konnte nicht geöffnet werden", path, err);
    return std::nullopt;
  }
  return Folder(fd, path);
}

bool write_new_file(const Folder& dir, const std::string& name, std::string_view bytes, bool mark,
                    std::string& error) {
  std::string path = (fs::path(dir.path()) / name).string();
  int fd = ::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    // A link planted at the copy's name is named as such; it is never followed.
    struct stat st {};
    if (e == EEXIST && ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      e = ELOOP;
    error = fs_error("Datei konnte nicht angelegt werden", path, e);
    return false;
  }
  if (!write_all(fd, bytes)) {
    error = fs_error("Datei konnte nicht geschrieben werden", path, errno);
    ::close(fd);
    return false;
  }
  if (mark) mark_as_downloaded(fd);
  if (::close(fd) != 0) {
    error = fs_error("Datei konnte nicht geschrieben werden", path, errno);
    return false;
  }
  return true;
}

void mark_as_downloaded(int fd) {
  (void)::fsetxattr(fd, kDownloadMarkName, kDownloadMark.data(), kDownloadMark.size(), 0);
}

void mark_as_downloaded(const std::string& path) {
  (void)::setxattr(path.c_str(), kDownloadMarkName, kDownloadMark.data(), kDownloadMark.size(), 0);
}

void prune_attachment_temp(const Folder& folder, std::chrono::system_clock::time_point now) {
  int fd = ::dup(folder.fd());
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  ::rewinddir(dir);
  std::vector<std::string> old;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;  // plain files and links stay
    auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - modified > std::chrono::hours(24)) old.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : old) {
    std::error_code ec;
    fs::remove_all(fs::path(folder.path()) / name, ec);  // never follows a link inside
  }
}

bool lies_inside(const fs::path& child, const fs::path& parent, bool strictly) {
  auto parts = [](const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path)
      if (!part.empty()) out.push_back(part);  // a trailing separator adds an empty part
    return out;
  };
  auto c = parts(child), p = parts(parent);
  if (c.size() < p.size() || (strictly && c.size() == p.size())) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (c[i] != p[i]) return false;
  return true;
}

}  // namespace quorvel::attachments
