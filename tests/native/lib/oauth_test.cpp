/*
 * Plays both ends of a browser sign-in over a loopback port. A listener is opened first and yields
 * its port, a wait then takes over that listener, and Browser sockets send it requests until one
 * carries the redirect or time runs out. Some tests go through the app's commands, others call the
 * oauth functions directly with a SteppingClock, so that a wait of minutes takes no real time. A
 * port serves one wait: once that ends, the listener is gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/oauth_loopback.h"
#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;

namespace {

// A browser's side of one connection to the loopback port.
class Browser {
 public:
  // The connection is complete as soon as the kernel queues it, even before the server accepts it.
  // A failure is only remembered, because some tests expect the port to be closed.
  explicit Browser(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Browser() { ::close(fd_); }
  bool connected() const { return connected_; }
  // ASSERT_EQ needs a function returning void and leaves only this function, so the calling test
  // carries on after a failure.
  void send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void get(const std::string& target) { send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"); }
  // Everything the server writes until it closes the connection.
  std::string answer() {
    // Without this limit a server that never closes the connection would hang the test. After 30 s
    // without data the read fails and the text received so far is returned.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::future<Answer> start_call(shell::App& app, const std::string& command, json args) {
  // The callback shares ownership of the promise, which must outlive this function because the
  // answer may come later. It may be set only once; a second answer would throw.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Call c;
  c.command = command;
  c.args = std::move(args);
  c.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  app.handle_call(std::move(c));
  return future;
}

// Opens a listener through the app and returns the port that a later oauth_loopback_wait has to
// name.
uint16_t listen_port(shell::App& app) {
  Answer a = test::call(app, "oauth_loopback_listen");
  EXPECT_EQ(a.kind, Answer::Kind::Json) << a.value.dump();
  return a.value.get<uint16_t>();
}

// A clock that never sleeps: every sleep moves time on and may let the test act.
struct SteppingClock final : WaitClock {
  std::chrono::steady_clock::time_point t{};
  std::chrono::milliseconds step{0};  // extra time per sleep, beyond the slept amount
  int sleeps = 0;
  std::function<void()> on_sleep;
  std::chrono::steady_clock::time_point now() override { return t; }
  void sleep_for(std::chrono::milliseconds d) override {
    ++sleeps;
    // Time moves on before on_sleep runs, so whatever the callback does happens after the sleep
    // has already used up its time.
    t += d + step;
    if (on_sleep) on_sleep();
  }
};

// Content-Length counts the UTF-8 bytes of the page, so it must change whenever the page text
// does.
const std::string kCompletion =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 245\r\nConnection: close\r\n\r\n"
    "<!doctype html><meta charset=utf-8><title>Quorvel.app</title><body style=\"font-family:sans-serif;padding:3em;"
    "text-align:center\"><h2>Anmeldung abgeschlossen</h2><p>Sie können dieses Fenster schließen und zu "
    "Quorvel.app zurückkehren.</p></body>";
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

TEST(OAuthLoopback, TheAnswersAreExactlyTheseBytes) {
  EXPECT_EQ(oauth::completion_answer(), kCompletion);
  EXPECT_EQ(oauth::completion_page().size(), 245u) << "umlauts and ß count two bytes each";
  EXPECT_EQ(oauth::not_found_answer(), kNotFound);
  EXPECT_EQ(kNotFound.size(), 64u);
}

TEST(OAuthLoopback, BrowserRedirectEndsTheWaitWithTheRequestTarget) {
  auto app = test::make_test_app();
  uint16_t port = listen_port(*app);
  EXPECT_GT(port, 0);
  // The wait runs while the test goes on, and its answer arrives through the future.
  auto wait = start_call(*app, "oauth_loopback_wait", {{"port", port}});

  // The page icon first: 404, and the wait goes on.
  {
    Browser icon(port);
    ASSERT_TRUE(icon.connected());
    icon.get("/favicon.ico");
    // answer() returns once the server has closed this connection, so the icon request is finished
    // before the wait is checked.
    EXPECT_EQ(icon.answer(), kNotFound);
  }
  EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  Browser redirect(port);
  redirect.get("/?state=s%C3%BC&code=4%2F0abc&scope=mail");
  EXPECT_EQ(redirect.answer(), kCompletion);
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Answer a = wait.get();
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.value.dump();
  // The target is returned as it was sent, with s%C3%BC and 4%2F0abc still percent-encoded.
  EXPECT_EQ(a.value, "/?state=s%C3%BC&code=4%2F0abc&scope=mail") << "the target, not a full address";

  // The listener is closed with the wait and never put back.
  EXPECT_FALSE(Browser(port).connected());
  // The first wait used up the listener, so the same port number is now unknown.
  Answer again = test::call(*app, "oauth_loopback_wait", {{"port", port}});
  ASSERT_EQ(again.kind, Answer::Kind::Reject);
  EXPECT_EQ(again.value, "Kein Anmeldeport");
}

TEST(OAuthLoopback, PortsThatNoListenOpenedAnswerNoPort) {
  auto app = test::make_test_app();
  uint16_t open = listen_port(*app);
  // Picks a neighbouring port that was not opened here. From 65535 it steps down, because adding 1
  // would wrap to 0 in 16 bits.
  uint16_t never = open == 65535 ? 65534 : static_cast<uint16_t>(open + 1);
  Answer a = test::call(*app, "oauth_loopback_wait", {{"port", never}});
  EXPECT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(a.value, "Kein Anmeldeport");
  // Two sign-ins wait independently, each on its own port.
  uint16_t second = listen_port(*app);
  EXPECT_NE(second, open);
  auto w1 = start_call(*app, "oauth_loopback_wait", {{"port", open}});
  auto w2 = start_call(*app, "oauth_loopback_wait", {{"port", second}});
  // The redirects come in the opposite order to the waits, so an answer given to the wrong wait
  // would show in the targets below.
  Browser(second).get("/?error=access_denied");
  Browser(open).get("/cb?code=1");
  ASSERT_EQ(w1.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(w2.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(w1.get().value, "/cb?code=1");
  EXPECT_EQ(w2.get().value, "/?error=access_denied");
}

TEST(OAuthLoopback, WhichRequestsCountAsTheRedirect) {
  struct Case {
    std::string request;
    bool redirect;
    std::string target;
  } cases[] = {
      {"GET /?error=access_denied&state=x HTTP/1.1\r\n\r\n", true, "/?error=access_denied&state=x"},
      {"GET /?xcode=1 HTTP/1.1\r\n\r\n", true, "/?xcode=1"},                // "code=" anywhere counts
      {"GET\t/cb?code=2\u3000HTTP/1.1\r\n\r\n", true, "/cb?code=2"},       // Unicode white space splits
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", false, ""},
      {"GET /?state=x HTTP/1.1\r\n\r\n", false, ""},
      {"POST HTTP/1.1 /?code=3\r\n\r\n", false, ""},                        // the second token only
      {"GET", false, ""},
  };
  for (const auto& c : cases) {
    auto listened = oauth::listen_on_loopback();
    ASSERT_TRUE(std::holds_alternative<uint16_t>(listened));
    uint16_t port = std::get<uint16_t>(listened);
    // The wait works on the listener itself, so it is first fetched by its port.
    auto listener = oauth::take_listener(port);
    ASSERT_TRUE(listener);
    // The connections wait in the listen queue until the wait accepts them.
    Browser first(port);
    first.send(c.request);
    Browser closing(port);
    // A second connection that surely ends the wait. If the first request is no redirect, the wait
    // must answer it with 404 and go on to this one; otherwise it would run to its time limit.
    closing.get("/?code=ende");
    SteppingClock clock;
    oauth::WaitResult r = oauth::wait_for_oauth_redirect(listener, {}, clock);
    EXPECT_TRUE(r.ok) << c.request;
    EXPECT_EQ(r.text, c.redirect ? c.target : "/?code=ende") << c.request;
    EXPECT_EQ(first.answer(), c.redirect ? kCompletion : kNotFound) << c.request;
    // When the first request already ended the wait, this connection was never accepted and gets
    // no bytes.
    EXPECT_EQ(closing.answer(), c.redirect ? "" : kCompletion) << c.request;
  }
}

TEST(OAuthLoopback, TimeLimitIsReportedOnlyWhenNoConnectionWaits) {
  // Nobody comes: 300 s exactly is not yet over, the pass 200 ms later ends it.
  {
    auto port = std::get<uint16_t>(oauth::listen_on_loopback());
    auto listener = oauth::take_listener(port);
    SteppingClock clock;
    auto start = clock.now();
    oauth::WaitResult r = oauth::wait_for_oauth_redirect(listener, {}, clock);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Zeitüberschreitung bei der Anmeldung");
    // Sleeps of 200 ms reach exactly 300 s after 1500 of them, which is not yet over; number 1501
    // brings 300.2 s and ends the wait.
    EXPECT_EQ(clock.sleeps, 1501);
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(300'200));
    EXPECT_FALSE(Browser(port).connected()) << "the listener is closed after a time-out";
  }
  // The browser arrives while the wait sleeps past its deadline: it is still served.
  {
    auto port = std::get<uint16_t>(oauth::listen_on_loopback());
    auto listener = oauth::take_listener(port);
    SteppingClock clock;
    // A single sleep now jumps past the 300 s limit.
    clock.step = std::chrono::seconds(400);
    std::unique_ptr<Browser> late;
    // Only the first sleep connects the browser, at a moment when the deadline has already passed.
    // The wait must therefore look for a connection before it reports a time-out.
    clock.on_sleep = [&] {
      if (!late) {
        late = std::make_unique<Browser>(port);
        late->get("/?code=spaet");
      }
    };
    oauth::WaitResult r = oauth::wait_for_oauth_redirect(listener, {}, clock);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "/?code=spaet");
    EXPECT_EQ(late->answer(), kCompletion);
  }
}

TEST(OAuthLoopback, SilentConnectionGetsTheNotFoundAnswerAfterItsReadTimeOut) {
  auto port = std::get<uint16_t>(oauth::listen_on_loopback());
  auto listener = oauth::take_listener(port);
  // Connected first and sending nothing, it is ahead of the redirect in the queue and has to time
  // out before the redirect gets its turn.
  Browser silent(port);
  Browser redirect(port);
  redirect.get("/?code=x");
  oauth::WaitLimits limits;
  limits.read_timeout = std::chrono::milliseconds(50);
  SteppingClock clock;
  oauth::WaitResult r = oauth::wait_for_oauth_redirect(listener, limits, clock);
  EXPECT_EQ(r.text, "/?code=x");
  EXPECT_EQ(silent.answer(), kNotFound);
  EXPECT_EQ(redirect.answer(), kCompletion);
}

TEST(OAuthLoopback, ListenerIsBoundToTheLoopbackAddressOnly) {
  auto port = std::get<uint16_t>(oauth::listen_on_loopback());
  auto listener = oauth::take_listener(port);
  ASSERT_TRUE(listener);
  // Connecting through another local address of this machine does not reach it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}
