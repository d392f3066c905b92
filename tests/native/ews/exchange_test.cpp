// The Exchange proxy against a scripted TLS server on loopback: how answers
// are read (framing, limits, header names), when a connection is kept, what
// arrives on the wire, and the one retry after a kept connection broke.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ews_support.h"

namespace {
using namespace ewstest;
using mailtest::FakeConn;
using mailtest::FakeImap;

const std::string kUrl = "https://127.0.0.1/EWS/Exchange.asmx";
// The body differs from the first answers, so reading "second" shows that the next request got its
// own answer and no leftover bytes of the one before.
const std::string kSecond = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";

// Builds header lines X-H0 to X-H(n-1) and repeats the whole list. names(199, 3) gives 597 lines
// but, together with Content-Length, 200 distinct names, which shows that the limit counts names
// and not lines.
std::string names(int n, int repeats = 1) {
  std::string s;
  for (int r = 0; r < repeats; ++r)
    for (int i = 0; i < n; ++i) s += "X-H" + std::to_string(i) + ": v\r\n";
  return s;
}

// The first connection answers its first request with `answer` (and closes
// when `close` is set); every later request gets kSecond. Two requests on
// one key then tell from the connection count whether the first was kept.
TEST(EwsExchange, ReadsAnswersAndDecidesReuse) {
  // 60 MiB, the largest body the proxy accepts. The two cases above the limit exceed it by one
  // byte: a Content-Length of 62914561, and big + "b" read to the close.
  const std::string big(62914560, 'b');
  struct Case {
    std::string what;
    std::string answer;
    // Needed where only the end of the stream ends the answer or cuts it short; with an open
    // connection the proxy would go on waiting for bytes.
    bool close;
    // When set, the status and body of the case are not compared, but kept still is.
    std::optional<std::string> failure;  // else an answer with
    uint16_t status;
    std::string body;
    bool kept;
  };
  // Chunk sizes are hexadecimal: 1a announces the 26 letters and 3 more bytes make 29, while the
  // 10 of the cut chunk announces 16 bytes of which 3 arrive. In the body that is not UTF-8, the
  // ff byte and the unfinished pair e2 82 each become one U+FFFD, so 4 bytes turn into 7.
  const Case cases[] = {
      {"chunk with extension, trailers dropped",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n"
       "3\r\nABC\r\n0\r\nX-Trailer: t\r\n\r\n",
       false, std::nullopt, 200, "abcdefghijklmnopqrstuvwxyzABC", true},
      {"chunked wins over Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n4\r\nwxyz\r\n0\r\n\r\n", false,
       std::nullopt, 200, "wxyz", true},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", false,
       "Ungültige Antwort (chunked)", 0, "", false},
      {"chunk data cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", true,
       "Verbindung unterbrochen (unexpected end of file)", 0, "", false},
      {"fixed length", "HTTP/1.1 401 Unauthorized\r\nContent-Length: +5\r\nWWW-Authenticate: NTLM\r\n\r\nnope!",
       false, std::nullopt, 401, "nope!", true},
      {"fixed length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
       "Verbindung unterbrochen (unexpected end of file)", 0, "", false},
      {"too long by Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 62914561\r\n\r\n", false, "Antwort zu groß",
       0, "", false},
      {"exactly the limit", "HTTP/1.1 200 OK\r\nContent-Length: 62914560\r\n\r\n" + big, false, std::nullopt, 200,
       big, true},
      {"too long when read to the close", "HTTP/1.1 200 OK\r\n\r\n" + big + "b", true, "Antwort zu groß", 0, "", false},
      {"read to the close", "HTTP/1.1 500 Oops\r\n\r\nuntil the end", true, std::nullopt, 500, "until the end", false},
      {"204 without length", "HTTP/1.1 204 No Content\r\n\r\n", false, std::nullopt, 204, "", true},
      {"304 without length", "HTTP/1.1 304 Not Modified\r\n\r\n", false, std::nullopt, 304, "", true},
      {"Connection: Close", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: Close\r\n\r\nok", false,
       std::nullopt, 200, "ok", false},
      {"close and keep-alive on two lines",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nconnection: keep-alive\r\n\r\nok", false,
       std::nullopt, 200, "ok", true},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal",
       false, std::nullopt, 200, "final", true},
      {"no status code", "HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n", false, "Unerwartete Antwort des Servers", 0, "",
       false},
      {"status line of one word", "HTTP/1.1\r\n\r\n", false, "Unerwartete Antwort des Servers", 0, "", false},
      {"200 distinct names", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + names(199, 3) + "\r\n", false,
       std::nullopt, 200, "", true},
      {"201st distinct name", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + names(201) + "\r\n", false,
       "Zu viele Kopfzeilen", 0, "", false},
      {"header line not UTF-8", "HTTP/1.1 200 OK\r\nX-A: \xff\r\nContent-Length: 0\r\n\r\n", false,
       "Verbindung unterbrochen (invalid data)", 0, "", false},
      {"body not UTF-8", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\na\xff\xe2\x82", false, std::nullopt, 200,
       "a\xef\xbf\xbd\xef\xbf\xbd", true},
      {"headers end with the stream", "HTTP/1.1 200 OK\r\nX-A: 1\r\n", true, std::nullopt, 200, "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so its connection count starts at zero.
    std::atomic<int> conns{0};
    FakeImap server([&](FakeConn& conn) {
      // The old value of the counter is compared, so only the handler of the first connection
      // starts with first set.
      bool first = conns++ == 0;
      while (auto req = read_request(conn)) {
        conn.send(first ? c.answer : kSecond);
        if (first && c.close) return;
        // On a kept connection the loop comes round again, and the second request must then get
        // kSecond and not the answer under test.
        first = false;
      }
    });
    // A key for each case keeps a connection left over from the previous case, whose server is
    // gone, out of this one.
    const std::string key = "reuse-" + std::to_string(n++);
    auto r = proxy(get(kUrl, key), to_port(server.port()));
    if (c.failure) {
      // message() also accepts an answer and returns "(answer)", so this line may come before the
      // null check that the next two need.
      EXPECT_EQ(message(r), *c.failure);
      ASSERT_NE(error(r), nullptr);
      EXPECT_EQ(error(r)->kind, "connect");
      EXPECT_EQ(error(r)->status, 502);
    } else {
      ASSERT_NE(answer(r), nullptr) << message(r);
      EXPECT_EQ(answer(r)->status, c.status);
      // The size is compared on its own and the text through EXPECT_TRUE, so a mismatch in the 60
      // MiB case does not print both bodies.
      EXPECT_EQ(answer(r)->body.size(), c.body.size());
      EXPECT_TRUE(answer(r)->body == c.body);
    }
    // This request has to succeed in each case, also after a failure: a connection whose answer
    // could not be read to its end must not serve the next request.
    auto second = proxy(get(kUrl, key), to_port(server.port()));
    ASSERT_NE(answer(second), nullptr) << message(second);
    EXPECT_EQ(answer(second)->body, "second");
    EXPECT_EQ(server.connections(), c.kept ? 1 : 2);
  }
}

TEST(EwsExchange, HeaderNamesAreLowerCaseAndRepeatsJoined) {
  FakeImap server([&](FakeConn& conn) {
    while (read_request(conn))
      conn.send("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\nno colon here\r\n"
                "  X-Spaced  :  v w  \r\nSET-COOKIE: b=2\r\n\r\n");
  });
  auto r = proxy(get(kUrl, "names"), to_port(server.port()));
  ASSERT_NE(answer(r), nullptr) << message(r);
  // Repeated names are joined with ", " at the place of the first one, names and values lose their
  // outer spaces, and the line without a colon disappears. The comparison covers the order of
  // first appearance too.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"set-cookie", "a=1, b=2"}, {"content-length", "0"}, {"x-spaced", "v w"}};
  EXPECT_EQ(answer(r)->headers, expected);
  EXPECT_EQ(quorvel::ews::to_json(*answer(r)).dump(),
            R"({"status":200,"headers":{"set-cookie":"a=1, b=2","content-length":"0","x-spaced":"v w"},"body":""})");
}

TEST(EwsExchange, SendsTheHeadAndBodyAsBuilt) {
  std::mutex m;
  std::vector<HttpRequest> seen;
  FakeImap server([&](FakeConn& conn) {
    while (auto req = read_request(conn)) {
      {
        std::lock_guard lock(m);
        // Recorded before the answer goes out, so the entry is in the list by the time proxy()
        // returns.
        seen.push_back(*req);
      }
      conn.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  });
  EwsRequest post;
  // The port shows up in the Host line and the query in the request target, while the fragment is
  // not sent.
  post.url = "https://127.0.0.1:8443/EWS/Exchange.asmx?x#frag";
  post.method = "POST";
  post.body = "<soap>ä</soap>";
  // Only Content-Type reaches the wire: transfer-encoding would contradict the computed length,
  // and a value with a line break would add a header line of its own.
  post.headers = {{"Content-Type", "text/xml"}, {"transfer-encoding", "chunked"}, {"X-Bad", "1\r\nX-Evil: 1"}};
  ASSERT_NE(answer(proxy(post, to_port(server.port()))), nullptr);
  ASSERT_NE(answer(proxy(get("https://127.0.0.1/"), to_port(server.port()))), nullptr);
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].line, "POST /EWS/Exchange.asmx?x HTTP/1.1");
  // Content-Length counts bytes: 6 for the opening tag, 2 for the letter ä in UTF-8 and 7 for the
  // closing tag make 15.
  EXPECT_EQ(seen[0].headers,
            (std::vector<std::string>{"Host: 127.0.0.1:8443", "Content-Length: 15", "Connection: keep-alive",
                                      "User-Agent: Quorvel.app", "Content-Type: text/xml"}));
  EXPECT_EQ(seen[0].body, "<soap>ä</soap>");
  EXPECT_EQ(seen[1].line, "GET / HTTP/1.1");
  EXPECT_EQ(seen[1].headers[0], "Host: 127.0.0.1");
  EXPECT_EQ(seen[1].headers[1], "Content-Length: 0");
  EXPECT_EQ(seen[1].body, "");
}

// Connection 1 answers once and closes; 2 answers once and closes; 3 reads
// and closes without an answer.
TEST(EwsExchange, RetriesOnceAfterAKeptConnectionBroke) {
  std::atomic<int> conns{0};
  FakeImap server([&](FakeConn& conn) {
    int index = ++conns;
    // The handler serves a single request and then returns, which closes the connection although
    // the answer did not announce it. The proxy therefore keeps a connection that is already dead.
    if (!read_request(conn)) return;
    // The body carries the connection number, so the test can tell which connection answered.
    if (index <= 2) conn.send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(index));
  });
  auto options = to_port(server.port());
  auto first = proxy(get(kUrl, "retry"), options);
  ASSERT_NE(answer(first), nullptr) << message(first);
  EXPECT_EQ(answer(first)->body, "1");

  auto second = proxy(get(kUrl, "retry"), options);  // kept one is gone: one retry
  ASSERT_NE(answer(second), nullptr) << message(second);
  EXPECT_EQ(answer(second)->body, "2");
  EXPECT_EQ(server.connections(), 2);

  auto third = proxy(get(kUrl, "retry"), options);  // gone again, and the fresh one breaks too
  EXPECT_EQ(message(third), "Verbindung unterbrochen");
  // Connection 2 was the kept one and connection 3 the retry; a second retry would make this 4.
  EXPECT_EQ(server.connections(), 3);

  auto fresh = proxy(get(kUrl, "retry-fresh"), options);  // a new connection that breaks: no retry
  EXPECT_EQ(message(fresh), "Verbindung unterbrochen");
  // One more than before, since this key had no kept connection whose loss would allow a retry.
  EXPECT_EQ(server.connections(), 4);
}

TEST(EwsExchange, RequestsOfOneKeyWaitForEachOther) {
  // open counts the requests read but not yet answered, most the highest value it reached.
  std::atomic<int> open{0}, most{0};
  FakeImap server([&](FakeConn& conn) {
    while (read_request(conn)) {
      int now = ++open;
      most = std::max(most.load(), now);
      // Keeps the request open long enough for a second one to overlap if the proxy let it
      // through.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // Counted down before the answer, because the answer may release the next request, which
      // would otherwise be counted while this one still is.
      --open;
      conn.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  auto options = to_port(server.port());
  std::vector<std::future<EwsResult>> running;
  for (int i = 0; i < 4; ++i)
    running.push_back(mailtest::spawn(quorvel::ews::proxy_ews_request(get(kUrl, "queue"), options)));
  // get() waits for each request, so the counters below are read after all four have finished.
  for (auto& f : running) EXPECT_NE(answer(f.get()), nullptr);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace

namespace {
TEST(EwsExchange, HandshakeFailuresAboutOtherThingsThanTheCertificate) {
  // The greeting is no TLS record, so the handshake fails before a certificate arrives. The error
  // is still of kind "tls", but it has no fingerprint to report.
  FakeImap plain([](FakeConn& conn) { conn.send("this is no TLS server\r\n\r\n"); }, FakeImap::Mode::Plain);
  auto r = proxy(get(kUrl, "plain"), to_port(plain.port()));
  ASSERT_NE(error(r), nullptr);
  EXPECT_EQ(error(r)->kind, "tls");
  EXPECT_THAT(error(r)->message, testing::StartsWith("TLS-Verbindung fehlgeschlagen ("));
  EXPECT_EQ(error(r)->fingerprint, std::nullopt);
}
}  // namespace
