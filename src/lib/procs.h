// Process snapshots from /proc, this program's own identity, ending a process,
// the launch argument "--minimized", and the clock that the start-up waits use.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/wait_clock.h"

namespace quorvel {

struct ProcessInfo {
  int pid = 0;
  std::optional<std::string> exe_name;      // file name of /proc/<pid>/exe (fallback: comm), as text
  std::optional<int> ppid;                  // absent for processes without a parent (pid 1, kernel threads)
  std::vector<std::string> args;            // /proc/<pid>/cmdline
  std::vector<std::string> open_paths;      // readlink of /proc/<pid>/fd/* (only filled when asked)
  std::optional<unsigned> uid;              // real uid of the process
};
using ProcessSnapshot = std::vector<ProcessInfo>;

// Every live process of the machine (zombies left out), in ascending id order.
// Processes that end while the snapshot is taken are left out.
ProcessSnapshot take_process_snapshot(bool with_open_paths);
// What a snapshot reads of a process beyond its id, parent and file name.
enum class ProcessDetail { none, fields, fields_and_open_paths };
// Same, but reads the arguments and the real uid (and the open file descriptors) only of
// the processes `want` asks them for; it sees each process with its id, parent and file
// name. The start's waits look for a few processes of one name among all of a desktop's,
// so they read two files of each instead of four.
ProcessSnapshot take_process_snapshot_where(const std::function<ProcessDetail(const ProcessInfo&)>& want);

// Reads one process; std::nullopt when it does not exist (any more) or is a zombie.
std::optional<ProcessInfo> read_process(int pid, bool with_open_paths);

struct SelfIdentity {
  std::optional<int> pid;
  std::optional<std::string> exe_name_lower;
  std::optional<unsigned> uid;  // real uid
};
SelfIdentity self_identity();                // /proc/self/exe file name, full Unicode lower case

// The value of one variable of a process's environment (/proc/<pid>/environ, readable for
// processes of the same user); none when it is unset or cannot be read.
std::optional<std::string> process_environment_value(int pid, std::string_view name);

// File name of an executable as the kernel reports it through /proc/<pid>/exe: the last
// path component, without the " (deleted)" mark of a replaced or removed file, as text.
// std::nullopt for an empty link or a path without a file name.
std::optional<std::string> exe_file_name_from_link(std::string_view link);

// Sends SIGKILL, only when the process belongs to this user (same real uid) and is not
// this process. True when the signal was sent.
bool terminate_process(int pid);

bool started_minimized(const std::vector<std::string>& argv);  // exact whole argument "--minimized"

}  // namespace quorvel
