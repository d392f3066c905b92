#pragma once
// Single instance per user and data folder: a lock file and a socket in the
// runtime folder. A second start hands its arguments to the first copy and ends.
#include <string>

namespace quorvel::shell {
class App;
// True when this process is the first copy (it then listens for later starts);
// false when a running copy took over this start.
bool acquire_single_instance(App& app, const std::string& key);
}  // namespace quorvel::shell
