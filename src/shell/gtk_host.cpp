// The product's host: one GTK window per configured window, each with a
// WebKitGTK web view. The page is served from the custom scheme "quorvel://app"
// out of the embedded asset table; page calls are POSTs to quorvel://app/ipc/<name>
// on the same scheme; events reach the page through script evaluation.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef QUORVEL_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "config/assets.h"
#include "base/text.h"
#include "shell/hosts.h"
#include "shell/webkit_late.h"
#include "shell/window_size.h"

namespace quorvel::shell {
namespace {

constexpr const char* kScheme = "quorvel";
constexpr const char* kOrigin = "quorvel://app";

struct GtkWindowState {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool ready = false;
  std::deque<std::string> queued;  // scripts waiting for the page
  std::deque<gint64> process_ends;   // when its web process ended, within the last minute
  guint save_size = 0;               // pending write of the window's size
};

// A web process that ends again and again (a graphics stack it cannot start,
// say) is not started anew forever: after this many ends within a minute the
// window is left as it is.
constexpr size_t kWebProcessRestartsPerMinute = 3;

class GtkHost;

struct PendingRequest {
  WebKitURISchemeRequest* request;
};

class GtkHost : public Host {
 public:
  GtkHost(const std::string& data_dir, bool emulated_gl) : emulated_gl_(emulated_gl), data_dir_(data_dir) {
    std::string base = data_dir + "/webview";
    data_manager_ = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                    (base + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    // A moderate memory cache: the page preloads the chunks of its module
    // graph, and a preloaded chunk is only reused by its import from that
    // cache (without one, each was fetched and decoded twice).
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_web_context_register_uri_scheme(context_, kScheme, &GtkHost::on_scheme_request, this, nullptr);
  }

  std::string kind() const override { return "gtk"; }

  std::optional<std::string> create_window(App& app, const WindowConfig& config) override {
    app_ = &app;
    auto st = std::make_unique<GtkWindowState>();
    st->label = config.label;
    st->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!st->window) return std::string("Fenster konnte nicht erzeugt werden");
    gtk_window_set_title(GTK_WINDOW(st->window), config.title.c_str());
    // The configured size where it fits the screen's work area, else what
    // does; the size of the last run while it still fits.
    GdkRectangle area{};
    const bool on_screen = work_area(area);
    std::optional<WindowSize> stored;
    if (config.label == "main") stored = read_window_size(size_file());
    WindowFit fit = fit_window({config.width, config.height}, {config.min_width, config.min_height}, stored,
                               {area.width, area.height});
    gtk_window_set_default_size(GTK_WINDOW(st->window), fit.size.width, fit.size.height);
    GdkGeometry hints{};
    hints.min_width = fit.minimum.width;
    hints.min_height = fit.minimum.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(st->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (on_screen && fit.centre)
      gtk_window_move(GTK_WINDOW(st->window), area.x + (area.width - fit.size.width) / 2,
                      area.y + std::max(0, (area.height - fit.size.height) / 2 - 24));
    if (config.label == "main") g_signal_connect(st->window, "configure-event", G_CALLBACK(&GtkHost::on_configure), this);
    gtk_window_set_resizable(GTK_WINDOW(st->window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(st->window), config.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(st->window), config.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(st->window), config.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(st->window), config.focus);
    gtk_window_set_deletable(GTK_WINDOW(st->window), config.closable);
    set_icon(GTK_WINDOW(st->window));
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(st->window));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(st->window));

    st->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(st->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Without a GPU, the web view's compositing runs on Mesa's GL emulation:
    // its shaders are compiled at the first frame and every frame is composed
    // on the processor. Painting without compositing is then the cheaper way
    // (about 100 ms less to the first screen on such a machine).
    if (emulated_gl_)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(st->window), GTK_WIDGET(st->view));

    g_signal_connect(st->window, "delete-event", G_CALLBACK(&GtkHost::on_delete), this);
    g_signal_connect(st->window, "focus-in-event", G_CALLBACK(&GtkHost::on_focus_in), this);
    g_signal_connect(st->view, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
    g_signal_connect(st->view, "web-process-terminated", G_CALLBACK(&GtkHost::on_web_process_gone), this);
    g_signal_connect(st->view, "context-menu", G_CALLBACK(&GtkHost::on_context_menu), this);

    // "index.html" is the index page: the window opens the origin's root.
    std::string url = std::string(kOrigin) + "/";
    if (config.url != "index.html") url += config.url;
    webkit_web_view_load_uri(st->view, url.c_str());
    gtk_widget_show(GTK_WIDGET(st->view));
    if (config.visible) gtk_widget_show(st->window);
    else gtk_widget_realize(st->window);
    windows_.push_back(std::move(st));
    return std::nullopt;
  }

  static void set_icon(GtkWindow* window) {
    std::string png = assets::default_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pix);
    }
    g_object_unref(loader);
  }

  bool has_window(const std::string& label) const override { return find(label) != nullptr; }
  void window_unminimize(const std::string& label) override {
    if (auto* w = find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  }
  void window_show(const std::string& label) override {
    if (auto* w = find(label)) gtk_widget_show(w->window);
  }
  void window_hide(const std::string& label) override {
    if (auto* w = find(label)) gtk_widget_hide(w->window);
  }
  void window_focus(const std::string& label) override {
    if (auto* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
  }
  std::optional<bool> window_visible(const std::string& label) const override {
    if (auto* w = find(label)) return gtk_widget_get_visible(w->window) != FALSE;
    return std::nullopt;
  }
  std::optional<std::string> window_title(const std::string& label) const override {
    if (auto* w = find(label)) {
      const char* t = gtk_window_get_title(GTK_WINDOW(w->window));
      return std::string(t ? t : "");
    }
    return std::nullopt;
  }

  void clear_webview_caches(const std::string& label) override {
    auto* w = find(label);
    if (!w) return;
    struct Ctx { WebKitWebView* view; };
    auto* ctx = new Ctx{w->view};
    g_object_ref(ctx->view);
    webkit_website_data_manager_clear(
        data_manager_,
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS |
                                            WEBKIT_WEBSITE_DATA_DOM_CACHE),
        0, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          GError* err = nullptr;
          if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), res, &err)) {
            webkit_web_view_evaluate_javascript(
                c->view, "if (navigator.serviceWorker && navigator.serviceWorker.controller) location.reload();", -1,
                nullptr, nullptr, nullptr, nullptr, nullptr);
          } else if (err) {
            g_error_free(err);
          }
          g_object_unref(c->view);
          delete c;
        },
        ctx);
  }

  void emit(const std::string& event, const json& payload, const std::optional<std::string>& target) override {
    json name = event;
    std::string script = "window.__quorvelEvent && window.__quorvelEvent(" + name.dump() + "," +
                         payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
    // Script evaluation belongs on the main thread.
    auto deliver = [this, script, target] {
      for (auto& w : windows_) {
        if (target && w->label != *target) continue;
        if (!w->ready) w->queued.push_back(script);
        else webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
      }
    };
    if (app_) app_->post_main(deliver);
  }

  void page_ready(const std::string& label) override {
    auto* w = find(label);
    if (!w) return;
    w->ready = true;
    while (!w->queued.empty()) {
      webkit_web_view_evaluate_javascript(w->view, w->queued.front().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
      w->queued.pop_front();
    }
    std::cerr << "quorvel: page ready (" << label << ")" << std::endl;
    if (label == "main") watch_test_scripts();
  }

  // ---- window size and screen ----

  // The work area of the screen the window opens on (the primary monitor,
  // else the first); false when the display names none.
  static bool work_area(GdkRectangle& area) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    gdk_monitor_get_workarea(monitor, &area);
    return area.width > 0 && area.height > 0;
  }

  std::filesystem::path size_file() const { return std::filesystem::path(data_dir_) / "window-size"; }

  // A resize is kept half a second after the last change, never while
  // maximized or full screen (those are not the size to open at).
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    auto* w = self->find_widget(widget);
    if (!w) return FALSE;
    if (w->save_size) g_source_remove(w->save_size);
    w->save_size = g_timeout_add(500, &GtkHost::save_size, self);
    return FALSE;
  }

  static gboolean save_size(gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    auto* w = self->find("main");
    if (!w) return G_SOURCE_REMOVE;
    w->save_size = 0;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk || !gtk_widget_get_visible(w->window)) return G_SOURCE_REMOVE;
    if (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return G_SOURCE_REMOVE;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    if (width > 0 && height > 0) write_window_size(self->size_file(), {width, height});
    return G_SOURCE_REMOVE;
  }

  // ---- test hooks: scripts in the page ----

  // With the test hooks on and QUORVEL_TEST_PAGE_SCRIPT naming a file, each
  // SIGUSR1 runs that file's script in window "main" as the body of an async
  // function and writes "quorvel: page script: <answer>" to the error output,
  // so the window tests can drive and measure the page the way the
  // end-to-end tests do in Chromium.
  void watch_test_scripts() {
    if (script_watch_ || !app_ || !app_->test_hooks()) return;
    const char* file = g_getenv("QUORVEL_TEST_PAGE_SCRIPT");
    if (!file || !*file) return;
    script_file_ = file;
    script_watch_ = g_unix_signal_add(SIGUSR1, &GtkHost::on_script_signal, this);
  }

  static gboolean on_script_signal(gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    auto* w = self->find("main");
    std::ifstream in(self->script_file_);
    std::stringstream body;
    body << in.rdbuf();
    if (!w || !in) {
      std::cerr << "quorvel: page script: (no script)" << std::endl;
      return G_SOURCE_CONTINUE;
    }
    webkit_web_view_call_async_javascript_function(w->view, body.str().c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, &GtkHost::on_script_done, nullptr);
    return G_SOURCE_CONTINUE;
  }

  static void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (!value) {
      std::cerr << "quorvel: page script: (failed: " << (err ? err->message : "?") << ")" << std::endl;
      if (err) g_error_free(err);
      return;
    }
    char* text = jsc_value_to_string(value);
    std::cerr << "quorvel: page script: " << (text ? text : "") << std::endl;
    g_free(text);
    g_object_unref(value);
  }

  // ---- tray ----

  std::optional<std::string> create_tray(App& app, const std::string& id, const std::string& tooltip,
                                         const std::vector<TrayItem>& items,
                                         std::function<void(const std::string&)> on_menu,
                                         std::function<void()> on_activate) override {
    app_ = &app;
#ifdef QUORVEL_HAVE_APPINDICATOR
    auto dir = runtime_dir();
    if (!dir) return std::string("kein privater Ordner für das Symbol");
    icon_dir_ = *dir + "/quorvel-tray-" + std::to_string(::getpid());
    g_mkdir_with_parents(icon_dir_.c_str(), 0700);
    base_icon_ = load_png(assets::default_icon_png());
    std::string icon = write_icon(base_icon_, "quorvel-tray");
    tray_id_ = id;
    on_menu_ = std::move(on_menu);
    on_activate_ = std::move(on_activate);
    menu_ = GTK_MENU(gtk_menu_new());
    for (auto& item : items) {
      GtkWidget* w = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      if (!item.id.empty()) {
        g_object_set_data_full(G_OBJECT(w), "quorvel-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(&GtkHost::on_menu_item), this);
        menu_items_[item.id] = GTK_MENU_ITEM(w);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    g_object_ref_sink(menu_);  // ours: it outlives an indicator made anew
    tray_icon_ = icon;
    tray_title_ = tooltip;
    make_indicator();
    if (!indicator_) return std::string("Symbol im Infobereich konnte nicht erzeugt werden");
    g_timeout_add_seconds(1, &GtkHost::on_tray_check, this);
    return std::nullopt;
#else
    return std::nullopt;
#endif
  }

  bool has_tray(const std::string& id) const override {
#ifdef QUORVEL_HAVE_APPINDICATOR
    return indicator_ && id == tray_id_;
#else
    return false;
#endif
  }

#ifdef QUORVEL_HAVE_APPINDICATOR
  void make_indicator() {
    // A remade indicator takes a name of its own: the one it replaces may keep its bus objects.
    std::string name = "quorvel-" + tray_id_ + (tray_remakes_ ? "-" + std::to_string(tray_remakes_) : "");
    indicator_ = app_indicator_new_with_path(name.c_str(), tray_icon_.c_str(),
                                             APP_INDICATOR_CATEGORY_COMMUNICATIONS, icon_dir_.c_str());
    if (!indicator_) return;
    app_indicator_set_title(indicator_, tray_title_.c_str());
    app_indicator_set_menu(indicator_, menu_);
    // The notification area opens the menu on a click; the middle button opens the window.
    if (auto it = menu_items_.find("tray-open"); it != menu_items_.end())
      app_indicator_set_secondary_activate_target(indicator_, GTK_WIDGET(it->second));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  static bool watcher_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    return owned;
  }

  // The indicator library hears of the notification area and of its own session
  // bus connection in two separate answers. When the area's comes first (seen on
  // a loaded machine) it never registers and the icon stays missing. So for the
  // first half minute: an area that is there but has not had the icon for two
  // checks in a row gets a new indicator, a few times at most.
  static gboolean on_tray_check(gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (!self->indicator_ || self->tray_connected() || ++self->tray_checks_ > 30) return G_SOURCE_REMOVE;
    if (!watcher_present()) {
      self->tray_misses_ = 0;
      return G_SOURCE_CONTINUE;
    }
    if (++self->tray_misses_ < 2) return G_SOURCE_CONTINUE;
    self->tray_misses_ = 0;
    if (++self->tray_remakes_ > 5) return G_SOURCE_REMOVE;
    app_indicator_set_status(self->indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(self->indicator_);
    self->make_indicator();
    return G_SOURCE_CONTINUE;
  }
#endif

  bool tray_connected() const override {
#ifdef QUORVEL_HAVE_APPINDICATOR
    if (!indicator_) return false;
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return connected;
#else
    return false;
#endif
  }

  void set_tray_item_text(const std::string& item, const std::string& text) override {
    if (auto it = menu_items_.find(item); it != menu_items_.end()) gtk_menu_item_set_label(it->second, text.c_str());
  }

  void set_tray_tooltip(const std::string& text) override {
#ifdef QUORVEL_HAVE_APPINDICATOR
    tray_title_ = text;
    if (indicator_) app_indicator_set_title(indicator_, text.c_str());
#endif
  }

  void set_badge(const std::string& label, std::optional<std::pair<uint32_t, std::string>> rgba) override {
    auto* w = find(label);
    if (!w) return;
    if (!rgba) {
      if (base_icon_) gtk_window_set_icon(GTK_WINDOW(w->window), base_icon_);
      gtk_window_set_urgency_hint(GTK_WINDOW(w->window), FALSE);
#ifdef QUORVEL_HAVE_APPINDICATOR
      tray_icon_ = "quorvel-tray";
      if (indicator_) app_indicator_set_icon_full(indicator_, "quorvel-tray", "Quorvel.app");
#endif
      return;
    }
    GdkPixbuf* badged = compose_badge(rgba->first, rgba->second);
    if (!badged) return;  // leave the badge as it was
    gtk_window_set_icon(GTK_WINDOW(w->window), badged);
    gtk_window_set_urgency_hint(GTK_WINDOW(w->window), TRUE);
#ifdef QUORVEL_HAVE_APPINDICATOR
    if (indicator_) {
      // A new name each time: the notification area caches icons by name.
      std::string name = "quorvel-tray-badge-" + std::to_string(++badge_serial_ % 2);
      write_icon(badged, name);
      tray_icon_ = name;
      app_indicator_set_icon_full(indicator_, name.c_str(), "Quorvel.app");
    }
#endif
    g_object_unref(badged);
  }

  void request_close(const std::string& label) override {
    if (auto* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
  }

  void activate_tray_item(const std::string& item) override {
    if (auto it = menu_items_.find(item); it != menu_items_.end()) gtk_menu_item_activate(it->second);
  }

  void run_script(const std::string& label, const std::string& script,
                  std::function<void(std::optional<std::string>, std::string)> done) override {
    auto* w = find(label);
    if (!w) return done(std::nullopt, "Fenster nicht gefunden: " + label);
    using Done = std::function<void(std::optional<std::string>, std::string)>;
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Done> finish(static_cast<Done*>(data));
          GError* err = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
          if (!value) {
            std::string text = err && err->message ? err->message : "Skript fehlgeschlagen";
            if (err) g_error_free(err);
            return (*finish)(std::nullopt, text);
          }
          char* json = jsc_value_to_json(value, 0);
          std::optional<std::string> out = json ? std::optional<std::string>(json) : std::optional<std::string>("null");
          g_free(json);
          g_object_unref(value);
          (*finish)(out, "");
        },
        new Done(std::move(done)));
  }

  int run(App& app) override {
    app_ = &app;
    gtk_main();
    return status_;
  }

  void quit(int status) override {
    status_ = status;
    gtk_main_quit();
  }

 private:
  GtkWindowState* find(const std::string& label) const {
    for (auto& w : windows_)
      if (w->label == label) return w.get();
    return nullptr;
  }
  GtkWindowState* find_widget(GtkWidget* widget) const {
    for (auto& w : windows_)
      if (w->window == widget) return w.get();
    return nullptr;
  }
  GtkWindowState* find_view(WebKitWebView* view) const {
    for (auto& w : windows_)
      if (w->view == view) return w.get();
    return nullptr;
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    auto* w = self->find_widget(widget);
    if (!w || !self->app_) return FALSE;
    WindowEvent ev{WindowEventKind::CloseRequested};
    self->app_->handle_window_event(w->label, ev);
    if (ev.prevent_close) return TRUE;
    WindowEvent gone{WindowEventKind::Destroyed};
    self->app_->handle_window_event(w->label, gone);
    self->app_->exit(0);
  }

  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (auto* w = self->find_widget(widget); w && self->app_) {
      WindowEvent ev{WindowEventKind::Focused};
      self->app_->handle_window_event(w->label, ev);
    }
    return FALSE;
  }

  // The web view's own menu (Zurück, Vor, Neu laden …) belongs to a browser,
  // and "Neu laden" would restart the whole program: the page's own menus are
  // the only ones, except in editable fields, where copy, paste and spelling
  // stay with the native menu.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    if (self->app_ && self->app_->test_hooks())
      std::cerr << "quorvel: context menu " << (editable ? "shown (editable)" : "suppressed") << std::endl;
    return editable ? FALSE : TRUE;
  }

  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (auto* w = self->find_view(view)) {
      // The page is gone; queue events until the reloaded page is ready again.
      w->ready = false;
      const gint64 now = g_get_monotonic_time();
      w->process_ends.push_back(now);
      while (now - w->process_ends.front() > 60 * G_USEC_PER_SEC) w->process_ends.pop_front();
      if (w->process_ends.size() > kWebProcessRestartsPerMinute) {
        std::cerr << "quorvel: Die Seite von Fenster \"" << w->label
                  << "\" ist wiederholt abgestürzt und wird nicht mehr neu geladen." << std::endl;
        return;
      }
      webkit_web_view_reload(view);
    }
  }

  // Links that leave the application go to the system's handler, and only
  // for web, mail and telephone addresses; the page itself never navigates away.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    std::string url = uri ? uri : "";
    bool own = url.rfind(std::string(kOrigin) + "/", 0) == 0 || url == kOrigin || url.rfind("about:", 0) == 0 ||
               url.rfind("blob:", 0) == 0 || url.rfind("data:", 0) == 0;
    bool external = url.rfind("https:", 0) == 0 || url.rfind("http:", 0) == 0 || url.rfind("mailto:", 0) == 0 ||
                    url.rfind("tel:", 0) == 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      if (own) return FALSE;
      // Frames load their own https content; only clicks leave for the system.
      if (!webkit_navigation_action_is_user_gesture(nav) && external) return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (external && self->app_) {
      GError* err = nullptr;
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err) && err) g_error_free(err);
    }
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    static_cast<GtkHost*>(self_ptr)->serve(request);
  }

  // The body moves into the stream's bytes: a chunk of the page is decoded
  // once from the asset table and never copied again on its way to WebKit.
  static void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                     std::string body, const std::vector<std::pair<std::string, std::string>>& extra) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    const gsize size = owned->size();
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(resp, status, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    for (auto& [k, v] : extra) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* path_c = webkit_uri_scheme_request_get_path(request);
    std::string path = path_c ? path_c : "/";
    const char* method_c = webkit_uri_scheme_request_get_http_method(request);
    std::string method = method_c ? method_c : "GET";
    SoupMessageHeaders* in_headers = webkit_uri_scheme_request_get_http_headers(request);

    if (path.rfind("/ipc/", 0) == 0) {
      std::map<std::string, std::string> headers;
      if (in_headers) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, in_headers);
        const char *name, *value;
        while (soup_message_headers_iter_next(&it, &name, &value)) {
          headers[ascii_lower(name)] = value;
        }
      }
      auto* w = find_view(webkit_uri_scheme_request_get_web_view(request));
      // Only the application's own top-level page of a window of ours may call.
      // WebKit sends no Origin for same-origin requests on the custom scheme;
      // a frame of another origin must pass a CORS preflight (the content types
      // accepted here are not CORS-safelisted), and preflights are refused.
      const char* top = w ? webkit_web_view_get_uri(w->view) : nullptr;
      bool top_ours = top && std::string(top).rfind(std::string(kOrigin) + "/", 0) == 0;
      auto origin = headers.find("origin");
      bool origin_ok = origin == headers.end() || origin->second == kOrigin;
      bool local = w && top_ours && origin_ok && method == "POST" && ipc_content_type_ok(headers["content-type"]);
      if (!local) {
        finish(request, 403, "text/plain", "forbidden", {});
        return;
      }
      std::string body;
      if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
        char buf[65536];
        gssize n;
        while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, n);
        g_object_unref(in);
      }
      IpcRequest ipc{path.substr(5), headers["content-type"], std::move(body), std::move(headers)};
      Call call = make_call(std::move(ipc));
      call.window = w->label;
      call.local_page = true;
      g_object_ref(request);
      App* app = app_;
      call.respond = [request, app](Answer a) {
        auto r = std::make_shared<IpcResponse>(encode_answer(a));
        app->post_main([request, r] {
          finish(request, r->status, r->content_type, std::move(r->body), {{"x-quorvel-answer", r->answer_kind}});
          g_object_unref(request);
        });
      };
      app_->handle_call(std::move(call));
      return;
    }

    auto served = assets::serve(path, app_ ? app_->context().csp : std::string());
    if (!served) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    std::vector<std::pair<std::string, std::string>> extra;
    if (served->csp) extra.emplace_back("Content-Security-Policy", *served->csp);
    finish(request, 200, served->content_type, std::move(served->bytes), extra);
  }

  static GdkPixbuf* load_png(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pix = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
      pix = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pix) g_object_ref(pix);
    g_object_unref(loader);
    return pix;
  }

  std::string write_icon(GdkPixbuf* pix, const std::string& name) {
    if (pix) gdk_pixbuf_save(pix, (icon_dir_ + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    return name;
  }

  // The page's badge drawn over the lower right of the application icon.
  GdkPixbuf* compose_badge(uint32_t size, const std::string& rgba) {
    if (!base_icon_) return nullptr;
    auto* data = static_cast<guchar*>(g_memdup2(rgba.data(), rgba.size()));
    GdkPixbuf* overlay = gdk_pixbuf_new_from_data(data, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(size),
                                                  static_cast<int>(size), static_cast<int>(size * 4),
                                                  [](guchar* p, gpointer) { g_free(p); }, nullptr);
    if (!overlay) {
      g_free(data);
      return nullptr;
    }
    GdkPixbuf* out = gdk_pixbuf_copy(base_icon_);
    int w = gdk_pixbuf_get_width(out), h = gdk_pixbuf_get_height(out);
    int side = std::max(1, std::min(w, h) * 6 / 10);
    double scale = static_cast<double>(side) / size;
    gdk_pixbuf_composite(overlay, out, w - side, h - side, side, side, w - side, h - side, scale, scale,
                         GDK_INTERP_BILINEAR, 255);
    g_object_unref(overlay);
    return out;
  }

  static void on_menu_item(GtkMenuItem* item, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quorvel-id"));
    if (id && self->on_menu_) self->on_menu_(id);
  }

  App* app_ = nullptr;
#ifdef QUORVEL_HAVE_APPINDICATOR
  AppIndicator* indicator_ = nullptr;
#endif
  std::string tray_id_, icon_dir_, tray_icon_, tray_title_;
  int tray_checks_ = 0, tray_misses_ = 0, tray_remakes_ = 0;
  GtkMenu* menu_ = nullptr;
  std::map<std::string, GtkMenuItem*> menu_items_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void()> on_activate_;
  GdkPixbuf* base_icon_ = nullptr;
  unsigned badge_serial_ = 0;
  bool emulated_gl_ = false;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<GtkWindowState>> windows_;
  int status_ = 0;
  std::string data_dir_;
  std::string script_file_;
  guint script_watch_ = 0;
};

}  // namespace

bool gl_is_emulated(const std::filesystem::path& dri_dir, const char* always_software) {
  if (always_software && *always_software && std::string_view(always_software) != "0") return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
  return true;
}

namespace {
// WebKit asks the session for the accessibility bus's address when it starts
// the web process, inside the window's first load, and waits for the answer.
// Where that bus is not running yet, the session starts it first (about 50 ms
// here, under a fresh session). Asking once from a thread of our own while GTK
// and WebKit load lets that start overlap theirs; where the bus already runs,
// the question is answered at once. The answer itself is not needed.
void ask_for_accessibility_bus() {
  std::thread([] {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus) {
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                    "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (reply) g_variant_unref(reply);
      g_object_unref(bus);
    }
    if (err) g_error_free(err);
  }).detach();
}
}  // namespace

std::unique_ptr<Host> make_gtk_host(const std::string& data_dir, std::string& error) {
  // Where GL is emulated, WebKit's DMA-BUF renderer only adds work: it sets up
  // GL buffer sharing between the processes for frames that are painted on the
  // processor anyway (about 100 ms to the first screen on such a machine).
  // WebKit reads the switch in this process and in its helpers, which inherit
  // it; it is set before any thread starts, and a value of the user's stays.
  const bool emulated_gl = gl_is_emulated("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE"));
  if (emulated_gl) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  ask_for_accessibility_bus();
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "keine grafische Anzeige verfügbar";
    return nullptr;
  }
  if (!load_webkit(error)) return nullptr;
  return std::make_unique<GtkHost>(data_dir, emulated_gl);
}

}  // namespace quorvel::shell
