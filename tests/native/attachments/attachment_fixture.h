#pragma once
// Shared by the attachment and local-editing tests: an application with test
// hooks on (the opener records instead of launching) whose temporary folder,
// home and configuration folder lie in a fresh test folder, and calls that keep
// the main loop turning while a task waits for work posted to it.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace quorvel::test {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Waits for the answer of a call while turning the default main context, as the
// hosts' main loop does.
inline shell::Answer call_pumped(shell::App& app, shell::Call c) {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  c.respond = [promise](shell::Answer a) { promise->set_value(std::move(a)); };
  app.handle_call(std::move(c));
  for (int i = 0; future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (i > 60000) throw std::runtime_error("no answer");  // a hang guard, not a time limit of the test
  }
  return future.get();
}

inline shell::Answer raw_call(shell::App& app, const std::string& command, std::string body,
                              std::optional<std::string> file_name) {
  shell::Call c;
  c.command = command;
  c.raw = true;
  c.body = std::move(body);
  if (file_name) c.headers["x-file-name"] = *file_name;
  return call_pumped(app, std::move(c));
}

inline shell::Answer json_call(shell::App& app, const std::string& command, shell::json args) {
  shell::Call c;
  c.command = command;
  c.args = std::move(args);
  return call_pumped(app, std::move(c));
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The download mark as getfattr reads it; nothing when the file has none.
inline std::optional<std::string> download_mark(const std::filesystem::path& p) {
  std::string cmd = "getfattr --only-values --absolute-names -n user.Zone.Identifier '" + p.string() + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// True when the file system of `dir` keeps user attributes.
inline bool supports_user_xattrs(const std::filesystem::path& dir) {
  auto probe = dir / ".xattr-probe";
  write_file(probe, "x");
  bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  std::filesystem::remove(probe);
  return ok;
}

class AttachmentTest : public testing::Test {
 protected:
  TempDir dir;  // made before TMPDIR points into it
  std::filesystem::path tmp = dir.path / "tmp";
  std::filesystem::path home = dir.path / "home";
  ScopedEnv tmpdir{"TMPDIR", (dir.path / "tmp").string()};
  ScopedEnv home_env{"HOME", (dir.path / "home").string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (dir.path / "home" / ".config").string()};
  ScopedEnv hooks{"QUORVEL_TEST_HOOKS", std::string("1")};
  ScopedEnv save_path{"QUORVEL_TEST_SAVE_PATH", std::nullopt};
  std::unique_ptr<shell::App> app;

  void SetUp() override {
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(home / ".config");
    app = make_test_app();
  }

  std::filesystem::path base() const { return tmp / ("quorvel-" + std::to_string(::geteuid())); }
  std::filesystem::path attachment_folder() const { return base() / "quorvel-anhaenge"; }
  std::filesystem::path editing_folder() const { return base() / "quorvel-bearbeiten"; }

  std::vector<std::filesystem::path> entries(const std::filesystem::path& p) const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(p, ec)) out.push_back(e.path());
    return out;
  }
};

}  // namespace quorvel::test
