// Fitting window "main" to its screen and keeping its size between runs (see
// window_size.h for why).
#include "shell/window_size.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace quorvel::shell {
namespace {
// Room the window manager's frame and title bar take around the content.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;
// Sizes outside this range are no window size of this program's.
constexpr int kLargest = 100000;

bool fits(WindowSize s, WindowSize room) { return s.width <= room.width && s.height <= room.height; }
}  // namespace

WindowFit fit_window(WindowSize configured, WindowSize minimum, std::optional<WindowSize> stored, WindowSize work_area) {
  WindowFit fit;
  // Without a usable work area (no screen known) the configuration stands.
  if (work_area.width <= 0 || work_area.height <= 0) {
    fit.size = stored.value_or(configured);
    fit.minimum = minimum;
    return fit;
  }
  const WindowSize room{std::max(1, work_area.width - kFrameWidth), std::max(1, work_area.height - kFrameHeight)};
  fit.minimum = {std::min(minimum.width, room.width), std::min(minimum.height, room.height)};
  if (stored && stored->width >= fit.minimum.width && stored->height >= fit.minimum.height && fits(*stored, room)) {
    fit.size = *stored;
    return fit;
  }
  if (fits(configured, room)) {
    fit.size = configured;
    return fit;
  }
  fit.size = {std::min(configured.width, room.width), std::min(configured.height, room.height)};
  fit.centre = true;
  return fit;
}

std::optional<WindowSize> read_window_size(const std::filesystem::path& file) {
  std::ifstream in(file);
  WindowSize s;
  if (!(in >> s.width >> s.height)) return std::nullopt;
  if (s.width <= 0 || s.height <= 0 || s.width > kLargest || s.height > kLargest) return std::nullopt;
  return s;
}

void write_window_size(const std::filesystem::path& file, WindowSize size) {
  std::error_code ec;
  auto temp = file;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!(out << size.width << ' ' << size.height << '\n')) return;
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace quorvel::shell
