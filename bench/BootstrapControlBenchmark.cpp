// Bootstrap control server throughput on loopback. The server verifies one
// P-256 signature per request, so the verification rate measured here is its
// ceiling on one core; the status rate with 16 concurrent clients is printed
// beside it, and one request's round trip (median and 99th percentile).
//
// Clients sign each request themselves (a fresh nonce per request), on the
// same machine, so the figures include the clients' signing cost.
// links: Quarn
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"
#include "Quarn/bootstrap/QuarnBootstrapIdentityVerification.hpp"
#include "Quarn/bootstrap/tests/BootstrapControlTestSupport.hpp"
#include "platform/concurrency/Task.hpp"

using namespace quarn;
using boost::asio::awaitable;

namespace {

constexpr const char* kSecret = "benchmark-secret";

struct Fixture {
  bootstrap_test::Device device;
  std::shared_ptr<QuarnBootstrapControlServer> server;
  std::uint16_t port = 0;

  Fixture() {
    server = QuarnBootstrapControlServer::create(
        kSecret,
        [](QuarnBootstrapControlPeer) -> awaitable<QuarnBootstrapControlResult> {
          co_return QuarnBootstrapControlResult::make(QuarnSessionAvailability::ready, "State probe complete.", true, false);
        },
        [](QuarnBootstrapCredentials, QuarnBootstrapControlPeer) -> awaitable<QuarnBootstrapControlResult> {
          co_return QuarnBootstrapControlResult{};
        },
        std::nullopt, std::chrono::seconds(10), 16,
        [key = device.keyID()](QuarnBootstrapControlPeer peer) -> awaitable<bool> { co_return peer.keyID == key; },
        QuarnBootstrapControlServer::Options{.bindAddress = "127.0.0.1"});
    port = platform::concurrency::runBlocking([s = server]() { return s->start(0); });
  }

  bool statusRoundTrip() {
    auto line = bootstrap_test::RequestBuilder(device, kSecret, QuarnBootstrapControlOperation::status).sign().line();
    try {
      return bootstrap_test::rawExchange(port, line).success;
    } catch (const std::exception&) {
      return false;  // closed without a reply: the admission limit of 16 was reached
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_P256Verify(benchmark::State& state) {
  bootstrap_test::Device device;
  auto payload = platform::foundation::utf8Bytes("type=bootstrap-control\nnonce=abc");
  auto signature = device.key.signature(payload);
  auto publicKey = device.publicKey();
  for (auto _ : state) {
    benchmark::DoNotOptimize(QuarnBootstrapIdentityVerification::verify(signature, payload, publicKey));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_P256Verify);

void BM_StatusRequests(benchmark::State& state) {
  auto& f = fixture();
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (!f.statusRoundTrip()) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["closed_without_reply"] = static_cast<double>(failures);
}
BENCHMARK(BM_StatusRequests)->Threads(16)->UseRealTime()->MinTime(3.0);

void BM_StatusRoundTrip(benchmark::State& state) {
  auto& f = fixture();
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.statusRoundTrip());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_StatusRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
