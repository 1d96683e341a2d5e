// What a stretch of a benchmark cost the whole process: CPU seconds (user
// and system) and voluntary context switches (waits that ended in a
// wake-up), from getrusage; and the machine's one-minute load average, to
// print beside each figure. On a loaded machine a wall-clock ratio swings
// with the neighbours, while the CPU and the wake-ups each operation costs
// stay close to what the code itself does.
//
//   const auto before = bench::ProcessUsage::now();
//   run(count);
//   const auto used = bench::ProcessUsage::now() - before;
//   state.counters["cpu_us_per_op"] = used.cpuMicrosPer(count);
//   state.counters["wakeups_per_op"] = used.wakeUpsPer(count);
//   state.counters["load_average"] = bench::loadAverage();
#pragma once

#include <sys/resource.h>

#include <cstdlib>

namespace bench {

struct ProcessUsage {
  double cpuSeconds = 0;
  double wakeUps = 0;

  /// The process's use so far, every thread included.
  static ProcessUsage now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_nvcsw)};
  }

  friend ProcessUsage operator-(const ProcessUsage& after, const ProcessUsage& before) {
    return {after.cpuSeconds - before.cpuSeconds, after.wakeUps - before.wakeUps};
  }
  friend ProcessUsage operator+(const ProcessUsage& a, const ProcessUsage& b) {
    return {a.cpuSeconds + b.cpuSeconds, a.wakeUps + b.wakeUps};
  }
  ProcessUsage& operator+=(const ProcessUsage& other) {
    cpuSeconds += other.cpuSeconds;
    wakeUps += other.wakeUps;
    return *this;
  }

  /// Microseconds of CPU per one of `operations` (0 for none).
  [[nodiscard]] double cpuMicrosPer(double operations) const {
    return operations > 0 ? cpuSeconds * 1e6 / operations : 0;
  }
  /// Wake-ups per one of `operations` (0 for none).
  [[nodiscard]] double wakeUpsPer(double operations) const { return operations > 0 ? wakeUps / operations : 0; }
};

/// The usage of operations measured one at a time, summed.
///
///   bench::UsageTally probe;
///   for (...) { const auto before = bench::ProcessUsage::now(); work(); probe.add(before); }
///   state.counters["probe_cpu_us"] = probe.cpuMicrosecondsPerOperation();
class UsageTally {
 public:
  /// Adds what the process used since `before`, as one operation.
  void add(const ProcessUsage& before) {
    used_ += ProcessUsage::now() - before;
    ++operations_;
  }
  [[nodiscard]] double cpuMicrosecondsPerOperation() const { return used_.cpuMicrosPer(operations_); }
  [[nodiscard]] double wakeUpsPerOperation() const { return used_.wakeUpsPer(operations_); }

 private:
  ProcessUsage used_;
  int operations_ = 0;
};

/// The one-minute load average, or -1 where it cannot be read.
inline double loadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace bench
