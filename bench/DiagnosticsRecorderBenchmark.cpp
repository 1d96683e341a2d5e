// The diagnostics recorder's line (TavrinDiagnosticsRecorder::recordLog: the
// product's category, level and call site made into the bus's log event and
// submitted) against the bus's own record of a prebuilt event, on the
// caller's thread, measured in the same run:
// - with no sink registered, where both must build nothing (aim: at least
//   0.8 of the bus's rate);
// - with one sink registered, which takes each event on the bus's delivery
//   task (aim: at least 0.8).
// Each case reports both rates, "ratio" (the recorder's rate over the
// bus's), the process's CPU per line for both (delivery included) and the
// load average.
// links: tavrin_connectivity
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "bench/ProcessUsage.hpp"
#include "tavrin-connectivity/TavrinDiagnosticsRecorder.hpp"

namespace {

namespace dg = tavrin::diagnostics;
using bench::loadAverage;
using bench::ProcessUsage;
using Clock = std::chrono::steady_clock;
using tavrin::connectivity::TavrinDiagnosticsRecorder;

constexpr int kLines = 200'000;
const std::string kMessage = "[TavrinKit/StreamSession:214 handleFrame()] stream 7 frame 123456 decoded in 3.2 ms";
const std::string kFileID = "TavrinKit/StreamSession.cpp";
const std::string kFunction = "handleFrame()";

/// A sink that takes every event and keeps nothing.
struct IgnoringSink final : quarn::QuarnDiagnosticsSink {
  boost::asio::awaitable<void> recordLog(const quarn::QuarnDiagnosticsLogEvent&) override { co_return; }
};

struct Run {
  double seconds = 0;
  ProcessUsage usage;
};

template <typename F>
Run timed(F line) {
  const auto usageBefore = ProcessUsage::now();
  const auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) line();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Let the bus deliver what was queued, so that its CPU is counted with the run's.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return {seconds, ProcessUsage::now() - usageBefore};
}

void compare(benchmark::State& state, bool withSink) {
  std::shared_ptr<IgnoringSink> sink;
  std::optional<quarn::QuarnDiagnosticsSinkToken> token;
  if (withSink) {
    sink = std::make_shared<IgnoringSink>();
    token = quarn::QuarnDiagnostics::addSink(sink);
  }
  const auto date = platform::foundation::Date::now();
  const quarn::QuarnDiagnosticsLogEvent prebuilt{.date = date,
                                                 .category = quarn::QuarnLogCategory("network"),
                                                 .level = quarn::QuarnLogLevel::info,
                                                 .message = kMessage,
                                                 .fileID = kFileID,
                                                 .line = 214,
                                                 .function = kFunction};
  Run recorder;
  Run bus;
  for (auto _ : state) {
    const auto b = timed([&] { quarn::QuarnDiagnostics::record(prebuilt); });
    const auto r = timed([&] {
      TavrinDiagnosticsRecorder::recordLog(date, dg::TavrinLogCategory::network, dg::TavrinDiagnosticsLogLevel::info,
                                           kMessage, kFileID, 214, kFunction);
    });
    bus.seconds += b.seconds;
    bus.usage += b.usage;
    recorder.seconds += r.seconds;
    recorder.usage += r.usage;
  }
  if (token) quarn::QuarnDiagnostics::removeSink(*token);
  const double lines = static_cast<double>(state.iterations()) * kLines;
  state.counters["recorder_lines_per_s"] = lines / recorder.seconds;
  state.counters["bus_lines_per_s"] = lines / bus.seconds;
  state.counters["ratio"] = bus.seconds / recorder.seconds;
  state.counters["recorder_cpu_ns_per_line"] = 1e9 * recorder.usage.cpuSeconds / lines;
  state.counters["bus_cpu_ns_per_line"] = 1e9 * bus.usage.cpuSeconds / lines;
  state.counters["load_1min"] = loadAverage();
}

void BM_RecorderLineWithoutASink(benchmark::State& state) { compare(state, false); }
void BM_RecorderLineWithOneSink(benchmark::State& state) { compare(state, true); }

BENCHMARK(BM_RecorderLineWithoutASink)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RecorderLineWithOneSink)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
