#pragma once
// The OAuth loopback listener: the page asks for a port on 127.0.0.1, sends the
// system browser to the provider with the redirect "http://127.0.0.1:<port>",
// and waits here until the browser comes back with the redirect. This side
// never looks at the code, the state or the provider: it hands the request
// target (path and query) to the page.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "lib/args.h"
#include "lib/procs.h"
#include "shell/shell.h"

namespace quorvel::oauth {

// A listening socket between listen and wait (defined in the .cpp).
struct Listener;

struct WaitLimits {
  std::chrono::milliseconds deadline{300'000};     // from the start of the wait
  std::chrono::milliseconds poll{200};             // between accept tries
  std::chrono::milliseconds read_timeout{5'000};   // per connection
};

// The page shown in the browser once the redirect arrived, and the two answers.
const std::string& completion_page();
const std::string& completion_answer();
const std::string& not_found_answer();

// Binds 127.0.0.1 at a free port and keeps the listener under its port (an older
// listener under the same port is closed). Answers the port or the system's error text.
std::variant<uint16_t, std::string> listen_on_loopback();

// Takes the listener of the port out of the map; null when there is none.
// The listener is never put back.
std::shared_ptr<Listener> take_listener(uint16_t port);

struct WaitResult {
  bool ok = false;
  std::string text;  // the request target, or the error text
};

// Blocks until a connection carries the redirect (a target with "code=" or
// "error="), or until the deadline passed with no connection waiting. Every other
// connection gets the 404 answer. The listener is closed however the wait ends.
WaitResult wait_for_oauth_redirect(const std::shared_ptr<Listener>& listener, const WaitLimits& limits = {},
                                   WaitClock& clock = real_clock());

// Command bodies.
shell::Answer oauth_loopback_listen_body(shell::App&, shell::Call&, const Args&);
boost::asio::awaitable<shell::Answer> oauth_loopback_wait_body(shell::App&, std::shared_ptr<shell::Call>, Args);

}  // namespace quorvel::oauth
