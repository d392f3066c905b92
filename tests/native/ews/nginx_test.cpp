// The Exchange proxy against a real HTTP/1.1 server: nginx with a private
// configuration on 127.0.0.1 (tests/fixtures/ews/ews.sh), one listener with
// a certificate of the per-run test CA for "ews.test" and one with a
// self-signed certificate. Certificate pinning, kept-alive connections as
// nginx counts them, and the command line end to end, also against
// `openssl s_server`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ews_support.h"
#include "test_support.h"

namespace {
using namespace ewstest;
using mailtest::shell_quote;
using testing::HasSubstr;
using testing::StartsWith;

std::string fixture() { return std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/ews/ews.sh"; }

// Returns only what the command wrote to standard output. The exit status is not passed on, so a
// caller has to judge the text, as the length check on the fingerprint does.
std::string command_output(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A child process that dies with the test process.
pid_t start_child(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  // The child never leaves this block: execvp replaces it, or _exit ends it without running the
  // exit handlers it inherited from the test process.
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Input and output go to the null device; standard error stays connected, so complaints of the
    // child remain visible.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The parent gets a pid even when the program could not be started, so callers poll the port to
  // learn whether it is up.
  return pid;
}

void stop_child(pid_t pid) {
  // kill() takes 0 and negative numbers as process groups, and -1 as every process it may signal.
  // A failed fork and an unset pid_ both give -1.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waiting collects the child, so no zombie stays behind and it has really ended when this
  // returns.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

class Nginx {
 public:
  Nginx() : dir_(mailtest::base_dir() + "/nginx") {
    const auto& ca = mailtest::pki();
    // Nothing is bound to the port yet, so the next call may return the same number; the loop
    // below asks again until the two differ.
    trusted_ = mailtest::free_port();
    self_ = mailtest::free_port();
    while (self_ == trusted_) self_ = mailtest::free_port();
    // The certificates are made first and the configuration second; && skips the second step when
    // the first fails, and the status check then covers both.
    std::string prep = fixture() + " pki " + shell_quote(dir_) + " " + shell_quote(ca.dir) + " && " + fixture() +
                       " nginx " + shell_quote(dir_) + " " + std::to_string(trusted_) + " " + std::to_string(self_);
    if (std::system(prep.c_str()) != 0) throw std::runtime_error("nginx fixture failed");
    // With -e the start-up errors go to a file as well, and the exception below quotes that file.
    pid_ = start_child({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log"});
    // Both listeners have to accept, because the tests use either one without waiting again.
    bool up = mailtest::eventually([&] { return quorvel::test::accepts(trusted_) && quorvel::test::accepts(self_); });
    if (!up) throw std::runtime_error("nginx did not start: " + mailtest::read_file(dir_ + "/error.log"));
  }
  ~Nginx() { stop_child(pid_); }
  uint16_t trusted() const { return trusted_; }
  uint16_t self_signed() const { return self_; }
  std::string self_pem() const { return dir_ + "/self.pem"; }
  std::string self_key() const { return dir_ + "/self.key"; }
  // What `openssl x509 -fingerprint -sha256` says of the self-signed certificate.
  std::string self_fingerprint() const {
    std::string out = command_output("openssl x509 -noout -fingerprint -sha256 -in " + shell_quote(self_pem()));
    // Keeps the text after the first equals sign, that is, the colon-separated digits without
    // their label.
    out = out.substr(out.find('=') + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The access log line of a request target: {connection, request number on it}.
  std::optional<std::pair<long, long>> logged(const std::string& target) {
    std::optional<std::pair<long, long>> found;
    // nginx logs a request once it has finished with it, which can be after the client has read
    // the answer, so the file is read again until the line appears.
    mailtest::eventually([&] {
      std::istringstream in(mailtest::read_file(dir_ + "/access.log"));
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream words(line);
        long conn = 0, number = 0;
        std::string method, uri;
        words >> conn >> number >> method >> uri;
        // A later line with the same target replaces an earlier one, so the result is unambiguous
        // only for targets requested once.
        if (uri == target) found = std::make_pair(conn, number);
      }
      return found.has_value();
    });
    return found;
  }
  // ews.test:443 reaches the self-signed listener, ews.test:8443 the trusted one.
  std::string connect_to() const {
    return "ews.test:443=127.0.0.1:" + std::to_string(self_) + ",ews.test:8443=127.0.0.1:" + std::to_string(trusted_);
  }
  ProxyOptions options() const {
    ProxyOptions o;
    // Goes through the parser for the same text that the tool gets in QUORVEL_EWS_CONNECT_TO, so
    // both kinds of test share one routing.
    o.connect_to = quorvel::ews::parse_connect_to(connect_to());
    return o;
  }

 private:
  std::string dir_;
  uint16_t trusted_ = 0, self_ = 0;
  pid_t pid_ = -1;
};

Nginx& nginx() {
  // Built by the first test that asks, and stopped by its destructor when the process exits
  // normally.
  static Nginx n;
  return n;
}

EwsRequest pinned(const std::string& url, const std::string& key, std::optional<std::string> pin) {
  EwsRequest r = get(url, key);
  r.pin = std::move(pin);
  return r;
}

TEST(EwsNginx, APinAddsTrustForExactlyThatCertificate) {
  auto& server = nginx();
  const std::string fp = server.self_fingerprint();
  // 32 bytes of two digits each and 31 colons between them make 95 characters.
  ASSERT_EQ(fp.size(), 95u);
  std::string hex;
  for (char c : fp)
    if (c != ':') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string self = "https://ews.test/EWS/Exchange.asmx", trusted = "https://ews.test:8443/EWS/Exchange.asmx";
  // Well formed as a pin, so the refusal below comes from the comparison and not from parsing.
  const std::string wrong(64, 'a');

  auto refused = proxy(pinned(self, "pin-none", std::nullopt), server.options());
  ASSERT_NE(error(refused), nullptr);
  EXPECT_EQ(error(refused)->status, 502);
  EXPECT_EQ(error(refused)->kind, "tls");
  EXPECT_THAT(error(refused)->message, StartsWith("Das Zertifikat von ews.test ist nicht vertrauenswürdig ("));
  EXPECT_EQ(error(refused)->fingerprint, fp);

  auto wrong_pin = proxy(pinned(self, "pin-wrong", wrong), server.options());
  ASSERT_NE(error(wrong_pin), nullptr);
  EXPECT_EQ(error(wrong_pin)->kind, "tls");
  // The error names the certificate the server presented, not the pin that was asked for.
  EXPECT_EQ(error(wrong_pin)->fingerprint, fp);

  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> pin;
  };
  // The first two need the pin, since the certificate is self-signed. The last two show that a pin
  // only adds trust: a certificate of the test CA passes even with a pin that does not match.
  const Case accepted[] = {
      {"colon form of the fingerprint", self, fp},
      {"64 hex digits in lower case", self, hex},
      {"a wrong pin on a trusted certificate", trusted, wrong},
      {"no pin on a trusted certificate", trusted, std::nullopt},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.what);
    // A key for each case gives it a handshake of its own, so no case passes on a connection that
    // an earlier one opened.
    auto r = proxy(pinned(c.url, std::string("pin-") + c.what, c.pin), server.options());
    ASSERT_NE(answer(r), nullptr) << message(r);
    EXPECT_EQ(answer(r)->status, 200);
    EXPECT_EQ(answer(r)->body, "ews ok\n");
  }
}

TEST(EwsNginx, RequestsOfOneKeyShareOneConnection) {
  auto& server = nginx();
  auto send = [&](const std::string& target, const std::string& key, std::optional<std::string> pin = {}) {
    auto r = proxy(pinned("https://ews.test:8443" + target, key, std::move(pin)), server.options());
    EXPECT_NE(answer(r), nullptr) << message(r);
  };
  send("/one", "acct");
  send("/two", "acct");
  send("/three", "acct");
  send("/parallel", "acct#1");
  // The key of the first three requests with a different pin text: the connection must not be
  // shared, although this certificate needs no pin.
  send("/four", "acct", "another pin text");
  auto one = server.logged("/one"), two = server.logged("/two"), three = server.logged("/three");
  auto parallel = server.logged("/parallel"), four = server.logged("/four");
  ASSERT_TRUE(one && two && three && parallel && four);
  EXPECT_EQ(two->first, one->first);
  EXPECT_EQ(three->first, one->first);
  // nginx counts requests from 1 on each connection, so 1, 2, 3 on one connection number proves
  // that it was kept.
  EXPECT_EQ(one->second, 1);
  EXPECT_EQ(two->second, 2);
  EXPECT_EQ(three->second, 3);
  EXPECT_NE(parallel->first, one->first);
  EXPECT_EQ(parallel->second, 1);
  EXPECT_NE(four->first, one->first);
  EXPECT_EQ(four->second, 1);
}

TEST(EwsNginx, InvokeToolEndToEnd) {
  auto& server = nginx();
  // The tool is a process of its own, so the test CA and the routing reach it through the
  // environment.
  const std::string env = "QUORVEL_TEST_HOOKS=1 SSL_CERT_FILE=" + shell_quote(mailtest::pki().ca()) +
                          " QUORVEL_EWS_CONNECT_TO=" + shell_quote(server.connect_to());
  auto ok = quorvel::test::run_invoke(
      R"(ews_http '{"request":{"url":"https://ews.test:8443/EWS/Exchange.asmx","method":"POST","body":"<x/>"}}')",
      env);
  EXPECT_EQ(ok.status, 0) << ok.err;
  // The ordered variant keeps the keys as written, which the check for "status" as the first key
  // relies on.
  auto answer_json = nlohmann::ordered_json::parse(ok.out);
  EXPECT_EQ(answer_json["status"], 200);
  EXPECT_EQ(answer_json["body"], "ews ok\n");
  EXPECT_EQ(answer_json["headers"]["content-type"], "text/plain");
  EXPECT_EQ(answer_json.begin().key(), "status");

  // openssl s_server with the self-signed certificate, reached as ews.test:8443.
  uint16_t port = mailtest::free_port();
  pid_t s_server = start_child({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                                "-cert", server.self_pem(), "-key", server.self_key()});
  ASSERT_TRUE(mailtest::eventually([&] { return quorvel::test::accepts(port); }));
  // The same name and port as before now lead to the self-signed certificate, and no pin is given.
  const std::string env2 = "QUORVEL_TEST_HOOKS=1 SSL_CERT_FILE=" + shell_quote(mailtest::pki().ca()) +
                           " QUORVEL_EWS_CONNECT_TO=ews.test:8443=127.0.0.1:" + std::to_string(port);
  auto refused = quorvel::test::run_invoke(
      R"(ews_http '{"request":{"url":"https://ews.test:8443/","method":"GET"}}')", env2);
  // Stopped before the checks, so a failing one does not leave the server running.
  stop_child(s_server);
  EXPECT_EQ(refused.status, 1);
  // A refusal leaves standard output empty and puts its JSON on standard error, with exit status
  // 1.
  EXPECT_EQ(refused.out, "");
  auto rejection = nlohmann::ordered_json::parse(refused.err);
  EXPECT_EQ(rejection["status"], 502);
  EXPECT_EQ(rejection["kind"], "tls");
  EXPECT_EQ(rejection["fingerprint"], server.self_fingerprint());
  EXPECT_THAT(rejection["message"].get<std::string>(), HasSubstr("ews.test"));
}

}  // namespace
