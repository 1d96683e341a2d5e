// Authenticated sessions against what they cannot avoid, each measured in
// the same run:
// - queued unreliable batches of 32 x 1,200 bytes on an encrypted stream,
//   through the session's batch path to a transport that takes them at once,
//   as items per second beside raw AES-GCM seals of 1 KiB (at least 0.6);
// - whole handshakes (signed hellos, trust, key agreement, key confirmation)
//   between two sessions over in-memory transports, 1, 4 and 8 at a time,
//   with the share of their CPU time that the signatures, verifications and
//   key agreements take (at least half). The sessions take the loops in
//   turn, as sessions made off the loops do, and a coroutine on a loop starts,
//   awaits and ends each round, as a caller that owns them would; the
//   cryptography is timed on this thread in slices between the rounds, so
//   that a machine whose speed drifts weighs on both alike. Beside it,
//   informational: the same handshakes with both sessions on the main
//   executor's loop, where no step crosses to another thread;
// - an encrypted session stream over framed tcp on 127.0.0.1 with 16 KiB
//   writes, as bytes per second beside OpenSSL TLS 1.3 (AES-256-GCM, a
//   self-signed key made here) over one loopback tcp connection (at least
//   0.8), and the payload-sized buffers the session fills per write, both
//   sides together (the aim: at most two on the sending side).
// links: Quarn_session platform_crypto test_support quarn_event_loop_backend OpenSSL::SSL
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnReplayProtector.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/tests/InMemorySessionTransport.hpp"
#include "Quarn/session/tests/SessionSecurityPair.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/crypto/SymmetricKey.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

// Counts the allocations of at least one 16 KiB payload while `countingLargeAllocations`
// is set: each is a buffer that a payload was (or is about to be) copied into.
namespace {
std::atomic<bool> countingLargeAllocations{false};
std::atomic<long> largeAllocations{0};
constexpr std::size_t kPayloadBytes = 16 * 1024;
}  // namespace

void* operator new(std::size_t size) {
  if (size >= kPayloadBytes && countingLargeAllocations.load(std::memory_order_relaxed)) largeAllocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarn;
namespace fd = platform::foundation;
namespace pc = platform::concurrency;
namespace crypto = platform::crypto;
using boost::asio::awaitable;
using sessiontesting::InMemorySessionTransport;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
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

/// Start parameters that trust every peer, for either side.
QuarnAuthenticatedSession::StartParameters startParameters(const std::shared_ptr<QuarnReplayProtector>& replay) {
  QuarnPeerAdvertisement advertisement(3, fd::UUID::random(), std::string("key"), DeviceType::mac);
  QuarnSessionHelloRequest request(fd::UUID::random(), "Bench", DeviceType::mac, advertisement,
                                   QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  return {.localHello = request,
          .identityManager = identity(),
          .trustProvider = std::make_shared<TrustEveryone>(),
          .helloValidator = QuarnSessionHelloValidator(replay)};
}

awaitable<void> handshake(Pair pair, std::shared_ptr<QuarnReplayProtector> replay) {
  const auto parameters = startParameters(replay);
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

using bench::ProcessUsage;

// CPU seconds on this thread of `rounds` handshakes' cryptography through
// the same calls the session makes, without the session: per side the signed
// hello (a new ephemeral key and a signature), the peer hello's validation
// (its signature verified) and the key schedule (a key agreement).
double cryptoSeconds(int rounds) {
  QuarnPeerAdvertisement advertisement(3, fd::UUID::random(), std::string("key"), DeviceType::mac);
  QuarnSessionHelloRequest request(fd::UUID::random(), "Bench", DeviceType::mac, advertisement,
                                   QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  QuarnSessionHelloValidator validator(std::make_shared<QuarnReplayProtector>(60'000, 1'000'000, 128));
  const double start = threadCpuSeconds();
  for (int i = 0; i < rounds; ++i) {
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
  return threadCpuSeconds() - start;
}

/// Where a handshake benchmark's sessions live.
enum class Placement {
  /// Made on this thread: the sessions take the loops in turn.
  loopsInTurn,
  /// Made on the main executor's loop, where the round's coroutine runs too.
  mainExecutorsLoop,
};

struct HandshakeFigures {
  int handshakes = 0;
  double seconds = 0;
  ProcessUsage usage;
  double cryptoSeconds = 0;  // on this thread, for as many handshakes
};

/// `rounds` rounds of `concurrent` handshakes, each round started, awaited and
/// ended by one coroutine on a loop; the process's CPU and wake-ups are taken
/// over the rounds only, and the cryptography alone is timed between them.
HandshakeFigures measureHandshakes(int concurrent, int rounds, Placement placement) {
  constexpr int kCryptoRoundsPerHandshake = 2;
  auto replay = std::make_shared<QuarnReplayProtector>(60'000, 1'000'000, 128);
  (void)cryptoSeconds(kCryptoRoundsPerHandshake);  // warm up
  HandshakeFigures figures;
  for (int round = 0; round < rounds; ++round) {
    const auto before = ProcessUsage::now();
    const auto start = Clock::now();
    std::vector<Pair> pairs;
    if (placement == Placement::loopsInTurn)
      for (int i = 0; i < concurrent; ++i) pairs.push_back(makePair());
    auto body = [pairs, concurrent, replay]() mutable -> awaitable<void> {
      for (int i = static_cast<int>(pairs.size()); i < concurrent; ++i) pairs.push_back(makePair());
      std::vector<pc::Task<void>> handshakes;
      for (auto& pair : pairs) handshakes.push_back(pc::Task<void>::spawn(handshake(pair, replay)));
      for (auto& task : handshakes) co_await task.value();
      for (auto& pair : pairs) {
        co_await pair.initiator->cancel();
        co_await pair.receiver->cancel();
      }
    };
    const auto home = placement == Placement::mainExecutorsLoop ? pc::eventLoopExecutor(0) : pc::poolExecutor();
    auto wait = [task = pc::Task<void>::spawn(home, std::move(body))]() -> awaitable<void> { co_await task.value(); };
    testsupport::runAwaitable(wait());
    figures.seconds += secondsSince(start);
    figures.usage += ProcessUsage::now() - before;
    figures.handshakes += concurrent;
    figures.cryptoSeconds += cryptoSeconds(kCryptoRoundsPerHandshake * concurrent) / kCryptoRoundsPerHandshake;
  }
  return figures;
}

void BM_HandshakesPerSecond(benchmark::State& state) {
  const int concurrent = static_cast<int>(state.range(0));
  const int rounds = 160 / concurrent;
  for (auto _ : state) {
    const auto spread = measureHandshakes(concurrent, rounds, Placement::loopsInTurn);
    const auto oneLoop = measureHandshakes(concurrent, rounds, Placement::mainExecutorsLoop);
    const double crypto = spread.cryptoSeconds / spread.handshakes;
    const double cpu = spread.usage.cpuSeconds / spread.handshakes;
    const double oneLoopCpu = oneLoop.usage.cpuSeconds / oneLoop.handshakes;
    state.counters["handshakes_per_s"] = spread.handshakes / spread.seconds;
    state.counters["crypto_us_per_handshake"] = crypto * 1e6;
    state.counters["cpu_us_per_handshake"] = cpu * 1e6;
    state.counters["wake_ups_per_handshake"] = spread.usage.wakeUpsPer(spread.handshakes);
    state.counters["crypto_share_of_cpu"] = crypto / cpu;
    state.counters["crypto_share_limit_min"] = 0.5;
    state.counters["one_loop_cpu_us_per_handshake"] = oneLoopCpu * 1e6;
    state.counters["one_loop_wake_ups_per_handshake"] = oneLoop.usage.wakeUpsPer(oneLoop.handshakes);
    state.counters["one_loop_crypto_share_of_cpu"] = (oneLoop.cryptoSeconds / oneLoop.handshakes) / oneLoopCpu;
  }
}

// MARK: - Encrypted stream against TLS 1.3

constexpr int kStreamWrites = 4'096;  // 64 MiB per pass

/// Bytes per second of OpenSSL TLS 1.3 (TLS_AES_256_GCM_SHA384) from one
/// thread to another over a loopback tcp connection, 16 KiB per SSL_write.
double tlsBytesPerSecond() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3'600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
  SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
  for (auto* context : {serverContext, clientContext}) {
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context, "TLS_AES_256_GCM_SHA384");
  }
  SSL_CTX_use_certificate(serverContext, certificate);
  SSL_CTX_use_PrivateKey(serverContext, key);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("loopback listener");
  double seconds = 0;
  std::thread server([&] {
    const int connection = accept(listener, nullptr, nullptr);
    SSL* ssl = SSL_new(serverContext);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) != 1) return;
    std::vector<unsigned char> buffer(kPayloadBytes);
    std::size_t total = 0;
    const auto start = Clock::now();
    while (total < kPayloadBytes * kStreamWrites) {
      const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    seconds = secondsSince(start);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(connection);
  });
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) throw std::runtime_error("connect");
  SSL* ssl = SSL_new(clientContext);
  SSL_set_fd(ssl, client);
  if (SSL_connect(ssl) != 1) throw std::runtime_error("TLS handshake");
  std::vector<unsigned char> payload(kPayloadBytes, 0x42);
  for (int i = 0; i < kStreamWrites; ++i) SSL_write(ssl, payload.data(), static_cast<int>(payload.size()));
  server.join();
  SSL_free(ssl);
  close(client);
  close(listener);
  SSL_CTX_free(serverContext);
  SSL_CTX_free(clientContext);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return seconds > 0 ? kPayloadBytes * double(kStreamWrites) / seconds : 0;
}

struct StreamRun {
  double bytesPerSecond = 0;
  double largeBuffersPerWrite = 0;
  double cpuMicrosPerWrite = 0;
  double wakeUpsPerWrite = 0;
};

/// The same transfer as one stream of an encrypted session over framed tcp.
StreamRun sessionStreamBytesPerSecond() {
  using networking::QuarnTransportKind;
  auto backend = std::make_shared<eventloop::QuarnEventLoopNetworkBackend>();
  auto listener = backend->makeListener(QuarnTransportKind::tcp, networking::QuarnNetworkListenerConfiguration(
                                                                     false, networking::QuarnNetworkServiceClass::bestEffort));
  const auto port = testsupport::runAwaitable(listener->start(0));
  auto connections = testsupport::runAwaitable(listener->makeConnectionStream());
  auto client = backend->makeConnection(
      networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost("127.0.0.1"), port),
      QuarnTransportKind::tcp,
      networking::QuarnNetworkConnectionConfiguration(false, networking::QuarnNetworkServiceClass::bestEffort));
  Pair pair;
  pair.initiator = QuarnAuthenticatedSession::make(client, {.role = QuarnSessionRole::initiator});
  auto nextConnection = [&connections]() -> awaitable<std::optional<std::shared_ptr<networking::QuarnNetworkConnection>>> {
    co_return co_await connections.next();
  };
  // The initiator's start connects; the receiver's session is made on the accepted end.
  const auto parameters = startParameters(std::make_shared<QuarnReplayProtector>(60'000, 4'096, 128));
  auto initiator = pair.initiator;
  auto initiatorStart = [initiator, parameters]() -> awaitable<void> { (void)co_await initiator->start(parameters); };
  auto started = pc::Task<void>::spawn(std::move(initiatorStart));
  auto accepted = testsupport::runAwaitable(nextConnection());
  if (!accepted || !*accepted) throw std::runtime_error("no connection");
  pair.receiver = QuarnAuthenticatedSession::make(*accepted, {.role = QuarnSessionRole::receiver});
  auto receiver = pair.receiver;
  auto receiverStart = [receiver, parameters]() -> awaitable<void> { (void)co_await receiver->start(parameters); };
  testsupport::runAwaitable(receiverStart());
  auto waitStarted = [started]() -> awaitable<void> { co_await started.value(); };
  testsupport::runAwaitable(waitStarted());

  auto incoming = pair.receiver->makeIncomingStreamObserver();
  auto stream = testsupport::runAwaitable(pair.initiator->openStream("bulk"));
  auto nextStream = [&incoming]() -> awaitable<std::optional<std::shared_ptr<QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto peerStream = testsupport::runAwaitable(nextStream());
  if (!peerStream || !*peerStream) throw std::runtime_error("no stream");
  auto bytes = (*peerStream)->incomingBytes();
  // The payloads exist before the clock starts: the caller hands each one over.
  std::vector<fd::Bytes> payloads(kStreamWrites, fd::Bytes(kPayloadBytes, 0x42));
  auto receive = [&bytes]() -> awaitable<std::size_t> {
    std::size_t total = 0;
    while (total < kPayloadBytes * kStreamWrites) {
      auto got = co_await bytes.next();
      if (!got) break;
      total += got->size();
    }
    co_return total;
  };
  auto send = [stream, &payloads]() -> awaitable<void> {
    for (auto& payload : payloads) co_await stream->send(std::move(payload));
  };
  // The writer runs on the loop of the sending connection and the reader on
  // that of the receiving one, as a caller that owns each end does.
  auto sendOnItsLoop = [client, send]() -> awaitable<void> {
    co_await pc::Task<void>::spawn(client->homeExecutor(), send).value();
  };
  largeAllocations.store(0);
  countingLargeAllocations.store(true);
  const auto usageBefore = ProcessUsage::now();
  const auto start = Clock::now();
  auto receiving = pc::Task<std::size_t>::spawn((*accepted)->homeExecutor(), std::move(receive));
  testsupport::runAwaitable(sendOnItsLoop(), std::chrono::seconds(120));
  auto waitReceived = [receiving]() -> awaitable<std::size_t> { co_return co_await receiving.value(); };
  const auto total = testsupport::runAwaitable(waitReceived(), std::chrono::seconds(120));
  const double seconds = secondsSince(start);
  const auto usageAfter = ProcessUsage::now();
  countingLargeAllocations.store(false);
  StreamRun run;
  run.cpuMicrosPerWrite = (usageAfter.cpuSeconds - usageBefore.cpuSeconds) * 1e6 / kStreamWrites;
  run.wakeUpsPerWrite = (usageAfter.wakeUps - usageBefore.wakeUps) / kStreamWrites;
  run.bytesPerSecond = total / seconds;
  run.largeBuffersPerWrite = double(largeAllocations.load()) / kStreamWrites;
  testsupport::runAwaitable(pair.initiator->cancel());
  testsupport::runAwaitable(pair.receiver->cancel());
  testsupport::runAwaitable(listener->cancel());
  return run;
}

void BM_EncryptedStreamAgainstTls13(benchmark::State& state) {
  for (auto _ : state) {
    double tls = 0;
    StreamRun session;
    for (int pass = 0; pass < 3; ++pass) {
      tls = std::max(tls, tlsBytesPerSecond());
      auto run = sessionStreamBytesPerSecond();
      if (run.bytesPerSecond > session.bytesPerSecond) session = run;
    }
    state.counters["tls13_MiB_per_s"] = tls / (1024 * 1024);
    state.counters["session_MiB_per_s"] = session.bytesPerSecond / (1024 * 1024);
    state.counters["ratio"] = session.bytesPerSecond / tls;
    state.counters["ratio_limit_min"] = 0.8;
    state.counters["payload_buffers_per_write_both_sides"] = session.largeBuffersPerWrite;
    state.counters["send_copies_limit_max"] = 2;
    state.counters["cpu_us_per_write"] = session.cpuMicrosPerWrite;
    state.counters["wake_ups_per_write"] = session.wakeUpsPerWrite;
  }
}

}  // namespace

BENCHMARK(BM_QueuedBatchesAgainstAesGcmRecords)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandshakesPerSecond)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedStreamAgainstTls13)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
