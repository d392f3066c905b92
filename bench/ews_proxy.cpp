// Benchmark of the Exchange proxy against nginx on loopback (the fixture of
// the native tests, tests/fixtures/ews/ews.sh): requests per second over one
// kept connection and with a new connection for each request, and the peak
// resident memory after reading a 60 MiB body. Prints figures, asserts nothing.
//
//   quorvel-bench-ews SOURCE_DIR [REQUESTS]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "ews/proxy.h"

namespace asio = boost::asio;
using namespace quorvel::ews;

namespace {

// The address is zeroed, so the bind asks for port 0 and the kernel picks a free one, which
// getsockname reads back. The socket is closed again before the return: the number is known, not
// reserved.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A completed TCP connect is the whole probe; no TLS or HTTP is spoken. main polls it to learn
// that nginx listens.
bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Single quotes keep spaces and "$" literal in the shell line that main builds. The text itself
// must hold no single quote.
std::string q(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Aufruf: quorvel-bench-ews QUELLORDNER [ANFRAGEN]\n");
    return 2;
  }
  const std::string src = argv[1];
  const int requests = argc > 2 ? std::atoi(argv[2]) : 300;
  // mkdtemp overwrites the X characters in place, hence the writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-bench-ews-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string fixtures = src + "/tests/fixtures";
  uint16_t port = free_port(), unused = free_port();
  // "&&" stops the chain at the first failing step; the certificate folder made first is an
  // argument of the second.
  std::string prep = fixtures + "/mail/dovecot.sh pki " + q(dir + "/ca") + " && " + fixtures + "/ews/ews.sh pki " +
                     q(dir) + " " + q(dir + "/ca") + " && " + fixtures + "/ews/ews.sh nginx " + q(dir) + " " +
                     std::to_string(port) + " " + std::to_string(unused);
  if (std::system(prep.c_str()) != 0) return 1;
  {
    // nginx's "return 200" answers every target; the big body is a file it serves.
    std::ofstream big(dir + "/big.bin", std::ios::binary);
    // 1 << 20 is 1,048,576 bytes, so 60 chunks make 62,914,560, the size printed at the end when
    // the whole body arrives.
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 60; ++i) big << chunk;
  }
  std::string conf = dir + "/nginx.conf";
  std::string text;
  {
    std::ifstream in(conf);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The configuration must contain exactly this text: without it find gives npos and insert throws
  // std::out_of_range.
  size_t at = text.find("location / {");
  text.insert(at, "location = /big.bin { root " + dir + "; }\n    ");
  // The temporary stream is flushed and closed at the end of this statement, before nginx reads
  // the file.
  std::ofstream(conf) << text;
  ::setenv("SSL_CERT_FILE", (dir + "/ca/ca.pem").c_str(), 1);

  // Forked before the runner thread starts. The death signal survives the exec, so nginx ends even
  // when the benchmark dies early.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execlp("nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), "-e", (dir + "/error.log").c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // At most 200 pauses of 20 ms, about 4 seconds.
  for (int i = 0; i < 200 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  asio::io_context io;
  // Without the guard io.run() would return as soon as no request is pending.
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  ProxyOptions options;
  options.connect_to["ews.test:443"] = {"127.0.0.1", port};
  // Blocks the main thread until the runner thread has finished the coroutine, so requests run
  // strictly one after another.
  auto run = [&](EwsRequest r) {
    return asio::co_spawn(asio::make_strand(io), proxy_ews_request(std::move(r), options), asio::use_future).get();
  };
  EwsRequest r;
  r.url = "https://ews.test/EWS/Exchange.asmx";
  r.method = "POST";
  r.body = std::string(2000, 's');
  r.connection = "bench";

  for (bool reuse : {true, false}) {
    auto start = std::chrono::steady_clock::now();
    int ok = 0;
    for (int i = 0; i < requests; ++i) {
      // Same key as r.connection. The call lies inside the measured time.
      if (!reuse) ews_forget("bench");
      // Adds 1 for a response and 0 for an error; the printed rate divides all requests by the
      // time, answered or not.
      ok += std::holds_alternative<EwsResponse>(run(r));
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %8.0f Anfragen/s (%d von %d beantwortet)\n", reuse ? "mit gehaltener Verbindung" : "je Anfrage neu verbunden",
                requests / s, ok, requests);
  }
  // ru_maxrss is the peak of the whole process life and never falls, so the big body is read last
  // and compared with this earlier peak.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  EwsRequest big = r;
  big.method = "GET";
  big.body.reset();
  big.url = "https://ews.test/big.bin";
  auto start = std::chrono::steady_clock::now();
  auto result = run(big);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  size_t size = std::holds_alternative<EwsResponse>(result) ? std::get<EwsResponse>(result).body.size() : 0;
  std::printf("60-MiB-Antwort: %zu Bytes in %.2f s, Spitze des Arbeitsspeichers %ld MiB (vorher %ld MiB)\n", size, s,
              after.ru_maxrss / 1024, before.ru_maxrss / 1024);

  // The thread must be joined before io is destroyed, and nginx is reaped before its folder is
  // removed.
  work.reset();
  io.stop();
  runner.join();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
