#pragma once
// Desktop notifications over the freedesktop notification service (libnotify).
#include <functional>
#include <optional>
#include <string>

namespace quorvel::shell {
// Shows a notification under the application name `app_id`; `on_click` runs on
// the main thread when the user activates it. Answers an error text on failure.
std::optional<std::string> show_desktop_notification(const std::string& app_id, const std::string& title,
                                                     const std::string& body, bool silent,
                                                     std::function<void()> on_click);
}  // namespace quorvel::shell
