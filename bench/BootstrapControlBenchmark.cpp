// The bootstrap control server on 127.0.0.1, each figure printed beside its
// limit measured in the same run:
// - the project's P-256 verification of a request signature (a trusted key
//   parsed once and then taken from the key cache) against 0.8 x OpenSSL's
//   own verify loop over a key parsed once and a digest computed once;
// - status requests per second with 16 concurrent clients against 1.0 x the
//   single-core verify rate;
// - one request's round trip against this machine's floor for it, measured in
//   the same run: median against 1.5 x the floor's median, 99th percentile
//   against 2 x the floor's 99th percentile;
// - requests of well-behaved clients (each waits for its reply before it
//   reconnects) closed without a reply, against none.
// Beside them, informational: the CPU time and thread wake-ups of the whole
// process per request, for the concurrent passes and for the single client,
// whose round trip is a chain of such wake-ups; and the machine's own floor
// for the round trip, measured in the same run: the same client, signing
// with OpenSSL, against a blocking server thread that verifies with OpenSSL
// and has no scheduler, no actors and no JSON of its own.
// The verify rates are taken in alternating slices of a tenth of a second,
// and each status reference between the two passes it is compared with, so
// that a changing machine load or speed weighs on both. The status rate is measured
// twice: with clients that sign every request inside the timed loop (a fresh
// nonce each), which puts their signing on the server's cores, and with
// clients that sign their requests (each with its own fresh nonce and
// timestamp, well inside the server's replay window) before the timed pass.
// The second is the server's rate, and is the one held against the limit: a
// real client signs on its own device, not on the host it asks.
// links: Quarn test_support
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"
#include "Quarn/bootstrap/QuarnBootstrapIdentityVerification.hpp"
#include "Quarn/bootstrap/tests/BootstrapControlTestSupport.hpp"
#include "bench/LoopbackSocketLoop.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Task.hpp"

using namespace quarn;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSecret = "benchmark-secret";
constexpr int kClients = 16;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench::ProcessUsage;

void print(const char* what, double figure, double limit, const char* unit, bool higherIsBetter = true) {
  const bool ok = higherIsBetter ? figure >= limit : figure <= limit;
  std::printf("%s: %.3f %s, limit %.3f %s, %s\n", what, figure, unit, limit, unit, ok ? "ok" : "OUTSIDE LIMIT");
}

struct Server {
  bootstrap_test::Device device;
  std::shared_ptr<QuarnBootstrapControlServer> server;
  std::uint16_t port = 0;

  Server() {
    server = QuarnBootstrapControlServer::create(
        kSecret,
        [](QuarnBootstrapControlPeer) -> awaitable<QuarnBootstrapControlResult> {
          co_return QuarnBootstrapControlResult::make(QuarnSessionAvailability::ready, "State probe complete.", true, false);
        },
        [](QuarnBootstrapCredentials, QuarnBootstrapControlPeer) -> awaitable<QuarnBootstrapControlResult> {
          co_return QuarnBootstrapControlResult{};
        },
        std::nullopt, std::chrono::seconds(10), kClients,
        [key = device.keyID()](QuarnBootstrapControlPeer peer) -> awaitable<bool> { co_return peer.keyID == key; },
        QuarnBootstrapControlServer::Options{.bindAddress = "127.0.0.1"});
    port = platform::concurrency::runBlocking([s = server]() { return s->start(0); });
  }
  ~Server() { platform::concurrency::runBlocking([s = server]() { return s->stop(); }); }

  /// A signed status request line with a fresh nonce and the current time.
  [[nodiscard]] std::string signedStatusLine() const {
    return bootstrap_test::RequestBuilder(device, kSecret, QuarnBootstrapControlOperation::status).sign().line();
  }

  /// One signed status request on a new connection; false when it was closed without a reply.
  bool statusRoundTrip() const { return statusRoundTrip(signedStatusLine()); }

  bool statusRoundTrip(const std::string& line) const {
    try {
      return bootstrap_test::rawExchange(port, line).success;
    } catch (const std::exception&) {
      return false;
    }
  }
};

struct Signed {
  bootstrap_test::Device device;
  platform::foundation::Bytes payload = platform::foundation::utf8Bytes("type=bootstrap-control\nnonce=abc");
  platform::foundation::Bytes signature = device.key.signature(payload);
  platform::foundation::Bytes publicKey = device.publicKey();
};

/// Verifications per second through the project's verify, for about `seconds` on this thread.
double projectVerifyRate(const Signed& s, double seconds) {
  std::int64_t count = 0;
  const auto start = Clock::now();
  do {
    for (int i = 0; i < 100; ++i) {
      benchmark::DoNotOptimize(QuarnBootstrapIdentityVerification::verify(s.signature, s.payload, s.publicKey));
    }
    count += 100;
  } while (since(start) < seconds);
  return static_cast<double>(count) / since(start);
}

/// OpenSSL's own loop: the key parsed once, the digest computed once, one verify context.
class OpenSSLVerifyLoop {
 public:
  explicit OpenSSLVerifyLoop(const Signed& s) : s_(s) {
    build_ = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build_, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build_, OSSL_PKEY_PARAM_PUB_KEY, s.publicKey.data(), s.publicKey.size());
    params_ = OSSL_PARAM_BLD_to_param(build_);
    fromData_ = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY_fromdata_init(fromData_);
    EVP_PKEY_fromdata(fromData_, &key_, EVP_PKEY_PUBLIC_KEY, params_);
    SHA256(s.payload.data(), s.payload.size(), digest_);
    verify_ = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_verify_init(verify_);
  }
  OpenSSLVerifyLoop(const OpenSSLVerifyLoop&) = delete;
  OpenSSLVerifyLoop& operator=(const OpenSSLVerifyLoop&) = delete;
  ~OpenSSLVerifyLoop() {
    if (!valid_) std::printf("OpenSSL refused the signature: its rate is not comparable\n");
    EVP_PKEY_CTX_free(verify_);
    EVP_PKEY_free(key_);
    EVP_PKEY_CTX_free(fromData_);
    OSSL_PARAM_free(params_);
    OSSL_PARAM_BLD_free(build_);
  }

  /// Verifications per second for about `seconds` on this thread.
  double rate(double seconds) {
    std::int64_t count = 0;
    const auto start = Clock::now();
    do {
      for (int i = 0; i < 100; ++i) {
        const int result = EVP_PKEY_verify(verify_, s_.signature.data(), s_.signature.size(), digest_, sizeof digest_);
        valid_ &= result == 1;
      }
      count += 100;
    } while (since(start) < seconds);
    return static_cast<double>(count) / since(start);
  }

 private:
  const Signed& s_;
  OSSL_PARAM_BLD* build_ = nullptr;
  OSSL_PARAM* params_ = nullptr;
  EVP_PKEY_CTX* fromData_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  EVP_PKEY_CTX* verify_ = nullptr;
  unsigned char digest_[SHA256_DIGEST_LENGTH] = {};
  bool valid_ = true;
};

/// The project's and OpenSSL's verify rates, taken in alternating slices of
/// 0.1 s over about 2 s, so that a machine whose speed drifts from one
/// second to the next weighs on both alike.
struct VerifyRates {
  double project = 0;
  double openssl = 0;
};

VerifyRates interleavedVerifyRates(const Signed& s) {
  OpenSSLVerifyLoop openssl(s);
  constexpr int kSlices = 10;
  double project = 0;
  double reference = 0;
  for (int i = 0; i < kSlices; ++i) {
    project += projectVerifyRate(s, 0.1);
    reference += openssl.rate(0.1);
  }
  return {project / kSlices, reference / kSlices};
}

/// The `percent`th percentile of round trips given in microseconds, in milliseconds; 0 when there are none.
double percentileMillis(std::vector<double> micros, int percent) {
  if (micros.empty()) return 0;
  std::sort(micros.begin(), micros.end());
  return micros[std::min(micros.size() - 1, micros.size() * static_cast<std::size_t>(percent) / 100)] / 1000;
}

/// The floor of one signed request's round trip on this machine. A blocking
/// thread on 127.0.0.1 reads each request line, verifies its signature with
/// OpenSSL over a key parsed once, writes a real reply line, shuts down its
/// sending side and closes, one connection after another. The client signs
/// each request inside the timed loop, as the project's client does, and
/// exchanges it through the same raw client and reply decoding.
class RoundTripFloor {
 public:
  RoundTripFloor() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    sign_ = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_sign_init(sign_);
    QuarnBootstrapControlResponse response;
    response.requestID = platform::foundation::UUID::random();
    response.success = true;
    response.availability = QuarnSessionAvailability::ready;
    response.message = "State probe complete.";
    reply_ = platform::foundation::encodeJson(response.toJson()) + "\n";
    sockaddr_in address{};
    listener_ = bench::loopbackListener(16, address);
    if (listener_ < 0) {
      std::printf("round trip floor: no loopback listener (%s)\n", std::strerror(errno));
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  RoundTripFloor(const RoundTripFloor&) = delete;
  RoundTripFloor& operator=(const RoundTripFloor&) = delete;
  ~RoundTripFloor() {
    if (listener_ >= 0) ::close(listener_);
    EVP_PKEY_CTX_free(sign_);
    EVP_PKEY_free(key_);
  }

  /// Round trips in microseconds, `requests` of them (or fewer, within about `seconds`); empty on failure.
  std::vector<double> measure(int requests, double seconds, std::int64_t& failed) {
    std::vector<double> micros;
    if (port_ == 0) return micros;
    std::atomic<bool> done{false};
    std::thread server([&] { serve(done); });
    // A request of about the project's size: a fresh payload, its digest and a DER signature in hex.
    const std::string filler(480, 'f');
    const auto start = Clock::now();
    for (int i = 0; i < requests && since(start) < seconds; ++i) {
      const auto begin = Clock::now();
      std::string payload = filler + std::to_string(i);
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
      unsigned char signature[80];
      std::size_t signatureLength = sizeof signature;
      EVP_PKEY_sign(sign_, signature, &signatureLength, digest, sizeof digest);
      std::string line = std::move(payload);
      line.push_back(' ');
      line += platform::foundation::hexLower(platform::foundation::ByteView(signature, signatureLength));
      line.push_back('\n');
      try {
        if (!bootstrap_test::rawExchange(port_, line).success) ++failed;
      } catch (const std::exception&) {
        ++failed;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    done = true;
    // One more connection ends the server's wait in accept.
    { testsupport::RawLoopbackClient wake(port_, std::chrono::milliseconds(100)); }
    server.join();
    return micros;
  }

 private:
  void serve(const std::atomic<bool>& done) {
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_verify_init(verify);
    while (!done.load()) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) break;
      timeval limit{2, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string line;
      char buffer[2048];
      while (line.find('\n') == std::string::npos) {
        const auto n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
      }
      const auto space = line.rfind(' ');
      const auto end = line.find('\n');
      bool valid = false;
      if (space != std::string::npos && end != std::string::npos && end > space) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(line.data()), space, digest);
        const auto signature =
            platform::foundation::parseHex(std::string_view(line).substr(space + 1, end - space - 1));
        valid = signature &&
                EVP_PKEY_verify(verify, signature->data(), signature->size(), digest, sizeof digest) == 1;
      }
      if (valid) (void)::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::shutdown(connection, SHUT_WR);
      ::close(connection);
    }
    EVP_PKEY_CTX_free(verify);
  }

  EVP_PKEY* key_ = nullptr;
  EVP_PKEY_CTX* sign_ = nullptr;
  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

struct StatusPass {
  double rate = 0;
  std::int64_t closedWithoutReply = 0;
  std::int64_t replied = 0;
  std::int64_t signedInLoop = 0;  // requests signed inside the timed loop
  ProcessUsage usage;
};

/// How the clients of a status pass come by their signed requests.
enum class Signing { inLoop, beforePass };

/// Requests each client signs before a pre-signed pass: more than one client
/// sends in two seconds at 40,000 requests per second over all of them.
constexpr int kPreSignedPerClient = 5'000;

/// kClients threads, each sending status requests one after another for about `seconds` (at most 100,000 each).
/// Pre-signing clients sign before the clock and the CPU count start; one
/// that runs out signs the rest inside the loop, and is counted.
StatusPass statusPass(const Server& server, double seconds, Signing signing = Signing::inLoop) {
  std::atomic<std::int64_t> replied{0};
  std::atomic<std::int64_t> closed{0};
  std::atomic<std::int64_t> signedInLoop{0};
  std::vector<std::thread> clients;
  std::latch ready(kClients + 1);
  std::latch go(1);
  ProcessUsage before;
  Clock::time_point start;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      std::vector<std::string> lines;
      if (signing == Signing::beforePass) {
        lines.reserve(kPreSignedPerClient);
        for (int i = 0; i < kPreSignedPerClient; ++i) lines.push_back(server.signedStatusLine());
      }
      ready.count_down();
      go.wait();
      for (int i = 0; i < 100'000 && since(start) < seconds; ++i) {
        bool ok = false;
        if (static_cast<std::size_t>(i) < lines.size()) {
          ok = server.statusRoundTrip(lines[static_cast<std::size_t>(i)]);
        } else {
          ok = server.statusRoundTrip();
          ++signedInLoop;
        }
        if (ok) {
          ++replied;
        } else {
          ++closed;
        }
      }
    });
  }
  ready.arrive_and_wait();
  before = ProcessUsage::now();
  start = Clock::now();
  go.count_down();
  for (auto& client : clients) client.join();
  const auto after = ProcessUsage::now();
  return {static_cast<double>(replied.load()) / since(start),
          closed.load(),
          replied.load(),
          signedInLoop.load(),
          {after.cpuSeconds - before.cpuSeconds, after.wakeUps - before.wakeUps}};
}

/// Microseconds of CPU and wake-ups per replied request over two passes.
struct PerRequest {
  double cpuMicros = 0;
  double waits = 0;
};

PerRequest perRequest(const StatusPass& first, const StatusPass& second) {
  const auto requests = static_cast<double>(std::max<std::int64_t>(1, first.replied + second.replied));
  return {(first.usage.cpuSeconds + second.usage.cpuSeconds) * 1e6 / requests,
          (first.usage.wakeUps + second.usage.wakeUps) / requests};
}

void printPerRequest(const char* what, const PerRequest& figures) {
  std::printf("  per status request, %s: %.0f us of CPU, %.2f thread wake-ups\n", what, figures.cpuMicros,
              figures.waits);
}

void bootstrapControlFigures(benchmark::State& state) {
  Server server;
  Signed sample;
  for (auto _ : state) {
    // Verification against OpenSSL's loop.
    const auto rates = interleavedVerifyRates(sample);
    const double verify = rates.project;
    const double openssl = rates.openssl;

    // The status rate against the single-core verify rate.
    (void)statusPass(server, 0.3);  // warm up
    const auto firstStatus = statusPass(server, 2.0);
    const double singleCoreVerify = projectVerifyRate(sample, 1.0);
    const auto secondStatus = statusPass(server, 2.0);
    const double inLoopStatus = (firstStatus.rate + secondStatus.rate) / 2;

    // The same with clients that signed before the pass.
    const auto firstPreSigned = statusPass(server, 2.0, Signing::beforePass);
    const double preSignedVerify = projectVerifyRate(sample, 1.0);
    const auto secondPreSigned = statusPass(server, 2.0, Signing::beforePass);
    const double status = (firstPreSigned.rate + secondPreSigned.rate) / 2;

    // One client, one request at a time.
    std::vector<double> micros;
    std::int64_t roundTripClosed = 0;
    const auto roundTripBefore = ProcessUsage::now();
    const auto start = Clock::now();
    for (int i = 0; i < 5'000 && since(start) < 5.0; ++i) {
      const auto begin = Clock::now();
      if (!server.statusRoundTrip()) ++roundTripClosed;
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    const auto roundTripAfter = ProcessUsage::now();
    StatusPass roundTripPass;
    roundTripPass.replied = static_cast<std::int64_t>(micros.size()) - roundTripClosed;
    roundTripPass.usage = {roundTripAfter.cpuSeconds - roundTripBefore.cpuSeconds,
                           roundTripAfter.wakeUps - roundTripBefore.wakeUps};
    const auto roundTripUse = perRequest(roundTripPass, StatusPass{});
    const double p50 = percentileMillis(micros, 50);
    const double p99 = percentileMillis(micros, 99);
    // The machine's floor for the same round trip.
    std::int64_t floorFailed = 0;
    auto floorMicros = RoundTripFloor().measure(5'000, 5.0, floorFailed);
    const double floorP50 = percentileMillis(floorMicros, 50);
    const double floorP99 = percentileMillis(floorMicros, 99);
    const auto closed = firstStatus.closedWithoutReply + secondStatus.closedWithoutReply +
                        firstPreSigned.closedWithoutReply + secondPreSigned.closedWithoutReply + roundTripClosed;

    print("P-256 verify (project, cached key)", verify, 0.8 * openssl, "verifies/s");
    std::printf("  OpenSSL's loop with a pre-parsed key: %.0f verifies/s; project / OpenSSL %.2f\n", openssl,
                verify / openssl);
    print("status requests with 16 pre-signing clients", status, preSignedVerify, "requests/s");
    std::printf("  single-core verify rate: %.0f verifies/s; status / verify %.2f\n", preSignedVerify,
                status / preSignedVerify);
    const auto preSignedUse = perRequest(firstPreSigned, secondPreSigned);
    printPerRequest("server and clients together", preSignedUse);
    const auto signedInLoop = firstPreSigned.signedInLoop + secondPreSigned.signedInLoop;
    if (signedInLoop > 0) {
      std::printf("  %lld requests ran past the pre-signed ones and were signed in the loop\n",
                  static_cast<long long>(signedInLoop));
    }
    std::printf("status requests with 16 clients signing in the loop: %.0f requests/s (%.2f x the %.0f verifies/s "
                "between its passes; informational, the clients' signing shares the server's cores)\n",
                inLoopStatus, inLoopStatus / singleCoreVerify, singleCoreVerify);
    const auto inLoopUse = perRequest(firstStatus, secondStatus);
    printPerRequest("server and signing clients together", inLoopUse);
    std::printf("round trip: median %.3f ms, 99th percentile %.3f ms\n", p50, p99);
    printPerRequest("one client, signing in the loop", roundTripUse);
    std::printf("  this machine's floor for the round trip (the same client signing with OpenSSL, a blocking server "
                "thread verifying with OpenSSL, no scheduler): median %.3f ms, 99th percentile %.3f ms%s\n",
                floorP50, floorP99, floorFailed > 0 ? "; SOME FLOOR REQUESTS FAILED" : "");
    print("round trip median over the floor's", p50 / floorP50, 1.5, "x", false);
    print("round trip 99th percentile over the floor's", p99 / floorP99, 2.0, "x", false);
    print("well-behaved requests closed without a reply", static_cast<double>(closed), 0, "requests", false);

    state.counters["verifyPerSecond"] = verify;
    state.counters["opensslVerifyPerSecond"] = openssl;
    state.counters["statusPerSecond"] = status;
    state.counters["statusPerVerify"] = status / preSignedVerify;
    state.counters["inLoopStatusPerSecond"] = inLoopStatus;
    state.counters["inLoopStatusPerVerify"] = inLoopStatus / singleCoreVerify;
    state.counters["cpuMicrosPerStatus"] = preSignedUse.cpuMicros;
    state.counters["wakeUpsPerStatus"] = preSignedUse.waits;
    state.counters["inLoopCpuMicrosPerStatus"] = inLoopUse.cpuMicros;
    state.counters["roundTripCpuMicros"] = roundTripUse.cpuMicros;
    state.counters["roundTripWakeUps"] = roundTripUse.waits;
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["floor_p50_ms"] = floorP50;
    state.counters["floor_p99_ms"] = floorP99;
    state.counters["p50_over_floor"] = p50 / floorP50;
    state.counters["p99_over_floor"] = p99 / floorP99;
    state.counters["closedWithoutReply"] = static_cast<double>(closed);
  }
}

}  // namespace

BENCHMARK(bootstrapControlFigures)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
