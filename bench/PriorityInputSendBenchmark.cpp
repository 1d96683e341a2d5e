// Priority input sends against what they cannot avoid, each measured in the
// same run:
// - 64-byte sends, from the call to the frame's arrival at the transport, as
//   a rate beside a raw AES-GCM seal of 64 bytes (at least 0.5 of it);
// - the delay from a send call to the transport's hand-off, at the 99th
//   percentile, with the machine otherwise idle (at most 50 us) and while
//   eight threads verify session hellos (at most 200 us), with the median;
// beside each, the process's CPU or wake-ups per send and the load average.
// links: Quarn_session platform_crypto
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/session/QuarnPriorityInputEndpoint.hpp"
#include "Quarn/session/QuarnSessionHelloValidator.hpp"
#include "Quarn/session/tests/SessionSecurityPair.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/SymmetricKey.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarn;
namespace fd = platform::foundation;
namespace crypto = platform::crypto;

constexpr std::size_t kPayloadSize = 64;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds per raw 64-byte AES-GCM seal, the best of a few passes.
double sealSeconds() {
  const auto key = crypto::SymmetricKey::random(256);
  const fd::Bytes plain(kPayloadSize, 0x5a);
  constexpr int kCount = 100'000;
  double best = 1e9;
  for (int pass = 0; pass < 5; ++pass) {
    auto start = Clock::now();
    for (int i = 0; i < kCount; ++i) {
      auto box = crypto::AESGCM::seal(plain, key);
      benchmark::DoNotOptimize(box);
    }
    best = std::min(best, secondsSince(start) / kCount);
  }
  return best;
}

// A transport that takes every frame at once and notes when each arrived.
struct Transport {
  std::atomic<std::size_t> arrived{0};
  std::vector<Clock::time_point> arrivals;

  explicit Transport(std::size_t capacity) : arrivals(capacity) {}

  QuarnPriorityInputEndpoint::SendFrame sendFrame() {
    return [this](fd::Bytes frame, QuarnQueuedUnreliableSendProfile,
                  QuarnQueuedUnreliableSendCompletion done) -> boost::asio::awaitable<void> {
      benchmark::DoNotOptimize(frame.data());
      const std::size_t index = arrived.load(std::memory_order_relaxed);
      if (index < arrivals.size()) arrivals[index] = Clock::now();
      arrived.store(index + 1, std::memory_order_release);
      done(nullptr);
      co_return;
    };
  }
  static QuarnPriorityInputEndpoint::ReceiveFrame noReceive() {
    return [](std::size_t) -> boost::asio::awaitable<fd::Bytes> { throw std::runtime_error("send only"); };
  }
};

struct Lane {
  sessiontesting::SessionSecurityPair pair;
  Transport transport;
  QuarnPriorityInputEndpoint endpoint;

  explicit Lane(std::size_t capacity)
      : transport(capacity), endpoint(pair.initiator(), transport.sendFrame(), Transport::noReceive(), nullptr) {}

  void waitFor(std::size_t count) const {
    while (transport.arrived.load(std::memory_order_acquire) < count) std::this_thread::yield();
  }
};

struct Rate {
  double perSecond = 0;
  bench::ProcessUsage usage;
};

// Sends per second, call to arrival, with fewer frames outstanding than the
// queue to the transport holds, and what they cost the process.
Rate sendRate(int count) {
  Lane lane(0);
  const fd::Bytes payload(kPayloadSize, 0x21);
  constexpr int kOutstanding = 512;
  const auto before = bench::ProcessUsage::now();
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (i >= kOutstanding) lane.waitFor(static_cast<std::size_t>(i - kOutstanding));
    lane.endpoint.sendRealtime(payload, [](std::exception_ptr error) {
      if (error) std::abort();
    });
  }
  lane.waitFor(static_cast<std::size_t>(count));
  return {count / secondsSince(start), bench::ProcessUsage::now() - before};
}

struct Delays {
  double median = 0;
  double p99 = 0;
  bench::ProcessUsage usage;
};

// The median and 99th percentile, in seconds, of call-to-transport delays
// of sends spaced apart so that each finds the lane idle, and the process's
// waits that ended in a wake-up meanwhile (the caller's pauses yield, which
// counts as no such wait).
Delays callToTransport(int count) {
  Lane lane(static_cast<std::size_t>(count));
  const fd::Bytes payload(kPayloadSize, 0x21);
  std::vector<Clock::time_point> calls(static_cast<std::size_t>(count));
  bench::ProcessUsage usage;
  const auto before = bench::ProcessUsage::now();
  for (int i = 0; i < count; ++i) {
    const auto pause = Clock::now() + std::chrono::microseconds(100);
    while (Clock::now() < pause) std::this_thread::yield();
    calls[i] = Clock::now();
    lane.endpoint.sendRealtime(payload, [](std::exception_ptr) {});
  }
  lane.waitFor(static_cast<std::size_t>(count));
  usage = bench::ProcessUsage::now() - before;
  std::vector<double> delays;
  for (int i = 0; i < count; ++i)
    delays.push_back(std::chrono::duration<double>(lane.transport.arrivals[i] - calls[i]).count());
  std::sort(delays.begin(), delays.end());
  return {delays[delays.size() / 2], delays[delays.size() * 99 / 100], usage};
}

// Threads that validate session hellos (signature verification dominates)
// until stopped.
class HelloVerifiers {
 public:
  explicit HelloVerifiers(int threads) {
    auto identity = QuarnIdentityManager::inMemory();
    const auto deviceID = fd::UUID::random();
    QuarnPeerAdvertisement advertisement(3, deviceID, std::string("kid"), DeviceType::iPad);
    const auto hello = QuarnSessionHelloValidator::makeSignedHello(
        QuarnSessionHelloRequest(deviceID, "Load", DeviceType::iPad, advertisement, {"quarn.streams.v1"}, std::nullopt),
        *identity);
    payload_ = QuarnSessionHelloValidator::canonicalPayloadData(QuarnCanonicalHelloPayload::of(hello));
    signature_ = hello.identity().signature;
    publicKey_ = hello.identity().publicKey;
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
          bool verified = QuarnIdentityManager::verify(signature_, payload_, publicKey_);
          benchmark::DoNotOptimize(verified);
          verifications_.fetch_add(1, std::memory_order_relaxed);
        }
      });
    while (verifications_.load() < static_cast<std::uint64_t>(threads)) std::this_thread::yield();
  }
  ~HelloVerifiers() {
    stop_.store(true);
    for (auto& thread : threads_) thread.join();
  }

 private:
  fd::Bytes payload_;
  fd::Bytes signature_;
  fd::Bytes publicKey_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> verifications_{0};
  std::vector<std::thread> threads_;
};

void BM_PrioritySendAgainstAesGcmSeal(benchmark::State& state) {
  for (auto _ : state) {
    // The reference is measured between the passes, so that a machine whose
    // load changes during the run weighs on both sides alike.
    constexpr int kCount = 100'000;
    double sealRate = 0;
    Rate best;
    for (int pass = 0; pass < 3; ++pass) {
      sealRate = std::max(sealRate, 1.0 / sealSeconds());
      auto rate = sendRate(kCount);
      if (rate.perSecond > best.perSecond) best = rate;
    }
    state.counters["seal_per_s"] = sealRate;
    state.counters["send_per_s"] = best.perSecond;
    state.counters["cpu_us_per_send"] = best.usage.cpuMicrosPer(kCount);
    state.counters["wakeups_per_send"] = best.usage.wakeUpsPer(kCount);
    state.counters["load_average"] = bench::loadAverage();
    state.counters["ratio"] = best.perSecond / sealRate;
    state.counters["ratio_limit_min"] = 0.5;
  }
}

void BM_PrioritySendCallToTransportP99(benchmark::State& state) {
  constexpr int kCount = 5'000;
  const int verifiers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Delays delays;
    {
      std::unique_ptr<HelloVerifiers> load;
      if (verifiers > 0) load = std::make_unique<HelloVerifiers>(verifiers);
      delays = callToTransport(kCount);
    }
    state.counters["median_us"] = delays.median * 1e6;
    state.counters["p99_us"] = delays.p99 * 1e6;
    state.counters["p99_limit_max_us"] = verifiers > 0 ? 200 : 50;
    state.counters["wakeups_per_send"] = delays.usage.wakeUpsPer(kCount);
    state.counters["load_average"] = bench::loadAverage();
  }
}

}  // namespace

BENCHMARK(BM_PrioritySendAgainstAesGcmSeal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrioritySendCallToTransportP99)
    ->ArgName("verifying_threads")
    ->Arg(0)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
