// The log recorder against plain write(): lines per second through the
// recorder (intake, formatting, batching, files, size checks, up to a
// completed flush) beside write() of the same bytes in 16 KiB batches with
// an fdatasync() every 64 KiB and at the end, the durability the recorder
// gives, at 1 and at 100 streams, with their ratio beside its limit (at
// least 0.5). Also
// the p99 of one log call on the caller's thread beside the p99 of one
// 16 KiB write(), the limit being that a log call never waits for the disk.
// links: TavrinKit test_support
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "TavrinKit/TavrinLogRecorder.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using tavrin::kit::TavrinLogger;
using tavrin::kit::TavrinLogRecorder;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 200'000;
const std::string kMessage =
    "[TavrinKit/StreamSession:214 handleFrame()] stream 7 frame 123456 decoded in 3.2 ms, queue depth 2";

TavrinLogRecorder::Configuration benchConfiguration() {
  // Limits above the volume written, so that the figure is the write path's.
  auto configuration = TavrinLogRecorder::Configuration::host();
  configuration.maxLogBytes = std::int64_t{1} << 32;
  configuration.maxStreamLogBytes = std::int64_t{1} << 32;
  return configuration;
}

TavrinLogger::StreamLogEvent streamLine(std::uint16_t id) {
  TavrinLogger::StreamLogEvent e;
  e.date = platform::foundation::Date::now();
  e.streamID = id;
  e.message = kMessage;
  return e;
}

std::size_t lineBytes() { return TavrinLogRecorder::logLine(platform::foundation::Date::now(), "stream", "info", kMessage).size(); }

// Lines per second written with write() in 16 KiB batches, each file
// synchronised once 64 KiB have been written since its last sync, and at the end.
double rawLinesPerSecond(const std::filesystem::path& directory, int streams) {
  const std::string line = TavrinLogRecorder::logLine(platform::foundation::Date::now(), "stream", "info", kMessage);
  std::vector<int> fds;
  for (int s = 0; s < streams; ++s) {
    fds.push_back(::open((directory / ("raw-" + std::to_string(s) + ".log")).c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
  std::vector<std::string> buffers(streams);
  std::vector<std::size_t> unsynced(streams);
  const auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) {
    const int s = i % streams;
    auto& buffer = buffers[s];
    buffer += line;
    if (buffer.size() >= 16'384) {
      benchmark::DoNotOptimize(::write(fds[s], buffer.data(), buffer.size()));
      unsynced[s] += buffer.size();
      buffer.clear();
      if (unsynced[s] >= 65'536) {
        benchmark::DoNotOptimize(::fdatasync(fds[s]));
        unsynced[s] = 0;
      }
    }
  }
  for (int s = 0; s < streams; ++s) {
    if (!buffers[s].empty()) benchmark::DoNotOptimize(::write(fds[s], buffers[s].data(), buffers[s].size()));
    benchmark::DoNotOptimize(::fdatasync(fds[s]));
    ::close(fds[s]);
  }
  return kLines / std::chrono::duration<double>(Clock::now() - start).count();
}

double recorderLinesPerSecond(const std::filesystem::path& directory, int streams) {
  auto recorder = TavrinLogRecorder::create(benchConfiguration(), {.baseDirectory = directory});
  testsupport::runAwaitable(recorder->activate());
  std::vector<TavrinLogger::StreamLogEvent> events;
  for (int s = 0; s < streams; ++s) events.push_back(streamLine(static_cast<std::uint16_t>(s + 1)));
  const auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) recorder->record(events[i % streams]);
  testsupport::runAwaitable(recorder->flush());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  TavrinLogger::setStreamLogSink(nullptr);
  quarn::QuarnDiagnostics::removeAllSinks();
  return kLines / seconds;
}

void BM_LogRecorderAgainstWrite(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testsupport::TemporaryDirectory directory("log-recorder-bench");
    const double raw = rawLinesPerSecond(directory.path(), streams);
    const double recorder = recorderLinesPerSecond(directory.path(), streams);
    state.counters["streams"] = streams;
    state.counters["raw_lines_per_s"] = raw;
    state.counters["recorder_lines_per_s"] = recorder;
    state.counters["ratio"] = recorder / raw;
    state.counters["ratio_limit_min"] = 0.5;
    state.counters["line_bytes"] = static_cast<double>(lineBytes());
  }
}
BENCHMARK(BM_LogRecorderAgainstWrite)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

double p99(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() * 99 / 100];
}

void BM_LogCallLatency(benchmark::State& state) {
  for (auto _ : state) {
    testsupport::TemporaryDirectory directory("log-recorder-bench");
    auto recorder = TavrinLogRecorder::create(benchConfiguration(), {.baseDirectory = directory.path()});
    testsupport::runAwaitable(recorder->activate());
    quarn::QuarnDiagnosticsLogEvent event;
    event.date = platform::foundation::Date::now();
    event.category = quarn::QuarnLogCategory("host");
    event.level = quarn::QuarnLogLevel::error;
    event.message = kMessage;
    std::vector<double> calls;
    calls.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      const auto start = Clock::now();
      recorder->recordLogEvent(event);
      calls.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    testsupport::runAwaitable(recorder->flush());

    const std::string batch(16'384, 'w');
    const int fd = ::open((directory / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<double> writes;
    for (int i = 0; i < 2'000; ++i) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(::write(fd, batch.data(), batch.size()));
      writes.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    ::close(fd);
    state.counters["log_call_p99_ns"] = p99(calls);
    state.counters["write_16KiB_p99_ns_limit_max"] = p99(writes);
    TavrinLogger::setStreamLogSink(nullptr);
    quarn::QuarnDiagnostics::removeAllSinks();
  }
}
BENCHMARK(BM_LogCallLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
