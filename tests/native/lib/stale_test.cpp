// Start-up guards: the same-name wait, stale web-view helpers, the database reset.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/procs.h"
#include "lib/stale.h"

// POSIX leaves this declaration to the program; spawn() hands the variable on, so its children
// inherit the environment of the test.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Time moves only when a wait sleeps.
struct FakeClock final : WaitClock {
  // Starts an hour past the clock's zero, so a wait that measured from zero instead of from its
  // own start would count as over at once.
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::steady_clock::time_point now() override { return t; }
  // Records the step and returns immediately, so waits of 20 seconds and more are tested without
  // spending that time.
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    t += d;
  }
  std::chrono::milliseconds slept() const {
    std::chrono::milliseconds sum{0};
    for (auto d : sleeps) sum += d;
    return sum;
  }
};

// Leaves uid unset, which stands for an unknown owner; of_user() fills it in where the owner
// matters.
ProcessInfo proc(int pid, std::optional<std::string> name, std::optional<int> ppid,
                 std::vector<std::string> args = {}, std::vector<std::string> open_paths = {}) {
  ProcessInfo p;
  p.pid = pid;
  p.exe_name = std::move(name);
  p.ppid = ppid;
  p.args = std::move(args);
  p.open_paths = std::move(open_paths);
  return p;
}

// A file that cannot be opened gives an empty string, so a comparison with non-empty text also
// shows that the file exists.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent folders and replaces the whole content of an existing file.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "quorvel-stale-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
  // buffer. The result points into that buffer and is copied into the returned path before the
  // string goes away.
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return made;
}

// ---------------------------------------------------------------------------------------------
// Same-name wait

struct SameNameCase {
  const char* label;
  // Holds process id, lower-case program name and user id in that order; the name must already be
  // lowered, while the names in the snapshots keep their case.
  SelfIdentity self;
  std::vector<ProcessSnapshot> script;  // one snapshot per scan; the last one repeats
  // Counts the snapshots taken, including the last one that ends the wait; 0 means that none was
  // taken.
  int expected_scans;
};

// The user id of this process in the cases; 1001 stands for somebody else.
constexpr unsigned kMe = 1000;

ProcessInfo of_user(ProcessInfo p, std::optional<unsigned> uid) {
  p.uid = uid;
  return p;
}

// Data folders by process id; every other process uses the own one.
const std::map<int, std::optional<std::string>> kDataDirs = {
    {80, "/home/b/.local/share/app"},
    {81, std::nullopt},
};

TEST(SameNameWait, ScansUntilTheOtherCopyIsGoneOrFiveSecondsHavePassed) {
  // The same id as in most cases' SelfIdentity, so the wait must skip this entry although its name
  // matches.
  const auto self = of_user(proc(42, "quorvel", 1), kMe);
  const auto other = of_user(proc(77, "quorvel", 1), kMe);
  const auto unrelated = of_user(proc(90, "quorvel-helper", 1), kMe);
  const std::vector<SameNameCase> cases = {
      {"no other copy", {42, "quorvel", kMe}, {{self, unrelated}}, 1},
      {"other copy ends after the third scan", {42, "quorvel", kMe}, {{self, other}, {self, other}, {self, other}, {self}}, 4},
      // 150 ms steps: the scan at 5100 ms is the first with more than 4 whole seconds.
      {"other copy keeps running", {42, "quorvel", kMe}, {{self, other}}, 35},
      {"own id unknown: this process matches itself", {std::nullopt, "quorvel", kMe}, {{self}}, 35},
      {"name differs in Unicode letter case", {42, unicode_lower("QUORVÉL"), kMe},
       {{self, of_user(proc(77, "QUORVÉL", 1), kMe)}}, 35},
      {"process without a name is ignored", {42, "quorvel", kMe}, {{self, of_user(proc(78, std::nullopt, 1), kMe)}}, 1},
      {"own name unknown: no wait at all", {42, std::nullopt, kMe}, {{self, other}}, 0},
      {"another user's copy is not waited for", {42, "quorvel", kMe}, {{self, of_user(proc(79, "quorvel", 1), 1001)}}, 1},
      {"a copy of unknown user is not waited for", {42, "quorvel", kMe},
       {{self, of_user(proc(79, "quorvel", 1), std::nullopt)}}, 1},
      {"a copy with another data folder is not waited for", {42, "quorvel", kMe},
       {{self, of_user(proc(80, "quorvel", 1), kMe)}}, 1},
      {"a copy whose data folder is unknown is not waited for", {42, "quorvel", kMe},
       {{self, of_user(proc(81, "quorvel", 1), kMe)}}, 1},
  };
  // Gives the own data folder and a way to look up that of another process. Id 80 yields a
  // different folder and 81 none; ids missing from the map, such as 77, yield the own folder and
  // are therefore worth waiting for.
  CopyScope scope{"/home/a/.local/share/app", [](const ProcessInfo& p) -> std::optional<std::string> {
                    auto it = kDataDirs.find(p.pid);
                    return it == kDataDirs.end() ? std::optional<std::string>("/home/a/.local/share/app") : it->second;
                  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClock clock;
    int scans = 0;
    // Each call counts one scan and moves one step through the script; the index stops at the last
    // entry. With one snapshot, scans 1 to 35 all see index 0.
    wait_for_same_name(c.self, [&] { return c.script[std::min<size_t>(scans++, c.script.size() - 1)]; }, clock, scope);
    EXPECT_EQ(scans, c.expected_scans);
    // There is a sleep between two scans but none after the last: 35 scans make 34 sleeps, 34 x
    // 150 = 5100 ms. The lower bound of 0 covers the case without a scan.
    EXPECT_EQ(clock.sleeps.size(), static_cast<size_t>(std::max(c.expected_scans - 1, 0)));
    for (auto d : clock.sleeps) EXPECT_EQ(d, 150ms);
  }
}

// The data folder of a running process comes from its own environment.
TEST(SameNameWait, ReadsAnotherProcessesEnvironment) {
  // posix_spawnp takes pointers to non-const characters, so the texts are arrays and not literals.
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  char env0[] = "HOME=/home/b", env1[] = "XDG_DATA_HOME=/daten/b", env2[] = "HOMEX=nein";
  // HOMEX comes before HOME on purpose: a lookup that compared only the beginning of the name
  // would stop at the wrong entry.
  char* envp[] = {env2, env0, env1, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, envp), 0);
  // The environment is the child's own once it runs sleep.
  for (int i = 0; i < 200 && process_environment_value(child, "HOMEX") != "nein"; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(process_environment_value(child, "HOME"), "/home/b");
  EXPECT_EQ(process_environment_value(child, "XDG_DATA_HOME"), "/daten/b");
  // The child was given no PATH, so a value here could only come from the environment of another
  // process.
  EXPECT_EQ(process_environment_value(child, "PATH"), std::nullopt);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // After waitpid the id no longer belongs to the child, and a process that cannot be read gives
  // no value.
  EXPECT_EQ(process_environment_value(child, "HOME"), std::nullopt);
}

TEST(UnicodeLower, LowersBeyondAsciiWithFullMappings) {
  EXPECT_EQ(unicode_lower("QUORVÉL"), "quorvél");
  EXPECT_EQ(unicode_lower("ÄÖÜ-Quorvel.EXE"), "äöü-quorvel.exe");
  EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");  // dotted capital I: "i" plus combining dot above
  EXPECT_EQ(unicode_lower("\xFFquorvel"), "\xEF\xBF\xBDquorvel");  // invalid byte becomes U+FFFD
}

// The first element is examined like the others, as the case with --minimized alone shows. The
// comparison is exact: letter case, blanks and an attached value all make it a different argument.
TEST(StartedMinimized, OnlyTheExactWholeArgumentCounts) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"/usr/bin/quorvel", "--minimized"}, true},
      {{"--minimized"}, true},
      {{"/usr/bin/quorvel", "--other", "--minimized"}, true},
      {{"/usr/bin/quorvel"}, false},
      {{}, false},
      {{"/usr/bin/quorvel", "--Minimized"}, false},
      {{"/usr/bin/quorvel", "--minimized=1"}, false},
      {{"/usr/bin/quorvel", " --minimized"}, false},
      {{"/usr/bin/quorvel", "-minimized"}, false},
      {{"/usr/bin/quorvel", "--minimized --x"}, false},
  };
  for (const auto& [argv, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    EXPECT_EQ(started_minimized(argv), expected);
  }
}

TEST(ExeFileName, TakesTheLastComponentWithoutTheDeletedMark) {
  EXPECT_EQ(exe_file_name_from_link("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess"),
            "WebKitNetworkProcess");
  // Linux adds this mark to the link of a running program whose file has been removed, for
  // instance by an update; left in place, it would keep the name from matching.
  EXPECT_EQ(exe_file_name_from_link("/opt/quorvel/quorvel (deleted)"), "quorvel");
  // A path without a last component gives no name, not an empty one that could match something.
  EXPECT_EQ(exe_file_name_from_link("/"), std::nullopt);
  EXPECT_EQ(exe_file_name_from_link(""), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Helper filter

const std::string kData = "/home/anna/.local/share/app.quorvel.desktop";
// The same path in capitals; it stands on the command line of process 301 to show that the
// comparison ignores case.
const std::string kDataUpper = "/HOME/ANNA/.LOCAL/SHARE/APP.QUORVEL.DESKTOP";

// One process tree for all filter cases. Process 200 is another copy, with one helper directly
// below it and one behind a sandbox process; 300 is this process with its own helper; 400 to 407
// have no copy above them. The chain from 500 on tests how far the walk to the parents goes: from
// 510 the steps are 505, 504, 503, 502, 501 and 500, so the copy is the sixth; from 511 it is the
// seventh.
ProcessSnapshot filter_snapshot() {
  const std::string idb = kData + "/webview/databases/indexeddb/v1/quorvel_app_0/AB/IndexedDB.sqlite3";
  ProcessSnapshot s = {
      proc(1, "systemd", std::nullopt),
      proc(100, "bash", 1),
      proc(200, "Quorvel", 100),                                              // another running copy
      proc(201, "WebKitNetworkProcess", 200, {"WebKitNetworkProcess", "2", "15"}, {"socket:[1]", idb}),
      proc(202, "bwrap", 200),
      proc(203, "WebKitWebProcess", 202, {"WebKitWebProcess", "--profile=" + kData}),
      proc(300, "quorvel", 100),                                              // this process
      proc(301, "WebKitWebProcess", 300, {"WebKitWebProcess", "--profile=" + kDataUpper}),
      proc(400, "WebKitNetworkProcess", 1, {"WebKitNetworkProcess", "2", "15"}, {idb}),
      proc(401, "WebKitNetworkProcess", 1, {}, {kData + "-alt/webview/databases/x.sqlite3"}),
      proc(402, "WebKitWebProcess", 1, {"WebKitWebProcess", "--profile=/home/anna/.config/other"}),
      proc(403, "firefox", 1, {"firefox", "--profile=" + kData}, {idb}),
      proc(404, "webkitnetworkprocess", 1, {}, {idb}),
      proc(405, "WebKitWebProcess", 999, {"--profile=" + kData}),              // parent gone
      proc(406, std::nullopt, 1, {"--profile=" + kData}),
      proc(407, "WebKitNetworkProcess", 1, {}, {kData}),
      // Another copy six generations up, and one seven generations up.
      proc(500, "quorvel", 1),
      proc(501, "bwrap", 500),
      proc(502, "bwrap", 501),
      proc(503, "bwrap", 502),
      proc(504, "bwrap", 503),
      proc(505, "bwrap", 504),
      proc(506, "bwrap", 505),
      proc(510, "WebKitWebProcess", 505, {"--profile=" + kData}),
      proc(511, "WebKitWebProcess", 506, {"--profile=" + kData}),
  };
  return s;
}

TEST(FilterWebviewProcesses, AcceptsOnlyOrphanedHelpersOfTheDataFolder) {
  // A process is stale when three things hold: it has a helper's name, it is tied to the data
  // folder by an argument or an open path, and no other copy is found among its nearest six
  // ancestors. The cases change one of these at a time.
  struct Case {
    const char* label;
    int pid;
    int self_pid;           // 0: own id unknown
    const char* self_name;  // nullptr: own name unknown
    std::string data;
    bool stale;
  };
  // Not knowing oneself works in both directions. Without the own id, process 300 looks like
  // another copy and protects its helper 301; without the own name, even process 200 is not
  // recognised, so its helper 201 counts as stale.
  const std::vector<Case> cases = {
      {"helper of another copy (open database file)", 201, 300, "quorvel", kData, false},
      {"helper of another copy through a sandbox process", 203, 300, "quorvel", kData, false},
      {"own id skipped in the walk; argument compared in lower case", 301, 300, "quorvel", kData, true},
      {"orphaned network process holding the database open", 400, 300, "quorvel", kData, true},
      {"open file of a neighbouring folder is a foreign profile", 401, 300, "quorvel", kData, false},
      {"foreign profile on the command line", 402, 300, "quorvel", kData, false},
      {"not a web-view helper", 403, 300, "quorvel", kData, false},
      {"helper name compared without ASCII case", 404, 300, "quorvel", kData, true},
      {"parent missing from the snapshot", 405, 300, "quorvel", kData, true},
      {"process without a name", 406, 300, "quorvel", kData, false},
      {"open path equal to the data folder", 407, 300, "quorvel", kData, true},
      {"other copy at the sixth step up", 510, 300, "quorvel", kData, false},
      {"other copy only at the seventh step up", 511, 300, "quorvel", kData, true},
      {"own id unknown: a helper below this process counts as another copy's", 301, 0, "quorvel", kData, false},
      {"own name unknown: no copy can be recognised", 201, 300, nullptr, kData, true},
      {"data folder given with a trailing slash", 400, 300, "quorvel", kData + "/", true},
      {"empty data folder matches nothing", 400, 300, "quorvel", "", false},
  };
  const ProcessSnapshot snap = filter_snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto it = std::find_if(snap.begin(), snap.end(), [&](const ProcessInfo& p) { return p.pid == c.pid; });
    ASSERT_NE(it, snap.end());
    SelfIdentity self;
    // Fields left unset mean unknown, which the filter must treat differently from a value that
    // matches nothing.
    if (c.self_pid) self.pid = c.self_pid;
    if (c.self_name) self.exe_name_lower = c.self_name;
    EXPECT_EQ(filter_webview_processes(*it, snap, self, c.data), c.stale);
  }
}

TEST(FindStaleWebviews, RefreshesTheSnapshotAndKeepsItsOrder) {
  // Holds an entry that the refreshed snapshot lacks, so a search in the old content would find
  // nothing.
  ProcessSnapshot snap = {proc(1, "stale entry", std::nullopt)};
  int refreshes = 0;
  auto ids = find_stale_webviews(
      snap, [&] { ++refreshes; return filter_snapshot(); }, {300, "quorvel"}, kData);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(snap.size(), filter_snapshot().size());
  // In snapshot order. 201, 203 and 510 belong to another copy, 401 and 402 to other folders, and
  // 403 and 406 lack a helper's name.
  EXPECT_THAT(ids, ElementsAre(301, 400, 404, 405, 407, 511));
}

// ---------------------------------------------------------------------------------------------
// Stale wait with scripted snapshots

TEST(WaitForStaleWebviews, WaitsTwentySecondsThenKillsThenWaitsFiveMore) {
  // Data folder that does not exist here, so its text stays as written.
  const fs::path data = "/nonexistent-quorvel-test/App.Quorvel.Desktop";
  // Without a parent there is no other copy to be found above it, so the profile argument alone
  // makes it stale.
  const ProcessInfo helper = proc(4242, "WebKitNetworkProcess", std::nullopt, {"--profile=" + data.string()});
  struct Case {
    const char* label;
    // With 3, scans 0, 1 and 2 show the helper and the fourth does not: three sleeps of 200 ms,
    // 600 ms in all.
    int ends_after_scans;  // helper gone from this scan on by itself (-1: never)
    bool killable;
    int expected_scans;
    std::vector<int> expected_kills;
    // The first phase sleeps 100 times 200 ms. A helper that survives adds 34 sleeps of 150 ms,
    // which gives 25100 ms.
    std::chrono::milliseconds expected_sleep;
  };
  const std::vector<Case> cases = {
      {"no helper at all", 0, true, 1, {}, 0ms},
      {"helper ends by itself", 3, true, 4, {}, 600ms},
      // 200 ms steps: the scan at 20000 ms ends the first phase (101 scans), then one more.
      {"helper killed", -1, true, 102, {4242}, 20000ms},
      // After the kill: 150 ms steps up to 5100 ms (35 scans).
      {"helper survives the kill", -1, false, 136, {4242}, 20000ms + 5100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClock clock;
    int scans = 0;
    bool killed = false;
    std::vector<int> kills;
    auto snapshot = [&]() -> ProcessSnapshot {
      const int scan = scans++;
      // These two are in each snapshot and must not prolong the wait; the second has a helper's
      // name but nothing that ties it to the data folder.
      ProcessSnapshot s = {proc(4000, "bash", std::nullopt), proc(4100, "WebKitWebProcess", std::nullopt, {"--x"})};
      if ((c.ends_after_scans < 0 || scan < c.ends_after_scans) && !killed) s.push_back(helper);
      return s;
    };
    auto kill = [&](int pid) {
      kills.push_back(pid);
      // Takes effect in the next snapshot, so a successful kill still needs one more scan to be
      // noticed: 101 + 1 = 102.
      killed = c.killable;
      return c.killable;
    };
    wait_for_stale_webviews(data, clock, snapshot, kill);
    EXPECT_EQ(scans, c.expected_scans);
    EXPECT_EQ(kills, c.expected_kills);
    EXPECT_EQ(clock.slept(), c.expected_sleep);
  }
}

TEST(WaitForStaleWebviews, UnknownDataFolderSkipsEverything) {
  FakeClock clock;
  int scans = 0;
  // The kill function would report success, but without a data folder no helper can be matched, so
  // not even a first snapshot may be taken.
  wait_for_stale_webviews(std::nullopt, clock, [&] { ++scans; return ProcessSnapshot{}; }, [](int) { return true; });
  EXPECT_EQ(scans, 0);
  EXPECT_THAT(clock.sleeps, IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Real processes

// Runs `exe` with `argv` (argv[0] as given) in a new process group; stdin from `stdin_file`.
pid_t spawn(const fs::path& exe, const std::vector<std::string>& argv, const std::optional<fs::path>& stdin_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the file as descriptor 0 and keeps it open while it runs, which is how a plain
  // sleep comes to hold a database file.
  if (stdin_file) posix_spawn_file_actions_addopen(&actions, 0, stdin_file->c_str(), O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid, so end_group() can
  // reach its descendants without hitting the test itself.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> cargv;
  // The pointers lead into the strings of the caller's argv, which outlive the call; the list must
  // end with a null pointer.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, cargv.data(), environ);
  // Released before the result is looked at, so the throw below leaves nothing behind.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  return pid;
}

// waitpid with WNOHANG gives 0 only while the child runs. It works for direct children alone, and
// it reaps one that has ended, so its exit status is then gone.
bool still_running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Blocks until the child ends and reaps it; callers have to forget() the id afterwards.
bool ended_by_sigkill(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Ends a process group this test started and reaps its leader.
void end_group(pid_t leader) {
  ::kill(-leader, SIGKILL);
  int status = 0;
  ::waitpid(leader, &status, 0);
}

// Polls until `ready` holds; start-up of a shell's child takes a moment. Bounded generously,
// so a slow machine only waits longer.
template <typename F>
bool eventually(F ready) {
  // 2000 tries with 10 ms between them allow at least 20 seconds before giving up.
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Starts harmless programs under the names of web-view helpers and lets the real process functions
// look at them. The fixture keeps the id of each process it started, so that TearDown can end
// those still listed, also after a failed check.
class RealProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = make_temp_dir();
    // The mixed case matters: one test names this folder in capitals and must still be matched.
    data_ = tmp_ / "Daten" / "App.Quorvel.Desktop";
    fs::create_directories(data_);
    db_file_ = data_ / "webview" / "databases" / "indexeddb" / "IndexedDB.sqlite3";
    write_text(db_file_, "db");
    foreign_ = tmp_ / "Fremd-Profil";
    // A database with the same file name in a foreign folder, so only the folder can tell the two
    // apart.
    write_text(foreign_ / "IndexedDB.sqlite3", "db");
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
  }
  void TearDown() override {
    // Processes end before their folder goes, because they run programs from it and hold files in
    // it open.
    for (pid_t leader : groups_) end_group(leader);
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of TearDown.
    fs::remove_all(tmp_, ec);
  }
  // A process is recognised by the file name of its program, so a copy of sleep under another name
  // passes for a helper.
  fs::path copy_program(const fs::path& from, const std::string& name) {
    fs::path to = bin_ / name;
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_all);
    return to;
  }
  // Returns once the new program's command line is visible: posix_spawn returns while the
  // kernel is still setting up the new program.
  pid_t start(const fs::path& exe, const std::vector<std::string>& argv, const std::optional<fs::path>& in) {
    pid_t pid = spawn(exe, argv, in);
    // Noted before the check below, so that a child which never shows its arguments is still
    // ended.
    groups_.push_back(pid);
    EXPECT_TRUE(eventually([&] {
      auto info = read_process(pid, false);
      return info && info->args == argv;
    }));
    return pid;
  }
  // To be called once a process has been reaped: its id may then be given to a new process, which
  // TearDown must not signal.
  void forget(pid_t pid) { groups_.erase(std::remove(groups_.begin(), groups_.end(), pid), groups_.end()); }

  fs::path tmp_, data_, db_file_, foreign_, bin_;
  std::vector<pid_t> groups_;
};

TEST_F(RealProcesses, SnapshotReadsAChildEvenAfterItsProgramFileIsRemoved) {
  const fs::path exe = copy_program("/bin/sleep", "WebKitWebProcess");
  // The first argument differs from the file name on purpose, so a name taken from the arguments
  // would be noticed.
  const pid_t pid = start(exe, {"helper-arg0", "600"}, db_file_);
  fs::remove(exe);

  auto info = read_process(pid, true);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exe_name, "WebKitWebProcess");
  EXPECT_EQ(info->ppid, static_cast<int>(::getpid()));
  EXPECT_EQ(info->uid, static_cast<unsigned>(::getuid()));
  EXPECT_THAT(info->args, ElementsAre("helper-arg0", "600"));
  // The system reports an open file by its resolved path, so the expected path is resolved as
  // well.
  EXPECT_THAT(info->open_paths, ::testing::Contains(fs::canonical(db_file_).string()));

  const ProcessSnapshot without_paths = take_process_snapshot(false);
  auto it = std::find_if(without_paths.begin(), without_paths.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
  ASSERT_NE(it, without_paths.end());
  EXPECT_THAT(it->open_paths, IsEmpty());
  EXPECT_TRUE(std::is_sorted(without_paths.begin(), without_paths.end(),
                             [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));

  // Once ended but not yet reaped, the process is dead and left out.
  ASSERT_TRUE(terminate_process(pid));
  siginfo_t si{};
  // WNOWAIT waits for the end but leaves the child unreaped. That keeps the dead entry in the
  // process table for the checks below and its status for ended_by_sigkill().
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(read_process(pid, false));
  const ProcessSnapshot after = take_process_snapshot(false);
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const ProcessInfo& p) { return p.pid == pid; }));
  EXPECT_TRUE(ended_by_sigkill(pid));
  forget(pid);
}

// The start's waits read the arguments, owner and open files only of the processes they
// look for; every other process comes with its id, parent and file name alone.
TEST_F(RealProcesses, SnapshotReadsDetailsOnlyOfTheProcessesAskedFor) {
  const fs::path exe = copy_program("/bin/sleep", "WebKitWebProcess");
  const pid_t pid = start(exe, {"helper-arg0", "600"}, db_file_);
  const int self = static_cast<int>(::getpid());
  std::vector<int> asked;
  // The question comes with only id, parent and file name filled in; the answer decides for each
  // process what else is read.
  const ProcessSnapshot snap = take_process_snapshot_where([&](const ProcessInfo& p) {
    asked.push_back(p.pid);
    EXPECT_TRUE(p.args.empty() && !p.uid && p.open_paths.empty()) << "details before the question";
    return p.pid == pid ? ProcessDetail::fields_and_open_paths : ProcessDetail::none;
  });
  // Other processes of the machine are asked about too, so only these two ids are required.
  EXPECT_THAT(asked, ::testing::IsSupersetOf({pid, self}));
  auto helper = std::find_if(snap.begin(), snap.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
  ASSERT_NE(helper, snap.end());
  EXPECT_EQ(helper->exe_name, "WebKitWebProcess");
  EXPECT_EQ(helper->ppid, self);
  EXPECT_EQ(helper->uid, static_cast<unsigned>(::getuid()));
  EXPECT_THAT(helper->args, ElementsAre("helper-arg0", "600"));
  EXPECT_THAT(helper->open_paths, ::testing::Contains(fs::canonical(db_file_).string()));
  // This process was answered with none, so it is listed with name and parent but must have no
  // arguments, owner or open files.
  auto me = std::find_if(snap.begin(), snap.end(), [&](const ProcessInfo& p) { return p.pid == self; });
  ASSERT_NE(me, snap.end());
  EXPECT_TRUE(me->exe_name.has_value());
  EXPECT_TRUE(me->ppid.has_value());
  EXPECT_TRUE(me->args.empty());
  EXPECT_FALSE(me->uid.has_value());
  EXPECT_TRUE(me->open_paths.empty());
}

TEST_F(RealProcesses, TerminateSparesProcessesOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    // The group has to change first, because after giving up user id 0 the process may no longer
    // change it. The child leaves through _exit, so it never runs the rest of the test.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(127);
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  groups_.push_back(pid);
  // Until exec has happened the child is still a copy of the test program, so both the new owner
  // and the new name are awaited.
  ASSERT_TRUE(eventually([&] {
    auto info = read_process(pid, false);
    return info && info->uid == 65534u && info->exe_name == "sleep";
  }));
  // Root could end this process, so the refusal must come from comparing the owners and not from a
  // failed signal.
  EXPECT_FALSE(terminate_process(pid));
  EXPECT_TRUE(still_running(pid));
  // The own process is refused as well; otherwise this line would end the test run.
  EXPECT_FALSE(terminate_process(static_cast<int>(::getpid())));
}

TEST_F(RealProcesses, StaleHelperKilledForeignAndOtherCopysHelpersLeftAlone) {
  const SelfIdentity self = self_identity();
  // The name is needed below to make the other copy; without it the test could not go on.
  ASSERT_TRUE(self.exe_name_lower);
  const fs::path helper = copy_program("/bin/sleep", "WebKitNetworkProcess");

  // Names the data folder on its command line (in upper case) and holds no file of it.
  std::string upper = data_.string();
  // toupper needs the value of an unsigned char; a negative char would be undefined.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const pid_t by_arg = start(helper, {"--profile=" + upper, "600"}, std::nullopt);
  // Holds a database file of the data folder open, as WebKit's network process does.
  const pid_t by_file = start(helper, {"WebKitNetworkProcess", "600"}, db_file_);
  // Another program's profile.
  const pid_t foreign = start(helper, {"--profile=" + foreign_.string(), "600"}, foreign_ / "IndexedDB.sqlite3");
  // A helper below a process named like this executable: another running copy.
  const fs::path other_copy = copy_program("/bin/sh", *self.exe_name_lower);
  // After the script, "sh" fills $0, the helper becomes $1 and the database file $2. The
  // background start followed by wait keeps the shell alive as the helper's parent.
  const pid_t copy = start(other_copy,
                           {*self.exe_name_lower, "-c", "\"$1\" 600 < \"$2\" & wait", "sh", helper.string(), db_file_.string()},
                           std::nullopt);
  // The helper is a grandchild whose id the shell does not report, so it is looked up by parent
  // and name.
  int spared = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : take_process_snapshot(false))
      if (p.ppid == copy && p.exe_name == "WebKitNetworkProcess") spared = p.pid;
    return spared != 0;
  }));

  FakeClock clock;
  std::vector<int> kills;
  // The clock is simulated but processes, snapshots and kills are real. Killed helpers are not
  // reaped yet, and the wait can end because snapshots leave out dead processes.
  wait_for_stale_webviews(
      data_, clock, take_webview_helper_snapshot,
      [&](int pid) {
        kills.push_back(pid);
        return terminate_process(pid);
      });

  // Exactly the two orphans tied to the data folder, in either order, since ids need not rise with
  // the order of starting.
  EXPECT_THAT(kills, ::testing::UnorderedElementsAre(by_arg, by_file));
  // A lower bound only, as a killed process may still show up in a scan or two and add steps of
  // 150 ms.
  EXPECT_GE(clock.slept(), 20000ms);
  EXPECT_TRUE(ended_by_sigkill(by_arg));
  EXPECT_TRUE(ended_by_sigkill(by_file));
  forget(by_arg);
  forget(by_file);
  EXPECT_TRUE(still_running(foreign));
  EXPECT_TRUE(still_running(copy));
  // Checked by reading the process, because waitpid works only for direct children and this one
  // belongs to the shell.
  EXPECT_TRUE(read_process(spared, false).has_value());
  // End the spared helper first, so that its shell reaps it and ends too.
  ::kill(spared, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(copy, &status, 0), copy);
  forget(copy);
}

// The data folder and its database exist, but no process holds them, so the first scan must
// already end the wait.
TEST_F(RealProcesses, NoHelperMeansNoWait) {
  FakeClock clock;
  std::vector<int> kills;
  wait_for_stale_webviews(data_, clock, [] { return take_process_snapshot(true); },
                          [&](int pid) { kills.push_back(pid); return false; });
  EXPECT_THAT(clock.sleeps, IsEmpty());
  EXPECT_THAT(kills, IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Database reset

class DatabaseReset : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = make_temp_dir();
    data_ = tmp_ / "app.quorvel.desktop";
    profile_ = data_ / kWebviewProfileFolder;
    // Creates only the data folder; the profile appears when a test calls fill_profile(), so the
    // reset can also be tested without one.
    fs::create_directories(data_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path marker() const { return data_ / kResetMarkerName; }
  fs::path backup_root() const { return data_ / kBackupFolderName; }
  // The profile as WebKit leaves it: per-origin storage and the older IndexedDB folder.
  void fill_profile(const std::string& tag) {
    // The tag marks which filling a file comes from, so a test can tell the backups of two resets
    // apart.
    write_text(profile_ / "storage/aaa/bbb/IndexedDB/db.sqlite3", "origin-db-" + tag);
    write_text(profile_ / "storage/aaa/ccc/IndexedDB/db.sqlite3", "frame-db-" + tag);
    write_text(profile_ / "storage/aaa/bbb/LocalStorage/local.sqlite3", "local-" + tag);
    write_text(profile_ / "storage/aaa/bbb/origin", "origin");
    write_text(profile_ / "databases/indexeddb/v1/quorvel_app_0/H/IndexedDB.sqlite3", "legacy-db-" + tag);
    write_text(profile_ / "localstorage/quorvel_app_0.localstorage", "legacy-local-" + tag);
  }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code a missing backup folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(backup_root(), ec)) out.push_back(e.path());
    // Names begin with the time, so sorting puts the older backup first; within the same second a
    // name with an added number sorts after the shorter one without it.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path tmp_, data_, profile_;
};

TEST_F(DatabaseReset, MovesEveryIndexedDbFolderIntoATimestampedBackup) {
  fill_profile("1");
  write_reset_marker(data_);
  EXPECT_EQ(read_text(marker()), "1");

  apply_pending_database_reset(data_);

  EXPECT_FALSE(fs::exists(marker()));
  const auto made = backups();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_THAT(made[0].filename().string(), ::testing::MatchesRegex("[0-9]{8}-[0-9]{6}"));
  // The path below the profile is kept in the backup, so the two db.sqlite3 files do not overwrite
  // each other.
  EXPECT_EQ(read_text(made[0] / "storage/aaa/bbb/IndexedDB/db.sqlite3"), "origin-db-1");
  EXPECT_EQ(read_text(made[0] / "storage/aaa/ccc/IndexedDB/db.sqlite3"), "frame-db-1");
  EXPECT_EQ(read_text(made[0] / "databases/indexeddb/v1/quorvel_app_0/H/IndexedDB.sqlite3"), "legacy-db-1");
  EXPECT_FALSE(fs::exists(profile_ / "storage/aaa/bbb/IndexedDB"));
  EXPECT_FALSE(fs::exists(profile_ / "storage/aaa/ccc/IndexedDB"));
  EXPECT_FALSE(fs::exists(profile_ / "databases/indexeddb"));
  // Local storage stays where it is and is not copied.
  EXPECT_EQ(read_text(profile_ / "storage/aaa/bbb/LocalStorage/local.sqlite3"), "local-1");
  EXPECT_EQ(read_text(profile_ / "localstorage/quorvel_app_0.localstorage"), "legacy-local-1");
  EXPECT_FALSE(fs::exists(made[0] / "storage/aaa/bbb/LocalStorage"));
  EXPECT_FALSE(fs::exists(made[0] / "localstorage"));
}

TEST_F(DatabaseReset, SecondResetKeepsTheFirstBackup) {
  fill_profile("1");
  write_reset_marker(data_);
  apply_pending_database_reset(data_);
  // The first reset moved the databases away, so the profile is filled again as a new run would
  // do.
  fill_profile("2");
  write_reset_marker(data_);
  apply_pending_database_reset(data_);

  const auto made = backups();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(read_text(made[0] / "storage/aaa/bbb/IndexedDB/db.sqlite3"), "origin-db-1");
  EXPECT_EQ(read_text(made[1] / "storage/aaa/bbb/IndexedDB/db.sqlite3"), "origin-db-2");
  // Two resets within one second would get the same name; the optional number at the end keeps
  // them apart.
  EXPECT_THAT(made[1].filename().string(), ::testing::MatchesRegex("[0-9]{8}-[0-9]{6}(-[0-9]+)?"));
}

TEST_F(DatabaseReset, MarkerWithoutDatabasesOnlyRemovesTheMarker) {
  write_reset_marker(data_);
  apply_pending_database_reset(data_);
  EXPECT_FALSE(fs::exists(marker()));
  // The backup folder itself is made even when there is nothing to move, but no empty timestamp
  // folder inside it.
  EXPECT_TRUE(fs::is_directory(backup_root()));
  EXPECT_THAT(backups(), IsEmpty());
}

TEST_F(DatabaseReset, GarbledMarkerStillResets) {
  fill_profile("1");
  // The length of 8 is given because the text starts with a zero byte, which would otherwise end
  // it at once. The presence of the marker counts, not its content.
  write_text(marker(), std::string("\x00\xFFnein\r\n", 8));
  apply_pending_database_reset(data_);
  EXPECT_FALSE(fs::exists(marker()));
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_FALSE(fs::exists(profile_ / "storage/aaa/bbb/IndexedDB"));
}

// The marker alone triggers a reset; a filled profile must survive a normal start.
TEST_F(DatabaseReset, WithoutMarkerNothingMoves) {
  fill_profile("1");
  apply_pending_database_reset(data_);
  EXPECT_TRUE(fs::exists(profile_ / "storage/aaa/bbb/IndexedDB/db.sqlite3"));
  EXPECT_FALSE(fs::exists(backup_root()));
}

TEST_F(DatabaseReset, FolderThatCannotBeMovedStaysInPlace) {
  fill_profile("1");
  // A plain file takes the place of the folder, so no backup can be created below it. The
  // databases must then stay in place rather than be lost.
  write_text(backup_root(), "a file where the backup folder belongs");
  write_reset_marker(data_);
  apply_pending_database_reset(data_);

  EXPECT_EQ(read_text(profile_ / "storage/aaa/bbb/IndexedDB/db.sqlite3"), "origin-db-1");
  EXPECT_EQ(read_text(profile_ / "storage/aaa/ccc/IndexedDB/db.sqlite3"), "frame-db-1");
  EXPECT_EQ(read_text(profile_ / "databases/indexeddb/v1/quorvel_app_0/H/IndexedDB.sqlite3"), "legacy-db-1");
  EXPECT_EQ(read_text(backup_root()), "a file where the backup folder belongs");
}

TEST_F(DatabaseReset, BackupOnAnotherFileSystemIsCopiedThenRemoved) {
  const fs::path shm = "/dev/shm";
  struct stat a{}, b{};
  // A rename cannot cross file systems, and that is what forces the copy; with both folders on one
  // device the test would not reach that path.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(data_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  std::string tmpl = (shm / "quorvel-stale-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const fs::path elsewhere = tmpl;
  // The link stands where the backup folder is expected, so the reset writes to the other file
  // system without knowing it.
  fs::create_directory_symlink(elsewhere, backup_root());

  fill_profile("1");
  write_reset_marker(data_);
  apply_pending_database_reset(data_);

  const auto made = backups();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(read_text(made[0] / "storage/aaa/bbb/IndexedDB/db.sqlite3"), "origin-db-1");
  EXPECT_EQ(read_text(made[0] / "databases/indexeddb/v1/quorvel_app_0/H/IndexedDB.sqlite3"), "legacy-db-1");
  // The source must be gone after the copy, so the result looks the same as after a rename.
  EXPECT_FALSE(fs::exists(profile_ / "storage/aaa/bbb/IndexedDB"));
  EXPECT_FALSE(fs::exists(profile_ / "databases/indexeddb"));
  std::error_code ec;
  // TearDown removes the link but does not follow it, so its target has to be removed here.
  fs::remove_all(elsewhere, ec);
}

TEST_F(DatabaseReset, MissingOrUnknownDataFolderDoesNothing) {
  const fs::path missing = tmp_ / "fehlt";
  // Neither call may throw, and the reset must not create the folder it was given.
  apply_pending_database_reset(missing);
  apply_pending_database_reset(std::nullopt);
  write_reset_marker(std::nullopt);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(DatabaseReset, MarkerWriteCreatesTheFolderAndReplacesAnOldMarker) {
  const fs::path fresh = tmp_ / "neu" / "app.quorvel.desktop";
  write_reset_marker(fresh);
  EXPECT_EQ(read_text(fresh / kResetMarkerName), "1");
  // Longer than the new marker, so a write without truncation would leave "1ld content that is
  // longer".
  write_text(fresh / kResetMarkerName, "old content that is longer");
  write_reset_marker(fresh);
  EXPECT_EQ(read_text(fresh / kResetMarkerName), "1");
}

}  // namespace
}  // namespace quorvel
