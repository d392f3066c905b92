/*
 * Holds the running core of the program: the threads, the routing of page calls, and the assembly
 * of both into an App. Builder collects handlers and hooks and build() installs them; after that a
 * Call enters handle_call, which answers it itself or passes it to a facility or to the invoke
 * handler. Events travel the other way, through emit to the host. Runtime supplies a shared worker
 * context, a pool for blocking work and single-threaded lanes chosen by key. The helpers at the
 * end find folders, make random names and parse arguments.
 */
#include "shell/shell.h"

#include <glib.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

namespace quorvel::shell {

// ---- Runtime -----------------------------------------------------------------

namespace {
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// One io_context run by one thread (concurrency hint 1: the scheduler knows
// no second thread waits on it).
struct Lane {
  // Declaration order matters: the guard must exist before the thread calls run(), which would
  // otherwise return at once for lack of work.
  boost::asio::io_context io{1};
  WorkGuard guard{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
};
}  // namespace

// The workers all run `io`, which the guard keeps alive while it is idle. Slots in `lanes` may be
// null, and `lanes_mutex` guards both the growth of that vector and `stopped`.
struct Runtime::Impl {
  boost::asio::io_context io;
  WorkGuard guard{io.get_executor()};
  std::vector<std::thread> workers;
  std::unique_ptr<boost::asio::thread_pool> blocking;
  std::mutex lanes_mutex;
  std::vector<std::unique_ptr<Lane>> lanes;  // started on first use, up to kLanes
  bool stopped = false;
};

namespace {
// Up to 4 workers: task commands mostly wait, and every further thread is
// one more the kernel may wake for a completion (and one more malloc arena).
unsigned default_workers() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }
// Half the hardware threads, kept within 1 to 4: 6 threads give 3 lanes, and an unknown count,
// reported as 0, gives 1.
unsigned lane_count() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }
}  // namespace

// Zero workers means the default count. The blocking pool is created before the first worker
// starts, so no worker can find it missing.
Runtime::Runtime(unsigned workers, unsigned blocking) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = default_workers();
  impl_->blocking = std::make_unique<boost::asio::thread_pool>(blocking);
  for (unsigned i = 0; i < workers; ++i) impl_->workers.emplace_back([this] { impl_->io.run(); });
}

Runtime::~Runtime() { stop(); }

boost::asio::io_context& Runtime::io() { return impl_->io; }
boost::asio::thread_pool& Runtime::blocking() { return *impl_->blocking; }

// Equal keys map to the same lane, so their handlers run on one thread and do not overlap;
// different keys may share a lane. If the first key hashes to index 2, the vector grows to three
// slots and only the last one gets a thread.
boost::asio::io_context& Runtime::lane(std::string_view key) {
  size_t index = std::hash<std::string_view>{}(key) % lane_count();
  std::lock_guard lock(impl_->lanes_mutex);
  // After stop() work goes to the stopped worker pool, where it never runs.
  if (impl_->stopped) return impl_->io;
  while (impl_->lanes.size() <= index) impl_->lanes.push_back(nullptr);
  if (!impl_->lanes[index]) impl_->lanes[index] = std::make_unique<Lane>();
  return impl_->lanes[index]->io;
}

// Joins every thread of the runtime, so it must be called from a thread the runtime does not own.
// Handlers still queued are dropped, while those already running are waited for. A repeated call,
// such as the destructor's after an explicit stop, finds no thread left to join.
void Runtime::stop() {
  if (!impl_) return;
  {
    // Once the flag is set under the lock, lane() creates no further lanes, so the loop below can
    // walk the vector without holding it.
    std::lock_guard lock(impl_->lanes_mutex);
    impl_->stopped = true;
  }
  // The lanes stay (stopped) until the runtime goes: sockets may still name them.
  for (auto& lane : impl_->lanes) {
    if (!lane) continue;
    lane->guard.reset();
    lane->io.stop();
    if (lane->thread.joinable()) lane->thread.join();
  }
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers)
    if (t.joinable()) t.join();
  impl_->workers.clear();
  impl_->blocking->stop();
  impl_->blocking->join();
}

// ---- App ---------------------------------------------------------------------

App::App(std::unique_ptr<Host> host, AppContext context, std::vector<std::string> argv)
    : host_(std::move(host)), context_(std::move(context)), argv_(std::move(argv)),
      runtime_(std::make_unique<Runtime>()) {
  const char* hooks = std::getenv("QUORVEL_TEST_HOOKS");
  test_hooks_ = hooks && std::string(hooks) == "1";
}

App::~App() = default;

// GLib's callback carries a single pointer, so the function is boxed on the heap. The destroy
// notifier deletes the box after the run, or when the source is removed without having run.
void App::post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // Always queued, also from the main thread itself, so callers never re-enter.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void App::emit(const std::string& event, const json& payload) {
  if (test_control_) control_print({{"event", event}, {"payload", payload}});
  host_->emit(event, payload, std::nullopt);
}
void App::emit_to(const std::string& label, const std::string& event, const json& payload) {
  if (test_control_) control_print({{"event", event}, {"payload", payload}, {"target", label}});
  host_->emit(event, payload, label);
}

void App::control_print(const json& line) {
  // Answers and events can arrive from different threads; the line is written and flushed under
  // the lock so that lines do not mix.
  std::lock_guard lock(control_mutex_);
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void App::control_report(const json& value) {
  if (test_control_) control_print({{"report", value}});
}

// Needs both the test hooks and QUORVEL_TEST_STDIN set to "1". A separate thread reads one JSON
// object per line and skips lines that do not parse or have no string "command". Answers carry the
// request's id, or null without one; a raw answer reports just its size, so 12 bytes for id 7
// print {"id":7,"raw":12}.
void App::start_test_control() {
  if (!test_hooks_) return;
  const char* env = std::getenv("QUORVEL_TEST_STDIN");
  if (!env || std::string(env) != "1") return;
  test_control_ = true;
  std::thread([this] {
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, stdin) > 0) {
      json msg;
      try {
        msg = json::parse(line);
      } catch (...) {
        continue;
      }
      if (!msg.is_object() || !msg.contains("command") || !msg["command"].is_string()) continue;
      auto call = std::make_shared<Call>();
      call->command = msg["command"].get<std::string>();
      call->args = msg.value("args", json::object());
      json id = msg.value("id", json(nullptr));
      call->respond = [this, id](Answer a) {
        json out = {{"id", id}};
        if (a.kind == Answer::Kind::Reject) out["reject"] = a.value;
        else if (a.kind == Answer::Kind::Raw) out["raw"] = a.bytes.size();
        else out["answer"] = a.value;
        control_print(out);
      };
      // Calls are handled on the main loop, not on the reading thread. std::function needs a
      // copyable callable, hence the shared pointer around the call.
      post_main([this, call] { handle_call(std::move(*call)); });
    }
    std::free(line);
  }).detach();
}

namespace {
std::string short_name(const std::string& name) {
  // Names come from the page; keep refusals short and printable.
  std::string out;
  // The limit counts bytes. Without the cast, bytes of UTF-8 letters would be negative where char
  // is signed and would turn into "?".
  for (char c : name.substr(0, 80)) out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
  return out;
}
}  // namespace

// Each branch responds and returns, or hands the duty to respond to a handler. `name` refers into
// `call`, so code that passes the call on must not use the name after its command has been moved
// away.
void App::handle_call(Call call) {
  const std::string& name = call.command;
  if (name == "__ready") {
    host_->page_ready(call.window);
    call.respond(Answer::null());
    return;
  }
  if (name == "__shown") {
    // The first screen is painted; events stay held back until "__ready".
    std::cerr << "quorvel: page shown (" << short_name(call.window) << ")" << std::endl;
    call.respond(Answer::null());
    return;
  }
  if (name.rfind("plugin:", 0) == 0) {
    // Facility commands need an entry of the page permission table, a window
    // that the entry names and the application's own page.
    const FacilityPermission* entry = context_.permissions.find(name);
    bool window_ok = false;
    if (entry)
      for (auto& w : entry->windows) window_ok = window_ok || w == call.window;
    if (!entry || !window_ok || !call.local_page) {
      call.respond(Answer::reject("Nicht erlaubt: " + short_name(name)));
      return;
    }
    // "plugin:" is 7 characters long: in "plugin:fs|read" the bar is at 9, so the facility is the
    // 2 characters "fs" and the operation is "read".
    auto bar = name.find('|');
    std::string facility = name.substr(7, bar - 7), op = name.substr(bar + 1);
    auto it = facilities_.find(facility);
    if (it == facilities_.end()) {
      call.respond(Answer::reject("Nicht verfügbar: " + short_name(name)));
      return;
    }
    it->second(*this, call, op, context_.permissions.scope_of(*entry));
    return;
  }
  if (!call.local_page) {
    call.respond(Answer::reject("Nicht erlaubt: " + short_name(name)));
    return;
  }
  // True means the handler has taken the call and will answer it. On false it must have left the
  // command and `respond` intact, since both are used below.
  if (invoke_ && invoke_(*this, call)) return;
  call.respond(Answer::reject("Unbekannter Befehl `" + short_name(name) + "`"));
}

void App::handle_window_event(const std::string& label, WindowEvent& ev) {
  if (window_event_) window_event_(*this, label, ev);
}

void App::handle_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  if (second_instance_) second_instance_(*this, args, cwd);
}

int App::run() { return host_->run(*this); }

// _Exit runs no destructors or exit handlers and does not flush stdio, hence the explicit flushes.
// Runtime threads are not joined.
void App::exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void App::restart() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<char*> args;
  // The pointers refer to the strings in argv_, which must stay unchanged until execv; the list
  // has to end with a null pointer.
  for (auto& a : argv_) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Every descriptor of ours is close-on-exec, so the new image starts clean;
  // its start-up waits for the web-view helpers of this one.
  ::execv("/proc/self/exe", args.data());
  // Reached only when execv fails, because on success it does not return.
  std::_Exit(101);
}

std::vector<std::string> App::opened_urls() {
  // Callers get a copy made under the lock, so later additions do not disturb them.
  std::lock_guard lock(opened_mutex_);
  return opened_;
}

void App::record_opened_url(const std::string& url) {
  std::lock_guard lock(opened_mutex_);
  opened_.push_back(url);
}

// ---- Builder -----------------------------------------------------------------

Builder& Builder::plugin(Plugin p) {
  // The name is copied before the plugin is moved from.
  order_.push_back(p.name);
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::facility(const std::string& name, FacilityHandler handler) {
  // Registering a name again replaces the earlier handler.
  facilities_[name] = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler h) {
  order_.push_back("window-event");
  window_event_ = std::move(h);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler h) {
  order_.push_back("invoke-handler");
  invoke_ = std::move(h);
  return *this;
}
Builder& Builder::setup(SetupHook h) {
  order_.push_back("setup");
  setup_ = std::move(h);
  return *this;
}
Builder& Builder::on_second_instance(SecondInstanceHandler h) {
  second_instance_ = std::move(h);
  return *this;
}

// Handlers are installed first, so setup code already sees them. Then the managed entries run,
// then the plugins' setups in the order they were added, and last the setup hook; this sequence is
// fixed and does not follow `order_`. If the hook reports an error, its text goes to `error`, the
// half-built App is destroyed and the result is null.
std::unique_ptr<App> Builder::build(std::unique_ptr<Host> host, AppContext context, std::vector<std::string> argv,
                                    std::string& error) {
  auto app = std::make_unique<App>(std::move(host), std::move(context), std::move(argv));
  app->window_event_ = window_event_;
  app->invoke_ = invoke_;
  app->second_instance_ = second_instance_;
  app->facilities_ = facilities_;
  for (auto& m : managed_) m(*app);
  for (auto& p : plugins_)
    if (p.setup) p.setup(*app);
  app->plugins_ = plugins_;
  if (setup_) {
    if (auto err = setup_(*app)) {
      error = *err;
      return nullptr;
    }
  }
  return app;
}

// ---- Paths and helpers -------------------------------------------------------

std::optional<std::string> data_dir_for(const std::optional<std::string>& xdg_data_home,
                                        const std::optional<std::string>& home, const std::string& identifier) {
  namespace fs = std::filesystem;
  fs::path base;
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification requires. With
  // home "/home/u" and identifier "x.y" the fallback gives "/home/u/.local/share/x.y".
  if (xdg_data_home && !xdg_data_home->empty() && fs::path(*xdg_data_home).is_absolute()) {
    base = *xdg_data_home;
  } else {
    if (!home || home->empty()) return std::nullopt;
    base = fs::path(*home) / ".local" / "share";
  }
  return (base / identifier).string();
}

std::optional<std::string> local_data_dir(const AppContext& ctx) {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  return data_dir_for(env("XDG_DATA_HOME"), env("HOME"), ctx.identity.identifier);
}

std::optional<std::string> runtime_dir() {
  namespace fs = std::filesystem;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) {
    struct stat st{};
    // The folder must exist and belong to this user; otherwise the fallback below is tried.
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return std::string(xdg);
  }
  // No runtime folder: a private folder of this user under the temporary folder.
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("quorvel-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat st{};
  // The result of mkdir is not checked because the folder may exist from an earlier run; this test
  // decides. lstat does not follow a symbolic link, so a link in its place is refused. Any group
  // or other permission is refused too: 0750 & 077 leaves 050.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  return dir.string();
}

// Gives two digits per byte, high half first: 0x3f becomes "3f", and 16 bytes make 32 characters.
// If the random source fails the process aborts, so no caller receives a predictable value.
std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) std::abort();
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : buf) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Nothing is thrown to the caller: broken JSON and values other than objects, such as "[1]", give
// nullopt. An empty body stands for a call without arguments.
std::optional<json> parse_args(const std::string& body) {
  if (body.empty()) return json::object();
  try {
    json j = json::parse(body);
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel::shell
