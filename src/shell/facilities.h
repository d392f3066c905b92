#pragma once
#include "shell/shell.h"

namespace quorvel::shell {
// Registers the handlers of the shell's built-in facilities that the page may
// use (within the page permission table): events, opener, HTTP fetch,
// notifications, autostart, updater, process, resources, app and window queries.
void register_facilities(class Builder& builder);

// The autostart entry of this user (an XDG autostart file).
std::string autostart_path();
bool autostart_enable(const std::string& exe);
bool autostart_disable();
bool autostart_enabled();
}  // namespace quorvel::shell
