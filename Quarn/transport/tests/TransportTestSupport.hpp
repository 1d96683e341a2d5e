// Test helpers of the transport tests: the two network backends by name, a
// scripted stream connection fed by the test, and the independent Python
// peer (python/framed_peer.py) run as a child process on 127.0.0.1.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/reliable/QuarnConcurrentQueuedSendConnection.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"

extern char** environ;

namespace quarn::transporttest {

using platform::foundation::Bytes;
using namespace quarn::networking;

/// One of the library's network backends, for tests that run over each.
struct NamedBackend {
  const char* name;
  std::shared_ptr<QuarnNetworkBackend> (*make)();
};
/// The Asio backend and the event-loop backend.
inline const std::array<NamedBackend, 2>& bothBackends() {
  static const std::array<NamedBackend, 2> backends = {{
      {"Asio", [] { return std::shared_ptr<QuarnNetworkBackend>(std::make_shared<QuarnNetworkFrameworkBackend>()); }},
      {"event loop",
       [] {
         return std::shared_ptr<QuarnNetworkBackend>(std::make_shared<eventloop::QuarnEventLoopNetworkBackend>());
       }},
  }};
  return backends;
}

/// A stream connection whose received chunks the test feeds. receive() hands
/// out at most the asked-for bytes of the next chunk; cancel() ends the stream.
class ScriptedStream : public QuarnNetworkConnection {
 public:
  ScriptedStream() {
    auto [stream, feed] = platform::concurrency::AsyncStream<Bytes>::makeStream(
        platform::concurrency::BufferingPolicy::unbounded());
    incoming_ = std::make_shared<platform::concurrency::AsyncStream<Bytes>>(std::move(stream));
    feed_ = std::make_shared<platform::concurrency::AsyncStream<Bytes>::Continuation>(std::move(feed));
  }

  void feed(Bytes chunk) { feed_->yield(std::move(chunk)); }
  void endOfStream() { feed_->finish(); }
  void emit(QuarnNetworkConnectionEvent event) {
    std::lock_guard guard(lock_);
    for (auto& c : eventFeeds_) c.yield(event);
  }
  std::vector<Bytes> sent() {
    std::lock_guard guard(lock_);
    return sent_;
  }
  void failSends(bool fail) { failSends_ = fail; }

  std::atomic<int> receiveCalls{0};
  std::atomic<int> cancelCalls{0};
  std::atomic<int> starts{0};

  networking::QuarnTransportKind transportKind() const override { return networking::QuarnTransportKind::tcp; }
  QuarnNetworkEndpoint remoteEndpoint() const override {
    return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("127.0.0.1"), 1);
  }
  boost::asio::awaitable<std::optional<QuarnNetworkEndpoint>> localEndpoint() override { co_return std::nullopt; }
  boost::asio::awaitable<void> start() override {
    ++starts;
    co_return;
  }
  boost::asio::awaitable<void> send(Bytes data) override {
    if (failSends_) throw QuarnNetworkError(QuarnNetworkErrorCode::connectionRefused, "refused");
    std::lock_guard guard(lock_);
    sent_.push_back(std::move(data));
    co_return;
  }
  boost::asio::awaitable<std::optional<Bytes>> receive(std::int64_t maximumBytes) override {
    ++receiveCalls;
    if (remainder_.empty()) {
      auto next = co_await incoming_->next();
      if (!next) co_return std::nullopt;
      remainder_ = std::move(*next);
    }
    const auto take = std::min<std::size_t>(remainder_.size(), static_cast<std::size_t>(maximumBytes));
    Bytes out(remainder_.begin(), remainder_.begin() + static_cast<std::ptrdiff_t>(take));
    remainder_.erase(remainder_.begin(), remainder_.begin() + static_cast<std::ptrdiff_t>(take));
    co_return out;
  }
  boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>> makeEventStream() override {
    auto [stream, feed] = platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>::makeStream(
        platform::concurrency::BufferingPolicy::unbounded());
    std::lock_guard guard(lock_);
    eventFeeds_.push_back(std::move(feed));
    co_return std::move(stream);
  }
  boost::asio::awaitable<void> cancel() override {
    ++cancelCalls;
    feed_->finish();
    co_return;
  }

 private:
  std::mutex lock_;
  std::shared_ptr<platform::concurrency::AsyncStream<Bytes>> incoming_;
  std::shared_ptr<platform::concurrency::AsyncStream<Bytes>::Continuation> feed_;
  std::vector<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>::Continuation> eventFeeds_;
  std::vector<Bytes> sent_;
  Bytes remainder_;
  std::atomic<bool> failSends_{false};
};

/// The same with the concurrent queued send, which completes at once.
class ConcurrentScriptedStream final : public ScriptedStream, public QuarnConcurrentQueuedSendConnection {
 public:
  void sendQueued(Bytes data, std::function<void(std::exception_ptr)> completion) override {
    ++queuedSends;
    {
      std::lock_guard guard(queuedLock_);
      queued_.push_back(std::move(data));
    }
    completion(nullptr);
  }
  std::atomic<int> queuedSends{0};

 private:
  std::mutex queuedLock_;
  std::vector<Bytes> queued_;
};

/// python/framed_peer.py in one mode, serving one connection on 127.0.0.1.
class PythonPeer {
 public:
  explicit PythonPeer(std::vector<std::string> arguments) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv{"/usr/bin/python3", QUARN_TRANSPORT_TEST_DIR "/python/framed_peer.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = fdopen(out[0], "r");
    char line[64] = {};
    if (!fgets(line, sizeof line, output_)) throw std::runtime_error("peer printed no port");
    port = static_cast<std::uint16_t>(std::stoi(line));
  }
  ~PythonPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_) fclose(output_);
  }
  /// The next line the peer prints, without its newline.
  std::string readLine() {
    char line[65536] = {};
    if (!fgets(line, sizeof line, output_)) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  /// The peer's exit status, waiting at most 20 s (then it is killed: -1).
  int finish() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::uint16_t port = 0;

 private:
  pid_t pid_ = 0;
  FILE* output_ = nullptr;
};

}  // namespace quarn::transporttest
