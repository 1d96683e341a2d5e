// Speed of the support archive against zlib itself, measured in the same run:
//  - an export that must trim: the kit's host preset (a 5 MiB session log,
//    five previous session logs and stream logs, about 25 MB in all) fitted
//    into a budget of 40 % of its compressed size, against one raw deflate of
//    the same bytes; the limit is 3 x. A single 25 MB log trimmed by a tenth is
//    measured beside it, the search's hardest case;
//  - an export that already fits, against one deflate of the same bytes; 1.1 x;
//  - reading an archive at the support-archive limits (128 MiB in four 32 MiB
//    entries), against inflating and checksumming the same entries, each into
//    a byte buffer of its own as a reader returns them; 1.3 x.
// Each figure is printed as `ratio` beside its `limit`.
// links: tavrin_diagnostics
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/foundation/Crc32.hpp"
#include "tavrin-diagnostics/TavrinLogArchiver.hpp"
#include "tavrin-diagnostics/TavrinZIPArchive.hpp"

namespace {

namespace fd = platform::foundation;
namespace archiver = tavrin::diagnostics::TavrinLogArchiver;
using tavrin::diagnostics::TavrinLogArchiveEntry;
using tavrin::diagnostics::TavrinZIPArchive::readEntries;
using Clock = std::chrono::steady_clock;

/// Log lines as the kit writes them: a time, a category, a message with numbers.
fd::Bytes logText(std::size_t size, unsigned seed) {
  static const char* categories[] = {"stream", "decoder", "renderer", "client", "metrics", "network"};
  static const char* messages[] = {
      "frame %u decoded in %u.%u ms, queue depth %u",
      "received packet %u of frame %u (%u bytes)",
      "presented frame %u, display tick interval %u.%u ms",
      "bitrate target %u kbps, measured %u kbps, loss %u.%u%%",
      "keyframe request for stream %u, epoch %u",
  };
  std::mt19937 random(seed);
  fd::Bytes out;
  out.reserve(size + 256);
  char line[256];
  unsigned second = 0;
  while (out.size() < size) {
    second += random() % 3;
    int n = std::snprintf(line, sizeof line, "2026-06-04 10:%02u:%02u.%03u [%s] ", (second / 60) % 60, second % 60,
                          static_cast<unsigned>(random() % 1000), categories[random() % 6]);
    n += std::snprintf(line + n, sizeof line - n, messages[random() % 5], static_cast<unsigned>(random() % 100000),
                       static_cast<unsigned>(random() % 100), static_cast<unsigned>(random() % 10),
                       static_cast<unsigned>(random() % 64));
    line[n++] = '\n';
    out.insert(out.end(), line, line + n);
  }
  out.resize(size);
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

/// One raw deflate of all the bytes, as the archiver's own zlib settings do it.
double deflateSeconds(const std::vector<const fd::Bytes*>& parts) {
  const auto start = Clock::now();
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(1 << 16);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    stream.next_in = const_cast<Bytef*>(parts[i]->data());
    stream.avail_in = static_cast<uInt>(parts[i]->size());
    const int flush = i + 1 == parts.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
    } while (stream.avail_in != 0 || (flush == Z_FINISH && stream.avail_out == 0));
  }
  deflateEnd(&stream);
  return seconds(Clock::now() - start);
}

struct Export {
  fd::Bytes log;
  std::vector<TavrinLogArchiveEntry> attachments;
  std::int64_t fullSize = 0;
};

/// The host preset's logs: the session log, five previous ones, and stream logs.
Export hostExport() {
  Export e;
  e.log = logText(5 << 20, 1);
  for (int i = 0; i < 5; ++i)
    e.attachments.emplace_back(i == 0 ? "previous.log" : "previous-" + std::to_string(i + 1) + ".log",
                               logText(static_cast<std::size_t>(3'400'000 + i * 100'000), 10 + i));
  for (int i = 0; i < 6; ++i)
    e.attachments.emplace_back("streams/stream-" + std::to_string(i) + ".log", logText(512 << 10, 100 + i));
  return e;
}

Export singleLog() {
  Export e;
  e.log = logText(25'000'000, 7);
  return e;
}

void measureExport(benchmark::State& state, const Export& input, double budgetShare, double limit) {
  std::vector<const fd::Bytes*> parts{&input.log};
  std::vector<archiver::ZIPEntryView> views{{"Tavrin.log", input.log}};
  for (const auto& a : input.attachments) {
    parts.push_back(&a.data);
    views.push_back({a.name, a.data});
  }
  const auto full = static_cast<double>(archiver::zipArchiveData(views).size());
  const auto budget = static_cast<std::int64_t>(full * budgetShare);
  double exportTotal = 0;
  double deflateTotal = 0;
  double fitTotal = 0;
  std::size_t written = 0;
  for (auto _ : state) {
    {
      std::vector<archiver::ArchiveEntry> entries{{"Tavrin.log", input.log, "Tavrin", false}};
      for (const auto& a : input.attachments) entries.push_back({a.name, a.data, a.name, true});
      const auto fitStart = Clock::now();
      auto zip = archiver::fittedArchiveData(std::move(entries), budget);
      fitTotal += seconds(Clock::now() - fitStart);
    }
    auto attachments = input.attachments;
    const auto start = Clock::now();
    const auto path = archiver::exportArchive(input.log, "BenchmarkSupport", budget, "Tavrin", std::string("Tavrin.log"),
                                              std::nullopt, "DiagnosticsSummary.txt", std::move(attachments));
    exportTotal += seconds(Clock::now() - start);
    written = std::filesystem::file_size(path);
    deflateTotal += deflateSeconds(parts);
  }
  std::filesystem::remove(std::filesystem::temp_directory_path() / "BenchmarkSupport.zip");
  std::size_t bytesIn = 0;
  for (const auto* p : parts) bytesIn += p->size();
  state.counters["MB"] = static_cast<double>(bytesIn) / 1e6;
  state.counters["budgetMB"] = static_cast<double>(budget) / 1e6;
  state.counters["writtenMB"] = static_cast<double>(written) / 1e6;
  state.counters["exportSec"] = exportTotal / static_cast<double>(state.iterations());
  state.counters["deflateSec"] = deflateTotal / static_cast<double>(state.iterations());
  state.counters["fitSec"] = fitTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = exportTotal / deflateTotal;
  state.counters["limit"] = limit;
}

void BM_ExportThatMustTrim(benchmark::State& state) {
  static const Export input = hostExport();
  measureExport(state, input, 0.4, 3.0);
}

void BM_ExportSingleLogTrimmedByATenth(benchmark::State& state) {
  static const Export input = singleLog();
  measureExport(state, input, 0.9, 3.0);
}

void BM_ExportThatFits(benchmark::State& state) {
  static const Export input = hostExport();
  measureExport(state, input, 1.0, 1.1);
}

void BM_ReadAtSupportArchiveLimits(benchmark::State& state) {
  // 128 MiB in four entries of 32 MiB; the archive stays under 25 MiB.
  static const std::vector<fd::Bytes> entries = [] {
    std::vector<fd::Bytes> e;
    for (unsigned i = 0; i < 4; ++i) e.push_back(logText(32u << 20, 50 + i));
    return e;
  }();
  static const fd::Bytes archive = [] {
    std::vector<archiver::ZIPEntryView> views;
    static const std::string names[] = {"a.log", "b.log", "c.log", "d.log"};
    for (std::size_t i = 0; i < entries.size(); ++i) views.push_back({names[i], entries[i]});
    return archiver::zipArchiveData(views);
  }();
  // The compressed data of each entry, found from the archive's own local headers.
  std::vector<std::pair<fd::ByteView, std::size_t>> compressed;
  std::size_t at = 0;
  for (const auto& entry : entries) {
    const std::size_t csize = archive[at + 18] | (archive[at + 19] << 8) | (archive[at + 20] << 16) |
                              (static_cast<std::size_t>(archive[at + 21]) << 24);
    const std::size_t nameLength = archive[at + 26] | (archive[at + 27] << 8);
    compressed.emplace_back(fd::ByteView(archive).subspan(at + 30 + nameLength, csize), entry.size());
    at += 30 + nameLength + csize;
  }
  double readTotal = 0;
  double baseTotal = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto read = readEntries(archive);
    benchmark::DoNotOptimize(read.data());
    readTotal += seconds(Clock::now() - start);
    read.clear();

    start = Clock::now();
    std::uint32_t sum = 0;
    std::vector<fd::Bytes> outputs;
    for (const auto& [data, size] : compressed) {
      // Like any reader, into a byte buffer of its own for each entry, all kept.
      auto& out = outputs.emplace_back(size);
      z_stream stream{};
      inflateInit2(&stream, -15);
      stream.next_in = const_cast<Bytef*>(data.data());
      stream.avail_in = static_cast<uInt>(data.size());
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(size);
      inflate(&stream, Z_FINISH);
      inflateEnd(&stream);
      sum ^= fd::crc32(out);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(outputs.data());
    baseTotal += seconds(Clock::now() - start);
  }
  state.counters["archiveMB"] = static_cast<double>(archive.size()) / 1e6;
  state.counters["readSec"] = readTotal / static_cast<double>(state.iterations());
  state.counters["inflateCrcSec"] = baseTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = readTotal / baseTotal;
  state.counters["limit"] = 1.3;
}

}  // namespace

BENCHMARK(BM_ExportThatMustTrim)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportSingleLogTrimmedByATenth)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportThatFits)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAtSupportArchiveLimits)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
