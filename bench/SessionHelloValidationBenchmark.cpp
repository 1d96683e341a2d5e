// The cost of validating a received session hello, set against the bare
// ECDSA verification of the same canonical bytes that it cannot avoid, each
// measured in the same run on one thread:
// - with a replay protector that has room: at least 0.85 of the verification rate;
// - with the protector full, so that every hello first makes room by
//   forgetting a nonce that left the window: at least 0.8.
// Both sides are timed on the thread's own CPU clock, interleaved pass by
// pass, so that a loaded machine slows both alike.
// links: Quarn_session
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnReplayProtector.hpp"
#include "Quarn/session/QuarnSessionHelloValidator.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;

constexpr int kHellos = 400;
constexpr int kPasses = 5;
constexpr std::int64_t kSkewMs = QuarnSessionHelloValidator::sharedReplayAllowedClockSkewMs;
constexpr std::int64_t kEntries = QuarnSessionHelloValidator::sharedReplayMaxEntries;

// CPU seconds of the calling thread.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

QuarnSessionHelloRequest request(int i) {
  const auto deviceID = fd::UUID::random();
  QuarnPeerAdvertisement advertisement(3, deviceID, std::string("kid"), DeviceType::iPad, std::string("iPad14,1"),
                                       std::nullopt, std::nullopt, std::string("ipad.local"),
                                       {QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 9000,
                                                                          QuarnDirectPathKind::wifi)},
                                       QuarnMetadata{{"role", "client"}, {"slot", std::to_string(i)}});
  return QuarnSessionHelloRequest(deviceID, "Ann\xE2\x80\x99s iPad " + std::to_string(i), DeviceType::iPad,
                                  std::move(advertisement),
                                  {"quarn.streams.v1", "quarn.handshake.v1", "quarn.priority-input.v1"},
                                  std::string("account-1"));
}

// Signed hellos, each with a nonce of its own, from a few devices.
struct Hellos {
  std::vector<QuarnSessionHello> hellos;
  std::int64_t newestTimestampMs = 0;

  Hellos() {
    std::vector<std::shared_ptr<QuarnIdentityManager>> devices;
    for (int d = 0; d < 8; ++d) devices.push_back(QuarnIdentityManager::inMemory());
    for (int i = 0; i < kHellos; ++i) {
      hellos.push_back(QuarnSessionHelloValidator::makeSignedHello(request(i), *devices[i % devices.size()]));
      newestTimestampMs = std::max(newestTimestampMs, hellos.back().identity().timestampMs);
    }
  }
};

const Hellos& sharedHellos() {
  static const Hellos hellos;
  return hellos;
}

struct Costs {
  double verifySeconds = 1e9;
  double validateSeconds = 1e9;
};

// Seconds per bare verification of the hellos' own canonical bytes and
// signatures, and per full validation, each the best of its passes. With
// `full`, the protector holds its maximum of nonces that have just left
// the window before every validation pass.
Costs measure(const Hellos& set, bool full) {
  struct Input {
    fd::Bytes payload;
    fd::Bytes signature;
    fd::Bytes publicKey;
  };
  std::vector<Input> inputs;
  for (const auto& hello : set.hellos)
    inputs.push_back({QuarnSessionHelloValidator::canonicalPayloadData(QuarnCanonicalHelloPayload::of(hello)),
                      hello.identity().signature, hello.identity().publicKey});
  auto now = std::make_shared<std::atomic<std::int64_t>>(set.newestTimestampMs);
  auto protector = std::make_shared<QuarnReplayProtector>(
      kSkewMs, kEntries, QuarnSessionHelloValidator::sharedReplayMaxNonceLength, [now] { return now->load(); },
      QuarnReplayProtector::Mode::keepLiveNonces);
  QuarnSessionHelloValidator validator(protector);
  const double count = static_cast<double>(set.hellos.size());
  Costs costs;
  for (int pass = 0; pass < kPasses; ++pass) {
    double start = threadSeconds();
    for (const auto& input : inputs) {
      bool verified = QuarnIdentityManager::verify(input.signature, input.payload, input.publicKey);
      if (!verified) std::abort();
      benchmark::DoNotOptimize(verified);
    }
    costs.verifySeconds = std::min(costs.verifySeconds, (threadSeconds() - start) / count);

    protector->reset();
    if (full) {
      const std::int64_t old = set.newestTimestampMs - kSkewMs - 1;
      now->store(old);
      for (std::int64_t i = 0; i < kEntries; ++i)
        if (!protector->record(old, "filler-" + std::to_string(pass) + "-" + std::to_string(i))) std::abort();
      now->store(set.newestTimestampMs);
    }
    start = threadSeconds();
    for (const auto& hello : set.hellos) {
      auto validated = validator.validateDetailedNow(hello, "bench");
      benchmark::DoNotOptimize(validated);
    }
    costs.validateSeconds = std::min(costs.validateSeconds, (threadSeconds() - start) / count);
    if (full && protector->count() != static_cast<std::size_t>(kEntries)) std::abort();
  }
  return costs;
}

void BM_HelloValidationAgainstBareVerification(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  const auto& set = sharedHellos();
  for (auto _ : state) {
    const auto [verify, validate] = measure(set, full);
    state.counters["verify_per_s"] = 1.0 / verify;
    state.counters["validate_per_s"] = 1.0 / validate;
    state.counters["ratio"] = verify / validate;
    state.counters["ratio_limit_min"] = full ? 0.8 : 0.85;
  }
}

}  // namespace

BENCHMARK(BM_HelloValidationAgainstBareVerification)
    ->ArgName("protector_full")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
