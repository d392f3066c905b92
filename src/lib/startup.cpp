/*
 * Carries the program from its command line into the main loop. run prepares the builder and the
 * application context, waits for an older copy on the same data folder, picks the host and hands
 * everything to start. The builder carries the callbacks: setup_app readies the storage and opens
 * the main window, and the command handler sends names beginning with two underscores to the test
 * hooks and the others to invoke_handler. Conditions that rule out a start, such as an unknown
 * host or a missing main window, end the process through fatal.
 */
#include "lib/startup.h"

#include <malloc.h>
#include <openssl/sha.h>
#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <iostream>

#include "lib/commands.h"
#include "lib/procs.h"
#include "lib/stale.h"
#include "shell/facilities.h"
#include "shell/hosts.h"
#include "shell/single_instance.h"

namespace quorvel {
using shell::Answer;
using shell::App;

void fatal(const std::string& message, const std::string& error) {
  std::cerr << message;
  if (!error.empty()) std::cerr << ": " << error;
  std::cerr << std::endl;
  // _Exit runs no destructors or exit handlers and need not flush C streams, so what stdout still
  // holds is written out here first.
  std::fflush(stdout);
  std::_Exit(101);
}

AppContext build_context_on_thread() {
  // Shared with the new thread by address; it may live on this stack because pthread_join waits
  // until the thread has finished writing. An exception must not leave a thread function, so its
  // text travels back in `error` and the calling thread reports it.
  struct Job {
    std::optional<AppContext> ctx;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->ctx = build_app_context();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.ctx) fatal("Die eingebaute Anwendungskonfiguration konnte nicht erzeugt werden", job.error);
  return std::move(*job.ctx);
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) { show_main_window(app); }

// Answers nullopt on success, else the error text. Leftover helpers are dealt with before the
// reset moves databases they may hold open, and both steps come before create_window, so that no
// web view of this process has the profile in use meanwhile.
std::optional<std::string> setup_app(App& app) {
  std::optional<std::filesystem::path> data_dir;
  if (auto d = shell::local_data_dir(app.context())) data_dir = *d;
  wait_for_stale_webviews(data_dir);
  apply_pending_database_reset(data_dir);
  const WindowConfig* main = app.context().window("main");
  if (!main) fatal("Fenster \"main\" fehlt in der Anwendungskonfiguration");
  // The configuration is const here, so the launch argument changes a copy, which creates the
  // window hidden.
  WindowConfig copy = *main;
  if (started_minimized(app.argv())) copy.visible = false;
  if (auto err = app.host().create_window(app, copy)) return "Fenster \"main\": " + *err;
  app.post_main([&app] { app.host().clear_webview_caches("main"); });
  if (auto err = build_tray(app)) return "Infobereich: " + *err;
  return std::nullopt;
}

// True means that the call has been answered or will be later; false leaves it unhandled, as for
// an unknown name or when the hooks are turned off.
bool test_hook_handler(App& app, shell::Call& call) {
  if (!app.test_hooks()) return false;
  const auto& a = call.args;
  if (call.command == "__emit") {
    if (call.raw || !a.contains("event") || !a["event"].is_string()) {
      call.respond(Answer::reject("__emit: event fehlt"));
      return true;
    }
    app.emit(a["event"].get<std::string>(), a.value("payload", json(nullptr)));
    call.respond(Answer::null());
    return true;
  }
  if (call.command == "__close" || call.command == "__tray") {
    const char* key = call.command == "__close" ? "label" : "item";
    if (call.raw || !a.contains(key) || !a[key].is_string()) {
      call.respond(Answer::reject(call.command + ": " + key + " fehlt"));
      return true;
    }
    if (call.command == "__close") app.host().request_close(a[key].get<std::string>());
    else app.host().activate_tray_item(a[key].get<std::string>());
    call.respond(Answer::null());
    return true;
  }
  if (call.command == "__eval") {
    // A script in a window's page (window tests drive the page through it).
    if (call.raw || !a.contains("script") || !a["script"].is_string()) {
      call.respond(Answer::reject("__eval: script fehlt"));
      return true;
    }
    std::string label = a.contains("label") && a["label"].is_string() ? a["label"].get<std::string>() : "main";
    // The answer can come after this function has returned, so the lambda holds its own copies of
    // the label, the script and the responder instead of a reference to the call.
    auto respond = call.respond;
    std::string script = a["script"].get<std::string>();
    app.post_main([&app, label, script, respond] {
      app.host().run_script(label, script, [respond](std::optional<std::string> value, std::string error) {
        if (!value) return respond(Answer::reject(error));
        // Parses with exceptions off: a result that is not JSON is answered as null, while a
        // missing value has already been rejected with its error.
        json parsed = json::parse(*value, nullptr, false);
        respond(parsed.is_discarded() ? Answer::null() : Answer::of(parsed));
      });
    });
    return true;
  }
  if (call.command == "__opened") {
    call.respond(Answer::of(app.opened_urls()));
    return true;
  }
  if (call.command == "__sleep") {
    namespace asio = boost::asio;
    // Raw calls and missing, negative or fractional values fall back to 1000 ms. The wait is a
    // coroutine on the io context, so it blocks no thread.
    uint64_t ms = (!call.raw && a.contains("ms") && a["ms"].is_number_unsigned()) ? a["ms"].get<uint64_t>() : 1000;
    auto respond = call.respond;
    asio::co_spawn(
        app.runtime().io(),
        [&app, ms, respond]() -> asio::awaitable<void> {
          asio::steady_timer timer(app.runtime().io(), std::chrono::milliseconds(ms));
          co_await timer.async_wait(asio::use_awaitable);
          respond(Answer::null());
        },
        asio::detached);
    return true;
  }
  return false;
}

shell::Builder make_builder() {
  shell::Builder b;
  b.plugin({"single-instance", [](App& app) {
              // Keyed by the data folder, so copies with separate profiles do not meet.
              std::string key = shell::local_data_dir(app.context()).value_or("none");
              unsigned char d[SHA256_DIGEST_LENGTH];
              SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), d);
              static const char* hex = "0123456789abcdef";
              std::string id;
              for (int i = 0; i < 8; ++i) {
                // High half first, then the low one: 0x3f adds "3" and "f", so eight bytes of the
                // hash give 16 characters. The host kind in front keeps copies on different hosts
                // apart.
                id += hex[d[i] >> 4];
                id += hex[d[i] & 15];
              }
              if (!shell::acquire_single_instance(app, app.host().kind() + "-" + id)) app.exit(0);
            }});
  b.on_second_instance(on_second_instance);
  b.plugin({"http", nullptr});
  b.plugin({"opener", nullptr});  // link clicks leaving the page: see the gtk host's navigation policy
  b.plugin({"dialogs", nullptr});
  b.manage(std::make_shared<SavedFiles>());
  b.plugin({"updater", nullptr});
  b.plugin({"process", nullptr});
  b.plugin({"notifications", nullptr});
  b.plugin({"autostart", nullptr});  // entry written with the launch argument "--minimized"
  shell::register_facilities(b);
  b.manage(std::make_shared<BackgroundState>());
  b.on_window_event(on_main_window_event);
  b.invoke_handler([](App& app, shell::Call& call) {
    if (call.command.rfind("__", 0) == 0) return test_hook_handler(app, call);
    return invoke_handler(app, call);
  });
  b.setup(setup_app);
  return b;
}

int run(int argc, char** argv) {
  // Two malloc arenas for all threads, set before the first thread starts:
  // with one arena per thread (glibc's default allows 8 per core) every
  // worker keeps its own free memory, and the program's size only grows
  // as large answers are parsed on changing threads.
  ::mallopt(M_ARENA_MAX, 2);
  std::vector<std::string> args(argv, argv + argc);
  shell::Builder builder = make_builder();
  AppContext ctx = build_context_on_thread();
  // Needs the context for the data folder, and runs before a host exists so that an older copy can
  // let go of that folder first.
  wait_for_same_name(shell::local_data_dir(ctx), ctx.identity.identifier);

  const char* host_env = std::getenv("QUORVEL_HOST");
  std::string host_kind = host_env && *host_env ? host_env : "gtk";
  std::unique_ptr<shell::Host> host;
  if (host_kind == "bridge") {
    unsigned long port = 17870;
    if (const char* p = std::getenv("QUORVEL_BRIDGE_PORT"); p && *p) {
      char* end = nullptr;
      port = std::strtoul(p, &end, 10);
      // strtoul stops at the first character that is no digit, so "80x" leaves end on "x" and is
      // refused; "-1" wraps to a huge number and fails the range test.
      if (!end || *end || port > 65535) fatal("Quorvel.app konnte nicht gestartet werden", "QUORVEL_BRIDGE_PORT ungültig");
    }
    host = shell::make_bridge_host(static_cast<unsigned short>(port));
  } else if (host_kind == "gtk") {
    std::string error;
    std::string data = shell::local_data_dir(ctx).value_or("/nonexistent");
    host = shell::make_gtk_host(data, error);
    if (!host) fatal("Quorvel.app konnte nicht gestartet werden", error);
  } else {
    fatal("Quorvel.app konnte nicht gestartet werden", "unbekannter Host " + host_kind);
  }

  return start(builder, std::move(host), std::move(ctx), args);
}

int start(shell::Builder& builder, std::unique_ptr<shell::Host> host, AppContext ctx,
          const std::vector<std::string>& args) {
  std::string error;
  auto app = builder.build(std::move(host), std::move(ctx), args, error);
  if (!app) fatal("Quorvel.app konnte nicht gestartet werden", error);
  app->start_test_control();
  int status = app->run();
  app->exit(status);
}

}  // namespace quorvel
