#pragma once
// The private temporary folders of the attachment and editing commands.
//
// Both live under one base folder of this user inside the temporary folder
// ($TMPDIR, else /tmp): "<tmp>/quorvel-<uid>/quorvel-anhaenge" and
// "<tmp>/quorvel-<uid>/quorvel-bearbeiten". The temporary folder is shared by
// every user of the machine, so each folder below it is created with mode 0700
// and, when it already exists, accepted only if it is a real folder (no link),
// owned by this user and closed to everybody else. The folders are walked with
// descriptors that never follow a link, and files are created anew with mode
// 0600 (never an execute bit).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::attachments {

inline constexpr const char* kAttachmentFolder = "quorvel-anhaenge";
inline constexpr const char* kEditingFolder = "quorvel-bearbeiten";

// An open, checked folder: its descriptor and its canonical path.
class Folder {
 public:
  Folder() = default;
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Folder(Folder&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  Folder& operator=(Folder&& o) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The temporary folder of this process: $TMPDIR when set and not empty, else /tmp.
std::string temp_root();

// Opens "<tmp>/quorvel-<uid>/<leaf>", creating the missing folders when `create`
// is set. Refuses a link, a folder of another user or one open to others.
std::optional<Folder> open_private_folder(const char* leaf, bool create, std::string& error);

// Creates the new folder `name` (mode 0700) inside `parent` and opens it.
// `err` receives the errno of a failure (EEXIST when the name is taken).
std::optional<Folder> make_sub_folder(const Folder& parent, const std::string& name, int& err, std::string& error);

// Writes a new file (mode 0600, never replacing an entry) into `dir`; with
// `mark`, the file carries the download mark.
bool write_new_file(const Folder& dir, const std::string& name, std::string_view bytes, bool mark,
                    std::string& error);

// The download mark: the user attribute "user.Zone.Identifier" holding the
// Internet-zone record. Failures (a file system without user attributes) are ignored.
inline constexpr const char* kDownloadMarkName = "user.Zone.Identifier";
inline constexpr std::string_view kDownloadMark = "[ZoneTransfer]\r\nZoneId=3\r\n";
void mark_as_downloaded(int fd);
void mark_as_downloaded(const std::string& path);

// Removes every sub-folder of the attachment folder (not links, not plain files)
// whose modification time lies more than 24 hours before `now`. Failures are ignored.
void prune_attachment_temp(const Folder& folder, std::chrono::system_clock::time_point now);

// True when the canonical `child` lies inside the canonical `parent`, compared
// component by component; with `strictly`, `child` must not be `parent` itself.
bool lies_inside(const std::filesystem::path& child, const std::filesystem::path& parent, bool strictly);

// A German text for a failed file-system step: "<what> (<path>): <reason>".
std::string fs_error(const std::string& what, const std::string& path, int err);

}  // namespace quorvel::attachments
