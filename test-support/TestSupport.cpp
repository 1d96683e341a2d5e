#include "test-support/TestSupport.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Files.hpp"

namespace testsupport {

namespace pf = platform::foundation;

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
  const char* base = ::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // A helper the test started (a bus daemon, a server) may still be
  // unlinking its own files as it exits; remove_all gives up at the first
  // entry that vanishes under it, so go over the tree again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (!std::filesystem::exists(path_, error) && !error) return;
  }
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) previous_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void detail::runOnPool(boost::asio::awaitable<void> work, std::chrono::seconds limit) {
  auto future = boost::asio::co_spawn(platform::concurrency::poolExecutor(), std::move(work), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish");
  future.get();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

::testing::AssertionResult detail::neverObserved(std::chrono::milliseconds limit, const std::string& expectation,
                                                 const std::string& lastObserved) {
  return ::testing::AssertionFailure() << "waited " << limit.count() << " ms for a value that " << expectation
                                       << "; last observed: " << lastObserved;
}

std::string readText(const std::filesystem::path& file) {
  auto bytes = pf::readFile(file);
  return bytes ? pf::bytesToString(*bytes) : std::string();
}

void writeText(const std::filesystem::path& file, const std::string& text, unsigned mode) {
  pf::writeFileAtomically(file, pf::utf8Bytes(text), mode);
}

std::size_t lineCount(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

std::string numberedLines(std::size_t count, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) text += "line-" + std::to_string(i) + "\n";
  return text;
}

long residentBytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace testsupport
