#pragma once
// Loopback ports for tests and benchmarks: a free one to hand to a server,
// and whether one accepts connections yet.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <set>

namespace quorvel::test {

// A free loopback port for TCP (or, with SOCK_DGRAM, for UDP). ctest runs the
// tests in parallel processes, and every outgoing connection takes a port of
// the kernel's ephemeral range: a port from there can be gone again before
// the server it is meant for binds it. So the port is drawn at random from
// below that range (and above the end-to-end workers' blocks), where only
// explicit binds land; the kernel picks only when no draw is free.
inline uint16_t free_port(int type = SOCK_STREAM) {
  auto bound = [type](uint16_t port) -> uint16_t {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint16_t got = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      got = ntohs(a.sin_port);
    }
    ::close(fd);
    return got;
  };
  static std::minstd_rand draw(static_cast<unsigned>(::getpid()) * 7919u +
                               static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  static std::set<uint16_t> handed_out;  // never the same port twice in one process
  for (int i = 0; i < 64; ++i) {
    const auto port = static_cast<uint16_t>(22000 + draw() % 10000);
    if (!handed_out.insert(port).second) continue;
    if (bound(port) == port) return port;
  }
  return bound(0);
}

inline bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace quorvel::test
