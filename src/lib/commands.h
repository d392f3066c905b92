#pragma once
// The page's command table: names, argument kinds, how each runs and its body.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "lib/args.h"
#include "shell/shell.h"

namespace quorvel {
using shell::Answer;
using shell::App;
using shell::Call;

enum class Runs { Inline, Task };

using InlineBody = Answer (*)(App&, Call&, const Args&);
using TaskBody = boost::asio::awaitable<Answer> (*)(App&, std::shared_ptr<Call>, Args);

struct CommandEntry {
  const char* name;
  std::vector<ArgSpec> args;  // in reading order
  Runs runs;
  InlineBody inline_body = nullptr;
  TaskBody task_body = nullptr;
};

const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(const std::string& name);

// The dispatcher the shell calls for every own command; true when the name is in the table.
bool invoke_handler(App& app, Call& call);

// Reads a call's arguments in table order; throws ArgError at the first that fails.
Args read_args(const CommandEntry& entry, const Call& call);

// Rejection of a command whose body a later version brings.
Answer not_available(const char* command);

// Close-to-tray: set at start, written only by background_configure.
struct BackgroundState {
  std::atomic<bool> close_to_tray{true};
};
// Registered once the tray exists: its menu items are "tray-open", "tray-compose" and "tray-quit".
struct TrayMenuItems {};

void show_main_window(App& app);
void on_tray_menu_event(App& app, const std::string& item);
void on_tray_icon_event(App& app);
// The badge to draw for an unread count, or nothing (count 0, no or wrongly sized bytes).
std::optional<std::pair<uint32_t, std::string>> decide_badge(uint32_t count,
                                                             const std::optional<std::vector<uint8_t>>& overlay,
                                                             uint32_t size);
std::string toast_app_id(const std::string& exe_path, const AppContext& ctx);
Answer background_configure_body(App&, Call&, const Args&);
Answer background_unread_body(App&, Call&, const Args&);
Answer notify_show_body(App&, Call&, const Args&);

// Bodies with a file of their own.
Answer read_policy_file_body(App&, Call&, const Args&);
json read_policy_file_at(const std::string& path, bool& ok);  // value or error text
std::string policy_file_path();

}  // namespace quorvel
