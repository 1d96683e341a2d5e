// The support-archive export of TavrinLogRecorder.
#include <algorithm>
#include <utility>

#include "TavrinKit/TavrinLogRecorder.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/NameOrder.hpp"

namespace tavrin::kit {

namespace fs = std::filesystem;
namespace pf = platform::foundation;

namespace {

bool exportPathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

std::string TavrinLogRecorder::numberedEntryName(std::string_view name, std::int64_t index) {
  std::string out(name);
  if (index < 1) return out;
  const std::string number = "-" + std::to_string(index + 1);
  const auto slash = out.rfind('/');
  const auto componentStart = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = out.rfind('.');
  if (dot == std::string::npos || dot < componentStart) return out + number;
  out.insert(dot, number);
  return out;
}

std::int64_t TavrinLogRecorder::collectionCap(std::int64_t maximumCompressedBytes) {
  constexpr std::int64_t ceiling = 512LL * 1024 * 1024;
  if (maximumCompressedBytes <= 0) return 0;
  if (maximumCompressedBytes > ceiling / 64) return ceiling;
  return maximumCompressedBytes * 64;
}

pf::Bytes TavrinLogRecorder::currentSessionLogData(std::string_view emptyStateMessage) {
  flushPendingLogData(true);
  const auto path = sessionLogFileURL();
  if (exportPathExists(path)) {
    auto bytes = pf::readFile(path);
    if (bytes && !bytes->empty()) return std::move(*bytes);
  }
  return pf::utf8Bytes(std::string(emptyStateMessage) + "\n");
}

bool TavrinLogRecorder::collectLogEntries(const fs::path& directory, const std::string& entryPrefix,
                                          std::vector<diagnostics::TavrinLogArchiveEntry>& entries,
                                          std::int64_t& rawTotal, std::int64_t cap) {
  if (!exportPathExists(directory)) return true;
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".log") names.push_back(it->path().filename().string());
  }
  if (error) throw pf::PosixError::fromErrno(error.value());
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return pf::localizedStandardCompare(a, b) < 0; });
  for (const auto& name : names) {
    if (!addEntry(directory / name, entryPrefix + "/" + name, entries, rawTotal, cap)) return false;
  }
  return true;
}

bool TavrinLogRecorder::addEntry(const fs::path& file, std::string name,
                                 std::vector<diagnostics::TavrinLogArchiveEntry>& entries, std::int64_t& rawTotal,
                                 std::int64_t cap) {
  if (!exportPathExists(file)) return true;
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) throw pf::PosixError::fromErrno(error.value());
  if (size == 0) return true;
  // Droppable entries stop once the raw total would pass the cap.
  if (rawTotal + static_cast<std::int64_t>(size) > cap) return false;
  auto bytes = pf::readFile(file, static_cast<std::size_t>(cap - rawTotal));
  if (!bytes || bytes->empty()) return true;
  rawTotal += static_cast<std::int64_t>(bytes->size());
  entries.emplace_back(std::move(name), std::move(*bytes));
  return true;
}

fs::path TavrinLogRecorder::exportOnQueue(const ExportRequest& request) {
  drainIntake();
  const pf::Bytes primary = currentSessionLogData(request.emptyStateMessage);
  flushPendingStreamLogData(true);
  const std::int64_t cap = collectionCap(request.maximumCompressedBytes);
  std::int64_t rawTotal = 0;
  std::vector<diagnostics::TavrinLogArchiveEntry> entries = request.additionalEntries;
  for (const auto& entry : entries) rawTotal += static_cast<std::int64_t>(entry.data.size());
  bool collecting = collectLogEntries(streamLogsDirectoryURL(), configuration_.streamLogsDirectoryName, entries,
                                      rawTotal, cap);
  if (request.includePreviousSessionLog) {
    const std::int64_t count = configuration_.previousSessionLogCount;
    for (std::int64_t i = 0; collecting && i < count; ++i) {
      collecting = addEntry(sessionLogURL(i), numberedEntryName(request.previousSessionEntryName, i), entries,
                            rawTotal, cap);
    }
    for (std::int64_t j = 0; collecting && j < count; ++j) {
      const auto directory = previousStreamLogsDirectoryURL(j);
      collecting = collectLogEntries(directory, directory.filename().string(), entries, rawTotal, cap);
    }
  }
  return diagnostics::TavrinLogArchiver::exportArchive(
      primary, request.filename, request.maximumCompressedBytes, configuration_.truncationLabel,
      request.primaryEntryName, request.diagnosticsSummary, request.diagnosticsSummaryEntryName, std::move(entries));
}

boost::asio::awaitable<fs::path> TavrinLogRecorder::exportLogArchive(
    std::string filename, std::int64_t maximumCompressedBytes, std::string emptyStateMessage,
    std::optional<std::string> diagnosticsSummary, std::optional<std::string> primaryEntryName,
    std::string diagnosticsSummaryEntryName, bool includePreviousSessionLog, std::string previousSessionEntryName,
    std::vector<diagnostics::TavrinLogArchiveEntry> additionalEntries) {
  ExportRequest request{std::move(filename),
                        maximumCompressedBytes,
                        std::move(emptyStateMessage),
                        std::move(diagnosticsSummary),
                        std::move(primaryEntryName),
                        std::move(diagnosticsSummaryEntryName),
                        includePreviousSessionLog,
                        std::move(previousSessionEntryName),
                        std::move(additionalEntries)};
  platform::concurrency::OneShot<fs::path> done;
  boost::asio::post(queue_, [weak = weak_from_this(), request = std::move(request), done]() mutable {
    auto self = weak.lock();
    if (!self) {
      done.resumeThrowing(std::make_exception_ptr(pf::CancellationError()));
      return;
    }
    try {
      done.resume(self->exportOnQueue(request));
    } catch (...) {
      done.resumeThrowing(std::current_exception());
    }
  });
  co_return co_await done.wait();
}

}  // namespace tavrin::kit
