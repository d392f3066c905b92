#pragma once
// The watch state as the IDLE tests compare it, shared by the watcher's tests
// (idle_test.cpp) and the command face's (mail/commands_test.cpp).
#include <cstdint>
#include <optional>
#include <string>

#include "mail/imap/idle.h"

namespace watchtest {

inline quorvel::mail::WatchStatus status(bool active, std::optional<bool> supported, std::optional<std::string> error,
                                         uint64_t pushes) {
  return quorvel::mail::WatchStatus{active, supported, std::move(error), pushes};
}

}  // namespace watchtest
