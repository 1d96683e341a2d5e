// The application's own log on disk. One recorder per process receives the
// lines of the diagnostics bus and writes them to the session log, and the
// kit logger's per-stream lines, written to one file per stream. At each
// activation it deletes files past their retention and keeps the last
// sessions' files as numbered previous copies; while it runs it cuts files
// that grow past their limits; on request it packs everything into a
// support archive.
//
//   auto recorder = TavrinLogRecorder::create(TavrinLogRecorder::Configuration::host());
//   co_await recorder->activate();          // once at start-up
//   ...
//   recorder->flushSynchronously(1.0);      // before the process ends
//
// Everything touching files runs on the recorder's one serial queue (a strand
// on the blocking-work pool), never on the caller's thread: a log call only
// takes a short lock and formats its line into the intake buffer. No file error reaches a
// caller; bytes whose write fails are lost. All queued work holds the
// recorder weakly: releasing it loses what is still buffered.
//
// Lines: "[2025-01-15T08:30:12Z] [category] [level] message\n".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnDiagnosticsSink.hpp"
#include "TavrinKit/TavrinLogRecorderConfiguration.hpp"
#include "TavrinKit/TavrinLogger.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "tavrin-diagnostics/TavrinLogArchiver.hpp"

namespace tavrin::kit {

/// What the recorder takes from its surroundings; tests replace it. Outside
/// TavrinLogRecorder (as its Environment) so that its default member
/// initializers can serve the recorder's default arguments.
struct TavrinLogRecorderEnvironment {
  /// Replaces the user's application-support or documents directory as
  /// the parent of the logs directory.
  std::optional<std::filesystem::path> baseDirectory{};
  /// The current time, for retention (none: the system clock).
  std::function<platform::foundation::Date()> now{};
};

class TavrinLogRecorder final : public quarn::QuarnDiagnosticsSink,
                                public TavrinLogger::StreamLogSink,
                                public std::enable_shared_from_this<TavrinLogRecorder> {
 public:
  using Configuration = TavrinLogRecorderConfiguration;

  using Environment = TavrinLogRecorderEnvironment;

  static constexpr std::int64_t writeBatchBytes = 16'384;
  static constexpr std::int64_t trimCheckBytes = 65'536;
  static constexpr std::chrono::milliseconds writeBatchDelay{250};
  static constexpr std::string_view previousSessionLogSuffix = ".previous";
  static constexpr std::string_view previousStreamLogsDirectorySuffix = ".previous";
  /// At most this many per-stream files are open at once; the least recently
  /// written is closed first, and reopening appends.
  static constexpr std::size_t maximumOpenStreamFiles = 32;
  static constexpr std::string_view sessionTrimMarker = "\n... trimmed ...\n";
  static constexpr std::string_view streamTrimMarker = "\n... stream log trimmed ...\n";

  /// Touches no file and receives nothing until activate().
  [[nodiscard]] static std::shared_ptr<TavrinLogRecorder> create(Configuration configuration,
                                                                 Environment environment = {});
  ~TavrinLogRecorder() override;

  /// Creates the logs directory, prunes, starts the session's files (the
  /// first time: rotation into previous copies), then registers the
  /// recorder on the diagnostics bus and as the kit logger's stream log
  /// sink. Later calls redo the file checks only; concurrent calls register once.
  boost::asio::awaitable<void> activate();

  /// The bus sink: info and debug lines only while the environment enables
  /// kit logging or their category is a baseline one; error and fault lines always.
  boost::asio::awaitable<void> recordLog(const quarn::QuarnDiagnosticsLogEvent& event) override;
  /// Synchronous, from any thread: queues a line for its stream's file.
  void record(const TavrinLogger::StreamLogEvent& streamLog) override;
  /// Filters and queues a bus line without the bus (the bus sink calls this).
  void recordLogEvent(const quarn::QuarnDiagnosticsLogEvent& event);

  /// Writes everything buffered (session log, then streams) with size checks.
  boost::asio::awaitable<void> flush();
  /// The same, blocking the caller for at most `timeout` seconds; the work
  /// still runs later when the wait gives up.
  void flushSynchronously(double timeout);

  /// Packs the session log (or `emptyStateMessage` + LF when it is empty)
  /// as the primary entry, then `additionalEntries`, the stream logs and, on
  /// request, the previous session logs and stream logs, into a ZIP in the
  /// temporary directory. Droppable entries stop once their raw total would
  /// pass 64 x the budget (at most 512 MiB). Throws the file system's or the
  /// archiver's error, and CancellationError when the recorder is released.
  boost::asio::awaitable<std::filesystem::path> exportLogArchive(
      std::string filename, std::int64_t maximumCompressedBytes, std::string emptyStateMessage,
      std::optional<std::string> diagnosticsSummary, std::optional<std::string> primaryEntryName,
      std::string diagnosticsSummaryEntryName, bool includePreviousSessionLog, std::string previousSessionEntryName,
      std::vector<diagnostics::TavrinLogArchiveEntry> additionalEntries);
  /// "-<index + 1>" before the last "." of the last path component, for index >= 1.
  [[nodiscard]] static std::string numberedEntryName(std::string_view name, std::int64_t index);
  /// The raw bytes of droppable entries collected for a budget.
  [[nodiscard]] static std::int64_t collectionCap(std::int64_t maximumCompressedBytes);

  // Locations, derived from the configuration; nothing is touched.
  [[nodiscard]] std::filesystem::path logsDirectoryURL() const;
  [[nodiscard]] std::filesystem::path sessionLogFileURL() const;
  [[nodiscard]] std::filesystem::path sessionLogURL(std::int64_t previousIndex) const;
  [[nodiscard]] std::filesystem::path streamLogsDirectoryURL() const;
  [[nodiscard]] std::filesystem::path previousStreamLogsDirectoryURL(std::int64_t index) const;
  [[nodiscard]] const Configuration& configuration() const noexcept { return configuration_; }

  /// Whether TAVRIN_LOG, read once per process, enables any kit category (true when unset).
  [[nodiscard]] static bool environmentEnablesKitLogging();
  /// Whether an info or debug line of this category is kept for `enablesKitLogging`.
  [[nodiscard]] static bool keepsLine(const Configuration& configuration, const quarn::QuarnDiagnosticsLogEvent& event,
                                      bool enablesKitLogging);

  /// "" is 0; "-N" with N >= 2 is N - 1; anything else has no index.
  [[nodiscard]] static std::optional<std::int64_t> previousCopyIndex(std::string_view suffix);
  /// The index of a previous session-log copy by its file name.
  [[nodiscard]] std::optional<std::int64_t> previousSessionLogIndex(std::string_view filename) const;
  /// The index of a previous stream-log directory by its name.
  [[nodiscard]] std::optional<std::int64_t> previousStreamLogsDirectoryIndex(std::string_view name) const;

  /// One formatted line.
  [[nodiscard]] static std::string logLine(const platform::foundation::Date& date, std::string_view category,
                                           std::string_view level, std::string_view message);
  /// The first `k` and last `k` bytes with the marker between, k = min(head, n / 2).
  [[nodiscard]] static platform::foundation::Bytes cutToHeadAndTail(platform::foundation::ByteView contents,
                                                                    std::int64_t head, std::string_view marker);
  /// "stream-<id>-<date with '-' for ':'>", the base of a timestamped stream log name.
  [[nodiscard]] static std::string timestampedStreamLogBase(std::uint16_t streamID,
                                                            const platform::foundation::Date& date);

  /// Waits until the work queued so far has run (for tests and benchmarks).
  boost::asio::awaitable<void> waitUntilIdle();
  /// Open per-stream write handles (for tests).
  [[nodiscard]] std::size_t openStreamFileCount();

  TavrinLogRecorder(const TavrinLogRecorder&) = delete;
  TavrinLogRecorder& operator=(const TavrinLogRecorder&) = delete;

 private:
  using Queue = boost::asio::strand<boost::asio::thread_pool::executor_type>;

  /// One formatted line in the intake: its bytes follow the previous line's
  /// in the same chunk, or open the next chunk when they do not fit.
  struct IntakeLine {
    platform::foundation::Date date;  // a stream line's, for naming a new stream log
    std::size_t length = 0;
    std::uint16_t streamID = 0;
    bool isStreamLine = false;
    bool startsNewStreamLog = false;
  };
  /// Lines waiting for the queue, their bytes in chunks of a fixed capacity
  /// that the queue hands back once written out, so that a busy log neither
  /// allocates per line nor moves what it has buffered.
  struct Intake {
    std::vector<IntakeLine> lines;
    std::vector<std::string> chunks;
  };
  static constexpr std::size_t intakeChunkBytes = 65'536;
  static constexpr std::size_t keptIntakeChunks = 16;

  struct OpenFile {
    int descriptor = -1;
    std::uint64_t lastWrite = 0;
  };

  TavrinLogRecorder(Configuration configuration, Environment environment);

  /// Runs `work` on the queue with the recorder held weakly; it gets no recorder when gone.
  template <typename Work>
  void enqueue(Work work);
  boost::asio::awaitable<void> runOnQueue(std::function<void(TavrinLogRecorder&)> work);

  /// Formats one line into the intake (under its lock) and queues a drain.
  void submit(const platform::foundation::Date& date, std::string_view category, std::string_view level,
              std::string_view message, const IntakeLine& line);
  void drainIntake();
  /// The date part of a line (under the intake lock).
  const std::string& dateText(const platform::foundation::Date& date);

  // Session log (on the queue).
  void appendLogLine(std::string_view line);
  void scheduleFlush();
  void performScheduledFlush();
  void flushPendingLogData(bool force);
  int currentSessionLogFileHandle();
  void closeCurrentSessionLogFile();
  void flushAll(bool force);

  // Upkeep.
  void pruneExpiredLogs();
  void prepareCurrentSessionLogFile();
  void removeExcessPreviousSessionLogs(std::int64_t keeping);
  void rotatePreviousSessionLogs();
  void rotateStreamLogsDirectory();
  void closeAllStreamLogFiles();
  void removeExcessPreviousStreamLogDirectories(std::int64_t keeping);
  void rotatePreviousStreamLogDirectories();
  void trimCurrentSessionLogIfNeeded();

  // Per-stream logs.
  void appendStreamLogLine(const IntakeLine& line, std::string_view text);
  void beginNewStreamLog(std::uint16_t streamID, const platform::foundation::Date& date);
  [[nodiscard]] std::string makeStreamLogFilename(std::uint16_t streamID, const platform::foundation::Date& date) const;
  [[nodiscard]] std::string streamLogFilename(std::uint16_t streamID) const;
  [[nodiscard]] std::filesystem::path streamLogURL(std::uint16_t streamID) const;
  int streamLogFileHandle(std::uint16_t streamID);
  void closeStreamLogFile(std::uint16_t streamID);
  void flushStreamLog(std::uint16_t streamID, bool force);
  void flushPendingStreamLogData(bool force);
  void trimStreamLogIfNeeded(std::uint16_t streamID);

  struct ExportRequest {
    std::string filename;
    std::int64_t maximumCompressedBytes;
    std::string emptyStateMessage;
    std::optional<std::string> diagnosticsSummary;
    std::optional<std::string> primaryEntryName;
    std::string diagnosticsSummaryEntryName;
    bool includePreviousSessionLog;
    std::string previousSessionEntryName;
    std::vector<diagnostics::TavrinLogArchiveEntry> additionalEntries;
  };
  std::filesystem::path exportOnQueue(const ExportRequest& request);
  platform::foundation::Bytes currentSessionLogData(std::string_view emptyStateMessage);
  bool collectLogEntries(const std::filesystem::path& directory, const std::string& entryPrefix,
                         std::vector<diagnostics::TavrinLogArchiveEntry>& entries, std::int64_t& rawTotal,
                         std::int64_t cap);
  bool addEntry(const std::filesystem::path& file, std::string name,
                std::vector<diagnostics::TavrinLogArchiveEntry>& entries, std::int64_t& rawTotal, std::int64_t cap);

  [[nodiscard]] platform::foundation::Date now() const;

  const Configuration configuration_;
  const Environment environment_;
  Queue queue_;

  // Intake: appended under the lock by any thread, drained on the queue.
  std::mutex intakeMutex_;
  Intake intake_;
  std::vector<std::string> spareIntakeChunks_;
  bool drainQueued_ = false;
  // The date text of the last line's second, reused while the second lasts
  // (under the intake lock).
  std::int64_t formattedSecond_ = INT64_MIN;
  std::string formattedDate_;

  // Registration, under its own lock.
  std::mutex registrationMutex_;
  std::optional<quarn::QuarnDiagnosticsSinkToken> sinkToken_;
  bool hasActivated_ = false;

  // Confined to the queue.
  bool hasPreparedCurrentSessionLogFile_ = false;
  int fileHandle_ = -1;
  std::map<std::uint16_t, OpenFile> streamFileHandles_;
  std::uint64_t streamWriteCounter_ = 0;
  std::map<std::uint16_t, std::string> activeStreamLogFilenamesByStreamID_;
  platform::foundation::Bytes pendingLogData_;
  std::map<std::uint16_t, platform::foundation::Bytes> pendingStreamLogDataByStreamID_;
  bool flushScheduled_ = false;
  std::int64_t bytesWrittenSinceTrimCheck_ = 0;
  std::map<std::uint16_t, std::int64_t> streamBytesWrittenSinceTrimCheckByStreamID_;
  // The intake last drained, kept for its capacity.
  Intake draining_;
};

}  // namespace tavrin::kit
