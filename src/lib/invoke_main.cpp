// quorvel-invoke: runs one command of the real dispatcher in-process.
//
//   quorvel-invoke [--events SECONDS] [--raw FILE] [--header NAME:VALUE]... COMMAND [JSON]
//
// The JSON argument object comes from the second argument or, when absent and
// standard input is not a terminal, from standard input. The answer goes to
// standard output (JSON, or raw bytes as they are) with exit status 0; a
// rejection goes to standard error as JSON with exit status 1. With --events the
// tool keeps running that long after the answer and prints each event as a JSON
// line {"event":NAME,"payload":...}.
#include <glib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/commands.h"
#include "base/text.h"
#include "lib/startup.h"
#include "shell/facilities.h"
#include "shell/hosts.h"

using namespace quorvel;

int main(int argc, char** argv) {
  double event_seconds = 0;
  std::optional<std::string> raw_file;
  std::map<std::string, std::string> headers;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--events" && i + 1 < argc) event_seconds = std::atof(argv[++i]);
    else if (a == "--raw" && i + 1 < argc) raw_file = argv[++i];
    else if (a == "--header" && i + 1 < argc) {
      std::string h = argv[++i];
      auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string name = ascii_lower(h.substr(0, colon));
      headers[name] = h.substr(colon + 1);
    } else rest.push_back(a);
  }
  if (rest.empty()) {
    std::cerr << "Aufruf: quorvel-invoke [--events SEKUNDEN] [--raw DATEI] [--header NAME:WERT] BEFEHL [JSON]\n";
    return 2;
  }

  shell::Call call;
  call.command = rest[0];
  call.headers = headers;
  if (raw_file) {
    std::ifstream in(*raw_file, std::ios::binary);
    if (!in) {
      std::cerr << "Datei nicht lesbar: " << *raw_file << "\n";
      return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    call.raw = true;
    call.body = ss.str();
  } else {
    std::string text;
    if (rest.size() > 1) text = rest[1];
    else if (!isatty(STDIN_FILENO)) {
      std::ostringstream ss;
      ss << std::cin.rdbuf();
      text = ss.str();
    }
    bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    auto parsed = blank ? std::optional<json>(json::object()) : shell::parse_args(text);
    if (!parsed) {
      std::cerr << "Das Argument ist kein JSON-Objekt\n";
      return 2;
    }
    call.args = std::move(*parsed);
    call.text = std::move(text);
  }

  AppContext ctx = build_context_on_thread();
  shell::Builder builder;
  shell::register_facilities(builder);
  builder.manage(std::make_shared<SavedFiles>());
  builder.manage(std::make_shared<BackgroundState>());
  builder.invoke_handler(invoke_handler);
  std::string error;
  std::vector<std::string> args(argv, argv + argc);
  auto app = builder.build(shell::make_invoke_host(), std::move(ctx), args, error);
  if (!app) {
    std::cerr << error << "\n";
    return 2;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<int> status{0};
  std::mutex out_mutex;
  call.respond = [&](shell::Answer a) {
    {
      std::lock_guard lock(out_mutex);
      if (a.kind == shell::Answer::Kind::Raw) {
        std::cout.write(a.bytes.data(), static_cast<std::streamsize>(a.bytes.size()));
        std::cout.flush();
      } else if (a.kind == shell::Answer::Kind::Json) {
        std::cout << a.value.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
      } else {
        std::cerr << a.value.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
        status = 1;
      }
    }
    app->post_main([&] {
      if (event_seconds > 0)
        g_timeout_add(static_cast<guint>(event_seconds * 1000), [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        }, loop);
      else g_main_loop_quit(loop);
    });
  };
  app->post_main([&] { app->handle_call(std::move(call)); });
  g_main_loop_run(loop);
  std::cout.flush();
  app->exit(status);
}
