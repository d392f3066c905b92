// The command face of the mail core: the page commands mail_call,
// mail_diagnose, mail_forget and mail_watch. The one part of src/mail that
// knows the shell: it runs the core's coroutines on the shell's lanes, fills
// in the IDLE watcher's event sink from the application, and turns outcomes
// into answers.
#include "mail/commands.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mail/imap/idle.h"
#include "mail/routes/runner.h"
#include "mail/smtp/send_record.h"

namespace quorvel::mail {
namespace asio = boost::asio;

namespace {
// Every command runs on a strand of its own, so a session's deadline watchdog
// and its operations never run at the same time, and on its account's lane:
// one thread runs all of an account's sessions (their sockets were opened
// there), so a route's reads and parsing do not hop between worker threads.
// The bodies are plain coroutine functions taking their arguments by value
// (their frames own them).
template <class Task>
asio::awaitable<shell::Answer> on_strand(shell::App& app, const Account& account, Task task) {
  auto strand = asio::make_strand(app.runtime().lane(account_key_text(account)));
  co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

shell::Answer to_answer(RouteOutcome out) {
  if (out.ok()) return shell::Answer::of(std::move(*out.value));
  return shell::Answer::reject(write_mail_error(out.error));
}

// Gives the heap's free room back to the system after a route, at most twice
// a second: a large answer leaves megabytes free in the arena of whichever
// worker ran it, and over many workers that adds up to memory that only grows.
void trim_heap() {
  static std::atomic<int64_t> last{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t before = last.load();
  if (now - before < 500 || !last.compare_exchange_strong(before, now)) return;
  ::malloc_trim(0);
}

asio::awaitable<shell::Answer> call_body(std::string route, json body, Account account) {
  shell::Answer answer = to_answer(co_await dispatch_route(route, body, account));
  trim_heap();
  co_return answer;
}
asio::awaitable<shell::Answer> diagnose_body(Account account) { co_return to_answer(co_await mail_diagnose(account)); }
asio::awaitable<shell::Answer> forget_body(Account account) {
  co_await mail_forget(account);
  co_return shell::Answer::null();
}
}  // namespace

asio::awaitable<shell::Answer> mail_call_command(shell::App& app, std::string route, json body, Account account) {
  // Send records live in the data folder (unless a test chose another).
  static std::once_flag records;
  std::call_once(records, [&] {
    if (send_record_dir()) return;
    if (auto data = shell::local_data_dir(app.context())) set_send_record_dir(std::filesystem::path(*data) / "mail-sends");
  });
  co_return co_await on_strand(app, account, call_body(std::move(route), std::move(body), account));
}

asio::awaitable<shell::Answer> mail_diagnose_command(shell::App& app, Account account) {
  co_return co_await on_strand(app, account, diagnose_body(account));
}

asio::awaitable<shell::Answer> mail_forget_command(shell::App& app, Account account) {
  co_return co_await on_strand(app, account, forget_body(account));
}

shell::Answer mail_watch_command(shell::App& app, const Account& account, bool on) {
  shell::App* handle = &app;
  auto emit = [handle](const std::string& id) { handle->emit("mail-imap-push", nlohmann::ordered_json(id)); };
  auto out = watch_account(app.runtime().lane(account_key_text(account)), emit, account, on);
  if (!out.ok()) return shell::Answer::reject(write_mail_error(out.error));
  return shell::Answer::of(*out.value);
}

}  // namespace quorvel::mail
