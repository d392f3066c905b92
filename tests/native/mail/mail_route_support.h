#pragma once
// Helpers of the route tests: a second IMAP connection of our own to seed and
// change a Dovecot mailbox behind the routes' back, the routes through the
// real dispatcher, and Dovecot's rawlog of what the routes sent.
#include <filesystem>

#include "mail/routes/delta.h"
#include "mail/routes/folders.h"
#include "mail/imap/client.h"
#include "mail_support.h"

namespace mailtest {
using quorvel::mail::json;

inline quorvel::mail::RouteOutcome route(const std::string& name, const json& body,
                                         const quorvel::mail::Account& a) {
  return run(quorvel::mail::dispatch_route(name, body, a));
}

// A logged-in connection outside the pool, playing "another mail program".
class OtherClient {
 public:
  explicit OtherClient(const quorvel::mail::Account& a) {
    auto made = run(quorvel::mail::connect_session(a));
    if (!made.ok()) throw std::runtime_error("second client: " + made.error.message);
    session_ = std::move(*made.value);
  }
  ~OtherClient() {
    if (session_ && session_->client) session_->client->close();
  }
  quorvel::mail::imap::CommandResult cmd(const std::string& line, std::vector<std::string> collect = {}) {
    std::vector<quorvel::mail::imap::Arg> parts{quorvel::mail::imap::raw(line)};
    return send(std::move(parts), std::move(collect));
  }
  quorvel::mail::imap::CommandResult send(std::vector<quorvel::mail::imap::Arg> parts,
                                          std::vector<std::string> collect = {}) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    return run(session_->client->command(std::move(parts), deadline, std::move(collect)));
  }
  // One APPEND of many messages (MULTIAPPEND), `first` to `first + count - 1` in the subjects.
  void append(const std::string& mailbox, int first, int count, const std::string& flags = "") {
    std::vector<quorvel::mail::imap::Arg> parts{quorvel::mail::imap::raw("APPEND " + mailbox)};
    for (int n = first; n < first + count; ++n) {
      if (!flags.empty()) parts.push_back(quorvel::mail::imap::raw(flags));
      parts.push_back(quorvel::mail::imap::literal(message(n)));
    }
    send(std::move(parts));
  }
  quorvel::mail::MailSession& session() { return *session_; }
  static std::string message(int n) {
    return "From: Absender <absender@example.test>\r\nTo: alice@example.test\r\nSubject: Nachricht " +
           std::to_string(n) + "\r\nMessage-ID: <m" + std::to_string(n) +
           "@example.test>\r\nDate: Tue, 5 Mar 2024 14:07:09 +0000\r\n\r\nText " + std::to_string(n) + "\r\n";
  }

 private:
  std::unique_ptr<quorvel::mail::MailSession> session_;
};

// Everything the server's sessions have received so far (all rawlog .in files).
inline std::string rawlog_in(const Dovecot& d) {
  std::string all;
  std::error_code ec;
  for (auto& f : std::filesystem::directory_iterator(d.dir() + "/rawlog", ec))
    if (f.path().extension() == ".in") all += read_file(f.path().string());
  return all;
}

// The UIDs of a delta answer's upserted list, in order.
inline std::vector<uint32_t> upserted_uids(const json& answer) {
  std::vector<uint32_t> out;
  for (auto& m : answer["upserted"]) out.push_back(m["uid"].get<uint32_t>());
  return out;
}
inline std::vector<uint32_t> removed_uids(const json& answer) {
  std::vector<uint32_t> out;
  for (auto& u : answer["removed"]) out.push_back(u.get<uint32_t>());
  return out;
}
inline std::vector<uint32_t> range_down(uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  for (uint32_t u = from; u >= to && u > 0; --u) out.push_back(u);
  return out;
}

}  // namespace mailtest
