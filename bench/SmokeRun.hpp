// The main of a benchmark whose cases keep their counts small in the smoke
// run (CTest runs every benchmark once with the smallest time per case).
//
//   bool smokeRun = false;   // read by the cases
//   int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv, smokeRun); }
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace benchsupport {

inline int runBenchmarks(int argc, char** argv, bool& smokeRun) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--benchmark_min_time=0.0", 0) == 0) smokeRun = true;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
