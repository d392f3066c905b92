/*
 * Carries out the desktop side through GTK, GIO and the session bus. Opening hands a file address
 * to GIO; revealing asks the file manager first and falls back to opening the parent folder the
 * same way. For saving, prepare_save_dialog gathers name, folder and filter, and show_save_dialog
 * returns as soon as the dialog is on screen. The answer arrives later in on_dialog_response,
 * which also frees the dialog and its context. The test branches are taken before GTK, GIO or the
 * bus is used.
 */
#include "attachments/desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "attachments/temp_folders.h"

namespace quorvel::attachments {
namespace fs = std::filesystem;

namespace {

// Takes ownership of the error: the text is copied before the free. A null error gives the
// fallback.
std::string take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

// The path must be absolute, otherwise GLib makes no address from it. A failure there returns at
// once, so err is still null, as GLib requires, when the launch receives it.
std::optional<std::string> launch_uri_for_path(const std::string& path, const char* what) {
  GError* err = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) return std::string(what) + ": " + take_error(err, "ungültiger Pfad");
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
  g_free(uri);
  if (!ok) return std::string(what) + ": " + take_error(err, "kein Programm gefunden");
  return std::nullopt;
}

// The GTK window of a label: the host knows its title, GTK its toplevels.
GtkWindow* find_window(shell::App& app, const std::string& label) {
  // The title is the only link between the two sides, so the first toplevel that carries it wins.
  auto title = app.host().window_title(label);
  if (!title) return nullptr;
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL && t && *title == t) {
      found = w;
      break;
    }
  }
  // Frees the list only; the windows belong to GTK, and the result is a borrowed pointer.
  g_list_free(all);
  return found;
}

// One value of user-dirs.dirs: a double-quoted text, "$HOME/..." or absolute.
std::optional<std::string> user_dirs_value(std::string value, const std::string& home) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string inner;
  bool closed = false;
  // A backslash takes the next character literally, so an escaped quote does not end the value.
  // Text after the closing quote is ignored.
  for (std::size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      inner += value[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      inner += c;
    }
  }
  if (!closed) return std::nullopt;
  if (inner == "$HOME") return home;
  // Position 5 is the slash: with the home "/home/u", "$HOME/Downloads" becomes "/home/u" +
  // "/Downloads".
  if (inner.rfind("$HOME/", 0) == 0) return home + inner.substr(5);
  if (!inner.empty() && inner.front() == '/') return inner;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> open_with_default_program(shell::App& app, const std::string& path) {
  if (app.test_hooks()) {
    app.record_opened_url(path);
    return std::nullopt;
  }
  return launch_uri_for_path(path, "Die Datei konnte nicht geöffnet werden");
}

std::optional<std::string> reveal_in_folder(shell::App& app, const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fs_error("Datei nicht gefunden", path, ec.value());
  struct stat st {};
  // Checked first, since the fallback below would otherwise open the parent folder and hide that
  // the file is missing.
  if (::stat(absolute.c_str(), &st) != 0) return fs_error("Datei nicht gefunden", absolute.string(), errno);
  if (app.test_hooks()) {
    app.record_opened_url("reveal:" + absolute.string());
    return std::nullopt;
  }
  GError* err = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err)) {
    char* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (uri) {
      const char* uris[] = {uri, nullptr};
      // "^as" copies the address list, so uri can be freed right after the call. The wait is
      // limited to 3000 ms, and the error is not collected because every failure leads to the
      // fallback.
      GVariant* result = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      g_free(uri);
      if (result) {
        g_variant_unref(result);
        g_object_unref(bus);
        return std::nullopt;
      }
    }
    g_object_unref(bus);
  } else if (err) {
    g_error_free(err);
  }
  // No file manager answered: open the folder itself.
  return launch_uri_for_path(absolute.parent_path().string(), "Der Ordner konnte nicht geöffnet werden");
}

std::optional<std::string> downloads_dir() {
  const char* home_env = std::getenv("HOME");
  if (!home_env || !*home_env) return std::nullopt;
  std::string home = home_env;
  const char* config_env = std::getenv("XDG_CONFIG_HOME");
  fs::path config = (config_env && *config_env) ? fs::path(config_env) : fs::path(home) / ".config";
  // A missing file yields no lines, which leads to the default below.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::optional<std::string> found;
  // An entry that user_dirs_value refuses does not erase an earlier valid one.
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    const std::string key = "XDG_DOWNLOAD_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    if (auto v = user_dirs_value(line.substr(key.size()), home)) found = v;  // the last entry counts
  }
  if (found) return found;
  return (fs::path(home) / "Downloads").string();
}

// save_attachment calls this in its task, before the hand-over to the main thread, so it must stay
// free of GTK calls.
SaveDialogRequest prepare_save_dialog(const std::string& window, const std::string& sanitized_name) {
  SaveDialogRequest r;
  r.window = window;
  r.suggested_name = sanitized_name;
  // The download folder, made when it is missing: without a folder of its
  // own the dialog would start in the program's working folder. Where it
  // cannot be made, the home folder.
  if (auto d = downloads_dir()) {
    std::error_code ec;
    if (!fs::is_directory(*d, ec)) fs::create_directories(*d, ec);
    // Asks again instead of trusting create_directories, which answers false both for an existing
    // folder and for a failure. If home is no folder either, r.folder stays empty and the dialog
    // gets no starting folder.
    if (fs::is_directory(*d, ec)) {
      r.folder = *d;
    } else if (const char* home = std::getenv("HOME"); home && *home && fs::is_directory(home, ec)) {
      r.folder = home;
    }
  }
  r.filter = save_dialog_filter(sanitized_name);
  return r;
}

namespace {
// Lives on the heap from the signal connection until the response, since show_save_dialog has
// returned by then.
struct DialogContext {
  std::function<void(SaveDialogAnswer)> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* ctx = static_cast<DialogContext*>(data);
  SaveDialogAnswer answer;
  // Any other response, closing the window included, keeps the default kind Cancelled.
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    // A place without a local path gives null here and is reported as Failed.
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path) {
      answer.kind = SaveDialogAnswer::Kind::Chosen;
      answer.path = path;
    } else {
      answer.kind = SaveDialogAnswer::Kind::Failed;
      answer.error = "Der gewählte Ort ist kein Ordner auf diesem Rechner";
    }
    g_free(path);
    if (file) g_object_unref(file);
  }
  // The callback is moved out before its context is deleted, and called last, when the dialog has
  // been released.
  auto done = std::move(ctx->done);
  delete ctx;
  g_object_unref(dialog);
  done(std::move(answer));
}
}  // namespace

void show_save_dialog(shell::App& app, const SaveDialogRequest& request, std::function<void(SaveDialogAnswer)> done) {
  if (app.test_hooks()) {
    // Unset and empty differ: unset goes on to the host check, empty keeps the default Cancelled.
    if (const char* scripted = std::getenv("QUORVEL_TEST_SAVE_PATH")) {
      SaveDialogAnswer a;
      if (*scripted) {
        a.kind = SaveDialogAnswer::Kind::Chosen;
        a.path = scripted;
      }
      return done(std::move(a));
    }
  }
  if (app.host().kind() != "gtk") {
    SaveDialogAnswer a;
    a.kind = SaveDialogAnswer::Kind::Failed;
    a.error = "Der Speichern-Dialog ist nur im Programmfenster verfügbar";
    return done(std::move(a));
  }
  // With no matching window the parent is null and the dialog opens without one. The reference
  // created here is released in on_dialog_response.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, find_window(app, request.window),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The question about an existing file is asked here; save_attachment then writes without asking
  // again.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  if (request.filter) {
    // A new filter has a floating reference, which the chooser takes over in add_filter, so it is
    // not released here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter->label.c_str());
    gtk_file_filter_add_pattern(filter, request.filter->pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Connected before the dialog is shown, so no response can be missed.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogContext{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quorvel::attachments
