#include "shell/notify.h"

#ifdef QUORVEL_HAVE_LIBNOTIFY
#include <libnotify/notify.h>
#endif

namespace quorvel::shell {

#ifdef QUORVEL_HAVE_LIBNOTIFY
namespace {
struct Clicked {
  std::function<void()> fn;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto* c = static_cast<Clicked*>(data);
  if (c->fn) c->fn();
}

void on_closed(NotifyNotification* n, gpointer) {
  // The service closed or dismissed it: nothing can be clicked any more.
  g_object_unref(n);
}
}  // namespace

std::optional<std::string> show_desktop_notification(const std::string& app_id, const std::string& title,
                                                     const std::string& body, bool silent,
                                                     std::function<void()> on_click) {
  if (!notify_is_initted() && !notify_init(app_id.c_str()))
    return std::string("Benachrichtigungen sind auf diesem System nicht verfügbar.");
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (!n) return std::string("Die Benachrichtigung konnte nicht erstellt werden.");
  notify_notification_set_app_name(n, app_id.c_str());
  if (silent) notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
  notify_notification_add_action(n, "default", "Öffnen", on_default_action, new Clicked{std::move(on_click)},
                                 [](gpointer p) { delete static_cast<Clicked*>(p); });
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) {
    std::string msg = "Die Benachrichtigung konnte nicht angezeigt werden";
    if (err) {
      msg += std::string(": ") + err->message;
      g_error_free(err);
    }
    g_object_unref(n);
    return msg;
  }
  return std::nullopt;  // the reference is released when the service reports it closed
}
#else
std::optional<std::string> show_desktop_notification(const std::string&, const std::string&, const std::string&,
                                                     bool, std::function<void()>) {
  return std::string("Benachrichtigungen sind auf diesem System nicht verfügbar.");
}
#endif

}  // namespace quorvel::shell
