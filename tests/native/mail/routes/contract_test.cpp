// The route contract between the page and the native mail core, read from
// both sides: the route table of the runner and the JSON the record writers
// produce on the native side, NATIVE_MAIL_ROUTES and the Wire* interfaces of
// web/src/backends/imap/wire.ts on the page's side. A route or a field that
// only one side has fails here, with its name. The TypeScript file is read as
// text: only the two shapes it keeps are understood (a Set of quoted names,
// interfaces of "name: type;" or "name?: type;" members).
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "mail/routes/runner.h"
#include "mail/wire.h"

namespace {
using namespace quorvel::mail;
using Names = std::set<std::string>;

std::string wire_ts() {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/web/src/backends/imap/wire.ts");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The quoted names of `export const NAME ... = new Set([ ... ]);`.
Names ts_set(const std::string& ts, const std::string& name) {
  size_t at = ts.find("export const " + name);
  if (at == std::string::npos) return {};
  size_t open = ts.find("new Set([", at), close = ts.find("])", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::string body = ts.substr(open, close - open);
  Names out;
  std::regex quoted(R"(['"]([^'"]+)['"])");
  for (std::sregex_iterator it(body.begin(), body.end(), quoted), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}

// The member names of `export interface NAME { ... }` (nested braces skipped).
Names ts_fields(const std::string& ts, const std::string& name) {
  size_t at = ts.find("export interface " + name + " {");
  if (at == std::string::npos) return {};
  size_t i = ts.find('{', at) + 1;
  int depth = 1;
  std::string top;  // the text at depth 1
  for (; i < ts.size() && depth > 0; ++i) {
    char c = ts[i];
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (depth == 1 && c != '}') top += c;
  }
  Names out;
  std::regex member(R"((?:^|[;\n])\s*([A-Za-z_$][A-Za-z0-9_$]*)\??\s*:)");
  for (std::sregex_iterator it(top.begin(), top.end(), member), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}

Names keys(const nlohmann::ordered_json& record) {
  Names out;
  for (auto& [k, v] : record.items()) out.insert(k);
  return out;
}

// "only native: a, b; only page: c" for what differs, empty when nothing does.
std::string difference(const Names& native, const Names& page) {
  std::string native_only, page_only;
  for (auto& n : native)
    if (!page.count(n)) native_only += (native_only.empty() ? "" : ", ") + n;
  for (auto& n : page)
    if (!native.count(n)) page_only += (page_only.empty() ? "" : ", ") + n;
  if (native_only.empty() && page_only.empty()) return {};
  return "only native: " + native_only + "; only page: " + page_only;
}

// Every optional value set, so every key the writer knows is written.
WireMessage full_message() {
  WireMessage m;
  m.uid = 7;
  m.subject = "Betreff";
  m.from = WireAddress{"Bob", "bob@example.org"};
  m.to = {WireAddress{"Alice", "alice@example.org"}};
  m.cc = {WireAddress{"", "carol@example.org"}};
  m.date = "2024-03-05T13:07:09.000Z";
  m.message_id = "<a@example.org>";
  m.conversation = "<a@example.org>";
  m.seen = m.flagged = m.answered = m.forwarded = m.has_attachments = true;
  m.preview = "Hallo";
  m.keywords = {"Kunde"};
  m.received = "2024-03-05T13:07:10.000Z";
  m.size = 1234;
  m.bulk = {{"listId", "<list.example.org>"}};
  return m;
}

WireFolder full_folder() {
  WireFolder f;
  f.path = "INBOX/Team";
  f.name = "Team";
  f.role = "other";
  f.unread = 1;
  f.total = 2;
  f.parent = "INBOX";
  f.uidnext = 10;
  f.uidvalidity = 3;
  f.modseq = 99;
  return f;
}

TEST(RouteContract, TheRoutesThePageSendsAreTheNativeRoutesItMaySend) {
  Names page = ts_set(wire_ts(), "NATIVE_MAIL_ROUTES");
  ASSERT_FALSE(page.empty()) << "NATIVE_MAIL_ROUTES not found in web/src/backends/imap/wire.ts";
  Names native, native_only;
  for (const auto& r : route_table()) (r.page_sends ? native : native_only).insert(r.name);
  EXPECT_EQ(difference(native, page), "");
  // What the page never sends is still a route of the contract, and not one it lists.
  EXPECT_EQ(native_only, Names{"capabilities"});
  EXPECT_EQ(native.size() + native_only.size(), native_routes().size());
}

TEST(RouteContract, TheRecordsHaveTheFieldsThePageReads) {
  const std::string ts = wire_ts();
  struct Case {
    const char* interface_name;
    nlohmann::ordered_json written;
  } cases[] = {
      {"WireMessage", write_wire_message(full_message())},
      {"WireAddress", write_wire_address(WireAddress{"Bob", "bob@example.org"})},
      {"WireFolder", write_wire_folder(full_folder())},
      {"WireDelta", write_wire_delta(nlohmann::ordered_json::array({write_wire_message(full_message())}),
                                     nlohmann::ordered_json::array({3}), "token")},
  };
  for (auto& c : cases) {
    Names page = ts_fields(ts, c.interface_name);
    ASSERT_FALSE(page.empty()) << c.interface_name << " not found in web/src/backends/imap/wire.ts";
    EXPECT_EQ(difference(keys(c.written), page), "") << c.interface_name;
  }
}

}  // namespace
