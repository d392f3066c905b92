// The desktop side of the screen snip: the screenshot tool is started from its
// argument vector (never through a shell), and the clipboard is read through GTK
// on the main thread, where GTK lives. The waiting thread hands each clipboard
// step to the main thread and waits for its answer a bounded time.
//
// Changes of the clipboard are counted from GTK's owner-change signal (XFixes on
// X11); an image already on the clipboard when the capture starts is never taken.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

#include "snip/snip.h"

namespace quorvel::snip {
namespace {

using ImageBytes = std::optional<std::string>;

constexpr std::chrono::seconds kPrepareLimit{5};
constexpr std::chrono::seconds kReadLimit{3};

std::atomic<uint64_t> owner_changes{0};
GtkClipboard* watched = nullptr;  // main thread only

void on_owner_change(GtkClipboard*, GdkEvent*, gpointer) { owner_changes.fetch_add(1, std::memory_order_seq_cst); }
void on_display_closed(GdkDisplay*, gboolean, gpointer) { watched = nullptr; }

// Main thread: the clipboard of the default display, opening the display first when
// this host has not (the bridge and invoke hosts start without GTK).
GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) gtk_init_check(nullptr, nullptr);
    display = gdk_display_get_default();
  }
  if (!display) return nullptr;
  GtkClipboard* cb = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (cb && cb != watched) {
    g_signal_connect(cb, "owner-change", G_CALLBACK(on_owner_change), nullptr);
    g_signal_connect(display, "closed", G_CALLBACK(on_display_closed), nullptr);
    watched = cb;
  }
  return cb;
}

// Runs `work` on the main thread and waits up to `limit` for the value it finishes with.
template <class T>
std::optional<T> on_main(shell::App& app, std::chrono::milliseconds limit,
                         std::function<void(std::function<void(T)>)> work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::function<void(T)> finish = [promise, done](T value) {
    if (!done->exchange(true)) promise->set_value(std::move(value));
  };
  app.post_main([work = std::move(work), finish] { work(finish); });
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

struct ReadRequest {
  std::function<void(ImageBytes)> finish;
};

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<ReadRequest> request(static_cast<ReadRequest*>(data));
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3)
    return request->finish(std::nullopt);
  std::string dib = rgba_to_dib(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                                gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_n_channels(pixbuf),
                                gdk_pixbuf_read_pixels(pixbuf));
  request->finish(dib_to_bmp(dib));
}

void on_png(GtkClipboard* cb, GtkSelectionData* selection, gpointer data) {
  static const unsigned char signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (selection) {
    int length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    if (bytes && length >= 8 && std::memcmp(bytes, signature, 8) == 0) {
      std::unique_ptr<ReadRequest> request(static_cast<ReadRequest*>(data));
      return request->finish(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
    }
  }
  // No PNG: any other picture the clipboard offers, as a bitmap.
  gtk_clipboard_request_image(cb, on_image, data);
}

class GtkDesktop final : public ClipDesktop {
 public:
  GtkDesktop(shell::App& app, std::vector<std::string> tool) : app_(app), tool_(std::move(tool)) {}

  uint64_t clipboard_sequence() override { return owner_changes.load(std::memory_order_seq_cst); }

  std::optional<std::string> start_screen_clip() override {
    std::vector<char*> argv;
    for (auto& a : tool_) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Not reaped by us: without DO_NOT_REAP_CHILD the tool is detached from this process.
    gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL),
                                nullptr, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (!ok) return std::string("unavailable");
    return std::nullopt;
  }

  std::optional<std::string> read_clipboard_image() override {
    auto read = on_main<ImageBytes>(app_, kReadLimit, [](std::function<void(ImageBytes)> finish) {
      GtkClipboard* cb = clipboard();
      if (!cb) return finish(std::nullopt);
      gtk_clipboard_request_contents(cb, gdk_atom_intern_static_string("image/png"), on_png,
                                     new ReadRequest{std::move(finish)});
    });
    return read ? *read : std::nullopt;
  }

 private:
  shell::App& app_;
  std::vector<std::string> tool_;
};

}  // namespace

std::unique_ptr<ClipDesktop> open_desktop(shell::App& app, std::string& error) {
  error = "unavailable";
  const char* path = std::getenv("PATH");
  auto tool = find_screenshot_tool(path ? path : "");
  if (!tool) return nullptr;
  auto ready = on_main<bool>(app, kPrepareLimit, [](std::function<void(bool)> finish) { finish(clipboard() != nullptr); });
  if (!ready || !*ready) return nullptr;
  error.clear();
  return std::make_unique<GtkDesktop>(app, std::move(*tool));
}

}  // namespace quorvel::snip
