#pragma once
// The desktop side of the attachment commands: opening a file with its
// program, showing a file in its folder, the Downloads folder and the save dialog.
//
// Test hooks (QUORVEL_TEST_HOOKS=1, never on in a normal start):
// - opening records the file's path and revealing records "reveal:<path>"
//   (`App::record_opened_url`, read back with the "__opened" command) instead
//   of starting a program;
// - the save dialog is scripted when QUORVEL_TEST_SAVE_PATH is set: its value
//   is the chosen path, the empty value means the user cancelled. The hosts
//   without a window (bridge, invoke) have no other save dialog.
#include <functional>
#include <optional>
#include <string>

#include "attachments/names.h"
#include "shell/shell.h"

namespace quorvel::attachments {

// Opens the file with the desktop's default program for its type (GIO, with a
// file:// address; never through a shell). Main thread. Answers an error text.
std::optional<std::string> open_with_default_program(shell::App& app, const std::string& path);

// Shows the file selected in its folder through the file manager's D-Bus
// interface (org.freedesktop.FileManager1.ShowItems), else opens the folder.
// Fails when the file does not exist. Main thread. Answers an error text.
std::optional<std::string> reveal_in_folder(shell::App& app, const std::string& path);

// The user's download folder as `xdg-user-dir DOWNLOAD` names it:
// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config),
// else ~/Downloads. Nothing without a home folder.
std::optional<std::string> downloads_dir();

struct SaveDialogRequest {
  std::string window;                     // label of the calling window
  std::string suggested_name;             // the cleaned file name
  std::optional<std::string> folder;      // starting folder: Downloads (made when missing), else home
  std::optional<SaveDialogFilter> filter;  // one filter for a plain short extension
};
SaveDialogRequest prepare_save_dialog(const std::string& window, const std::string& sanitized_name);

struct SaveDialogAnswer {
  enum class Kind { Chosen, Cancelled, Failed } kind = Kind::Cancelled;
  std::string path;   // Chosen
  std::string error;  // Failed
};

// Shows the save dialog; main thread. `done` is called once, on the main thread.
void show_save_dialog(shell::App& app, const SaveDialogRequest& request, std::function<void(SaveDialogAnswer)> done);

}  // namespace quorvel::attachments
