/*
 * Reads process data from /proc and ends single processes. Both read_process and the snapshots
 * open a process's folder once and read its fields through that descriptor, first the basic ones
 * and then, if wanted, arguments, uid and open paths. A process that vanishes during the basic
 * read is left out, while a later failure only leaves its field unfilled. Ending a process uses
 * the same folder descriptor to tie the uid check to the process that gets the signal.
 */
#include "lib/procs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvel {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  // A negative value means no descriptor, so the result of a failed open can be passed straight
  // in.
  explicit Fd(int fd = -1) : fd_(fd) {}
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Reads until end of file because /proc files do not report their real size. An absolute name
// ignores dirfd. An error midway discards what was read, so callers never see a partial text.
std::optional<std::string> read_file_at(int dirfd, const char* name) {
  Fd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// readlinkat neither adds a terminator nor reports truncation, so a completely filled buffer may
// hold a cut target. The buffer then doubles from 256 bytes and the call is repeated; a target
// that fills 65536 bytes gives nothing.
std::optional<std::string> read_link_at(int dirfd, const char* name) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, name, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() >= 1 << 16) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// The whole text must be a number that fits an int: "12a", an empty text and an overflow give
// nothing. A minus sign is accepted, so callers check for positive values themselves.
std::optional<int> parse_int(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Real uid from the "Uid:" line of /proc/<pid>/status.
std::optional<unsigned> real_uid_from_status(const std::string& status) {
  // The newline in front ties the match to the start of a line. The first number is the real uid:
  // "Uid:\t1000\t0\t0\t0" gives 1000.
  size_t at = status.find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  at += 5;
  while (at < status.size() && (status[at] == '\t' || status[at] == ' ')) ++at;
  size_t end = at;
  while (end < status.size() && status[end] >= '0' && status[end] <= '9') ++end;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(status.data() + at, status.data() + end, v);
  if (ec != std::errc() || end == at) return std::nullopt;
  return v;
}

// Each argument ends with a zero byte, and empty arguments are kept: "a\0\0b\0" gives "a", "" and
// "b". The last terminator adds no further entry.
std::vector<std::string> split_cmdline(const std::string& raw) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(to_text_lossy(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

// Best effort: a folder that may not be read gives an empty list. Targets that are no files, such
// as "socket:[123]", are included as they stand.
std::vector<std::string> read_open_paths(int procfd) {
  std::vector<std::string> paths;
  int fdd = ::openat(procfd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdd < 0) return paths;
  DIR* dir = ::fdopendir(fdd);  // takes ownership of fdd
  if (!dir) {
    ::close(fdd);
    return paths;
  }
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // The descriptor may have been closed since readdir named it; it is then skipped.
    if (auto target = read_link_at(::dirfd(dir), e->d_name)) paths.push_back(to_text_lossy(*target));
  }
  ::closedir(dir);
  return paths;
}

// Reads everything but the open paths through a descriptor of /proc/<pid>, so all fields
// come from the same process even if the id is reused meanwhile (reads then fail).
std::optional<ProcessInfo> read_process_at(int pid, int procfd) {
  auto stat = read_file_at(procfd, "stat");
  if (!stat) return std::nullopt;
  // "<pid> (<comm>) <state> <ppid> ...": comm may itself hold ")" and blanks.
  size_t close = stat->rfind(')');
  // Makes sure that the state at close + 2 exists and that the search for the parent id starts
  // within the text.
  if (close == std::string::npos || close + 4 > stat->size()) return std::nullopt;
  // In "42 (a) b) S 7 1" the last ")" is at 8, so the state is at 10 and the parent id starts at
  // 12.
  char state = (*stat)[close + 2];
  // Zombies and dead entries no longer run anything, so they count as no process.
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
  size_t ppid_at = close + 4;
  size_t ppid_end = stat->find(' ', ppid_at);
  if (ppid_end == std::string::npos) return std::nullopt;

  ProcessInfo info;
  info.pid = pid;
  // A parent id of 0 means there is no parent process, and the field keeps its default.
  if (auto ppid = parse_int(std::string_view(*stat).substr(ppid_at, ppid_end - ppid_at)); ppid && *ppid > 0)
    info.ppid = *ppid;

  if (auto link = read_link_at(procfd, "exe")) info.exe_name = exe_file_name_from_link(*link);
  // The exe link is unreadable for kernel threads and for many processes of other users. The comm
  // text stands in, though the kernel cuts it to 15 bytes for ordinary programs.
  if (!info.exe_name) {
    if (auto comm = read_file_at(procfd, "comm")) {
      if (!comm->empty() && comm->back() == '\n') comm->pop_back();
      if (!comm->empty()) info.exe_name = to_text_lossy(*comm);
    }
  }
  return info;
}

// The arguments and the real uid, through the same descriptor.
void read_fields_at(int procfd, ProcessInfo& info) {
  if (auto cmdline = read_file_at(procfd, "cmdline")) info.args = split_cmdline(*cmdline);
  if (auto status = read_file_at(procfd, "status")) info.uid = real_uid_from_status(*status);
}

// Through syscall(): the C library's wrappers are not declared for C++ on every system here.
int open_pidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_signal_to_pidfd(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Fd can be neither copied nor moved; returning the temporary works because it is constructed
// directly in the caller's variable.
Fd open_proc_dir(int pid) {
  std::string path = "/proc/" + std::to_string(pid);
  return Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::optional<std::string> exe_file_name_from_link(std::string_view link) {
  constexpr std::string_view deleted = " (deleted)";
  // The kernel adds this suffix once the running file was removed or replaced: "/usr/bin/foo
  // (deleted)" gives "foo". A link made up of the suffix alone is left as it is.
  if (link.size() > deleted.size() && link.substr(link.size() - deleted.size()) == deleted)
    link.remove_suffix(deleted.size());
  size_t slash = link.rfind('/');
  std::string_view name = slash == std::string_view::npos ? link : link.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return to_text_lossy(name);
}

std::optional<ProcessInfo> read_process(int pid, bool with_open_paths) {
  if (pid <= 0) return std::nullopt;
  Fd procfd = open_proc_dir(pid);
  if (!procfd.ok()) return std::nullopt;
  auto info = read_process_at(pid, procfd.get());
  if (!info) return info;
  read_fields_at(procfd.get(), *info);
  if (with_open_paths) info->open_paths = read_open_paths(procfd.get());
  return info;
}

// `want` is called before arguments, uid and open paths are read, so it can decide only by pid,
// parent id and program name. It chooses how much more is read, not who is listed: with
// ProcessDetail::none the process still appears. An unreadable /proc gives an empty snapshot.
ProcessSnapshot take_process_snapshot_where(const std::function<ProcessDetail(const ProcessInfo&)>& want) {
  ProcessSnapshot snap;
  DIR* proc = ::opendir("/proc");
  if (!proc) return snap;
  while (dirent* e = ::readdir(proc)) {
    // Drops the entries of /proc that are no process ids, such as "self" or "meminfo".
    auto pid = parse_int(e->d_name);
    if (!pid || *pid <= 0) continue;
    Fd procfd(::openat(::dirfd(proc), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procfd.ok()) continue;
    auto info = read_process_at(*pid, procfd.get());
    if (!info) continue;
    const ProcessDetail detail = want(*info);
    if (detail != ProcessDetail::none) read_fields_at(procfd.get(), *info);
    if (detail == ProcessDetail::fields_and_open_paths) info->open_paths = read_open_paths(procfd.get());
    snap.push_back(std::move(*info));
  }
  ::closedir(proc);
  // readdir promises no order.
  std::sort(snap.begin(), snap.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return snap;
}

ProcessSnapshot take_process_snapshot(bool with_open_paths) {
  return take_process_snapshot_where([with_open_paths](const ProcessInfo&) {
    return with_open_paths ? ProcessDetail::fields_and_open_paths : ProcessDetail::fields;
  });
}

SelfIdentity self_identity() {
  SelfIdentity self;
  self.pid = static_cast<int>(::getpid());
  // The real uid, so that it compares with ProcessInfo::uid, which is also the real one.
  self.uid = static_cast<unsigned>(::getuid());
  if (auto link = read_link_at(AT_FDCWD, "/proc/self/exe")) {
    if (auto name = exe_file_name_from_link(*link)) self.exe_name_lower = unicode_lower(*name);
  }
  return self;
}

// Gives nothing both when the environment cannot be read and when the name is missing; a variable
// set to nothing gives an empty string. The first matching entry wins.
std::optional<std::string> process_environment_value(int pid, std::string_view name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  auto env = read_file_at(AT_FDCWD, path.c_str());
  if (!env) return std::nullopt;
  for (size_t b = 0; b < env->size();) {
    size_t e = env->find('\0', b);
    if (e == std::string::npos) e = env->size();
    std::string_view entry(env->data() + b, e - b);
    // The size check keeps the index of "=" inside the entry, and the "=" itself stops "PATH" from
    // matching "PATHEXT=1".
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    b = e + 1;
  }
  return std::nullopt;
}

bool terminate_process(int pid) {
  // To kill(), 0 would mean the caller's process group and a negative number other groups or all
  // processes.
  if (pid <= 0 || pid == static_cast<int>(::getpid())) return false;
  // The /proc descriptor is opened first: while reading through it succeeds, the process it
  // names is alive, so the pidfd taken in between refers to that very process.
  Fd procfd = open_proc_dir(pid);
  if (!procfd.ok()) return false;
  Fd pidfd(open_pidfd(pid));
  // errno must be looked at here, before the next read can overwrite it.
  const bool no_pidfd_support = !pidfd.ok() && errno == ENOSYS;
  auto status = read_file_at(procfd.get(), "status");
  if (!status) return false;
  auto uid = real_uid_from_status(*status);
  // Only processes of the same real user are ended, even when this program's rights would reach
  // further.
  if (!uid || *uid != static_cast<unsigned>(::getuid())) return false;
  if (pidfd.ok()) return send_signal_to_pidfd(pidfd.get(), SIGKILL) == 0;
  // Only a kernel without pidfd_open falls through to kill by number; any other failure, such as a
  // process that just ended, gives false.
  if (!no_pidfd_support) return false;
  return ::kill(pid, SIGKILL) == 0;
}

// Needs the exact argument; "--minimized=1" does not count.
bool started_minimized(const std::vector<std::string>& argv) {
  return std::find(argv.begin(), argv.end(), "--minimized") != argv.end();
}

}  // namespace quorvel
