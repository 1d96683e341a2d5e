// What a log recorder writes where: file and directory names, size and age
// limits, the queue label, the number of previous copies kept and the
// categories kept even when TAVRIN_LOG switches the kit's logging off. Built
// in code, never stored. The two presets are `client()` and `host()`.
//
//   auto configuration = TavrinLogRecorderConfiguration::host().replacingLogsDirectoryName("OtherLogs");
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "Quarn/foundation/QuarnLogCategory.hpp"

namespace tavrin::kit {

struct TavrinLogRecorderConfiguration {
  std::string logFilename;
  std::string logsDirectoryName;
  /// Entries of the logs directory created more than this many days ago are deleted at activation.
  std::int64_t retentionDays = 0;
  /// Size above which the session log is cut.
  std::int64_t maxLogBytes = 0;
  /// Bytes kept from each end of the session log when it is cut.
  std::int64_t headLogBytes = 0;
  /// The logs directory lies in application support when true, in documents when false.
  bool useApplicationSupport = false;
  std::string queueLabel;
  /// Names the log in the archive's truncation marker.
  std::string truncationLabel;
  /// Categories (as the library's lower-case categories) whose info and
  /// debug lines are kept even when the environment enables no kit category.
  std::unordered_set<quarn::QuarnLogCategory> baselineCategories;
  /// Previous session logs kept, and previous stream-log directories; never below 0.
  std::int64_t previousSessionLogCount = 0;
  std::string streamLogsDirectoryName;
  /// Size above which a per-stream log is cut.
  std::int64_t maxStreamLogBytes = 0;

  /// Stores the fields unchanged, except a negative previousSessionLogCount, stored as 0.
  TavrinLogRecorderConfiguration(std::string logFilename, std::string logsDirectoryName, std::int64_t retentionDays,
                                 std::int64_t maxLogBytes, std::int64_t headLogBytes, bool useApplicationSupport,
                                 std::string queueLabel, std::string truncationLabel,
                                 std::unordered_set<quarn::QuarnLogCategory> baselineCategories,
                                 std::int64_t previousSessionLogCount, std::string streamLogsDirectoryName,
                                 std::int64_t maxStreamLogBytes);

  [[nodiscard]] TavrinLogRecorderConfiguration replacingLogsDirectoryName(std::string name) const;

  /// The client applications' preset (a copy of one built at first use).
  [[nodiscard]] static TavrinLogRecorderConfiguration client();
  /// The host application's preset.
  [[nodiscard]] static TavrinLogRecorderConfiguration host();

  friend bool operator==(const TavrinLogRecorderConfiguration&, const TavrinLogRecorderConfiguration&) = default;
};

}  // namespace tavrin::kit
