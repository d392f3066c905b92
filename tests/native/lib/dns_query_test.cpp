// dns_query against a private dnsmasq on loopback (tests/fixtures/dns/dnsmasq.sh),
// reached through QUORVEL_DNS_SERVER; the machine's own resolver is never asked.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/dns_query.h"
#include "ports.h"
#include "test_support.h"

namespace quorvel {
namespace {
using shell::Answer;
using shell::json;
using namespace std::chrono_literals;

// One dnsmasq for the whole test program.
class Resolver {
 public:
  Resolver() {
    port_ = test::free_port(SOCK_DGRAM);
    std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/dns/dnsmasq.sh";
    std::string port = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execlp("bash", "bash", script.c_str(), port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    address_ = "127.0.0.1:" + port;
    ::setenv("QUORVEL_DNS_SERVER", address_.c_str(), 1);
    auto until = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < until) {
      if (!dns_lookup("quorvel.test", 15).empty()) return;
      std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("dnsmasq did not answer on " + address_);
  }
  ~Resolver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string address_;
};

Resolver& resolver() {
  static Resolver r;
  return r;
}

class DnsQuery : public testing::Test {
 protected:
  void SetUp() override { ::setenv("QUORVEL_DNS_SERVER", resolver().address().c_str(), 1); }
  Answer query(const json& args) { return test::call(*app, "dns_query", args); }
  std::unique_ptr<shell::App> app = test::make_test_app();
};

TEST_F(DnsQuery, AnswersMxSrvAndTxtRecordsAsDnsRecords) {
  Answer mx = query({{"name", "quorvel.test"}, {"kind", "MX"}});
  ASSERT_EQ(mx.kind, Answer::Kind::Json) << mx.value.dump();
  // The resolver's order is kept (dnsmasq's own order is its business); the
  // members come in the record's order.
  json sorted = mx.value;
  std::sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) { return a["priority"] < b["priority"]; });
  EXPECT_EQ(sorted.dump(),
            R"([{"name":"mx1.quorvel.test","priority":10,"weight":0,"port":0},)"
            R"({"name":"mx2.quorvel.test","priority":20,"weight":0,"port":0}])");

  Answer srv = query({{"name", "_imaps._tcp.quorvel.test"}, {"kind", "SRV"}});
  ASSERT_EQ(srv.kind, Answer::Kind::Json);
  EXPECT_EQ(srv.value, json::parse(R"([{"name":"imap.quorvel.test","priority":0,"weight":5,"port":993}])"));

  Answer txt = query({{"name", "quorvel.test"}, {"kind", "TXT"}});
  EXPECT_EQ(txt.value, json::parse(R"([{"name":"v=spf1 -all","priority":0,"weight":0,"port":0}])"));
  // A record of several strings comes back as one text.
  Answer split = query({{"name", "_caldavs._tcp.quorvel.test"}, {"kind", "TXT"}});
  EXPECT_EQ(split.value, json::parse(R"([{"name":"teil-einsteil-zwei","priority":0,"weight":0,"port":0}])"));
}

TEST_F(DnsQuery, FailedLookupsAnswerAnEmptyList) {
  struct Case {
    const char* name;
    const char* kind;
  };
  for (Case c : {Case{"nichtda.quorvel.test", "MX"},          // name does not exist
                 Case{"mx1.quorvel.test", "MX"},              // name exists, no record of the type
                 Case{"_submission._tcp.quorvel.test", "TXT"},
                 Case{"..quorvel.test.", "SRV"}}) {           // accepted by the check, refused by the resolver
    Answer a = query({{"name", c.name}, {"kind", c.kind}});
    ASSERT_EQ(a.kind, Answer::Kind::Json) << c.name;
    EXPECT_EQ(a.value, json::array()) << c.name;
  }
}

TEST_F(DnsQuery, BadNamesAndKindsAreRejectedWithTheirTexts) {
  struct Case {
    std::string name;
    std::string kind;
    const char* error;
  };
  std::vector<Case> cases{
      {"", "MX", "Ungültiger Name"},
      {std::string(254, 'a'), "MX", "Ungültiger Name"},
      {"mail server.de", "MX", "Ungültiger Name"},
      {"müller.de", "MX", "Ungültiger Name"},
      {"a@b.de", "TXT", "Ungültiger Name"},
      {"bad name", "AAAA", "Ungültiger Name"},  // the name is checked first
      {"quorvel.test", "mx", "Unbekannte Abfrage"},
      {"quorvel.test", "A", "Unbekannte Abfrage"},
      {"quorvel.test", "", "Unbekannte Abfrage"},
      {"quorvel.test", "MX ", "Unbekannte Abfrage"},
  };
  for (const auto& c : cases) {
    Answer a = query({{"name", c.name}, {"kind", c.kind}});
    ASSERT_EQ(a.kind, Answer::Kind::Reject) << c.name << " " << c.kind;
    EXPECT_EQ(a.value, json(c.error)) << c.name << " " << c.kind;
  }
  // 253 bytes is still a name; it is simply not found.
  Answer longest = query({{"name", std::string(249, 'a') + ".de"}, {"kind", "MX"}});
  EXPECT_EQ(longest.kind, Answer::Kind::Json);
}

TEST_F(DnsQuery, AnUnreadableServerOverrideAsksNobody) {
  for (const char* value : {"127.0.0.1:", "localhost:53", "127.0.0.1:70000", "::1"}) {
    ::setenv("QUORVEL_DNS_SERVER", value, 1);
    Answer a = query({{"name", "quorvel.test"}, {"kind", "MX"}});
    ASSERT_EQ(a.kind, Answer::Kind::Json) << value;
    EXPECT_EQ(a.value, json::array()) << value;
  }
}

// A resolver answer built by hand: a CNAME before the MX record (skipped), a
// name compressed by a pointer, and a TXT string that is no valid UTF-8.
TEST(DnsAnswerParser, SkipsOtherTypesFollowsPointersAndRepairsText) {
  std::vector<unsigned char> msg{
      0x12, 0x34, 0x81, 0x80, 0, 1, 0, 3, 0, 0, 0, 0,                          // header: 1 question, 3 answers
      3, 'w', 'w', 'w', 2, 'd', 'e', 0, 0, 15, 0, 1,                           // question www.de MX (name at 12)
      0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 5, 2, 'm', 'x', 0xC0, 16,         // CNAME www.de -> mx.de
      0xC0, 12, 0, 15, 0, 1, 0, 0, 0, 60, 0, 4, 0, 7, 0xC0, 16,               // MX 7 de. (pointer to "de")
      0xC0, 12, 0, 16, 0, 1, 0, 0, 0, 60, 0, 6, 2, 'a', 0xFF, 2, 0xC3, 0xA4,  // TXT "a\xFF" "ä"
  };
  auto mx = parse_dns_answer(msg.data(), static_cast<int>(msg.size()), 15);
  ASSERT_EQ(mx.size(), 1u);
  EXPECT_EQ(mx[0].name, "de");
  EXPECT_EQ(mx[0].priority, 7);
  auto txt = parse_dns_answer(msg.data(), static_cast<int>(msg.size()), 16);
  ASSERT_EQ(txt.size(), 1u);
  EXPECT_EQ(txt[0].name, "a\xEF\xBF\xBD\xC3\xA4");
  // A message cut short gives what could be read, never a crash.
  for (size_t cut = 0; cut < msg.size(); ++cut) parse_dns_answer(msg.data(), static_cast<int>(cut), 16);
}

}  // namespace
}  // namespace quorvel
