// The command-line entry to the dispatcher, as scripts and tests use it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "test_support.h"

using testing::HasSubstr;

namespace {
using quorvel::test::ToolRun;
// args holds the command name and, in single quotes, its JSON arguments; env is a NAME=value
// setting for that run.
ToolRun invoke(const std::string& args, const std::string& env = "") { return quorvel::test::run_invoke(args, env); }
}  // namespace

// An answer goes to standard output as JSON with status 0; a rejection goes to standard error with
// status 1.
TEST(InvokeTool, PrintsAnswersAndRejections) {
  quorvel::test::TempDir pd;
  ToolRun none = invoke("read_policy_file", "QUORVEL_PROGRAMDATA=" + pd.path.string());
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "null\n");

  std::filesystem::create_directories(pd.path / "quorvel");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads it.
  std::ofstream(pd.path / "quorvel" / "richtlinie.json") << "{\"ai\":false}";
  ToolRun policy = invoke("read_policy_file", "QUORVEL_PROGRAMDATA=" + pd.path.string());
  EXPECT_EQ(policy.status, 0);
  // The policy comes back as a JSON string holding the file's text, not as an object, hence the
  // escaped quotes.
  EXPECT_EQ(policy.out, "\"{\\\"ai\\\":false}\"\n");

  ToolRun dns = invoke("dns_query '{\"name\":\"x\"}'");
  EXPECT_EQ(dns.status, 1);
  EXPECT_EQ(dns.out, "");
  EXPECT_THAT(dns.err, HasSubstr("`kind`"));
  EXPECT_THAT(dns.err, HasSubstr("`dns_query`"));

  ToolRun unknown = invoke("no_such_command '{}'");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("Unbekannter Befehl"));

  ToolRun snip = invoke("snip_cancel");
  EXPECT_EQ(snip.status, 0);
  EXPECT_EQ(snip.out, "null\n");
}

TEST(InvokeTool, MailCommandArgumentErrorsAreTheDispatcherTexts) {
  ToolRun none = invoke("mail_diagnose '{}'");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "\"invalid args `account` for command `mail_diagnose`: command mail_diagnose missing required key account\"\n");

  // The repeated user is visible only in the text of the arguments, so the tool has to hand that
  // text on along with the parsed object.
  ToolRun twice = invoke(
      "mail_diagnose '{\"account\":{\"user\":\"anna@example.org\",\"user\":\"bea@example.org\",\"pass\":\"geheim\","
      "\"imap\":{\"host\":\"imap.example.org\",\"port\":993,\"secure\":true},"
      "\"smtp\":{\"host\":\"smtp.example.org\",\"port\":465,\"secure\":true}}}'");
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "\"invalid args `account` for command `mail_diagnose`: duplicate field `user`\"\n");
}
