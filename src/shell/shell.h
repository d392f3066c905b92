#pragma once
// The desktop shell framework: a builder with plugins in a fixed order, managed
// state, a window-event hook, a command hook, a setup hook, the asset protocol
// and the event loop, behind one Host interface with three implementations:
//   gtk     - the product: a GTK window with a WebKitGTK web view;
//   bridge  - the same page and commands over a loopback HTTP server (tests,
//             machines without a display);
//   invoke  - no page at all: one command run in-process (quorvel-invoke).
// The main thread always runs a GLib main loop; page calls and inline commands
// run there. Task commands run on the shared asynchronous runtime.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace quorvel::shell {
using json = nlohmann::ordered_json;

// The answer to one page call.
struct Answer {
  enum class Kind { Json, Raw, Reject };
  Kind kind = Kind::Json;
  json value;         // Json: the value; Reject: a string or an error object
  std::string bytes;  // Raw
  static Answer of(json v) { return {Kind::Json, std::move(v), {}}; }
  static Answer null() { return {Kind::Json, nullptr, {}}; }
  static Answer raw(std::string b) { return {Kind::Raw, nullptr, std::move(b)}; }
  static Answer reject(json v) { return {Kind::Reject, std::move(v), {}}; }
};

// One call of the page, as a host hands it over.
struct Call {
  std::string command;
  bool raw = false;                            // payload is a raw body
  json args = json::object();                  // the argument object (when !raw)
  std::string text;                            // its JSON text, for readers that refuse doubled keys
  std::string body;                            // the raw body (when raw)
  std::map<std::string, std::string> headers;  // lower-case names
  std::string window = "main";                 // label of the calling window
  bool local_page = true;                      // the application's own top-level page
  // Answers the call exactly once, from any thread.
  std::function<void(Answer)> respond;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred };
struct WindowEvent {
  WindowEventKind kind;
  bool prevent_close = false;  // set by the handler on CloseRequested
};

class App;

class Host {
 public:
  virtual ~Host() = default;
  virtual std::string kind() const = 0;
  // Creates a window with its web view showing the page.
  virtual std::optional<std::string> create_window(App& app, const WindowConfig& config) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual void window_unminimize(const std::string& label) = 0;
  virtual void window_show(const std::string& label) = 0;
  virtual void window_hide(const std::string& label) = 0;
  virtual void window_focus(const std::string& label) = 0;
  virtual std::optional<bool> window_visible(const std::string& label) const = 0;
  virtual std::optional<std::string> window_title(const std::string& label) const = 0;
  // Clears Cache Storage and service workers, then reloads a page still controlled by one.
  virtual void clear_webview_caches(const std::string& label) = 0;
  // Delivers an event to the page(s); callable from any thread. Queued until the page is ready.
  virtual void emit(const std::string& event, const json& payload, const std::optional<std::string>& target) = 0;
  // Called on the main thread when the page reported itself ready.
  virtual void page_ready(const std::string& label) = 0;
  // ---- tray (notification area) and badge; hosts without a desktop have none ----
  struct TrayItem {
    std::string id, text;  // an empty id is a separator
  };
  // Builds the one tray icon; an error text when the host fails to. Menu clicks
  // and pointer activation arrive on the main thread.
  virtual std::optional<std::string> create_tray(App& app, const std::string& id, const std::string& tooltip,
                                                 const std::vector<TrayItem>& items,
                                                 std::function<void(const std::string& item)> on_menu,
                                                 std::function<void()> on_activate) {
    return std::nullopt;
  }
  virtual bool has_tray(const std::string& id) const { return false; }
  // Whether a notification area shows the tray icon (only then may closing hide the window).
  virtual bool tray_connected() const { return false; }
  virtual void set_tray_item_text(const std::string& item, const std::string& text) {}
  virtual void set_tray_tooltip(const std::string& text) {}
  // Draws the page's badge (size x size RGBA) into the tray and window icons, or removes it.
  virtual void set_badge(const std::string& label, std::optional<std::pair<uint32_t, std::string>> rgba) {}
  // Test hooks: as if the user closed the window / chose a tray menu entry.
  virtual void request_close(const std::string& label) {}
  virtual void activate_tray_item(const std::string& item) {}
  // Test hook: runs a script in the window's page and hands back its value as
  // JSON text, or an error text; `done` runs on the main thread. Hosts whose
  // page runs elsewhere (the bridge host's browser) have no such way in.
  virtual void run_script(const std::string& label, const std::string& script,
                          std::function<void(std::optional<std::string> json, std::string error)> done) {
    done(std::nullopt, "Dieser Host führt keine Skripte aus");
  }

  // Runs the host's loop (starting servers etc.) until quit; answers the exit status.
  virtual int run(App& app) = 0;
  virtual void quit(int status) = 0;
};

struct Plugin {
  std::string name;
  std::function<void(App&)> setup;  // runs when the application is built, in plugin order
};

using WindowEventHandler = std::function<void(App&, const std::string& label, WindowEvent&)>;
using InvokeHandler = std::function<bool(App&, Call&)>;  // true when the name was a command
using SetupHook = std::function<std::optional<std::string>(App&)>;  // error text on failure
// Handles one facility command ("plugin:<facility>|<operation>") that the permission table granted.
using FacilityHandler =
    std::function<void(App&, Call&, const std::string& operation, const UrlScope* scope)>;
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// The shared asynchronous runtime: a worker pool for task commands, a
// separate blocking pool for work that waits on the system, and a few
// single-threaded lanes for connection-bound work (mail sessions). A lane runs
// all of one key's work on one thread, so a route's reads, parsing and writes
// never hop between workers (every hop is a wake-up of another thread); other
// keys run on the other lanes meanwhile. Lanes start on first use.
class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking = 4);
  ~Runtime();
  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking();
  // The lane of `key`: the same key always gets the same lane.
  boost::asio::io_context& lane(std::string_view key);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class App {
 public:
  App(std::unique_ptr<Host> host, AppContext context, std::vector<std::string> argv);
  ~App();
  const AppContext& context() const { return context_; }
  Host& host() { return *host_; }
  Runtime& runtime() { return *runtime_; }
  const std::vector<std::string>& argv() const { return argv_; }

  template <class T>
  T& state() {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) throw std::logic_error("state not managed");
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  T* try_state() {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // Runs on the main thread (the GLib default context); callable from any thread.
  void post_main(std::function<void()> fn);
  void emit(const std::string& event, const json& payload);
  void emit_to(const std::string& label, const std::string& event, const json& payload);

  // Entry for hosts: one page call, on the main thread.
  void handle_call(Call call);
  // Window events from the host, on the main thread.
  void handle_window_event(const std::string& label, WindowEvent& ev);
  void handle_second_instance(const std::vector<std::string>& args, const std::string& cwd);

  int run();
  [[noreturn]] void exit(int status);
  [[noreturn]] void restart();

  // Test hooks (QUORVEL_TEST_HOOKS=1): never on in a normal start.
  bool test_hooks() const { return test_hooks_; }
  // Test control: calls read as JSON lines from standard input, answers and
  // events written as JSON lines to standard output (QUORVEL_TEST_STDIN=1 with the hooks).
  void start_test_control();
  std::vector<std::string> opened_urls();
  void record_opened_url(const std::string& url);

 private:
  friend class Builder;
  std::unique_ptr<Host> host_;
  AppContext context_;
  std::vector<std::string> argv_;
  std::unique_ptr<Runtime> runtime_;
  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::vector<Plugin> plugins_;
  std::map<std::string, FacilityHandler> facilities_;
  WindowEventHandler window_event_;
  InvokeHandler invoke_;
  SecondInstanceHandler second_instance_;
  bool test_hooks_ = false;
  bool test_control_ = false;
  std::mutex control_mutex_;
  void control_print(const json& line);
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
};

class Builder {
 public:
  Builder& plugin(Plugin p);
  Builder& facility(const std::string& name, FacilityHandler handler);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    managed_.push_back([value](App& app) { app.manage<T>(value); });
    return *this;
  }
  Builder& on_window_event(WindowEventHandler h);
  Builder& invoke_handler(InvokeHandler h);
  Builder& setup(SetupHook h);
  Builder& on_second_instance(SecondInstanceHandler h);
  const std::vector<std::string>& plugin_order() const { return order_; }

  // Builds the application: managed state, plugins in order, then the setup hook.
  // Answers the app, or the setup error.
  std::unique_ptr<App> build(std::unique_ptr<Host> host, AppContext context, std::vector<std::string> argv,
                             std::string& error);

 private:
  std::vector<std::string> order_;
  std::vector<Plugin> plugins_;
  std::vector<std::function<void(App&)>> managed_;
  std::map<std::string, FacilityHandler> facilities_;
  WindowEventHandler window_event_;
  InvokeHandler invoke_;
  SetupHook setup_;
  SecondInstanceHandler second_instance_;
};

// Paths the shell resolves itself (XDG on this platform).
std::optional<std::string> local_data_dir(const AppContext& ctx);  // $XDG_DATA_HOME/<identifier>
// The same rule for given values of XDG_DATA_HOME and HOME (either may be absent).
std::optional<std::string> data_dir_for(const std::optional<std::string>& xdg_data_home,
                                        const std::optional<std::string>& home, const std::string& identifier);
std::optional<std::string> runtime_dir();                          // $XDG_RUNTIME_DIR or a private temp folder
std::string random_hex(size_t bytes);

// Answers a JSON text body: the framework's reading of an argument object.
std::optional<json> parse_args(const std::string& body);

}  // namespace quorvel::shell
