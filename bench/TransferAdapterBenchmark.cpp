// A 256 MiB file through the product transfer adapter against the same file
// through the Quarn transfer engine directly, file source to file sink, each
// over its own encrypted session (event-loop backend, framed tcp on
// 127.0.0.1), measured in the same run from the offer until the receiver's
// terminal progress (aim: at least 0.97 of the direct rate). Both sides use
// the same file sink and keep their files on tmpfs (/dev/shm) where there is
// one, so that no run pays for the writeback of another's 256 MiB; each
// side runs once unmeasured first; then the two take turns, the one going
// first alternating from pair to pair, and "ratio" is the median of the
// pairs' ratios (the adapter's rate over the engine's), printed beside the
// median rates, the CPU and wake-ups of the whole process per MiB, and the
// load average.
// links: tavrin_connectivity Quarn test_support quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ProcessUsage.hpp"

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "tavrin-connectivity/TavrinTransferEngine.hpp"
#include "test-support/TestSupport.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = platform::foundation;
namespace tc = tavrin::connectivity;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;
using Pair = quarn::testing::QuarnLoopbackSessionPair;
using testsupport::runAwaitable;

constexpr std::uint64_t fileBytes = 256ull * 1024 * 1024;
constexpr auto limit = std::chrono::seconds(300);
constexpr int measuredPairs = 5;

/// The files' directory: one of its own on tmpfs where there is one, else the temporary directory.
fs::path filesDirectory(const testsupport::TemporaryDirectory& fallback) {
  if (!fs::exists("/dev/shm")) return fallback.path();
  auto directory = fs::path("/dev/shm") / ("transfer-adapter-bench-" + std::to_string(::getpid()));
  fs::create_directories(directory);
  return directory;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Fixture {
  testsupport::TemporaryDirectory temporary{"transfer-adapter-bench"};
  fs::path directory = filesDirectory(temporary);
  fs::path source = directory / "source.bin";
  Pair directPair;
  Pair adapterPair;
  std::shared_ptr<quarn::QuarnTransferEngine> directSender;
  std::shared_ptr<quarn::QuarnTransferEngine> directReceiver;
  std::unique_ptr<tc::TavrinTransferEngine> adapterSender;
  std::unique_ptr<tc::TavrinTransferEngine> adapterReceiver;

  Fixture() {
    {
      std::ofstream out(source, std::ios::binary);
      std::vector<char> block(1024 * 1024);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
      for (std::uint64_t written = 0; written < fileBytes; written += block.size())
        out.write(block.data(), block.size());
    }
    auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
    directPair = Pair::connectReady(backend, quarn::networking::QuarnTransportKind::tcp);
    adapterPair = Pair::connectReady(backend, quarn::networking::QuarnTransportKind::tcp);
    directSender = quarn::QuarnTransferEngine::make(directPair.initiator,
                                                    quarn::QuarnTransferConfiguration::defaultConfiguration());
    directReceiver = quarn::QuarnTransferEngine::make(directPair.receiver,
                                                      quarn::QuarnTransferConfiguration::defaultConfiguration());
    adapterSender = std::make_unique<tc::TavrinTransferEngine>(adapterPair.initiator);
    adapterReceiver = std::make_unique<tc::TavrinTransferEngine>(adapterPair.receiver);
  }
  ~Fixture() {
    directPair.cancel();
    adapterPair.cancel();
    std::error_code ignored;
    if (directory != temporary.path()) fs::remove_all(directory, ignored);
  }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

double direct() {
  auto& f = fixture();
  const auto destination = f.directory / "direct.bin";
  fs::remove(destination);
  const auto start = Clock::now();
  auto body = [&f, destination]() -> awaitable<quarn::QuarnTransferState> {
    auto source = co_await quarn::QuarnFileTransferSource::open(f.source);
    auto offer = quarn::QuarnTransferOffer::make(pf::UUID::random(), "source.bin", source->byteLength(), std::nullopt,
                                                 std::nullopt, {});
    auto outgoing = co_await f.directSender->offerTransfer(offer, source);
    auto incomingTransfers = f.directReceiver->incomingTransfers();
    auto incoming = co_await incomingTransfers.next();
    if (!incoming) throw std::runtime_error("no incoming transfer");
    auto progress = (*incoming)->progressEvents();
    auto sink = co_await quarn::QuarnFileTransferSink::open(destination);
    co_await (*incoming)->accept(sink, 0);
    quarn::QuarnTransferState state = quarn::QuarnTransferState::offered;
    while (auto event = co_await progress.next()) {
      state = event->state;
      if (quarn::isTerminal(state)) break;
    }
    co_return state;
  };
  if (runAwaitable(body(), limit) != quarn::QuarnTransferState::completed)
    throw std::runtime_error("the direct transfer did not complete");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(destination);
  return seconds;
}

double throughAdapter() {
  auto& f = fixture();
  const auto destination = f.directory / "adapter.bin";
  fs::remove(destination);
  const auto start = Clock::now();
  auto body = [&f, destination]() -> awaitable<tc::TavrinTransferState> {
    auto outgoing = co_await f.adapterSender->offerFileTransfer(f.source);
    auto incoming = co_await f.adapterReceiver->incomingTransfers().next();
    if (!incoming) throw std::runtime_error("no incoming transfer");
    co_await (*incoming)->acceptFileTransfer(destination);
    auto last = co_await tc::TavrinTransferProgress::terminalProgress((*incoming)->progressEvents());
    co_return last ? last->state : tc::TavrinTransferState::failed;
  };
  if (runAwaitable(body(), limit) != tc::TavrinTransferState::completed)
    throw std::runtime_error("the adapter's transfer did not complete");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(destination);
  return seconds;
}

/// One measured run: its seconds, with the CPU and wake-ups of the whole process.
struct Run {
  double seconds = 0;
  bench::ProcessUsage usage;
};

template <typename F>
Run measured(F&& run) {
  const auto before = bench::ProcessUsage::now();
  const double seconds = run();
  return {seconds, bench::ProcessUsage::now() - before};
}

void BM_FileThroughTheAdapter256MiB(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> ratios, adapterRates, directRates, adapterCPU, directCPU, adapterWakeUps, directWakeUps;
    try {
      // Unmeasured: the first run of each pays for the sessions' and the
      // allocator's first growth, and for the source's first read.
      (void)direct();
      (void)throughAdapter();
      for (int pair = 0; pair < measuredPairs; ++pair) {
        const bool adapterFirst = pair % 2 == 1;
        Run adapter, engine;
        if (adapterFirst) {
          adapter = measured(throughAdapter);
          engine = measured(direct);
        } else {
          engine = measured(direct);
          adapter = measured(throughAdapter);
        }
        ratios.push_back(engine.seconds / adapter.seconds);
        adapterRates.push_back(static_cast<double>(fileBytes) / (1024.0 * 1024.0) / adapter.seconds);
        directRates.push_back(static_cast<double>(fileBytes) / (1024.0 * 1024.0) / engine.seconds);
        adapterCPU.push_back(adapter.usage.cpuSeconds * 1e6 / 256);
        directCPU.push_back(engine.usage.cpuSeconds * 1e6 / 256);
        adapterWakeUps.push_back(adapter.usage.wakeUps / 256);
        directWakeUps.push_back(engine.usage.wakeUps / 256);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    state.counters["adapter_MiB_per_s"] = median(adapterRates);
    state.counters["direct_MiB_per_s"] = median(directRates);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_limit_min"] = 0.97;
    state.counters["ratio_lowest"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_highest"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["adapter_cpu_us_per_MiB"] = median(adapterCPU);
    state.counters["direct_cpu_us_per_MiB"] = median(directCPU);
    state.counters["adapter_wake_ups_per_MiB"] = median(adapterWakeUps);
    state.counters["direct_wake_ups_per_MiB"] = median(directWakeUps);
    state.counters["load_average"] = bench::loadAverage();
  }
}

BENCHMARK(BM_FileThroughTheAdapter256MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
