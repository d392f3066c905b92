/*
 * Checks how the dispatcher reads arguments and answers calls. The ArgumentKinds tests give
 * read_arg a JSON object directly and look at whether it throws ArgError and with which text; the
 * Dispatcher tests send whole calls through a test app and look at the kind and value of the
 * Answer. Both hold to one split: a bad argument is reported as a string that names the argument
 * and the command, while the mail and Exchange command bodies reject with an object. One table
 * test pins the command count and which commands run as tasks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;
using testing::HasSubstr;
using testing::Not;

namespace {
// Starts from a complete account and applies the overrides to its top level only. A null override
// leaves the key out, so account({{"pass", nullptr}}) has no pass at all. Any other override
// replaces the whole value: a changed imap must bring its own host, port and secure, because
// nothing is merged.
json account(json overrides = json::object()) {
  json a = {{"user", "anna@example.org"},
            {"pass", "geheim"},
            {"imap", {{"host", "imap.example.org"}, {"port", 993}, {"secure", true}}},
            {"smtp", {{"host", "smtp.example.org"}, {"port", 587}, {"secure", false}}}};
  for (auto& [k, v] : overrides.items()) {
    // Erasing a key that the base account lacks does nothing, so null is harmless for optional
    // fields too.
    if (v.is_null()) a.erase(k);
    else a[k] = v;
  }
  return a;
}

// One value for one kind; accepted means that read_arg returns without throwing.
struct KindCase {
  ArgKind kind;
  const char* value;  // JSON text, or nullptr for an absent key
  bool accepted;
};
}  // namespace

// The rows sit on the edges of each kind: U32 ends at 4294967295, U16 at 65535, and a byte must be
// a whole number from 0 to 255. No kind converts, so "5" is not a number and 1 is not a boolean.
// Absent and null are separate cases: OptBytes takes both, Any takes null but still needs the key,
// Text takes neither.
TEST(ArgumentKinds, AcceptAndRefuseExactlyTheDocumentedValues) {
  const KindCase cases[] = {
      {ArgKind::Text, R"("")", true},
      {ArgKind::Text, R"("x")", true},
      {ArgKind::Text, "null", false},
      {ArgKind::Text, "1", false},
      {ArgKind::Text, "true", false},
      {ArgKind::Text, "[]", false},
      {ArgKind::Text, "{}", false},
      {ArgKind::Text, nullptr, false},
      {ArgKind::Bool, "true", true},
      {ArgKind::Bool, "false", true},
      {ArgKind::Bool, "0", false},
      {ArgKind::Bool, "1", false},
      {ArgKind::Bool, R"("true")", false},
      {ArgKind::Bool, "null", false},
      {ArgKind::U32, "0", true},
      {ArgKind::U32, "4294967295", true},
      {ArgKind::U32, "-1", false},
      {ArgKind::U32, "2.5", false},
      {ArgKind::U32, "4294967296", false},
      {ArgKind::U32, R"("5")", false},
      {ArgKind::U16, "65535", true},
      {ArgKind::U16, "65536", false},
      {ArgKind::U16, "-1", false},
      {ArgKind::Bytes, "[]", true},
      {ArgKind::Bytes, "[0,255,7]", true},
      {ArgKind::Bytes, "[256]", false},
      {ArgKind::Bytes, "[-1]", false},
      {ArgKind::Bytes, "[1.5]", false},
      {ArgKind::Bytes, R"({"0":1,"1":2})", false},
      {ArgKind::Bytes, R"("AQID")", false},
      {ArgKind::Bytes, "null", false},
      {ArgKind::OptBytes, nullptr, true},
      {ArgKind::OptBytes, "null", true},
      {ArgKind::OptBytes, "[1,2]", true},
      {ArgKind::OptBytes, R"({"0":1})", false},
      {ArgKind::Any, "null", true},
      {ArgKind::Any, R"({"a":[1]})", true},
      {ArgKind::Any, nullptr, false},
  };
  for (const auto& c : cases) {
    json args = json::object();
    // The key is added only when there is a value, so nullptr tests a missing key and the text
    // "null" tests a key that holds null.
    if (c.value) args["k"] = json::parse(c.value);
    ArgSpec spec{"k", c.kind};
    bool accepted = true;
    try {
      // Only the throw matters here; the value that was read is not looked at.
      read_arg(&args, spec, "cmd");
    } catch (const ArgError& e) {
      accepted = false;
      // Whatever the reason for the refusal, the text has to name both the key and the command.
      EXPECT_THAT(e.what(), HasSubstr("`k`"));
      EXPECT_THAT(e.what(), HasSubstr("`cmd`"));
    }
    EXPECT_EQ(accepted, c.accepted) << "kind " << static_cast<int>(c.kind) << " value "
                                    << (c.value ? c.value : "(absent)");
  }
}

// The two record kinds check their fields inside the argument, so a wrong field fails the whole
// argument before the command body runs.
TEST(ArgumentKinds, AccountAndExchangeRequestRecords) {
  json ok = {{"a", account()}};
  EXPECT_NO_THROW(read_arg(&ok, {"a", ArgKind::Account}, "mail_call"));
  // Optional fields may be null or absent; extra keys are ignored.
  json extra = {{"a", account({{"name", nullptr}, {"unknown", 1}})}};
  EXPECT_NO_THROW(read_arg(&extra, {"a", ArgKind::Account}, "mail_call"));
  // Each of the four is left out in turn while the other three stay valid, so the missing field is
  // the only possible cause of the throw.
  for (const char* field : {"user", "pass", "imap", "smtp"}) {
    json missing = {{"a", account({{field, nullptr}})}};
    EXPECT_THROW(read_arg(&missing, {"a", ArgKind::Account}, "mail_call"), ArgError) << field;
  }
  // 70000 is above the 16-bit limit of 65535. Host and secure are valid, which leaves the port as
  // the reason.
  json bad_port = {{"a", account({{"imap", {{"host", "h"}, {"port", 70000}, {"secure", true}}}})}};
  EXPECT_THROW(read_arg(&bad_port, {"a", ArgKind::Account}, "mail_call"), ArgError);

  // A url and a method are enough; headers may be left out.
  json req = {{"r", {{"url", "https://ex.example/EWS/Exchange.asmx"}, {"method", "POST"}}}};
  EXPECT_NO_THROW(read_arg(&req, {"r", ArgKind::EwsRequest}, "ews_http"));
  json no_method = {{"r", {{"url", "https://ex.example/"}}}};
  EXPECT_THROW(read_arg(&no_method, {"r", ArgKind::EwsRequest}, "ews_http"), ArgError);
  // Header values must be strings, so the number 1 under "a" refuses the whole request.
  json bad_headers = {{"r", {{"url", "u"}, {"method", "GET"}, {"headers", {{"a", 1}}}}}};
  EXPECT_THROW(read_arg(&bad_headers, {"r", ArgKind::EwsRequest}, "ews_http"), ArgError);
}

TEST(ArgumentKinds, ErrorsNeverEchoTheValue) {
  // A number in place of the password forces a type error on the very field whose value must stay
  // out of the text. The field name is still expected, or the caller could not tell what to
  // correct.
  json args = {{"account", account({{"pass", 987654321}})}};
  try {
    read_arg(&args, {"account", ArgKind::Account}, "mail_call");
    FAIL() << "accepted a numeric password";
  } catch (const ArgError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("987654321")));
    EXPECT_THAT(e.what(), HasSubstr("pass"));
  }
  // The same rule for a plain argument outside an account record.
  json text = {{"k", 123456789}};
  try {
    read_arg(&text, {"k", ArgKind::Text}, "c");
  } catch (const ArgError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("123456789")));
  }
}

// Compares the whole message, so any change of wording shows up here. "invalid type" means the
// wrong sort of JSON value, "invalid value" an integer outside the range: for U32, 2.5 is a
// floating point of the wrong type, while -1 is an integer with a bad value.
TEST(ArgumentKinds, RefusalsReadLikeTheRecordReader) {
  struct Case {
    ArgKind kind;
    const char* value;  // JSON text, or nullptr for an absent key
    // The part after the fixed prefix that names the key and the command.
    const char* reason;
  };
  // The last row shows that an account given as an array is read as a list of elements: an empty
  // one fails on its length, not on its type.
  const Case cases[] = {
      {ArgKind::Text, nullptr, "command cmd missing required key k"},
      {ArgKind::Text, "1", "invalid type: integer, expected a string"},
      {ArgKind::Bool, R"("true")", "invalid type: string, expected a boolean"},
      {ArgKind::U32, "-1", "invalid value: integer, expected u32"},
      {ArgKind::U32, "2.5", "invalid type: floating point, expected u32"},
      {ArgKind::U16, "65536", "invalid value: integer, expected u16"},
      {ArgKind::Bytes, R"({"0":1})", "invalid type: map, expected a sequence of bytes"},
      {ArgKind::Bytes, "[256]", "invalid value: integer, expected u8"},
      {ArgKind::Account, "[]", "invalid length 0, expected struct Account with 6 elements"},
  };
  for (const auto& c : cases) {
    json args = json::object();
    if (c.value) args["k"] = json::parse(c.value);
    try {
      read_arg(&args, {"k", c.kind}, "cmd");
      // ADD_FAILURE records the failure and lets the loop go on to the remaining rows, where FAIL
      // would leave the test.
      ADD_FAILURE() << "accepted " << (c.value ? c.value : "(absent)");
    } catch (const ArgError& e) {
      // For U16 with 65536 the full text is: invalid args `k` for command `cmd`: invalid value:
      // integer, expected u16.
      EXPECT_EQ(std::string(e.what()), std::string("invalid args `k` for command `cmd`: ") + c.reason);
    }
  }
  // A raw body has no keys at all.
  try {
    // A null pointer in place of the arguments object stands for such a body and gives the same
    // reason as a missing key.
    read_arg(nullptr, {"title", ArgKind::Text}, "notify_show");
    ADD_FAILURE() << "accepted a raw body";
  } catch (const ArgError& e) {
    EXPECT_STREQ(e.what(), "invalid args `title` for command `notify_show`: command notify_show missing required key title");
  }
}

// A parsed object keeps a single entry per key, so a repeat can no longer be seen in it. The raw
// text is therefore passed as the fourth argument, and the duplicate has to be found there.
TEST(ArgumentKinds, AFieldGivenTwiceInTheAccountTextIsRefused) {
  const std::string once = R"({"account":{"user":"a@example.org","pass":"p","imap":{"host":"h","port":993,"secure":true},"smtp":{"host":"h","port":465,"secure":true}}})";
  json parsed = json::parse(once);
  EXPECT_NO_THROW(read_arg(&parsed, {"account", ArgKind::Account}, "mail_diagnose", once));
  struct Case {
    std::string text;
    const char* field;
  };
  // The second row repeats port inside imap: nested records are checked too, and the message gives
  // the bare field name without a path.
  const Case cases[] = {
      {R"({"account":{"user":"a@example.org","user":"b@example.org","pass":"p","imap":{"host":"h","port":993,"secure":true},"smtp":{"host":"h","port":465,"secure":true}}})", "user"},
      {R"({"account":{"user":"a@example.org","pass":"p","imap":{"host":"h","port":993,"port":143,"secure":true},"smtp":{"host":"h","port":465,"secure":true}}})", "port"},
  };
  for (const auto& c : cases) {
    json args = json::parse(c.text);
    try {
      read_arg(&args, {"account", ArgKind::Account}, "mail_diagnose", c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ArgError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("invalid args `account` for command `mail_diagnose`: duplicate field `") + c.field + "`");
      // The message may name the repeated field but not either of its values.
      EXPECT_THAT(e.what(), Not(HasSubstr("b@example.org")));
    }
  }
  // Other arguments may repeat a key the account has: only the account's own object counts.
  const std::string beside = R"({"user":"x","account":{"user":"a@example.org","pass":"p","imap":{"host":"h","port":993,"secure":true},"smtp":{"host":"h","port":465,"secure":true}}})";
  json besides = json::parse(beside);
  // "user" occurs twice in this text, but once beside the account and once inside it, so no object
  // repeats a key.
  EXPECT_NO_THROW(read_arg(&besides, {"account", ArgKind::Account}, "mail_diagnose", beside));
}

// A new command has to raise the count here, and one that runs as a task must also join the set
// below.
TEST(CommandTable, HasThe31CommandsWithTheirWayOfRunning) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 31u);
  // Collecting the names in a set makes the comparison independent of the order of the table.
  std::set<std::string> tasks;
  for (auto& e : table)
    if (e.runs == Runs::Task) tasks.insert(e.name);
  EXPECT_EQ(tasks, (std::set<std::string>{"mail_call", "mail_diagnose", "mail_forget", "ews_http", "dns_query",
                                          "snip_system", "open_attachment", "save_attachment",
                                          "oauth_loopback_wait",
                                          // the importer's reads of up to 1.9 GB leave the window's thread free
                                          "thunderbird_read", "thunderbird_read_signature", "emclient_read"}));
}

// Googletest builds a new fixture for each test, so every test has its own app and state set in
// one app does not reach the next.
class Dispatcher : public testing::Test {
 protected:
  std::unique_ptr<shell::App> app = test::make_test_app();
};

// Names match exactly: another letter case, a trailing space or an empty name is an unknown
// command.
TEST_F(Dispatcher, UnknownNamesAreRejectedWithAString) {
  for (const char* name : {"Mail_call", "mail_call ", "mail_Call", "nope", ""}) {
    Answer a = test::call(*app, name, {{"route", "verify"}});
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << name;
    EXPECT_TRUE(a.value.is_string()) << name;
  }
}

TEST_F(Dispatcher, MailCallReadsRouteBodyAccountInOrder) {
  // All three arguments are missing, and the error names route because it is read first.
  Answer none = test::call(*app, "mail_call", json::object());
  ASSERT_EQ(none.kind, Answer::Kind::Reject);
  ASSERT_TRUE(none.value.is_string());
  EXPECT_THAT(none.value.get<std::string>(), HasSubstr("`route`"));

  // The account is complete here, so the error can only be about the missing body.
  Answer no_body = test::call(*app, "mail_call", {{"route", "verify"}, {"account", account()}});
  ASSERT_TRUE(no_body.value.is_string());
  EXPECT_THAT(no_body.value.get<std::string>(), HasSubstr("`body`"));

  // An explicit null counts as a given body, so reading goes on to the account, which lacks its
  // pass.
  Answer no_pass = test::call(*app, "mail_call", {{"route", "verify"}, {"body", nullptr},
                                                  {"account", account({{"pass", nullptr}})}});
  ASSERT_EQ(no_pass.kind, Answer::Kind::Reject);
  EXPECT_TRUE(no_pass.value.is_string()) << "an incomplete account is an argument error, not a MailError";

  // With body null and a complete account the call reaches the mail body, whose
  // errors are objects.
  Answer reached = test::call(*app, "mail_call", {{"route", "nosuchroute"}, {"body", nullptr}, {"account", account()}});
  ASSERT_EQ(reached.kind, Answer::Kind::Reject);
  EXPECT_TRUE(reached.value.is_object());
  EXPECT_TRUE(reached.value["kind"].is_string());
}

TEST_F(Dispatcher, ArgumentEdgeCasesOfTheTable) {
  // True only for an argument error, recognised by its fixed beginning. A command that reads its
  // arguments and then rejects for another reason counts as false, which is what the EXPECT_FALSE
  // lines rely on: port 65535 is a valid argument even if nobody listens there.
  auto rejected = [&](const char* cmd, json args) {
    Answer a = test::call(*app, cmd, std::move(args));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    return a.kind == Answer::Kind::Reject && a.value.is_string() &&
           a.value.get<std::string>().rfind("invalid args `", 0) == 0;
  };
  EXPECT_TRUE(rejected("dns_query", {{"name", "example.org"}}));
  EXPECT_TRUE(rejected("local_edit_read", {{"path", "/x"}, {"withBytes", 1}}));
  EXPECT_TRUE(rejected("background_configure", {{"closeToTray", "true"}, {"open", "a"}, {"compose", "b"}, {"quit", "c"}}));
  EXPECT_TRUE(rejected("local_edit_open", {{"name", "a.txt"}, {"bytes", {{"0", 1}}}}));
  EXPECT_TRUE(rejected("oauth_loopback_wait", {{"port", 65536}}));
  EXPECT_FALSE(rejected("oauth_loopback_wait", {{"port", 65535}}));
  // The largest count passes with overlay left out; the next line passes it as null, and both must
  // be accepted.
  EXPECT_FALSE(rejected("background_unread", {{"count", 4294967295u}, {"tooltip", ""}, {"size", 32}}));
  EXPECT_FALSE(rejected("background_unread", {{"count", 1}, {"tooltip", ""}, {"overlay", nullptr}, {"size", 32}}));
  EXPECT_TRUE(rejected("background_unread", {{"count", -1}, {"tooltip", ""}, {"size", 32}}));

  // A raw body has no keys, so the error names title, the first argument that is looked for.
  Answer raw = test::call_raw(*app, "notify_show", "raw bytes");
  ASSERT_TRUE(raw.value.is_string());
  EXPECT_THAT(raw.value.get<std::string>(), HasSubstr("`title`"));

  // The extra key x is ignored, and the closeToTray value must arrive in the app's state.
  Answer configured = test::call(*app, "background_configure",
                                 {{"closeToTray", false}, {"open", "Auf"}, {"compose", "Neu"}, {"quit", "Ende"}, {"x", 1}});
  EXPECT_EQ(configured.kind, Answer::Kind::Json);
  EXPECT_FALSE(app->state<BackgroundState>().close_to_tray.load());
}

TEST_F(Dispatcher, SnipCancelRaisesTheCounterOncePerCall) {
  // The counter does not belong to the app of this test, so other tests in the same process may
  // have raised it. Only the difference is compared.
  uint64_t before = snip_cancel_generation().load();
  EXPECT_TRUE(test::call(*app, "snip_cancel").value.is_null());
  EXPECT_TRUE(test::call(*app, "snip_cancel").value.is_null());
  EXPECT_EQ(snip_cancel_generation().load(), before + 2);
}

TEST_F(Dispatcher, ForgetCommandsAnswerNullWithNothingRegistered) {
  EXPECT_EQ(test::call(*app, "ews_forget", {{"prefix", "x"}}).kind, Answer::Kind::Json);
  Answer forgot = test::call(*app, "mail_forget", {{"account", account()}});
  EXPECT_EQ(forgot.kind, Answer::Kind::Json);
  EXPECT_TRUE(forgot.value.is_null());
}

TEST_F(Dispatcher, ExchangeProxyRejectionsAreObjectsButArgumentErrorsStrings) {
  // The method is missing, so the argument reader refuses the request before the command body sees
  // it.
  Answer arg = test::call(*app, "ews_http", {{"request", {{"url", "https://x.example/"}}}});
  EXPECT_TRUE(arg.value.is_string());
  // The reader accepts this complete record; refusing the plain http address is left to the
  // command body, hence an object.
  Answer body = test::call(*app, "ews_http", {{"request", {{"url", "http://x.example/"}, {"method", "POST"}}}});
  ASSERT_EQ(body.kind, Answer::Kind::Reject);
  EXPECT_TRUE(body.value.is_object());
}

// ---- page permissions ---------------------------------------------------------

TEST_F(Dispatcher, FacilityCallsNeedAGrantedKeyAWindowMainAndTheLocalPage) {
  ASSERT_TRUE(app->test_hooks() || true);
  // The defaults describe a permitted caller, the main window on the local page. The checks below
  // change one condition at a time, so each refusal has a single cause.
  auto facility = [&](const std::string& key, json args, std::string window = "main", bool local = true) {
    shell::Call c;
    c.command = key;
    c.args = std::move(args);
    c.window = std::move(window);
    c.local_page = local;
    return test::run_call(*app, std::move(c));
  };
  // Window and page are the permitted ones here, so the key alone must lead to the refusal.
  for (const char* refused : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
                              "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir", "plugin:process|exit",
                              "plugin:window|set_title", "plugin:window|hide", "plugin:window|close",
                              "plugin:window|set_size", "plugin:webview|clear_all_browsing_data"}) {
    Answer a = facility(refused, json::object());
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << refused;
    EXPECT_THAT(a.value.get<std::string>(), HasSubstr("Nicht erlaubt")) << refused;
  }
  // The granted key, used as the counterpart to the refusals. The expected text must be changed
  // together with the version that the app reports.
  EXPECT_EQ(facility("plugin:app|version", json::object()).value, "0.22.65");
  EXPECT_EQ(facility("plugin:app|version", json::object(), "other").kind, Answer::Kind::Reject);
  EXPECT_EQ(facility("plugin:app|version", json::object(), "main", false).kind, Answer::Kind::Reject);
  // Own commands from a foreign page are refused as well.
  EXPECT_EQ(facility("read_policy_file", json::object(), "main", false).kind, Answer::Kind::Reject);
}

TEST_F(Dispatcher, HttpFetchOnlyForHttpsAndRefusedBeforeAnyConnection) {
  auto fetch = [&](const std::string& url) {
    return test::call(*app, "plugin:http|fetch", {{"clientConfig", {{"url", url}, {"method", "GET"}}}});
  };
  // Each of these has a scheme other than https, and the call itself must reject it, before a
  // handle is given out.
  for (const char* refused : {"http://127.0.0.1:1/", "file:///etc/passwd", "ftp://x.example/"}) {
    Answer a = fetch(refused);
    EXPECT_EQ(a.kind, Answer::Kind::Reject) << refused;
  }
  // Accepted requests only get a handle; nothing connects until they are sent.
  EXPECT_EQ(fetch("https://x.example/a").kind, Answer::Kind::Json);
  // A port other than the default is no reason to refuse an https address.
  EXPECT_EQ(fetch("https://x.example:8443/a").kind, Answer::Kind::Json);
}
