/*
 * Shows one desktop notice per call through libnotify, or answers with an error text when built
 * without it. The body is escaped to suit the running service, then the notice gets its click
 * action and is shown. One object reference stays held while the notice is on screen; the "closed"
 * signal gives it up, or the failure path does if showing fails.
 */
#include "shell/notify.h"

#ifdef QUORVEL_HAVE_LIBNOTIFY
#include <libnotify/notify.h>
#endif

namespace quorvel::shell {

std::string notification_body_text(const std::string& body, bool service_reads_markup) {
  if (!service_reads_markup) return body;
  std::string out;
  out.reserve(body.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again: "a<b & c"
  // becomes "a&lt;b &amp; c".
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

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

// Asked of the service for every notice: another service may have taken the
// name since the last one.
bool service_reads_markup() {
  // The caller owns both the list and its strings, hence the full free below. An empty list means
  // no markup.
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* it = caps; it; it = it->next) {
    if (it->data && std::string(static_cast<const char*>(it->data)) == "body-markup") markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}
}  // namespace

std::optional<std::string> show_desktop_notification(const std::string& app_id, const std::string& title,
                                                     const std::string& body, bool silent,
                                                     std::function<void()> on_click) {
  if (!notify_is_initted() && !notify_init(app_id.c_str()))
    return std::string("Benachrichtigungen sind auf diesem System nicht verfügbar.");
  const std::string text = notification_body_text(body, service_reads_markup());
  NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
  if (!n) return std::string("Die Benachrichtigung konnte nicht erstellt werden.");
  notify_notification_set_app_name(n, app_id.c_str());
  if (silent) notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
  // The action named "default" is the one a click on the notice itself invokes. libnotify holds
  // the Clicked box and frees it through the deleter, so the callback must not delete it.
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
    // A notice that was not shown will not be reported closed, so its reference is dropped here.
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
