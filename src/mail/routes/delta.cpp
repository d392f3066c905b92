#include "mail/routes/delta.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "mail/args.h"
#include "mail/routes/folders.h"
#include "mail/routes/summary_fetch.h"

namespace quorvel::mail {
namespace asio = boost::asio;
using json = nlohmann::ordered_json;

// ---- UID sets ----

std::string uid_set_string(std::vector<uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out += ':' + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

std::string uid_set_of_records(const std::vector<imap::FetchRecord>& records) {
  std::vector<uint32_t> uids;
  for (auto& r : records)
    if (r.uid) uids.push_back(*r.uid);
  return uid_set_string(std::move(uids));
}

namespace {
// An unsigned 32-bit decimal: optional "+", then digits.
std::optional<uint32_t> read_u32(const std::string& s) {
  size_t i = !s.empty() && s[0] == '+' ? 1 : 0;
  if (i >= s.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}
}  // namespace

Outcome<std::vector<uint32_t>> parse_uid_set(const std::string& text) {
  using R = Outcome<std::vector<uint32_t>>;
  std::vector<uint32_t> out;
  if (text.empty()) return R{std::move(out), {}};
  size_t b = 0;
  for (;;) {
    size_t e = text.find(',', b);
    std::string piece = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    size_t colon = piece.find(':');
    auto lo = read_u32(piece.substr(0, colon));
    auto hi = colon == std::string::npos ? lo : read_u32(piece.substr(colon + 1));
    if (!lo || !hi) return R::failure(bad_request("Ungültige UID-Menge: " + piece));
    uint32_t start = std::min(*lo, *hi), end = std::max(*lo, *hi);
    if (out.size() + (uint64_t{end} - start) > kMaxUidSetSize - 1) return R::failure(bad_request("UID-Menge zu groß"));
    for (uint64_t x = start; x <= end; ++x) out.push_back(static_cast<uint32_t>(x));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return R{std::move(out), {}};
}

// ---- the sync token ----

void write_modseq_field(json& token, uint64_t modseq) { token["ms"] = std::to_string(modseq); }

std::string encode_delta_state(const std::string& uidvalidity, const std::vector<uint32_t>& current,
                               const std::vector<uint32_t>& pending, const FlagMap& flags, size_t window,
                               uint32_t floor, std::optional<uint64_t> modseq, std::optional<FolderMark> mark) {
  std::unordered_set<uint32_t> pend(pending.begin(), pending.end());
  std::vector<uint32_t> delivered;
  for (uint32_t u : current)
    if (!pend.count(u) && u >= floor) delivered.push_back(u);
  std::sort(delivered.begin(), delivered.end(), std::greater<>());
  delivered.erase(std::unique(delivered.begin(), delivered.end()), delivered.end());
  std::vector<uint32_t> in_window, seen, flagged;
  for (uint32_t u : delivered) {
    if (in_window.size() >= window) break;
    auto it = flags.find(u);
    if (it == flags.end()) break;
    in_window.push_back(u);
    if (it->second.seen) seen.push_back(u);
    if (it->second.flagged) flagged.push_back(u);
  }
  json t;
  t["v"] = 2;
  t["uv"] = uidvalidity;
  t["u"] = uid_set_string(current);
  t["p"] = uid_set_string(pending);
  t["w"] = in_window.empty() ? 0u : in_window.back();
  t["s"] = uid_set_string(std::move(seen));
  t["f"] = uid_set_string(std::move(flagged));
  t["m"] = floor;
  if (modseq) write_modseq_field(t, *modseq);
  if (mark) {
    t["n"] = mark->uidnext;
    t["x"] = mark->exists;
  }
  return t.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> digits_only(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  for (char c : *text)
    if (c < '0' || c > '9') return std::nullopt;
  return text;
}

namespace {
// The token's JSON object as read, each key optional.
struct RawToken {
  std::optional<uint32_t> v, w, m, n, x;
  std::optional<std::string> uv, u, p, s, f, ms;
};

// Strict reader of the token object: one object, the known keys with their
// types, no key twice (at any depth), unknown keys of any value ignored.
class TokenReader : public nlohmann::json_sax<json> {
 public:
  RawToken token;
  bool null() override { return scalar(Kind::Null, {}, 0); }
  bool boolean(bool) override { return scalar(Kind::Other, {}, 0); }
  bool number_integer(number_integer_t n) override {
    return n < 0 ? scalar(Kind::Other, {}, 0) : scalar(Kind::Number, {}, static_cast<uint64_t>(n));
  }
  bool number_unsigned(number_unsigned_t n) override { return scalar(Kind::Number, {}, n); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, {}, 0); }
  bool string(string_t& s) override { return scalar(Kind::String, s, 0); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 0 && started_) return false;
    if (depth_ == 1 && known(key_)) return false;  // a known key holds an object
    started_ = true;
    keys_.emplace_back();
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return false;
    key_ = k;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    if (depth_ == 1 && known(key_)) return false;
    ++depth_;
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { Null, Number, String, Other };
  static bool is_number_key(const std::string& k) { return k == "v" || k == "w" || k == "m"; }
  static bool is_string_key(const std::string& k) {
    return k == "uv" || k == "u" || k == "p" || k == "s" || k == "f" || k == "ms";
  }
  static bool known(const std::string& k) { return is_number_key(k) || is_string_key(k); }

  bool scalar(Kind kind, const std::string& text, uint64_t n) {
    if (depth_ == 0) return false;  // the token is an object
    if (depth_ > 1) return true;
    if (key_ == "n" || key_ == "x") {
      // Later additions: a value that does not fit only costs the shortcut.
      if (kind == Kind::Number && n <= UINT32_MAX) (key_ == "n" ? token.n : token.x) = static_cast<uint32_t>(n);
      return true;
    }
    if (!known(key_)) return true;
    if (kind == Kind::Null) return true;
    if (is_number_key(key_)) {
      if (kind != Kind::Number || n > UINT32_MAX) return false;
      auto v = static_cast<uint32_t>(n);
      (key_ == "v" ? token.v : key_ == "w" ? token.w : token.m) = v;
      return true;
    }
    if (kind != Kind::String) return false;
    if (key_ == "uv") token.uv = text;
    else if (key_ == "u") token.u = text;
    else if (key_ == "p") token.p = text;
    else if (key_ == "s") token.s = text;
    else if (key_ == "f") token.f = text;
    else token.ms = text;
    return true;
  }

  int depth_ = 0;
  bool started_ = false;
  std::string key_;
  std::vector<std::set<std::string>> keys_;
};

// Empty, or pieces "a" / "a:b" of 1 to 10 ASCII digits joined by ",".
bool well_formed_set(const std::string& s) {
  if (s.empty()) return true;
  size_t digits = 0;
  bool colon = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      if (++digits > 10) return false;
    } else if (c == ':') {
      if (colon || digits == 0) return false;
      colon = true;
      digits = 0;
    } else if (c == ',') {
      if (digits == 0) return false;
      colon = false;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0;
}
}  // namespace

std::optional<DeltaState> decode_delta_state(const std::optional<std::string>& token) {
  if (!token || token->empty() || token->size() > kMaxTokenBytes) return std::nullopt;
  TokenReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(*token, &reader, json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  RawToken& raw = reader.token;
  if (!raw.uv || raw.uv->empty() || !raw.u || !raw.v) return std::nullopt;
  DeltaState st;
  st.uv = *raw.uv;
  st.u = *raw.u;
  st.ms = digits_only(raw.ms);
  if (*raw.v == 2) {
    st.p = raw.p.value_or("");
    st.s = raw.s.value_or("");
    st.f = raw.f.value_or("");
    st.w = raw.w.value_or(0);
    st.m = raw.m.value_or(0);
    if (raw.n && raw.x) st.mark = FolderMark{*raw.n, *raw.x};
  } else if (*raw.v != 1) {
    return std::nullopt;
  }
  for (auto* set : {&st.u, &st.p, &st.s, &st.f})
    if (!well_formed_set(*set)) return std::nullopt;
  return st;
}

// ---- planning ----

Outcome<DeltaPlan> plan_delta(const std::optional<DeltaState>& previous, const std::string& uidvalidity,
                              const std::vector<uint32_t>& current, size_t limit) {
  using R = Outcome<DeltaPlan>;
  std::vector<uint32_t> newest = current;
  std::sort(newest.begin(), newest.end(), std::greater<>());
  newest.erase(std::unique(newest.begin(), newest.end()), newest.end());
  DeltaPlan plan;
  auto full = [&] {
    plan.full = true;
    plan.added.assign(newest.begin(), newest.begin() + static_cast<std::ptrdiff_t>(std::min(limit, newest.size())));
    plan.floor = plan.added.empty() ? 0 : plan.added.back();
  };
  if (!previous) {
    full();
    return R{std::move(plan), {}};
  }
  auto pending = parse_uid_set(previous->p);
  if (!pending.ok()) return R::failure(pending.error);
  auto before = parse_uid_set(previous->u);
  if (!before.ok()) return R::failure(before.error);
  std::unordered_set<uint32_t> pend(pending.value->begin(), pending.value->end());
  if (previous->uv != uidvalidity) {
    std::unordered_set<uint32_t> listed;
    for (uint32_t u : *before.value)
      if (!pend.count(u) && listed.insert(u).second) plan.removed.push_back(u);
    full();
    return R{std::move(plan), {}};
  }
  std::unordered_set<uint32_t> had(before.value->begin(), before.value->end());
  for (uint32_t u : newest) {
    if (!had.count(u) || pend.count(u)) plan.added.push_back(u);
    else if (u >= previous->m) plan.known.push_back(u);
  }
  std::unordered_set<uint32_t> now(newest.begin(), newest.end());
  for (uint32_t u : had)
    if (!now.count(u) && !pend.count(u)) plan.removed.push_back(u);
  std::sort(plan.removed.begin(), plan.removed.end());
  plan.floor = previous->m;
  return R{std::move(plan), {}};
}

namespace {
struct WindowSets {
  std::unordered_set<uint32_t> seen, flagged;
};
Outcome<WindowSets> window_sets(const DeltaState& st) {
  auto s = parse_uid_set(st.s);
  if (!s.ok()) return Outcome<WindowSets>::failure(s.error);
  auto f = parse_uid_set(st.f);
  if (!f.ok()) return Outcome<WindowSets>::failure(f.error);
  WindowSets w;
  w.seen.insert(s.value->begin(), s.value->end());
  w.flagged.insert(f.value->begin(), f.value->end());
  return {std::move(w), {}};
}
}  // namespace

Outcome<std::vector<uint32_t>> changed_flags(const std::optional<DeltaState>& previous, const FlagMap& flags) {
  using R = Outcome<std::vector<uint32_t>>;
  std::vector<uint32_t> out;
  if (!previous) {
    for (auto& [uid, st] : flags) out.push_back(uid);
    return R{std::move(out), {}};
  }
  auto sets = window_sets(*previous);
  if (!sets.ok()) return R::failure(sets.error);
  for (auto& [uid, st] : flags) {
    bool changed = previous->w == 0 || uid < previous->w || st.seen != (sets.value->seen.count(uid) > 0) ||
                   st.flagged != (sets.value->flagged.count(uid) > 0);
    if (changed) out.push_back(uid);
  }
  return R{std::move(out), {}};
}

Outcome<FlagMap> window_flags(const DeltaState& previous, const std::vector<uint32_t>& uids) {
  using R = Outcome<FlagMap>;
  auto sets = window_sets(previous);
  if (!sets.ok()) return R::failure(sets.error);
  FlagMap out;
  if (previous.w == 0) return R{std::move(out), {}};
  for (uint32_t u : uids)
    if (u >= previous.w) out[u] = FlagState{sets.value->seen.count(u) > 0, sets.value->flagged.count(u) > 0};
  return R{std::move(out), {}};
}

// ---- the route ----

namespace {
std::optional<uint64_t> read_u64(const std::string& s) {
  size_t i = !s.empty() && s[0] == '+' ? 1 : 0;
  if (i >= s.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The flag recheck of an incremental plan: the flag map to carry on and the
// UIDs whose flags changed (newest first). A token set that cannot be
// expanded answers its error; IMAP failures come back as `imap_error`.
struct Recheck {
  FlagMap window;
  std::vector<uint32_t> changed;
  std::optional<MailError> token_error;
  std::optional<MailError> imap_error;
};

asio::awaitable<Recheck> recheck_flags(MailSession& session, const DeltaState& prev, std::vector<uint32_t> known,
                                       std::optional<uint64_t> highest, const std::optional<FlagMap>& changed_since) {
  Recheck out;
  if (known.size() > kDeltaWindow) known.resize(kDeltaWindow);
  std::optional<uint64_t> since = prev.ms ? read_u64(*prev.ms) : std::nullopt;
  std::optional<DeltaState> previous = prev;
  if (highest && since && prev.w != 0) {
    auto w = window_flags(prev, known);
    if (!w.ok()) {
      out.token_error = w.error;
      co_return out;
    }
    out.window = std::move(*w.value);
    if (*highest != *since) {
      Outcome<FlagMap> fetched;
      if (changed_since) {
        // The listing already asked for every change since the token.
        FlagMap mine;
        for (uint32_t uid : known)
          if (auto it = changed_since->find(uid); it != changed_since->end()) mine.emplace(uid, it->second);
        fetched = Outcome<FlagMap>{std::move(mine), {}};
      } else {
        fetched = co_await fetch_flags(session, known, since);
      }
      if (!fetched.ok()) {
        out.imap_error = fetched.error;
        co_return out;
      }
      auto ch = changed_flags(previous, *fetched.value);
      if (!ch.ok()) {
        out.token_error = ch.error;
        co_return out;
      }
      out.changed = std::move(*ch.value);
      for (auto& [uid, st] : *fetched.value) out.window[uid] = st;
    }
  } else {
    auto fetched = co_await fetch_flags(session, known, std::nullopt);
    if (!fetched.ok()) {
      out.imap_error = fetched.error;
      co_return out;
    }
    out.window = std::move(*fetched.value);
    auto ch = changed_flags(previous, out.window);
    if (!ch.ok()) {
      out.token_error = ch.error;
      co_return out;
    }
    out.changed = std::move(*ch.value);
  }
  std::sort(out.changed.begin(), out.changed.end(), std::greater<>());
  co_return out;
}

// The folder's undeleted UIDs now. With a token of the same UIDVALIDITY that
// carries the folder's mark, only what changed is asked for: the messages from
// the old UIDNEXT on, and the older ones whose \Deleted flag may have moved
// (CHANGEDSINCE the token's HIGHESTMODSEQ, or without CONDSTORE a search for
// deleted ones). When the counts say an older message went, or the token
// cannot tell, every UID is listed.
struct Listing {
  std::vector<uint32_t> current;
  std::optional<FlagMap> changed_since;  // flags changed since the token's HIGHESTMODSEQ, when fetched
  bool unchanged = false;                // nothing arrived, went or changed, nothing pending: keep the token
};

asio::awaitable<Outcome<Listing>> full_listing(MailSession& session) {
  auto found = co_await uid_search_compact(session, "UNDELETED");
  if (!found.ok()) co_return Outcome<Listing>::failure(found.error);
  Listing out;
  out.current = std::move(*found.value);
  co_return Outcome<Listing>{std::move(out), {}};
}

asio::awaitable<Outcome<Listing>> list_current(MailSession& session, const FolderSelection& sel,
                                               const std::optional<DeltaState>& previous, const std::string& uidvalidity,
                                               std::optional<uint64_t> highest) {
  using R = Outcome<Listing>;
  if (sel.exists == 0) co_return R{Listing{}, {}};
  if (!previous || previous->uv != uidvalidity || !previous->mark || !sel.uidnext ||
      *sel.uidnext < previous->mark->uidnext)
    co_return co_await full_listing(session);
  const uint32_t next = previous->mark->uidnext, count = previous->mark->exists;
  std::optional<uint64_t> since = previous->ms ? read_u64(*previous->ms) : std::nullopt;
  // Nothing arrived, went or changed, and nothing waits: the caller keeps the
  // token as it is, without a look at the folder's UIDs.
  if (highest && since && *highest == *since && *sel.uidnext == next && sel.exists == count && previous->p.empty() &&
      previous->w != 0) {
    Listing quiet;
    quiet.unchanged = true;
    co_return R{std::move(quiet), {}};
  }
  auto listed = parse_uid_set(previous->u);
  if (!listed.ok()) co_return co_await full_listing(session);
  std::set<uint32_t> now;
  for (uint32_t uid : *listed.value)
    if (uid < next) now.insert(uid);
  const size_t undeleted_before = now.size();

  // Everything from the old UIDNEXT on is new ("n:*" also names the highest
  // UID when it lies below n, hence the filter).
  uint64_t arrived = 0;
  std::vector<uint32_t> arrived_undeleted;
  if (*sel.uidnext > next) {
    auto fresh = co_await uid_fetch(session, std::to_string(next) + ":*", "(UID FLAGS)");
    if (!fresh.ok()) co_return R::failure(fresh.error);
    for (auto& rec : *fresh.value) {
      if (!rec.uid || *rec.uid < next) continue;
      ++arrived;
      if (!has_flag(rec, "\\Deleted")) arrived_undeleted.push_back(*rec.uid);
    }
  }
  // Every message below the old UIDNEXT was counted in the old EXISTS: fewer
  // now means some went, and only the full list says which.
  if (sel.exists < arrived || sel.exists - arrived != count) co_return co_await full_listing(session);

  Listing out;
  if (highest && since) {
    if (*highest != *since && next > 1) {
      auto moved = co_await uid_fetch(session, "1:" + std::to_string(next - 1),
                                      "(UID FLAGS) (CHANGEDSINCE " + std::to_string(*since) + ")");
      if (!moved.ok()) co_return R::failure(moved.error);
      FlagMap changed;
      for (auto& rec : *moved.value) {
        if (!rec.uid || *rec.uid >= next) continue;
        if (has_flag(rec, "\\Deleted")) now.erase(*rec.uid);
        else now.insert(*rec.uid);
        changed[*rec.uid] = FlagState{has_flag(rec, "\\Seen"), has_flag(rec, "\\Flagged")};
      }
      out.changed_since = std::move(changed);
    }
  } else if (next > 1) {
    auto deleted = co_await uid_search(session, "UID 1:" + std::to_string(next - 1) + " DELETED");
    if (!deleted.ok()) co_return R::failure(deleted.error);
    if (undeleted_before == count) {
      // No message was marked deleted then: now it is the old list less those marked since.
      for (uint32_t uid : *deleted.value) now.erase(uid);
    } else {
      // Some were marked deleted then; the same count of others, none of
      // them listed, means the very same ones still are.
      bool same = deleted.value->size() == count - undeleted_before;
      for (uint32_t uid : *deleted.value) same = same && !now.count(uid);
      if (!same) co_return co_await full_listing(session);
    }
  }
  now.insert(arrived_undeleted.begin(), arrived_undeleted.end());
  out.current.assign(now.begin(), now.end());
  co_return R{std::move(out), {}};
}


// Whether the folder stands exactly where the token left it, asked with one
// STATUS instead of a SELECT: a SELECT makes the server open the folder anew,
// which costs more the bigger the folder is, while STATUS reads the counters
// the server keeps anyway. Only a token that carries the folder's mark and
// HIGHESTMODSEQ, with nothing pending, can be answered so; without CONDSTORE
// a flag change would not show in the counters, and the full check runs.
// STATUS of the folder this session has selected may answer from the
// session's old view (a folder deleted and created anew keeps its old
// counters there), so such a folder is closed first with UNSELECT; a server
// without UNSELECT gets the full check. Any doubt (a refusal, a missing item,
// another mailbox name) answers false.
asio::awaitable<bool> unchanged_since(MailSession& session, const std::string& path,
                                      const std::optional<DeltaState>& previous) {
  if (!session.caps.condstore || !previous || !previous->mark || !previous->ms || !previous->p.empty() ||
      previous->w == 0)
    co_return false;
  auto since = read_u64(*previous->ms);
  if (!since) co_return false;
  auto encoded = mailbox_arg(path);
  if (!encoded.ok()) co_return false;
  auto quoted = quoted_string(*encoded.value);
  if (!quoted) co_return false;
  if (session.selected && *session.selected == path) {
    if (!session.unselect) co_return false;
    session.selected.reset();
    session.view_current = false;
    std::vector<imap::Arg> close{imap::raw("UNSELECT")};
    if (!(co_await imap_step(session, std::move(close), {}, "")).ok()) co_return false;
  }
  std::vector<imap::Arg> parts{imap::raw("STATUS " + *quoted + " (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)")};
  std::vector<std::string> collect{"STATUS"};
  auto r = co_await imap_step(session, std::move(parts), std::move(collect), "");
  if (!r.ok() || r.value->untagged.size() != 1) co_return false;
  auto entry = imap::read_status(r.value->untagged.front());
  if (!entry || entry->mailbox != *encoded.value) co_return false;
  std::optional<uint64_t> messages, uidnext, uidvalidity, modseq;
  for (auto& [name, value] : entry->items) {
    if (name == "MESSAGES") messages = value;
    else if (name == "UIDNEXT") uidnext = value;
    else if (name == "UIDVALIDITY") uidvalidity = value;
    else if (name == "HIGHESTMODSEQ") modseq = value;
  }
  co_return messages && uidnext && uidvalidity && modseq && *modseq != 0 && *modseq == *since &&
      std::to_string(*uidvalidity) == previous->uv && *uidnext == previous->mark->uidnext &&
      *messages == previous->mark->exists;
}
}  // namespace

asio::awaitable<Outcome<json>> delta_route(MailSession& session, json body) {
  using R = Outcome<json>;
  auto path = body_str(body, "path");
  if (!path.ok()) co_return R::failure(path.error);
  std::optional<std::string> token = body_opt_str(body, "token");

  std::optional<DeltaState> previous = decode_delta_state(token);
  // Nothing arrived, went or changed: the token stays as it is, and the cost
  // of this call does not grow with the folder.
  if (co_await unchanged_since(session, *path.value, previous)) {
    co_return R{write_wire_delta(json::array(), json::array(), *token), {}};
  }

  auto sel = co_await select_folder(session, *path.value, true);
  if (!sel.ok()) co_return R::failure(sel.error);
  if (!sel.value->uidvalidity) co_return R::failure(server_error("Ordner " + *path.value + " konnte nicht geöffnet werden"));
  std::string uidvalidity = std::to_string(*sel.value->uidvalidity);
  std::optional<uint64_t> highest;
  if (session.caps.condstore && sel.value->highest_modseq) highest = sel.value->highest_modseq;

  auto listing = co_await list_current(session, *sel.value, previous, uidvalidity, highest);
  if (!listing.ok()) co_return R::failure(listing.error);
  // The same after the SELECT (a server whose STATUS lacks an item).
  if (listing.value->unchanged) {
    co_return R{write_wire_delta(json::array(), json::array(), *token), {}};
  }
  std::vector<uint32_t> current = std::move(listing.value->current);

  // A token that reads but cannot be expanded is treated like an unreadable
  // one: the folder starts over instead of failing on every call.
  auto planned = plan_delta(previous, uidvalidity, current, kDeltaWindow);
  if (!planned.ok()) {
    previous.reset();
    planned = plan_delta(previous, uidvalidity, current, kDeltaWindow);
  }
  DeltaPlan plan = std::move(*planned.value);

  FlagMap window;
  std::vector<uint32_t> changed;
  if (!plan.full) {
    auto re = co_await recheck_flags(session, *previous, plan.known, highest, listing.value->changed_since);
    if (re.imap_error) co_return R::failure(*re.imap_error);
    if (re.token_error) {
      previous.reset();
      plan = std::move(*plan_delta(previous, uidvalidity, current, kDeltaWindow).value);
    } else {
      window = std::move(re.window);
      changed = std::move(re.changed);
    }
  }

  // New mail beyond the per-call cap waits as pending (newest goes first).
  std::vector<uint32_t> pending;
  if (plan.added.size() > kMaxNewPerCall) {
    pending.assign(plan.added.begin() + kMaxNewPerCall, plan.added.end());
    plan.added.resize(kMaxNewPerCall);
  }
  std::unordered_set<uint32_t> changed_set(changed.begin(), changed.end());
  std::vector<uint32_t> queue = changed;
  queue.insert(queue.end(), plan.added.begin(), plan.added.end());

  auto summaries = co_await fetch_summaries(session, queue);
  if (!summaries.ok()) co_return R::failure(summaries.error);

  json upserted = json::array();
  std::unordered_set<uint32_t> delivered;
  for (uint32_t uid : queue) {
    auto it = summaries.value->find(uid);
    if (it != summaries.value->end()) {
      window[uid] = FlagState{it->second.seen, it->second.flagged};
      upserted.push_back(write_wire_message(it->second));
      delivered.insert(uid);
    } else if (changed_set.count(uid)) {
      window.erase(uid);
    } else {
      pending.push_back(uid);
    }
  }

  // After a UIDVALIDITY change an old UID may name a new message: it is never
  // both removed and delivered, or the page would drop the new message.
  json removed = json::array();
  for (uint32_t uid : plan.removed)
    if (!plan.full || !delivered.count(uid)) removed.push_back(uid);

  std::optional<FolderMark> mark;
  if (sel.value->uidnext) mark = FolderMark{*sel.value->uidnext, sel.value->exists};
  co_return R{write_wire_delta(std::move(upserted), std::move(removed),
                               encode_delta_state(uidvalidity, current, pending, window, kDeltaWindow, plan.floor,
                                                  highest, mark)),
              {}};
}

}  // namespace quorvel::mail
