// The Exchange proxy's own rules, without a server: the URL reader, the
// refusals before any network step, the request head, the pin rule, doubled
// argument keys, and the pool's pruning, forgetting and poisoning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ews/request.h"
#include "ews/url.h"
#include "ews_support.h"

namespace {
using namespace ewstest;
using quorvel::ews::ParsedUrl;
using quorvel::ews::parse_url;

// Tests the building blocks of a proxy request one by one, mostly as tables of input and expected
// result. parse_url turns the address into the parts that build_request_head writes out, and the
// refusal table sends bad requests through the complete proxy to show that they stop before a
// connection is tried. Pins and doubled keys are checked as plain functions. The pool tests work
// on one pool shared by the whole process, so they empty it first and count entries exactly, and
// the test that ruins the pool runs in a child process.
TEST(EwsUrl, FollowsTheUrlStandardForHttpsAddresses) {
  struct Case {
    const char* input;
    std::string host;
    // Empty when the address has no port and also when it names 443, the default of https.
    std::optional<uint16_t> port;
    std::string path;
    // No question mark gives nullopt, a question mark with nothing after it gives an empty string;
    // the request target keeps that difference.
    std::optional<std::string> query;
    // Set when a user name or a password is present; a lone @ in front of the host does not count.
    bool credentials = false;
  };
  const Case cases[] = {
      {"https://ews.test/EWS/Exchange.asmx", "ews.test", std::nullopt, "/EWS/Exchange.asmx", std::nullopt},
      {"HTTPS://EWS.Test:443/a", "ews.test", std::nullopt, "/a", std::nullopt},
      {"https://ews.test:8443/a?x=1&y#frag", "ews.test", 8443, "/a", "x=1&y"},
      {"https://ews.test/a?", "ews.test", std::nullopt, "/a", ""},
      {"https://ews.test", "ews.test", std::nullopt, "/", std::nullopt},
      {"https://ews.test#only", "ews.test", std::nullopt, "/", std::nullopt},
      {" https://ews.test/a\tb\n ", "ews.test", std::nullopt, "/ab", std::nullopt},
      {"https:\\\\ews.test\\a\\b", "ews.test", std::nullopt, "/a/b", std::nullopt},
      {"https:ews.test/a", "ews.test", std::nullopt, "/a", std::nullopt},
      {"https://ews.test/a/../b/./c/%2e%2E/d", "ews.test", std::nullopt, "/b/d", std::nullopt},
      {"https://ews.test/a/..", "ews.test", std::nullopt, "/", std::nullopt},
      {"https://ews.test/a b\"<{ä?q r'\"", "ews.test", std::nullopt, "/a%20b%22%3C%7B%C3%A4", "q%20r%27%22"},
      {"https://ews.test/%zz%41", "ews.test", std::nullopt, "/%zz%41", std::nullopt},
      {"https://Bücher.Example/", "xn--bcher-kva.example", std::nullopt, "/", std::nullopt},
      {"https://fa\xc3\x9f.de/", "xn--fa-hia.de", std::nullopt, "/", std::nullopt},
      {"https://ex%41mple.com/", "example.com", std::nullopt, "/", std::nullopt},
      {"https://0x7f.1/", "127.0.0.1", std::nullopt, "/", std::nullopt},
      {"https://3232235777/", "192.168.1.1", std::nullopt, "/", std::nullopt},
      {"https://1.2.3.4./", "1.2.3.4", std::nullopt, "/", std::nullopt},
      {"https://[0:0::1]:8443/", "[::1]", 8443, "/", std::nullopt},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]", std::nullopt, "/", std::nullopt},
      {"https://u:p@ews.test/", "ews.test", std::nullopt, "/", std::nullopt, true},
      {"https://:p@ews.test/", "ews.test", std::nullopt, "/", std::nullopt, true},
      {"https://@ews.test/", "ews.test", std::nullopt, "/", std::nullopt, false},
      {"https://a@b@ews.test/", "ews.test", std::nullopt, "/", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = parse_url(c.input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->credentials, c.credentials);
  }
  // Some sit just past a limit: 0x100000000 needs 33 bits, 256 does not fit a byte, and 99999 is
  // above the highest port 65535. Others fail on the host, such as a%2fb, which decodes to a
  // slash, or u@ with nothing behind it.
  for (const char* failing : {"ews.test/EWS", "/EWS", "https://", "https://ews.test:99999/",
                              "https://ews.test:8o/", "https://ews .test/", "https://[::1/", "https://[::g]/",
                              "https://1.2.3.4.5/", "https://256.1.1.1/", "https://0x100000000/",
                              "https://xn--zz.de/", "https://a%2fb/", "https://u@/", "http://"}) {
    SCOPED_TRACE(failing);
    EXPECT_FALSE(parse_url(failing).has_value());
  }
}

TEST(EwsProxy, RefusesBadRequestsBeforeAnyNetworkStep) {
  struct Case {
    const char* url;
    const char* method;
    const char* message;
  };
  const Case cases[] = {
      {"http://ews.test/EWS/Exchange.asmx", "POST", "Exchange-Server muss mit https:// erreichbar sein"},
      {"https://u:p@ews.test/", "POST", "Exchange-Server muss mit https:// erreichbar sein"},
      {"mailto:someone@ews.test", "POST", "Exchange-Server muss mit https:// erreichbar sein"},
      {"ews.test/EWS/Exchange.asmx", "POST", "Ungültige Adresse"},
      {"https://ews.test:99999/", "POST", "Ungültige Adresse"},
      {"http://", "POST", "Ungültige Adresse"},
      {"https://ews.test:444/", "POST", "Port nicht erlaubt"},
      {"https://ews.test:80/", "GET", "Port nicht erlaubt"},
      {"https://ews.test/", "post", "Methode nicht erlaubt"},
      {"https://ews.test/", "PUT", "Methode nicht erlaubt"},
      {"https://a*b.test/", "POST", "Ungültiger Servername"},
      {"https://-a.test/", "POST", "Ungültiger Servername"},
  };
  // Every host is routed to a port that nobody listens on: a refusal that
  // tried the network would say "nicht erreichbar" instead.
  ProxyOptions nowhere;
  // The port was free a moment ago and nothing listens on it, so a connection attempt is refused
  // at once.
  uint16_t closed = mailtest::free_port();
  for (const char* h : {"ews.test", "a*b.test", "-a.test"})
    for (const char* p : {":443", ":8443"}) nowhere.connect_to[std::string(h) + p] = {"127.0.0.1", closed};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EwsRequest r;
    r.url = c.url;
    r.method = c.method;
    auto result = proxy(r, nowhere);
    ASSERT_NE(error(result), nullptr);
    EXPECT_EQ(error(result)->status, 400);
    EXPECT_EQ(error(result)->kind, "bad");
    EXPECT_EQ(error(result)->message, c.message);
  }
  // The counterpart to the table: a valid request with the same routing does reach the network
  // step and fails there with 502 and "connect", not with 400 and "bad".
  EwsRequest unreachable = get("https://ews.test/");
  auto result = proxy(unreachable, nowhere);
  EXPECT_EQ(message(result), "Exchange-Server nicht erreichbar (connection refused)");
  EXPECT_EQ(error(result)->kind, "connect");
  EXPECT_EQ(error(result)->status, 502);
}

TEST(EwsProxy, WritesTheRequestHeadLineByLine) {
  using quorvel::ews::build_request_head;
  struct Case {
    const char* url;
    const char* method;
    // Only the length of the body goes into the head; the body itself is not part of it.
    size_t body;
    std::map<std::string, std::string> headers;
    std::string head;
  };
  // In the last case the caller's Host, Connection, Content-Length and Transfer-Encoding are left
  // out whatever their case, and a header with a line break in name or value, or a colon in its
  // name, is dropped whole and not shortened. What remains follows the fixed lines in the order of
  // the map. The caller's User-Agent comes in addition to the built-in one.
  const Case cases[] = {
      {"https://ews.test/EWS/Exchange.asmx", "POST", 12, {},
       "POST /EWS/Exchange.asmx HTTP/1.1\r\nHost: ews.test\r\nContent-Length: 12\r\nConnection: keep-alive\r\n"
       "User-Agent: Quorvel.app\r\n\r\n"},
      {"https://ews.test:443/a?", "GET", 0, {},
       "GET /a? HTTP/1.1\r\nHost: ews.test\r\nContent-Length: 0\r\nConnection: keep-alive\r\n"
       "User-Agent: Quorvel.app\r\n\r\n"},
      {"https://EWS.test:8443?q=1#f", "GET", 0, {},
       "GET /?q=1 HTTP/1.1\r\nHost: ews.test:8443\r\nContent-Length: 0\r\nConnection: keep-alive\r\n"
       "User-Agent: Quorvel.app\r\n\r\n"},
      {"https://ews.test/",
       "POST",
       3,
       {{"HOST", "evil"},
        {"connection", "close"},
        {"Content-Length", "99"},
        {"Transfer-ENCODING", "chunked"},
        {"X-Split", "a\r\nInjected: 1"},
        {"X-Lf", "a\nb"},
        {"Bad:Name", "v"},
        {"Bad\rName", "v"},
        {"Authorization", "Basic eDp5"},
        {"User-Agent", "Mine"}},
       "POST / HTTP/1.1\r\nHost: ews.test\r\nContent-Length: 3\r\nConnection: keep-alive\r\n"
       "User-Agent: Quorvel.app\r\nAuthorization: Basic eDp5\r\nUser-Agent: Mine\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parse_url(c.url);
    ASSERT_TRUE(u.has_value());
    // The parsed port is empty for 443, so the default is filled in here; the expected Host line
    // names the port only for 8443.
    EXPECT_EQ(build_request_head(c.method, *u, u->port.value_or(443), c.body, c.headers), c.head);
  }
}

TEST(EwsProxy, ReadsPinsAsSixtyFourHexDigits) {
  using quorvel::ews::fingerprint_text;
  using quorvel::ews::parse_certificate_pin;
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  std::string colon;
  // Puts a colon before each pair but the first and keeps the mixed case of hex, while
  // fingerprint_text below writes capitals only.
  for (size_t i = 0; i < hex.size(); i += 2) colon += (i ? ":" : "") + hex.substr(i, 2);
  auto pin = parse_certificate_pin(hex);
  ASSERT_TRUE(pin.has_value());
  EXPECT_EQ((*pin)[1], 0x11);
  EXPECT_EQ((*pin)[31], 0xFF);
  const std::string upper = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:"
                            "CC:DD:EE:FF";
  EXPECT_EQ(fingerprint_text(*pin), upper);
  EXPECT_EQ(upper.size(), 95u);
  struct Case {
    std::string text;
    bool pin;
  };
  // Characters that are no hex digits are skipped and the rest must be exactly 64 digits. So "
  // pin: " in front does no harm, since none of its letters is a hex digit, while 63 or 65 digits
  // give no pin.
  const Case cases[] = {{colon, true},          {upper, true},        {" pin: " + hex + " ", true},
                        {hex.substr(1), false}, {hex + "0", false},   {"", false},
                        {"zz" + hex, true},     {"xyz", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parse_certificate_pin(c.text);
    EXPECT_EQ(p.has_value(), c.pin);
    // Every accepted spelling has to give the same 32 bytes.
    if (p) EXPECT_EQ(*p, *pin);
  }
}

TEST(EwsProxy, FindsDoubledKeysOfTheRequest) {
  using quorvel::ews::doubled_key;
  struct Case {
    const char* text;
    std::optional<std::string> doubled;
  };
  // A double counts at any depth inside "request", also within arrays, and for "request" itself,
  // but not for other keys beside it. Keys are compared with their case, and the same key in two
  // sibling objects is no double. Text that is not JSON gives no result.
  const Case cases[] = {
      {R"({"request":{"url":"https://a/","method":"GET"}})", std::nullopt},
      {R"({"request":{"url":"https://a/","url":"https://b/"}})", "url"},
      {R"({"request":{"headers":{"A":"1","A":"2"}}})", "A"},
      {R"({"request":{"headers":{"A":"1","a":"2"}}})", std::nullopt},
      {R"({"request":{"url":"x"},"request":{"url":"y"}})", "request"},
      {R"({"request":{"x":{"k":1},"y":[{"k":1},{"k":2}]}})", std::nullopt},
      {R"({"request":{},"other":1,"other":2})", std::nullopt},
      {R"({"request":{"x":[{"k":1,"k":2}]}})", "k"},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(doubled_key(c.text, "request"), c.doubled);
  }
}

TEST(EwsPool, PrunesIdleSlotsAndForgetsByPrefix) {
  auto& pool = quorvel::ews::ews_connection_pool();
  // Removes what earlier tests of this process left behind, as the sizes below are exact.
  pool.forget("");
  // A slot counts as in use while someone besides the pool holds its pointer, so these four
  // survive the pruning.
  std::vector<std::shared_ptr<quorvel::ews::EwsConnectionSlot>> held;
  for (int i = 0; i < 65; ++i) {
    auto slot = pool.take("idle" + std::to_string(i));
    if (i % 20 == 0) held.push_back(slot);  // idle0, idle20, idle40, idle60 stay in use
  }
  // The 65th slot was added to 64 existing ones and nothing was pruned, although most were idle.
  EXPECT_EQ(pool.size(), 65u);
  // This call finds 65 entries and prunes first: the 61 idle ones go, the 4 held ones stay, and
  // the new one makes 5.
  auto fresh = pool.take("new");
  EXPECT_EQ(pool.size(), 5u);
  for (const char* k : {"idle0", "idle20", "idle40", "idle60", "new"}) EXPECT_TRUE(pool.contains(k)) << k;
  EXPECT_FALSE(pool.contains("idle1"));

  // A slot in use outlives its entry; the next request of its key gets a new one.
  for (const char* k : {"k", "k#1", "kx", "other", "j"}) pool.take(k);
  auto in_use = pool.take("k");
  // The argument is a prefix, so "kx" goes as well as "k#1".
  pool.forget("k");
  for (const char* k : {"k", "k#1", "kx"}) EXPECT_FALSE(pool.contains(k)) << k;
  EXPECT_TRUE(pool.contains("other"));
  // in_use still holds the old slot, so a new one cannot get the same address and the comparison
  // is reliable.
  EXPECT_NE(pool.take("k"), in_use);
  pool.forget("");
  EXPECT_EQ(pool.size(), 0u);
}

// Poisons the process-wide pool, so it runs in a child process of its own.
TEST(EwsPoolDeathTest, AnExceptionUnderThePoolLockPoisonsItForGood) {
  // This style starts the test program afresh for the child instead of only forking it, which
  // matters once the parent process has threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child would not reach the parent, so the checks are gathered in
  // ok and passed on as the exit status.
  EXPECT_EXIT(
      {
        auto& pool = quorvel::ews::ews_connection_pool();
        pool.take("kept");
        try {
          // The exception passes through to the caller, which catches it; what stays is the
          // poisoned state of the pool.
          pool.locked([] { throw std::runtime_error("injected"); });
        } catch (const std::runtime_error&) {
        }
        pool.forget("");  // does nothing now
        bool ok = pool.take("any") == nullptr;
        for (int i = 0; i < 2; ++i) {
          // With no slot to be had, the proxy returns an ordinary error and does not throw. The
          // second round shows that the first one did not repair the pool.
          auto r = proxy(get("https://ews.test/"));
          ok = ok && error(r) && error(r)->kind == "connect" && error(r)->message == "intern";
        }
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
