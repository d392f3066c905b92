#pragma once
// Screen snip: the desktop's own screenshot tool cuts out an area and puts it on
// the clipboard; snip_system waits for that image and answers it as the bytes of
// a PNG or BMP file. snip_cancel (in the dispatcher) raises
// snip_cancel_generation(), which ends a waiting capture with zero bytes.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/wait_clock.h"
#include "shell/shell.h"

namespace quorvel {
// Raised by snip_cancel; a running capture that sees it change ends as cancelled.
std::atomic<uint64_t>& snip_cancel_generation();
}  // namespace quorvel

namespace quorvel::snip {

// True while a capture runs; at most one per process.
std::atomic<bool>& snip_busy();

// A BMP file made of a 14-byte file header and the DIB bytes unchanged;
// nullopt when the DIB's header is not one this accepts.
std::optional<std::string> dib_to_bmp(std::string_view dib);

// A bottom-up 32-bit DIB (40-byte header, no compression) of RGB(A) pixel rows.
std::string rgba_to_dib(int width, int height, int rowstride, int channels, const uint8_t* pixels);

// The screenshot tools tried, in this order, each started in area mode with its
// result going to the clipboard.
const std::vector<std::vector<std::string>>& screenshot_tools();

// The first tool found as an executable file in the folders of `path_list`
// (a PATH value), with its argument vector; the first element is the full path.
std::optional<std::vector<std::string>> find_screenshot_tool(const std::string& path_list);

// What the wait needs from the desktop.
class ClipDesktop {
 public:
  virtual ~ClipDesktop() = default;
  // A number that changes whenever the clipboard changes owner.
  virtual uint64_t clipboard_sequence() = 0;
  // Starts the screenshot tool; an error code ("unavailable") when it cannot be started.
  virtual std::optional<std::string> start_screen_clip() = 0;
  // The clipboard's image as PNG file bytes, else as a BMP file; nullopt without an image.
  virtual std::optional<std::string> read_clipboard_image() = 0;
};

struct ClipOutcome {
  enum class Kind { Image, Cancelled, Error } kind = Kind::Cancelled;
  std::string bytes;  // Image: the file; Error: the error code
};

inline constexpr std::chrono::milliseconds kPass{120};
inline constexpr std::chrono::seconds kLimit{180};
inline constexpr int kReadsPerChange = 8;

// Waits until the tool put an image on the clipboard, the capture was cancelled
// (the generation differs from `start_generation`) or 180 s passed ("timeout").
ClipOutcome wait_for_screen_clip(ClipDesktop& desktop, WaitClock& clock, uint64_t start_generation);

// The real desktop: a tool from PATH, the clipboard through GTK on the main
// thread of `app`. Null with "unavailable" when no tool or no display is there.
std::unique_ptr<ClipDesktop> open_desktop(shell::App& app, std::string& error);

// The page command; `mode` is read for its argument check only: every tool
// starts in area mode and offers its own choice of window or screen from there.
boost::asio::awaitable<shell::Answer> snip_system_body(shell::App&, std::shared_ptr<shell::Call>, std::string mode);

}  // namespace quorvel::snip
