// Start-up guards around the web view's storage: the wait for another copy of this
// executable, the clean-up of web-view helper processes that an earlier run left behind,
// and the database reset that the page can ask for.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procs.h"

namespace quorvel {

// Names inside the local data folder.
inline constexpr const char* kWebviewProfileFolder = "webview";        // WebKit's base data directory
inline constexpr const char* kResetMarkerName = "datenbank-zuruecksetzen";
inline constexpr const char* kBackupFolderName = "Datenbank-Sicherung";

// Which other processes count as an older copy of this one: the same real uid and the same
// data folder (`data_dir_of` reads it from the other process). Copies of other users, or of
// the same user with another data folder, share nothing with this one.
struct CopyScope {
  std::optional<std::string> data_dir;
  std::function<std::optional<std::string>(const ProcessInfo&)> data_dir_of;
};

// Start-up step 1: wait while an older copy of this program (this executable's name, the
// scope above) runs, as after an update: 150 ms between scans, at most about 5 s. Skipped
// when the own name or uid is unknown.
void wait_for_same_name(const SelfIdentity& self, const std::function<ProcessSnapshot()>& snapshot, WaitClock& clock,
                        const CopyScope& scope);
// This process, the real process list and clock; the data folder of the program `identifier`.
void wait_for_same_name(const std::optional<std::string>& data_dir, const std::string& identifier);

// WebKitGTK's helper executables ("WebKitWebProcess", "WebKitNetworkProcess"), ASCII case ignored.
bool is_webview_helper_name(std::string_view exe_name);

// Whether `p` is a web-view helper that uses the data folder and belongs to no running copy of
// this program. `data_dir_lower` is the lower-cased data folder path; an empty one matches nothing.
bool filter_webview_processes(const ProcessInfo& p, const ProcessSnapshot& snap, const SelfIdentity& self,
                              const std::string& data_dir_lower);

// Replaces `snap` with `refresh()` and answers, in its order, the ids that the filter accepts.
std::vector<int> find_stale_webviews(ProcessSnapshot& snap, const std::function<ProcessSnapshot()>& refresh,
                                     const SelfIdentity& self, const std::string& data_dir_lower);

// A snapshot for the stale-helper wait: the helpers with their arguments and open files,
// every other process with its id, parent and file name only.
ProcessSnapshot take_webview_helper_snapshot();

// Waits up to about 20 s for stale helpers to end, kills those left, and waits up to about 5 s
// more for them to disappear. Returns at once when the data folder is unknown.
void wait_for_stale_webviews(const std::optional<std::filesystem::path>& data_dir, WaitClock& clock,
                             const std::function<ProcessSnapshot()>& snapshot, const std::function<bool(int)>& kill);
void wait_for_stale_webviews(const std::optional<std::filesystem::path>& data_dir);  // real processes and clock

// The lower-cased text of the data folder that the helper test looks for (its canonical form
// when it exists, so that it compares with the paths of open files).
std::string data_folder_match_text(const std::filesystem::path& data_dir);

// When the reset marker exists: removes it and moves every IndexedDB folder of the web view
// profile into a new time-stamped folder "Datenbank-Sicherung/<UTC yyyymmdd-hhmmss>[-n]",
// keeping its path relative to the profile. Local storage stays. A folder that cannot be moved
// stays where it is; earlier backups are never touched.
void apply_pending_database_reset(const std::optional<std::filesystem::path>& data_dir);

// Creates the data folder if needed and writes "1" into the reset marker (failures ignored).
// The restart that follows is the caller's.
void write_reset_marker(const std::optional<std::filesystem::path>& data_dir);

}  // namespace quorvel
