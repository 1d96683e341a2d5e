#include "TavrinKit/TavrinLogRecorderConfiguration.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "tavrin-diagnostics/TavrinLogCategory.hpp"

namespace tavrin::kit {

namespace {

using diagnostics::TavrinLogCategory;

// The library's categories made from product categories' raw texts, so that
// "appState" becomes "appstate" as it does on the diagnostics bus.
std::unordered_set<quarn::QuarnLogCategory> categories(std::initializer_list<TavrinLogCategory> list) {
  std::unordered_set<quarn::QuarnLogCategory> out;
  for (auto category : list) out.insert(quarn::QuarnLogCategory(diagnostics::rawValue(category)));
  return out;
}

}  // namespace

TavrinLogRecorderConfiguration::TavrinLogRecorderConfiguration(
    std::string logFilename, std::string logsDirectoryName, std::int64_t retentionDays, std::int64_t maxLogBytes,
    std::int64_t headLogBytes, bool useApplicationSupport, std::string queueLabel, std::string truncationLabel,
    std::unordered_set<quarn::QuarnLogCategory> baselineCategories, std::int64_t previousSessionLogCount,
    std::string streamLogsDirectoryName, std::int64_t maxStreamLogBytes)
    : logFilename(std::move(logFilename)),
      logsDirectoryName(std::move(logsDirectoryName)),
      retentionDays(retentionDays),
      maxLogBytes(maxLogBytes),
      headLogBytes(headLogBytes),
      useApplicationSupport(useApplicationSupport),
      queueLabel(std::move(queueLabel)),
      truncationLabel(std::move(truncationLabel)),
      baselineCategories(std::move(baselineCategories)),
      previousSessionLogCount(std::max<std::int64_t>(previousSessionLogCount, 0)),
      streamLogsDirectoryName(std::move(streamLogsDirectoryName)),
      maxStreamLogBytes(maxStreamLogBytes) {}

TavrinLogRecorderConfiguration TavrinLogRecorderConfiguration::replacingLogsDirectoryName(std::string name) const {
  TavrinLogRecorderConfiguration copy = *this;
  copy.logsDirectoryName = std::move(name);
  return copy;
}

TavrinLogRecorderConfiguration TavrinLogRecorderConfiguration::client() {
  static const TavrinLogRecorderConfiguration preset(
      "TavrinClient.log", "TavrinLogs", 3, 2'097'152, 262'144, false, "com.tavrin.client.log.recorder", "Tavrin",
      categories({TavrinLogCategory::host, TavrinLogCategory::client, TavrinLogCategory::appState,
                  TavrinLogCategory::stream, TavrinLogCategory::decoder, TavrinLogCategory::renderer}),
      1, "streams", 524'288);
  return preset;
}

TavrinLogRecorderConfiguration TavrinLogRecorderConfiguration::host() {
  static const TavrinLogRecorderConfiguration preset(
      "QuarnPeer.log", "TavrinLogs", 7, 5'242'880, 524'288, true, "com.tavrin.host.log.recorder", "Tavrin Host",
      categories({TavrinLogCategory::host, TavrinLogCategory::appState, TavrinLogCategory::stream,
                  TavrinLogCategory::capture, TavrinLogCategory::encoder, TavrinLogCategory::timing,
                  TavrinLogCategory::metrics}),
      5, "streams", 524'288);
  return preset;
}

}  // namespace tavrin::kit
