#pragma once
// The size window "main" opens at. The configured size (1280 × 820) is for a
// common screen; on a smaller one a window of that size would put the right
// and lower parts (settings, the reader) off the screen. So the window takes
// the configured size where it fits the work area of its screen, else as much
// of the work area as leaves room for the window frame, and a size the user
// gave it in an earlier run only while that still fits. No GTK here, so the
// decision is testable on its own.
#include <filesystem>
#include <optional>

namespace quorvel::shell {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowFit {
  WindowSize size;     // the window's content size
  WindowSize minimum;  // the smallest size it may be made, never above the work area
  bool centre = false;  // shrunk to the screen: placed in the middle of the work area
};

// `work_area`: the usable part of the screen (without panels and docks).
WindowFit fit_window(WindowSize configured, WindowSize minimum, std::optional<WindowSize> stored, WindowSize work_area);

// The size kept from the last run in `file` ("WIDTH HEIGHT"), when readable and sane.
std::optional<WindowSize> read_window_size(const std::filesystem::path& file);
// Keeps the size for the next run (best effort: a failed write changes nothing).
void write_window_size(const std::filesystem::path& file, WindowSize size);

}  // namespace quorvel::shell
