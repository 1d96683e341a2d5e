#include "TavrinKit/TavrinLogRecorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <future>
#include <limits>
#include <system_error>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/DateFormatting.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/foundation/StandardDirectories.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-diagnostics/TavrinLogCategory.hpp"

namespace tavrin::kit {

namespace fs = std::filesystem;
namespace pf = platform::foundation;

namespace {

[[noreturn]] void throwErrno(int error) { throw pf::PosixError::fromErrno(error); }
[[noreturn]] void throwCode(const std::error_code& error) { throwErrno(error.value() ? error.value() : EIO); }

bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// An empty file where none is; a failure is not reported.
void createEmptyFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void createDirectory(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throwCode(error);
}

void removeItem(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) throwCode(error);
}

void moveItem(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throwErrno(errno);
}

std::vector<fs::path> listDirectory(const fs::path& path) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) throwCode(error);
  return entries;
}

std::optional<std::int64_t> fileSize(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throwErrno(errno);
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(status.st_size);
}

int openForAppending(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) throwErrno(errno);
  return fd;
}

void writeAll(int fd, pf::ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void synchronize(int fd) {
  if (::fdatasync(fd) != 0 && errno != EINVAL) throwErrno(errno);
}

pf::Bytes readWhole(const fs::path& path) {
  auto bytes = pf::readFile(path);
  return bytes ? std::move(*bytes) : pf::Bytes{};
}

void appendText(pf::Bytes& out, std::string_view text) {
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(text.data()),
             reinterpret_cast<const std::uint8_t*>(text.data()) + text.size());
}

// "TavrinClient.log" -> ("TavrinClient", "log"); "events" -> ("events", "").
std::pair<std::string, std::string> splitExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// "[" date "] [" category "] [" level "] " message LF
std::size_t formattedLineLength(std::string_view date, std::string_view category, std::string_view level,
                                std::string_view message) {
  return date.size() + category.size() + level.size() + message.size() + 10;
}

void appendFormattedLine(std::string& out, std::string_view date, std::string_view category, std::string_view level,
                         std::string_view message) {
  out += '[';
  out += date;
  out += "] [";
  out += category;
  out += "] [";
  out += level;
  out += "] ";
  out += message;
  out += '\n';
}

std::string copySuffix(std::string_view suffix, std::int64_t index) {
  std::string out(suffix);
  if (index >= 1) out += "-" + std::to_string(index + 1);
  return out;
}

}  // namespace

// Construction and the queue.

std::shared_ptr<TavrinLogRecorder> TavrinLogRecorder::create(Configuration configuration, Environment environment) {
  return std::shared_ptr<TavrinLogRecorder>(new TavrinLogRecorder(std::move(configuration), std::move(environment)));
}

TavrinLogRecorder::TavrinLogRecorder(Configuration configuration, Environment environment)
    : configuration_(std::move(configuration)),
      environment_(std::move(environment)),
      queue_(boost::asio::make_strand(platform::concurrency::blockingWorkPool().get_executor())) {}

TavrinLogRecorder::~TavrinLogRecorder() {
  // Buffered bytes are lost; the descriptors are not.
  if (fileHandle_ >= 0) ::close(fileHandle_);
  for (auto& [id, file] : streamFileHandles_) ::close(file.descriptor);
}

template <typename Work>
void TavrinLogRecorder::enqueue(Work work) {
  boost::asio::post(queue_, [weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto self = weak.lock()) work(*self);
  });
}

boost::asio::awaitable<void> TavrinLogRecorder::runOnQueue(std::function<void(TavrinLogRecorder&)> work) {
  platform::concurrency::OneShot<void> done;
  boost::asio::post(queue_, [weak = weak_from_this(), work = std::move(work), done]() mutable {
    if (auto self = weak.lock()) {
      try {
        self->drainIntake();
        work(*self);
      } catch (...) {
        // Reported to no caller.
      }
    }
    done.resume();
  });
  co_await done.wait();
}

boost::asio::awaitable<void> TavrinLogRecorder::waitUntilIdle() {
  co_await runOnQueue([](TavrinLogRecorder&) {});
}

std::size_t TavrinLogRecorder::openStreamFileCount() {
  std::promise<std::size_t> count;
  auto future = count.get_future();
  boost::asio::post(queue_, [this, &count] { count.set_value(streamFileHandles_.size()); });
  return future.get();
}

pf::Date TavrinLogRecorder::now() const { return environment_.now ? environment_.now() : pf::Date::now(); }

// Intake: one short lock per line, which formats the line into the intake
// buffer; the queue takes the lines in batches.

void TavrinLogRecorder::submit(const pf::Date& date, std::string_view category, std::string_view level,
                               std::string_view message, const IntakeLine& line) {
  bool post = false;
  {
    std::lock_guard guard(intakeMutex_);
    const std::string& stamp = dateText(date);
    const std::size_t length = formattedLineLength(stamp, category, level, message);
    auto& chunks = intake_.chunks;
    if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < length) {
      if (!spareIntakeChunks_.empty() && length <= intakeChunkBytes) {
        chunks.push_back(std::move(spareIntakeChunks_.back()));
        spareIntakeChunks_.pop_back();
      } else {
        chunks.emplace_back().reserve(std::max(length, intakeChunkBytes));
      }
    }
    auto& bytes = chunks.back();
    const std::size_t start = bytes.size();
    appendFormattedLine(bytes, stamp, category, level, message);
    intake_.lines.push_back(line);
    intake_.lines.back().length = bytes.size() - start;
    if (!drainQueued_) {
      drainQueued_ = true;
      post = true;
    }
  }
  if (post) enqueue([](TavrinLogRecorder& self) { self.drainIntake(); });
}

void TavrinLogRecorder::drainIntake() {
  // What a burst needed beyond the usual room is given back.
  constexpr std::size_t keptIntakeLines = 65'536;
  draining_.lines.clear();
  if (draining_.lines.capacity() > keptIntakeLines) draining_.lines = {};
  {
    std::lock_guard guard(intakeMutex_);
    for (auto& chunk : draining_.chunks) {
      // Only chunks of the usual size are kept (one line of its own may be larger).
      if (spareIntakeChunks_.size() >= keptIntakeChunks || chunk.capacity() > 2 * intakeChunkBytes) continue;
      chunk.clear();
      spareIntakeChunks_.push_back(std::move(chunk));
    }
    draining_.chunks.clear();
    std::swap(intake_, draining_);
    drainQueued_ = false;
  }
  std::size_t chunk = 0;
  std::size_t offset = 0;
  for (const auto& line : draining_.lines) {
    if (offset + line.length > draining_.chunks[chunk].size()) {
      ++chunk;
      offset = 0;
    }
    const std::string_view text(draining_.chunks[chunk].data() + offset, line.length);
    offset += line.length;
    if (line.isStreamLine) {
      appendStreamLogLine(line, text);
    } else {
      appendLogLine(text);
    }
  }
}

bool TavrinLogRecorder::environmentEnablesKitLogging() {
  static const bool enabled = [] {
    const auto value = pf::environmentValue("TAVRIN_LOG");
    return !TavrinLogger::categories(value ? std::optional<std::string_view>(*value) : std::nullopt).empty();
  }();
  return enabled;
}

bool TavrinLogRecorder::keepsLine(const Configuration& configuration, const quarn::QuarnDiagnosticsLogEvent& event,
                                  bool enablesKitLogging) {
  if (event.level != quarn::QuarnLogLevel::info && event.level != quarn::QuarnLogLevel::debug) return true;
  return enablesKitLogging || configuration.baselineCategories.contains(event.category);
}

boost::asio::awaitable<void> TavrinLogRecorder::recordLog(const quarn::QuarnDiagnosticsLogEvent& event) {
  recordLogEvent(event);
  co_return;
}

void TavrinLogRecorder::recordLogEvent(const quarn::QuarnDiagnosticsLogEvent& event) {
  const bool isChatty = event.level == quarn::QuarnLogLevel::info || event.level == quarn::QuarnLogLevel::debug;
  if (isChatty && !keepsLine(configuration_, event, environmentEnablesKitLogging())) return;
  submit(event.date, event.category.rawValue(), quarn::rawValue(event.level), event.message, IntakeLine{});
}

void TavrinLogRecorder::record(const TavrinLogger::StreamLogEvent& streamLog) {
  submit(streamLog.date, diagnostics::rawValue(streamLog.category), diagnostics::caseName(streamLog.level),
         streamLog.message,
         IntakeLine{.date = streamLog.date,
                    .streamID = streamLog.streamID,
                    .isStreamLine = true,
                    .startsNewStreamLog = streamLog.startsNewStreamLog});
}

// Activation.

boost::asio::awaitable<void> TavrinLogRecorder::activate() {
  co_await runOnQueue([](TavrinLogRecorder& self) {
    try {
      createDirectory(self.logsDirectoryURL());
    } catch (...) {
      return;
    }
    self.pruneExpiredLogs();
    try {
      self.prepareCurrentSessionLogFile();
    } catch (...) {
      // The next activation repeats the first-time preparation.
    }
  });
  // Several callers at once still register one sink.
  std::lock_guard guard(registrationMutex_);
  if (hasActivated_) co_return;
  if (sinkToken_) quarn::QuarnDiagnostics::removeSink(*sinkToken_);
  sinkToken_ = quarn::QuarnDiagnostics::addSink(shared_from_this());
  TavrinLogger::setStreamLogSink(shared_from_this());
  hasActivated_ = true;
}

// Flushing.

boost::asio::awaitable<void> TavrinLogRecorder::flush() {
  co_await runOnQueue([](TavrinLogRecorder& self) { self.flushAll(true); });
}

void TavrinLogRecorder::flushSynchronously(double timeout) {
  auto signal = std::make_shared<std::promise<void>>();
  auto done = signal->get_future();
  boost::asio::post(queue_, [weak = weak_from_this(), signal] {
    if (auto self = weak.lock()) {
      try {
        self->drainIntake();
        self->flushAll(true);
      } catch (...) {
      }
    }
    signal->set_value();
  });
  if (!(timeout > 0)) return;
  const double bounded = std::min(timeout, 1.0e7);
  done.wait_for(std::chrono::duration<double>(bounded));
}

void TavrinLogRecorder::flushAll(bool force) {
  try {
    flushPendingLogData(force);
    flushPendingStreamLogData(force);
  } catch (...) {
  }
}

// The session log.

std::string TavrinLogRecorder::logLine(const pf::Date& date, std::string_view category, std::string_view level,
                                       std::string_view message) {
  const std::string dateText = pf::iso8601Text(date);
  std::string line;
  line.reserve(formattedLineLength(dateText, category, level, message));
  appendFormattedLine(line, dateText, category, level, message);
  return line;
}

const std::string& TavrinLogRecorder::dateText(const pf::Date& date) {
  // The text changes once a second; it is reused while the second lasts.
  const double seconds = std::floor(date.timeIntervalSince1970());
  const auto second = std::isfinite(seconds) && std::abs(seconds) < 9.0e15 ? static_cast<std::int64_t>(seconds)
                                                                           : std::numeric_limits<std::int64_t>::min() + 1;
  if (second != formattedSecond_) {
    formattedSecond_ = second;
    formattedDate_ = pf::iso8601Text(date);
  }
  return formattedDate_;
}

void TavrinLogRecorder::appendLogLine(std::string_view line) {
  appendText(pendingLogData_, line);
  if (static_cast<std::int64_t>(pendingLogData_.size()) < writeBatchBytes) {
    scheduleFlush();
  } else {
    try {
      flushPendingLogData(false);
    } catch (...) {
    }
  }
}

void TavrinLogRecorder::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  // A timer of its own per scheduled flush: one queued after an immediate
  // write does not move an earlier one that is still waiting.
  auto timer = std::make_shared<boost::asio::steady_timer>(queue_, writeBatchDelay);
  timer->async_wait(boost::asio::bind_executor(queue_, [weak = weak_from_this(), timer](boost::system::error_code) {
    if (auto self = weak.lock()) {
      self->drainIntake();
      self->performScheduledFlush();
    }
  }));
}

void TavrinLogRecorder::performScheduledFlush() {
  try {
    flushPendingLogData(false);
    std::vector<std::uint16_t> ids;
    for (const auto& [id, bytes] : pendingStreamLogDataByStreamID_) ids.push_back(id);
    for (auto id : ids) flushStreamLog(id, false);
  } catch (...) {
  }
}

void TavrinLogRecorder::flushPendingLogData(bool force) {
  flushScheduled_ = false;
  if (pendingLogData_.empty()) {
    if (force) {
      closeCurrentSessionLogFile();
      trimCurrentSessionLogIfNeeded();
    }
    return;
  }
  pf::Bytes bytes;
  bytes.swap(pendingLogData_);
  const int fd = currentSessionLogFileHandle();
  writeAll(fd, bytes);
  bytesWrittenSinceTrimCheck_ += static_cast<std::int64_t>(bytes.size());
  if (force || bytesWrittenSinceTrimCheck_ >= trimCheckBytes) {
    bytesWrittenSinceTrimCheck_ = 0;
    // On storage at every forced flush and every 64 KiB, so that a crash
    // loses at most the last stretch of a busy log.
    synchronize(fd);
    closeCurrentSessionLogFile();
    trimCurrentSessionLogIfNeeded();
  }
}

int TavrinLogRecorder::currentSessionLogFileHandle() {
  const auto path = sessionLogFileURL();
  if (!pathExists(path)) createEmptyFile(path);
  if (fileHandle_ >= 0) return fileHandle_;
  fileHandle_ = openForAppending(path);
  return fileHandle_;
}

void TavrinLogRecorder::closeCurrentSessionLogFile() {
  if (fileHandle_ < 0) return;
  ::close(fileHandle_);
  fileHandle_ = -1;
}

// Locations.

fs::path TavrinLogRecorder::logsDirectoryURL() const {
  fs::path base;
  if (environment_.baseDirectory) {
    base = *environment_.baseDirectory;
  } else {
    base = configuration_.useApplicationSupport ? pf::applicationSupportDirectory() : pf::documentsDirectory();
  }
  return base / configuration_.logsDirectoryName;
}

fs::path TavrinLogRecorder::sessionLogFileURL() const { return logsDirectoryURL() / configuration_.logFilename; }

fs::path TavrinLogRecorder::sessionLogURL(std::int64_t previousIndex) const {
  const auto [base, extension] = splitExtension(configuration_.logFilename);
  const std::string suffix = copySuffix(previousSessionLogSuffix, previousIndex);
  if (!extension.empty()) return logsDirectoryURL() / (base + suffix + "." + extension);
  return logsDirectoryURL() / (configuration_.logFilename + suffix);
}

fs::path TavrinLogRecorder::streamLogsDirectoryURL() const {
  return logsDirectoryURL() / configuration_.streamLogsDirectoryName;
}

fs::path TavrinLogRecorder::previousStreamLogsDirectoryURL(std::int64_t index) const {
  return logsDirectoryURL() /
         (configuration_.streamLogsDirectoryName + copySuffix(previousStreamLogsDirectorySuffix, index));
}

std::optional<std::int64_t> TavrinLogRecorder::previousCopyIndex(std::string_view suffix) {
  if (suffix.empty()) return 0;
  if (suffix.front() != '-' || suffix.size() < 2 || suffix.size() > 19) return std::nullopt;
  std::int64_t value = 0;
  for (char c : suffix.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 2) return std::nullopt;
  return value - 1;
}

std::optional<std::int64_t> TavrinLogRecorder::previousSessionLogIndex(std::string_view filename) const {
  const auto [base, extension] = splitExtension(configuration_.logFilename);
  const std::string prefix =
      (extension.empty() ? configuration_.logFilename : base) + std::string(previousSessionLogSuffix);
  const std::string ending = extension.empty() ? "" : "." + extension;
  if (filename.size() < prefix.size() + ending.size()) return std::nullopt;
  if (!filename.starts_with(prefix) || !filename.ends_with(ending)) return std::nullopt;
  return previousCopyIndex(filename.substr(prefix.size(), filename.size() - prefix.size() - ending.size()));
}

std::optional<std::int64_t> TavrinLogRecorder::previousStreamLogsDirectoryIndex(std::string_view name) const {
  const std::string prefix = configuration_.streamLogsDirectoryName + std::string(previousStreamLogsDirectorySuffix);
  if (!name.starts_with(prefix)) return std::nullopt;
  return previousCopyIndex(name.substr(prefix.size()));
}

// Upkeep of the session's files.

void TavrinLogRecorder::pruneExpiredLogs() {
  std::vector<fs::path> entries;
  try {
    entries = listDirectory(logsDirectoryURL());
  } catch (...) {
    return;
  }
  const double retention = static_cast<double>(configuration_.retentionDays) * 86'400.0;
  const pf::Date cutoff = now().addingTimeInterval(-retention);
  for (const auto& entry : entries) {
    const auto created = pf::creationDate(entry);
    if (!created || !(*created < cutoff)) continue;
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
}

void TavrinLogRecorder::prepareCurrentSessionLogFile() {
  const auto sessionLog = sessionLogFileURL();
  if (hasPreparedCurrentSessionLogFile_) {
    if (!pathExists(sessionLog)) createEmptyFile(sessionLog);
    if (pathExists(streamLogsDirectoryURL())) return;
    createDirectory(streamLogsDirectoryURL());
    return;
  }
  closeCurrentSessionLogFile();
  removeExcessPreviousSessionLogs(configuration_.previousSessionLogCount);
  if (pathExists(sessionLog)) {
    const auto size = fileSize(sessionLog);
    if (size && *size > 0) {
      rotatePreviousSessionLogs();
      if (configuration_.previousSessionLogCount >= 1) {
        moveItem(sessionLog, sessionLogURL(0));
      } else {
        removeItem(sessionLog);
      }
    } else {
      removeItem(sessionLog);
    }
  }
  createEmptyFile(sessionLog);
  rotateStreamLogsDirectory();
  createDirectory(streamLogsDirectoryURL());
  hasPreparedCurrentSessionLogFile_ = true;
}

void TavrinLogRecorder::removeExcessPreviousSessionLogs(std::int64_t keeping) {
  const auto directory = logsDirectoryURL();
  if (!pathExists(directory)) return;
  for (const auto& entry : listDirectory(directory)) {
    const auto index = previousSessionLogIndex(entry.filename().string());
    if (index && *index >= keeping) removeItem(entry);
  }
}

void TavrinLogRecorder::rotatePreviousSessionLogs() {
  const std::int64_t count = configuration_.previousSessionLogCount;
  removeExcessPreviousSessionLogs(count);
  if (count <= 0) return;
  for (std::int64_t i = count - 1; i >= 0; --i) {
    const auto copy = sessionLogURL(i);
    if (!pathExists(copy)) continue;
    if (i == count - 1) {
      removeItem(copy);
      continue;
    }
    const auto next = sessionLogURL(i + 1);
    if (pathExists(next)) removeItem(next);
    moveItem(copy, next);
  }
}

void TavrinLogRecorder::rotateStreamLogsDirectory() {
  closeAllStreamLogFiles();
  activeStreamLogFilenamesByStreamID_.clear();
  removeExcessPreviousStreamLogDirectories(configuration_.previousSessionLogCount);
  const auto directory = streamLogsDirectoryURL();
  if (!pathExists(directory)) return;
  if (!listDirectory(directory).empty()) {
    rotatePreviousStreamLogDirectories();
    if (configuration_.previousSessionLogCount < 1) {
      removeItem(directory);
    } else {
      moveItem(directory, previousStreamLogsDirectoryURL(0));
    }
  } else {
    removeItem(directory);
  }
}

void TavrinLogRecorder::closeAllStreamLogFiles() {
  for (auto& [id, file] : streamFileHandles_) ::close(file.descriptor);
  streamFileHandles_.clear();
}

void TavrinLogRecorder::removeExcessPreviousStreamLogDirectories(std::int64_t keeping) {
  const auto directory = logsDirectoryURL();
  if (!pathExists(directory)) return;
  for (const auto& entry : listDirectory(directory)) {
    const auto index = previousStreamLogsDirectoryIndex(entry.filename().string());
    if (index && *index >= keeping) removeItem(entry);
  }
}

void TavrinLogRecorder::rotatePreviousStreamLogDirectories() {
  const std::int64_t count = configuration_.previousSessionLogCount;
  removeExcessPreviousStreamLogDirectories(count);
  if (count <= 0) return;
  for (std::int64_t i = count - 1; i >= 0; --i) {
    const auto copy = previousStreamLogsDirectoryURL(i);
    if (!pathExists(copy)) continue;
    if (i == count - 1) {
      removeItem(copy);
      continue;
    }
    const auto next = previousStreamLogsDirectoryURL(i + 1);
    if (pathExists(next)) removeItem(next);
    moveItem(copy, next);
  }
}

pf::Bytes TavrinLogRecorder::cutToHeadAndTail(pf::ByteView contents, std::int64_t head, std::string_view marker) {
  const std::size_t n = contents.size();
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(head, 0)), n / 2);
  pf::Bytes out;
  out.reserve(2 * k + marker.size());
  out.insert(out.end(), contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(k));
  appendText(out, marker);
  out.insert(out.end(), contents.end() - static_cast<std::ptrdiff_t>(k), contents.end());
  return out;
}

void TavrinLogRecorder::trimCurrentSessionLogIfNeeded() {
  const auto path = sessionLogFileURL();
  try {
    const auto size = fileSize(path);
    if (!size || *size <= configuration_.maxLogBytes) return;
    const pf::Bytes contents = readWhole(path);
    if (contents.empty()) {
      removeItem(path);
      createEmptyFile(path);
      return;
    }
    // Head and tail never overlap, and a cut file stays within the limit
    // plus the marker, so that cutting it again gives the same bytes.
    const std::int64_t head = std::min(configuration_.headLogBytes, std::max<std::int64_t>(configuration_.maxLogBytes, 0) / 2);
    pf::writeFileAtomically(path, cutToHeadAndTail(contents, head, sessionTrimMarker), 0644);
  } catch (...) {
    // The file stays as it was.
  }
}

// Per-stream logs.

std::string TavrinLogRecorder::timestampedStreamLogBase(std::uint16_t streamID, const pf::Date& date) {
  std::string stamp = pf::iso8601Text(date);
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  return "stream-" + std::to_string(streamID) + "-" + stamp;
}

void TavrinLogRecorder::appendStreamLogLine(const IntakeLine& line, std::string_view text) {
  if (line.startsNewStreamLog) {
    try {
      beginNewStreamLog(line.streamID, line.date);
    } catch (...) {
      return;
    }
  }
  auto& buffer = pendingStreamLogDataByStreamID_[line.streamID];
  appendText(buffer, text);
  if (static_cast<std::int64_t>(buffer.size()) < writeBatchBytes) {
    scheduleFlush();
  } else {
    try {
      flushStreamLog(line.streamID, false);
    } catch (...) {
    }
  }
}

void TavrinLogRecorder::beginNewStreamLog(std::uint16_t streamID, const pf::Date& date) {
  flushStreamLog(streamID, true);
  closeStreamLogFile(streamID);
  createDirectory(streamLogsDirectoryURL());
  const std::string name = makeStreamLogFilename(streamID, date);
  activeStreamLogFilenamesByStreamID_[streamID] = name;
  const auto path = streamLogsDirectoryURL() / name;
  if (!pathExists(path)) createEmptyFile(path);
}

std::string TavrinLogRecorder::makeStreamLogFilename(std::uint16_t streamID, const pf::Date& date) const {
  const std::string base = timestampedStreamLogBase(streamID, date);
  const auto directory = streamLogsDirectoryURL();
  std::string name = base + ".log";
  for (std::uint64_t i = 2; pathExists(directory / name); ++i) name = base + "-" + std::to_string(i) + ".log";
  return name;
}

std::string TavrinLogRecorder::streamLogFilename(std::uint16_t streamID) const {
  if (auto it = activeStreamLogFilenamesByStreamID_.find(streamID); it != activeStreamLogFilenamesByStreamID_.end()) {
    return it->second;
  }
  return "stream-" + std::to_string(streamID) + ".log";
}

fs::path TavrinLogRecorder::streamLogURL(std::uint16_t streamID) const {
  return streamLogsDirectoryURL() / streamLogFilename(streamID);
}

int TavrinLogRecorder::streamLogFileHandle(std::uint16_t streamID) {
  createDirectory(streamLogsDirectoryURL());
  const auto path = streamLogURL(streamID);
  if (!pathExists(path)) createEmptyFile(path);
  if (auto it = streamFileHandles_.find(streamID); it != streamFileHandles_.end()) {
    it->second.lastWrite = ++streamWriteCounter_;
    return it->second.descriptor;
  }
  // A host with many streams would otherwise run out of descriptors.
  if (streamFileHandles_.size() >= maximumOpenStreamFiles) {
    auto oldest = std::min_element(streamFileHandles_.begin(), streamFileHandles_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastWrite < b.second.lastWrite; });
    closeStreamLogFile(oldest->first);
  }
  const int fd = openForAppending(path);
  streamFileHandles_[streamID] = OpenFile{fd, ++streamWriteCounter_};
  return fd;
}

void TavrinLogRecorder::closeStreamLogFile(std::uint16_t streamID) {
  auto it = streamFileHandles_.find(streamID);
  if (it == streamFileHandles_.end()) return;
  ::close(it->second.descriptor);
  streamFileHandles_.erase(it);
}

void TavrinLogRecorder::flushStreamLog(std::uint16_t streamID, bool force) {
  auto it = pendingStreamLogDataByStreamID_.find(streamID);
  if (it == pendingStreamLogDataByStreamID_.end() || it->second.empty()) {
    if (force) {
      closeStreamLogFile(streamID);
      trimStreamLogIfNeeded(streamID);
    }
    return;
  }
  pf::Bytes bytes;
  bytes.swap(it->second);
  const int fd = streamLogFileHandle(streamID);
  writeAll(fd, bytes);
  auto& written = streamBytesWrittenSinceTrimCheckByStreamID_[streamID];
  written += static_cast<std::int64_t>(bytes.size());
  if (force || written >= trimCheckBytes) {
    written = 0;
    synchronize(fd);
    closeStreamLogFile(streamID);
    trimStreamLogIfNeeded(streamID);
  }
}

void TavrinLogRecorder::flushPendingStreamLogData(bool force) {
  std::vector<std::uint16_t> ids;
  for (const auto& [id, bytes] : pendingStreamLogDataByStreamID_) ids.push_back(id);
  for (auto id : ids) flushStreamLog(id, force);
  if (!force) return;
  std::vector<std::uint16_t> idle;
  for (const auto& [id, file] : streamFileHandles_) {
    auto it = pendingStreamLogDataByStreamID_.find(id);
    if (it == pendingStreamLogDataByStreamID_.end() || it->second.empty()) idle.push_back(id);
  }
  for (auto id : idle) {
    closeStreamLogFile(id);
    trimStreamLogIfNeeded(id);
  }
}

void TavrinLogRecorder::trimStreamLogIfNeeded(std::uint16_t streamID) {
  const auto path = streamLogURL(streamID);
  if (!pathExists(path)) return;
  const auto size = fileSize(path);
  if (!size || *size <= configuration_.maxStreamLogBytes) return;
  const pf::Bytes contents = readWhole(path);
  if (contents.empty()) {
    removeItem(path);
    createEmptyFile(path);
    return;
  }
  const std::int64_t head = std::max<std::int64_t>(configuration_.maxStreamLogBytes, 0) / 2;
  pf::writeFileAtomically(path, cutToHeadAndTail(contents, head, streamTrimMarker), 0644);
}

}  // namespace tavrin::kit
