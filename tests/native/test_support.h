#pragma once
// Shared helpers of the native tests: an application on the in-process host and
// a way to wait for the answer of a call.
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <future>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/commands.h"
#include "lib/startup.h"
#include "shell/facilities.h"
#include "shell/hosts.h"
#include "snip/snip.h"

namespace quorvel::test {

inline std::unique_ptr<shell::App> make_test_app(std::unique_ptr<shell::Host> host = nullptr) {
  shell::Builder b;
  shell::register_facilities(b);
  b.manage(std::make_shared<SavedFiles>());
  b.manage(std::make_shared<BackgroundState>());
  b.invoke_handler([](shell::App& app, shell::Call& call) {
    if (call.command.rfind("__", 0) == 0) return test_hook_handler(app, call);
    return invoke_handler(app, call);
  });
  std::string error;
  auto app = b.build(host ? std::move(host) : shell::make_invoke_host(), build_app_context(), {"quorvel"}, error);
  if (!app) throw std::runtime_error(error);
  return app;
}

// Runs one call and waits for its answer (inline or task), up to two
// minutes: an importer's read of a 1.9 GiB file took over 30 s beside the
// other tests on a loaded machine.
inline shell::Answer run_call(shell::App& app, shell::Call c) {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  std::string name = c.command;
  c.respond = [promise](shell::Answer a) { promise->set_value(std::move(a)); };
  app.handle_call(std::move(c));
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    throw std::runtime_error("no answer to " + name);
  return future.get();
}

inline shell::Answer call(shell::App& app, const std::string& command, shell::json args = shell::json::object()) {
  shell::Call c;
  c.command = command;
  c.args = std::move(args);
  return run_call(app, std::move(c));
}

inline shell::Answer call_raw(shell::App& app, const std::string& command, std::string body,
                              std::map<std::string, std::string> headers = {}) {
  shell::Call c;
  c.command = command;
  c.raw = true;
  c.body = std::move(body);
  c.headers = std::move(headers);
  return run_call(app, std::move(c));
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Sets or removes environment variables for one test and puts them back afterwards.
struct EnvGuard {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
};

// Runs build/quorvel-invoke with `args` (shell words) and `env` (assignments
// put before the command) and collects its exit status and output.
struct ToolRun {
  int status;
  std::string out, err;
};
inline ToolRun run_invoke(const std::string& args, const std::string& env = "") {
  TempDir dir;
  std::string err_file = (dir.path / "err").string();
  std::string cmd = env + " " + QUORVEL_BIN_DIR "/quorvel-invoke " + args + " </dev/null 2>" + err_file;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  std::ifstream in(err_file);
  std::string err((std::istreambuf_iterator<char>(in)), {});
  return {WEXITSTATUS(status), out, err};
}

}  // namespace quorvel::test
