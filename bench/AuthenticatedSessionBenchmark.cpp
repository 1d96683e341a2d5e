// Authenticated sessions against what they cannot avoid, each measured in
// the same run:
// - queued unreliable batches of 32 x 1,200 bytes on an encrypted stream,
//   through the session's batch path to a transport that takes them at once,
//   as items per second beside raw AES-GCM seals of 1 KiB (at least 0.6);
// - whole handshakes (signed hellos, trust, key agreement, key confirmation)
//   between two sessions over in-memory transports, 1, 4 and 8 at a time,
//   with the share of their CPU time that the signatures, verifications and
//   key agreements take (at least half).
// links: Quarn_session platform_crypto test_support
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnReplayProtector.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/tests/InMemorySessionTransport.hpp"
#include "Quarn/session/tests/SessionSecurityPair.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/crypto/SymmetricKey.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarn;
namespace fd = platform::foundation;
namespace pc = platform::concurrency;
namespace crypto = platform::crypto;
using boost::asio::awaitable;
using sessiontesting::InMemorySessionTransport;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class TrustEveryone final : public QuarnTrustProvider {
 public:
  awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity) override { co_return QuarnTrustDecision::trusted(); }
  awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(fd::UUID) override { co_return; }
};

struct Pair {
  std::shared_ptr<InMemorySessionTransport> initiatorTransport;
  std::shared_ptr<QuarnAuthenticatedSession> initiator;
  std::shared_ptr<QuarnAuthenticatedSession> receiver;
};

std::shared_ptr<QuarnIdentityManager> identity() {
  static auto shared = QuarnIdentityManager::inMemory();
  return shared;
}

Pair makePair() {
  auto [a, b] = InMemorySessionTransport::makePair(QuarnSessionReceiveSemantics::singleLane);
  QuarnAuthenticatedSession::Configuration configuration{.role = QuarnSessionRole::initiator};
  Pair pair{a, QuarnAuthenticatedSession::make(QuarnTransportKind::tcp, a->factory(), nullptr, configuration), nullptr};
  configuration.role = QuarnSessionRole::receiver;
  pair.receiver = QuarnAuthenticatedSession::make(QuarnTransportKind::tcp, b->factory(), nullptr, configuration);
  return pair;
}

awaitable<void> handshake(Pair pair, std::shared_ptr<QuarnReplayProtector> replay) {
  QuarnPeerAdvertisement advertisement(3, fd::UUID::random(), std::string("key"), DeviceType::mac);
  QuarnSessionHelloRequest request(fd::UUID::random(), "Bench", DeviceType::mac, advertisement,
                                   QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  QuarnAuthenticatedSession::StartParameters parameters{.localHello = request,
                                                        .identityManager = identity(),
                                                        .trustProvider = std::make_shared<TrustEveryone>(),
                                                        .helloValidator = QuarnSessionHelloValidator(replay)};
  auto receiver = pair.receiver;
  auto receiverStart = [receiver, parameters]() -> awaitable<void> { (void)co_await receiver->start(parameters); };
  auto task = pc::Task<void>::spawn(std::move(receiverStart));
  (void)co_await pair.initiator->start(parameters);
  co_await task.value();
}

void BM_QueuedBatchesAgainstAesGcmRecords(benchmark::State& state) {
  constexpr int kBatch = 32;
  constexpr std::size_t kItemBytes = 1'200;
  constexpr int kBatches = 2'000;
  for (auto _ : state) {
    // 1 KiB AES-GCM records per second, the best of a few passes.
    const auto key = crypto::SymmetricKey::random(256);
    const fd::Bytes record(1'024, 0x5a);
    double sealSeconds = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
      auto start = Clock::now();
      for (int i = 0; i < 50'000; ++i) {
        auto box = crypto::AESGCM::seal(record, key);
        benchmark::DoNotOptimize(box);
      }
      sealSeconds = std::min(sealSeconds, secondsSince(start) / 50'000);
    }
    auto pair = makePair();
    auto replay = std::make_shared<QuarnReplayProtector>(60'000, 4'096, 128);
    testsupport::runAwaitable(handshake(pair, replay));
    pair.initiatorTransport->discardQueuedUnreliable();
    auto stream = testsupport::runAwaitable(pair.initiator->openStream("media"));
    auto completed = std::make_shared<std::atomic<int>>(0);
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
      completed->store(0);
      auto send = [stream, completed]() -> awaitable<void> {
        for (int b = 0; b < kBatches; ++b) {
          std::vector<QuarnQueuedUnreliableBatchItem> items;
          items.reserve(kBatch);
          for (int i = 0; i < kBatch; ++i)
            items.push_back({fd::Bytes(kItemBytes, 0x33), QuarnQueuedUnreliableSendOptions::none(),
                             [completed](std::exception_ptr) { completed->fetch_add(1); }});
          co_await stream->sendUnreliableQueuedBatch(std::move(items),
                                                     QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplaySingleLane);
        }
      };
      auto start = Clock::now();
      testsupport::runAwaitable(send());
      testsupport::eventually([&] { return completed->load() == kBatch * kBatches; });
      best = std::max(best, kBatch * kBatches / secondsSince(start));
    }
    testsupport::runAwaitable(pair.initiator->cancel());
    testsupport::runAwaitable(pair.receiver->cancel());
    state.counters["record_seals_per_s"] = 1.0 / sealSeconds;
    state.counters["batch_items_per_s"] = best;
    state.counters["ratio"] = best * sealSeconds;
    state.counters["ratio_limit_min"] = 0.6;
  }
}

// CPU seconds of one handshake's cryptography through the same calls the
// session makes, without the session: per side the signed hello (a new
// ephemeral key and a signature), the peer hello's validation (its
// signature verified) and the key schedule (a key agreement).
double cryptoSecondsPerHandshake() {
  QuarnPeerAdvertisement advertisement(3, fd::UUID::random(), std::string("key"), DeviceType::mac);
  QuarnSessionHelloRequest request(fd::UUID::random(), "Bench", DeviceType::mac, advertisement,
                                   QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  QuarnSessionHelloValidator validator(std::make_shared<QuarnReplayProtector>(60'000, 1'000'000, 128));
  constexpr int kRounds = 200;
  const double start = cpuSeconds();
  for (int i = 0; i < kRounds; ++i) {
    auto a = QuarnSessionHelloValidator::makePreparedSignedHello(request, *identity());
    auto b = QuarnSessionHelloValidator::makePreparedSignedHello(request, *identity());
    benchmark::DoNotOptimize(validator.validateDetailedNow(a.hello, "bench"));
    benchmark::DoNotOptimize(validator.validateDetailedNow(b.hello, "bench"));
    QuarnSessionSecurityContext initiator(QuarnSessionRole::initiator, a.hello, b.hello, a.ephemeralPrivateKey,
                                          QuarnSessionCipherMode::sequencedV2);
    QuarnSessionSecurityContext receiver(QuarnSessionRole::receiver, b.hello, a.hello, b.ephemeralPrivateKey,
                                         QuarnSessionCipherMode::sequencedV2);
    benchmark::DoNotOptimize(initiator);
    benchmark::DoNotOptimize(receiver);
  }
  return (cpuSeconds() - start) / kRounds;
}

void BM_HandshakesPerSecond(benchmark::State& state) {
  const int concurrent = static_cast<int>(state.range(0));
  constexpr int kRounds = 40;
  for (auto _ : state) {
    auto replay = std::make_shared<QuarnReplayProtector>(60'000, 1'000'000, 128);
    const double cryptoSeconds = cryptoSecondsPerHandshake();
    const double cpuStart = cpuSeconds();
    auto start = Clock::now();
    int done = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<pc::Task<void>> tasks;
      std::vector<Pair> pairs;
      for (int i = 0; i < concurrent; ++i) {
        pairs.push_back(makePair());
        tasks.push_back(pc::Task<void>::spawn(handshake(pairs.back(), replay)));
      }
      for (auto& task : tasks) {
        auto wait = [task]() -> awaitable<void> { co_await task.value(); };
        testsupport::runAwaitable(wait());
        ++done;
      }
      for (auto& pair : pairs) {
        testsupport::runAwaitable(pair.initiator->cancel());
        testsupport::runAwaitable(pair.receiver->cancel());
      }
    }
    const double elapsed = secondsSince(start);
    const double cpuPerHandshake = (cpuSeconds() - cpuStart) / done;
    state.counters["handshakes_per_s"] = done / elapsed;
    state.counters["crypto_share_of_cpu"] = cryptoSeconds / cpuPerHandshake;
    state.counters["crypto_share_limit_min"] = 0.5;
  }
}

}  // namespace

BENCHMARK(BM_QueuedBatchesAgainstAesGcmRecords)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandshakesPerSecond)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
