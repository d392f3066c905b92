// The real clock of the polling waits (see wait_clock.h).
#include "base/wait_clock.h"

#include <thread>

namespace quorvel {

WaitClock& real_clock() {
  struct RealClock final : WaitClock {
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  };
  static RealClock clock;
  return clock;
}

}  // namespace quorvel
