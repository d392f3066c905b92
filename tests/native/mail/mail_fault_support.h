#pragma once
// The fault proxy of the mail tests (tests/fixtures/mail/fault_proxy.py)
// between the routes and a server, and the small looks at Dovecot that the
// fault tests share: one fault at a time, set through the proxy's standard
// input, and the messages of a folder by Message-ID as another client sees
// them.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail_route_support.h"

namespace mailtest {

// A message that the server's own delivery would store (not one of ours).
inline std::string mail_with_id(const std::string& id) {
  return "From: Absender <absender@example.test>\r\nTo: alice@example.test\r\nSubject: Neu " + id +
         "\r\nMessage-ID: <" + id + "@example.test>\r\n\r\nText\r\n";
}

// UIDs of the folder's messages with that Message-ID, seen by another connection.
inline std::vector<uint32_t> uids_of(OtherClient& other, const std::string& folder, const std::string& id) {
  other.cmd("SELECT \"" + folder + "\"");
  auto r = other.cmd("UID SEARCH HEADER Message-ID \"<" + id + "@example.test>\"", {"SEARCH"});
  std::vector<uint32_t> out;
  for (auto& u : r.untagged)
    if (auto s = quorvel::mail::imap::read_search(u)) out.insert(out.end(), s->numbers.begin(), s->numbers.end());
  return out;
}

// tests/fixtures/mail/fault_proxy.py between the program and a server: TLS
// on both sides, one fault at a time, set through its standard input.
class FaultProxy {
 public:
  FaultProxy(const std::string& proto, uint16_t upstream) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/mail/fault_proxy.py";
      std::string port = std::to_string(upstream);
      ::execl("/usr/bin/python3", "python3", script.c_str(), proto.c_str(), port.c_str(), pki().cert().c_str(),
              pki().key().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    port_ = static_cast<uint16_t>(std::stoi(line()));
  }
  ~FaultProxy() {
    std::fclose(to_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(from_);
  }
  uint16_t port() const { return port_; }
  void set(const std::string& fault) {
    std::fprintf(to_, "%s\n", fault.c_str());
    std::fflush(to_);
    if (line() != "ok") throw std::runtime_error("proxy refused " + fault);
  }
  // Whether the fault set last has fired.
  bool fired() { return count().find("fired") != std::string::npos; }
  // The steps the last connection has made so far.
  int steps() { return std::stoi(count()); }

 private:
  std::string count() {
    std::fprintf(to_, "count\n");
    std::fflush(to_);
    return line();
  }
  std::string line() {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, from_)) throw std::runtime_error("proxy ended");
    std::string l = buf;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return l;
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace mailtest
