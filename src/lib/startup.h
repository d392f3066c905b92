#pragma once
// The native program's start-up sequence.
#include <optional>
#include <string>
#include <vector>

#include "attachments/commands.h"
#include "shell/shell.h"

namespace quorvel {

// Process entry: runs the whole start-up and then the event loop; answers the exit status.
int run(int argc, char** argv);

// Builds the application with the host and runs its event loop; a failed build is fatal.
int start(shell::Builder& builder, std::unique_ptr<shell::Host> host, AppContext ctx,
          const std::vector<std::string>& args);

// The builder with every plugin, state and hook in start-up order.
shell::Builder make_builder();

// The framework's setup hook: stale web views, pending reset, window "main", caches, tray.
std::optional<std::string> setup_app(shell::App& app);

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
void on_main_window_event(shell::App& app, const std::string& label, shell::WindowEvent& ev);

// Builds the configuration on a thread with an 8 MiB stack; exits 101 on failure.
AppContext build_context_on_thread();

[[noreturn]] void fatal(const std::string& message, const std::string& error = {});

// Test-only commands (QUORVEL_TEST_HOOKS=1): "__emit", "__sleep", "__opened",
// "__eval" (a script in a window's page; the gtk host only).
bool test_hook_handler(shell::App& app, shell::Call& call);

// Builds the tray icon and its menu.
std::optional<std::string> build_tray(shell::App& app);

}  // namespace quorvel
