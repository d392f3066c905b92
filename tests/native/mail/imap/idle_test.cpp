// Push watching (the IDLE watcher behind mail_watch), the watch state in
// mail_diagnose and mail_forget, against the scripted fake server for
// refusals, drops, stalls and the quiet limit (shortened through the injected
// timings). The page commands against the project's Dovecot, through the
// shell, are in mail/commands_test.cpp.
#include <sys/wait.h>

#include <set>

#include "mail_support.h"
#include "watch_support.h"

#include "mail/imap/idle.h"
#include "mail/imap/client.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;
using watchtest::status;

// Restores the watch's time limits after a test that shortened them.
struct WatchTimingsGuard {
  WatchTimings saved = watch_timings();
  ~WatchTimingsGuard() { watch_timings() = saved; }
};

// The events a watch emitted, from any thread.
struct Pushes {
  std::mutex mutex;
  std::vector<std::string> ids;
  PushEmitter emitter() {
    return [this](const std::string& id) {
      std::lock_guard lock(mutex);
      ids.push_back(id);
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return ids.size();
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return ids;
  }
};

// Back-offs the tasks planned, with the watch state at that moment.
struct Backoffs {
  std::mutex mutex;
  struct Seen {
    uint32_t failures;
    std::chrono::nanoseconds delay;
    std::optional<WatchStatus> status;
  };
  std::vector<Seen> seen;
  void observe(const Account& a) {
    watch_timings().on_backoff = [this, a](uint32_t failures, std::chrono::nanoseconds delay) {
      auto status = watch_snapshot(a);
      std::lock_guard lock(mutex);
      seen.push_back({failures, delay, status});
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  std::vector<Seen> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// ---- the scripted server ----

// Answers LOGIN, CAPABILITY (with `caps`), EXAMINE, NOOP and LOGOUT like a
// real server; IDLE goes to `on_idle` (after the command was recorded), which
// answers true to go on with the connection and false to end it.
using IdleScript = std::function<bool(FakeConn&, const std::string& tag)>;
void serve_watch(FakeImap& server, FakeConn& c, const IdleScript& on_idle,
                 const std::string& caps = "IMAP4rev1 IDLE") {
  c.send("* OK ready\r\n");
  while (auto cmd = c.command()) {
    auto [tag, name] = *cmd;
    server.record(name);
    if (name == "LOGIN") c.send(tag + " OK logged in\r\n");
    else if (name == "CAPABILITY") c.send("* CAPABILITY " + caps + "\r\n" + tag + " OK done\r\n");
    else if (name == "EXAMINE") c.send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-ONLY] done\r\n");
    else if (name == "NOOP") c.send(tag + " OK noop\r\n");
    else if (name == "LOGOUT") {
      c.send("* BYE bye\r\n" + tag + " OK bye\r\n");
      return;
    } else if (name == "IDLE") {
      if (!on_idle(c, tag)) return;
    } else c.send(tag + " BAD unknown\r\n");
  }
}

// The client's next line should be DONE; records it and completes the IDLE.
bool finish_idle(FakeImap& server, FakeConn& c, const std::string& tag) {
  auto l = c.line();
  if (!l) return false;
  server.record(*l);
  if (*l != "DONE") return false;
  c.send(tag + " OK idle done\r\n");
  return true;
}

// IDLE that waits for the client's DONE (a stop or the quiet limit).
bool quiet_idle(FakeImap& server, FakeConn& c, const std::string& tag) {
  c.send("+ idling\r\n");
  return finish_idle(server, c, tag);
}

bool nothing_waiting(FakeConn& c) {
  pollfd p{c.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

struct MailWatch : ::testing::Test {
  TimingsGuard timings_guard;
  WatchTimingsGuard watch_guard;
  Pushes pushes;
  Backoffs backoffs;
  std::vector<Account> used;

  void SetUp() override {
    pki();
    watch_timings().backoff_scale = 0.01;
  }
  void TearDown() override {
    for (auto& a : used) forget_watch(a);
    EXPECT_TRUE(eventually([] { return running_watch_tasks() == 0; })) << "a watch task did not end";
    watch_timings().on_backoff = nullptr;
  }
  Outcome<std::string> watch(const Account& a, bool on) {
    used.push_back(a);
    return watch_account(io(), pushes.emitter(), a, on);
  }
  std::optional<WatchStatus> state(const Account& a) { return watch_snapshot(a); }
  bool becomes(const Account& a, const WatchStatus& want) {
    return eventually([&] { return state(a) == want; });
  }
};

// ---- the command itself ----

TEST_F(MailWatch, OnTwiceIsOneWatchOffEndsItAndBadCredentialsTouchNothing) {
  FakeImap server([&](FakeConn& c) {
    serve_watch(server, c, [&](FakeConn& c, const std::string& tag) { return quiet_idle(server, c, tag); });
  });
  auto a = account_for(server.port(), true);
  auto first = watch(a, true);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first.value, account_key(a));
  EXPECT_EQ(first.value->size(), 64u);
  ASSERT_TRUE(becomes(a, status(true, true, std::nullopt, 0)));

  // The id ignores the password and the letter case of user and host.
  auto other = a;
  other.user = "ALICE";
  other.pass = "another";
  auto second = watch(other, true);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second.value, *first.value);
  EXPECT_EQ(running_watch_tasks(), 1u);

  // Incomplete credentials: refused for on and off, and the running watch stays.
  auto incomplete = a;
  incomplete.pass = "";
  for (bool on : {true, false}) {
    auto r = watch(incomplete, on);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, bad_request(kCredentialsText));
    EXPECT_EQ(r.error.status, 400);
  }
  EXPECT_TRUE(state(a));
  EXPECT_EQ(running_watch_tasks(), 1u);

  // Off while idling: DONE, LOGOUT, the task ends and the entry is gone.
  auto off = watch(a, false);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(*off.value, *first.value);
  EXPECT_FALSE(state(a));
  ASSERT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  ASSERT_TRUE(eventually([&] { return server.count_seen("LOGOUT") == 1; }));
  EXPECT_EQ(server.count_seen("DONE"), 1);
  EXPECT_EQ(server.connections(), 1);

  // Off without a watch answers the id and changes nothing.
  auto again = watch(a, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again.value, *first.value);
  EXPECT_EQ(pushes.count(), 0u);
}

TEST_F(MailWatch, OneEventPerIdleAndKeepAlivesHoldTheQuietLimit) {
  watch_timings().idle_quiet = 1500ms;
  std::atomic<int> idles{0};
  std::atomic<bool> held{false};
  FakeImap server([&](FakeConn& c) {
    serve_watch(server, c, [&](FakeConn& c, const std::string& tag) {
      int n = ++idles;
      c.send("+ idling\r\n");
      if (n == 1) {
        // Several changes in one IDLE give one event.
        c.send("* 3 EXISTS\r\n* 1 RECENT\r\n* 2 FETCH (FLAGS (\\Seen))\r\n");
        return finish_idle(server, c, tag);
      }
      if (n == 2) {
        // Keep-alives over twice the quiet limit: no DONE, no event.
        for (int i = 0; i < 15; ++i) {
          c.send("* OK still here\r\n");
          std::this_thread::sleep_for(200ms);
        }
        held = nothing_waiting(c);
        // Then silence: the quiet limit ends the IDLE, without an event.
        return finish_idle(server, c, tag);
      }
      return quiet_idle(server, c, tag);
    });
  });
  auto a = account_for(server.port(), true);
  auto id = *watch(a, true).value;
  ASSERT_TRUE(eventually([&] { return idles.load() >= 3; }, 20s));
  EXPECT_TRUE(held.load());
  EXPECT_EQ(pushes.all(), std::vector<std::string>{id});
  EXPECT_EQ(state(a), status(true, true, std::nullopt, 1));
  EXPECT_EQ(server.count_seen("DONE"), 2);
  EXPECT_EQ(server.connections(), 1);
}

// A server that completes IDLE by itself is not sent a DONE it would take for
// a command; the watch simply starts the next IDLE.
TEST_F(MailWatch, IdleCompletedByTheServerIsStartedAgain) {
  std::atomic<int> idles{0};
  FakeImap server([&](FakeConn& c) {
    serve_watch(server, c, [&](FakeConn& c, const std::string& tag) {
      if (++idles == 1) {
        c.send("+ idling\r\n" + tag + " OK idle ended by the server\r\n");
        return true;
      }
      return quiet_idle(server, c, tag);
    });
  });
  auto a = account_for(server.port(), true);
  watch(a, true);
  ASSERT_TRUE(eventually([&] { return idles.load() == 2; }));
  // A stray DONE would have reached the command loop as a command without a name.
  EXPECT_EQ(server.count_seen(""), 0);
  EXPECT_EQ(server.count_seen("DONE"), 0);
  EXPECT_EQ(pushes.count(), 0u);
  EXPECT_EQ(state(a), status(true, true, std::nullopt, 0));
  watch(a, false);
  ASSERT_TRUE(eventually([&] { return server.count_seen("LOGOUT") == 1; }));
  EXPECT_EQ(server.count_seen("DONE"), 1);
  EXPECT_EQ(server.connections(), 1);
}

// ---- the ends of a connection ----

TEST_F(MailWatch, ServerWithoutIdleEndsTheWatchAsUnsupported) {
  FakeImap server([&](FakeConn& c) {
    serve_watch(server, c, [](FakeConn&, const std::string&) { return false; }, "IMAP4rev1 MOVE");
  });
  auto a = account_for(server.port(), true);
  watch(a, true);
  ASSERT_TRUE(becomes(a, status(false, false, std::nullopt, 0)));
  ASSERT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  EXPECT_EQ(server.count_seen("LOGOUT"), 1);
  EXPECT_EQ(server.count_seen("EXAMINE"), 0);
  // The ended watch keeps its entry: on again starts nothing.
  watch(a, true);
  EXPECT_EQ(running_watch_tasks(), 0u);
  EXPECT_EQ(server.connections(), 1);
  // Off and on starts a new watch.
  watch(a, false);
  watch(a, true);
  ASSERT_TRUE(eventually([&] { return server.count_seen("LOGOUT") == 2; }));
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(MailWatch, RefusedLoginStoresTheTextAndDoesNotReconnect) {
  FakeImap server([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(server, c, [](FakeConn& c, const std::string& tag, const std::string& name) {
      if (name != "LOGIN") return false;
      c.send(tag + " NO [AUTHENTICATIONFAILED] nope\r\n");
      return true;
    });
  });
  auto a = account_for(server.port(), true);
  backoffs.observe(a);
  watch(a, true);
  ASSERT_TRUE(becomes(a, status(false, std::nullopt, auth_rejected().message, 0)));
  ASSERT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  EXPECT_EQ(backoffs.count(), 0u);
  EXPECT_EQ(server.connections(), 1);
  // The watch keeps its own failures: the registry's back-off is untouched.
  EXPECT_FALSE(backoff_state(a));
}

TEST_F(MailWatch, UnreachableServerReconnectsWithGrowingDelays) {
  auto a = account_for(free_port(), true);
  backoffs.observe(a);
  watch(a, true);
  ASSERT_TRUE(eventually([&] { return backoffs.count() >= 4; }));
  auto seen = backoffs.all();
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].failures, i + 1);
    double base = static_cast<double>(2u << i);  // 2, 4, 8, 16 s
    double s = std::chrono::duration<double>(seen[i].delay).count();
    EXPECT_GE(s, 0.8 * base);
    EXPECT_LT(s, 1.2 * base);
    EXPECT_EQ(seen[i].status, status(false, std::nullopt, server_unreachable("ECONNREFUSED").message, 0));
  }
}

TEST_F(MailWatch, StopDuringTheBackOffEndsAtOnce) {
  watch_timings().backoff_scale = 100;  // 160 s and more: only the stop can end the wait
  auto a = account_for(free_port(), true);
  backoffs.observe(a);
  watch(a, true);
  ASSERT_TRUE(eventually([&] { return backoffs.count() == 1; }));
  watch(a, false);
  EXPECT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  EXPECT_EQ(backoffs.count(), 1u);
}

// A failed or stalled CAPABILITY is a failed connection, not a server without IDLE.
TEST_F(MailWatch, FailedCapabilityIsRetriedNotUnsupported) {
  timings().connect_step = 300ms;
  struct Case {
    const char* name;
    std::function<void(FakeConn&, const std::string&)> answer;
    std::string message;
  };
  std::vector<Case> cases{
      {"refused", [](FakeConn& c, const std::string& tag) { c.send(tag + " NO not now\r\n"); },
       server_error("Fehler beim Mailserver").message},
      {"stalled", [](FakeConn&, const std::string&) {}, timed_out().message},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<int> conns{0};
    FakeImap server([&](FakeConn& c) {
      bool first = ++conns == 1;
      if (!first) {
        serve_watch(server, c, [&](FakeConn& c, const std::string& tag) { return quiet_idle(server, c, tag); });
        return;
      }
      c.send("* OK ready\r\n");
      while (auto cmd = c.command()) {
        server.record(cmd->second);
        if (cmd->second == "LOGIN") c.send(cmd->first + " OK logged in\r\n");
        else if (cmd->second == "CAPABILITY") k.answer(c, cmd->first);
        else c.send(cmd->first + " BAD unknown\r\n");
      }
    });
    auto a = account_for(server.port(), true);
    Backoffs seen;
    seen.observe(a);
    watch(a, true);
    ASSERT_TRUE(becomes(a, status(true, true, std::nullopt, 0)));
    auto b = seen.all();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].status, status(false, std::nullopt, k.message, 0));
    EXPECT_EQ(server.connections(), 2);
    forget_watch(a);
    ASSERT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  }
}

// The first connection misbehaves after login, the next ones behave: the watch
// records the failure, backs off, reconnects and is active again.
TEST_F(MailWatch, DropsStallsAndRefusalsReconnectWithBackOff) {
  watch_timings().idle_start = 300ms;
  watch_timings().done = 300ms;
  struct Case {
    const char* name;
    IdleScript first_idle;  // the first IDLE of the first connection
    bool examine_refused;
    std::string message;
    std::optional<bool> supported;  // at the failure
  };
  std::vector<Case> cases{
      {"dropped during IDLE",
       [](FakeConn& c, const std::string&) {
         c.send("+ idling\r\n");
         return false;
       },
       false, server_unreachable("ECONNRESET").message, true},
      {"IDLE never taken up",
       [](FakeConn& c, const std::string&) {
         while (c.line()) {
         }
         return false;
       },
       false, timed_out().message, true},
      {"IDLE refused",
       [](FakeConn& c, const std::string& tag) {
         c.send(tag + " NO no idling\r\n");
         return true;
       },
       false, server_error("Fehler beim Mailserver").message, true},
      {"DONE never answered",
       [](FakeConn& c, const std::string&) {
         c.send("+ idling\r\n* 9 EXISTS\r\n");
         while (auto l = c.line()) {
         }
         return false;
       },
       false, timed_out().message, true},
      {"EXAMINE refused", nullptr, true, server_error("Fehler beim Mailserver").message, std::nullopt},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<int> conns{0};
    FakeImap server([&](FakeConn& c) {
      bool first = ++conns == 1;
      if (first && k.examine_refused) {
        c.send("* OK ready\r\n");
        serve_commands(server, c, [](FakeConn& c, const std::string& tag, const std::string& name) {
          if (name != "EXAMINE") return false;
          c.send(tag + " NO no such mailbox\r\n");
          return true;
        });
        return;
      }
      serve_watch(server, c, [&](FakeConn& c, const std::string& tag) {
        if (first) return k.first_idle(c, tag);
        return quiet_idle(server, c, tag);
      });
    });
    auto a = account_for(server.port(), true);
    Backoffs seen;
    seen.observe(a);
    watch(a, true);
    ASSERT_TRUE(eventually([&] { return conns.load() == 2; }));
    ASSERT_TRUE(becomes(a, status(true, true, std::nullopt, 0)));
    auto b = seen.all();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].failures, 1u);
    EXPECT_EQ(b[0].status, status(false, k.supported, k.message, 0));
    // No event for a wait whose DONE failed.
    EXPECT_EQ(pushes.count(), 0u);
    forget_watch(a);
    ASSERT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  }
}

TEST_F(MailWatch, FailureCountStartsAgainAfterEachSuccessfulExamine) {
  std::atomic<int> conns{0};
  FakeImap server([&](FakeConn& c) {
    int n = ++conns;
    serve_watch(server, c, [&, n](FakeConn& c, const std::string& tag) {
      if (n <= 2) {
        c.send("+ idling\r\n");
        return false;  // dropped
      }
      return quiet_idle(server, c, tag);
    });
  });
  auto a = account_for(server.port(), true);
  backoffs.observe(a);
  watch(a, true);
  ASSERT_TRUE(eventually([&] { return conns.load() == 3; }));
  ASSERT_TRUE(becomes(a, status(true, true, std::nullopt, 0)));
  auto b = backoffs.all();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].failures, 1u);
  EXPECT_EQ(b[1].failures, 1u);
}

// A server that never answers IDLE cannot hold a stopped watch.
TEST_F(MailWatch, StopWhileTheServerWithholdsTheIdleAnswer) {
  std::atomic<bool> asked{false};
  FakeImap server([&](FakeConn& c) {
    serve_watch(server, c, [&](FakeConn& c, const std::string&) {
      asked = true;
      while (c.line()) {
      }
      return false;
    });
  });
  auto a = account_for(server.port(), true);
  watch(a, true);
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  watch(a, false);
  EXPECT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
}

// An old task that finishes after off and on never writes into the new watch.
TEST_F(MailWatch, OldTaskNeverChangesTheNewWatchState) {
  auto gate = std::make_shared<std::promise<void>>();
  auto released = gate->get_future().share();
  std::atomic<int> conns{0};
  FakeImap server([&](FakeConn& c) {
    bool first = ++conns == 1;
    c.send("* OK ready\r\n");
    serve_commands(server, c, [&](FakeConn& c, const std::string& tag, const std::string& name) {
      if (name == "EXAMINE" && first) {
        released.wait();
        c.send(tag + " NO gone\r\n");
        return true;
      }
      if (name == "EXAMINE") {
        c.send(tag + " OK [READ-ONLY] done\r\n");
        return true;
      }
      if (name == "IDLE") {
        quiet_idle(server, c, tag);
        return true;
      }
      return false;
    });
  });
  // Opens the gate however the test ends, before the server waits for its threads.
  struct Opener {
    std::shared_ptr<std::promise<void>> gate;
    bool open = false;
    void operator()() {
      if (!open) gate->set_value();
      open = true;
    }
    ~Opener() { (*this)(); }
  } release{gate};
  auto a = account_for(server.port(), true);
  watch(a, true);
  ASSERT_TRUE(eventually([&] { return server.count_seen("EXAMINE") == 1; }));
  watch(a, false);
  watch(a, true);
  ASSERT_TRUE(becomes(a, status(true, true, std::nullopt, 0)));
  EXPECT_EQ(running_watch_tasks(), 2u);
  release();
  ASSERT_TRUE(eventually([] { return running_watch_tasks() == 1; }));
  EXPECT_EQ(state(a), status(true, true, std::nullopt, 0));
}

// ---- mail_forget and mail_diagnose ----

TEST_F(MailWatch, ForgetStopsTheWatchAndASilentLogoutHoldsUpNoOther) {
  timings().logout = 300ms;
  std::atomic<int> conns{0};
  FakeImap server([&](FakeConn& c) {
    bool silent = ++conns == 1;
    c.send("* OK ready\r\n");
    serve_commands(server, c, [&](FakeConn& c, const std::string& tag, const std::string& name) {
      if (name == "LOGOUT" && silent) {
        while (c.line()) {
        }
        return true;
      }
      if (name == "EXAMINE") {
        c.send(tag + " OK [READ-ONLY] done\r\n");
        return true;
      }
      if (name == "IDLE") {
        quiet_idle(server, c, tag);
        return true;
      }
      return false;
    });
  });
  auto a = account_for(server.port(), true);
  // Two pooled sessions, the older one's server will not answer LOGOUT.
  {
    auto first = run(open_session(a));
    auto second = run(open_session(a));
    ASSERT_TRUE(first.ok() && second.ok());
    first.value->give_back();
    second.value->give_back();
  }
  ASSERT_EQ(account_conn(a)->pooled(), 2u);
  watch(a, true);
  ASSERT_TRUE(becomes(a, status(true, true, std::nullopt, 0)));
  // Active counts from the EXAMINE; the DONE below needs the watch in its
  // IDLE, and a stop before the server took that up just closes.
  ASSERT_TRUE(eventually([&] { return server.count_seen("IDLE") == 1; }));

  auto d = run(mail_diagnose(a));
  ASSERT_TRUE(d.ok()) << d.error.message;
  EXPECT_EQ((*d.value)["idle"], write_watch_status(status(true, true, std::nullopt, 0)));

  auto forgot = spawn(mail_forget(a));
  ASSERT_EQ(forgot.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(state(a));
  EXPECT_FALSE(known_capabilities(a));
  // Both pooled sessions (the silent one first) and the watch's connection.
  ASSERT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  EXPECT_TRUE(eventually([&] { return server.count_seen("LOGOUT") == 3; }));
  EXPECT_EQ(server.count_seen("DONE"), 1);
}

TEST(MailDiagnosis, ListsTheTwentyFiveRoutesInTheirOrder) {
  FakeImap server([&](FakeConn& c) {
    c.send("* OK ready\r\n");
    serve_commands(server, c);
  });
  auto a = account_for(server.port(), true);
  auto d = run(mail_diagnose(a));
  ASSERT_TRUE(d.ok()) << d.error.message;
  const json& routes = (*d.value)["routes"];
  ASSERT_EQ(routes.size(), 25u);
  EXPECT_EQ(routes[0], "verify");
  EXPECT_EQ(routes[18], "send");
  EXPECT_EQ(routes[24], "quota");
  std::set<std::string> distinct(routes.begin(), routes.end());
  EXPECT_EQ(distinct.size(), 25u);
  EXPECT_TRUE((*d.value)["idle"].is_null());
  EXPECT_EQ((*d.value)["caps"]["idle"], true);
  run(mail_forget(a));
}

}  // namespace
