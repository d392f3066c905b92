// IMAP steps on the messages of the selected folder (store, expunge, delete,
// move) and the routes that change messages: flag, expunge, markallread,
// moveall and move. The route table at the end hands every message route to
// its body.
#include "mail/routes/messages.h"

#include <algorithm>
#include <set>

#include "mail/routes/delta.h"
#include "mail/routes/folders.h"
#include "mail/routes/message_routes.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;

// ---- steps ----

namespace {
// Sends one complete command line and reduces the outcome to an error or none. The empty `collect`
// list means no untagged answers are handed back, so a caller that needs them, such as flag_route
// or move_messages, calls imap_step itself. The line goes out raw: everything in it must already
// be quoted and encoded.
asio::awaitable<std::optional<MailError>> line_step(MailSession& session, std::string line, std::string refusal) {
  std::vector<imap::Arg> parts{imap::raw(std::move(line))};
  std::vector<std::string> collect;
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), std::move(refusal));
  if (!r.ok()) co_return r.error;
  co_return std::nullopt;
}

// Shared by uid_store and flag_route, which sends its own STORE, so a refused flag change reads
// the same from either.
constexpr const char* kStoreText = "Markierung konnte nicht gesetzt werden";
constexpr const char* kExpungeText = "Mails konnten nicht gelöscht werden";
}  // namespace

// `set` and `change` are pasted into the line unchecked, so they must come from uid_set_string, a
// number or a literal, never straight from a request body. With `by_uid` false the set means
// message numbers, as in "STORE 1:* +FLAGS.SILENT (\Deleted)". The strings are taken by value
// because the coroutine suspends and callers pass temporaries.
asio::awaitable<std::optional<MailError>> uid_store(MailSession& session, std::string set, std::string change,
                                                    bool by_uid) {
  std::string line = (by_uid ? "UID STORE " : "STORE ") + set + " " + change;
  co_return co_await line_step(session, std::move(line), kStoreText);
}

// Without a set this purges every message of the selected folder that carries \Deleted, whoever
// flagged it. So the bare form is used only after all messages were flagged, or after
// delete_messages has lifted the foreign marks. The form with a set needs a server that announces
// UIDPLUS.
asio::awaitable<std::optional<MailError>> expunge_messages(MailSession& session, std::optional<std::string> set) {
  std::string line = set ? "UID EXPUNGE " + *set : "EXPUNGE";
  co_return co_await line_step(session, std::move(line), kExpungeText);
}

// The folder must already be selected. An empty list sends nothing, since a command with an empty
// set would be malformed. Worked case without UIDPLUS: asked for UID 5 while 5 and 9 carry
// \Deleted, the foreign list is 9; 9 is unflagged, 5 is flagged, EXPUNGE removes 5, and 9 gets its
// mark back.
asio::awaitable<std::optional<MailError>> delete_messages(MailSession& session, std::vector<uint32_t> uids) {
  if (uids.empty()) co_return std::nullopt;
  std::string set = uid_set_string(uids);
  if (session.caps.uidplus) {
    // UID EXPUNGE removes only messages that are both in the set and flagged \Deleted, so the flag
    // has to be set first.
    if (auto e = co_await uid_store(session, set, "+FLAGS.SILENT (\\Deleted)", true)) co_return e;
    co_return co_await expunge_messages(session, set);
  }
  // Without UID EXPUNGE a plain EXPUNGE removes every message flagged
  // \Deleted. Messages that someone else flagged keep that mark, but lose it
  // for the moment of the EXPUNGE, so they are not purged along.
  auto flagged = co_await uid_search(session, "DELETED");
  // Nothing has been changed up to here, so a failed search can simply end the deletion.
  if (!flagged.ok()) co_return flagged.error;
  std::set<uint32_t> ours(uids.begin(), uids.end());
  std::vector<uint32_t> others;
  // A UID that is already flagged but also asked for stays out of `others`; otherwise the final
  // step would work on a message that was just purged.
  for (uint32_t u : *flagged.value)
    if (!ours.count(u)) others.push_back(u);
  std::string others_set = uid_set_string(others);
  if (!others.empty()) {
    if (auto e = co_await uid_store(session, others_set, "-FLAGS.SILENT (\\Deleted)", true)) co_return e;
  }
  // From here on an error is kept instead of returned at once, because the foreign marks lifted
  // above must be put back even when flagging or expunging failed.
  std::optional<MailError> failed = co_await uid_store(session, set, "+FLAGS.SILENT (\\Deleted)", true);
  if (!failed) failed = co_await expunge_messages(session, std::nullopt);
  if (!others.empty()) {
    auto restored = co_await uid_store(session, others_set, "+FLAGS.SILENT (\\Deleted)", true);
    // The first error wins; a failed restore is reported only when the deletion itself went
    // through.
    if (!failed && restored) failed = restored;
  }
  co_return failed;
}

// Reads a UID set into closed ranges, keeping the order of the text because COPYUID pairs source
// and destination by position. "4,7:8" gives {4,4} and {7,8}. One bad piece rejects the whole
// text, since skipping it would shift all later positions.
std::optional<std::vector<UidMember>> parse_uid_members(const std::string& text) {
  std::vector<UidMember> out;
  if (text.empty()) return std::nullopt;
  size_t b = 0;
  auto number = [](const std::string& s) -> std::optional<uint32_t> {
    // Ten digits are enough for the largest UID, 4294967295, and keep the 64-bit sum from
    // overflowing before the range check below. Zero is refused there too, as it is no valid UID.
    if (s.empty() || s.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
  };
  for (;;) {
    // The last piece runs to the end of the text. After a trailing comma, as in "5,", that piece
    // is empty and number() refuses it.
    size_t e = text.find(',', b);
    std::string piece = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    size_t colon = piece.find(':');
    if (colon == std::string::npos) {
      auto n = number(piece);
      if (!n) return std::nullopt;
      out.push_back({*n, *n});
    } else {
      // Only the first colon splits, so "1:2:3" leaves "2:3" as the upper bound, which fails on
      // the colon.
      auto a = number(piece.substr(0, colon)), z = number(piece.substr(colon + 1));
      if (!a || !z) return std::nullopt;
      // RFC 9051 lets a range be written either way round.
      out.push_back({std::min(*a, *z), std::max(*a, *z)});
    }
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return out;
}

namespace {
// The arguments of COPYUID are the destination's UIDVALIDITY, the source set and the destination
// set; the first is not used. Answers with another code or unreadable sets yield none, so callers
// can try every response.
std::optional<CopyUid> read_copyuid(const imap::Response& r) {
  if (r.code != "COPYUID" || r.code_args.size() < 3) return std::nullopt;
  auto src = r.code_args[1].as_text(), dst = r.code_args[2].as_text();
  if (!src || !dst) return std::nullopt;
  auto s = parse_uid_members(*src), d = parse_uid_members(*dst);
  if (!s || !d) return std::nullopt;
  return CopyUid{std::move(*s), std::move(*d)};
}
}  // namespace

// `command` must be a complete line with the destination already quoted. It also serves a plain
// UID COPY or MOVE whose codes the caller ignores. An empty result is still a success: it says
// only that no mapping was learned.
asio::awaitable<Outcome<std::vector<CopyUid>>> move_messages(MailSession& session, std::string command,
                                                              std::string refusal) {
  using R = Outcome<std::vector<CopyUid>>;
  std::vector<imap::Arg> parts{imap::raw(std::move(command))};
  // Servers usually report COPYUID for MOVE in an untagged OK, and for COPY in the tagged one. The
  // untagged OKs therefore have to be collected, and both places are read below.
  std::vector<std::string> collect{"OK"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), std::move(refusal));
  if (!r.ok()) co_return R::failure(r.error);
  std::vector<CopyUid> codes;
  // COPYUID belongs to UIDPLUS: a server that does not announce it gives no
  // mapping the caller may rely on, whatever codes it sends.
  if (!session.caps.uidplus) co_return R{std::move(codes), {}};
  for (auto& u : r.value->untagged)
    if (auto c = read_copyuid(u)) codes.push_back(std::move(*c));
  if (auto c = read_copyuid(r.value->tagged)) codes.push_back(std::move(*c));
  co_return R{std::move(codes), {}};
}

// Finds the position of `uid` in a source set and takes the UID at the same position of the
// destination set. With source 4,7:8 and destination 21:23, UID 7 is the second one and maps to
// 22. If the destination set has nothing at that position, the next code is tried.
std::optional<uint32_t> moved_uid(const std::vector<CopyUid>& codes, uint32_t uid) {
  for (auto& c : codes) {
    auto pos = uid_range_position(c.source, uid);
    if (!pos) continue;
    if (auto d = uid_range_at(c.destination, *pos)) return d;
  }
  return std::nullopt;
}

// ---- routes that change messages ----

namespace {
json ok_json() { return json{{"ok", true}}; }

// "Nachricht nicht gefunden" when no message of the selected folder has a UID of the set.
asio::awaitable<std::optional<MailError>> require_uids(MailSession& session, const std::string& set) {
  // A UID command on a UID that does not exist still ends in OK, so its result alone cannot show a
  // missing message; a search can, by coming back empty.
  auto found = co_await uid_search(session, "UID " + set);
  if (!found.ok()) co_return found.error;
  if (found.value->empty()) co_return message_not_found();
  co_return std::nullopt;
}
json count_json(uint64_t n) { return json{{"ok", true}, {"count", n}}; }

// The destination as the quoted, encoded mailbox of a command.
Outcome<std::string> destination_arg(const std::string& path) {
  // Two checks in a row: mailbox_arg limits and encodes the path, then quoted_string makes it fit
  // for a raw command line. Routes call this before selecting a folder, so a bad destination is
  // refused before any command is sent.
  auto encoded = mailbox_arg(path);
  if (!encoded.ok()) return Outcome<std::string>::failure(encoded.error);
  auto quoted = quoted_string(*encoded.value);
  if (!quoted) return Outcome<std::string>::failure(bad_request("Ungültiger Ordner"));
  return {std::move(*quoted), {}};
}

asio::awaitable<Outcome<json>> flag_route(MailSession& session, json body) {
  using R = Outcome<json>;
  // The flag name comes from a fixed choice and never from the request text, so it can go into the
  // raw command. A value that is not a string equals none of the choices and ends in the refusal.
  const json* flag = body.is_object() && body.contains("flag") ? &body["flag"] : nullptr;
  std::string name;
  if (flag && *flag == "seen") name = "\\Seen";
  else if (flag && *flag == "flagged") name = "\\Flagged";
  // Reply and forward marks, the flags other mail programs show them by.
  else if (flag && *flag == "answered") name = "\\Answered";
  else if (flag && *flag == "forwarded") name = "$Forwarded";
  else co_return R::failure(bad_request("Unbekannte Markierung"));
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  auto uid = body_u32(body, "uid");
  if (!uid.ok()) co_return R::failure(uid.error);
  // A missing `on`, or one that is not a boolean, counts as false and removes the mark.
  bool on = body.is_object() && body.contains("on") && body["on"].is_boolean() && body["on"].get<bool>();

  auto sel = co_await select_folder(session, *path.value, false);
  if (!sel.ok()) co_return R::failure(sel.error);
  // Not silent: the server's FETCH answer shows that a message had the UID.
  std::string set = std::to_string(*uid.value);
  std::vector<imap::Arg> parts{imap::raw("UID STORE " + set + " " + (on ? "+" : "-") + "FLAGS (" + name + ")")};
  std::vector<std::string> collect{"FETCH"};
  auto stored = co_await imap_step(session, std::move(parts), std::move(collect), kStoreText);
  if (!stored.ok()) co_return R::failure(stored.error);
  // The server may also send FETCH answers for other messages in between, so only one that carries
  // the requested UID counts as proof.
  for (auto& u : stored.value->untagged)
    if (imap::read_fetch(u).uid == *uid.value) co_return R{ok_json(), {}};
  // Servers may leave out the answer when nothing changed: ask whether the UID is there.
  if (auto e = co_await require_uids(session, set)) co_return R::failure(*e);
  co_return R{ok_json(), {}};
}

// Three cases: `all` empties the folder, an empty UID list answers count 0, and otherwise the
// listed UIDs that exist are deleted.
asio::awaitable<Outcome<json>> expunge_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  // Only a JSON true selects the whole folder; the string "true" or the number 1 leaves the
  // decision to `uids`.
  bool all = body.is_object() && body.contains("all") && body["all"] == true;
  std::vector<uint32_t> uids;
  if (!all) {
    const json* list = body.is_object() && body.contains("uids") ? &body["uids"] : nullptr;
    // A list that gives no value is treated like an empty one, so it deletes nothing.
    uids = uid_list_arg(list).value_or(std::vector<uint32_t>{});
  }
  if (all) {
    auto sel = co_await select_folder(session, *path.value, true);
    if (!sel.ok()) co_return R::failure(sel.error);
    uint32_t n = sel.value->exists;
    // An empty folder has no message 1, and a server may reject "1:*" there.
    if (n == 0) co_return R{count_json(0), {}};
    // Message numbers suffice because the set names the whole folder. For the same reason the
    // plain EXPUNGE needs none of the care delete_messages takes with foreign marks.
    if (auto e = co_await uid_store(session, "1:*", "+FLAGS.SILENT (\\Deleted)", false)) co_return R::failure(*e);
    if (auto e = co_await expunge_messages(session, std::nullopt)) co_return R::failure(*e);
    co_return R{count_json(n), {}};
  }
  if (uids.empty()) {
    // The folder is selected although nothing will be deleted, so one that cannot be opened is
    // still reported as an error.
    auto sel = co_await select_folder(session, *path.value, false);
    if (!sel.ok()) co_return R::failure(sel.error);
    co_return R{count_json(0), {}};
  }
  auto sel = co_await select_folder(session, *path.value, false);
  if (!sel.ok()) co_return R::failure(sel.error);
  // Only what is there is deleted and counted; none of them there is an error.
  auto present = co_await uid_search(session, "UID " + uid_set_string(uids));
  if (!present.ok()) co_return R::failure(present.error);
  std::set<uint32_t> asked(uids.begin(), uids.end());
  std::vector<uint32_t> found;
  for (uint32_t u : *present.value)
    if (asked.count(u)) found.push_back(u);
  if (found.empty()) co_return R::failure(message_not_found());
  // Taken before `found` is moved into delete_messages.
  size_t n = found.size();
  if (auto e = co_await delete_messages(session, std::move(found))) co_return R::failure(*e);
  co_return R{count_json(n), {}};
}

asio::awaitable<Outcome<json>> markallread_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  auto sel = co_await select_folder(session, *path.value, true);
  if (!sel.ok()) co_return R::failure(sel.error);
  if (sel.value->exists == 0) co_return R{count_json(0), {}};
  // Searching first makes the count the number of messages that change: with 40 messages and 3
  // unread it answers 3. Mail arriving after the search stays unread.
  auto found = co_await uid_search(session, "UNSEEN");
  if (!found.ok()) co_return R::failure(found.error);
  if (found.value->empty()) co_return R{count_json(0), {}};
  size_t n = found.value->size();
  if (auto e = co_await uid_store(session, uid_set_string(*found.value), "+FLAGS.SILENT (\\Seen)", true))
    co_return R::failure(*e);
  co_return R{count_json(n), {}};
}

asio::awaitable<Outcome<json>> moveall_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  auto destination = body_str(body, "destination");
  if (!destination.ok()) co_return R::failure(destination.error);
  // Moving a folder onto itself is answered without any command; the copy-and-delete path would
  // otherwise replace each message with a duplicate under a new UID.
  if (*path.value == *destination.value) co_return R{count_json(0), {}};
  auto dest = destination_arg(*destination.value);
  if (!dest.ok()) co_return R::failure(dest.error);

  auto sel = co_await select_folder(session, *path.value, true);
  if (!sel.ok()) co_return R::failure(sel.error);
  uint32_t n = sel.value->exists;
  if (n == 0) co_return R{count_json(0), {}};
  const std::string refusal = "Mails konnten nicht verschoben werden";
  if (session.caps.move) {
    // MOVE takes whatever is in the folder when it runs, new arrivals included:
    // nothing is left behind or lost.
    auto moved = co_await move_messages(session, "MOVE 1:* " + *dest.value, refusal);
    if (!moved.ok()) co_return R::failure(moved.error);
    co_return R{count_json(n), {}};
  }
  // Copy and delete work on the UIDs seen now: a message that arrives
  // meanwhile has no copy and therefore must not be deleted.
  auto seen = co_await uid_search(session, "ALL");
  if (!seen.ok()) co_return R::failure(seen.error);
  if (seen.value->empty()) co_return R{count_json(0), {}};
  std::string set = uid_set_string(*seen.value);
  // The copy's UID mapping is not needed here, only its success: the originals are deleted only
  // after the server has accepted the copy.
  auto copied = co_await move_messages(session, "UID COPY " + set + " " + *dest.value, refusal);
  if (!copied.ok()) co_return R::failure(copied.error);
  size_t count = seen.value->size();
  if (auto e = co_await delete_messages(session, std::move(*seen.value))) co_return R::failure(*e);
  co_return R{count_json(count), {}};
}

// Uses MOVE when announced, else COPY followed by delete_messages. Existence is proved in one of
// two ways: by a search beforehand without UIDPLUS, or by the reported COPYUID afterwards. Either
// check comes before the original is deleted.
asio::awaitable<Outcome<json>> move_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  auto uid = body_u32(body, "uid");
  if (!uid.ok()) co_return R::failure(uid.error);
  auto destination = body_str(body, "destination");
  if (!destination.ok()) co_return R::failure(destination.error);
  auto dest = destination_arg(*destination.value);
  if (!dest.ok()) co_return R::failure(dest.error);

  auto sel = co_await select_folder(session, *path.value, false);
  if (!sel.ok()) co_return R::failure(sel.error);
  std::string set = std::to_string(*uid.value);
  // A server without UIDPLUS does not say what it moved: make sure first that
  // there is something to move.
  if (!session.caps.uidplus) {
    if (auto e = co_await require_uids(session, set)) co_return R::failure(*e);
  }
  const std::string refusal = "Mail konnte nicht verschoben werden";
  std::string verb = session.caps.move ? "UID MOVE " : "UID COPY ";
  auto codes = co_await move_messages(session, verb + set + " " + *dest.value, refusal);
  if (!codes.ok()) co_return R::failure(codes.error);
  // With UIDPLUS every copied message is reported; none reported, none moved.
  if (session.caps.uidplus && codes.value->empty()) co_return R::failure(message_not_found());
  // MOVE has already taken the message out of the source folder; after a COPY the original is
  // still there and has to be removed.
  if (!session.caps.move) {
    std::vector<uint32_t> one{*uid.value};
    if (auto e = co_await delete_messages(session, std::move(one))) co_return R::failure(*e);
  }
  json answer;
  // The answer holds the UID in the destination folder, or null when no mapping is known, as with
  // every server that lacks UIDPLUS. The move itself has succeeded in both cases.
  auto moved = moved_uid(*codes.value, *uid.value);
  answer["uid"] = moved ? json(*moved) : json(nullptr);
  co_return R{std::move(answer), {}};
}

// Has to stay in step with the branches of message_route: a name missing here is not recognised by
// is_message_route, and one listed without a branch ends in unknown_route().
const std::vector<std::string>& message_routes() {
  static const std::vector<std::string> routes{"body",   "attachments", "attachment", "raw",       "flag",
                                               "expunge", "markallread", "moveall",   "move",      "search",
                                               "savedraft", "deletedraft", "append",  "msgids",    "quota"};
  return routes;
}
}  // namespace

bool is_message_route(const std::string& route) {
  auto& r = message_routes();
  return std::find(r.begin(), r.end(), route) != r.end();
}

// Each branch returns, so `body` and `account` are moved at most once. Only savedraft needs the
// account, and quota takes no body. `session` is held by reference across every suspension and
// must outlive the call.
asio::awaitable<Outcome<json>> message_route(MailSession& session, std::string route, json body, Account account) {
  if (route == "flag") co_return co_await flag_route(session, std::move(body));
  if (route == "expunge") co_return co_await expunge_route(session, std::move(body));
  if (route == "markallread") co_return co_await markallread_route(session, std::move(body));
  if (route == "moveall") co_return co_await moveall_route(session, std::move(body));
  if (route == "move") co_return co_await move_route(session, std::move(body));
  if (route == "body" || route == "attachments" || route == "attachment" || route == "raw")
    co_return co_await content_route(session, std::move(route), std::move(body));
  if (route == "search") co_return co_await search_route(session, std::move(body));
  if (route == "savedraft") co_return co_await savedraft_route(session, std::move(body), std::move(account));
  if (route == "deletedraft") co_return co_await deletedraft_route(session, std::move(body));
  if (route == "append") co_return co_await append_route(session, std::move(body));
  if (route == "msgids") co_return co_await msgids_route(session, std::move(body));
  if (route == "quota") co_return co_await quota_route(session);
  co_return Outcome<json>::failure(unknown_route());
}

}  // namespace quorvel::mail
