// The signalling client's two costs beside their references, in one run:
// - building a signed request (nonce, timestamp, both canonical texts, the
//   HMAC, the ECDSA signature, Base64 and the eleven headers) against a bare
//   P-256 sign of the same identity text (limit 1.25);
// - fetchPresence on a kept-alive TLS connection against an unsigned GET of
//   a static route on the same session (limit 1.2), both to a small Beast
//   server on loopback; the 200 calls of each must open one TLS connection.
// Each prints the medians, their ratio and its limit.
// links: Quarn
#define BOOST_BEAST_SEPARATE_COMPILATION
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "Quarn/connectivity/QuarnRemoteSignalingClient.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;
constexpr int kCalls = 200;

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

template <typename F>
double timeMicroseconds(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

/// timeMicroseconds, with the process's CPU time and wake-ups added to `tally`.
template <typename F>
double timeMicroseconds(bench::UsageTally& tally, F&& work) {
  const auto before = bench::ProcessUsage::now();
  const double elapsed = timeMicroseconds(std::forward<F>(work));
  tally.add(before);
  return elapsed;
}

void BM_SignedRequestAgainstBareSign(benchmark::State& state) {
  auto identity = quarn::QuarnIdentityManager::inMemory();
  const auto account = identity->currentIdentity();
  quarn::QuarnRemoteSignalingConfiguration configuration(*platform::http::Url::parse("https://127.0.0.1"), 5,
                                                         {"bench-app", "bench-secret"}, "");
  for (auto _ : state) {
    std::vector<double> signedTimes;
    std::vector<double> bareTimes;
    for (int i = 0; i < 2000; ++i) {
      signedTimes.push_back(timeMicroseconds([&] {
        auto input = quarn::QuarnRemoteSignalingClient::makeSignatureInput("session", "GET", "/v1/session/presence",
                                                                           std::nullopt);
        benchmark::DoNotOptimize(
            quarn::QuarnRemoteSignalingClient::signedHeaders(configuration, *identity, account, input));
      }));
      const auto text = quarn::QuarnIdentitySigning::workerRequestPayload(
          "GET", "/v1/session/presence", std::string(64, 'a'), account.keyID, 1, "nonce", std::string("session"));
      bareTimes.push_back(timeMicroseconds([&] { benchmark::DoNotOptimize(identity->sign(text)); }));
    }
    state.counters["signed_median_us"] = median(signedTimes);
    state.counters["bare_sign_median_us"] = median(bareTimes);
    state.counters["ratio"] = median(signedTimes) / median(bareTimes);
    state.counters["ratio_limit_max"] = 1.25;
  }
}
BENCHMARK(BM_SignedRequestAgainstBareSign)->Iterations(1)->Unit(benchmark::kMillisecond);

/// A keep-alive HTTPS server on 127.0.0.1 with a fresh self-signed P-256 certificate.
class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer() {
    directory_ = std::filesystem::temp_directory_path() / ("signaling-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    certificate = (directory_ / "cert.pem").string();
    const std::string key = (directory_ / "key.pem").string();
    const std::string command =
        "/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key + " -out " +
        certificate + " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    context_.use_certificate_chain_file(certificate);
    context_.use_private_key_file(key, asio::ssl::context::pem);
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackHttpsServer() {
    io_.stop();
    thread_.join();
    std::filesystem::remove_all(directory_);
  }

  std::string certificate;
  std::uint16_t port = 0;

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), context_);
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      boost::beast::flat_buffer buffer;
      for (;;) {
        bhttp::request<bhttp::string_body> request;
        co_await bhttp::async_read(stream, buffer, request, asio::use_awaitable);
        bhttp::response<bhttp::string_body> response{bhttp::status::ok, 11};
        response.set(bhttp::field::content_type, "application/json");
        response.body() = request.target() == "/static"
                              ? std::string("ok")
                              : std::string(R"({"exists":true,"remoteEnabled":true,"peerCandidates":)"
                                            R"([{"transport":"udp","address":"192.0.2.1","port":9000}]})");
        response.keep_alive(true);
        response.prepare_payload();
        co_await bhttp::async_write(stream, response, asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }

  std::filesystem::path directory_;
  asio::io_context io_;
  asio::ssl::context context_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

/// Runs `body()` to its end from this thread: on a loop in turn, or from a
/// coroutine on the main executor, where the signalling client's callers run.
template <typename F>
auto callFrom(bool onMain, F body) {
  if (!onMain) return platform::concurrency::runBlocking(std::move(body));
  return platform::concurrency::runBlocking(
      [&body] { return platform::concurrency::runOn(platform::concurrency::mainExecutor(), std::move(body)); });
}

void BM_FetchPresenceAgainstUnsignedGet(benchmark::State& state) {
  const bool onMain = state.range(0) == 1;
  state.SetLabel(onMain ? "callers on the main executor" : "callers on the loops in turn");
  LoopbackHttpsServer server;
  auto base = *platform::http::Url::parse("https://127.0.0.1:" + std::to_string(server.port));
  auto session = platform::http::HttpSession::make(
      {.trustedCertificateFiles = {server.certificate}, .trustSystemCertificates = false});
  auto client = quarn::QuarnRemoteSignalingClient::make({base, 5, {"bench-app", "bench-secret"}, ""},
                                                        quarn::QuarnIdentityManager::inMemory(), session);
  platform::http::HttpRequest staticGet;
  staticGet.url = base.appendingPath("/static");
  // Both paths warm up: the connection, the identity key, the main executor.
  callFrom(onMain, [&] { return session->load(staticGet); });
  callFrom(onMain, [&] { return client->fetchPresence("bench-session"); });
  for (auto _ : state) {
    std::vector<double> presenceTimes;
    std::vector<double> getTimes;
    bench::UsageTally presenceUsage;
    bench::UsageTally getUsage;
    for (int i = 0; i < kCalls; ++i) {
      getTimes.push_back(timeMicroseconds(
          getUsage, [&] { benchmark::DoNotOptimize(callFrom(onMain, [&] { return session->load(staticGet); })); }));
      presenceTimes.push_back(timeMicroseconds(presenceUsage, [&] {
        benchmark::DoNotOptimize(callFrom(onMain, [&] { return client->fetchPresence("bench-session"); }));
      }));
    }
    state.counters["presence_median_us"] = median(presenceTimes);
    state.counters["static_get_median_us"] = median(getTimes);
    state.counters["ratio"] = median(presenceTimes) / median(getTimes);
    state.counters["ratio_limit_max"] = 1.2;
    state.counters["presence_cpu_us"] = presenceUsage.cpuMicrosecondsPerOperation();
    state.counters["static_get_cpu_us"] = getUsage.cpuMicrosecondsPerOperation();
    state.counters["presence_wakeups"] = presenceUsage.wakeUpsPerOperation();
    state.counters["static_get_wakeups"] = getUsage.wakeUpsPerOperation();
    state.counters["load_average"] = bench::loadAverage();
    state.counters["tls_connections"] = static_cast<double>(session->openedConnectionCount());
  }
}
BENCHMARK(BM_FetchPresenceAgainstUnsignedGet)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
