#include "lib/stale.h"
#include "base/text.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "shell/shell.h"

namespace quorvel {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

long long whole_seconds_since(WaitClock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
}

const ProcessInfo* find_pid(const ProcessSnapshot& snap, int pid) {
  for (const auto& p : snap)
    if (p.pid == pid) return &p;
  return nullptr;
}

bool has_own_name(const ProcessInfo& p, const SelfIdentity& self) {
  return p.exe_name && self.exe_name_lower && unicode_lower(*p.exe_name) == *self.exe_name_lower;
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool path_lies_inside(std::string_view path, std::string_view dir) {
  if (path.size() < dir.size() || path.substr(0, dir.size()) != dir) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

bool uses_data_folder(const ProcessInfo& p, std::string_view dir_lower) {
  for (const auto& arg : p.args)
    if (unicode_lower(arg).find(dir_lower) != std::string::npos) return true;
  for (const auto& path : p.open_paths)
    if (path_lies_inside(unicode_lower(path), dir_lower)) return true;
  return false;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// A new, empty folder for this reset; an existing one (an earlier reset in the same second)
// is never reused.
std::optional<fs::path> create_backup_folder(const fs::path& root) {
  const std::string stamp = utc_stamp();
  for (int n = 1; n <= 1000; ++n) {
    fs::path candidate = root / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec) return std::nullopt;
  }
  return std::nullopt;
}

bool is_real_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// The IndexedDB folders of the profile, relative to it: the per-origin folders
// "storage/<top origin>/<origin>/IndexedDB" and the older "databases/indexeddb".
std::vector<fs::path> indexeddb_folders(const fs::path& profile) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator top(profile / "storage", ec), end; !ec && top != end; top.increment(ec)) {
    if (!is_real_directory(top->path())) continue;
    std::error_code ec2;
    for (fs::directory_iterator origin(top->path(), ec2); !ec2 && origin != end; origin.increment(ec2)) {
      if (!is_real_directory(origin->path())) continue;
      if (is_real_directory(origin->path() / "IndexedDB"))
        found.push_back(fs::path("storage") / top->path().filename() / origin->path().filename() / "IndexedDB");
    }
  }
  std::sort(found.begin(), found.end());
  if (is_real_directory(profile / "databases" / "indexeddb")) found.push_back(fs::path("databases") / "indexeddb");
  return found;
}

// Moves a folder into the backup. A folder that cannot be moved is left in place: deleting it
// would lose the only copy of what the page keeps on this device alone.
bool move_into_backup(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return false;
  fs::rename(from, to, ec);
  if (!ec) return true;
  // Rename fails across file systems (a backup folder on another disk): copy, and remove the
  // original only once the whole copy is there.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return false;
  }
  fs::remove_all(from, ec);
  return true;
}

}  // namespace

void wait_for_same_name(const SelfIdentity& self, const std::function<ProcessSnapshot()>& snapshot, WaitClock& clock,
                        const CopyScope& scope) {
  if (!self.exe_name_lower || !self.uid) return;
  const auto start = clock.now();
  ProcessSnapshot snap = snapshot();
  for (;;) {
    bool other_copy = std::any_of(snap.begin(), snap.end(), [&](const ProcessInfo& p) {
      if (self.pid && p.pid == *self.pid) return false;
      // The uid first: it is unset for the processes read without details, so the
      // name's Unicode comparison runs only for the copies the snapshot asked about.
      if (p.uid != self.uid || !has_own_name(p, self)) return false;
      return scope.data_dir_of(p) == scope.data_dir;
    });
    if (!other_copy) return;
    if (whole_seconds_since(clock, start) > 4) return;
    clock.sleep_for(150ms);
    snap = snapshot();
  }
}

void wait_for_same_name(const std::optional<std::string>& data_dir, const std::string& identifier) {
  CopyScope scope{data_dir, [&identifier](const ProcessInfo& p) {
                    return shell::data_dir_for(process_environment_value(p.pid, "XDG_DATA_HOME"),
                                               process_environment_value(p.pid, "HOME"), identifier);
                  }};
  const SelfIdentity self = self_identity();
  // Only copies of this program matter: the others' arguments and owners are not read.
  auto snapshot = [&self] {
    return take_process_snapshot_where(
        [&self](const ProcessInfo& p) { return has_own_name(p, self) ? ProcessDetail::fields : ProcessDetail::none; });
  };
  wait_for_same_name(self, snapshot, real_clock(), scope);
}

bool is_webview_helper_name(std::string_view exe_name) {
  return ascii_iequals(exe_name, "WebKitWebProcess") || ascii_iequals(exe_name, "WebKitNetworkProcess");
}

bool filter_webview_processes(const ProcessInfo& p, const ProcessSnapshot& snap, const SelfIdentity& self,
                              const std::string& data_dir_lower) {
  if (!p.exe_name || !is_webview_helper_name(*p.exe_name)) return false;
  const std::string_view dir = without_trailing_slashes(data_dir_lower);
  if (dir.empty() || !uses_data_folder(p, dir)) return false;

  // A helper below another running copy of this program (within six generations; this
  // process itself does not count) belongs to that copy and is spared.
  int x = p.pid;
  for (int step = 0; step < 6; ++step) {
    const ProcessInfo* xi = find_pid(snap, x);
    if (!xi || !xi->ppid) return true;
    const int a = *xi->ppid;
    if (!(self.pid && *self.pid == a)) {
      const ProcessInfo* ai = find_pid(snap, a);
      if (ai && has_own_name(*ai, self)) return false;
    }
    x = a;
  }
  return true;
}

std::vector<int> find_stale_webviews(ProcessSnapshot& snap, const std::function<ProcessSnapshot()>& refresh,
                                     const SelfIdentity& self, const std::string& data_dir_lower) {
  snap = refresh();
  std::vector<int> ids;
  for (const auto& p : snap)
    if (filter_webview_processes(p, snap, self, data_dir_lower)) ids.push_back(p.pid);
  return ids;
}

std::string data_folder_match_text(const fs::path& data_dir) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(data_dir, ec);
  const fs::path& chosen = ec ? data_dir : canonical;
  return unicode_lower(std::string(without_trailing_slashes(chosen.lexically_normal().string())));
}

void wait_for_stale_webviews(const std::optional<fs::path>& data_dir, WaitClock& clock,
                             const std::function<ProcessSnapshot()>& snapshot, const std::function<bool(int)>& kill) {
  if (!data_dir) return;
  const std::string dir_lower = data_folder_match_text(*data_dir);
  const SelfIdentity self = self_identity();

  ProcessSnapshot snap;
  auto start = clock.now();
  std::vector<int> stale = find_stale_webviews(snap, snapshot, self, dir_lower);
  while (!stale.empty()) {
    if (whole_seconds_since(clock, start) > 19) break;
    clock.sleep_for(200ms);
    stale = find_stale_webviews(snap, snapshot, self, dir_lower);
  }
  if (stale.empty()) return;

  for (int pid : stale)
    if (find_pid(snap, pid)) kill(pid);

  start = clock.now();
  for (;;) {
    if (find_stale_webviews(snap, snapshot, self, dir_lower).empty()) return;
    if (whole_seconds_since(clock, start) > 4) return;
    clock.sleep_for(150ms);
  }
}

ProcessSnapshot take_webview_helper_snapshot() {
  // Only the helpers' arguments and open files matter; of the others the id, the parent
  // and the file name are enough to tell whose helper a helper is.
  return take_process_snapshot_where([](const ProcessInfo& p) {
    return p.exe_name && is_webview_helper_name(*p.exe_name) ? ProcessDetail::fields_and_open_paths
                                                              : ProcessDetail::none;
  });
}

void wait_for_stale_webviews(const std::optional<fs::path>& data_dir) {
  wait_for_stale_webviews(data_dir, real_clock(), take_webview_helper_snapshot, terminate_process);
}

void apply_pending_database_reset(const std::optional<fs::path>& data_dir) {
  if (!data_dir) return;
  std::error_code ec;
  if (!fs::is_directory(*data_dir, ec)) return;
  const fs::path marker = *data_dir / kResetMarkerName;
  const fs::file_status marker_status = fs::symlink_status(marker, ec);
  if (ec || !fs::exists(marker_status)) return;
  fs::remove(marker, ec);

  const fs::path backup_root = *data_dir / kBackupFolderName;
  fs::create_directories(backup_root, ec);

  const fs::path profile = *data_dir / kWebviewProfileFolder;
  const std::vector<fs::path> folders = indexeddb_folders(profile);
  if (folders.empty()) return;
  const std::optional<fs::path> backup = create_backup_folder(backup_root);
  if (!backup) return;  // nowhere to keep the databases: they stay as they are
  for (const auto& rel : folders) move_into_backup(profile / rel, *backup / rel);
}

void write_reset_marker(const std::optional<fs::path>& data_dir) {
  if (!data_dir) return;
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  std::ofstream out(*data_dir / kResetMarkerName, std::ios::binary | std::ios::trunc);
  if (out) out << "1";
}

}  // namespace quorvel
