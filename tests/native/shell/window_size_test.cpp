// The size window "main" opens at: the configured one where it fits the
// screen's work area, a kept one only while it still fits, and on a small
// screen never more than the work area (minimum size included).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/window_size.h"

namespace {
using quorvel::shell::fit_window;
using quorvel::shell::read_window_size;
using quorvel::shell::WindowSize;
using quorvel::shell::write_window_size;

const WindowSize kConfigured{1280, 820};
const WindowSize kMinimum{360, 480};

// On a small screen the expected size is the work area less 16 in width and 48 in height, so 800 x
// 600 gives 784 x 552. On 320 x 400 the result is 304 x 352, and the minimum shrinks with it
// because 360 x 480 would no longer fit.
TEST(WindowSize, FitsTheWorkArea) {
  struct Case {
    const char* what;
    std::optional<WindowSize> stored;
    WindowSize area;
    WindowSize size;
    WindowSize minimum;
    bool centre;
  } cases[] = {
      {"a large screen: the configured size", std::nullopt, {1920, 1080}, {1280, 820}, {360, 480}, false},
      {"the size of the last run, which fits", WindowSize{1500, 900}, {1920, 1080}, {1500, 900}, {360, 480}, false},
      {"an 800 x 600 screen: the work area less the frame", std::nullopt, {800, 600}, {784, 552}, {360, 480}, true},
      {"a kept size larger than the screen now is dropped", WindowSize{1600, 1200}, {800, 600}, {784, 552}, {360, 480},
       true},
      {"a kept size below the minimum is dropped", WindowSize{100, 100}, {1920, 1080}, {1280, 820}, {360, 480}, false},
      {"a screen smaller than the minimum size", std::nullopt, {320, 400}, {304, 352}, {304, 352}, true},
      {"no screen known: the configuration", std::nullopt, {0, 0}, {1280, 820}, {360, 480}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fit = fit_window(kConfigured, kMinimum, c.stored, c.area);
    EXPECT_EQ(fit.size, c.size);
    EXPECT_EQ(fit.minimum, c.minimum);
    EXPECT_EQ(fit.centre, c.centre);
    // An area of 0 x 0 stands for an unknown screen; the size is then 1280 x 820 and these upper
    // bounds would fail.
    if (c.area.width > 0) {
      EXPECT_LE(fit.size.width, c.area.width);
      EXPECT_LE(fit.size.height, c.area.height);
    }
  }
}

TEST(WindowSize, KeptBetweenRunsAndDamagedFilesIgnored) {
  // The process id keeps overlapping test runs from sharing a folder.
  auto dir = std::filesystem::temp_directory_path() / ("quorvel-window-size-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "window-size";
  // Nothing has been written yet, so this covers the missing file.
  EXPECT_FALSE(read_window_size(file));
  write_window_size(file, {1111, 777});
  EXPECT_EQ(read_window_size(file), (WindowSize{1111, 777}));
  // The texts cover no numbers at all, a negative or zero width, a missing height and a width too
  // large to accept.
  for (const char* text : {"", "abc", "-5 300", "800", "0 600", "999999999 600"}) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the read.
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_FALSE(read_window_size(file)) << text;
  }
  std::filesystem::remove_all(dir);
}
}  // namespace
