/*
 * Lets one process per key own a lock file and a Unix socket, and turns later starts into messages
 * to that process. The start that gets the lock binds the socket and leaves a detached thread
 * accepting connections; a start that finds the lock taken connects, sends its arguments and
 * working directory as one JSON line and waits for a two-byte reply. Received starts go through
 * post_main, so they are handled on the main thread. The lock has to be taken before the socket
 * path is touched, because its holder removes and rebinds that path.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "shell/shell.h"

namespace quorvel::shell {
namespace {
bool make_addr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path completely is refused as well: the terminating zero left by memset
  // must still fit.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

bool forward_to_first(const std::string& sock_path, App& app) {
  sockaddr_un addr{};
  if (!make_addr(sock_path, addr)) return false;
  // Twenty tries, 100 ms apart, give the lock holder about two seconds to reach listen.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::error_code ec;
      json msg = {{"args", app.argv()}, {"cwd", std::filesystem::current_path(ec).string()}};
      std::string line = msg.dump() + "\n";
      bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      // Waiting for the reply makes success mean that the first copy read the message, not just
      // that the kernel buffered it.
      char reply[4] = {};
      if (ok) ok = ::read(fd, reply, 2) == 2;
      ::close(fd);
      return ok;
    }
    ::close(fd);
    // The first copy holds the lock but may not listen yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}
}  // namespace

bool acquire_single_instance(App& app, const std::string& key) {
  auto dir = runtime_dir();
  if (!dir) return true;  // no private folder: no guard rather than no program
  std::string lock_path = *dir + "/quorvel-" + key + ".lock";
  std::string sock_path = *dir + "/quorvel-" + key + ".sock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return true;
  // The kernel drops this lock when the process ends, even after a crash, so a leftover lock file
  // blocks nobody.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (forward_to_first(sock_path, app)) return false;
    return true;  // the other copy does not answer: carry on rather than refuse to start
  }
  // The lock stays held (descriptor kept open) for the life of the process.
  ::unlink(sock_path.c_str());
  int srv = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  if (srv < 0 || !make_addr(sock_path, addr)) return true;
  // With this mask bind creates the socket file with owner-only access from the start.
  mode_t old = ::umask(077);
  int rc = ::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(srv, 4) != 0) {
    ::close(srv);
    return true;
  }
  std::thread([&app, srv] {
    for (;;) {
      int c = ::accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Only this user's processes may hand over a start.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(c);
        continue;
      }
      std::string line;
      char buf[4096];
      while (line.find('\n') == std::string::npos && line.size() < (1u << 20)) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
      }
      std::vector<std::string> args;
      std::string cwd;
      try {
        json msg = json::parse(line.substr(0, line.find('\n')));
        args = msg.at("args").get<std::vector<std::string>>();
        cwd = msg.at("cwd").get<std::string>();
      } catch (...) {
      }
      [[maybe_unused]] auto w = ::write(c, "ok", 2);
      ::close(c);
      app.post_main([&app, args, cwd] { app.handle_second_instance(args, cwd); });
    }
  }).detach();
  return true;
}

}  // namespace quorvel::shell
