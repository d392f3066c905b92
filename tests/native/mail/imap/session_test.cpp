// Sessions, the pool, back-off and the session runner against a scripted fake
// IMAP server (refusals, stalls, dropped connections and hostile answers that
// a real server would not produce on demand).
#include "mail_support.h"

#include "mail/imap/client.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;

// Freezes the mail clock for one scope. The destructor also runs when a failed ASSERT leaves the
// test early, so a frozen clock does not leak into later tests.
struct FrozenClock {
  FrozenClock() { freeze_mail_clock(true); }
  ~FrozenClock() { freeze_mail_clock(false); }
};

// Each test uses its own fake server, so each account (port) is new.
struct MailSessions : ::testing::Test {
  // Tests change timings() directly; gtest builds a new fixture for each test, so this guard lives
  // for exactly one of them.
  TimingsGuard timings_guard;
  void SetUp() override { pki(); }
};

// The lease lives in the returned outcome: a test that keeps the result keeps the session
// occupied.
Outcome<LeasedSession> open(const Account& a) { return run(open_session(a)); }

// "verify" here is its IMAP half; the SMTP half is tested in mail/smtp/smtp_test.cpp.
RouteOutcome call(const std::string& route, const Account& a) {
  if (route == "verify") return run(run_with_session(route, nullptr, a));
  return run(dispatch_route(route, nullptr, a));
}

TEST_F(MailSessions, StartTlsRefusedIsATlsErrorAndBacksOff) {
  FakeImap server(
      [&](FakeConn& c) {
        c.send("* OK ready\r\n");
        // The hook sees each command first. Returning true means it is dealt with; false leaves it
        // to the default answers of serve_commands.
        serve_commands(server, c, [](FakeConn& c, const std::string& tag, const std::string& name) {
          if (name != "STARTTLS") return false;
          c.send(tag + " NO not today\r\n");
          return true;
        });
      },
      FakeImap::Mode::Plain);
  // The second argument picks the mode: false connects in plain text and upgrades with STARTTLS,
  // true speaks TLS from the first byte.
  auto a = account_for(server.port(), false);
  auto r = open(a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, tls_error(kStartTlsText));
  EXPECT_EQ(r.error.status, 502);
  auto b = backoff_state(a);
  ASSERT_TRUE(b);
  // A range and not an exact value, since the clock is not frozen in this test and time passes
  // before the state is read.
  EXPECT_GT(b->remaining_ms, 1000u);
  EXPECT_LE(b->remaining_ms, 2400u);
  // After a refused upgrade the client must not fall back to sending the password in plain text.
  EXPECT_EQ(server.count_seen("LOGIN"), 0);
}

TEST_F(MailSessions, PlaintextBufferedAfterStartTlsIsRefused) {
  FakeImap server(
      [&](FakeConn& c) {
        c.send("* OK ready\r\n");
        auto cmd = c.command();
        if (!cmd) return;
        // This command is read by hand and does not pass through serve_commands, so it has to be
        // recorded here.
        server.record(cmd->second);
        // An attacker's answer rides in the same segment as the OK.
        c.send(cmd->first + " OK begin TLS\r\n* OK [CAPABILITY IMAP4rev1 LITERAL+] injected\r\n");
        if (c.tls_handshake()) serve_commands(server, c);
      },
      FakeImap::Mode::Plain);
  auto r = open(account_for(server.port(), false));
  ASSERT_FALSE(r.ok());
  // The extra line was sent before TLS began. Keeping it in the read buffer would let the client
  // take unprotected text for an answer received over TLS, so the session must end here.
  EXPECT_EQ(r.error, tls_error(kStartTlsText));
  EXPECT_EQ(server.count_seen("LOGIN"), 0);
}

TEST_F(MailSessions, UntrustedOrMismatchedCertificateIsATlsError) {
  // The script needs its server before that object exists. It therefore holds a reference to a
  // pointer, which must be set before the first connection and must outlive the server.
  auto script = [](FakeImap*& self) {
    return [&self](FakeConn& c) {
      c.send("* OK ready\r\n");
      serve_commands(*self, c);
    };
  };
  FakeImap* rogue_ptr = nullptr;
  FakeImap rogue(script(rogue_ptr), FakeImap::Mode::ImplicitTls, /*rogue=*/true);
  rogue_ptr = &rogue;
  auto r = open(account_for(rogue.port(), true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, tls_error());

  FakeImap* good_ptr = nullptr;
  FakeImap good(script(good_ptr));
  good_ptr = &good;
  // The certificate names 127.0.0.1 and imap.test, not localhost.
  auto mismatched = open(account_for(good.port(), true, "alice", "secret", "localhost"));
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.error, tls_error());
  EXPECT_EQ(good.count_seen("LOGIN"), 0);
  // Same server, but the default host name: success shows that the name alone caused the refusal
  // above.
  EXPECT_TRUE(open(account_for(good.port(), true)).ok());
}

// SSL/TLS chosen for a port that greets in plain text: the port is wrong,
// not a certificate, and the error says so.
TEST_F(MailSessions, TlsAgainstAPlainPortSaysThePortSpeaksNoTls) {
  FakeImap plain(
      [&](FakeConn& c) {
        c.send("* OK ready\r\n");
        serve_commands(plain, c);
      },
      FakeImap::Mode::Plain);
  auto tls = account_for(plain.port(), true);
  auto r = open(tls);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, tls_error(kIncomingNoTlsText));
  EXPECT_EQ(plain.count_seen("LOGIN"), 0);
  EXPECT_TRUE(backoff_state(tls));
  // Trying STARTTLS there at once is a new try, not held back by the old one.
  auto starttls = account_for(plain.port(), false);
  // Back-off is kept apart by TLS mode, even for the same host, port and user.
  EXPECT_FALSE(backoff_state(starttls));
  auto again = open(starttls);
  // Only the error is compared, not success; the connection count below proves that the second try
  // really reached the server.
  EXPECT_NE(again.error, tls_error(kIncomingNoTlsText));
  EXPECT_EQ(plain.connections(), 2);
}

TEST_F(MailSessions, BadInputIsRefusedBeforeAnyConnection) {
  FakeImap server([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(server, c);
  });
  // A line break or NUL in the password, a line break in the user name, an empty host label and an
  // octet above 255 each have to give their own error. The NUL password passes its length
  // explicitly, as the constructor would otherwise stop at the NUL.
  struct Case {
    Account account;
    MailError expected;
  } cases[] = {
      {account_for(server.port(), true, "alice", "pa\r\nss"), bad_request(kInvalidCharsText)},
      {account_for(server.port(), true, "alice", std::string("pa\0ss", 5)), bad_request(kInvalidCharsText)},
      {account_for(server.port(), true, "al\nice", "secret"), bad_request(kCredentialsText)},
      {account_for(server.port(), true, "alice", "secret", "imap..example"), bad_request(kBadServerNameText)},
      {account_for(server.port(), true, "alice", "secret", "1.2.3.999"), bad_request(kBadServerNameText)},
  };
  for (auto& c : cases) {
    auto r = open(c.account);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, c.expected);
    // Refused input is not a failed connection, so a corrected entry can be tried at once.
    EXPECT_FALSE(backoff_state(c.account)) << c.expected.message;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(MailSessions, KilledPooledSessionRepeatsVerifyButNotCapabilities) {
  FakeImap server([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(server, c);
  });
  auto a = account_for(server.port(), true);
  ASSERT_TRUE(call("verify", a).ok());
  ASSERT_EQ(server.connections(), 1);
  ASSERT_EQ(account_conn(a)->pooled(), 1u);

  // The pool still holds the session, now dead, so the next call finds out only on using it.
  // verify is then repeated on a new connection, which makes the count 2.
  server.kill_all();
  auto v = call("verify", a);
  ASSERT_TRUE(v.ok()) << v.error.message;
  EXPECT_EQ(*v.value, (json{{"ok", true}}));
  EXPECT_EQ(server.connections(), 2);

  // Kills the session that the repeated verify left in the pool. capabilities meets the same dead
  // connection but passes the error on: the count stays at 2 and the session leaves the pool.
  server.kill_all();
  auto c = call("capabilities", a);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error, server_unreachable("ECONNRESET"));
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(account_conn(a)->pooled(), 0u);
  // A route failure is no connection failure: no back-off.
  EXPECT_FALSE(backoff_state(a));
}

TEST_F(MailSessions, RoutePastTheLimitTimesOutAndDropsItsSession) {
  // Set by the server's script once serve_commands returns, that is, when the client's connection
  // has ended, and polled by the test.
  std::atomic<bool> closed{false};
  FakeImap server([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    // NOOP is never answered.
    serve_commands(server, c, [](FakeConn&, const std::string&, const std::string& name) { return name == "NOOP"; });
    closed = true;
  });
  timings().route = 300ms;
  auto a = account_for(server.port(), true);
  // Stands in for a real route: it waits for a reply that never comes, so only the route limit of
  // 300 ms can end it in time.
  RouteFn stalls = [](quorvel::mail::MailSession& s, const std::string&, const json&,
                      const Account&) -> boost::asio::awaitable<RouteOutcome> {
    std::vector<imap::Arg> noop{imap::raw("NOOP")};
    co_await s.client->command(std::move(noop), step_deadline());
    co_return RouteOutcome{json{{"ok", true}}, {}};
  };
  auto start = std::chrono::steady_clock::now();
  auto r = run(run_with_session("delta", nullptr, a, stalls));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, timed_out());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // the limit, not the 120 s step limit
  // The NOOP is still unanswered; a late reply would be taken for the answer to the next user's
  // command, so the session may not return to the pool.
  EXPECT_EQ(account_conn(a)->pooled(), 0u);
  EXPECT_EQ(server.connections(), 1);  // a fresh session is not repeated
  EXPECT_TRUE(eventually([&] { return closed.load(); }));
}

TEST_F(MailSessions, ThirdLeaseWaitsThenTimesOutWithoutBlocking) {
  FakeImap server([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(server, c);
  });
  auto a = account_for(server.port(), true);
  // Both leases stay held by these variables and use up the account's two slots.
  auto first = open(a);
  auto second = open(a);
  ASSERT_TRUE(first.ok() && second.ok());

  timings().slot_wait = 200ms;
  auto third = open(a);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error, timed_out());
  // Waiting in vain for a slot says nothing about the server, so it must not block the account.
  EXPECT_FALSE(backoff_state(a));

  // A waiting lease gets the session given back meanwhile.
  timings().slot_wait = 30s;
  auto waiting = spawn(open_session(a));
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  // Taken before give_back(), while the lease still holds the session, to compare addresses
  // afterwards.
  quorvel::mail::MailSession* given = &first.value->session();
  first.value->give_back();
  auto got = waiting.get();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got.value->from_pool());
  EXPECT_EQ(&got.value->session(), given);
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(MailSessions, PoolTimingUnderAnInjectedClock) {
  FakeImap server([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(server, c);
  });
  // Must come before the first lease, so that idle times are measured on the frozen clock from the
  // start.
  FrozenClock frozen;
  auto a = account_for(server.port(), true);
  auto lease = [&] {
    auto r = open(a);
    EXPECT_TRUE(r.ok()) << r.error.message;
    return std::move(*r.value);
  };
  {
    auto l = lease();
    EXPECT_FALSE(l.from_pool());
    l.give_back();
  }
  advance_mail_clock(60s);  // exactly 60 s: used as it is
  {
    auto l = lease();
    EXPECT_TRUE(l.from_pool());
    l.give_back();
  }
  EXPECT_EQ(server.count_seen("NOOP"), 0);
  advance_mail_clock(61s);  // one NOOP first
  {
    auto l = lease();
    EXPECT_TRUE(l.from_pool());
    l.give_back();
  }
  EXPECT_EQ(server.count_seen("NOOP"), 1);
  EXPECT_EQ(server.connections(), 1);
  advance_mail_clock(601s);  // dropped without NOOP, a new connection instead
  {
    auto l = lease();
    EXPECT_FALSE(l.from_pool());
    // Two pooled sessions: the one given back last is examined first.
    auto other = lease();
    auto* newest = &other.session();
    l.give_back();
    other.give_back();
    auto again = lease();
    EXPECT_EQ(&again.session(), newest);
  }
  // Sessions given back and leased again without a clock step have been idle for zero seconds and
  // need no NOOP.
  EXPECT_EQ(server.count_seen("NOOP"), 1);
  EXPECT_EQ(server.connections(), 3);
}

TEST_F(MailSessions, BlockedAccountAnswersAtOnceAndCountsOn) {
  FakeImap server([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(server, c, [](FakeConn& c, const std::string& tag, const std::string& name) {
      if (name != "LOGIN") return false;
      c.send(tag + " NO [AUTHENTICATIONFAILED] wrong\r\n");
      return true;
    });
  });
  // With the clock standing still, the remaining time is exactly 120000 ms and can be compared for
  // equality.
  FrozenClock frozen;
  auto a = account_for(server.port(), true);
  auto r = call("verify", a);
  EXPECT_EQ(r.error, auth_rejected());
  auto again = call("verify", a);
  MailError blocked = auth_rejected();
  blocked.retry_after_ms = 120000;
  EXPECT_EQ(again.error, blocked);
  // The second call was answered from the back-off state without contacting the server.
  EXPECT_EQ(server.connections(), 1);
  advance_mail_clock(120s);  // at exactly `until` the account is free again
  EXPECT_FALSE(backoff_state(a));
  EXPECT_EQ(call("verify", a).error, auth_rejected());
  EXPECT_EQ(server.connections(), 2);
  auto entry = account_conn(a);
  std::lock_guard lock(entry->backoff_mutex);
  // Three calls but two failures: the blocked one does not count, and the first is still
  // remembered after its waiting time has run out.
  EXPECT_EQ(entry->backoff->failures, 2u);
}

TEST_F(MailSessions, HostileAnswersAreServerErrors) {
  const std::vector<std::string> answers{
      "* 1 FETCH (BODY[] {99999999999999})\r\n",
      "* 1 FETCH " + std::string(20000, '(') + "\r\n",
      "* 1 FETCH (UID 1))\r\n",
      std::string(17u << 20, 'A'),  // a line that never ends
  };
  // A new server for each answer means a new port and so a new account; otherwise the back-off
  // from the previous failure would answer instead.
  for (auto& answer : answers) {
    FakeImap server([&](FakeConn& c) {
      c.send("* OK ready\r\n");
      serve_commands(server, c, [&](FakeConn& c, const std::string& tag, const std::string& name) {
        if (name != "LOGIN") return false;
        c.send(answer);
        // The login is confirmed after the bad data, so a client that skipped what it could not
        // parse would wrongly succeed.
        c.send(tag + " OK fine\r\n");
        return true;
      });
    });
    auto r = open(account_for(server.port(), true));
    ASSERT_FALSE(r.ok());
    // Only the first 40 characters are printed, as one of the answers is 17 MiB long.
    EXPECT_EQ(r.error, server_error("Fehler beim Mailserver")) << answer.substr(0, 40);
  }
}

}  // namespace
