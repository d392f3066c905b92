/*
 * Lists, creates, deletes, moves and renames the folders of a mail account over IMAP. folder_route
 * picks the handler by route name; delete, move and rename look the folder up with resolve_folder
 * to learn the server's spelling and delimiter before they change anything. Paths are exchanged
 * with the caller in decoded form and pass through mailbox_arg on the way to the server, while
 * server_name keeps the name as the server sent it. list_mailboxes gathers LIST and STATUS data in
 * one exchange, and list_folders adds roles, display names, parents and counts. Deleting and
 * renaming first give up the session's selected folder.
 */
#include "mail/routes/folders.h"

#include <algorithm>
#include <set>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.h"
#include "mail/imap/client.h"
#include "mail/routes/ops.h"
#include "mail/args.h"
#include "mail/utf7.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;

namespace {
const char* const kListFailed = "Ordnerliste konnte nicht geladen werden";
const char* const kNotFound = "Ordner nicht gefunden";
const char* const kBadName = "Ungültiger Ordnername";

// Works on code points, so wide blanks such as the no-break space go too. Text of nothing but
// whitespace ends with b equal to e and comes back empty.
std::u32string trim_unicode(const std::u32string& s) {
  size_t b = 0, e = s.size();
  while (b < e && u_isUWhiteSpace(static_cast<UChar32>(s[b]))) ++b;
  while (e > b && u_isUWhiteSpace(static_cast<UChar32>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Returns at least one part and keeps empty ones: "INBOX/Sent/" gives "INBOX", "Sent" and "". The
// delimiter must not be empty, because b would then stop advancing and the loop would never end.
std::vector<std::string> split(const std::string& s, const std::string& delim) {
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    size_t e = s.find(delim, b);
    out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return out;
    b = e + delim.size();
  }
}

// Compares the whole name, so the caller must have trimmed and lower-cased it. "sent" matches,
// "sent 2023" does not.
std::optional<std::string> role_of_name(const std::string& lowered) {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> table{
      {"sent",
       {"sent", "gesendet", "gesendete objekte", "gesendete elemente", "gesendete nachrichten", "sent items",
        "sent messages", "sent mail", "sent-mail", "gesendete e-mails"}},
      {"drafts", {"drafts", "draft", "entwürfe", "entwurf"}},
      {"trash",
       {"trash", "papierkorb", "gelöschte objekte", "gelöschte elemente", "gelöschte nachrichten", "deleted items",
        "deleted messages", "deleted", "bin"}},
      {"junk", {"spam", "junk", "junk e-mail", "junk-e-mail", "junk email", "spamverdacht", "bulk mail"}},
      {"archive", {"archive", "archiv", "archives"}},
  };
  for (auto& [role, names] : table)
    for (auto* n : names)
      if (lowered == n) return std::string(role);
  return std::nullopt;
}

// The first known attribute in the server's order decides; others, such as \HasChildren, are
// passed over. IMAP attributes are compared without regard to case.
std::optional<std::string> special_use_role(const std::vector<std::string>& attributes) {
  for (auto& a : attributes) {
    if (ascii_iequals(a, "\\Archive")) return "archive";
    if (ascii_iequals(a, "\\Drafts")) return "drafts";
    if (ascii_iequals(a, "\\Junk")) return "junk";
    if (ascii_iequals(a, "\\Sent")) return "sent";
    if (ascii_iequals(a, "\\Trash")) return "trash";
  }
  return std::nullopt;
}

// A missing and an empty delimiter both mean a flat namespace. The empty one has to be caught
// because searching for empty text succeeds in every name.
bool has_delimiter(const std::optional<std::string>& d) { return d && !d->empty(); }
}  // namespace

std::string folder_role(const std::string& path, const std::optional<std::string>& delimiter) {
  if (ascii_iequals(path, "inbox")) return "inbox";
  std::string segment = path;
  // Names count only at the top level or directly below the inbox: "INBOX/Entwürfe" is drafts,
  // while "Projekte/Sent" is other. Without a delimiter the whole path is compared.
  if (has_delimiter(delimiter)) {
    auto parts = split(path, *delimiter);
    if (parts.size() == 1) segment = parts[0];
    else if (parts.size() == 2 && ascii_iequals(parts[0], "inbox")) segment = parts[1];
    else return "other";
  }
  std::string lowered = unicode_lower(from_code_points(trim_unicode(code_points(segment))));
  return role_of_name(lowered).value_or("other");
}

// None for "other", so list_folders leaves the folder's own name in place.
std::optional<std::string> role_display_name(const std::string& role) {
  if (role == "inbox") return "Posteingang";
  if (role == "sent") return "Gesendete Elemente";
  if (role == "drafts") return "Entwürfe";
  if (role == "trash") return "Papierkorb";
  if (role == "junk") return "Spam";
  if (role == "archive") return "Archiv";
  return std::nullopt;
}

Outcome<std::string> check_folder_name(const std::string& name) {
  using R = Outcome<std::string>;
  // The limit of 200 counts code points after trimming, not bytes. The trimmed name is what is
  // returned, so callers must go on with the result and not with the typed text.
  std::u32string t = trim_unicode(code_points(name));
  if (t.empty() || t.size() > 200) return R::failure(bad_request(kBadName));
  // Refuses control characters, DEL and the C1 range included, and "/" whatever the account's
  // delimiter is. That delimiter is not known yet at this point; check_name_delimiter deals with
  // it later.
  for (char32_t c : t)
    if (c < 32 || c == '/' || (c >= 127 && c <= 159)) return R::failure(bad_request(kBadName));
  return R{from_code_points(t), {}};
}

// Keeps one typed name from becoming two levels: with "." as delimiter, "v1.2" is refused. On a
// flat account there is nothing to check.
std::optional<MailError> check_name_delimiter(const std::string& name, const std::optional<std::string>& delimiter) {
  if (has_delimiter(delimiter) && name.find(*delimiter) != std::string::npos) return bad_request(kBadName);
  return std::nullopt;
}

Outcome<std::string> mailbox_arg(const std::string& path) {
  using R = Outcome<std::string>;
  // This limit is in bytes of the UTF-8 path, before encoding. "/" is allowed here, unlike in a
  // single folder name.
  if (path.empty() || path.size() > 1000) return R::failure(bad_request("Ungültiger Ordner"));
  for (size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    // In UTF-8 the C1 controls are the byte C2 followed by 80 to 9F. Looking at both bytes lets
    // other characters with the same lead byte pass, e.g. "§", which is C2 A7.
    bool c1 = c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(path[i + 1]) <= 0x9F;
    if (c < 32 || c == 127 || c1) return R::failure(bad_request("Ungültiger Ordner"));
  }
  return R{utf7_path(path), {}};
}

// The answer is put together without asking the server again, so the role is simply "other" and
// the counts keep the defaults of WireFolder.
json new_folder_json(const std::string& path, const std::string& name, const std::optional<std::string>& parent) {
  WireFolder f;
  f.path = path;
  f.name = name;
  f.role = "other";
  f.parent = parent;
  return write_wire_folder(f);
}

std::vector<MailboxEntry> collect_child_folders(const std::vector<MailboxEntry>& entries, const std::string& path,
                                                const std::string& delimiter) {
  std::vector<MailboxEntry> out;
  if (delimiter.empty()) return out;
  // The delimiter belongs to the prefix: for "Arbeit" it is "Arbeit/", which matches "Arbeit/Alt"
  // but neither "Arbeit2/Alt" nor the folder itself.
  std::string prefix = path + delimiter;
  for (auto& e : entries)
    if (e.path.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  return out;
}

asio::awaitable<Outcome<MailboxListing>> list_mailboxes(MailSession& session, std::string pattern) {
  using R = Outcome<MailboxListing>;
  if (auto e = co_await drain_unsolicited(session)) co_return R::failure(*e);
  // The pattern is inserted unchanged, so the caller must quote it; list_folders also uses it to
  // carry the RETURN option.
  std::vector<imap::Arg> parts{imap::raw("LIST \"\" " + pattern)};
  std::vector<std::string> collect{"LIST", "STATUS"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), kListFailed);
  if (!r.ok()) co_return R::failure(r.error);
  MailboxListing out;
  for (auto& resp : r.value->untagged) {
    if (resp.name == "STATUS") {
      // The key is the mailbox name as it stands in the STATUS reply, not the decoded path. That
      // is why list_folders looks it up by server_name.
      if (auto st = imap::read_status(resp)) out.status[st->mailbox] = std::move(st->items);
      continue;
    }
    auto entry = imap::read_list_entry(resp);
    if (!entry) continue;
    bool skip = false;
    // Such names cannot be opened and are left out. Their subfolders still appear, so an entry's
    // parent may be absent from the list.
    for (auto& f : entry->flags) skip |= ascii_iequals(f, "\\Noselect") || ascii_iequals(f, "\\NonExistent");
    if (skip) continue;
    MailboxEntry m;
    m.path = utf7_decode(entry->name);
    m.server_name = entry->name;
    m.delimiter = entry->delimiter;
    m.special_use = special_use_role(entry->flags);
    out.entries.push_back(std::move(m));
  }
  co_return R{std::move(out), {}};
}

asio::awaitable<Outcome<std::vector<WireFolder>>> list_folders(MailSession& session, bool detailed) {
  using R = Outcome<std::vector<WireFolder>>;
  std::string items = "MESSAGES UNSEEN";
  if (detailed) {
    items += " UIDNEXT UIDVALIDITY";
    // Asked for only with CONDSTORE, since a server that does not know the item may reject the
    // entire command.
    if (session.caps.condstore) items += " HIGHESTMODSEQ";
  }
  std::string pattern = "\"*\"";
  // With LIST-STATUS one command brings the folders and their figures together. Otherwise the loop
  // below sends one STATUS per folder.
  if (session.caps.list_status) pattern += " RETURN (STATUS (" + items + "))";
  // The server answers STATUS of the folder this session has open from the
  // session's own view of it: bring that view up to date first.
  if (auto e = co_await refresh_selected(session)) co_return R::failure(*e);
  auto listed = co_await list_mailboxes(session, pattern);
  if (!listed.ok()) co_return R::failure(listed.error);
  auto& entries = listed.value->entries;

  // Roles: the inbox by name, then special-use attributes, then names; one folder per role.
  std::vector<std::string> roles(entries.size());
  std::set<std::string> taken;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (ascii_iequals(entries[i].path, "inbox")) roles[i] = "inbox";
    else if (entries[i].special_use) roles[i] = *entries[i].special_use;
  }
  // Attributes are settled before names are looked at, and the first folder in listing order keeps
  // a role. If "Gesendet" carries \Sent and "Sent" carries nothing, "Gesendet" becomes sent and
  // "Sent" other, whichever is listed first.
  for (auto& role : roles) {
    if (role.empty() || role == "other") continue;
    if (!taken.insert(role).second) role = "other";
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // A folder demoted to "other" above is no longer empty and is skipped, so its name cannot win
    // it another role.
    if (!roles[i].empty()) continue;
    std::string r = folder_role(entries[i].path, entries[i].delimiter);
    if (r != "other" && !taken.insert(r).second) r = "other";
    roles[i] = r;
  }
  std::set<std::string> paths;
  for (auto& e : entries) paths.insert(e.path);

  std::vector<WireFolder> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const MailboxEntry& e = entries[i];
    StatusItems st;
    auto found = listed.value->status.find(e.server_name);
    if (found != listed.value->status.end()) {
      st = std::move(found->second);
      listed.value->status.erase(found);
    } else {
      std::string mailbox = quoted_string(e.server_name).value_or("\"\"");
      std::vector<imap::Arg> parts{imap::raw("STATUS " + mailbox + " (" + items + ")")};
      std::vector<std::string> collect{"STATUS"};
      auto r = co_await imap_step(session, std::move(parts), std::move(collect), "");
      // A refused STATUS costs only this folder's figures, which stay at their defaults. A lost
      // connection ends the listing, as no further folder could be asked.
      if (!r.ok()) {
        auto kind = r.error.kind;
        if (kind == MailErrorKind::Connect || kind == MailErrorKind::Tls) co_return R::failure(r.error);
      } else {
        for (auto& resp : r.value->untagged)
          if (auto s = imap::read_status(resp)) st.insert(st.end(), s->items.begin(), s->items.end());
      }
    }
    WireFolder f;
    f.path = e.path;
    f.role = roles[i];
    for (auto& [key, value] : st) {
      // Larger values are capped at 4294967295 instead of wrapping to a small number. The modseq
      // is a 64-bit value and is taken uncapped.
      auto u32 = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
      if (key == "MESSAGES") f.total = u32;
      else if (key == "UNSEEN") f.unread = u32;
      else if (detailed && key == "UIDNEXT") f.uidnext = u32;
      else if (detailed && key == "UIDVALIDITY") f.uidvalidity = u32;
      else if (detailed && key == "HIGHESTMODSEQ") f.modseq = value;
    }
    // The last delimiter separates name and parent: "INBOX/Projekte/Alpha" gives "Alpha" and
    // "INBOX/Projekte". A flat account uses the whole path as name.
    size_t cut = has_delimiter(e.delimiter) ? e.path.rfind(*e.delimiter) : std::string::npos;
    f.name = cut == std::string::npos ? e.path : e.path.substr(cut + e.delimiter->size());
    // A role replaces only the name shown. The path stays unchanged, because later calls identify
    // the folder by it.
    if (auto display = role_display_name(f.role)) f.name = *display;
    if (cut != std::string::npos) {
      std::string parent = e.path.substr(0, cut);
      // A parent is named only if it is in the list itself, so the receiver never gets a reference
      // to a folder it does not have.
      if (paths.count(parent)) f.parent = parent;
    }
    out.push_back(std::move(f));
  }
  co_return R{std::move(out), {}};
}

asio::awaitable<Outcome<MailboxEntry>> resolve_folder(MailSession& session, std::string path) {
  using R = Outcome<MailboxEntry>;
  auto encoded = mailbox_arg(path);
  if (!encoded.ok()) co_return R::failure(encoded.error);
  auto quoted = quoted_string(*encoded.value);
  if (!quoted) co_return R::failure(bad_request(kInvalidCharsText));
  // The encoded path serves as the LIST pattern, where "*" and "%" are wildcards. A path
  // containing them can match several folders, hence the exact comparison below.
  auto listed = co_await list_mailboxes(session, *quoted);
  if (!listed.ok()) co_return R::failure(listed.error);
  std::optional<MailboxEntry> last;
  for (auto& e : listed.value->entries)
    if (e.path == path) last = e;
  // Folders that cannot be opened were dropped by list_mailboxes, so they too end as not found.
  if (!last) co_return R::failure(server_error(kNotFound));
  co_return R{std::move(*last), {}};
}

namespace {
// Expects the mailbox in the server's encoding and only quotes it. A name that cannot be quoted is
// refused without sending anything.
asio::awaitable<std::optional<MailError>> mailbox_command(MailSession& session, std::string verb,
                                                          std::string mailbox, std::string failure) {
  auto quoted = quoted_string(mailbox);
  if (!quoted) co_return bad_request(kInvalidCharsText);
  std::vector<imap::Arg> parts{imap::raw(verb + " " + *quoted)};
  std::vector<std::string> collect;
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), std::move(failure));
  if (!r.ok()) co_return r.error;
  co_return std::nullopt;
}

// CLOSE of the selected folder, best effort; the session then has none.
asio::awaitable<void> close_selected(MailSession& session) {
  if (!session.selected) co_return;
  (void)co_await close_mailbox(session);
  // Cleared even when the CLOSE failed, so later steps do not rely on a folder that may be about
  // to vanish or change its name.
  session.selected.reset();
}

// The hierarchy delimiter of the account's top level (LIST "" ""), or none.
asio::awaitable<Outcome<std::optional<std::string>>> root_delimiter(MailSession& session) {
  using R = Outcome<std::optional<std::string>>;
  // With an empty pattern IMAP returns the delimiter and the root instead of folders. The first
  // readable entry is enough.
  std::vector<imap::Arg> parts{imap::raw("LIST \"\" \"\"")};
  std::vector<std::string> collect{"LIST"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), kListFailed);
  if (!r.ok()) {
    auto kind = r.error.kind;
    if (kind == MailErrorKind::Connect || kind == MailErrorKind::Tls) co_return R::failure(r.error);
    // A mere refusal counts as "no delimiter known", so creating a top-level folder goes on
    // without that check. Only a broken connection is passed up.
    co_return R{std::optional<std::string>{}, {}};
  }
  for (auto& resp : r.value->untagged)
    if (auto e = imap::read_list_entry(resp)) co_return R{e->delimiter, {}};
  co_return R{std::optional<std::string>{}, {}};
}
}  // namespace

// The two names come in different forms: the old one as the server spelled it, the new one as a
// decoded path. Only the new one may be encoded; doing it to the old one would encode it twice.
asio::awaitable<std::optional<MailError>> rename_mailbox(MailSession& session, std::string old_server_name,
                                                         std::string new_path, std::string failure) {
  auto encoded = mailbox_arg(new_path);
  if (!encoded.ok()) co_return encoded.error;
  auto from = quoted_string(old_server_name);
  auto to = quoted_string(*encoded.value);
  if (!from || !to) co_return bad_request(kInvalidCharsText);
  // The folder being renamed may be the selected one. Closing comes after the checks, so invalid
  // names leave the selection alone.
  co_await close_selected(session);
  std::vector<imap::Arg> parts{imap::raw("RENAME " + *from + " " + *to)};
  std::vector<std::string> collect;
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), std::move(failure));
  // From here on the folder has its new name. Subscriptions belong to names in IMAP, so the old
  // one is dropped and the new one added, and a failure of either does not turn the rename into an
  // error.
  if (!r.ok()) co_return r.error;
  (void)co_await unsubscribe_mailbox(session, old_server_name);
  (void)co_await subscribe_mailbox(session, *encoded.value);
  co_return std::nullopt;
}

// These names must match the ones folder_route handles; a new route has to be added in both
// places.
bool is_folder_route(const std::string& route) {
  return route == "folders" || route == "imapstatus" || route == "createfolder" || route == "deletefolder" ||
         route == "movefolder" || route == "renamefolder";
}

namespace {
using R = Outcome<json>;

asio::awaitable<R> list_route(MailSession& session, bool detailed) {
  auto list = co_await list_folders(session, detailed);
  if (!list.ok()) co_return R::failure(list.error);
  json arr = json::array();
  for (auto& f : *list.value) arr.push_back(write_wire_folder(f));
  // The plain listing answers with a bare array, the detailed one with an object holding it under
  // "folders".
  if (!detailed) co_return R{std::move(arr), {}};
  json answer;
  answer["folders"] = std::move(arr);
  co_return R{std::move(answer), {}};
}

asio::awaitable<R> create_route(MailSession& session, json body) {
  auto typed = body_str(body, "name");
  if (!typed.ok()) co_return R::failure(typed.error);
  auto name = check_folder_name(*typed.value);
  if (!name.ok()) co_return R::failure(name.error);
  std::optional<std::string> parent = body_opt_str(body, "parent");
  std::string path;
  if (parent) {
    auto found = co_await resolve_folder(session, *parent);
    if (!found.ok()) {
      // A dead connection stays what it is, so the session is not kept.
      auto kind = found.error.kind;
      if (kind == MailErrorKind::Connect || kind == MailErrorKind::Tls) co_return R::failure(found.error);
      co_return R::failure(server_error("Übergeordneter Ordner nicht gefunden"));
    }
    // A parent without a delimiter cannot have subfolders, and no path could be formed, so it is
    // treated like a missing one.
    if (!has_delimiter(found.value->delimiter))
      co_return R::failure(server_error("Übergeordneter Ordner nicht gefunden"));
    if (auto e = check_name_delimiter(*name.value, found.value->delimiter)) co_return R::failure(*e);
    path = *parent + *found.value->delimiter + *name.value;
  } else {
    // At the top level the delimiter is needed only to refuse a name that contains it. With ".", a
    // typed "A.B" would otherwise create B below A.
    auto delim = co_await root_delimiter(session);
    if (!delim.ok()) co_return R::failure(delim.error);
    if (auto e = check_name_delimiter(*name.value, *delim.value)) co_return R::failure(*e);
    path = *name.value;
  }
  // The joined path is checked again: a valid name below a long parent can still exceed the 1000
  // bytes.
  auto encoded = mailbox_arg(path);
  if (!encoded.ok()) co_return R::failure(encoded.error);
  if (auto e = co_await mailbox_command(session, "CREATE", *encoded.value, "Ordner konnte nicht angelegt werden"))
    co_return R::failure(*e);
  (void)co_await subscribe_mailbox(session, *encoded.value);
  co_return R{new_folder_json(path, *name.value, parent), {}};
}

asio::awaitable<R> delete_route(MailSession& session, json body) {
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  if (auto e = guard_inbox(*path.value)) co_return R::failure(*e);
  auto folder = co_await resolve_folder(session, *path.value);
  if (!folder.ok()) co_return R::failure(folder.error);
  // The subfolders are picked from the complete listing by exact prefix, so wildcard characters in
  // the path cannot pull in unrelated folders.
  auto all = co_await list_mailboxes(session, "\"*\"");
  if (!all.ok()) co_return R::failure(all.error);
  std::vector<MailboxEntry> children;
  if (has_delimiter(folder.value->delimiter))
    children = collect_child_folders(all.value->entries, *path.value, *folder.value->delimiter);
  // Deepest first, so every folder is empty of subfolders when it goes.
  std::stable_sort(children.begin(), children.end(),
                   [](const MailboxEntry& a, const MailboxEntry& b) { return a.path.size() > b.path.size(); });
  // Closing comes before the first DELETE, because the selected folder may be the one to be
  // deleted or one of its subfolders.
  co_await close_selected(session);
  // Failures here are ignored; the DELETE of the folder itself decides what the caller is told.
  // Subfolders already deleted stay deleted even if that last step fails.
  for (auto& child : children) {
    (void)co_await unsubscribe_mailbox(session, child.server_name);
    (void)co_await mailbox_command(session, "DELETE", child.server_name, "");
  }
  (void)co_await unsubscribe_mailbox(session, folder.value->server_name);
  if (auto e = co_await mailbox_command(session, "DELETE", folder.value->server_name,
                                        "Ordner konnte nicht gelöscht werden"))
    co_return R::failure(*e);
  co_return R{json{{"ok", true}}, {}};
}

asio::awaitable<R> move_route(MailSession& session, json body) {
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  std::optional<std::string> parent = body_opt_str(body, "parent");
  if (auto e = guard_inbox(*path.value)) co_return R::failure(*e);
  auto folder = co_await resolve_folder(session, *path.value);
  if (!folder.ok()) co_return R::failure(folder.error);
  std::string delim = has_delimiter(folder.value->delimiter) ? *folder.value->delimiter : "/";
  // Only the last part of the path moves along: "A/B/C" with parent "X" becomes "X/C", and without
  // a parent it becomes "C" at the top level.
  size_t cut = path.value->rfind(delim);
  std::string leaf = cut == std::string::npos ? *path.value : path.value->substr(cut + delim.size());
  std::string target = leaf;
  if (parent) {
    // The comparison includes the delimiter, so moving "A" below "A" or "A/B" is refused while
    // "AB" remains a valid target.
    if (*parent == *path.value || parent->compare(0, path.value->size() + delim.size(), *path.value + delim) == 0)
      co_return R::failure(bad_request("Ein Ordner kann nicht in sich selbst verschoben werden"));
    target = *parent + delim + leaf;
  }
  if (auto e = co_await rename_mailbox(session, folder.value->server_name, target,
                                       "Ordner konnte nicht verschoben werden"))
    co_return R::failure(*e);
  co_return R{new_folder_json(target, leaf, parent), {}};
}

asio::awaitable<R> rename_route(MailSession& session, json body) {
  auto typed = body_str(body, "name");
  if (!typed.ok()) co_return R::failure(typed.error);
  auto name = check_folder_name(*typed.value);
  if (!name.ok()) co_return R::failure(name.error);
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  if (auto e = guard_inbox(*path.value)) co_return R::failure(*e);
  auto folder = co_await resolve_folder(session, *path.value);
  if (!folder.ok()) co_return R::failure(folder.error);
  if (auto e = check_name_delimiter(*name.value, folder.value->delimiter)) co_return R::failure(*e);
  std::optional<std::string> prefix;
  std::string target = *name.value;
  // Only the last part is exchanged: "A/B" renamed to "C" keeps the prefix "A" and becomes "A/C".
  // A top-level folder leaves the prefix unset, so the answer names no parent.
  if (has_delimiter(folder.value->delimiter)) {
    size_t cut = path.value->rfind(*folder.value->delimiter);
    if (cut != std::string::npos) {
      prefix = path.value->substr(0, cut);
      target = *prefix + *folder.value->delimiter + *name.value;
    }
  }
  if (auto e = co_await rename_mailbox(session, folder.value->server_name, target,
                                       "Ordner konnte nicht umbenannt werden"))
    co_return R::failure(*e);
  co_return R{new_folder_json(target, *name.value, prefix), {}};
}
}  // namespace

asio::awaitable<Outcome<json>> folder_route(MailSession& session, std::string route, json body) {
  if (route == "folders") co_return co_await list_route(session, false);
  if (route == "imapstatus") co_return co_await list_route(session, true);
  if (route == "createfolder") co_return co_await create_route(session, std::move(body));
  if (route == "deletefolder") co_return co_await delete_route(session, std::move(body));
  if (route == "movefolder") co_return co_await move_route(session, std::move(body));
  if (route == "renamefolder") co_return co_await rename_route(session, std::move(body));
  // Reached only by a name that none of the comparisons above matched; the body is then left
  // unused.
  co_return R::failure(unknown_route());
}

}  // namespace quorvel::mail
