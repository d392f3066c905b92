// The dispatcher's reading of command arguments (lib/args.h): a refused mail
// account names the field and the command, never the value it carried.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/args.h"

namespace {
using json = nlohmann::ordered_json;

json server(const char* host = "imap.example.org", int port = 993, bool secure = true) {
  return json{{"host", host}, {"port", port}, {"secure", secure}};
}

TEST(MailAccountRecord, DispatcherErrorNeverEchoesAValue) {
  // The password travels in this record: a refusal must not show it.
  json args{{"account", {{"user", "u"}, {"pass", 123456789}, {"imap", server()}, {"smtp", server()}}}};
  try {
    quorvel::read_arg(&args, {"account", quorvel::ArgKind::Account}, "mail_call");
    FAIL() << "accepted";
  } catch (const quorvel::ArgError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("invalid type: integer, expected a string for field `pass`"), std::string::npos) << text;
    EXPECT_EQ(text.find("123456789"), std::string::npos) << text;
  }
}

}  // namespace
