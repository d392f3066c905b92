// The clock that the program's polling waits use (start-up, sign-in loopback,
// screen snip), so tests can drive time without sleeping.
#pragma once

#include <chrono>

namespace quorvel {

struct WaitClock {
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds) = 0;
};
// The steady clock and a real sleep.
WaitClock& real_clock();

}  // namespace quorvel
