// OAuth loopback listener: oauth_loopback_listen and oauth_loopback_wait.
//
// The wait runs on the runtime's blocking pool and polls a non-blocking accept,
// so one sign-in occupies one pool thread for at most the deadline plus one read.
// The sockets belong to a private io_context that never runs: only synchronous
// operations are used on them, from whichever thread holds the listener.
#include "lib/oauth_loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <unordered_map>

namespace quorvel::oauth {
namespace asio = boost::asio;
using asio::ip::tcp;
using shell::Answer;

// Held by shared_ptr because the map, the waiting coroutine and the pool thread hand it on to each
// other; the socket stays open until close_listener runs or the last holder lets go.
struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(io) {}
  tcp::acceptor acceptor;
};

namespace {

constexpr size_t kReadLimit = 8192;

// The process-wide listener map, created on first use. It is never destroyed, so a
// listener whose wait never started stays open until the program exits.
struct ListenerMap {
  // Acceptors and accepted sockets are built on this context, so it must outlive them.
  asio::io_context io;
  // Guards by_port alone; accepting and waiting happen without it.
  std::mutex mutex;
  // Holds a listener only from listen_on_loopback until take_listener removes it.
  std::unordered_map<uint16_t, std::shared_ptr<Listener>> by_port;
};

// Initialization of a function-local static is thread-safe, so two first calls at the same time
// still share one map.
ListenerMap& oauth_listeners() {
  static ListenerMap* map = new ListenerMap;
  return *map;
}

// Keeps child processes from inheriting the socket, which would hold the port open after it is
// closed here. The flags are read first so that others stay set.
void close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Uses the overload that reports instead of throwing, since Closer calls this from its destructor.
// Closing an already closed acceptor does no harm.
void close_listener(Listener& l) {
  boost::system::error_code ignored;
  l.acceptor.close(ignored);
}

// The second token of the request, split at Unicode white space; empty when there is none.
std::string request_target(const std::string& text) {
  // For "GET /?code=abc HTTP/1.1" token 1 starts at 0 and ends at the blank at 3; token 2 starts
  // at 4 and ends at the blank at 14, so substr(4, 10) gives "/?code=abc".
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size()), i = 0;
  int token = 0;
  bool in_token = false;
  int32_t start = 0;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT sets c negative for a malformed sequence, which therefore counts as part of a token
    // and never as a separator.
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (!space && !in_token) {
      in_token = true;
      start = at;
      ++token;
    } else if (space && in_token) {
      in_token = false;
      if (token == 2) return text.substr(start, at - start);
    }
  }
  // A text that ends inside the second token still yields what there is of it.
  return in_token && token == 2 ? text.substr(start) : std::string();
}

// One read of at most 8,192 bytes, within the read time-out; a time-out or a read
// error counts as nothing read.
std::string read_request(tcp::socket& socket, std::chrono::milliseconds timeout) {
  int fd = socket.native_handle();
  pollfd p{fd, POLLIN, 0};
  // The time-out has to be applied here: the socket is in blocking mode, so recv alone could wait
  // without end on a client that connects and sends nothing.
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return {};
  std::string buffer(kReadLimit, '\0');
  ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
  // Zero means the peer closed its side without sending anything.
  if (got <= 0) return {};
  buffer.resize(static_cast<size_t>(got));
  return buffer;
}

// Errors are dropped because the browser may already have gone, and a redirect that was read
// counts whether or not its answer arrives. Shutting down the sending side marks the end of the
// answer before the socket is closed.
void answer_and_close(tcp::socket& socket, const std::string& answer) {
  boost::system::error_code ignored;
  asio::write(socket, asio::buffer(answer), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

const std::string& completion_page() {
  static const std::string page =
      std::string("<!doctype html><meta charset=utf-8><title>Quorvel.app</title><body style=") + '"' +
      "font-family:sans-serif;padding:3em;text-align:center" + '"' +
      "><h2>Anmeldung abgeschlossen</h2><p>Sie können dieses Fenster schließen und zu Quorvel.app "
      "zurückkehren.</p></body>";
  return page;
}

const std::string& completion_answer() {
  // size() counts bytes, as Content-Length demands; the umlauts in the page take two bytes each in
  // UTF-8, so a count of characters would cut the page short.
  static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                    std::to_string(completion_page().size()) + "\r\nConnection: close\r\n\r\n" +
                                    completion_page();
  return answer;
}

const std::string& not_found_answer() {
  static const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return answer;
}

// One error code runs through open, bind and listen: each step is skipped once an earlier one
// failed, and the first error's text is returned after the socket is closed.
std::variant<uint16_t, std::string> listen_on_loopback() {
  auto& map = oauth_listeners();
  auto listener = std::make_shared<Listener>(map.io);
  auto& acc = listener->acceptor;
  boost::system::error_code ec;
  acc.open(tcp::v4(), ec);
  if (!ec) {
    close_on_exec(acc.native_handle());
    // Port 0 lets the system pick a free port; local_endpoint tells below which one it was.
    acc.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  }
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    close_listener(*listener);
    return ec.message();
  }
  auto endpoint = acc.local_endpoint(ec);
  if (ec) {
    close_listener(*listener);
    return ec.message();
  }
  uint16_t port = endpoint.port();
  std::shared_ptr<Listener> older;
  {
    // The exchange happens under the lock, while the replaced listener is only moved out and
    // closed after the lock is released.
    std::lock_guard lock(map.mutex);
    auto it = map.by_port.find(port);
    if (it != map.by_port.end()) older = std::move(it->second);
    map.by_port[port] = listener;
  }
  if (older) close_listener(*older);
  return port;
}

// Lookup and removal share one lock, so of two waits for the same port only one gets the listener
// and the other gets null.
std::shared_ptr<Listener> take_listener(uint16_t port) {
  auto& map = oauth_listeners();
  std::lock_guard lock(map.mutex);
  auto it = map.by_port.find(port);
  if (it == map.by_port.end()) return nullptr;
  auto listener = std::move(it->second);
  map.by_port.erase(it);
  return listener;
}

WaitResult wait_for_oauth_redirect(const std::shared_ptr<Listener>& listener, const WaitLimits& limits,
                                   WaitClock& clock) {
  // Closes the listener on each way out, exceptions included, so no return below has to do it.
  struct Closer {
    Listener& l;
    ~Closer() { close_listener(l); }
  } closer{*listener};
  auto& acc = listener->acceptor;
  boost::system::error_code ec;
  // Makes accept return would_block on an empty queue, which gives the loop its chance to check
  // the deadline.
  acc.non_blocking(true, ec);
  if (ec) return {false, ec.message()};
  const auto deadline = clock.now() + limits.deadline;
  for (;;) {
    tcp::socket socket(oauth_listeners().io);
    acc.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // Checked only when no connection is queued, so a redirect that already arrived is still
      // served after the deadline. With the default limits an idle wait ends at the first empty
      // try after 300 seconds, about one 200 ms pause late at most.
      if (clock.now() > deadline) return {false, "Zeitüberschreitung bei der Anmeldung"};
      clock.sleep_for(limits.poll);
      continue;
    }
    if (ec) return {false, ec.message()};
    boost::system::error_code ignored;
    close_on_exec(socket.native_handle());
    // In blocking mode the write of the answer waits for buffer space instead of failing with
    // would_block.
    socket.non_blocking(false, ignored);
    // A silent or broken connection gives an empty target, which gets the 404 answer below and
    // leaves the wait running.
    std::string target = request_target(to_text_lossy(read_request(socket, limits.read_timeout)));
    // A refusal such as "/?error=access_denied" also ends the wait with ok set; telling it from a
    // code is left to the page. "/favicon.ico" matches neither text.
    if (target.find("code=") != std::string::npos || target.find("error=") != std::string::npos) {
      answer_and_close(socket, completion_answer());
      return {true, target};
    }
    // The page icon and every other request: not the redirect, keep waiting.
    answer_and_close(socket, not_found_answer());
  }
}

Answer oauth_loopback_listen_body(shell::App&, shell::Call&, const Args&) {
  auto result = listen_on_loopback();
  if (auto* port = std::get_if<uint16_t>(&result)) return Answer::of(*port);
  return Answer::reject(std::get<std::string>(result));
}

// Takes the listener out of the map first, so a repeated wait on the same port is rejected, then
// runs the blocking wait on the pool while this coroutine is suspended.
asio::awaitable<Answer> oauth_loopback_wait_body(shell::App& app, std::shared_ptr<shell::Call>, Args args) {
  auto listener = take_listener(args.u16("port"));
  if (!listener) co_return Answer::reject("Kein Anmeldeport");
  WaitResult result;
  std::string failure;
  try {
    result = co_await asio::co_spawn(
        app.runtime().blocking(),
        [listener]() -> asio::awaitable<WaitResult> { co_return wait_for_oauth_redirect(listener); },
        asio::use_awaitable);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    // The exception may have come before the wait began, when no Closer existed yet to close the
    // socket.
    close_listener(*listener);
    co_return Answer::reject(failure);
  }
  co_return result.ok ? Answer::of(result.text) : Answer::reject(result.text);
}

}  // namespace quorvel::oauth
