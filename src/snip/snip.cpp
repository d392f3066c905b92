// snip_system: busy guard, the wait for the clipboard image, DIB to BMP and the
// lookup of the screenshot tool. The desktop side (tool start, GTK clipboard)
// lives in desktop_gtk.cpp.
#include "snip/snip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>


namespace quorvel {
// Runs one screen capture at a time and turns clipboard pixels into BMP bytes. snip_system_body
// takes the busy flag, notes the cancel generation and hands the blocking wait to another
// executor; there wait_for_screen_clip starts the tool and polls the clipboard sequence until an
// image, a cancel, an error or the time limit ends it. The two process-wide atomics are the state
// shared between calls: the generation is compared with the noted value, and the flag is cleared
// before the answer is returned.
std::atomic<uint64_t>& snip_cancel_generation() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}
}  // namespace quorvel

namespace quorvel::snip {
namespace asio = boost::asio;
using shell::Answer;

std::atomic<bool>& snip_busy() {
  static std::atomic<bool> busy{false};
  return busy;
}

namespace {
// The caller must have checked that at + 3 is inside `b`. Each char goes through uint8_t first,
// because a signed 0xFF would otherwise widen to 0xFFFFFFFF and spoil the higher bytes.
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
// Palette size implied by the bit depth: 8 bits give 256 entries, while 24 bits give 0 because
// such pixels hold their colour directly.
uint64_t colours_of(uint16_t bits) { return bits <= 8 ? (uint64_t{1} << bits) : 0; }
}  // namespace

std::optional<std::string> dib_to_bmp(std::string_view dib) {
  const uint64_t n = dib.size();
  if (n < 4) return std::nullopt;
  const uint32_t h = le32(dib, 0);
  uint64_t colours = 0, masks = 0, entry = 4;
  // The 12-byte header keeps its bit depth at offset 10 and uses 3-byte palette entries, the
  // longer ones offset 14 and 4-byte entries.
  if (h == 12) {
    if (n < 13) return std::nullopt;
    colours = colours_of(le16(dib, 10));
    entry = 3;
  } else {
    // At least 36 bytes are needed because the colour count is read from offsets 32 to 35.
    if (h < 40 || h > 124 || h >= n || n < 36) return std::nullopt;
    uint32_t compression = le32(dib, 16), used = le32(dib, 32);
    // With a 40-byte header the colour masks follow it as separate 32-bit values, three or four of
    // them; longer headers get no extra bytes counted.
    if (h == 40) masks = compression == 3 ? 12 : compression == 6 ? 16 : 0;
    colours = used != 0 ? used : colours_of(le16(dib, 14));
  }
  const uint64_t palette = std::min<uint64_t>(colours, 256) * entry;
  // The sum is 64-bit, so a large colour count cannot wrap past the check. The upper bound keeps n
  // + 14 within 32 bits: 0xFFFFFFF1 + 14 is 0xFFFFFFFF.
  if (h + masks + palette > n || n > 0xFFFFFFF1u) return std::nullopt;
  std::string bmp = "BM";
  put32(bmp, static_cast<uint32_t>(n + 14));
  put16(bmp, 0);
  put16(bmp, 0);
  // Offset of the pixels from the file start: 14 + 40 = 54 for plain 24-bit, 14 + 40 + 256 * 4 =
  // 1078 for 8-bit with a full palette.
  put32(bmp, static_cast<uint32_t>(14 + h + masks + palette));
  bmp.append(dib);
  return bmp;
}

std::string rgba_to_dib(int width, int height, int rowstride, int channels, const uint8_t* pixels) {
  std::string dib;
  put32(dib, 40);
  put32(dib, static_cast<uint32_t>(width));
  put32(dib, static_cast<uint32_t>(height));  // positive: rows bottom-up
  put16(dib, 1);
  put16(dib, 32);
  put32(dib, 0);  // no compression
  put32(dib, static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4);
  put32(dib, 2835);  // 72 dpi
  put32(dib, 2835);
  put32(dib, 0);
  put32(dib, 0);
  dib.reserve(dib.size() + static_cast<size_t>(width) * height * 4);
  for (int y = height - 1; y >= 0; --y) {
    // Source rows may be padded, so they are stepped by rowstride; the output needs no padding, as
    // 4-byte pixels already end on the 4-byte row boundary a DIB requires.
    const uint8_t* row = pixels + static_cast<size_t>(y) * rowstride;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * channels;
      // A DIB stores blue, green, red, alpha, so the first three channels are reversed;
      // three-channel input becomes opaque.
      dib += static_cast<char>(p[2]);
      dib += static_cast<char>(p[1]);
      dib += static_cast<char>(p[0]);
      dib += static_cast<char>(channels == 4 ? p[3] : 0xFF);
    }
  }
  return dib;
}

const std::vector<std::vector<std::string>>& screenshot_tools() {
  static const std::vector<std::vector<std::string>> tools = {
      {"gnome-screenshot", "-a", "-c"},
      {"spectacle", "-b", "-r", "-c"},
      {"xfce4-screenshooter", "-r", "-c"},
      {"flameshot", "gui", "--clipboard"},
  };
  return tools;
}

std::optional<std::vector<std::string>> find_screenshot_tool(const std::string& path_list) {
  std::vector<std::string> folders;
  size_t start = 0;
  for (;;) {
    size_t colon = path_list.find(':', start);
    std::string folder = path_list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // Only absolute folders: an empty or relative entry would run a file of the current folder.
    if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // Tool order outranks folder order: gnome-screenshot in the last folder is chosen before
  // flameshot in the first.
  for (const auto& tool : screenshot_tools()) {
    for (const auto& folder : folders) {
      std::string candidate = folder + "/" + tool[0];
      struct stat st{};
      // stat follows links, so a linked tool counts. The regular-file test is needed because a
      // folder can pass X_OK too.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        auto argv = tool;
        argv[0] = candidate;
        return argv;
      }
    }
  }
  return std::nullopt;
}

ClipOutcome wait_for_screen_clip(ClipDesktop& desktop, WaitClock& clock, uint64_t start_generation) {
  using Kind = ClipOutcome::Kind;
  auto& generation = snip_cancel_generation();
  // Read before the tool starts, so that a change made right after the start still differs from
  // this value.
  uint64_t sequence = desktop.clipboard_sequence();
  if (auto error = desktop.start_screen_clip()) return {Kind::Error, *error};
  const auto started = clock.now();
  for (;;) {
    clock.sleep_for(kPass);
    // Checked ahead of the time limit and the clipboard, so a cancel seen in this pass wins over
    // both.
    if (generation.load(std::memory_order_seq_cst) != start_generation) return {Kind::Cancelled, {}};
    if (clock.now() - started > kLimit) return {Kind::Error, "timeout"};
    if (desktop.clipboard_sequence() == sequence) continue;
    // The clipboard changed: the image may take a moment to be offered.
    for (int i = 0; i < kReadsPerChange; ++i) {
      if (auto image = desktop.read_clipboard_image()) return {Kind::Image, std::move(*image)};
      clock.sleep_for(kPass);
    }
    // Something else was copied (text, for example): wait for the next change.
    sequence = desktop.clipboard_sequence();
  }
}

asio::awaitable<Answer> snip_system_body(shell::App& app, std::shared_ptr<shell::Call>, std::string) {
  // exchange tests and sets in one step, so two calls arriving together cannot both pass.
  if (snip_busy().exchange(true, std::memory_order_seq_cst)) co_return Answer::reject("busy");
  struct Clear {
    ~Clear() { snip_busy().store(false, std::memory_order_seq_cst); }
  };
  // Held by pointer so it can be released early below; its destructor also frees the flag if the
  // coroutine is left in another way.
  auto clear = std::make_unique<Clear>();
  // Taken before the work is handed over, so a cancel that arrives while it is still queued also
  // ends the capture.
  const uint64_t start = snip_cancel_generation().load(std::memory_order_seq_cst);
  ClipOutcome outcome;
  std::string failure;
  try {
    outcome = co_await asio::co_spawn(
        app.runtime().blocking(),
        [&app, start]() -> asio::awaitable<ClipOutcome> {
          std::string error;
          auto desktop = open_desktop(app, error);
          if (!desktop) co_return ClipOutcome{ClipOutcome::Kind::Error, error};
          co_return wait_for_screen_clip(*desktop, real_clock(), start);
        },
        asio::use_awaitable);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // A page that reacts to the answer with a new capture must not be told "busy".
  clear.reset();  // before the answer goes out
  if (!failure.empty()) co_return Answer::reject(failure);
  switch (outcome.kind) {
    case ClipOutcome::Kind::Image: co_return Answer::raw(std::move(outcome.bytes));
    case ClipOutcome::Kind::Cancelled: co_return Answer::raw(std::string());
    case ClipOutcome::Kind::Error: break;
  }
  co_return Answer::reject(outcome.bytes);
}

}  // namespace quorvel::snip
