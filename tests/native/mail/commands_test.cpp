// The mail command face through the shell: mail_watch, mail_diagnose and
// mail_forget called as page commands on an application, against the
// project's Dovecot for the real IDLE and delivery, and the invoke tool
// printing the watch's event. The watcher itself is tested without the shell
// in mail/imap/idle_test.cpp.
#include <sys/wait.h>

#include <set>

#include "mail_support.h"
#include "test_support.h"
#include "imap/watch_support.h"

#include "mail/commands.h"
#include "mail/imap/client.h"
#include "mail/imap/idle.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;
using quorvel::shell::Answer;
using watchtest::status;

json account_json(const Account& a) {
  return json{{"user", a.user},
              {"pass", a.pass},
              {"imap", {{"host", a.imap.host}, {"port", a.imap.port}, {"secure", a.imap.secure}}},
              {"smtp", {{"host", a.smtp.host}, {"port", a.smtp.port}, {"secure", a.smtp.secure}}}};
}

// ---- against Dovecot ----

// A host that keeps the events the program emits (from any thread).
class EventHost : public quorvel::shell::Host {
 public:
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
  std::string kind() const override { return "events"; }
  std::optional<std::string> create_window(quorvel::shell::App&, const quorvel::WindowConfig&) override {
    return std::nullopt;
  }
  bool has_window(const std::string&) const override { return false; }
  void window_unminimize(const std::string&) override {}
  void window_show(const std::string&) override {}
  void window_hide(const std::string&) override {}
  void window_focus(const std::string&) override {}
  std::optional<bool> window_visible(const std::string&) const override { return std::nullopt; }
  std::optional<std::string> window_title(const std::string&) const override { return std::nullopt; }
  void clear_webview_caches(const std::string&) override {}
  void emit(const std::string& e, const json& p, const std::optional<std::string>&) override {
    std::lock_guard lock(mutex);
    events.emplace_back(e, p);
  }
  void page_ready(const std::string&) override {}
  int run(quorvel::shell::App&) override { return 0; }
  void quit(int) override {}
  std::vector<std::pair<std::string, json>> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Delivers a message to the account's INBOX from a session of its own.
asio::awaitable<bool> append_to_inbox(Account a, std::string subject) {
  auto made = co_await connect_session(a);
  if (!made.ok()) co_return false;
  auto& c = *(*made.value)->client;
  std::string message = "From: bob@example.org\r\nTo: alice@example.org\r\nSubject: " + subject +
                        "\r\nMessage-ID: <" + subject + "@example.org>\r\n\r\nHallo.\r\n";
  try {
    std::vector<imap::Arg> append{imap::raw("APPEND"), imap::raw("INBOX"), imap::literal(message)};
    co_await c.command(std::move(append), Clock::now() + 10s);
    std::vector<imap::Arg> logout{imap::raw("LOGOUT")};
    std::vector<std::string> collect{"BYE"};
    co_await c.command(std::move(logout), Clock::now() + 10s, std::move(collect));
  } catch (const ImapError&) {
    co_return false;
  }
  co_return true;
}

struct MailWatchDovecot : ::testing::Test {
  Dovecot& server = dovecot();
  Account tls() { return account_for(server.tls_port(), true); }
  void TearDown() override {
    run(mail_forget(tls()));
    EXPECT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  }
};

TEST_F(MailWatchDovecot, DeliveryDuringTheWatchGivesOneEventWithTheId) {
  auto owned = std::make_unique<EventHost>();
  EventHost* host = owned.get();
  auto app = quorvel::test::make_test_app(std::move(owned));
  json args{{"account", account_json(tls())}, {"on", true}};

  Answer on = quorvel::test::call(*app, "mail_watch", args);
  ASSERT_EQ(on.kind, Answer::Kind::Json) << on.value.dump();
  std::string id = on.value.get<std::string>();
  EXPECT_EQ(id, account_key(tls()));
  ASSERT_TRUE(eventually([&] { return watch_snapshot(tls()) == status(true, true, std::nullopt, 0); }));

  ASSERT_TRUE(run(append_to_inbox(tls(), "watch-" + quorvel::shell::random_hex(4))));
  ASSERT_TRUE(eventually([&] { return !host->seen().empty(); }));
  std::this_thread::sleep_for(500ms);  // room for a wrong second event
  auto events = host->seen();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "mail-imap-push");
  EXPECT_EQ(events[0].second, json(id));

  Answer d = quorvel::test::call(*app, "mail_diagnose", {{"account", account_json(tls())}});
  ASSERT_EQ(d.kind, Answer::Kind::Json) << d.value.dump();
  EXPECT_EQ(d.value["idle"], write_watch_status(status(true, true, std::nullopt, 1)));
  EXPECT_EQ(d.value["routes"].size(), 25u);
  EXPECT_TRUE(d.value["backoff"].is_null());

  // On again: the same id, still one watch.
  Answer again = quorvel::test::call(*app, "mail_watch", args);
  EXPECT_EQ(again.value, json(id));
  EXPECT_EQ(running_watch_tasks(), 1u);

  // Off ends the IDLE connection with a logout, and the diagnosis has no watch.
  size_t logouts = count_of(server.log(), "Logged out");
  args["on"] = false;
  Answer off = quorvel::test::call(*app, "mail_watch", args);
  EXPECT_EQ(off.value, json(id));
  ASSERT_TRUE(eventually([] { return running_watch_tasks() == 0; }));
  EXPECT_TRUE(eventually([&] { return count_of(server.log(), "Logged out") == logouts + 1; }));
  Answer after = quorvel::test::call(*app, "mail_diagnose", {{"account", account_json(tls())}});
  EXPECT_TRUE(after.value["idle"].is_null());
  EXPECT_EQ(host->seen().size(), 1u);

  // Incomplete credentials: 400 through the dispatcher as well.
  json incomplete = account_json(tls());
  incomplete["pass"] = "";
  Answer bad = quorvel::test::call(*app, "mail_watch", {{"account", incomplete}, {"on", true}});
  ASSERT_EQ(bad.kind, Answer::Kind::Reject);
  EXPECT_EQ(bad.value, write_mail_error(bad_request(kCredentialsText)));
  EXPECT_FALSE(watch_snapshot(tls()));

  // The diagnosis pooled a session on this application's runtime: log it out
  // while the runtime still runs.
  Answer forgot = quorvel::test::call(*app, "mail_forget", {{"account", account_json(tls())}});
  EXPECT_TRUE(forgot.value.is_null());
  EXPECT_FALSE(known_capabilities(tls()));
}

// The real dispatcher through the command-line tool: the id as the answer and
// the event as a JSON line while the tool keeps listening.
TEST_F(MailWatchDovecot, InvokeToolPrintsTheIdAndTheEvent) {
  json args{{"account", account_json(tls())}, {"on", true}};
  std::string cmd = "cd " + shell_quote(base_dir()) + " && XDG_DATA_HOME=" + shell_quote(base_dir()) +
                    " XDG_CONFIG_HOME=" + shell_quote(base_dir()) + " SSL_CERT_FILE=" + shell_quote(pki().ca()) +
                    " " + std::string(QUORVEL_BIN_DIR) + "/quorvel-invoke --events 10 mail_watch " +
                    shell_quote(args.dump()) + " </dev/null 2>&1";
  size_t logins = count_of(server.log(), "Login: user=<alice>");
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  int fd = ::fileno(p);
  std::string out;
  // The next whole line within `limit`, or none.
  auto next_line = [&](std::chrono::milliseconds limit) -> std::optional<std::string> {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = out.find('\n');
      if (nl != std::string::npos) {
        std::string l = out.substr(0, nl);
        out.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      out.append(buf, static_cast<size_t>(n));
    }
  };
  auto answer = next_line(10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(*answer), json(account_key(tls())));
  // The tool's watch logs in; a message delivered before its IDLE began would
  // bring no event, so deliver again when none came.
  ASSERT_TRUE(eventually([&] { return count_of(server.log(), "Login: user=<alice>") > logins; }));
  std::vector<std::string> events;
  for (int attempt = 0; attempt < 3 && events.empty(); ++attempt) {
    ASSERT_TRUE(run(append_to_inbox(tls(), "invoke-" + quorvel::shell::random_hex(4))));
    if (auto l = next_line(2500ms)) events.push_back(*l);
  }
  // Nothing more until the tool ends.
  while (auto l = next_line(15s)) events.push_back(*l);
  int status = WEXITSTATUS(::pclose(p));
  EXPECT_EQ(status, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events[0]), (json{{"event", "mail-imap-push"}, {"payload", account_key(tls())}}));
}

}  // namespace
