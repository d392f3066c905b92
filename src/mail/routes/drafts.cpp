// Putting messages into a folder and taking drafts out of it (savedraft,
// deletedraft, append), the Message-ID listing page by page (msgids) and the
// storage quota (quota).
#include <algorithm>

#include "mail/routes/delta.h"
#include "mail/routes/folders.h"
#include "mail/routes/message_routes.h"
#include "mail/routes/messages.h"
#include "mail/message_id.h"
#include "mail/mime/mime.h"
#include "mail/smtp/smtp.h"
#include "mail/routes/summary_fetch.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;

// Saturates instead of wrapping: the largest input that still fits is 18014398509481983, and
// anything above it yields UINT64_MAX. An ordinary 3 becomes 3072.
uint64_t kib_to_bytes(uint64_t units) {
  constexpr uint64_t kMax = UINT64_MAX;
  return units > kMax / 1024 ? kMax : units * 1024;
}

namespace {
constexpr size_t kIdPage = 2000;
const char* const kBadMessageId = "Ungültige Message-ID";

// A null uid is still a success answer: the message was stored, but its UID is not known.
json uid_json(std::optional<uint32_t> uid) {
  json out;
  out["uid"] = uid ? json(*uid) : json(nullptr);
  return out;
}

// "APPEND {mailbox} {flags} [{date}] {literal}": one step, the message as one literal.
asio::awaitable<std::optional<MailError>> append_step(MailSession& session, std::string quoted_mailbox,
                                                      std::string flags, std::optional<std::string> date,
                                                      std::string bytes, std::string refusal) {
  // The pieces are joined as they stand, so the mailbox must arrive encoded and quoted and the
  // flags with their parentheses. The message itself travels as a literal and needs no escaping.
  std::string line = "APPEND " + quoted_mailbox + " " + flags;
  if (date) line += " \"" + *date + "\"";
  std::vector<imap::Arg> parts{imap::raw(std::move(line)), imap::literal(std::move(bytes))};
  std::vector<std::string> collect;
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), std::move(refusal));
  if (!r.ok()) co_return r.error;
  co_return std::nullopt;
}

// The checks in mailbox_arg read the path as UTF-8, so they and the encoding come first and the
// quoting last. Either failure is reported before a command is sent.
Outcome<std::string> quoted_mailbox(const std::string& path) {
  auto encoded = mailbox_arg(path);
  if (!encoded.ok()) return Outcome<std::string>::failure(encoded.error);
  auto quoted = quoted_string(*encoded.value);
  if (!quoted) return Outcome<std::string>::failure(bad_request("Ungültiger Ordner"));
  return {std::move(*quoted), {}};
}

// A non-negative integer below 2^32, else none.
std::optional<uint32_t> u32_value(const json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return std::nullopt;
  const json& v = body[key];
  // JSON integers may be held as unsigned or signed, so both forms are tried. 4294967296, -1 and
  // 1.0 all end as none.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(v.get<uint64_t>());
  if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= UINT32_MAX)
    return static_cast<uint32_t>(v.get<int64_t>());
  return std::nullopt;
}

// Whether the message of `uid` in the selected folder carries \Draft.
asio::awaitable<Outcome<bool>> is_draft(MailSession& session, uint32_t uid) {
  using R = Outcome<bool>;
  auto r = co_await uid_fetch(session, std::to_string(uid), "(UID FLAGS)");
  if (!r.ok()) co_return R::failure(r.error);
  // A server may add FETCH data for other messages, so only a record with the wanted UID counts. A
  // UID that no longer exists gives false, not an error.
  for (auto& rec : *r.value)
    if (rec.uid && *rec.uid == uid) co_return R{has_flag(rec, "\\Draft"), {}};
  co_return R{false, {}};
}
}  // namespace

asio::awaitable<Outcome<json>> savedraft_route(MailSession& session, json body, Account account) {
  using R = Outcome<json>;
  json mail_value = body.is_object() && body.contains("mail") ? body["mail"] : json(nullptr);
  std::string reader_error;
  auto mail = read_outgoing_mail(mail_value, reader_error);
  if (!mail) co_return R::failure(bad_request("Entwurf unvollständig"));
  std::string message_id = mail->message_id.value_or("");
  // The Message-ID is required because the stored copy is found again through it; the append step
  // itself hands back no UID.
  if (!is_valid_message_id(message_id)) co_return R::failure(bad_request(kBadMessageId));
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  std::optional<uint32_t> replaced;
  // Something is replaced only when a non-negative integer replaceUid and a replacePath come
  // together; one alone is ignored. A replacePath other than the target folder is refused, since
  // the later deletion works in that one folder.
  bool replace_uid_given = body.is_object() && body.contains("replaceUid") && body["replaceUid"].is_number_integer() &&
                           (body["replaceUid"].is_number_unsigned() || body["replaceUid"].get<int64_t>() >= 0);
  auto replace_path = body_opt_str(body, "replacePath");
  if (replace_uid_given && replace_path) {
    if (*replace_path != *path.value) co_return R::failure(bad_request("Entwurf liegt nicht im Ordner „Entwürfe“"));
    replaced = u32_value(body, "replaceUid");
  }
  // Building the message and quoting the mailbox come before the first command, so bad input
  // leaves the folder as it was.
  auto bytes = build_message_bytes(account, *mail);
  if (!bytes.ok()) co_return R::failure(bytes.error);
  auto mailbox = quoted_mailbox(*path.value);
  if (!mailbox.ok()) co_return R::failure(mailbox.error);

  // The new draft is stored before any old one goes: if the append fails, the previous version is
  // still there.
  if (auto e = co_await append_step(session, *mailbox.value, "(\\Draft \\Seen)", std::nullopt,
                                    std::move(*bytes.value), "Entwurf konnte nicht gespeichert werden"))
    co_return R::failure(*e);
  auto sel = co_await select_folder(session, *path.value, true);
  if (!sel.ok()) co_return R::failure(sel.error);
  auto found = co_await find_by_message_id(session, message_id);
  if (!found.ok()) co_return R::failure(found.error);
  // Without a match the new UID is unknown, so nothing is deleted, not even the draft named by the
  // caller.
  if (found.value->empty()) co_return R{uid_json(std::nullopt), {}};
  // UIDs rise with arrival, so the highest is the copy just stored. With 12, 40 and 41 found, 41
  // stays and 12 and 40 are deleted.
  uint32_t newest = *std::max_element(found.value->begin(), found.value->end());
  std::vector<uint32_t> to_delete;
  for (uint32_t u : *found.value)
    if (u != newest) to_delete.push_back(u);
  // The named UID is looked at only if it is neither the new copy, which must survive, nor already
  // in the list.
  if (replaced && *replaced != newest &&
      std::find(to_delete.begin(), to_delete.end(), *replaced) == to_delete.end()) {
    // Only a draft is replaced: a message of the folder without \Draft stays,
    // whatever UID the caller named.
    auto draft = co_await is_draft(session, *replaced);
    if (!draft.ok()) co_return R::failure(draft.error);
    if (*draft.value) to_delete.push_back(*replaced);
  }
  // An error here is reported although the new draft is already stored. Saving again with the same
  // Message-ID finds the leftover copies and tries them again.
  if (auto e = co_await delete_messages(session, std::move(to_delete))) co_return R::failure(*e);
  co_return R{uid_json(newest), {}};
}

asio::awaitable<Outcome<json>> deletedraft_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  std::string id;
  // A missing or non-string messageId stays empty text and goes through the same check as any
  // other. The deletion then takes every UID that the search returns, not just the newest.
  if (body.is_object() && body.contains("messageId") && body["messageId"].is_string())
    id = body["messageId"].get<std::string>();
  if (!is_valid_message_id(id)) co_return R::failure(bad_request(kBadMessageId));
  auto sel = co_await select_folder(session, *path.value, false);
  if (!sel.ok()) co_return R::failure(sel.error);
  auto found = co_await find_by_message_id(session, id);
  if (!found.ok()) co_return R::failure(found.error);
  if (auto e = co_await delete_messages(session, std::move(*found.value))) co_return R::failure(*e);
  co_return R{json{{"ok", true}}, {}};
}

asio::awaitable<Outcome<json>> append_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  std::optional<std::string> bytes;
  if (body.is_object() && body.contains("contentBase64") && body["contentBase64"].is_string()) {
    std::string text = body["contentBase64"].get<std::string>();
    const char* ws = " \t\r\n\f\v";
    // Whitespace is cut only at the ends; any inside is left to the strict decoder. For two
    // blanks, "SGk=" and a newline, b is 2 and e is 5, so four characters are decoded. Text of
    // whitespace alone gives none.
    size_t b = text.find_first_not_of(ws), e = text.find_last_not_of(ws);
    bytes = b == std::string::npos ? std::optional<std::string>() : base64_decode_strict(text.substr(b, e - b + 1));
  }
  if (!bytes || bytes->empty()) co_return R::failure(bad_request("Mail fehlt"));
  std::vector<std::string> flags, keywords;
  if (body.is_object() && body.contains("flags")) flags = collect_append_flags(body["flags"]);
  if (body.is_object() && body.contains("keywords")) keywords = collect_append_keywords(body["keywords"]);
  // Flags come before keywords, separated by single blanks, e.g. "(\Seen work)". With neither, the
  // list is "()", which APPEND accepts.
  std::string list;
  for (auto* group : {&flags, &keywords})
    for (auto& f : *group) list += (list.empty() ? "" : " ") + f;
  list = "(" + list + ")";
  auto mailbox = quoted_mailbox(*path.value);
  if (!mailbox.ok()) co_return R::failure(mailbox.error);
  // Without a date the command carries none, and the server then uses the time of arrival.
  std::optional<std::string> date;
  if (auto d = body_opt_str(body, "date")) date = imap_date(*d);

  // "ifMissing": a repeat after a lost answer must not store a second copy,
  // so a message whose Message-ID is in the folder already is not appended.
  if (body.is_object() && body.contains("ifMissing") && body["ifMissing"] == true) {
    // Only the part before the first blank line is searched, so a Message-ID quoted in the text
    // does not count. Without a blank line the whole message is taken as header.
    size_t end = bytes->find("\r\n\r\n");
    auto header = find_header(std::string_view(*bytes).substr(0, end == std::string::npos ? bytes->size() : end),
                              "Message-ID");
    auto ids = header ? message_id_list(*header) : std::vector<std::string>{};
    // A message without a usable Message-ID cannot be recognised again and is appended even with
    // "ifMissing".
    if (!ids.empty() && is_valid_message_id(ids.front())) {
      auto sel = co_await select_folder(session, *path.value, false);
      if (!sel.ok()) co_return R::failure(sel.error);
      auto found = co_await find_by_message_id(session, ids.front(), false);
      if (!found.ok()) co_return R::failure(found.error);
      // The highest UID of the existing copies is returned and nothing is sent. A fresh append
      // answers null instead, so a number here means the message was there already.
      if (!found.value->empty()) co_return R{uid_json(*std::max_element(found.value->begin(), found.value->end())), {}};
    }
  }
  if (auto e = co_await append_step(session, *mailbox.value, list, date, std::move(*bytes),
                                    "Mail konnte nicht abgelegt werden"))
    co_return R::failure(*e);
  co_return R{uid_json(std::nullopt), {}};
}

asio::awaitable<Outcome<json>> msgids_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  // "after" is the last UID already handled and is itself excluded. UIDs start at 1, so the
  // default 0 begins with the first message.
  uint32_t after = u32_value(body, "after").value_or(0);
  json empty{{"ids", json::array()}, {"next", nullptr}};

  auto sel = co_await select_folder(session, *path.value, true);
  if (!sel.ok()) co_return R::failure(sel.error);
  if (sel.value->exists == 0) co_return R{std::move(empty), {}};
  auto all = co_await uid_search(session, "ALL");
  if (!all.ok()) co_return R::failure(all.error);
  std::vector<uint32_t> page;
  for (uint32_t u : *all.value) {  // ascending already
    if (u <= after) continue;
    page.push_back(u);
    if (page.size() == kIdPage) break;
  }
  // An empty page must end here, because a UID FETCH cannot be sent with an empty set.
  if (page.empty()) co_return R{std::move(empty), {}};
  // PEEK keeps the server from setting \Seen on messages whose header is merely read.
  auto fetched = co_await uid_fetch(session, uid_set_string(page), "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
  if (!fetched.ok()) co_return R::failure(fetched.error);
  json ids = json::array();
  for (auto& id : collect_message_ids(*fetched.value)) ids.push_back(id);
  json answer;
  answer["ids"] = std::move(ids);
  // The cursor comes from the UIDs asked for, not from the ids found, so messages without an id
  // cannot stall it. With 4500 messages the pages hold 2000, 2000 and 500, and the last has a null
  // next. With exactly 4000, a third call returns the empty answer.
  answer["next"] = page.size() == kIdPage ? json(page.back()) : json(nullptr);
  co_return R{std::move(answer), {}};
}

asio::awaitable<Outcome<json>> quota_route(MailSession& session) {
  using R = Outcome<json>;
  std::vector<imap::Arg> parts{imap::raw("GETQUOTAROOT \"INBOX\"")};
  std::vector<std::string> collect{"QUOTA", "QUOTAROOT"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), "");
  // Every failure of the exchange, the time limit included, means: no figures.
  if (!r.ok()) co_return R{json(nullptr), {}};
  for (auto& u : r.value->untagged) {
    if (u.name != "QUOTA") continue;
    auto q = imap::read_quota(u);
    if (!q) continue;
    // The first STORAGE entry of a readable QUOTA line decides; later roots are not added up. IMAP
    // counts STORAGE in units of 1024 bytes, hence the conversion. Without such an entry the
    // answer is null.
    for (auto& res : q->resources) {
      if (res.name != "STORAGE") continue;
      json answer;
      answer["usedBytes"] = kib_to_bytes(res.usage);
      answer["limitBytes"] = kib_to_bytes(res.limit);
      co_return R{std::move(answer), {}};
    }
  }
  co_return R{json(nullptr), {}};
}

}  // namespace quorvel::mail
