/*
 * Turns JSON route values into IMAP arguments, does arithmetic over UID ranges, and runs the IMAP
 * commands of the routes. Every command here goes through imap_step, which turns an ImapError into
 * an error result, so the steps above it test ok() instead of catching. Folder state lives in the
 * session: select_folder sets session.selected and session.view_current, and refresh_selected
 * reads both to decide whether a NOOP is due. Searches and fetches name no folder and act on the
 * selected one, so a successful select_folder has to come before them.
 */
#include "mail/routes/ops.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/text.h"
#include "mail/routes/folders.h"
#include "mail/routes/delta.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;

// ---- route bodies and arguments ----

std::optional<std::vector<uint32_t>> uid_list_arg(const json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<uint32_t> out;
  for (auto& v : *value) {
    if (out.size() >= kMaxUidArgs) break;
    uint64_t n = 0;
    // Parsed JSON numbers that are not negative are stored as unsigned; a positive signed value
    // comes from JSON built in code. Floats such as 3.0 fail both tests and are skipped.
    if (v.is_number_unsigned()) n = v.get<uint64_t>();
    else if (v.is_number_integer() && v.get<int64_t>() > 0) n = static_cast<uint64_t>(v.get<int64_t>());
    else continue;
    if (n == 0 || n > UINT32_MAX) continue;
    out.push_back(static_cast<uint32_t>(n));
  }
  return out;
}

namespace {
// IMAP dates use these English names whatever the locale, so they are spelled out here instead of
// coming from a locale-aware formatter.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `n` digits at `pos`, advancing it.
std::optional<int> digits(const std::string& s, size_t& pos, size_t n) {
  // On failure pos stays where it was, since it moves only after all n digits have matched.
  // Callers ask for 2 or 4 digits, so v cannot overflow.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!is_digit(s[pos + i])) return std::nullopt;
    v = v * 10 + (s[pos + i] - '0');
  }
  pos += n;
  return v;
}

bool valid_date(int y, int m, int d) {
  using namespace std::chrono;
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  return m >= 1 && m <= 12 && d >= 1 && year_month_day{year{y}, month{static_cast<unsigned>(m)},
                                                       day{static_cast<unsigned>(d)}}.ok();
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }
std::string four(int v) {
  std::string s = std::to_string(v);
  // The min keeps the unsigned subtraction from wrapping when the number has more than four
  // digits; four(7) gives "0007".
  return std::string(4 - std::min<size_t>(4, s.size()), '0') + s;
}
}  // namespace

// Reads the text strictly from left to right with p as the cursor, then shifts the result to UTC.
// Each separator test checks the bounds first, because s[p++] both reads and steps over the
// character.
std::optional<std::string> imap_date(const std::string& s) {
  using namespace std::chrono;
  size_t p = 0;
  auto y = digits(s, p, 4);
  if (!y || p >= s.size() || s[p++] != '-') return std::nullopt;
  auto mo = digits(s, p, 2);
  if (!mo || p >= s.size() || s[p++] != '-') return std::nullopt;
  auto d = digits(s, p, 2);
  if (!d || p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return std::nullopt;
  ++p;
  auto h = digits(s, p, 2);
  if (!h || p >= s.size() || s[p++] != ':') return std::nullopt;
  auto mi = digits(s, p, 2);
  if (!mi || p >= s.size() || s[p++] != ':') return std::nullopt;
  auto sec = digits(s, p, 2);
  if (!sec) return std::nullopt;
  // Fractional seconds are skipped, not rounded, but a dot needs at least one digit after it.
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t b = p;
    while (p < s.size() && is_digit(s[p])) ++p;
    if (p == b) return std::nullopt;
  }
  // The zone is mandatory: a time without Z or an offset cannot be placed in UTC.
  if (p >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    int sign = s[p++] == '-' ? -1 : 1;
    auto oh = digits(s, p, 2);
    if (!oh || p >= s.size() || s[p++] != ':') return std::nullopt;
    auto om = digits(s, p, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  // Second 60 is refused, so a leap second gives none. The date must be checked before sys_days,
  // which needs a valid calendar date to give a meaningful day.
  if (!valid_date(*y, *mo, *d) || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  sys_days day_point{year_month_day{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}}};
  // An offset east of UTC is subtracted and can change the day: 2024-03-05T00:30:00+01:00 becomes
  // 2024-03-04 23:30:00, written as "04-Mar-2024 23:30:00 +0000".
  auto t = day_point + hours{*h} + minutes{*mi} + seconds{*sec} - minutes{offset_min};
  auto dp = floor<days>(t);
  year_month_day ymd{dp};
  hh_mm_ss hms{t - dp};
  int yy = static_cast<int>(ymd.year());
  // The shift can leave the four-digit range: 0000-01-01T00:00:00+01:00 falls into year -1.
  if (yy < 0 || yy > 9999) return std::nullopt;
  return two(static_cast<int>(static_cast<unsigned>(ymd.day()))) + "-" +
         kMonths[static_cast<unsigned>(ymd.month()) - 1] + "-" + four(yy) + " " +
         two(static_cast<int>(hms.hours().count())) + ":" + two(static_cast<int>(hms.minutes().count())) + ":" +
         two(static_cast<int>(hms.seconds().count())) + " +0000";
}

std::optional<std::string> search_date(const std::string& s) {
  size_t p = 0;
  auto y = digits(s, p, 4);
  if (!y || p >= s.size() || s[p++] != '-') return std::nullopt;
  auto mo = digits(s, p, 2);
  if (!mo || p >= s.size() || s[p++] != '-') return std::nullopt;
  auto d = digits(s, p, 2);
  // The whole text must be used up, so a date with a time behind it gives none. The check also
  // keeps the kMonths index below within 0 to 11.
  if (!d || p != s.size() || !valid_date(*y, *mo, *d)) return std::nullopt;
  return std::to_string(*d) + "-" + kMonths[*mo - 1] + "-" + four(*y);
}

std::optional<std::string> flag_keyword(const std::string& word) {
  if (word == "seen") return "\\Seen";
  if (word == "draft") return "\\Draft";
  if (word == "flagged") return "\\Flagged";
  if (word == "answered") return "\\Answered";
  return std::nullopt;
}

namespace {
// The first `limit` string entries of an array.
std::vector<std::string> first_strings(const json& list, size_t limit) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (auto& v : list) {
    if (out.size() >= limit) break;
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// The allowed set leaves out the backslash, so a keyword cannot pose as a system flag, and also
// spaces, quotes and parentheses, which would break up a flag list.
bool keyword_ok(const std::string& k) {
  if (k.empty() || k.size() > 64) return false;
  for (unsigned char c : k) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&' || c == '+' ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> collect_append_flags(const json& flags) {
  std::vector<std::string> out;
  // The limit counts strings before the mapping: an unknown word among the first 8 uses up a
  // place. Repeated words stay repeated.
  for (auto& w : first_strings(flags, 8))
    if (auto f = flag_keyword(w)) out.push_back(*f);
  return out;
}

std::vector<std::string> collect_append_keywords(const json& keywords) {
  std::vector<std::string> out;
  // As with the flags, a string that keyword_ok refuses still counts towards the 20.
  for (auto& k : first_strings(keywords, 20))
    if (keyword_ok(k)) out.push_back(k);
  return out;
}

std::vector<std::string> collect_search_paths(const json& paths) { return first_strings(paths, 5); }

bool has_flag(const imap::FetchRecord& record, const std::string& flag) {
  if (!record.flags) return false;
  // A leading backslash marks a system flag and selects the comparison that ignores case.
  bool system = !flag.empty() && flag[0] == '\\';
  for (auto& f : *record.flags) {
    if (system ? ascii_iequals(f, flag) : f == flag) return true;
  }
  return false;
}

std::optional<MailError> guard_inbox(const std::string& path) {
  if (path.empty() || ascii_iequals(path, "INBOX"))
    return bad_request("Der Posteingang lässt sich nicht löschen oder umbenennen");
  return std::nullopt;
}

// "1.2.TEXT" and "1.2." both give [1, 2], and "1..2" gives [1]. One leading plus sign per piece is
// accepted.
std::vector<uint32_t> split_part_number(const std::string& part) {
  std::vector<uint32_t> out;
  if (part.empty()) return out;
  size_t b = 0;
  for (;;) {
    size_t e = part.find('.', b);
    std::string piece = part.substr(b, e == std::string::npos ? std::string::npos : e - b);
    size_t i = piece.size() > 0 && piece[0] == '+' ? 1 : 0;
    if (i >= piece.size()) break;
    uint64_t v = 0;
    bool ok = true;
    for (; i < piece.size() && ok; ++i) {
      ok = is_digit(piece[i]);
      v = v * 10 + static_cast<uint64_t>(piece[i] - '0');
      // Stopping as soon as v exceeds 32 bits also keeps the 64-bit sum from overflowing on a long
      // run of digits.
      ok = ok && v <= UINT32_MAX;
    }
    if (!ok) break;
    out.push_back(static_cast<uint32_t>(v));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return out;
}

// Moves to the next UID, or to the first one when started_ is false, passing over reversed ranges.
// With members 3-4 and 9-9 the constructor stops at 3, and later calls give 4, then 9, then done.
// After that value() still holds the last UID, so done() must be asked first.
void UidRangeIter::settle() {
  while (index_ < members_->size()) {
    const auto& m = (*members_)[index_];
    if (!started_) {
      if (m.end >= m.start) {
        next_ = m.start;
        started_ = true;
        return;
      }
    } else if (next_ < m.end) {
      ++next_;
      return;
    }
    ++index_;
    started_ = false;
  }
}

void UidRangeIter::advance() {
  if (!done()) settle();
}

// The iterator keeps a pointer to the vector, which must outlive it and stay unchanged during the
// walk.
UidRangeIter uid_range_iter(const std::vector<UidMember>& members) { return UidRangeIter(members); }

// With members 3-4 and 9-9, UID 9 has position 2: the first range adds 2 and the offset in the
// second is 0. If ranges overlap, the first match counts.
std::optional<uint64_t> uid_range_position(const std::vector<UidMember>& members, uint32_t uid) {
  uint64_t pos = 0;
  for (auto& m : members) {
    if (m.end < m.start) continue;
    if (uid >= m.start && uid <= m.end) return pos + (uid - m.start);
    pos += uint64_t{m.end} - m.start + 1;
  }
  return std::nullopt;
}

std::optional<uint32_t> uid_range_at(const std::vector<UidMember>& members, uint64_t position) {
  for (auto& m : members) {
    if (m.end < m.start) continue;
    // Widened to 64 bits because the full range 0 to 4294967295 holds one more UID than 32 bits
    // can count.
    uint64_t len = uint64_t{m.end} - m.start + 1;
    // Reverses uid_range_position: for 3-4 and 9-9, position 2 drops to 0 after the first range
    // and gives 9.
    if (position < len) return static_cast<uint32_t>(m.start + position);
    position -= len;
  }
  return std::nullopt;
}

// ---- IMAP steps ----

asio::awaitable<StepResult> imap_step(MailSession& session, std::vector<imap::Arg> parts,
                                      std::vector<std::string> collect, std::string refusal) {
  try {
    auto deadline = step_deadline();
    imap::CommandResult r = co_await session.client->command(std::move(parts), deadline, std::move(collect));
    co_return StepResult{std::move(r), {}};
  } catch (const ImapError& e) {
    // Tested before the refusal text is applied, so a timeout is never reported as the server
    // saying no.
    if (e.kind == ImapErrorKind::Timeout) co_return StepResult::failure(timed_out());
    co_return StepResult::failure(refusal.empty() ? classify_imap_error(e) : classify_imap_error_as(e, refusal));
  }
}

namespace {
std::optional<uint32_t> u32_of(const imap::Value& v) {
  auto n = v.as_number();
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Looks exactly one list level deep: atoms standing outside a list and nested lists are ignored.
std::vector<std::string> atoms_of(const std::vector<imap::Value>& values) {
  std::vector<std::string> out;
  for (auto& v : values) {
    if (v.is_list()) {
      for (auto& x : v.items)
        if (x.kind == imap::Value::Kind::Atom) out.push_back(x.text);
    }
  }
  return out;
}

// Reads what a SELECT answered: counts, response codes and flag lists.
void read_selection(const imap::Response& r, FolderSelection& s) {
  if (r.name == "EXISTS" && r.number) s.exists = *r.number;
  else if (r.name == "RECENT" && r.number) s.recent = *r.number;
  else if (r.name == "FLAGS") s.flags = atoms_of(r.data);
  // The response name and its code are read separately, because values such as UIDVALIDITY arrive
  // as a code inside an OK response.
  if (r.code.empty()) return;
  const imap::Value* arg = r.code_args.empty() ? nullptr : &r.code_args[0];
  if (r.code == "UIDVALIDITY" && arg) s.uidvalidity = u32_of(*arg);
  else if (r.code == "UIDNEXT" && arg) s.uidnext = u32_of(*arg);
  else if (r.code == "UNSEEN" && arg) s.unseen = u32_of(*arg);
  else if (r.code == "HIGHESTMODSEQ" && arg) s.highest_modseq = arg->as_number();
  else if (r.code == "PERMANENTFLAGS") s.permanent_flags = atoms_of(r.code_args);
}
}  // namespace

asio::awaitable<std::optional<MailError>> refresh_selected(MailSession& session) {
  // execute_route clears view_current at the start of a route, so a route sends at most one
  // successful NOOP here. A failed one leaves the flag false.
  if (!session.selected || session.view_current) co_return std::nullopt;
  std::vector<imap::Arg> parts{imap::raw("NOOP")};
  auto r = co_await imap_step(session, std::move(parts), {}, "");
  if (!r.ok()) co_return r.error;
  session.view_current = true;
  co_return std::nullopt;
}

asio::awaitable<Outcome<FolderSelection>> select_folder(MailSession& session, std::string path, bool fresh) {
  using R = Outcome<FolderSelection>;
  if (!fresh && session.selected && *session.selected == path) {
    if (auto e = co_await refresh_selected(session)) co_return R::failure(*e);
    // This selection holds only default values; a caller that needs counts or uidvalidity must
    // pass fresh as true.
    co_return R{FolderSelection{}, {}};
  }
  auto encoded = mailbox_arg(path);
  if (!encoded.ok()) co_return R::failure(encoded.error);
  auto quoted = quoted_string(*encoded.value);
  if (!quoted) co_return R::failure(bad_request(kInvalidCharsText));
  // A failed SELECT leaves no mailbox selected on the server, so the old path is forgotten before
  // sending. A name refused above has sent nothing and keeps the selection.
  session.selected.reset();
  std::string line = "SELECT " + *quoted;
  if (session.caps.condstore) line += " (CONDSTORE)";
  std::vector<imap::Arg> parts{imap::raw(line)};
  std::vector<std::string> collect{"EXISTS", "RECENT", "FLAGS", "OK"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect),
                              "Ordner " + path + " konnte nicht geöffnet werden");
  if (!r.ok()) co_return R::failure(r.error);
  FolderSelection s;
  for (auto& u : r.value->untagged) read_selection(u, s);
  read_selection(r.value->tagged, s);
  // Stores the path as given, not its encoded form, since the shortcut at the top compares against
  // the caller's path.
  session.selected = path;
  session.view_current = true;
  co_return R{std::move(s), {}};
}

asio::awaitable<Outcome<std::vector<uint32_t>>> uid_search(MailSession& session, std::string criteria) {
  using R = Outcome<std::vector<uint32_t>>;
  std::vector<imap::Arg> parts{imap::raw("UID SEARCH " + criteria)};
  std::vector<std::string> collect{"SEARCH"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), "Suche im Ordner fehlgeschlagen");
  if (!r.ok()) co_return R::failure(r.error);
  // The set merges several SEARCH responses and gives the ascending order without duplicates.
  std::set<uint32_t> uids;
  for (auto& u : r.value->untagged) {
    auto s = imap::read_search(u);
    if (!s) co_return R::failure(server_error("Suche im Ordner fehlgeschlagen"));
    uids.insert(s->numbers.begin(), s->numbers.end());
  }
  co_return R{std::vector<uint32_t>(uids.begin(), uids.end()), {}};
}

asio::awaitable<Outcome<std::vector<uint32_t>>> uid_search_compact(MailSession& session, std::string criteria) {
  using R = Outcome<std::vector<uint32_t>>;
  if (!session.esearch) co_return co_await uid_search(session, std::move(criteria));
  std::vector<imap::Arg> parts{imap::raw("UID SEARCH RETURN (ALL) " + criteria)};
  std::vector<std::string> collect{"ESEARCH"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), "Suche im Ordner fehlgeschlagen");
  if (!r.ok()) co_return R::failure(r.error);
  std::vector<uint32_t> uids;
  for (auto& u : r.value->untagged) {
    auto all = imap::read_esearch_all(u);
    // The empty text is only a placeholder; the next line replaces whatever error stands here.
    auto listed = all ? parse_uid_set(*all) : R::failure(server_error(""));
    if (!listed.ok()) co_return R::failure(server_error("Suche im Ordner fehlgeschlagen"));
    uids.insert(uids.end(), listed.value->begin(), listed.value->end());
  }
  // UID sets may come unordered or overlapping. Sorting first lets unique remove the repeats and
  // brings a 0, which is no valid UID, to the front.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (!uids.empty() && uids.front() == 0) uids.erase(uids.begin());
  co_return R{std::move(uids), {}};
}

asio::awaitable<Outcome<std::vector<imap::FetchRecord>>> uid_fetch(MailSession& session, std::string set,
                                                                  std::string items) {
  using R = Outcome<std::vector<imap::FetchRecord>>;
  std::vector<imap::Arg> parts{imap::raw("UID FETCH " + set + " " + items)};
  std::vector<std::string> collect{"FETCH"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), "");
  if (!r.ok()) co_return R::failure(r.error);
  std::vector<imap::FetchRecord> out;
  out.reserve(r.value->untagged.size());
  for (auto& u : r.value->untagged) {
    // A record whose items do not fit is left out, as if the server had not
    // answered for that message.
    try {
      out.push_back(imap::read_fetch(std::move(u)));
    } catch (const imap::ParseFailure&) {
    }
  }
  co_return R{std::move(out), {}};
}

// UIDs the server does not answer for are missing from the map; with changed_since that includes
// unchanged messages. A failure in any chunk discards the chunks already read.
asio::awaitable<Outcome<FlagMap>> fetch_flags(MailSession& session, std::vector<uint32_t> uids,
                                              std::optional<uint64_t> changed_since) {
  using R = Outcome<FlagMap>;
  FlagMap map;
  std::string items = "(UID FLAGS)";
  if (changed_since) items += " (CHANGEDSINCE " + std::to_string(*changed_since) + ")";
  // 2500 UIDs make three fetches of 1000, 1000 and 500; an empty list sends nothing and gives an
  // empty map.
  for (size_t b = 0; b < uids.size(); b += 1000) {
    std::vector<uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(b),
                                uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), b + 1000)));
    std::string set = uid_set_string(chunk);
    auto r = co_await uid_fetch(session, set, items);
    if (!r.ok()) co_return R::failure(r.error);
    for (auto& rec : *r.value) {
      // A server may slip in FETCH responses of its own that carry flags but no UID; these cannot
      // be assigned to a message.
      if (!rec.uid) continue;
      map[*rec.uid] = FlagState{has_flag(rec, "\\Seen"), has_flag(rec, "\\Flagged")};
    }
  }
  co_return R{std::move(map), {}};
}

namespace {
asio::awaitable<std::optional<MailError>> plain_step(MailSession& session, std::string line) {
  std::vector<imap::Arg> parts{imap::raw(std::move(line))};
  std::vector<std::string> collect;
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), "");
  if (!r.ok()) co_return r.error;
  co_return std::nullopt;
}

// Only quotes the name; encoding it is up to the caller, unlike in select_folder, which encodes
// the path itself.
asio::awaitable<std::optional<MailError>> mailbox_step(MailSession& session, std::string verb, std::string mailbox) {
  auto quoted = quoted_string(mailbox);
  if (!quoted) co_return bad_request(kInvalidCharsText);
  co_return co_await plain_step(session, verb + " " + *quoted);
}
}  // namespace

asio::awaitable<std::optional<MailError>> subscribe_mailbox(MailSession& session, std::string mailbox) {
  co_return co_await mailbox_step(session, "SUBSCRIBE", std::move(mailbox));
}

asio::awaitable<std::optional<MailError>> unsubscribe_mailbox(MailSession& session, std::string mailbox) {
  co_return co_await mailbox_step(session, "UNSUBSCRIBE", std::move(mailbox));
}

// In IMAP, CLOSE also permanently removes messages marked \Deleted when the folder was opened for
// writing, without reporting them.
asio::awaitable<std::optional<MailError>> close_mailbox(MailSession& session) {
  co_return co_await plain_step(session, "CLOSE");
}

}  // namespace quorvel::mail
