// The command dispatcher: one fixed table of the page's own commands. Inline
// commands run on the main thread one at a time; task commands run detached on
// the shared asynchronous runtime and answer when they end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "attachments/commands.h"
#include "emclient/access.h"
#include "ews/proxy.h"
#include "lib/commands.h"
#include "lib/oauth_loopback.h"
#include "lib/signatures.h"
#include "lib/dns_query.h"
#include "lib/stale.h"
#include "mail/commands.h"
#include "snip/snip.h"
#include "thunderbird/access.h"

namespace quorvel {
namespace asio = boost::asio;
using K = ArgKind;

// Builds a rejection, not an exception, so a body can return it like any other answer.
Answer not_available(const char* command) {
  return Answer::reject(std::string("Diese Funktion ist in dieser Version noch nicht verfügbar (") + command + ").");
}

namespace {
// ---- inline bodies ----

Answer reset_local_database(App& app, Call&, const Args&) {
  std::optional<std::filesystem::path> dir;
  if (auto d = shell::local_data_dir(app.context())) dir = *d;
  write_reset_marker(dir);
  app.restart();
}

// Cancelling only raises a shared generation counter and answers at once, without waiting for a
// snip to end. A counter needs no resetting afterwards, as a flag would.
Answer snip_cancel(App&, Call&, const Args&) {
  snip_cancel_generation().fetch_add(1, std::memory_order_seq_cst);
  return Answer::null();
}


Answer reveal_attachment(App& app, Call&, const Args& a) { return attachments::reveal_attachment(app, a.text("path")); }
Answer local_edit_open(App& app, Call&, const Args& a) {
  return attachments::local_edit_open(app, a.text("name"), a.bytes("bytes"));
}
Answer local_edit_read(App&, Call&, const Args& a) {
  return attachments::local_edit_read(a.text("path"), a.boolean("withBytes"));
}
Answer local_edit_done(App&, Call&, const Args& a) { return attachments::local_edit_done(a.text("path")); }
Answer list_mail_signatures(App& app, Call& c, const Args& a) { return signatures::list_mail_signatures_body(app, c, a); }
Answer oauth_loopback_listen(App& app, Call& c, const Args& a) { return oauth::oauth_loopback_listen_body(app, c, a); }
// The importers' readers answer a value or the German text of a refusal.
template <typename T>
Answer import_answer(import::Result<T> result) {
  if (auto* r = std::get_if<import::Refusal>(&result)) return Answer::reject(r->text);
  // A file's content leaves as a raw body and is moved, because it can be as large as the read
  // limit. The choice is made at compile time, so the to_json branch is not instantiated for
  // strings; listings take that branch.
  if constexpr (std::is_same_v<T, std::string>) return Answer::raw(std::move(std::get<std::string>(result)));
  else return Answer::of(import::to_json(std::get<T>(result)));
}
Answer thunderbird_profiles(App&, Call&, const Args&) { return Answer::of(import::to_json(thunderbird::profiles())); }
Answer thunderbird_files(App&, Call&, const Args& a) { return import_answer(thunderbird::files(a.text("profile"))); }
Answer emclient_locations(App&, Call&, const Args&) { return Answer::of(import::to_json(emclient::locations())); }
// Finding no data folder is a normal result here: the page gets null, not a rejection.
Answer emclient_data_dir(App&, Call&, const Args&) {
  auto dir = emclient::data_dir();
  return dir ? Answer::of(*dir) : Answer::null();
}
Answer emclient_files(App&, Call&, const Args& a) { return import_answer(emclient::files(a.text("location"))); }

Answer mail_watch(App& app, Call&, const Args& args) {
  return mail::mail_watch_command(app, args.account("account"), args.boolean("on"));
}

// ---- task bodies ----

#define QUORVEL_LATER_TASK(fn, name) \
  asio::awaitable<Answer> fn(App&, std::shared_ptr<Call>, Args) { co_return not_available(name); }
// The table lists no arguments for this command, so Args is empty and ignored. The call itself is
// handed on, and the attachment code takes what it needs from there.
asio::awaitable<Answer> open_attachment(App& app, std::shared_ptr<Call> call, Args) {
  co_return co_await attachments::open_attachment(app, std::move(call));
}
asio::awaitable<Answer> save_attachment(App& app, std::shared_ptr<Call> call, Args) {
  co_return co_await attachments::save_attachment(app, std::move(call));
}
// This is a plain function that returns the body's awaitable, not a coroutine. Its parameters are
// gone once it returns, before the body starts running, so the call and the arguments are moved
// into the body.
asio::awaitable<Answer> oauth_loopback_wait(App& app, std::shared_ptr<Call> c, Args a) {
  return oauth::oauth_loopback_wait_body(app, std::move(c), std::move(a));
}
asio::awaitable<Answer> snip_system(App& app, std::shared_ptr<Call> c, Args a) {
  return snip::snip_system_body(app, std::move(c), a.text("mode"));
}
#undef QUORVEL_LATER_TASK

// A file read of up to 1,900 MiB runs on the blocking pool, never on the
// window's thread.
using ReadFile = import::Result<std::string> (*)(const std::string&, const std::string&);
// The strings are taken by value so that the coroutine's frame owns them while the pool thread
// reads. The reader is an ordinary blocking function, and its result is turned into an answer on
// that same thread.
asio::awaitable<Answer> read_blocking(ReadFile read, std::string folder, std::string path) {
  co_return import_answer(read(folder, path));
}
// Starts the read on the blocking pool and suspends until it is done; the awaiting coroutine then
// continues on its own executor. No runtime thread is held up in the meantime.
asio::awaitable<Answer> read_on_pool(App& app, ReadFile read, std::string folder, std::string path) {
  co_return co_await asio::co_spawn(app.runtime().blocking(), read_blocking(read, std::move(folder), std::move(path)),
                                    asio::use_awaitable);
}
// Shared pattern of the three import reads: the table guarantees both text arguments, the first
// names the folder and the second the file in it, and the reader is passed as a plain function
// pointer matching ReadFile.
asio::awaitable<Answer> thunderbird_read(App& app, std::shared_ptr<Call>, Args a) {
  co_return co_await read_on_pool(app, thunderbird::read, a.text("profile"), a.text("path"));
}
asio::awaitable<Answer> thunderbird_read_signature(App& app, std::shared_ptr<Call>, Args a) {
  co_return co_await read_on_pool(app, thunderbird::read_signature, a.text("profile"), a.text("file"));
}
asio::awaitable<Answer> emclient_read(App& app, std::shared_ptr<Call>, Args a) {
  co_return co_await read_on_pool(app, emclient::read, a.text("location"), a.text("path"));
}

asio::awaitable<Answer> dns_query(App& app, std::shared_ptr<Call>, Args args) {
  co_return co_await dns_query_command(app, args.text("name"), args.text("kind"));
}

// This has to stay a coroutine that awaits the command: args lives in its frame until the co_await
// ends, so references taken from it hold for the whole mail call.
asio::awaitable<Answer> mail_call(App& app, std::shared_ptr<Call>, Args args) {
  co_return co_await mail::mail_call_command(app, args.text("route"), args.any("body"), args.account("account"));
}
asio::awaitable<Answer> mail_diagnose(App& app, std::shared_ptr<Call>, Args args) {
  co_return co_await mail::mail_diagnose_command(app, args.account("account"));
}
asio::awaitable<Answer> mail_forget(App& app, std::shared_ptr<Call>, Args args) {
  co_return co_await mail::mail_forget_command(app, args.account("account"));
}
// Each request runs on a strand of its own: the proxy's slot lock hands
// over through the waiter's executor.
asio::awaitable<Answer> ews_http(App& app, std::shared_ptr<Call>, Args args) {
  ews::ProxyOptions options;
  // The environment variable that redirects the connection counts only while the app's test hooks
  // are on; otherwise it is not even looked up and the options keep their defaults.
  if (app.test_hooks())
    if (const char* to = std::getenv("QUORVEL_EWS_CONNECT_TO")) options.connect_to = ews::parse_connect_to(to);
  auto result = co_await asio::co_spawn(asio::make_strand(app.runtime().io()),
                                        ews::proxy_ews_request(args.ews_request("request"), std::move(options)),
                                        asio::use_awaitable);
  // The proxy reports failure as a value of the variant, not by throwing. Both outcomes reach the
  // page through ews::to_json, one as an answer and one as a rejection.
  if (auto* r = std::get_if<ews::EwsResponse>(&result)) co_return Answer::of(ews::to_json(*r));
  co_return Answer::reject(ews::to_json(std::get<ews::EwsProxyError>(result)));
}

Answer ews_forget(App&, Call&, const Args& a) {
  ews::ews_forget(a.text("prefix"));
  return Answer::null();
}

// The two helpers set `runs` and the matching body pointer together and leave the other pointer
// null. invoke_handler calls the pointer that `runs` names without checking it, so entries should
// be built through these helpers only.
std::vector<CommandEntry> make_table() {
  auto in = [](const char* name, std::vector<ArgSpec> args, InlineBody body) {
    return CommandEntry{name, std::move(args), Runs::Inline, body, nullptr};
  };
  auto task = [](const char* name, std::vector<ArgSpec> args, TaskBody body) {
    return CommandEntry{name, std::move(args), Runs::Task, nullptr, body};
  };
  // Keys and kinds must agree with what the bodies ask of Args: a misspelt key makes at() throw
  // and a different kind makes std::get throw, both only when the command runs. The order of the
  // arguments decides which error is reported: if mail_call lacks `route` and also has a bad
  // `account`, the page hears about `route`.
  return {
      in("reset_local_database", {}, reset_local_database),
      in("background_configure",
         {{"closeToTray", K::Bool}, {"open", K::Text}, {"compose", K::Text}, {"quit", K::Text}}, background_configure_body),
      in("background_unread", {{"count", K::U32}, {"tooltip", K::Text}, {"overlay", K::OptBytes}, {"size", K::U32}},
         background_unread_body),
      in("notify_show", {{"title", K::Text}, {"body", K::Text}, {"tag", K::Text}, {"silent", K::Bool}}, notify_show_body),
      task("open_attachment", {}, open_attachment),
      task("save_attachment", {}, save_attachment),
      in("reveal_attachment", {{"path", K::Text}}, reveal_attachment),
      in("local_edit_open", {{"name", K::Text}, {"bytes", K::Bytes}}, local_edit_open),
      in("local_edit_read", {{"path", K::Text}, {"withBytes", K::Bool}}, local_edit_read),
      in("local_edit_done", {{"path", K::Text}}, local_edit_done),
      in("read_policy_file", {}, read_policy_file_body),
      in("list_mail_signatures", {}, list_mail_signatures),
      in("oauth_loopback_listen", {}, oauth_loopback_listen),
      task("oauth_loopback_wait", {{"port", K::U16}}, oauth_loopback_wait),
      task("dns_query", {{"name", K::Text}, {"kind", K::Text}}, dns_query),
      task("snip_system", {{"mode", K::Text}}, snip_system),
      in("snip_cancel", {}, snip_cancel),
      task("mail_call", {{"route", K::Text}, {"body", K::Any}, {"account", K::Account}}, mail_call),
      task("mail_diagnose", {{"account", K::Account}}, mail_diagnose),
      in("mail_watch", {{"account", K::Account}, {"on", K::Bool}}, mail_watch),
      task("mail_forget", {{"account", K::Account}}, mail_forget),
      task("ews_http", {{"request", K::EwsRequest}}, ews_http),
      in("ews_forget", {{"prefix", K::Text}}, ews_forget),
      in("thunderbird_profiles", {}, thunderbird_profiles),
      in("thunderbird_files", {{"profile", K::Text}}, thunderbird_files),
      task("thunderbird_read", {{"profile", K::Text}, {"path", K::Text}}, thunderbird_read),
      task("thunderbird_read_signature", {{"profile", K::Text}, {"file", K::Text}}, thunderbird_read_signature),
      in("emclient_locations", {}, emclient_locations),
      in("emclient_data_dir", {}, emclient_data_dir),
      in("emclient_files", {{"location", K::Text}}, emclient_files),
      task("emclient_read", {{"location", K::Text}, {"path", K::Text}}, emclient_read),
  };
}
}  // namespace

// Built once on first use, which the language makes thread-safe, and never changed afterwards.
// Pointers to its entries therefore stay valid, and running tasks hold on to them.
const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = make_table();
  return table;
}

// Compares std::string with a C string, so by content and case. The first match wins, which means
// a second entry of the same name would never be reached.
const CommandEntry* find_command(const std::string& name) {
  for (auto& e : command_table())
    if (name == e.name) return &e;
  return nullptr;
}

// A raw call passes a null object, so a required key counts as missing and an optional one as
// empty; commands without arguments accept such a call. The call's text goes along only with an
// object, since it serves the search for doubled fields.
Args read_args(const CommandEntry& entry, const Call& call) {
  Args args;
  const json* object = call.raw ? nullptr : &call.args;
  for (auto& spec : entry.args) args.put(spec.key, read_arg(object, spec, entry.name, object ? call.text : std::string()));
  return args;
}

// The result says only whether the command exists. A rejected argument still yields true, because
// the call has been answered; on false the call is left untouched and unanswered for the caller.
bool invoke_handler(App& app, Call& call) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->runs == Runs::Inline) {
    Args args;
    try {
      args = read_args(*entry, call);
    } catch (const ArgError& e) {
      call.respond(Answer::reject(e.what()));
      return true;
    }
    // The body runs to its end on the calling thread before the answer goes out, so a slow inline
    // body holds up everything else on that thread.
    call.respond(entry->inline_body(app, call, args));
    return true;
  }
  // Takes the call away from the caller, who may destroy its own object as soon as this function
  // returns. The coroutine and the task body share the new one, which lives until the last of them
  // lets go.
  auto shared = std::make_shared<Call>(std::move(call));
  asio::co_spawn(
      app.runtime().io(),
      [&app, shared, entry]() -> asio::awaitable<void> {
        Args args;
        try {
          // Arguments are read inside the coroutine, so decoding a large body does not burden the
          // calling thread; invoke_handler has usually returned true before a bad argument is
          // rejected.
          args = read_args(*entry, *shared);
        } catch (const ArgError& e) {
          shared->respond(Answer::reject(e.what()));
          co_return;
        }
        Answer answer;
        try {
          answer = co_await entry->task_body(app, shared, std::move(args));
        } catch (const std::exception& e) {
          answer = Answer::reject(std::string("Interner Fehler: ") + e.what());
        }
        shared->respond(std::move(answer));
      },
      asio::detached);
  return true;
}

}  // namespace quorvel
