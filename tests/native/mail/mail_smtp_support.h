/*
 * Runs a Python SMTP server as a child process and reads back what it stored. The constructor
 * picks three ports, forks and waits for a ready file. After that the results come through the
 * child's directory, which mails() and sessions() read afresh on each call. Callers of sink()
 * share one instance, and so one directory, within a process.
 */
#pragma once
// The SMTP sink of the mail tests (tests/fixtures/mail/smtp_sink.py, Debian's
// aiosmtpd on loopback): one per test process, started on first use.
#include <set>

#include <nlohmann/json.hpp>

#include "mail_support.h"

namespace mailtest {
using sink_json = nlohmann::ordered_json;

class SmtpSink {
 public:
  SmtpSink() : dir_(base_dir() + "/smtp-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++)) {
    // Made before the fork, so the child's own pki() calls find the finished paths and don't run
    // the fixture script again.
    pki();
    std::filesystem::create_directories(dir_);
    tls_ = free_port();
    // Nothing listens on the picked ports yet, so a repeated number is drawn again until all three
    // differ.
    do starttls_ = free_port(); while (starttls_ == tls_);
    do plain_ = free_port(); while (plain_ == tls_ || plain_ == starttls_);
    std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/mail/smtp_sink.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::string log = dir_ + "/sink.log";
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      std::vector<std::string> args{"/usr/bin/python3", script, dir_, pki().cert(), pki().key(),
                                    std::to_string(tls_), std::to_string(starttls_), std::to_string(plain_)};
      // The pointers refer into args, which must stay unchanged until execv; the null ends the
      // list.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    bool up = eventually([&] { return std::filesystem::exists(dir_ + "/ready"); }, 20s);
    if (!up) throw std::runtime_error("SMTP sink did not start: " + read_file(dir_ + "/sink.log"));
  }
  ~SmtpSink() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  uint16_t tls_port() const { return tls_; }
  uint16_t starttls_port() const { return starttls_; }
  uint16_t plain_port() const { return plain_; }

  struct Stored {
    sink_json meta;
    std::string bytes;
  };
  // Numbering starts at 1 and the first missing .json ends the list: with mail-1 and mail-3, only
  // mail-1 is returned.
  std::vector<Stored> mails() const {
    std::vector<Stored> out;
    for (int n = 1;; ++n) {
      std::string base = dir_ + "/mail-" + std::to_string(n);
      if (!std::filesystem::exists(base + ".json")) break;
      out.push_back({sink_json::parse(read_file(base + ".json")), read_file(base + ".eml")});
    }
    return out;
  }
  // Distinct SMTP sessions that reached EHLO.
  size_t sessions() const {
    std::set<std::string> ids;
    // Each entry is a port and an id; repeated ids count once, and a missing log gives 0.
    std::istringstream in(read_file(dir_ + "/sessions.log"));
    std::string port, id;
    while (in >> port >> id) ids.insert(id);
    return ids.size();
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string dir_;
  uint16_t tls_ = 0, starttls_ = 0, plain_ = 0;
  pid_t pid_ = -1;
};

inline SmtpSink& sink() {
  static SmtpSink* s = new SmtpSink();  // ends with the process (PDEATHSIG)
  return *s;
}

}  // namespace mailtest
