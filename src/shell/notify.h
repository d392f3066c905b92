#pragma once
// Desktop notifications over the freedesktop notification service (libnotify).
#include <functional>
#include <optional>
#include <string>

namespace quorvel::shell {
// The body as the notification service shows it as text: when the service
// announces the capability "body-markup" it reads the body as markup, so
// "&", "<" and ">" are written as entities and a mail subject can add no
// links or remote images to a notice. Otherwise the body stays as it is.
std::string notification_body_text(const std::string& body, bool service_reads_markup);

// Shows a notification under the application name `app_id`; `on_click` runs on
// the main thread when the user activates it. Answers an error text on failure.
std::optional<std::string> show_desktop_notification(const std::string& app_id, const std::string& title,
                                                     const std::string& body, bool silent,
                                                     std::function<void()> on_click);
}  // namespace quorvel::shell
