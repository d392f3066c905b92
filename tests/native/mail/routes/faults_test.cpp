// Nothing lost, nothing twice: pooled sessions that must see mail delivered
// while they lay in the pool, UIDs that are not there, and changes and
// appends cut at every step and repeated. (Sends: send_outcomes_test.cpp.)
#include "mail_fault_support.h"

#include <functional>

#include "mail/routes/messages.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;

// Delivers a message as the server's own delivery would (not through IMAP).
void deliver(const Dovecot& d, const std::string& message) {
  std::string file = d.dir() + "/deliver.eml";
  {
    std::ofstream out(file, std::ios::binary);
    out << message;
  }
  std::string cmd = "doveadm -c " + shell_quote(d.dir() + "/dovecot.conf") + " save -u alice < " + shell_quote(file);
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("doveadm save failed");
}

bool flagged(OtherClient& other, const std::string& folder, uint32_t uid) {
  other.cmd("SELECT \"" + folder + "\"");
  auto r = other.cmd("UID FETCH " + std::to_string(uid) + " (UID FLAGS)", {"FETCH"});
  for (auto& u : r.untagged) {
    auto rec = imap::read_fetch(u);
    if (rec.uid == uid && rec.flags)
      for (auto& f : *rec.flags)
        if (f == "\\Flagged") return true;
  }
  return false;
}

struct PooledDovecot : ::testing::TestWithParam<const char*> {
  Dovecot& server = dovecot(GetParam());
  Account account() { return account_for(server.tls_port(), true); }
  void TearDown() override { run(mail_forget(account())); }
  RouteOutcome call(const std::string& name, const json& body) { return route(name, body, account()); }
  uint32_t inbox_total() {
    auto st = call("imapstatus", json::object());
    EXPECT_TRUE(st.ok()) << st.error.message;
    for (auto& f : (*st.value)["folders"])
      if (f["path"] == "INBOX") return f["total"].get<uint32_t>();
    return 0;
  }
};

TEST_P(PooledDovecot, MailDeliveredWhileTheSessionLayInThePoolIsSeenAndActedOn) {
  OtherClient other(account());
  other.cmd("CREATE \"Ablage\"");
  deliver(server, mail_with_id("erste"));
  uint32_t first = uids_of(other, "INBOX", "erste").at(0);
  // One pooled session with INBOX selected.
  ASSERT_TRUE(call("flag", json{{"flag", "seen"}, {"path", "INBOX"}, {"uid", first}, {"on", true}}).ok());
  ASSERT_EQ(account_conn(account())->pooled(), 1u);
  uint32_t before = inbox_total();

  deliver(server, mail_with_id("zweite"));
  uint32_t second = uids_of(other, "INBOX", "zweite").at(0);
  EXPECT_EQ(inbox_total(), before + 1);
  auto f = call("flag", json{{"flag", "flagged"}, {"path", "INBOX"}, {"uid", second}, {"on", true}});
  ASSERT_TRUE(f.ok()) << f.error.message;
  EXPECT_TRUE(flagged(other, "INBOX", second));
  // A flag already set answers ok too (the server may say nothing about it).
  EXPECT_TRUE(call("flag", json{{"flag", "flagged"}, {"path", "INBOX"}, {"uid", second}, {"on", true}}).ok());

  deliver(server, mail_with_id("dritte"));
  uint32_t third = uids_of(other, "INBOX", "dritte").at(0);
  auto m = call("move", json{{"path", "INBOX"}, {"uid", third}, {"destination", "Ablage"}});
  ASSERT_TRUE(m.ok()) << m.error.message;
  EXPECT_EQ(uids_of(other, "Ablage", "dritte").size(), 1u);
  EXPECT_TRUE(uids_of(other, "INBOX", "dritte").empty());
  if (std::string(GetParam()) == "full") EXPECT_EQ((*m.value)["uid"], uids_of(other, "Ablage", "dritte").at(0));

  deliver(server, mail_with_id("vierte"));
  uint32_t fourth = uids_of(other, "INBOX", "vierte").at(0);
  auto e = call("expunge", json{{"path", "INBOX"}, {"uids", json::array({fourth, 4000000})}});
  ASSERT_TRUE(e.ok()) << e.error.message;
  EXPECT_EQ(*e.value, json({{"ok", true}, {"count", 1}}));  // only what was there is counted
  EXPECT_TRUE(uids_of(other, "INBOX", "vierte").empty());
  EXPECT_EQ(account_conn(account())->pooled(), 1u);  // all of it on the one pooled session
}

TEST_P(PooledDovecot, AUidThatIsNotThereIsNotFoundAndChangesNothing) {
  OtherClient other(account());
  other.cmd("CREATE \"Ablage\"");
  deliver(server, mail_with_id("bleibt"));
  uint32_t kept = uids_of(other, "INBOX", "bleibt").at(0);
  const uint32_t missing = 3999999;
  struct Case {
    const char* route;
    json body;
  } cases[] = {
      {"flag", json{{"flag", "flagged"}, {"path", "INBOX"}, {"uid", missing}, {"on", true}}},
      {"flag", json{{"flag", "seen"}, {"path", "INBOX"}, {"uid", missing}, {"on", false}}},
      {"move", json{{"path", "INBOX"}, {"uid", missing}, {"destination", "Ablage"}}},
      {"expunge", json{{"path", "INBOX"}, {"uids", json::array({missing})}}},
      {"body", json{{"path", "INBOX"}, {"uid", missing}}},
      {"raw", json{{"path", "INBOX"}, {"uid", missing}}},
  };
  for (auto& c : cases) {
    auto r = call(c.route, c.body);
    ASSERT_FALSE(r.ok()) << c.route << " " << c.body.dump();
    EXPECT_EQ(r.error, message_not_found()) << c.route;
  }
  EXPECT_EQ(uids_of(other, "INBOX", "bleibt"), std::vector<uint32_t>{kept});
  EXPECT_FALSE(flagged(other, "INBOX", kept));
  other.cmd("SELECT \"Ablage\"");
  auto in_ablage = other.cmd("UID SEARCH ALL", {"SEARCH"});
  ASSERT_EQ(in_ablage.untagged.size(), 1u);
  EXPECT_TRUE(imap::read_search(in_ablage.untagged[0])->numbers.empty());
}

INSTANTIATE_TEST_SUITE_P(Variants, PooledDovecot, ::testing::Values("full", "lean"));

// ---- through the fault proxy ----

// A move, a flag and a draft save cut, dropped or held back (a late answer)
// at every step, then repeated as the outbox does: the message is there once,
// where the change put it, and every "ok" answer is true on the server. On a
// pooled session the faults count from the first step after the one that
// warmed it. One test for each kind of change, so the three loops (each
// mostly waiting out step time-outs) run side by side under ctest.
class ChangesThroughFaults : public testing::TestWithParam<std::string> {};

TEST_P(ChangesThroughFaults, EveryCutConvergesOnARepeatWithNothingLostOrTwice) {
  TimingsGuard guard;
  timings().step = std::chrono::seconds(2);
  timings().connect_step = std::chrono::seconds(2);
  FaultProxy proxy("imap", dovecot().tls_port());
  Account a = account_for(proxy.port(), true);
  a.email = "alice@example.test";  // the drafts' sender
  OtherClient other(account_for(dovecot().tls_port(), true));
  other.cmd("CREATE \"Ziel\"");
  other.cmd("CREATE \"Entwurfsablage\"");
  auto draft_body = [](const std::string& id, const std::string& subject, std::optional<uint32_t> replace) {
    json mail{{"to", json::array({json{{"name", "Erika"}, {"address", "erika@example.test"}}})},
              {"subject", subject},
              {"body", "Text"},
              {"messageId", "<" + id + "@example.test>"}};
    json body{{"mail", mail}, {"path", "Entwurfsablage"}};
    if (replace) body["replaceUid"] = *replace, body["replacePath"] = "Entwurfsablage";
    return body;
  };
  auto subject_of = [&](const std::string& folder, uint32_t uid) {
    other.cmd("SELECT \"" + folder + "\"");
    auto r = other.cmd("UID FETCH " + std::to_string(uid) + " (BODY.PEEK[HEADER.FIELDS (SUBJECT)])", {"FETCH"});
    for (auto& u : r.untagged) {
      auto rec = imap::read_fetch(u);
      for (auto& section : rec.sections) {
        const std::string text = section.bytes.value_or("");
        if (auto at = text.find("Subject: "); at != std::string::npos)
          return text.substr(at + 9, text.find("\r\n", at) - at - 9);
      }
    }
    return std::string();
  };

  struct Change {
    const char* name;
    // Puts the message in place and answers the route's body.
    std::function<json(const std::string& id)> prepare;
    // Whether the server shows the change done, exactly once.
    std::function<void(const std::string& id)> check;
    // Whether a "not found" answer to the repeat is the truth (the cut one did it).
    bool repeat_may_miss;
  };
  std::vector<Change> changes = {
      {"move",
       [&](const std::string& id) {
         other.send({imap::raw("APPEND \"INBOX\""), imap::literal(mail_with_id(id))});
         return json{{"path", "INBOX"}, {"uid", uids_of(other, "INBOX", id).at(0)}, {"destination", "Ziel"}};
       },
       [&](const std::string& id) {
         EXPECT_TRUE(uids_of(other, "INBOX", id).empty());
         EXPECT_EQ(uids_of(other, "Ziel", id).size(), 1u);
       },
       true},
      {"flag",
       [&](const std::string& id) {
         other.send({imap::raw("APPEND \"INBOX\""), imap::literal(mail_with_id(id))});
         return json{{"flag", "flagged"}, {"path", "INBOX"}, {"uid", uids_of(other, "INBOX", id).at(0)}, {"on", true}};
       },
       [&](const std::string& id) {
         auto uids = uids_of(other, "INBOX", id);
         ASSERT_EQ(uids.size(), 1u);
         EXPECT_TRUE(flagged(other, "INBOX", uids[0]));
       },
       false},
      {"savedraft",
       [&](const std::string& id) {
         auto first = route("savedraft", draft_body(id, "Fassung 1", std::nullopt), a);
         EXPECT_TRUE(first.ok()) << first.error.message;
         return draft_body(id, "Fassung 2", (*first.value)["uid"].get<uint32_t>());
       },
       [&](const std::string& id) {
         auto uids = uids_of(other, "Entwurfsablage", id);
         ASSERT_EQ(uids.size(), 1u);
         EXPECT_EQ(subject_of("Entwurfsablage", uids[0]), "Fassung 2");
       },
       false},
  };

  int n = 0;
  for (auto& change : changes) {
    if (change.name != GetParam()) continue;
    for (bool pooled : {false, true}) {
      for (const char* mode : {"cut_before", "cut_after", "drop_answer", "stall"}) {
        for (int k = 1;; ++k) {
          SCOPED_TRACE(std::string(change.name) + (pooled ? " pooled " : " fresh ") + mode + " step " + std::to_string(k));
          std::string id = "c" + std::to_string(++n);
          run(mail_forget(a));
          json body = change.prepare(id);
          int base = 0;
          if (pooled) {
            ASSERT_TRUE(route("imapstatus", json::object(), a).ok());  // warms a session that then lies in the pool
            base = proxy.steps();
          } else {
            run(mail_forget(a));
          }
          proxy.set(std::string(mode) + " " + std::to_string(base + k) + (mode == std::string("stall") ? " 1" : ""));
          auto first = route(change.name, body, a);
          bool fired = proxy.fired();
          proxy.set("off");
          if (!fired) {
            // Past the route's last step: the change went through untouched.
            ASSERT_TRUE(first.ok()) << first.error.message;
            change.check(id);
            break;
          }
          if (first.ok()) {
            change.check(id);  // an "ok" is true on the server
          } else {
            run(mail_forget(a));  // the back-off of the failed connection is over
            auto again = route(change.name, body, a);
            if (!again.ok()) {
              EXPECT_TRUE(change.repeat_may_miss) << again.error.message;
              EXPECT_EQ(again.error, message_not_found());
            }
            change.check(id);
          }
          ASSERT_LT(k, 16) << "the route never ends";
        }
      }
    }
  }
  run(mail_forget(a));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChangesThroughFaults, testing::Values("move", "flag", "savedraft"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// An append whose answer is lost and that is then repeated (as the importers
// and the archive do) stores the message once, whatever step was cut.
TEST(AppendThroughFaults, ARepeatAfterAnyCutStoresOneCopy) {
  TimingsGuard guard;
  timings().step = std::chrono::seconds(2);
  timings().connect_step = std::chrono::seconds(2);
  FaultProxy proxy("imap", dovecot().tls_port());
  Account a = account_for(proxy.port(), true);
  OtherClient other(account_for(dovecot().tls_port(), true));
  other.cmd("CREATE \"Import\"");
  int n = 0;
  // LOGIN (whose answer lists the capabilities), SELECT, UID SEARCH, APPEND on a fresh session.
  for (const char* mode : {"cut_before", "cut_after", "drop_answer"}) {
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(std::string(mode) + " step " + std::to_string(k));
      std::string id = "a" + std::to_string(++n);
      json body{{"path", "Import"}, {"contentBase64", base64_encode(mail_with_id(id))}, {"ifMissing", true}};
      run(mail_forget(a));
      proxy.set(std::string(mode) + " " + std::to_string(k));
      auto first = route("append", body, a);
      EXPECT_TRUE(proxy.fired());
      proxy.set("off");
      EXPECT_FALSE(first.ok());
      run(mail_forget(a));  // the back-off of the failed connection is over
      auto again = route("append", body, a);
      ASSERT_TRUE(again.ok()) << again.error.message;
      EXPECT_EQ(uids_of(other, "Import", id).size(), 1u);
      // And once more on the pooled session: still one.
      ASSERT_TRUE(route("append", body, a).ok());
      EXPECT_EQ(uids_of(other, "Import", id).size(), 1u);
    }
  }
  run(mail_forget(a));
}

}  // namespace
