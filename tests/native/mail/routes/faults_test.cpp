// Nothing lost, nothing twice: pooled sessions that must see mail delivered
// while they lay in the pool, UIDs that are not there, and the send records
// that keep a mail from going out twice and its sent copy from going missing.
#include "mail_route_support.h"
#include "mail_smtp_support.h"

#include <functional>

#include "mail/routes/messages.h"
#include "mail/smtp/send_record.h"
#include "mail/smtp/smtp.h"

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

std::string mail_with_id(const std::string& id) {
  return "From: Absender <absender@example.test>\r\nTo: alice@example.test\r\nSubject: Neu " + id +
         "\r\nMessage-ID: <" + id + "@example.test>\r\n\r\nText\r\n";
}

// UIDs of the folder's messages with that Message-ID, seen by another connection.
std::vector<uint32_t> uids_of(OtherClient& other, const std::string& folder, const std::string& id) {
  other.cmd("SELECT \"" + folder + "\"");
  auto r = other.cmd("UID SEARCH HEADER Message-ID \"<" + id + "@example.test>\"", {"SEARCH"});
  std::vector<uint32_t> out;
  for (auto& u : r.untagged)
    if (auto s = imap::read_search(u)) out.insert(out.end(), s->numbers.begin(), s->numbers.end());
  return out;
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

// ---- send records ----

SendRecord sample_record() {
  SendRecord r;
  r.message_id = "<abc.1@example.test>";
  r.sent_at = 1765843200;
  r.account_key = std::string(64, 'a');
  r.sent_path = "Gesendet \"Ablage\"";
  r.bytes = "Message-ID: <abc.1@example.test>\r\nSubject: x\r\n\r\nText\r\n";
  return r;
}

TEST(SendRecords, ReadBackExactlyAndDamagedOrForeignFilesAreIgnored) {
  SendRecord r = sample_record();
  std::string text = format_send_record(r);
  auto back = parse_send_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message_id, r.message_id);
  EXPECT_EQ(back->sent_at, r.sent_at);
  EXPECT_EQ(back->account_key, r.account_key);
  EXPECT_EQ(back->sent_path, r.sent_path);
  EXPECT_EQ(back->bytes, r.bytes);

  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  for (auto& bad : {std::string(), text.substr(0, text.size() - 3), text + "x", replaced("quorvel-send 1", "quorvel-send 2"),
                    replaced("<abc.1@example.test> ", "abc.1 "), replaced("1765843200", "17658x3200"),
                    replaced(std::string(64, 'a'), "../../etc"), replaced("path \"", "path "),
                    replaced("length ", "length -")})
    EXPECT_FALSE(parse_send_record(bad)) << bad;

  // In the folder: only readable records of the account whose name fits and
  // whose message carries the recorded Message-ID count.
  std::string dir = base_dir() + "/records-" + std::to_string(::getpid());
  set_send_record_dir(dir);
  ASSERT_TRUE(write_send_record(r));
  SendRecord other_account = r;
  other_account.account_key = std::string(64, 'b');
  ASSERT_TRUE(write_send_record(other_account));
  SendRecord foreign = r;
  foreign.message_id = "<fremd@example.test>";  // the bytes name another Message-ID
  ASSERT_TRUE(write_send_record(foreign));
  std::ofstream(dir + "/" + std::string(64, '0') + ".send") << text;  // a name that does not fit
  std::ofstream(dir + "/" + send_record_name(r.account_key, "<kaputt@example.test>")) << "quorvel-send 1\nsent";
  auto listed = read_send_records(r.account_key);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].message_id, r.message_id);
  EXPECT_TRUE(has_send_record(r.account_key, r.message_id));
  EXPECT_FALSE(has_send_record(r.account_key, foreign.message_id));
  remove_send_record(r);
  EXPECT_FALSE(has_send_record(r.account_key, r.message_id));
  EXPECT_TRUE(has_send_record(other_account.account_key, r.message_id));
  set_send_record_dir(std::nullopt);
}

// ---- through the fault proxy ----

// tests/fixtures/mail/fault_proxy.py between the program and a server: TLS
// on both sides, one fault at a time, set through its standard input.
class FaultProxy {
 public:
  FaultProxy(const std::string& proto, uint16_t upstream) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/mail/fault_proxy.py";
      std::string port = std::to_string(upstream);
      ::execl("/usr/bin/python3", "python3", script.c_str(), proto.c_str(), port.c_str(), pki().cert().c_str(),
              pki().key().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    port_ = static_cast<uint16_t>(std::stoi(line()));
  }
  ~FaultProxy() {
    std::fclose(to_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(from_);
  }
  uint16_t port() const { return port_; }
  void set(const std::string& fault) {
    std::fprintf(to_, "%s\n", fault.c_str());
    std::fflush(to_);
    if (line() != "ok") throw std::runtime_error("proxy refused " + fault);
  }
  // Whether the fault set last has fired.
  bool fired() { return count().find("fired") != std::string::npos; }
  // The steps the last connection has made so far.
  int steps() { return std::stoi(count()); }

 private:
  std::string count() {
    std::fprintf(to_, "count\n");
    std::fflush(to_);
    return line();
  }
  std::string line() {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, from_)) throw std::runtime_error("proxy ended");
    std::string l = buf;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return l;
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  uint16_t port_ = 0;
};

size_t at_sink(const std::string& id) {
  size_t n = 0;
  for (auto& m : sink().mails()) n += m.bytes.find("Message-ID: " + id + "\r\n") != std::string::npos;
  return n;
}

// The steps of one send through the proxy: EHLO, AUTH, MAIL, RCPT, DATA, the
// message, QUIT on the SMTP side; LOGIN (whose answer lists the
// capabilities) and APPEND of the copy on the IMAP side (a session of its own
// for each send).
TEST(SendThroughFaults, EveryCutLeavesOneCopyAtTheSinkAndOneInSentOrAnHonestError) {
  TimingsGuard guard;
  auto smtp_saved = smtp_timings();
  smtp_timings().step = std::chrono::seconds(2);
  smtp_timings().connect_step = std::chrono::seconds(2);
  smtp_timings().append = std::chrono::seconds(2);
  timings().step = std::chrono::seconds(2);
  timings().connect_step = std::chrono::seconds(2);
  std::string dir = base_dir() + "/send-records";
  set_send_record_dir(dir);
  FaultProxy smtp_proxy("smtp", sink().tls_port());
  FaultProxy imap_proxy("imap", dovecot().tls_port());
  Account a = account_for(imap_proxy.port(), true);
  a.smtp = {"127.0.0.1", smtp_proxy.port(), true};
  a.email = "alice@example.test";
  OtherClient other(account_for(dovecot().tls_port(), true));

  int n = 0;
  for (const char* mode : {"cut_before", "cut_after", "drop_answer"}) {
    for (const char* side : {"smtp", "imap"}) {
      for (int k = 1; k <= (side == std::string("smtp") ? 7 : 2); ++k) {
        SCOPED_TRACE(std::string(mode) + " " + side + " step " + std::to_string(k));
        std::string id = "f" + std::to_string(++n);
        std::string mid = "<" + id + "@example.test>";
        json mail{{"to", json::array({json{{"name", "Erika"}, {"address", "erika@example.test"}}})},
                  {"subject", "Fehler " + id},
                  {"body", "Text"},
                  {"messageId", mid}};
        json body{{"mail", mail}, {"sentPath", "Sent"}};
        run(mail_forget(a));  // a fresh session for the copy, so its steps count from 1
        (side == std::string("smtp") ? smtp_proxy : imap_proxy).set(std::string(mode) + " " + std::to_string(k));
        auto r = route("send", body, a);
        bool fired = (side == std::string("smtp") ? smtp_proxy : imap_proxy).fired();
        smtp_proxy.set("off");
        imap_proxy.set("off");
        EXPECT_TRUE(fired);
        if (!r.ok() && r.error.kind != MailErrorKind::Unknown) {
          // Not sent, and said so: nothing anywhere, so sending again is right.
          EXPECT_EQ(at_sink(mid), 0u) << r.error.message;
          EXPECT_FALSE(has_send_record(account_key(a), mid));
          r = route("send", body, a);
          ASSERT_TRUE(r.ok()) << r.error.message;
        }
        // The next sync (after the back-off a failed connection left) files a
        // copy that is still missing, once.
        run(mail_forget(a));
        auto listed = route("folders", json::object(), a);
        ASSERT_TRUE(listed.ok()) << listed.error.message;
        EXPECT_LE(at_sink(mid), 1u);
        if (r.ok()) EXPECT_EQ(at_sink(mid), 1u);
        EXPECT_EQ(uids_of(other, "Sent", id).size(), 1u);
        EXPECT_FALSE(has_send_record(account_key(a), mid));  // pruned once the copy is there
        // What the outbox asks before it would send again: gone out.
        json lookup = body;
        lookup["lookup"] = true;
        auto looked = route("send", lookup, a);
        ASSERT_TRUE(looked.ok()) << looked.error.message;
        EXPECT_EQ((*looked.value)["sent"], true);
        EXPECT_LE(at_sink(mid), 1u);
      }
    }
  }
  run(mail_forget(a));
  set_send_record_dir(std::nullopt);
  smtp_timings() = smtp_saved;
}

// A move, a flag and a draft save cut, dropped or held back (a late answer)
// at every step, then repeated as the outbox does: the message is there once,
// where the change put it, and every "ok" answer is true on the server. On a
// pooled session the faults count from the first step after the one that
// warmed it.
TEST(ChangesThroughFaults, EveryCutConvergesOnARepeatWithNothingLostOrTwice) {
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
