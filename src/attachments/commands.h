#pragma once
// The page's attachment and local-editing commands.
//
// open_attachment   raw body + "x-file-name": a private copy under
//                   "quorvel-anhaenge/<time>-<random>/<name>", marked as
//                   downloaded and opened with its program; program and
//                   installer types (by name, content and the type the
//                   desktop opens it as) are refused with "blocked".
// save_attachment   raw body + "x-file-name": the save dialog (starting in
//                   Downloads), the file written as a new file renamed over the
//                   chosen name (a link there is refused, never followed) and
//                   remembered in SavedFiles; null when the user cancels.
// reveal_attachment shows a file that this process saved in its folder.
// local_edit_open / local_edit_read / local_edit_done: a copy under
//                   "quorvel-bearbeiten/<time>/<name>", its state, its removal.
// Every path from the page is checked against the command's own folder (or
// SavedFiles) and refused with "Pfad nicht erlaubt" otherwise.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace quorvel {
// Files written by save_attachment, which reveal_attachment may show; the
// start-up manages it, created empty.
struct SavedFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};
}  // namespace quorvel

namespace quorvel::attachments {

boost::asio::awaitable<shell::Answer> open_attachment(shell::App& app, std::shared_ptr<shell::Call> call);
boost::asio::awaitable<shell::Answer> save_attachment(shell::App& app, std::shared_ptr<shell::Call> call);
shell::Answer reveal_attachment(shell::App& app, const std::string& path);

shell::Answer local_edit_open(shell::App& app, const std::string& name, const std::vector<uint8_t>& bytes);
shell::Answer local_edit_read(const std::string& path, bool with_bytes);
shell::Answer local_edit_done(const std::string& path);

// The bytes of a call: a raw body unchanged, or a JSON array of numbers 0 to 255.
std::optional<std::string> raw_request_body(const shell::Call& call, std::string& error);

// The canonical form of a path from the page when it lies inside the editing
// folder; otherwise nothing and `error` ("Pfad nicht erlaubt" or a file-system text).
std::optional<std::filesystem::path> check_local_edit_path(const std::string& path, std::string& error);

// Milliseconds since 1970 of a file time; 0 before 1970.
uint64_t millis_since_epoch(int64_t seconds, int64_t nanoseconds);

inline constexpr const char* kPathNotAllowed = "Pfad nicht erlaubt";
inline constexpr const char* kBlocked = "blocked";

}  // namespace quorvel::attachments
