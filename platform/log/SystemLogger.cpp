#include "platform/log/SystemLogger.hpp"

#include <paths.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::log {

namespace {

constexpr std::size_t kMaximumLineBytes = 16 * 1024;

int rank(Level level) {
  switch (level) {
    case Level::debug:
      return 0;
    case Level::info:
      return 1;
    case Level::error:
      return 2;
    case Level::fault:
      return 3;
  }
  return 1;
}

int syslogPriority(Level level) {
  switch (level) {
    case Level::info:
      return LOG_INFO;
    case Level::debug:
      return LOG_DEBUG;
    case Level::error:
      return LOG_ERR;
    case Level::fault:
      return LOG_CRIT;
  }
  return LOG_INFO;
}

struct Hooks {
  std::mutex lock;
  CaptureToken nextToken = 1;
  std::vector<std::pair<CaptureToken, std::shared_ptr<CaptureHook>>> hooks;
};

Hooks& hooks() {
  static auto* h = new Hooks();
  return *h;
}

std::atomic<int>& minimumRank() {
  static std::atomic<int> value{0};
  return value;
}

std::mutex& stderrLock() {
  static auto* m = new std::mutex();
  return *m;
}

bool stderrIsTerminal() {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

void openSyslogOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ::openlog(nullptr, LOG_PID | LOG_NDELAY, LOG_USER); });
}

// syslog(3) with no socket at the log path (a container without a log
// daemon, say) makes a socket, fails to connect and closes it again for
// every line, then drops the line: some 15 µs a line here. Whether the
// socket is there is looked up instead, one cheap call a line while it is
// missing and none while it was seen in the last second; a line with nowhere
// to go skips syslog(3), which would have dropped it too.
bool systemLogSocketPresent() {
  using Clock = std::chrono::steady_clock;
  static std::atomic<bool> present{false};
  static std::atomic<Clock::rep> seenAt{0};
  const auto now = Clock::now().time_since_epoch();
  const auto lastSeen = Clock::duration(seenAt.load(std::memory_order_relaxed));
  if (present.load(std::memory_order_relaxed) && now - lastSeen < std::chrono::seconds(1)) return true;
  const bool found = ::access(_PATH_LOG, F_OK) == 0;
  present.store(found, std::memory_order_relaxed);
  if (found) seenAt.store(now.count(), std::memory_order_relaxed);
  return found;
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::info:
      return "info";
    case Level::debug:
      return "debug";
    case Level::error:
      return "error";
    case Level::fault:
      return "fault";
  }
  return "info";
}

SystemLogger::SystemLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SystemLogger::isEnabled(Level level) const { return rank(level) >= minimumRank().load(); }

void SystemLogger::write(Level level, std::string_view message) const {
  if (!isEnabled(level)) return;
  if (message.size() > kMaximumLineBytes) message = message.substr(0, kMaximumLineBytes);

  if (systemLogSocketPresent()) {
    openSyslogOnce();
    ::syslog(syslogPriority(level), "[%s:%s] %.*s", subsystem_.c_str(), category_.c_str(),
             static_cast<int>(message.size()), message.data());
  }

  if (stderrIsTerminal()) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard guard(stderrLock());
    std::fprintf(stderr, "%s %s[%s] %s: %.*s\n", stamp, subsystem_.c_str(), category_.c_str(), levelName(level),
                 static_cast<int>(message.size()), message.data());
  }

  std::vector<std::shared_ptr<CaptureHook>> current;
  {
    auto& h = hooks();
    std::lock_guard guard(h.lock);
    if (h.hooks.empty()) return;
    for (auto& [token, hook] : h.hooks) current.push_back(hook);
  }
  CapturedLine line{subsystem_, category_, level, std::string(message)};
  for (auto& hook : current) (*hook)(line);
}

void setMinimumLevel(Level level) { minimumRank().store(rank(level)); }

CaptureToken installCaptureHook(CaptureHook hook) {
  auto& h = hooks();
  std::lock_guard guard(h.lock);
  auto token = h.nextToken++;
  h.hooks.emplace_back(token, std::make_shared<CaptureHook>(std::move(hook)));
  return token;
}

void removeCaptureHook(CaptureToken token) {
  auto& h = hooks();
  std::lock_guard guard(h.lock);
  std::erase_if(h.hooks, [&](const auto& entry) { return entry.first == token; });
}

}  // namespace platform::log
