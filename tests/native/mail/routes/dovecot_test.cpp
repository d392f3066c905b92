// Sessions, login and the mail commands against a real Dovecot on loopback
// (see mail_support.h for how it is started and stopped).
#include "mail_support.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;

json ok_json() { return json{{"ok", true}}; }

// "verify" here is its IMAP half; the SMTP half is tested in mail/smtp/smtp_test.cpp.
RouteOutcome call(const std::string& route, const Account& a) {
  if (route == "verify") return run(run_with_session(route, json::object(), a));
  return run(dispatch_route(route, json::object(), a));
}

struct MailDovecot : ::testing::Test {
  Dovecot& server = dovecot();
  Account tls(const std::string& user = "alice", const std::string& pass = "secret") {
    return account_for(server.tls_port(), true, user, pass);
  }
  Account starttls(const std::string& user = "alice", const std::string& pass = "secret") {
    return account_for(server.plain_port(), false, user, pass);
  }
  void TearDown() override {
    for (auto a : {tls(), starttls(), tls("quote"), starttls("quote"), tls("jörg"), starttls("jörg")})
      run(mail_forget(a));
  }
};

TEST_F(MailDovecot, VerifyOverImplicitTlsAndStartTlsRecordsCapabilities) {
  for (auto a : {tls(), starttls()}) {
    auto r = call("verify", a);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(*r.value, ok_json());
    auto caps = known_capabilities(a);
    ASSERT_TRUE(caps);
    EXPECT_EQ(*caps, (Capabilities{true, true, true, true, true, true, true}));
    auto c = call("capabilities", a);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(*c.value, write_capabilities(*caps));
  }
  // The second call of each account reused its pooled session.
  EXPECT_EQ(count_of(server.log(), "Login: user=<alice>"), 2u);
}

TEST_F(MailDovecot, PasswordsWithQuotesAndNonAsciiLogIn) {
  // Over TLS the greeting offers LITERAL+; after STARTTLS the literal is synchronising.
  for (auto a : {tls("quote", "pa\"ss\\word"), starttls("quote", "pa\"ss\\word"), tls("jörg", "pässwörd"),
                 starttls("jörg", "pässwörd")}) {
    auto r = call("verify", a);
    EXPECT_TRUE(r.ok()) << a.user << " secure=" << a.imap.secure << ": " << r.error.message;
  }
}

TEST_F(MailDovecot, WrongPasswordIsRejectedOnceThenBlocked) {
  auto a = tls("alice", "wrong");
  auto r = call("verify", a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, auth_rejected());
  EXPECT_EQ(write_mail_error(r.error)["status"], 401);
  ASSERT_TRUE(eventually([&] { return count_of(server.log(), "Password mismatch") >= 1; }));

  auto again = call("verify", a);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error.message, auth_rejected().message);
  ASSERT_TRUE(again.error.retry_after_ms);
  EXPECT_GT(*again.error.retry_after_ms, 100000u);
  EXPECT_LE(*again.error.retry_after_ms, 120000u);
  EXPECT_EQ(count_of(server.log(), "Password mismatch"), 1u);

  // mail_diagnose knows no capabilities for it, so it answers the stored error.
  auto d = run(mail_diagnose(a));
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error.retry_after_ms);
  run(mail_forget(a));
}

TEST_F(MailDovecot, LeanServerCapabilities) {
  auto& lean = dovecot("lean");
  auto a = account_for(lean.tls_port(), true);
  auto r = call("capabilities", a);
  ASSERT_TRUE(r.ok()) << r.error.message;
  EXPECT_EQ(r.value->dump(),
            R"j({"idle":true,"condstore":false,"move":false,"uidplus":false,"literal_plus":false,"list_status":false,"special_use":true})j");
  // Without LITERAL+ the non-ASCII login goes as a synchronising literal.
  EXPECT_TRUE(call("verify", account_for(lean.tls_port(), true, "jörg", "pässwörd")).ok());
  run(mail_forget(a));
}

TEST_F(MailDovecot, DiagnoseAndForget) {
  auto a = tls();
  auto d = run(mail_diagnose(a));
  ASSERT_TRUE(d.ok()) << d.error.message;
  EXPECT_EQ((*d.value)["native"], true);
  EXPECT_EQ((*d.value)["caps"]["condstore"], true);
  EXPECT_TRUE((*d.value)["idle"].is_null());
  EXPECT_TRUE((*d.value)["backoff"].is_null());
  ASSERT_EQ(account_conn(a)->pooled(), 1u);

  run(mail_forget(a));
  EXPECT_TRUE(eventually([&] { return count_of(server.log(), "Logged out") >= 1; }));
  EXPECT_FALSE(known_capabilities(a));
}

TEST_F(MailDovecot, MismatchedHostNameIsATlsError) {
  auto a = account_for(server.tls_port(), true, "alice", "secret", "localhost");
  auto r = call("verify", a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, tls_error());
}

// The real dispatcher through the command-line tool.
TEST_F(MailDovecot, InvokeToolAnswersVerifyAndCapabilities) {
  uint16_t no_smtp = free_port();  // nothing listens: verify's SMTP half is refused
  auto args = [&](const char* route) {
    json account{{"user", "alice"},
                 {"pass", "secret"},
                 {"imap", {{"host", "127.0.0.1"}, {"port", server.plain_port()}, {"secure", false}}},
                 {"smtp", {{"host", "127.0.0.1"}, {"port", no_smtp}, {"secure", false}}}};
    return json{{"route", route}, {"body", nullptr}, {"account", account}}.dump();
  };
  // Standard output carries the answer, standard error the rejection: both land in `out`.
  auto invoke = [&](const std::string& arg, int& status) {
    std::string cmd = "cd " + shell_quote(base_dir()) + " && XDG_DATA_HOME=" + shell_quote(base_dir()) +
                      " XDG_CONFIG_HOME=" + shell_quote(base_dir()) + " SSL_CERT_FILE=" + shell_quote(pki().ca()) +
                      " " + std::string(QUORVEL_BIN_DIR) + "/quorvel-invoke mail_call " + shell_quote(arg) + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    status = WEXITSTATUS(::pclose(p));
    return out;
  };
  int status = -1;
  auto out = invoke(args("verify"), status);
  EXPECT_EQ(status, 1) << out;
  MailError refused = server_unreachable("ECONNREFUSED");
  refused.server = "smtp";  // the SMTP half failed, and the answer says so
  EXPECT_EQ(json::parse(out), write_mail_error(refused));
  out = invoke(args("capabilities"), status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(json::parse(out)["move"], true);
  out = invoke(args("Verify"), status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(json::parse(out), write_mail_error(unknown_route()));
}

}  // namespace
