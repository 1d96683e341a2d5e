// A 256 MiB file through the product transfer adapter against the same file
// through the Quarn transfer engine directly, file source to file sink, each
// over its own encrypted session (event-loop backend, framed tcp on
// 127.0.0.1), measured in the same run from the offer until the receiver's
// terminal progress (aim: at least 0.97 of the direct rate); the two take
// turns going first, each after a sync. Reports both
// rates in MiB/s and "ratio", the adapter's over the engine's.
// links: tavrin_connectivity Quarn test_support quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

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

struct Fixture {
  testsupport::TemporaryDirectory directory{"transfer-adapter-bench"};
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
  return std::chrono::duration<double>(Clock::now() - start).count();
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
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FileThroughTheAdapter256MiB(benchmark::State& state) {
  double adapterSeconds = 0;
  double directSeconds = 0;
  try {
    // The second of two runs used to pay for the writeback of the first
    // one's 256 MiB: each run starts with nothing dirty, and the two
    // alternate which goes first.
    bool adapterFirst = false;
    for (auto _ : state) {
      ::sync();
      const double first = adapterFirst ? throughAdapter() : direct();
      ::sync();
      const double second = adapterFirst ? direct() : throughAdapter();
      adapterSeconds += adapterFirst ? first : second;
      directSeconds += adapterFirst ? second : first;
      adapterFirst = !adapterFirst;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const double mebibytes = static_cast<double>(state.iterations()) * fileBytes / (1024.0 * 1024.0);
  state.counters["adapter_MiB_per_s"] = mebibytes / adapterSeconds;
  state.counters["direct_MiB_per_s"] = mebibytes / directSeconds;
  state.counters["ratio"] = directSeconds / adapterSeconds;
}

BENCHMARK(BM_FileThroughTheAdapter256MiB)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
