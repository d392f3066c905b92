#pragma once
// The delta synchronisation of one folder: UID set texts, the sync token that
// the page keeps per folder (DeltaState), the planning of what changed since
// that token, and the route "delta" built on them. The native side keeps no
// state per folder; everything it needs next time travels in the token.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mail/imap/conn.h"
#include "mail/error.h"
#include "mail/imap/parser.h"
#include "mail/routes/ops.h"

namespace quorvel::mail {

// ---- UID sets ----

// Ascending, duplicates removed, runs of consecutive UIDs as "a:b", joined by ",".
std::string uid_set_string(std::vector<uint32_t> uids);
// The same of the records' UIDs (records without one are skipped).
std::string uid_set_of_records(const std::vector<imap::FetchRecord>& records);

inline constexpr uint64_t kMaxUidSetSize = 2'000'001;
// Reads a UID set text back in written order, duplicates kept; a bad piece
// fails with "Ungültige UID-Menge: {piece}", more than 2,000,001 UIDs with
// "UID-Menge zu groß" (both 400/bad).
Outcome<std::vector<uint32_t>> parse_uid_set(const std::string& text);

// ---- the sync token ----

// Where the folder stood when the token was written: UIDNEXT and the message
// count of the SELECT. With them a resync can tell "nothing arrived, nothing
// went" without listing every UID. Tokens without them still read; they just
// take the full listing once.
struct FolderMark {
  uint32_t uidnext = 0;
  uint32_t exists = 0;
  bool operator==(const FolderMark&) const = default;
};

struct DeltaState {
  std::string uv;                 // UIDVALIDITY of the last run, compared as text
  std::string u;                  // every undeleted UID then
  std::string p;                  // pending: to be delivered, fetch returned nothing
  std::string s;                  // seen UIDs inside the flag window
  std::string f;                  // flagged UIDs inside the flag window
  std::optional<std::string> ms;  // HIGHESTMODSEQ, decimal, only with CONDSTORE
  uint32_t w = 0;                 // lowest UID of the flag window; 0: no window
  uint32_t m = 0;                 // the floor: nothing below it is ever delivered
  std::optional<FolderMark> mark; // "n" and "x": the folder at the last run
  bool operator==(const DeltaState&) const = default;
};

inline constexpr size_t kMaxTokenBytes = 4'000'000;
inline constexpr size_t kDeltaWindow = 500;

// The token text: {"v":2,"uv":..,"u":..,"p":..,"w":..,"s":..,"f":..,"m":..[,"ms":".."][,"n":..,"x":..]}.
// "n" and "x" come last so that readers which know only the first nine keys
// skip them.
std::string encode_delta_state(const std::string& uidvalidity, const std::vector<uint32_t>& current,
                               const std::vector<uint32_t>& pending, const FlagMap& flags, size_t window,
                               uint32_t floor, std::optional<uint64_t> modseq,
                               std::optional<FolderMark> mark = std::nullopt);
void write_modseq_field(nlohmann::ordered_json& token, uint64_t modseq);
// None for anything it does not accept; never fails.
std::optional<DeltaState> decode_delta_state(const std::optional<std::string>& token);
// The text when it is non-empty ASCII digits, else none.
std::optional<std::string> digits_only(const std::optional<std::string>& text);

// ---- planning ----

struct DeltaPlan {
  std::vector<uint32_t> added;    // newest first
  std::vector<uint32_t> removed;  // ascending for tokens we wrote
  std::vector<uint32_t> known;    // newest first
  uint32_t floor = 0;
  bool full = false;
};

Outcome<DeltaPlan> plan_delta(const std::optional<DeltaState>& previous, const std::string& uidvalidity,
                              const std::vector<uint32_t>& current, size_t limit);
// UIDs of `flags` whose state differs from the token's window or lies outside it, ascending.
Outcome<std::vector<uint32_t>> changed_flags(const std::optional<DeltaState>& previous, const FlagMap& flags);
// The token's flag window for the listed UIDs at or above its start.
Outcome<FlagMap> window_flags(const DeltaState& previous, const std::vector<uint32_t>& uids);

// At most this many new (or pending) messages are delivered by one call; the
// rest stays pending in the token for the next one, so a folder with a huge
// backlog makes progress within the route's time limit.
inline constexpr size_t kMaxNewPerCall = 1000;

// ---- the route ----

// Body {path, token?}; answer {"upserted", "removed", "token"}.
boost::asio::awaitable<Outcome<nlohmann::ordered_json>> delta_route(MailSession& session,
                                                                    nlohmann::ordered_json body);

}  // namespace quorvel::mail
