// The command line and the loop shared by the deterministic fuzz drivers:
// "--seconds S" (default 3), "--iterations N" (instead of a time) and
// "--seed X" pick how long and what to run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

struct FuzzRun {
  double seconds = 3;
  uint64_t iterations = 0;
  uint64_t seed = 0;
};

inline FuzzRun parse_fuzz_args(int argc, char** argv, uint64_t default_seed) {
  FuzzRun run;
  run.seed = default_seed;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") run.seconds = std::atof(argv[i + 1]);
    else if (a == "--iterations") run.iterations = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--seed") run.seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  return run;
}

// Calls step(n) for n = 0, 1, ... until the count or the time is reached;
// the exit status of the driver: 1 as soon as a step fails, else 0 after
// printing how many inputs ran.
template <class Step>
int run_fuzz(const char* name, const FuzzRun& run, Step step) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(run.seconds);
  uint64_t done = 0;
  while (run.iterations ? done < run.iterations : std::chrono::steady_clock::now() < end) {
    if (!step(done)) return 1;
    ++done;
  }
  std::printf("%s: %llu inputs, seed %llu\n", name, static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(run.seed));
  return 0;
}
