// Sends whose outcome is plain, unknown, or cut off by a killed program: the
// send record's three states (pending before the final ".", accepted at the
// 250, gone after a clear refusal) through every SMTP and IMAP step of one
// send, cut at each step or with the program killed there and started again,
// and the records themselves (damaged files, a folder that takes none).
//
// What must hold in every case: never "sent" with nothing at the server,
// never a second copy at the server unless the user said to send again, and
// the copy in the sent folder whenever the program saw the server accept.
#include "mail_fault_support.h"
#include "mail_smtp_support.h"

#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/detached.hpp>

#include "mail/smtp/send_record.h"
#include "mail/smtp/smtp.h"

namespace {
using namespace quorvel::mail;
using namespace mailtest;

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

std::string fresh_dir(const std::string& name) {
  std::string dir = base_dir() + "/" + name + "-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  return dir;
}

// A path no folder can be made at: below a plain file.
std::string blocked_dir() {
  std::string file = fresh_dir("blocked");
  std::ofstream(file) << "kein Ordner";
  return file + "/records";
}

TEST(SendRecords, PendingBecomesAcceptedByOneRenameAndAFolderThatTakesNoRecordSaysSo) {
  std::string dir = fresh_dir("states");
  set_send_record_dir(dir);
  SendRecord r = sample_record();
  r.state = SendState::Pending;
  EXPECT_EQ(look_up_send_record(r.account_key, r.message_id), RecordLook::None);
  ASSERT_TRUE(write_send_record(r));
  EXPECT_EQ(look_up_send_record(r.account_key, r.message_id), RecordLook::Pending);
  EXPECT_FALSE(any_accepted_send_records());
  auto listed = read_send_records(r.account_key);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, SendState::Pending);
  EXPECT_EQ(listed[0].bytes, r.bytes);

  ASSERT_TRUE(mark_send_accepted(r));
  EXPECT_EQ(look_up_send_record(r.account_key, r.message_id), RecordLook::Accepted);
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + send_record_name(r.account_key, r.message_id, SendState::Pending)));
  EXPECT_TRUE(any_accepted_send_records());
  EXPECT_EQ(read_send_records(r.account_key).at(0).state, SendState::Accepted);
  remove_send_record(r);
  EXPECT_EQ(look_up_send_record(r.account_key, r.message_id), RecordLook::None);

  set_send_record_dir(blocked_dir());
  EXPECT_FALSE(write_send_record(r));
  EXPECT_FALSE(mark_send_accepted(r));
  set_send_record_dir(std::nullopt);
}

TEST(SendRecords, ADamagedRecordIsSetAsideReportedOnceAndCountsAsMaybeSent) {
  std::string dir = fresh_dir("damaged");
  set_send_record_dir(dir);
  std::filesystem::create_directories(dir);
  const std::string key(64, 'c');
  int n = 0;
  for (SendState state : {SendState::Pending, SendState::Accepted}) {
    std::string mid = "<kaputt." + std::to_string(++n) + "@example.test>";
    std::string file = dir + "/" + send_record_name(key, mid, state);
    std::ofstream(file) << "quorvel-send 1\nsent " << mid;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(look_up_send_record(key, mid), RecordLook::Damaged);
    EXPECT_EQ(look_up_send_record(key, mid), RecordLook::Damaged);
    EXPECT_TRUE(read_send_records(key).empty());
    std::string log = ::testing::internal::GetCapturedStderr();
    size_t reports = 0;
    for (size_t at = log.find("beiseitegelegt"); at != std::string::npos; at = log.find("beiseitegelegt", at + 1)) ++reports;
    EXPECT_EQ(reports, 1u) << log;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(file + ".damaged"));
    EXPECT_FALSE(has_send_record(key, mid));
  }
  set_send_record_dir(std::nullopt);
}

json mail_json(const std::string& id) {
  return json{{"to", json::array({json{{"name", "Erika"}, {"address", "erika@example.test"}}})},
              {"subject", "Versand " + id},
              {"body", "Text"},
              {"messageId", "<" + id + "@example.test>"}};
}

json send_body(const std::string& id) { return json{{"mail", mail_json(id)}, {"sentPath", "Sent"}}; }

json with(json body, const char* key) {
  body[key] = true;
  return body;
}

size_t at_sink(const std::string& id) {
  size_t n = 0;
  for (auto& m : sink().mails()) n += m.bytes.find("Message-ID: <" + id + "@example.test>\r\n") != std::string::npos;
  return n;
}

// ---- straight to the servers ----

struct DirectSend : ::testing::Test {
  Account a = [] {
    Account acc = account_for(dovecot().tls_port(), true);
    acc.smtp = {"127.0.0.1", sink().tls_port(), true};
    acc.email = "alice@example.test";
    return acc;
  }();
  OtherClient other{account_for(dovecot().tls_port(), true)};
  void TearDown() override {
    run(mail_forget(a));
    set_send_record_dir(std::nullopt);
  }
};

TEST_F(DirectSend, ARecordThatCannotBeWrittenStopsTheSendBeforeTheTextAndTheMailCanGoLater) {
  set_send_record_dir(blocked_dir());
  auto r = route("send", send_body("ohne-nachweis"), a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, send_record_unwritable());
  EXPECT_EQ(at_sink("ohne-nachweis"), 0u);
  EXPECT_TRUE(uids_of(other, "Sent", "ohne-nachweis").empty());

  set_send_record_dir(fresh_dir("records-writable"));
  r = route("send", send_body("ohne-nachweis"), a);
  ASSERT_TRUE(r.ok()) << r.error.message;
  EXPECT_EQ(at_sink("ohne-nachweis"), 1u);
  EXPECT_EQ(uids_of(other, "Sent", "ohne-nachweis").size(), 1u);
}

TEST_F(DirectSend, AMailWhoseRecordIsPendingOrDamagedGoesAgainOnlyAsTheUsersResend) {
  std::string dir = fresh_dir("records-unclear");
  set_send_record_dir(dir);
  for (bool damaged : {false, true}) {
    std::string id = damaged ? "beschaedigt" : "ungewiss";
    std::string mid = "<" + id + "@example.test>";
    SCOPED_TRACE(id);
    if (damaged) {
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/" + send_record_name(account_key(a), mid, SendState::Pending)) << "quorvel-send 1\n";
    } else {
      SendRecord record;
      record.message_id = mid;
      record.account_key = account_key(a);
      record.sent_path = "Sent";
      record.bytes = "Message-ID: " + mid + "\r\nSubject: x\r\n\r\nText\r\n";
      record.state = SendState::Pending;
      ASSERT_TRUE(write_send_record(record));
    }
    auto looked = route("send", with(send_body(id), "lookup"), a);
    ASSERT_TRUE(looked.ok()) << looked.error.message;
    EXPECT_EQ(*looked.value, json({{"ok", true}, {"sent", false}, {"unclear", true}}));
    auto plain = route("send", send_body(id), a);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error, send_outcome_unknown());
    EXPECT_EQ(at_sink(id), 0u);
    // The filing of copies never touches a record that is not accepted.
    ASSERT_TRUE(route("folders", json::object(), a).ok());
    EXPECT_TRUE(uids_of(other, "Sent", id).empty());

    auto again = route("send", with(send_body(id), "resend"), a);
    ASSERT_TRUE(again.ok()) << again.error.message;
    EXPECT_EQ(at_sink(id), 1u);
    EXPECT_EQ(uids_of(other, "Sent", id).size(), 1u);
    looked = route("send", with(send_body(id), "lookup"), a);
    EXPECT_EQ((*looked.value)["sent"], true);
    // Accepted: what was set aside for it is gone with the record.
    EXPECT_EQ(look_up_send_record(account_key(a), mid), RecordLook::None);
  }
}

// ---- through the fault proxy ----

// The steps of one send through the proxy: EHLO, AUTH, MAIL, RCPT, DATA, the
// message, QUIT on the SMTP side; LOGIN (whose answer lists the
// capabilities) and APPEND of the copy on the IMAP side (a session of its own
// for each send).
constexpr int kSmtpData = 5, kSmtpMessage = 6, kSmtpSteps = 7, kImapSteps = 2;

enum class SendEnd { Refused, Unclear, Sent };

const char* name_of(SendEnd o) { return o == SendEnd::Refused ? "refused" : o == SendEnd::Unclear ? "unclear" : "sent"; }

struct ThroughProxies : ::testing::Test {
  TimingsGuard guard;
  SmtpTimings smtp_saved = smtp_timings();
  std::unique_ptr<FaultProxy> smtp_proxy, imap_proxy;
  Account a;
  std::unique_ptr<OtherClient> other;
  void SetUp() override {
    smtp_timings().step = std::chrono::seconds(2);
    smtp_timings().connect_step = std::chrono::seconds(2);
    smtp_timings().append = std::chrono::seconds(2);
    timings().step = std::chrono::seconds(2);
    timings().connect_step = std::chrono::seconds(2);
    set_send_record_dir(fresh_dir("send-records"));
    smtp_proxy = std::make_unique<FaultProxy>("smtp", sink().tls_port());
    imap_proxy = std::make_unique<FaultProxy>("imap", dovecot().tls_port());
    a = account_for(imap_proxy->port(), true);
    a.smtp = {"127.0.0.1", smtp_proxy->port(), true};
    a.email = "alice@example.test";
    other = std::make_unique<OtherClient>(account_for(dovecot().tls_port(), true));
  }
  void TearDown() override {
    run(mail_forget(a));
    set_send_record_dir(std::nullopt);
    smtp_timings() = smtp_saved;
  }
  FaultProxy& proxy(const std::string& side) { return side == "smtp" ? *smtp_proxy : *imap_proxy; }
  void all_off() {
    smtp_proxy->set("off");
    imap_proxy->set("off");
  }
  size_t in_sent(const std::string& id) { return uids_of(*other, "Sent", id).size(); }
  // What the outbox asks before it would send again.
  SendEnd look(const std::string& id) {
    auto looked = route("send", with(send_body(id), "lookup"), a);
    EXPECT_TRUE(looked.ok()) << looked.error.message;
    if (!looked.ok()) return SendEnd::Refused;
    if ((*looked.value)["sent"] == true) return SendEnd::Sent;
    return (*looked.value).value("unclear", false) ? SendEnd::Unclear : SendEnd::Refused;
  }
  // The page reads the sent folder right after a send (after the back-off a
  // failed connection left): that files a copy still missing, once.
  void read_sent_folder() {
    run(mail_forget(a));
    auto read = route("delta", json{{"path", "Sent"}}, a);
    ASSERT_TRUE(read.ok()) << read.error.message;
  }
  // Whatever the first try left: never sent with nothing at the server,
  // never twice, the copy exactly when the 250 was seen; and an unclear mail
  // is refused until the user says to send it again.
  // `known_empty`: the test knows nothing reached the server, so a resend is safe.
  void check_after(const std::string& id, SendEnd outcome, bool known_empty) {
    const std::string mid = "<" + id + "@example.test>";
    EXPECT_EQ(look(id), outcome);
    switch (outcome) {
      case SendEnd::Sent:
        EXPECT_EQ(at_sink(id), 1u);
        read_sent_folder();
        EXPECT_EQ(in_sent(id), 1u);
        EXPECT_FALSE(has_send_record(account_key(a), mid));  // pruned once the copy is there
        break;
      case SendEnd::Unclear: {
        size_t before = at_sink(id);
        EXPECT_LE(before, 1u);
        EXPECT_EQ(look_up_send_record(account_key(a), mid), RecordLook::Pending);
        auto repeat = route("send", send_body(id), a);
        ASSERT_FALSE(repeat.ok());
        EXPECT_EQ(repeat.error.kind, MailErrorKind::Unknown);
        read_sent_folder();
        EXPECT_EQ(in_sent(id), 0u);
        EXPECT_EQ(at_sink(id), before);
        if (known_empty) {
          EXPECT_EQ(before, 0u);
          // Nothing went out: the user's resend sends it once, with its copy.
          auto resent = route("send", with(send_body(id), "resend"), a);
          ASSERT_TRUE(resent.ok()) << resent.error.message;
          EXPECT_EQ(at_sink(id), 1u);
          EXPECT_EQ(in_sent(id), 1u);
          EXPECT_EQ(look(id), SendEnd::Sent);
        }
        break;
      }
      case SendEnd::Refused: {
        // Not sent, and said so: nothing anywhere, so sending again is right.
        EXPECT_EQ(at_sink(id), 0u);
        EXPECT_FALSE(has_send_record(account_key(a), mid));
        run(mail_forget(a));
        auto again = route("send", send_body(id), a);
        ASSERT_TRUE(again.ok()) << again.error.message;
        EXPECT_EQ(at_sink(id), 1u);
        read_sent_folder();
        EXPECT_EQ(in_sent(id), 1u);
        EXPECT_EQ(look(id), SendEnd::Sent);
        break;
      }
    }
    EXPECT_LE(at_sink(id), 1u);
  }
};

TEST_F(ThroughProxies, EveryCutOfASendEndsSentRefusedOrUnclearAndIsNeverTakenAsSentWrongly) {
  int n = 0;
  for (const char* mode : {"cut_before", "cut_after", "drop_answer"}) {
    for (const std::string side : {"smtp", "imap"}) {
      for (int k = 1; k <= (side == "smtp" ? kSmtpSteps : kImapSteps); ++k) {
        // Up to DATA's 354 nothing of the text has gone: a clear failure.
        // Once the whole text and its final "." went out, only the 250 says
        // sent; without it nobody knows.
        SendEnd expected = side == "imap" || k > kSmtpMessage ? SendEnd::Sent
                           : k <= kSmtpData                   ? SendEnd::Refused
                                                              : SendEnd::Unclear;
        SCOPED_TRACE(std::string(mode) + " " + side + " step " + std::to_string(k) + ": " + name_of(expected));
        std::string id = "f" + std::to_string(++n);
        run(mail_forget(a));  // a fresh session for the copy, so its steps count from 1
        proxy(side).set(std::string(mode) + " " + std::to_string(k));
        auto r = route("send", send_body(id), a);
        bool fired = proxy(side).fired();
        all_off();
        EXPECT_TRUE(fired);
        SendEnd got = r.ok() ? SendEnd::Sent : r.error.kind == MailErrorKind::Unknown ? SendEnd::Unclear : SendEnd::Refused;
        EXPECT_EQ(got, expected) << r.error.message;
        // Cut before the text reached the server: nothing there. Its 250
        // dropped: there. (Cut right after it: either.)
        bool held = expected == SendEnd::Unclear && std::string(mode) == "cut_before";
        if (held) {
          EXPECT_EQ(at_sink(id), 0u);
        }
        if (expected == SendEnd::Unclear && std::string(mode) == "drop_answer") {
          EXPECT_TRUE(eventually([&] { return at_sink(id) == 1; }));
        }
        if (expected == SendEnd::Unclear && std::string(mode) == "cut_after") {
          // The whole text reached the server before the cut, which it may
          // still be storing, or drop with the connection; no event tells
          // which, so give it a moment to settle before the counts are read.
          (void)eventually([&] { return at_sink(id) == 1; }, 3s);
        }
        check_after(id, expected, held);
      }
    }
  }
}

// Runs the send on an io_context of its own and "kills the program" there
// once `reached` holds: the context stops and goes with the send's coroutine
// in it, as a killed process's memory goes, and nothing of the send runs
// after that point. What is left is what a restart finds: the servers and
// the record folder. False when the point was never reached.
bool send_until_killed(const json& body, const Account& a, const std::function<bool()>& reached) {
  const std::string route_name = "send";  // the route's frame refers to it
  auto ctx = std::make_unique<asio::io_context>();
  asio::co_spawn(*ctx, dispatch_route(route_name, body, a), asio::detached);
  std::thread worker([&] { ctx->run(); });
  bool hit = false;
  try {
    hit = eventually(reached, 20s);
  } catch (...) {
    // The check failed to read: stop the send before the failure goes on.
    ctx->stop();
    worker.join();
    throw;
  }
  ctx->stop();
  worker.join();
  ctx.reset();
  return hit;
}

TEST_F(ThroughProxies, AProgramKilledAtAnyStepOfASendNeitherLosesTheMailNorSendsItTwiceAfterTheRestart) {
  enum class When { Held, AtSink, InSent };
  struct Point {
    const char* side;
    std::string fault;
    When when;
    SendEnd expected;
  };
  std::vector<Point> points;
  for (int k = 1; k <= kSmtpSteps; ++k)
    points.push_back({"smtp", "stall " + std::to_string(k) + " 3600", When::Held,
                      k <= kSmtpData ? SendEnd::Refused : k == kSmtpMessage ? SendEnd::Unclear : SendEnd::Sent});
  points.push_back({"smtp", "drop_answer " + std::to_string(kSmtpMessage), When::AtSink, SendEnd::Unclear});  // the 250 held
  for (int k = 1; k <= kImapSteps; ++k)
    points.push_back({"imap", "stall " + std::to_string(k) + " 3600", When::Held, SendEnd::Sent});
  points.push_back({"imap", "drop_answer 2", When::InSent, SendEnd::Sent});  // the copy stored, its answer held

  int n = 0;
  for (auto& point : points) {
    std::string id = "k" + std::to_string(++n);
    SCOPED_TRACE(std::string(point.side) + " " + point.fault + ": " + name_of(point.expected));
    run(mail_forget(a));
    proxy(point.side).set(point.fault);
    bool killed = send_until_killed(send_body(id), a, [&] {
      switch (point.when) {
        case When::Held: return proxy(point.side).fired();
        case When::AtSink: return at_sink(id) == 1;
        case When::InSent: return in_sent(id) == 1;
      }
      return false;
    });
    all_off();
    ASSERT_TRUE(killed);
    // Started again: nothing of the killed send is left in memory.
    run(mail_forget(a));
    // Held by the proxy at the message: it never reached the server, and the
    // user's resend is tried; with the 250 held it stays unclear, and a
    // second restart still refuses to send it by itself.
    bool held_text = point.when == When::Held && point.expected == SendEnd::Unclear;
    check_after(id, point.expected, held_text);
    if (point.expected == SendEnd::Unclear && !held_text) {
      run(mail_forget(a));
      EXPECT_EQ(look(id), SendEnd::Unclear);
      EXPECT_EQ(route("send", send_body(id), a).error, send_outcome_unknown());
    }
    EXPECT_LE(at_sink(id), 1u);
  }
}

}  // namespace
