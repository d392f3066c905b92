// Background mode: the tray icon and its menu, close-to-tray of window "main",
// the unread badge, and desktop notifications whose click brings the window back.
#include <filesystem>

#include "lib/commands.h"
#include "lib/startup.h"
#include "shell/notify.h"

namespace quorvel {

// The tray icon, its menu and a clicked notification all come back to the window through here.
// Without a window "main" nothing happens.
void show_main_window(App& app) {
  auto& host = app.host();
  if (!host.has_window("main")) return;
  host.window_unminimize("main");
  host.window_show("main");
  host.window_focus("main");
}

// The ids are the ones build_tray gives its items; any other id falls through without effect. For
// composing, the window is brought up before the event goes to the page.
void on_tray_menu_event(App& app, const std::string& item) {
  if (item == "tray-open") {
    show_main_window(app);
  } else if (item == "tray-compose") {
    show_main_window(app);
    app.emit_to("main", "tray-compose", nullptr);
  } else if (item == "tray-quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(App& app) { show_main_window(app); }

// Both callbacks hold the application by reference, so it must outlive the tray. The answer is
// empty on success, otherwise the host's error.
std::optional<std::string> build_tray(App& app) {
  std::vector<shell::Host::TrayItem> items = {
      {"tray-open", "Öffnen"}, {"tray-compose", "Neue E-Mail"}, {"", ""}, {"tray-quit", "Beenden"}};
  if (auto err = app.host().create_tray(
          app, "main", "Quorvel.app", items, [&app](const std::string& item) { on_tray_menu_event(app, item); },
          [&app] { on_tray_icon_event(app); }))
    return err;
  // Registered only once the tray exists: background_configure_body takes this state as the sign
  // that there are menu items to relabel.
  app.manage(std::make_shared<TrayMenuItems>());
  return std::nullopt;
}

// Closing becomes hiding only for "main", with the switch on and the tray connected. Each early
// return leaves the event untouched.
void on_main_window_event(App& app, const std::string& label, shell::WindowEvent& ev) {
  if (ev.kind != shell::WindowEventKind::CloseRequested || label != "main") return;
  auto* bg = app.try_state<BackgroundState>();
  if (!bg || !bg->close_to_tray.load()) return;
  // Without a notification area showing the icon, a hidden window could not be
  // brought back: then closing ends the program as usual.
  if (!app.host().tray_connected()) return;
  ev.prevent_close = true;
  app.host().window_hide("main");
  app.emit("hidden-to-tray", nullptr);
}

// The switch is stored before the tray check, so the setting is kept even when there are no menu
// items to relabel.
Answer background_configure_body(App& app, Call&, const Args& a) {
  if (auto* bg = app.try_state<BackgroundState>()) bg->close_to_tray.store(a.boolean("closeToTray"));
  if (!app.try_state<TrayMenuItems>()) return Answer::null();
  auto& host = app.host();
  host.set_tray_item_text("tray-open", a.text("open"));
  host.set_tray_item_text("tray-compose", a.text("compose"));
  host.set_tray_item_text("tray-quit", a.text("quit"));
  return Answer::null();
}

std::optional<std::pair<uint32_t, std::string>> decide_badge(uint32_t count, const std::optional<std::vector<uint8_t>>& overlay,
                                                             uint32_t size) {
  if (!overlay || count == 0 || size == 0 || size > 256) return std::nullopt;
  // Four bytes per pixel: size 16 needs exactly 16 * 16 * 4 = 1024 bytes. The cast widens the
  // product before it is compared.
  if (overlay->size() != static_cast<size_t>(size) * size * 4) return std::nullopt;
  return std::make_pair(size, std::string(overlay->begin(), overlay->end()));
}

// The tooltip depends on the tray and the badge on the window, so each is checked separately and
// the absence of either is not an error.
Answer background_unread_body(App& app, Call&, const Args& a) {
  auto& host = app.host();
  if (host.has_tray("main")) host.set_tray_tooltip(a.text("tooltip"));
  if (!host.has_window("main")) return Answer::null();
  host.set_badge("main", decide_badge(a.u32("count"), a.opt_bytes("overlay"), a.u32("size")));
  return Answer::null();
}

std::string toast_app_id(const std::string& /*exe_path*/, const AppContext& ctx) {
  // Notifications carry the configured identifier; the desktop maps it to the
  // program's desktop entry.
  return ctx.identity.identifier;
}

Answer notify_show_body(App& app, Call&, const Args& a) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Answer::reject(ec.message());
  // Copied into the click callback, so that the callback does not depend on this function's locals
  // after it returns.
  std::string tag = a.text("tag");
  auto err = shell::show_desktop_notification(toast_app_id(exe.string(), app.context()), a.text("title"),
                                              a.text("body"), a.boolean("silent"), [&app, tag] {
                                                show_main_window(app);
                                                app.emit("notification-clicked", tag);
                                              });
  if (err) return Answer::reject(*err);
  return Answer::null();
}

}  // namespace quorvel
