// Screen snip: the wait's rules against a scripted desktop and clock, the DIB to
// BMP conversion, and the real path under its own Xvfb: a scripted screenshot
// tool on PATH puts a picture on the X clipboard through xclip, and the answer
// is read through GTK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "snip/snip.h"
#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
using test::EnvGuard;

// ---- the wait against a scripted desktop ----

struct SteppingClock final : WaitClock {
  // Starts at the epoch, so time_since_epoch() is the total time slept.
  std::chrono::steady_clock::time_point t{};
  int sleeps = 0;
  std::function<void(int)> on_sleep;  // called with the number of the sleep
  std::chrono::steady_clock::time_point now() override { return t; }
  // Moves the time forward without blocking, so a wait of three minutes takes no real time. The
  // count goes up before the hook runs, so the first sleep is number 1.
  void sleep_for(std::chrono::milliseconds d) override {
    t += d;
    ++sleeps;
    if (on_sleep) on_sleep(sleeps);
  }
};

struct ScriptedDesktop final : snip::ClipDesktop {
  // Stays the same unless a test's on_sleep hook raises it, which is how a clipboard change is
  // scripted at an exact sleep.
  uint64_t sequence = 7;
  std::optional<std::string> start_error;
  std::vector<std::optional<std::string>> reads;  // answers in order; then no image
  int started = 0, read_calls = 0;
  uint64_t clipboard_sequence() override { return sequence; }
  std::optional<std::string> start_screen_clip() override {
    ++started;
    return start_error;
  }
  std::optional<std::string> read_clipboard_image() override {
    // Counts calls past the end of the script too, so read_calls is the true number of reads and
    // not capped at reads.size().
    size_t i = static_cast<size_t>(read_calls++);
    return i < reads.size() ? reads[i] : std::nullopt;
  }
};

using Kind = snip::ClipOutcome::Kind;

TEST(SnipWait, EndsWithTimeoutOnlyAfterMoreThan180Seconds) {
  ScriptedDesktop desktop;
  SteppingClock clock;
  // The current cancel generation is the baseline; the wait counts as cancelled only when the
  // counter moves away from it.
  auto outcome = snip::wait_for_screen_clip(desktop, clock, snip_cancel_generation().load());
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(outcome.bytes, "timeout");
  // 1500 passes reach exactly 180 s and go on; the next one ends it.
  EXPECT_EQ(clock.sleeps, 1501);
  // 1501 sleeps of 120 ms make 180,120 ms. After 1500 of them the time is exactly 180,000 ms,
  // which is not yet more than the limit.
  EXPECT_EQ(clock.t.time_since_epoch(), 180'120ms);
  EXPECT_EQ(desktop.read_calls, 0) << "an unchanged clipboard is never read";
}

TEST(SnipWait, ClipboardChangedToTextIsTriedEightTimesThenTheWaitGoesOn) {
  ScriptedDesktop desktop;
  desktop.reads.assign(8, std::nullopt);  // the user copied text
  // The PNG signature with filler behind it. The text holds no zero byte, so building the string
  // from a literal keeps all of it.
  desktop.reads.push_back(std::string("\x89PNG\r\n\x1a\nBILD"));
  SteppingClock clock;
  int second_change_at = 0;
  // Sleep 3 brings the first change, the eight reads without an image use up eight more sleeps,
  // and two sleeps later, at number 13, the second change leads to the ninth read. Had the wait
  // kept reading in between, the ninth answer would have been used before sleep 13.
  clock.on_sleep = [&](int n) {
    if (n == 3) ++desktop.sequence;
    if (n == 3 + 8 + 2) {
      ++desktop.sequence;
      second_change_at = n;
    }
  };
  auto outcome = snip::wait_for_screen_clip(desktop, clock, snip_cancel_generation().load());
  ASSERT_EQ(outcome.kind, Kind::Image);
  EXPECT_EQ(outcome.bytes, std::string("\x89PNG\r\n\x1a\nBILD"));
  EXPECT_EQ(desktop.read_calls, 9);
  EXPECT_EQ(desktop.started, 1);
  EXPECT_EQ(clock.sleeps, second_change_at) << "each read without an image is followed by a sleep, the image ends at once";
}

TEST(SnipWait, CancelDuringTheWaitEndsItOnceAndEarlierCancelsDoNotCount) {
  snip_cancel_generation().fetch_add(1);  // a cancel before the capture
  ScriptedDesktop desktop;
  SteppingClock clock;
  clock.on_sleep = [](int n) {
    // Two cancels in one sleep move the counter by two, so the wait has to react to any difference
    // from its baseline and not to a step of exactly one.
    if (n == 5) {
      snip_cancel_generation().fetch_add(1);
      snip_cancel_generation().fetch_add(1);
    }
  };
  // The generation is read here, after the cancel above, so that one is already part of the
  // baseline.
  auto outcome = snip::wait_for_screen_clip(desktop, clock, snip_cancel_generation().load());
  EXPECT_EQ(outcome.kind, Kind::Cancelled);
  EXPECT_EQ(clock.sleeps, 5);
}

TEST(SnipWait, ToolThatCannotStartEndsTheWaitAtOnce) {
  ScriptedDesktop desktop;
  desktop.start_error = "unavailable";
  SteppingClock clock;
  auto outcome = snip::wait_for_screen_clip(desktop, clock, snip_cancel_generation().load());
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(outcome.bytes, "unavailable");
  // No sleep at all: the start error is returned before the first pass, with its text in bytes.
  EXPECT_EQ(clock.sleeps, 0);
}

// ---- DIB to BMP ----

std::string dib(uint32_t header, uint16_t bits, uint32_t compression, uint32_t used, size_t total) {
  // Zero-filled, so fields not set below read as 0. The total must cover the fields written: 12
  // bytes for the core header, 36 for the others.
  std::string d(total, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    // Writes the low byte first, as DIB fields are little-endian on every machine.
    for (int i = 0; i < n; ++i) d[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, header, 4);
  // The 12-byte core header keeps its bit count at offset 10 and has no compression or
  // colours-used field; the longer headers keep these at 14, 16 and 32.
  if (header == 12) {
    put(10, bits, 2);
  } else {
    put(14, bits, 2);
    put(16, compression, 4);
    put(32, used, 4);
  }
  return d;
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down. The cast matters where char is signed: a byte such as 0x8A
  // would otherwise extend its sign over the bytes above it.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The expected offset is 14 bytes of file header plus the DIB header plus masks or palette. Three
// masks give 14 + 40 + 12 = 66, while the 124-byte header holds its masks itself, so 138. With 8
// bits, 0 colours used means 256 entries of 4 bytes: 54 + 1024 = 1078; 2 colours give 62, and 1000
// is limited to 256. Core palette entries take 3 bytes: 14 + 12 + 768 = 794.
TEST(SnipBitmap, PixelOffsetAndRefusedHeaders) {
  struct Case {
    const char* what;
    std::string dib;
    std::optional<uint32_t> offset;  // nullopt: no BMP
  } cases[] = {
      {"40-byte header, bit fields", dib(40, 32, 3, 0, 40 + 12 + 16), 66},
      {"40-byte header, alpha bit fields", dib(40, 32, 6, 0, 40 + 16 + 16), 70},
      {"124-byte header, 32 bits", dib(124, 32, 3, 0, 124 + 16), 138},
      {"8 bits, colours used 0", dib(40, 8, 0, 0, 40 + 1024 + 4), 1078},
      {"8 bits, 2 colours used", dib(40, 8, 0, 2, 40 + 8 + 4), 62},
      {"colours used above 256", dib(40, 8, 0, 1000, 40 + 1024), 1078},
      {"core header, 8 bits", dib(12, 8, 0, 0, 12 + 768 + 4), 794},
      {"24 bits, no palette", dib(40, 24, 0, 0, 40 + 12), 54},
      {"3 bytes", std::string(3, '\0'), std::nullopt},
      {"header size 39", dib(39, 32, 0, 0, 100), std::nullopt},
      {"header size 125", dib(125, 32, 0, 0, 200), std::nullopt},
      {"header not smaller than the data", dib(40, 32, 0, 0, 40), std::nullopt},
      {"palette beyond the data", dib(40, 8, 0, 0, 100), std::nullopt},
      {"core header too short", dib(12, 8, 0, 0, 12), std::nullopt},
  };
  for (const auto& c : cases) {
    auto bmp = snip::dib_to_bmp(c.dib);
    // An assertion, since the checks below dereference both optionals.
    ASSERT_EQ(bmp.has_value(), c.offset.has_value()) << c.what;
    if (!bmp) continue;
    EXPECT_EQ(bmp->substr(0, 2), "BM") << c.what;
    // The size field counts the whole file, the 14 added bytes included.
    EXPECT_EQ(le32(*bmp, 2), c.dib.size() + 14) << c.what;
    EXPECT_EQ(le32(*bmp, 6), 0u) << c.what;
    EXPECT_EQ(le32(*bmp, 10), *c.offset) << c.what;
    // The DIB follows the file header byte for byte; the conversion only puts bytes in front.
    EXPECT_EQ(bmp->substr(14), c.dib) << c.what;
  }
}

TEST(SnipTools, FoundInOrderOnAbsolutePathFoldersOnly) {
  test::TempDir tmp;
  // The mode is set explicitly after writing, because a stream creates the file without execute
  // permission.
  auto tool = [&](const std::string& folder, const std::string& name, mode_t mode) {
    fs::create_directories(tmp.path / folder);
    std::ofstream(tmp.path / folder / name) << "#!/bin/sh\n";
    ::chmod((tmp.path / folder / name).c_str(), mode);
  };
  tool("a", "flameshot", 0755);
  tool("b", "spectacle", 0755);
  tool("b", "gnome-screenshot", 0644);  // not executable
  std::string a = (tmp.path / "a").string(), b = (tmp.path / "b").string();
  // The double colon makes an empty PATH entry, which must not be taken as the current folder.
  // Folder a comes first and holds flameshot, yet spectacle in b is chosen, so the search tries
  // one tool in all folders before it goes on to the next tool.
  auto found = snip::find_screenshot_tool(a + "::" + b);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{b + "/spectacle", "-b", "-r", "-c"})) << "earlier tools win over folders";
  EXPECT_EQ(*snip::find_screenshot_tool(a), (std::vector<std::string>{a + "/flameshot", "gui", "--clipboard"}));
  EXPECT_FALSE(snip::find_screenshot_tool(""));
  EXPECT_FALSE(snip::find_screenshot_tool("relative/a"));
}

TEST(SnipCommand, NoScreenshotToolAnswersUnavailable) {
  test::TempDir empty;
  EnvGuard env;
  // PATH consists of one empty folder, so no tool of the machine running the test can be found.
  env.set("PATH", empty.path.string());
  auto app = test::make_test_app();
  Answer a = test::call(*app, "snip_system", {{"mode", "area"}});
  ASSERT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(a.value, "unavailable");
  EXPECT_FALSE(snip::snip_busy().load()) << "the guard is cleared after every outcome";
}

// ---- the real desktop under Xvfb ----

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t start = 0;
  // With no PATH the list is empty and the loop runs once on an empty entry, which is skipped, so
  // the result is nullopt.
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    // The last entry has no colon behind it, so the loop ends only after that entry has been
    // checked.
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

// Runs the main loop of this thread (GTK's thread here) until `done` holds; throws after 30 s.
void pump_until(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    // Handles everything that is pending without blocking, so control comes back to check `done`
    // and the limit even when no event arrives.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("nothing happened within 30 s");
    std::this_thread::sleep_for(5ms);
  }
}

std::future<Answer> start_call(shell::App& app, json args) {
  // A promise can only be moved; the shared pointer lets the callback be copied and keeps the
  // promise alive after this function returns. A second answer to the same call would make
  // set_value throw.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Call c;
  c.command = "snip_system";
  c.args = std::move(args);
  c.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  app.handle_call(std::move(c));
  return future;
}

Answer pumped(std::future<Answer>& f) {
  // Polls the future with a zero wait, because blocking on it would stop the main loop on this
  // thread, and with it any work the answer needs from GTK.
  pump_until([&] { return f.wait_for(0s) == std::future_status::ready; });
  return f.get();
}

// Encodes a picture of 3 x 2 pixels in which each channel is its base value + 10 * x + 40 * y, so
// swapped rows, columns or channels show up in a comparison. With kRed the largest value is 180 +
// 20 + 40 = 240, which still fits a byte.
std::string picture(const char* type, const uint8_t rgb[3]) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  // Rows may be padded, so a row starts at y * stride and not at y * 9.
  int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) px[y * stride + x * 3 + c] = static_cast<guchar>(rgb[c] + 10 * x + 40 * y);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, type, nullptr, nullptr);
  // The length is passed because encoded pictures contain zero bytes. The string is a copy, so the
  // buffer can be freed right after.
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// The temporary stream is closed when the statement ends, so a file is complete before the caller
// writes the next one.
void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Fixture whose tests share one Xvfb and one GTK display, while each test gets its own folder,
// scripted tool and app. Suite setup only records what went wrong; SetUp turns a missing Xvfb into
// a skip and any other problem into a failure.
class SnipDesktop : public testing::Test {
 protected:
  static inline pid_t xvfb = 0;
  static inline std::string skip_reason;
  static inline std::string xclip;
  static inline std::string setup_error;

  static void SetUpTestSuite() {
    auto server = on_path("Xvfb");
    if (!server) {
      skip_reason = "Xvfb is not installed: the desktop snip tests are skipped";
      return;
    }
    auto clip = on_path("xclip");
    if (!clip) {
      setup_error = "xclip is not installed (scripts/setup.sh installs it)";
      return;
    }
    xclip = *clip;
    setup_error = start_xvfb(*server);
  }

  // Xvfb on a free display that it picks itself and reports through descriptor 3.
  static std::string start_xvfb(const std::string& server) {
    int fds[2];
    // Close-on-exec drops the original descriptors in Xvfb. The copies made by dup2 do not carry
    // the flag, so 1, 2 and 3 stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe for Xvfb";
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "320x240x24", "-nolisten", "tcp", nullptr};
    xvfb = ::fork();
    if (xvfb == 0) {
      // Out of the way first: the pipe or /dev/null may themselves sit on 1, 2 or 3.
      int report = ::fcntl(fds[1], F_DUPFD, 10);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::dup2(report, 3);
      ::execv(server.c_str(), const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(fds[1]);
    ::close(null);
    // The number and its line end come in two writes: read up to the line end, or
    // Xvfb finds the pipe closed and gives up.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Waits up to 20 s for each byte. The parent has closed its own write end, so if Xvfb dies the
    // read returns 0 and the loop ends instead of waiting on.
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 20'000) == 1 && ::read(fds[0], &c, 1) == 1)
      number += c;
    ::close(fds[0]);
    // A number without its line end may be cut short, so it counts as a failure.
    if (number.empty() || number.back() != '\n') return "Xvfb did not report a display";
    number.pop_back();
    std::string display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    // Must follow the setenv, since GTK reads DISPLAY when it opens the display. The checking form
    // returns false where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return "GTK cannot open display " + display;
    // An empty string means success; SetUp compares setup_error with it.
    return {};
  }

  static void TearDownTestSuite() {
    // The display is closed before its server is stopped, because losing a live X connection would
    // end the test process.
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_close(d);
    // The check for a positive id matters: after a failed fork xvfb is -1, and kill would then
    // signal every process it may reach; 0 would signal the test's own process group.
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
      xvfb = 0;
    }
  }

  void SetUp() override {
    // Both this and the assertion below leave SetUp early, and the test body then does not run, so
    // app is never used while null.
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    ASSERT_EQ(setup_error, "");
    // The script gives up after 600 polls of 0.05 s, about 30 s. If the picture file is missing or
    // empty it ends without touching the clipboard.
    fs::create_directories(tools);
    // The scripted tool records its arguments, says it started, waits for the test's
    // go and then puts the prepared picture (if any) on the clipboard. It also ends
    // when the test's folder is gone: a test that ends right after its go would
    // otherwise leave it polling for half a minute with ctest's output pipe open.
    write_file(tools / "gnome-screenshot",
               "#!/bin/sh\n"
               "d=\"$QUORVEL_TEST_SNIP_DIR\"\n"
               "printf '%s\\n' \"$@\" > \"$d/args\"\n"
               ": > \"$d/started\"\n"
               "n=0\n"
               "while [ ! -e \"$d/go\" ]; do n=$((n+1)); [ $n -gt 600 ] && exit 1; [ -d \"$d\" ] || exit 1; sleep 0.05; done\n"
               "[ -s \"$d/picture\" ] || exit 0\n"
               "exec \"$QUORVEL_TEST_XCLIP\" -selection clipboard -t \"$(cat \"$d/type\")\" -i \"$d/picture\" 2>/dev/null\n");
    ::chmod((tools / "gnome-screenshot").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the tool folder because the script itself needs sleep and cat.
    env.set("PATH", tools.string() + ":" + (path ? path : ""));
    // The script finds its folder and xclip through the environment, since its arguments are the
    // ones under test.
    env.set("QUORVEL_TEST_SNIP_DIR", tmp.path.string());
    env.set("QUORVEL_TEST_XCLIP", xclip);
    app = test::make_test_app();
  }

  bool exists(const char* name) { return fs::exists(tmp.path / name); }
  // Call this before writing "go": the script looks at the picture and its type once, right after
  // it sees that file.
  void prepare(const std::string& type, const std::string& bytes) {
    write_file(tmp.path / "type", type);
    write_file(tmp.path / "picture", bytes);
  }

  // Puts a picture on the clipboard directly and waits until GTK sees it there.
  void put_on_clipboard(const std::string& bytes) {
    write_file(tmp.path / "stale.png", bytes);
    std::string file = (tmp.path / "stale.png").string();
    const char* argv[] = {xclip.c_str(), "-selection", "clipboard", "-t", "image/png", "-i", file.c_str(), nullptr};
    // xclip leaves a background process that serves the selection, so this call returns while the
    // picture stays available. A failed assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                             static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr));
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    pump_until([&] {
      GtkSelectionData* s = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("image/png"));
      // Compares the length only. Where no such data is available the length is negative, so it
      // cannot match.
      bool there = s && gtk_selection_data_get_length(s) == static_cast<gint>(bytes.size());
      if (s) gtk_selection_data_free(s);
      return there;
    });
  }

  // Declared before tools, whose initial value is built from tmp.path. Members are destroyed in
  // reverse order, so the app goes first and the folder last.
  test::TempDir tmp;
  fs::path tools = tmp.path / "bin";
  EnvGuard env;
  std::unique_ptr<shell::App> app;
};

const uint8_t kRed[3] = {180, 20, 20};
const uint8_t kBlue[3] = {20, 20, 200};

TEST_F(SnipDesktop, ToolsPngIsAnsweredUnchangedAndASecondCaptureIsBusy) {
  std::string stale = picture("png", kBlue), fresh = picture("png", kRed);
  ASSERT_NE(stale, fresh);
  put_on_clipboard(stale);
  EXPECT_TRUE(test::call(*app, "snip_cancel").value.is_null()) << "a cancel with no capture running";

  auto first = start_call(*app, {{"mode", "area"}});
  // "started" proves that the first capture is running; without this wait the second call would
  // not surely meet a busy one.
  pump_until([&] { return exists("started"); });
  auto second = start_call(*app, {{"mode", "area"}});
  Answer busy = pumped(second);
  ASSERT_EQ(busy.kind, Answer::Kind::Reject);
  EXPECT_EQ(busy.value, "busy");

  // Several passes of the wait go by with the old picture on the clipboard.
  auto passes = std::chrono::steady_clock::now() + 600ms;
  pump_until([&] { return std::chrono::steady_clock::now() > passes; });
  // The picture and its type have to be in place before "go" is written.
  prepare("image/png", fresh);
  write_file(tmp.path / "go", "");
  Answer shot = pumped(first);
  ASSERT_EQ(shot.kind, Answer::Kind::Raw) << shot.value.dump();
  // Compared inside EXPECT_TRUE so that a failure does not print the binary data of both pictures.
  EXPECT_TRUE(shot.bytes == fresh) << "the tool's PNG, not the picture that was there before";
  EXPECT_FALSE(snip::snip_busy().load());

  std::ifstream args(tmp.path / "args");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string recorded((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  EXPECT_EQ(recorded, "-a\n-c\n") << "area mode, result to the clipboard";
}

TEST_F(SnipDesktop, BitmapWithoutPngIsAnsweredAsBmp) {
  prepare("image/bmp", picture("bmp", kRed));
  // Written before the call starts, so the tool goes straight on to the clipboard.
  write_file(tmp.path / "go", "");
  auto call = start_call(*app, {{"mode", "area"}});
  Answer shot = pumped(call);
  ASSERT_EQ(shot.kind, Answer::Kind::Raw) << shot.value.dump();
  ASSERT_GT(shot.bytes.size(), 54u);
  EXPECT_EQ(shot.bytes.substr(0, 2), "BM");
  // 14 bytes of file header + 40 of DIB header, with no masks or palette before the pixels.
  EXPECT_EQ(le32(shot.bytes, 10), 54u);

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(shot.bytes.data()), shot.bytes.size(),
                                      nullptr));
  // Closing the loader completes the decoding, so it has to come before the pixbuf is used.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The loader owns this pixbuf; it is not released separately and must not be used after the
  // unref at the end.
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_EQ(gdk_pixbuf_get_width(pb), 3);
  ASSERT_EQ(gdk_pixbuf_get_height(pb), 2);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
  // The channel count comes from the decoded picture, as it may have an alpha channel. The last
  // pixel, x = 2 and y = 1, must have red 180 + 20 + 40 = 240.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(px[y * stride + x * channels + c], kRed[c] + 10 * x + 40 * y) << x << "," << y << "," << c;
  g_object_unref(loader);
}

TEST_F(SnipDesktop, CancelEndsAWaitingCaptureWithZeroBytes) {
  auto call = start_call(*app, {{"mode", "screen"}});
  pump_until([&] { return exists("started"); });
  EXPECT_TRUE(test::call(*app, "snip_cancel").value.is_null());
  // A repeated cancel is answered with null as well and must not lead to a second answer for the
  // capture.
  EXPECT_TRUE(test::call(*app, "snip_cancel").value.is_null());
  Answer shot = pumped(call);
  ASSERT_EQ(shot.kind, Answer::Kind::Raw) << shot.value.dump();
  // A cancel is told apart from an error by its kind: raw with no bytes, where errors are rejected
  // with a text.
  EXPECT_EQ(shot.bytes, "");
  EXPECT_FALSE(snip::snip_busy().load());
  // No picture was prepared, so the script ends without changing the clipboard.
  write_file(tmp.path / "go", "");  // lets the scripted tool end
}

TEST(SnipCommand, NoDisplayAnswersUnavailable) {
  // With a display already open in this process, clearing the variables below would not take it
  // away.
  if (gdk_display_get_default()) GTEST_SKIP() << "this process already has a display";
  test::TempDir tmp;
  fs::path tool = tmp.path / "gnome-screenshot";
  // A tool that can be found and run rules out the missing-tool case, which gives the same
  // "unavailable".
  write_file(tool, "#!/bin/sh\nexit 0\n");
  ::chmod(tool.c_str(), 0755);
  EnvGuard env;
  env.set("PATH", tmp.path.string());
  env.set("DISPLAY", std::nullopt);
  // Cleared along with DISPLAY, because GTK could otherwise open a Wayland display.
  env.set("WAYLAND_DISPLAY", std::nullopt);
  auto app = test::make_test_app();
  auto call = start_call(*app, {{"mode", "area"}});
  Answer a = pumped(call);
  ASSERT_EQ(a.kind, Answer::Kind::Reject);
  EXPECT_EQ(a.value, "unavailable");
}

}  // namespace
