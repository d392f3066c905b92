// Saves by a new file renamed over the chosen name; see replace_file.h for why.
#include "attachments/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "attachments/temp_folders.h"
#include "base/write_all.h"

namespace quorvel::attachments {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailed = "Datei konnte nicht gespeichert werden";

// What lies at the chosen name: nothing, a plain file (with its mode), or
// something that is never written (a link, a folder, a pipe, a device).
enum class Target { Missing, Plain, Link, Other, Unreadable };

Target look_at(int dir_fd, const std::string& leaf, mode_t& mode, int& err) {
  struct stat st {};
  if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    err = errno;
    return err == ENOENT ? Target::Missing : Target::Unreadable;
  }
  mode = st.st_mode;
  if (S_ISLNK(st.st_mode)) return Target::Link;
  if (!S_ISREG(st.st_mode)) return Target::Other;
  return Target::Plain;
}

// The German refusal for a target that is never written, or nothing.
bool refuse(Target target, int err, const std::string& path, std::string& error) {
  switch (target) {
    case Target::Link:
      error = "Der gewählte Ort ist eine Verknüpfung (" + path +
              "); sie wird nicht überschrieben. Bitte wählen Sie einen anderen Namen.";
      return true;
    case Target::Other:
      error = "Der gewählte Ort ist keine gewöhnliche Datei (" + path + "); er wird nicht überschrieben.";
      return true;
    case Target::Unreadable: error = fs_error(kSaveFailed, path, err); return true;
    default: return false;
  }
}

std::string temp_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[40];
  std::snprintf(name, sizeof name, ".quorvel-%016llx.tmp", static_cast<unsigned long long>(random()));
  return name;
}

}  // namespace

bool write_replacing(const std::string& path, std::string_view bytes, std::string& error) {
  fs::path chosen(path);
  std::string leaf = chosen.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") {
    error = fs_error(kSaveFailed, path, EISDIR);
    return false;
  }
  fs::path folder = chosen.parent_path();
  if (folder.empty()) folder = ".";
  // The folder is the user's choice, links on the way to it included; only
  // the last name is never followed.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    error = fs_error("Ordner konnte nicht geöffnet werden", folder.string(), errno);
    return false;
  }
  Folder dir(dir_fd, folder.string());

  mode_t old_mode = 0;
  int err = 0;
  Target target = look_at(dir.fd(), leaf, old_mode, err);
  if (refuse(target, err, path, error)) return false;

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = temp_name();
    fd = ::openat(dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = fs_error(kSaveFailed, path, errno);
    return false;
  }
  auto fail = [&](int e) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir.fd(), temp.c_str(), 0);
    error = fs_error(kSaveFailed, path, e);
    return false;
  };
  // A replaced file keeps who may read and write it, never an execute bit.
  if (target == Target::Plain && ::fchmod(fd, old_mode & 0666) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
  mark_as_downloaded(fd);
  if (::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);

  // A link swapped in while the bytes were written is refused as well; one
  // swapped in after this look is replaced by the rename, never followed.
  target = look_at(dir.fd(), leaf, old_mode, err);
  if (target == Target::Link || target == Target::Other) {
    ::unlinkat(dir.fd(), temp.c_str(), 0);
    refuse(target, err, path, error);
    return false;
  }
  if (::renameat(dir.fd(), temp.c_str(), dir.fd(), leaf.c_str()) != 0) return fail(errno);
  (void)::fsync(dir.fd());
  return true;
}

}  // namespace quorvel::attachments
