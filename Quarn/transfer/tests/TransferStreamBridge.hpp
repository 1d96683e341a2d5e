// A test-only bridge between one end of a real session and a peer process
// that speaks the transfer protocol itself (tests/python/transfer_peer.py):
// every stream the session's peer opens, every payload on it and its end go
// to the process as frames on a socket pair, and the process's frames open,
// feed and close streams on the session. Frames are
//   kind (1 byte) | stream id (4 bytes, big-endian) | length (4 bytes) | payload
// with "O" open (the label), "D" one payload, "E" end of the peer's bytes and
// "C" close (from the process), "R" a report line for the test, and "G" for
// a scenario that waits for the test to say go on.
//
//   auto bridge = TransferStreamBridge::start(pair.receiver, {"receive", "0"});
//   EXPECT_TRUE(bridge->waitForReport("completed 1 ..."));
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/session/QuarnSessionProtocol.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::transfertesting {

class TransferStreamBridge : public std::enable_shared_from_this<TransferStreamBridge> {
 public:
  using Stream = std::shared_ptr<QuarnMultiplexedStream>;

  /// Starts the peer process on `session` with the scenario `arguments`.
  static std::shared_ptr<TransferStreamBridge> start(std::shared_ptr<QuarnSessionProtocol> session,
                                                     const std::vector<std::string>& arguments) {
    auto bridge = std::shared_ptr<TransferStreamBridge>(new TransferStreamBridge(std::move(session)));
    bridge->launch(arguments);
    return bridge;
  }

  ~TransferStreamBridge() { stop(); }

  /// Ends the process (closing its socket first) and the relays.
  void stop() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (observing_) observing_->cancel();
    {
      std::lock_guard guard(lock_);
      for (auto& relay : relays_) relay.cancel();
    }
    if (child_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(child_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (::waitpid(child_, &status, WNOHANG) == 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, &status, 0);
      }
      child_ = -1;
    }
    // Relays may still be writing: the socket changes under their lock.
    std::lock_guard guard(writeLock_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

  /// Waits until the process has reported `line` (at most `limit`).
  bool waitForReport(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      for (const auto& report : reports_)
        if (report == line) return true;
      return false;
    });
  }
  /// Waits until the process has reported `count` lines that begin with `prefix`.
  bool waitForReports(const std::string& prefix, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return countLocked(prefix) >= count; });
  }
  /// Tells a scenario that waits for it to go on.
  void goOn() { writeFrame('G', 0, nullptr, 0); }
  std::vector<std::string> reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }
  std::size_t reportCount(const std::string& prefix) {
    std::lock_guard guard(lock_);
    return countLocked(prefix);
  }

 private:
  explicit TransferStreamBridge(std::shared_ptr<QuarnSessionProtocol> session) : session_(std::move(session)) {}

  std::size_t countLocked(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& report : reports_) n += report.starts_with(prefix) ? 1 : 0;
    return n;
  }

  void launch(const std::vector<std::string>& arguments) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    socket_ = fds[0];
    // Registered before the process starts, so no stream of the peer is missed.
    auto incoming = session_->makeIncomingStreamObserver();
    std::weak_ptr<TransferStreamBridge> weak = shared_from_this();
    auto observe = [weak, incoming]() -> boost::asio::awaitable<void> {
      while (auto next = co_await incoming.next()) {
        auto bridge = weak.lock();
        if (!bridge) co_return;
        bridge->relayInbound(*next);
      }
    };
    observing_ = platform::concurrency::Task<void>::spawn(std::move(observe));
    const std::string script = std::string(QUARN_TRANSFER_TEST_DIR) + "/python/transfer_peer.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script, "3"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(fds[1], 3);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    reader_ = std::thread([this] { readFrames(); });
  }

  void writeFrame(char kind, std::uint32_t id, const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[9] = {static_cast<std::uint8_t>(kind)};
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    const auto length = static_cast<std::uint32_t>(size);
    for (int i = 0; i < 4; ++i) header[5 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    std::lock_guard guard(writeLock_);
    writeAll(header, sizeof header);
    writeAll(data, size);
  }
  void writeAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const auto n = ::send(socket_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  bool readAll(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const auto n = ::recv(socket_, data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // A stream the session's peer opened: announced, then its payloads and its end.
  void relayInbound(Stream stream) {
    const std::uint32_t id = nextInboundID_++;
    const std::string label = stream->label().value_or("");
    writeFrame('O', id, reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    relayPayloads(id, stream);
  }
  void relayPayloads(std::uint32_t id, Stream stream) {
    std::weak_ptr<TransferStreamBridge> weak = shared_from_this();
    auto relay = [weak, id, stream]() -> boost::asio::awaitable<void> {
      auto payloads = stream->incomingBytes();
      while (auto payload = co_await payloads.next()) {
        auto bridge = weak.lock();
        if (!bridge) co_return;
        bridge->writeFrame('D', id, payload->data(), payload->size());
      }
      if (auto bridge = weak.lock()) bridge->writeFrame('E', id, nullptr, 0);
    };
    std::lock_guard guard(lock_);
    relays_.push_back(platform::concurrency::Task<void>::spawn(std::move(relay)));
  }

  // The process's frames, one at a time and in order.
  void readFrames() {
    for (;;) {
      std::uint8_t header[9];
      if (!readAll(header, sizeof header)) return;
      std::uint32_t id = 0, length = 0;
      for (int i = 0; i < 4; ++i) id = (id << 8) | header[1 + i];
      for (int i = 0; i < 4; ++i) length = (length << 8) | header[5 + i];
      platform::foundation::Bytes payload(length);
      if (!readAll(payload.data(), payload.size())) return;
      try {
        handleFrame(static_cast<char>(header[0]), id, std::move(payload));
      } catch (const std::exception& error) {
        std::lock_guard guard(lock_);
        reports_.push_back(std::string("bridge error: ") + error.what());
        changed_.notify_all();
      }
    }
  }
  void handleFrame(char kind, std::uint32_t id, platform::foundation::Bytes payload) {
    if (kind == 'R') {
      std::lock_guard guard(lock_);
      reports_.emplace_back(payload.begin(), payload.end());
      changed_.notify_all();
      return;
    }
    if (kind == 'O') {
      auto stream = testsupport::runAwaitable(session_->openStream(std::string(payload.begin(), payload.end())));
      {
        std::lock_guard guard(lock_);
        outbound_[id] = stream;
      }
      relayPayloads(id, stream);
      return;
    }
    Stream stream;
    {
      std::lock_guard guard(lock_);
      if (auto it = outbound_.find(id); it != outbound_.end()) stream = it->second;
    }
    if (!stream) return;
    if (kind == 'D') testsupport::runAwaitable(stream->send(std::move(payload)));
    if (kind == 'C') testsupport::runAwaitable(stream->close());
  }

  const std::shared_ptr<QuarnSessionProtocol> session_;
  int socket_ = -1;
  pid_t child_ = -1;
  std::thread reader_;
  std::optional<platform::concurrency::Task<void>> observing_;
  std::atomic<std::uint32_t> nextInboundID_ = 0x8000'0000u;
  std::mutex writeLock_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
  std::map<std::uint32_t, Stream> outbound_;
  std::vector<platform::concurrency::Task<void>> relays_;
};

}  // namespace quarn::transfertesting
