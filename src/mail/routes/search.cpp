// The server search: one free text over subject, sender, recipients and body
// in up to five folders, the 50 newest hits of each as summaries.
#include <algorithm>
#include <set>

#include "mail/routes/message_routes.h"
#include "mail/routes/messages.h"
#include "mail/routes/summary_fetch.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;

namespace {
constexpr size_t kHitsPerFolder = 50;

// The cast matters where char is signed: bytes from 0x80 up would be negative there and would not
// compare greater than 0x7F.
bool non_ascii(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}
}  // namespace

// Builds the part of the search command that stays the same for all folders. A plain query "abc"
// gives one raw argument with the three ORs, then SUBJECT, FROM, TO and BODY, with the quoted text
// after each key, then the dates. As a literal, the query is sent four times, with a raw piece
// before each copy. No value comes back when the query cannot be quoted, even if it would have
// travelled as a literal.
std::optional<std::vector<imap::Arg>> search_criteria(const std::string& query, bool literal_plus,
                                                     const std::optional<std::string>& since,
                                                     const std::optional<std::string>& before) {
  auto quoted = quoted_string(query);
  if (!quoted) return std::nullopt;
  bool wide = non_ascii(query);
  // With LITERAL+ a non-ASCII query travels as a non-synchronising literal
  // (the client writes "{n+}"), else as a quoted string holding its UTF-8.
  bool as_literal = wide && literal_plus;
  std::vector<imap::Arg> out;
  std::string text = wide ? "CHARSET UTF-8 " : "";
  // IMAP's OR is a prefix operator with exactly two operands, so four keys need three of them in
  // front.
  text += "OR OR OR";
  for (const char* key : {"SUBJECT", "FROM", "TO", "BODY"}) {
    // The text is empty just after a literal was emitted, and the next piece then starts without a
    // space.
    text += std::string(text.empty() ? "" : " ") + key;
    if (as_literal) {
      out.push_back(imap::raw(text));
      out.push_back(imap::literal(query));
      text.clear();
    } else {
      text += " " + *quoted;
    }
  }
  // A date that search_date cannot read adds nothing, so the search runs without that bound
  // instead of failing.
  std::string tail;
  if (since)
    if (auto d = search_date(*since)) tail += " SINCE " + *d;
  if (before)
    if (auto d = search_date(*before)) tail += " BEFORE " + *d;
  if (as_literal) {
    // Each date piece begins with a space to follow the keys; standing as an argument of its own,
    // the tail drops the first one.
    if (!tail.empty()) out.push_back(imap::raw(tail.substr(1)));
  } else {
    out.push_back(imap::raw(text + tail));
  }
  return out;
}

namespace {
asio::awaitable<Outcome<std::vector<uint32_t>>> search_step(MailSession& session, std::vector<imap::Arg> criteria) {
  using R = Outcome<std::vector<uint32_t>>;
  const std::string refusal = "Suche im Ordner fehlgeschlagen";
  std::vector<imap::Arg> parts{imap::raw("UID SEARCH")};
  for (auto& c : criteria) parts.push_back(std::move(c));
  std::vector<std::string> collect{"SEARCH"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), refusal);
  if (!r.ok()) co_return R::failure(r.error);
  // The set merges several SEARCH answers, drops duplicates and sorts ascending, which
  // search_route relies on when it reverses the list.
  std::set<uint32_t> uids;
  for (auto& u : r.value->untagged) {
    auto s = imap::read_search(u);
    if (!s) co_return R::failure(server_error(refusal));
    uids.insert(s->numbers.begin(), s->numbers.end());
  }
  co_return R{std::vector<uint32_t>(uids.begin(), uids.end()), {}};
}
}  // namespace

asio::awaitable<Outcome<json>> search_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto query = body_str(body, "query");
  if (!query.ok()) co_return R::failure(query.error);
  std::vector<std::string> paths;
  if (body.is_object() && body.contains("paths")) paths = collect_search_paths(body["paths"]);
  auto since = body_opt_str(body, "since");
  auto before = body_opt_str(body, "before");
  auto criteria = search_criteria(*query.value, session.caps.literal_plus, since, before);
  if (!criteria) co_return R::failure(bad_request(kInvalidCharsText));

  json answer = json::array();
  for (auto& path : paths) {
    // UIDs mean something only within their folder, so the select has to come before both the
    // search and the fetch. A failure in one folder ends the route without a partial answer.
    auto sel = co_await select_folder(session, path, false);
    if (!sel.ok()) co_return R::failure(sel.error);
    // A copy, because search_step moves out of its arguments and the next folder needs the
    // criteria again.
    std::vector<imap::Arg> step = *criteria;
    auto found = co_await search_step(session, std::move(step));
    if (!found.ok()) co_return R::failure(found.error);
    // UIDs grow with arrival, so reading from the end puts the newest first; of 120 hits the 50
    // highest UIDs remain.
    std::vector<uint32_t> hits(found.value->rbegin(), found.value->rend());
    if (hits.size() > kHitsPerFolder) hits.resize(kHitsPerFolder);
    json messages = json::array();
    if (!hits.empty()) {
      auto summaries = co_await fetch_summaries(session, hits);
      if (!summaries.ok()) co_return R::failure(summaries.error);
      // Walks the hits rather than the map, whose ascending order would put the oldest first. A
      // message that vanished between search and fetch is left out.
      for (uint32_t uid : hits) {
        auto it = summaries.value->find(uid);
        if (it != summaries.value->end()) messages.push_back(write_wire_message(it->second));
      }
    }
    json entry;
    entry["path"] = path;
    entry["messages"] = std::move(messages);
    answer.push_back(std::move(entry));
  }
  co_return R{std::move(answer), {}};
}

}  // namespace quorvel::mail
