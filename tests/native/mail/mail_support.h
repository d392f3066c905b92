#pragma once
// Shared helpers of the mail tests: a process-wide asynchronous runtime, the
// test PKI, a private Dovecot and a scripted fake IMAP server.
//
// Start and stop: nothing runs until a test asks for it. The first test of a
// process that needs Dovecot runs tests/fixtures/mail/dovecot.sh prepare and
// then "dovecot -F" as a child that dies with the test process (PDEATHSIG);
// a GoogleTest global environment stops it at the end of the process. Fake
// servers live as long as the test that made them. So `make test` (ctest,
// one process per test) starts and stops everything itself.
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "mail/imap/conn.h"
#include "ports.h"
#include "mail/routes/runner.h"

namespace mailtest {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// ---- runtime ----

// Two worker threads for the whole process, like the program's runtime;
// every test task runs on a strand of its own.
inline asio::io_context& io() {
  static asio::io_context* ctx = [] {
    auto* c = new asio::io_context();
    auto* guard = new asio::executor_work_guard<asio::io_context::executor_type>(c->get_executor());
    (void)guard;
    for (int i = 0; i < 2; ++i) std::thread([c] { c->run(); }).detach();
    return c;
  }();
  return *ctx;
}

template <class T>
std::future<T> spawn(asio::awaitable<T> task) {
  return asio::co_spawn(asio::make_strand(io()), std::move(task), asio::use_future);
}
template <class T>
T run(asio::awaitable<T> task) {
  return spawn(std::move(task)).get();
}

// Polls `ok` until it holds or `limit` passes (for effects seen by another process).
inline bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ok();
}

// Restores the process-wide time limits after a test that shortened them.
struct TimingsGuard {
  quorvel::mail::Timings saved = quorvel::mail::timings();
  ~TimingsGuard() { quorvel::mail::timings() = saved; }
};

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string fixture_script() { return std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/mail/dovecot.sh"; }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

using quorvel::test::free_port;

// ---- PKI ----

// The process's test PKI; SSL_CERT_FILE points at its CA before any TLS use.
struct Pki {
  std::string dir;
  std::string ca() const { return dir + "/ca.pem"; }
  std::string cert() const { return dir + "/server.pem"; }
  std::string key() const { return dir + "/server.key"; }
  std::string rogue_cert() const { return dir + "/rogue.pem"; }
  std::string rogue_key() const { return dir + "/rogue.key"; }
};

inline std::string& base_dir() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-mailtest-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    std::string d = ::mkdtemp(buf.data());
    ::chmod(d.c_str(), 0755);  // Dovecot's unprivileged processes read below it
    return d;
  }();
  return dir;
}

inline const Pki& pki() {
  static Pki p = [] {
    Pki k{base_dir() + "/pki"};
    std::string cmd = fixture_script() + " pki " + shell_quote(k.dir);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("test PKI could not be made");
    ::setenv("SSL_CERT_FILE", k.ca().c_str(), 1);
    // The fake server writes to connections the client may have dropped.
    ::signal(SIGPIPE, SIG_IGN);
    return k;
  }();
  return p;
}

// ---- Dovecot ----

class Dovecot {
 public:
  Dovecot(const std::string& variant) : dir_(base_dir() + "/dovecot-" + variant) {
    pki();
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directory_symlink(pki().dir, dir_ + "/pki");
    plain_port_ = free_port();
    tls_port_ = free_port();
    while (tls_port_ == plain_port_) tls_port_ = free_port();
    std::string cmd = fixture_script() + " prepare " + shell_quote(dir_) + " " + std::to_string(plain_port_) + " " +
                      std::to_string(tls_port_) + " " + variant;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("Dovecot configuration failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::string conf = dir_ + "/dovecot.conf";
      ::execlp("dovecot", "dovecot", "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool up = eventually([&] { return accepts(plain_port_) && accepts(tls_port_); }, 15s);
    if (!up) throw std::runtime_error("Dovecot did not start: " + read_file(dir_ + "/dovecot.log"));
  }
  ~Dovecot() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  uint16_t plain_port() const { return plain_port_; }
  uint16_t tls_port() const { return tls_port_; }
  std::string log() const { return read_file(dir_ + "/dovecot.log"); }
  const std::string& dir() const { return dir_; }

  static bool accepts(uint16_t port) { return quorvel::test::accepts(port); }

 private:
  std::string dir_;
  uint16_t plain_port_ = 0, tls_port_ = 0;
  pid_t pid_ = -1;
};

struct DovecotRegistry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Dovecot>> running;
};
inline DovecotRegistry& dovecots() {
  static DovecotRegistry r;
  return r;
}

// The process's Dovecot of that variant ("full" or "lean"), started on first use.
inline Dovecot& dovecot(const std::string& variant = "full") {
  auto& r = dovecots();
  std::lock_guard lock(r.mutex);
  auto& d = r.running[variant];
  if (!d) d = std::make_unique<Dovecot>(variant);
  return *d;
}

class MailEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    auto& r = dovecots();
    std::lock_guard lock(r.mutex);
    r.running.clear();
    std::error_code ec;
    std::filesystem::remove_all(base_dir(), ec);
  }
};
inline ::testing::Environment* const mail_environment = ::testing::AddGlobalTestEnvironment(new MailEnvironment);

// ---- fake IMAP server ----

// One accepted connection of the fake server, driven by a test's script with
// blocking reads and writes.
class FakeConn {
 public:
  FakeConn(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx) {}
  ~FakeConn() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool tls_handshake() {
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  void send(const std::string& s) {
    if (ssl_) SSL_write(ssl_, s.data(), static_cast<int>(s.size()));
    else (void)!::write(fd_, s.data(), s.size());
  }
  // One line without CRLF; none at end of stream.
  std::optional<std::string> line() {
    for (;;) {
      size_t p = buf_.find("\r\n");
      if (p != std::string::npos) {
        std::string l = buf_.substr(0, p);
        buf_.erase(0, p + 2);
        return l;
      }
      char tmp[4096];
      int n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : static_cast<int>(::read(fd_, tmp, sizeof tmp));
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  // Exactly `n` bytes; none when the stream ends before.
  std::optional<std::string> read(size_t n) {
    while (buf_.size() < n) {
      char tmp[4096];
      int got = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : static_cast<int>(::read(fd_, tmp, sizeof tmp));
      if (got <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(got));
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }
  // Reads one command "TAG NAME ..." and answers its tag and upper-case name.
  std::optional<std::pair<std::string, std::string>> command() {
    auto l = line();
    if (!l) return std::nullopt;
    std::istringstream in(*l);
    std::string tag, name;
    in >> tag >> name;
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::make_pair(tag, name);
  }
  void hard_close() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

class FakeImap {
 public:
  using Script = std::function<void(FakeConn&)>;
  enum class Mode { ImplicitTls, Plain };

  FakeImap(Script script, Mode mode = Mode::ImplicitTls, bool rogue = false)
      : script_(std::move(script)), mode_(mode) {
    const auto& k = pki();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, (rogue ? k.rogue_cert() : k.cert()).c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, (rogue ? k.rogue_key() : k.key()).c_str(), SSL_FILETYPE_PEM);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FakeImap() {
    stop_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto* c : open_) c->hard_close();
    }
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return accepted_.load(); }
  // Ends every open connection (as a crashed or restarted server would) and
  // waits until their scripts have finished.
  void kill_all() {
    {
      std::lock_guard lock(mutex_);
      for (auto* c : open_) c->hard_close();
    }
    eventually([&] {
      std::lock_guard lock(mutex_);
      return open_.empty();
    });
  }
  // Lines (commands) the clients sent, over all connections.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void record(const std::string& s) {
    std::lock_guard lock(mutex_);
    seen_.push_back(s);
  }
  int count_seen(const std::string& name) {
    int n = 0;
    for (auto& s : seen()) n += s == name;
    return n;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      workers_.emplace_back([this, fd] {
        FakeConn conn(fd, ctx_);
        {
          std::lock_guard lock(mutex_);
          open_.push_back(&conn);
        }
        if (mode_ == Mode::Plain || conn.tls_handshake()) script_(conn);
        std::lock_guard lock(mutex_);
        open_.remove(&conn);
      });
    }
  }

  Script script_;
  Mode mode_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::list<FakeConn*> open_;
  std::vector<std::string> seen_;
};

// A well-behaved server after the greeting: LOGIN, CAPABILITY, NOOP, LOGOUT.
// `on_command` may take over a command (answer true when it did).
inline void serve_commands(FakeImap& server, FakeConn& c,
                           const std::function<bool(FakeConn&, const std::string&, const std::string&)>& on_command =
                               nullptr) {
  while (auto cmd = c.command()) {
    auto [tag, name] = *cmd;
    server.record(name);
    if (on_command && on_command(c, tag, name)) continue;
    if (name == "LOGIN") c.send(tag + " OK logged in\r\n");
    else if (name == "CAPABILITY") c.send("* CAPABILITY IMAP4rev1 IDLE MOVE\r\n" + tag + " OK done\r\n");
    else if (name == "NOOP") c.send(tag + " OK noop\r\n");
    else if (name == "LOGOUT") {
      c.send("* BYE bye\r\n" + tag + " OK bye\r\n");
      return;
    } else c.send(tag + " BAD unknown\r\n");
  }
}

inline quorvel::mail::Account account_for(uint16_t port, bool secure, const std::string& user = "alice",
                                          const std::string& pass = "secret", const std::string& host = "127.0.0.1") {
  quorvel::mail::Account a;
  a.user = user;
  a.pass = pass;
  a.imap = {host, port, secure};
  a.smtp = {host, 25, false};
  return a;
}

}  // namespace mailtest
