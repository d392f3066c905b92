/*
 * Takes files from the page, puts them on disk and hands them to the desktop. Names are cleaned
 * and bytes decoded before a file is written; the copy then goes into a fresh sub-folder, or to
 * the path that the save dialog returns. Saving records that path in SavedFiles, shared behind its
 * mutex, and revealing accepts only a path found there, so the save has to come first. The editing
 * commands share no memory: opening returns a path, and reading and finishing check the path they
 * receive against the editing folder anew. The two coroutines reach the desktop through on_main,
 * the plain functions call it directly.
 */
#include "attachments/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "attachments/desktop.h"
#include "attachments/main_thread.h"
#include "attachments/names.h"
#include "attachments/open_check.h"
#include "attachments/records.h"
#include "attachments/replace_file.h"
#include "attachments/temp_folders.h"

namespace quorvel::attachments {
namespace fs = std::filesystem;
using shell::Answer;
using shell::json;

namespace {

// A clock set before 1970 gives 0 instead of a negative count wrapped to a huge number.
uint64_t nanos_since_epoch() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ns.count() > 0 ? static_cast<uint64_t>(ns.count()) : 0;
}

// 64 bits need at most 16 hexadecimal digits, plus the terminating zero.
std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// "<nanoseconds>-<8 random digits>", both lower-case hexadecimal.
std::string attachment_sub_folder_name() {
  // Each thread seeds its own generator once, so no lock is needed. One draw has 32 bits, which
  // "%08x" pads to exactly 8 digits.
  thread_local std::mt19937 random{std::random_device{}()};
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return hex(nanos_since_epoch()) + "-" + suffix;
}

// An absolute name would replace dir altogether under the path operator; callers pass names whose
// cleaning left no slash.
std::string join(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

}  // namespace

// The fraction is cut, not rounded: 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
uint64_t millis_since_epoch(int64_t seconds, int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(nanoseconds) / 1000000;
}

// An empty array is valid and gives an empty file. One element outside 0 to 255, or one that is no
// integer, refuses the whole list; 255 becomes the byte 0xFF.
std::optional<std::string> raw_request_body(const shell::Call& call, std::string& error) {
  if (call.raw) return call.body;
  const json& v = call.args;
  bool ok = v.is_array();
  std::string bytes;
  if (ok) {
    bytes.reserve(v.size());
    for (const auto& e : v) {
      if (!e.is_number_integer() || e.get<int64_t>() < 0 || e.get<int64_t>() > 255) {
        ok = false;
        break;
      }
      bytes.push_back(static_cast<char>(e.get<int64_t>()));
    }
  }
  if (!ok) {
    error = "Ungültiger Inhalt: die Datei wird als Bytes oder als Liste von Zahlen von 0 bis 255 erwartet";
    return std::nullopt;
  }
  return bytes;
}

// The name alone is checked first, then the original name, the cleaned name and the content
// together. Both checks come before a folder is created, so a refused file leaves nothing on disk.
boost::asio::awaitable<Answer> open_attachment(shell::App& app, std::shared_ptr<shell::Call> call) {
  std::string shown = read_file_name_header(call->headers);
  std::string name = sanitize_file_name(shown);
  if (is_blocked_extension(name)) co_return Answer::reject(kBlocked);
  std::string error;
  auto bytes = raw_request_body(*call, error);
  if (!bytes) co_return Answer::reject(error);
  if (refused_for_opening(shown, name, *bytes)) co_return Answer::reject(kBlocked);

  auto folder = open_private_folder(kAttachmentFolder, true, error);
  if (!folder) co_return Answer::reject(error);
  // Runs before the new sub-folder exists and so cannot touch it.
  prune_attachment_temp(*folder, std::chrono::system_clock::now());

  std::optional<Folder> sub;
  // Only a name already taken is tried again, each time with a newly drawn one; another error ends
  // the command at once. After 16 collisions the last error text is reported.
  for (int attempt = 0; !sub && attempt < 16; ++attempt) {
    int err = 0;
    sub = make_sub_folder(*folder, attachment_sub_folder_name(), err, error);
    if (!sub && err != EEXIST) co_return Answer::reject(error);
  }
  if (!sub) co_return Answer::reject(error);

  std::error_code ec;
  // Both folders are compared with their links resolved, and before the write: a sub-folder that
  // resolves to another place receives no file.
  fs::path canonical_folder = fs::canonical(folder->path(), ec);
  if (ec) co_return Answer::reject(fs_error("Ordner nicht gefunden", folder->path(), ec.value()));
  fs::path canonical_sub = fs::canonical(sub->path(), ec);
  if (ec) co_return Answer::reject(fs_error("Ordner nicht gefunden", sub->path(), ec.value()));
  if (!lies_inside(canonical_sub, canonical_folder, true)) co_return Answer::reject(kPathNotAllowed);

  if (!write_new_file(*sub, name, *bytes, true, error)) co_return Answer::reject(error);
  std::string path = join(canonical_sub.string(), name);

  // Named values only around co_await: GCC 12 mishandles temporaries that live across a suspension.
  std::function<void(std::function<void(std::optional<std::string>)>)> launch =
      [&app, path](std::function<void(std::optional<std::string>)> done) { done(open_with_default_program(app, path)); };
  auto launching = on_main<std::optional<std::string>>(app, std::move(launch));
  // Two layers: an empty outer value means that the main thread never answered, an empty inner one
  // that the program was started, and an inner text is the launch error.
  std::optional<std::optional<std::string>> opened = co_await std::move(launching);
  if (!opened) co_return Answer::reject("Die Datei konnte nicht geöffnet werden: keine Antwort vom Programmfenster");
  if (*opened) co_return Answer::reject(**opened);
  co_return Answer::of(path);
}

// The body is decoded before the dialog appears, so a bad one is refused without asking the user
// for a place.
boost::asio::awaitable<Answer> save_attachment(shell::App& app, std::shared_ptr<shell::Call> call) {
  std::string name = sanitize_file_name(read_file_name_header(call->headers));
  std::string error;
  auto bytes = raw_request_body(*call, error);
  if (!bytes) co_return Answer::reject(error);

  SaveDialogRequest request = prepare_save_dialog(call->window, name);
  std::function<void(std::function<void(SaveDialogAnswer)>)> show = [&app, request](
                                                                        std::function<void(SaveDialogAnswer)> done) {
    show_save_dialog(app, request, std::move(done));
  };
  auto showing = on_main<SaveDialogAnswer>(app, std::move(show));
  std::optional<SaveDialogAnswer> answer = co_await std::move(showing);
  if (!answer) co_return Answer::reject("Der Speichern-Dialog hat keine Antwort gegeben");
  // Cancelling is an ordinary outcome: the page gets null, not an error.
  if (answer->kind == SaveDialogAnswer::Kind::Cancelled) co_return Answer::null();
  if (answer->kind == SaveDialogAnswer::Kind::Failed) co_return Answer::reject(answer->error);

  const std::string& path = answer->path;
  if (!write_replacing(path, *bytes, error)) co_return Answer::reject(error);
  // The second field is only the last folder name: "/home/u/Downloads/a.pdf" gives "Downloads".
  SavedAttachment saved{path, fs::path(path).parent_path().filename().string()};
  {
    auto& files = app.state<SavedFiles>();
    // Search and insertion share one lock, so two saves to the same path cannot both add it.
    std::lock_guard lock(files.mutex);
    bool known = false;
    // Paths are compared by component: "/a//b" equals "/a/b", but "/a/./b" does not.
    for (const auto& p : files.paths) known = known || fs::path(p) == fs::path(path);
    if (!known) files.paths.push_back(path);
  }
  co_return Answer::of(write_saved_file(saved));
}

// The lock covers only the search. It is released before reveal_in_folder, which can wait seconds
// for the file manager.
Answer reveal_attachment(shell::App& app, const std::string& path) {
  bool known = false;
  {
    auto& files = app.state<SavedFiles>();
    std::lock_guard lock(files.mutex);
    for (const auto& p : files.paths)
      if (fs::path(p) == fs::path(path)) {
        known = true;
        break;
      }
  }
  if (!known) return Answer::reject(kPathNotAllowed);
  if (auto err = reveal_in_folder(app, path)) return Answer::reject(*err);
  return Answer::null();
}

Answer local_edit_open(shell::App& app, const std::string& page_name, const std::vector<uint8_t>& bytes) {
  std::string name = local_edit_file_name(page_name);
  // A view of the caller's bytes without a copy; they must stay unchanged until the file is
  // written.
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (refused_for_opening(page_name, name, content)) return Answer::reject(kBlocked);

  std::string error;
  auto folder = open_private_folder(kEditingFolder, true, error);
  if (!folder) return Answer::reject(error);
  // Sub-folders are named by the time; a name taken in the same nanosecond moves on.
  uint64_t stamp = nanos_since_epoch();
  std::optional<Folder> sub;
  // Counts the stamp up instead of reading the clock again: when "ff" is taken, "100" comes next.
  for (int attempt = 0; !sub && attempt < 64; ++attempt, ++stamp) {
    int err = 0;
    sub = make_sub_folder(*folder, hex(stamp), err, error);
    if (!sub && err != EEXIST) return Answer::reject(error);
  }
  if (!sub) return Answer::reject(error);
  if (!write_new_file(*sub, name, content, false, error)) return Answer::reject(error);
  std::string path = join(sub->path(), name);
  if (auto err = open_with_default_program(app, path)) return Answer::reject(*err);
  return Answer::of(path);
}

// Callers go on with the returned path, not with the page's text, so the place that was checked is
// the place they use.
std::optional<fs::path> check_local_edit_path(const std::string& path, std::string& error) {
  auto folder = open_private_folder(kEditingFolder, false, error);
  if (!folder) return std::nullopt;
  std::error_code ec;
  fs::path editing = fs::canonical(folder->path(), ec);
  if (ec) {
    error = fs_error("Bearbeitungsordner nicht gefunden", folder->path(), ec.value());
    return std::nullopt;
  }
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    // A path that cannot be resolved tells nothing about places outside the folder.
    std::error_code weak_ec;
    fs::path weak = fs::weakly_canonical(path, weak_ec);
    // weakly_canonical also resolves a path whose end is missing. Inside the folder the page
    // learns that the file is missing; outside it gets the same refusal as for an existing file.
    if (weak_ec || path.empty() || !lies_inside(weak, editing, false)) error = kPathNotAllowed;
    else error = fs_error("Datei nicht gefunden", path, ec.value());
    return std::nullopt;
  }
  if (!lies_inside(canonical, editing, false)) {
    error = kPathNotAllowed;
    return std::nullopt;
  }
  return canonical;
}

// The time is taken before the bytes are read. A program that saves in between leaves a newer time
// on the file, which the next call reports.
Answer local_edit_read(const std::string& path, bool with_bytes) {
  std::string error;
  auto canonical = check_local_edit_path(path, error);
  if (!canonical) return Answer::reject(error);
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0) return Answer::reject(fs_error("Datei nicht lesbar", path, errno));
  LocalEditState state;
  state.modified = millis_since_epoch(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (with_bytes) {
    // Anything but a regular file, a pipe for instance, is reported with the text for a folder.
    if (!S_ISREG(st.st_mode)) return Answer::reject(fs_error("Datei nicht lesbar", path, EISDIR));
    // The canonical path ends in no link, so O_NOFOLLOW fails only if a link has taken the file's
    // place since the check.
    int fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Answer::reject(fs_error("Datei nicht lesbar", path, errno));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Kept because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return Answer::reject(fs_error("Datei nicht lesbar", path, e));
      }
      if (n == 0) break;
      state.bytes.insert(state.bytes.end(), buf, buf + n);
    }
    ::close(fd);
  }
  return Answer::of(write_local_edit_file(state));
}

// Answers null on every path, so a copy that is already gone is no error for the page.
Answer local_edit_done(const std::string& path) {
  std::string error;
  auto canonical = check_local_edit_path(path, error);
  if (!canonical) return Answer::null();
  auto folder = open_private_folder(kEditingFolder, false, error);
  if (!folder) return Answer::null();
  std::error_code ec;
  fs::path editing = fs::canonical(folder->path(), ec);
  if (ec) return Answer::null();
  fs::path parent = canonical->parent_path();
  // The whole sub-folder goes, with whatever the program left beside the copy. Since the parent is
  // what gets deleted, it must pass the check itself.
  if (lies_inside(parent, editing, true)) fs::remove_all(parent, ec);
  return Answer::null();
}

}  // namespace quorvel::attachments
