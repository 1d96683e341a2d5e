// The transfer engine between two engines over one session on 127.0.0.1,
// each figure beside its reference measured in the same run:
// - an object read from a sparse file on tmpfs into a sink that discards, over
//   framed TCP, offer to the end of both sides, against one session stream
//   carrying the same bytes in 512 KiB sends (limit 0.85), printed beside a
//   raw 512 KiB socket loop; with the peak RSS growth of both engines
//   (limit 64 MiB) and the allocations per chunk (limit 4: every operator
//   new and aligned_alloc of the process while it runs);
// - the same object with its digest into a file sink on tmpfs (/dev/shm),
//   against the least of SHA-256 alone, pwrite to a fresh tmpfs file alone
//   and the session stream (limit 0.8);
// - a quarter of the object over the reliable channel, against a session
//   stream over the same channel in 512 KiB sends (limit 0.8);
// - a 1-byte object, offer to the end of both sides, against a 1-byte
//   round trip on a session stream (the limit is 4 round trips).
// The object is QUARN_TRANSFER_BENCH_MIB MiB: 32 by default, so that the
// smoke run stays small; the full figure is taken with 1024 (1 GiB).
// links: Quarn quarn_event_loop_backend test_support platform_crypto platform_foundation
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CountingAllocator.hpp"
#include "LoopbackSocketLoop.hpp"
#include "ProcessUsage.hpp"
#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "Quarn/transfer/tests/TransferMeasurements.hpp"
#include "platform/crypto/SHA256.hpp"

// Asio takes its coroutine frames and handlers, when its per-thread cache
// of freed ones has none that fits, from aligned_alloc rather than operator
// new: those are counted as allocations too.
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

namespace {

using quarn::transfertesting::DiscardingSink;
using quarn::transfertesting::MemorySource;
using quarn::transfertesting::TransferSessionPair;
namespace pf = platform::foundation;

constexpr std::size_t kSendBytes = 512 * 1024;
using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

std::uint64_t objectBytes() {
  const char* mib = std::getenv("QUARN_TRANSFER_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 32ull) * 1024 * 1024;
}

/// Where the benchmark's files go: tmpfs (/dev/shm) where there is one.
/// Reading a hole of a sparse file on a disk file system (ext4) fills a
/// fresh page-cache page with zeros for every 4 KiB, which cost more CPU
/// than the engine and the session together; on tmpfs a hole reads as a
/// copy of the zero page, so what is measured is the engine's.
std::filesystem::path benchmarkFileDirectory(const testsupport::TemporaryDirectory& fallback) {
  return std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : fallback.path();
}

/// A sparse file of `bytes` zeros in `directory`, removed with the object.
struct SparseFile {
  SparseFile(const std::filesystem::path& directory, std::uint64_t bytes)
      : path(directory / ("quarn-transfer-bench-sparse-" + std::to_string(::getpid()) + ".bin")) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) throw std::runtime_error("sparse file");
    ::close(fd);
  }
  ~SparseFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;
  std::filesystem::path path;
};

/// Peak resident set since the last reset, in bytes; resets it again.
std::uint64_t peakResidentBytesAndReset() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t kib = 0;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) kib = std::strtoull(line.c_str() + 6, nullptr, 10);
  std::ofstream("/proc/self/clear_refs") << "5";
  return kib * 1024;
}

// Seconds for one transfer of `source` into `sink`, both ends completed.
double timedTransfer(TransferSessionPair& pair, std::shared_ptr<quarn::QuarnTransferSource> source,
                     std::shared_ptr<quarn::QuarnTransferSink> sink, std::optional<std::string> digest = std::nullopt) {
  const auto run = quarn::transfertesting::timeTransfer(pair, std::move(source), std::move(sink),
                                                        std::chrono::seconds(600), std::move(digest));
  if (run.sent != quarn::QuarnTransferState::completed || run.received != quarn::QuarnTransferState::completed)
    throw std::runtime_error("The measured transfer did not complete on both ends.");
  return run.seconds;
}

// Seconds from the offer until both ends have completed.
double transferSeconds(TransferSessionPair& pair, std::uint64_t bytes) {
  return timedTransfer(pair, std::make_shared<MemorySource>(bytes, kSendBytes), std::make_shared<DiscardingSink>());
}

double streamSeconds(TransferSessionPair& pair, std::uint64_t bytes) {
  return quarn::transfertesting::streamSeconds(pair, bytes, kSendBytes);
}

using quarn::transfertesting::roundTripSeconds;

/// The best of several runs of one step: its time, and the allocations, CPU
/// and wake-ups of the whole process during the run that took the least time.
struct Step {
  double seconds = 1e9;
  std::uint64_t allocations = 0;
  bench::ProcessUsage usage;

  template <typename F>
  void run(F&& step) {
    const auto allocationsBefore = gAllocations.load(std::memory_order_relaxed);
    const auto usageBefore = bench::ProcessUsage::now();
    const double taken = step();
    const auto used = bench::ProcessUsage::now() - usageBefore;
    const auto made = gAllocations.load(std::memory_order_relaxed) - allocationsBefore;
    if (taken >= seconds) return;
    seconds = taken;
    allocations = made;
    usage = used;
  }
};

void BM_TransferAgainstOneSessionStream(benchmark::State& state) {
  for (auto _ : state) {
    const auto bytes = objectBytes();
    testsupport::TemporaryDirectory directory("transfer-bench");
    const SparseFile sparse(benchmarkFileDirectory(directory), bytes);
    const auto& file = sparse.path;
    auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
    Step transfer, stream;
    std::uint64_t rssGrowth = 0;
    for (int pass = 0; pass < 3; ++pass) {
      auto source = testsupport::runAwaitable(quarn::QuarnFileTransferSource::open(file));
      const auto residentBefore = peakResidentBytesAndReset();
      transfer.run([&] { return timedTransfer(pair, source, std::make_shared<DiscardingSink>()); });
      const auto peak = peakResidentBytesAndReset();
      rssGrowth = std::max(rssGrowth, peak > residentBefore ? peak - residentBefore : 0);
      stream.run([&] { return streamSeconds(pair, bytes); });
    }
    const double raw = bench::rawLoopbackBytesPerSecond(kSendBytes, static_cast<std::size_t>(bytes));
    // The session stream's sends are as large as the engine's chunks, so
    // its figures per send are the part of each chunk's that the session pays.
    const double chunks = static_cast<double>(bytes) / static_cast<double>(pair.sender->configuration().chunkSize);
    const double sends = static_cast<double>(bytes) / static_cast<double>(kSendBytes);
    state.counters["transfer_MiB_per_s"] = static_cast<double>(bytes) / kMiB / transfer.seconds;
    state.counters["stream_MiB_per_s"] = static_cast<double>(bytes) / kMiB / stream.seconds;
    state.counters["raw_socket_MiB_per_s"] = raw / kMiB;
    state.counters["ratio"] = stream.seconds / transfer.seconds;
    state.counters["ratio_limit_min"] = 0.85;
    state.counters["rss_growth_MiB"] = static_cast<double>(rssGrowth) / kMiB;
    state.counters["rss_growth_MiB_limit_max"] = 64;
    state.counters["allocations_per_chunk"] = static_cast<double>(transfer.allocations) / chunks;
    state.counters["allocations_per_chunk_limit_max"] = 4;
    state.counters["stream_allocations_per_send"] = static_cast<double>(stream.allocations) / sends;
    state.counters["engine_allocations_per_chunk"] =
        static_cast<double>(transfer.allocations) / chunks - static_cast<double>(stream.allocations) / sends;
    state.counters["cpu_us_per_chunk"] = transfer.usage.cpuSeconds * 1e6 / chunks;
    state.counters["stream_cpu_us_per_send"] = stream.usage.cpuSeconds * 1e6 / sends;
    state.counters["wake_ups_per_chunk"] = transfer.usage.wakeUps / chunks;
    state.counters["stream_wake_ups_per_send"] = stream.usage.wakeUps / sends;
    state.counters["load_average"] = bench::loadAverage();
    pair.close();
  }
}
BENCHMARK(BM_TransferAgainstOneSessionStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifiedTransferIntoTmpfs(benchmark::State& state) {
  for (auto _ : state) {
    const auto bytes = objectBytes();
    testsupport::TemporaryDirectory directory("transfer-bench");
    const SparseFile sparse(benchmarkFileDirectory(directory), bytes);
    const auto& file = sparse.path;
    const auto inbox = benchmarkFileDirectory(directory) / ("quarn-transfer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(inbox);
    const pf::Bytes block(kSendBytes, 0);
    // SHA-256 alone.
    auto start = Clock::now();
    platform::crypto::SHA256 hasher;
    for (std::uint64_t at = 0; at < bytes; at += block.size()) hasher.update(block);
    const auto digest = pf::hexLower(hasher.finalize());
    const double hashing = std::chrono::duration<double>(Clock::now() - start).count();
    // pwrite to a fresh tmpfs file alone.
    start = Clock::now();
    const int fd = ::open((inbox / "pwrite.bin").c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    for (std::uint64_t at = 0; at < bytes && fd >= 0; at += block.size())
      if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) < 0) break;
    if (fd >= 0) ::close(fd);
    const double writing = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(inbox / "pwrite.bin");

    auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
    Step transfer, stream;
    for (int pass = 0; pass < 2; ++pass) {
      auto source = testsupport::runAwaitable(quarn::QuarnFileTransferSource::open(file));
      auto sink = testsupport::runAwaitable(quarn::QuarnFileTransferSink::openInDirectory(inbox, "object.bin"));
      transfer.run([&] { return timedTransfer(pair, source, sink, digest); });
      std::filesystem::remove(inbox / "object.bin");
      stream.run([&] { return streamSeconds(pair, bytes); });
    }
    pair.close();
    std::filesystem::remove_all(inbox);
    const double slowest = std::max({hashing, writing, stream.seconds});
    const double chunks = static_cast<double>(bytes) / static_cast<double>(pair.sender->configuration().chunkSize);
    state.counters["transfer_MiB_per_s"] = static_cast<double>(bytes) / kMiB / transfer.seconds;
    state.counters["sha256_MiB_per_s"] = static_cast<double>(bytes) / kMiB / hashing;
    state.counters["pwrite_MiB_per_s"] = static_cast<double>(bytes) / kMiB / writing;
    state.counters["stream_MiB_per_s"] = static_cast<double>(bytes) / kMiB / stream.seconds;
    state.counters["ratio"] = slowest / transfer.seconds;
    state.counters["ratio_limit_min"] = 0.8;
    state.counters["cpu_us_per_chunk"] = transfer.usage.cpuSeconds * 1e6 / chunks;
    state.counters["wake_ups_per_chunk"] = transfer.usage.wakeUps / chunks;
    state.counters["load_average"] = bench::loadAverage();
  }
}
BENCHMARK(BM_VerifiedTransferIntoTmpfs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransferOverTheReliableChannel(benchmark::State& state) {
  for (auto _ : state) {
    // A quarter of the object: the channel is the slowest path by far.
    const auto bytes = objectBytes() / 4;
    auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::udp, {});
    double transfer = 1e9, stream = 1e9;
    for (int pass = 0; pass < 2; ++pass) {
      transfer = std::min(transfer, transferSeconds(pair, bytes));
      stream = std::min(stream, streamSeconds(pair, bytes));
    }
    state.counters["transfer_MiB_per_s"] = static_cast<double>(bytes) / kMiB / transfer;
    state.counters["channel_stream_MiB_per_s"] = static_cast<double>(bytes) / kMiB / stream;
    state.counters["ratio"] = stream / transfer;
    state.counters["ratio_limit_min"] = 0.8;
    pair.close();
  }
}
BENCHMARK(BM_TransferOverTheReliableChannel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneByteObjectAgainstARoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
    double object = 1e9, roundTrip = 1e9;
    // What one object costs the whole process, whatever the load: the
    // median of its passes' wake-ups and CPU.
    std::vector<double> wakeUps, cpu;
    for (int pass = 0; pass < 20; ++pass) {
      const auto before = bench::ProcessUsage::now();
      object = std::min(object, transferSeconds(pair, 1));
      const auto used = bench::ProcessUsage::now() - before;
      wakeUps.push_back(used.wakeUps);
      cpu.push_back(used.cpuSeconds * 1e6);
      roundTrip = std::min(roundTrip, roundTripSeconds(pair));
    }
    auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    state.counters["object_us"] = object * 1e6;
    state.counters["round_trip_us"] = roundTrip * 1e6;
    state.counters["round_trips"] = object / roundTrip;
    state.counters["round_trips_limit_max"] = 4;
    state.counters["object_wake_ups"] = median(wakeUps);
    state.counters["object_cpu_us"] = median(cpu);
    state.counters["load_average"] = bench::loadAverage();
    pair.close();
  }
}
BENCHMARK(BM_OneByteObjectAgainstARoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
