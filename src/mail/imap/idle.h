#pragma once
// Push watching: one task per watched account keeps its own IMAP connection
// (never pooled, outside the connection registry) in IDLE on the INBOX and
// tells the page of each change with the event "mail-imap-push", whose
// payload is the watch id (the account key). Failed connections are retried
// with a back-off of the task's own; a refused login or a server without IDLE
// ends the task. The page reads a watch's state through mail_diagnose.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mail/account.h"
#include "mail/imap/conn.h"
#include "mail/error.h"

namespace boost::asio {
class io_context;
}

namespace quorvel::mail {

// The state of one watch, as mail_diagnose shows it under "idle".
struct WatchStatus {
  bool active = false;                // from a successful EXAMINE until the next failure
  std::optional<bool> supported;      // unknown until the server's capabilities are known
  std::optional<std::string> error;   // message of the last failure
  uint64_t pushes = 0;                // events emitted for this watch
  bool operator==(const WatchStatus&) const = default;
};
nlohmann::ordered_json write_watch_status(const WatchStatus& s);

// Time limits of the watch. Tests shorten them; nothing else changes them.
// Connecting and logging in use the limits of new sessions (timings()).
struct WatchTimings {
  Clock::duration examine = std::chrono::seconds(120);
  Clock::duration idle_start = std::chrono::seconds(30);   // until the server's continuation request
  Clock::duration idle_quiet = std::chrono::seconds(1500); // IDLE renewed after this long without a word
  Clock::duration done = std::chrono::seconds(30);         // DONE after a wait
  Clock::duration done_on_stop = std::chrono::seconds(5);  // DONE when the watch is stopped
  Clock::duration logout = std::chrono::seconds(3);
  Clock::duration pause = std::chrono::milliseconds(500);  // after each event
  // Factor on the back-off between connections (tests make it small).
  double backoff_scale = 1.0;
  // Told of each back-off before it is waited (the unscaled delay); for tests.
  std::function<void(uint32_t failures, std::chrono::nanoseconds delay)> on_backoff;
};
WatchTimings& watch_timings();

// The watcher's own interface to whoever runs it: the event sink, called with
// the watch id for every change (it must not block), and the io_context the
// task is scheduled on. The command face fills both in from the shell (the
// application's "mail-imap-push" event and the account's lane); tests pass
// their own.
using PushEmitter = std::function<void(const std::string& id)>;

// Starts (`on` true) or stops the account's watch and answers its id. No
// network I/O: the task runs on `io` (a strand of its own). An incomplete
// account answers "Zugangsdaten unvollständig" and touches no watch.
Outcome<std::string> watch_account(boost::asio::io_context& io, PushEmitter emit, const Account& account, bool on);
// Removes the account's watch, if any, and stops its task.
void forget_watch(const Account& account);
// A copy of the account's watch state; none without a watch.
std::optional<WatchStatus> watch_snapshot(const Account& account);
// Watch tasks still running (ended ones are not counted), for diagnosis and tests.
size_t running_watch_tasks();

}  // namespace quorvel::mail
