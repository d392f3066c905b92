// The commands ews_http and ews_forget through the real dispatcher, in
// process and through build/quorvel-invoke, against a scripted TLS server:
// the JSON of answers and rejections, doubled keys, and the connect-to hook
// that only exists with the test hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ews_support.h"
#include "test_support.h"

namespace {
using namespace ewstest;
using mailtest::FakeConn;
using mailtest::FakeImap;
using quorvel::shell::Answer;
using testing::HasSubstr;
using testing::Not;

// Answers each request on the connection with its request line, a bar and its body, until no
// further request can be read. The tests can thus see in the answer what was really sent.
void serve_echo(FakeConn& conn) {
  while (auto req = read_request(conn)) {
    std::string body = req->line + "|" + req->body;
    conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body);
  }
}

// Passes the arguments both parsed and as raw text, because a parsed object can no longer show
// that a key was doubled. The text must be valid JSON, since the parse result is used without a
// check.
Answer call_text(quorvel::shell::App& app, const std::string& command, const std::string& text) {
  quorvel::shell::Call c;
  c.command = command;
  c.args = *quorvel::shell::parse_args(text);
  c.text = text;
  return quorvel::test::run_call(app, std::move(c));
}

TEST(EwsCommand, AnswersAndRejectsThroughTheDispatcher) {
  mailtest::pki();
  FakeImap server(serve_echo);
  quorvel::test::EnvGuard env;
  env.set("QUORVEL_TEST_HOOKS", "1");
  // Entries are separated by commas, each with the wanted target before the equals sign and the
  // real one after it. Set before the app is made.
  env.set("QUORVEL_EWS_CONNECT_TO", "127.0.0.1:443=127.0.0.1:" + std::to_string(server.port()) +
                                        ",elsewhere.test:443=192.0.2.1:443");
  auto app = quorvel::test::make_test_app();

  Answer ok = call_text(*app, "ews_http",
                        R"({"request":{"url":"https://127.0.0.1/EWS/Exchange.asmx","method":"POST","body":"<x/>",)"
                        R"("headers":{"Authorization":"NTLM abc"},"connection":null,"pin":null,"extra":1}})");
  ASSERT_EQ(ok.kind, Answer::Kind::Json) << ok.value.dump();
  // Header names come back in lower case, and the unknown field "extra" is ignored. The length of
  // 37 is 32 for the request line, 1 for the bar and 4 for the body.
  EXPECT_EQ(ok.value.dump(), R"({"status":200,"headers":{"content-type":"text/plain","content-length":"37"},)"
                             R"("body":"POST /EWS/Exchange.asmx HTTP/1.1|<x/>"})");

  // Only loopback targets are taken from the hook.
  Answer away = call_text(*app, "ews_http", R"({"request":{"url":"https://elsewhere.test/","method":"GET"}})");
  ASSERT_EQ(away.kind, Answer::Kind::Reject);
  EXPECT_THAT(away.value["message"].get<std::string>(), HasSubstr("Exchange-Server nicht erreichbar"));

  Answer refused = call_text(*app, "ews_http", R"({"request":{"url":"http://127.0.0.1/","method":"GET"}})");
  ASSERT_EQ(refused.kind, Answer::Kind::Reject);
  EXPECT_EQ(refused.value.dump(),
            R"({"status":400,"kind":"bad","message":"Exchange-Server muss mit https:// erreichbar sein"})");

  struct Unreadable {
    const char* text;
    const char* names;
  };
  // Covers doubled, missing and wrongly typed fields, each with the field name that the message
  // must contain.
  const Unreadable unreadable[] = {
      {R"({"request":{"url":"https://127.0.0.1/","url":"https://secret.test/","method":"GET"}})", "`url`"},
      {R"({"request":{"url":"https://127.0.0.1/","method":"GET","headers":{"A":"secret","A":"x"}}})", "`A`"},
      {R"({"request":{"method":"GET"}})", "`url`"},
      {R"({"request":{"url":"https://127.0.0.1/","method":1}})", "`method`"},
      {R"({"request":{"url":"https://127.0.0.1/","method":"GET","headers":{"A":1}}})", "`headers`"},
      {R"({"request":{"url":"https://127.0.0.1/","method":"GET","pin":5}})", "`pin`"},
      {R"({"request":"secret"})", "`request`"},
      {R"({})", "`request`"},
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.text);
    Answer a = call_text(*app, "ews_http", u.text);
    ASSERT_EQ(a.kind, Answer::Kind::Reject);
    // Unreadable arguments are rejected with a plain string, unlike the objects with "message"
    // above.
    ASSERT_TRUE(a.value.is_string());
    EXPECT_THAT(a.value.get<std::string>(), HasSubstr(u.names));
    // The word is planted as a value in several rows: the message may name a field but must not
    // repeat what was in it.
    EXPECT_THAT(a.value.get<std::string>(), Not(HasSubstr("secret")));
  }

  auto& pool = quorvel::ews::ews_connection_pool();
  // Taking a key is enough to make the pool hold it. The prefix "acct" then covers "acct" and
  // "acct#1" but not "other".
  pool.take("acct");
  pool.take("acct#1");
  pool.take("other");
  Answer forgot = call_text(*app, "ews_forget", R"({"prefix":"acct"})");
  EXPECT_EQ(forgot.value, nullptr);
  EXPECT_FALSE(pool.contains("acct"));
  EXPECT_FALSE(pool.contains("acct#1"));
  EXPECT_TRUE(pool.contains("other"));
  Answer bad_prefix = call_text(*app, "ews_forget", R"({"prefix":3})");
  EXPECT_EQ(bad_prefix.kind, Answer::Kind::Reject);
}

TEST(EwsCommand, InvokeToolPrintsTheAnswerOnlyWithTestHooks) {
  const auto& k = mailtest::pki();
  FakeImap server(serve_echo);
  const std::string arg = R"('{"request":{"url":"https://127.0.0.1/a?b","method":"GET"}}')";
  // The tool is a process of its own, so the variables are passed with its command line instead of
  // through the guard.
  const std::string env = "SSL_CERT_FILE=" + k.ca() + " QUORVEL_EWS_CONNECT_TO=127.0.0.1:443=127.0.0.1:" +
                          std::to_string(server.port());
  auto run = quorvel::test::run_invoke("ews_http " + arg, "QUORVEL_TEST_HOOKS=1 " + env);
  EXPECT_EQ(run.status, 0) << run.err;
  // The output is one line of JSON with a final newline. The length of 18 is 17 for the request
  // line plus the bar, as there is no body.
  EXPECT_EQ(run.out, R"({"status":200,"headers":{"content-type":"text/plain","content-length":"18"},)"
                     R"("body":"GET /a?b HTTP/1.1|"})"
                     "\n");
  auto without = quorvel::test::run_invoke("ews_http " + arg, "QUORVEL_TEST_HOOKS=0 " + env);
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.out, "");
  // Still one connection, from the first run: without the hooks the redirect is ignored and the
  // second run never reaches this server.
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
