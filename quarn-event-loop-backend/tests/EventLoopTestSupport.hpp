// Helpers of the event-loop backend's tests: the backend, bounded checks
// (the contract kit's runCheck), error expectations with exact texts, a pair
// of stream channels with handlers that record what reached them, and a
// Python standard-library peer started from tests/python/.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/detail/EventLoop.hpp"
#include "quarn-networking/testing/QuarnNetworkBackendContractTests.hpp"

extern char** environ;

namespace evltest {

using namespace quarn::networking;
using namespace quarn::networking::testing;
using boost::asio::awaitable;
using platform::foundation::Bytes;

inline std::shared_ptr<QuarnNetworkBackend> backend() {
  return std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
}

/// The QuarnNetworkError `operation` throws; fails when it throws nothing or another error.
template <typename A>
awaitable<QuarnNetworkError> expectError(A operation, const std::string& what) {
  try {
    co_await std::move(operation);
  } catch (const QuarnNetworkError& error) {
    co_return error;
  } catch (const std::exception& error) {
    throw std::runtime_error(what + " threw a non-network error: " + error.what());
  }
  throw std::runtime_error(what + " did not throw");
}

inline void requireError(const QuarnNetworkError& error, QuarnNetworkErrorCode code, const std::string& detail,
                         const std::string& what) {
  require(error.networkCode() == code, what + ": code " + std::string(rawValue(error.networkCode())) + " (" +
                                           error.detail() + ")");
  if (!detail.empty()) require(error.detail() == detail, what + ": detail \"" + error.detail() + "\"");
}

/// The runtime loop that `executor` runs its work on.
inline awaitable<std::optional<std::size_t>> loopOf(platform::concurrency::Executor executor) {
  auto where = []() -> awaitable<std::optional<std::size_t>> { co_return platform::concurrency::currentEventLoop(); };
  co_return co_await platform::concurrency::runOn(std::move(executor), std::move(where));
}

/// Records the loop thread each callback of a channel ran on.
class RecordingHandler final : public quarn::eventloop::detail::StreamChannel::Handler {
 public:
  void channelRead(quarn::eventloop::detail::StreamChannel& channel, Bytes data) override {
    note(channel, data.size(), false);
  }
  void channelInactive(quarn::eventloop::detail::StreamChannel& channel) override { note(channel, 0, true); }
  void errorCaught(quarn::eventloop::detail::StreamChannel& channel, std::exception_ptr) override {
    note(channel, 0, false);
  }

  struct Seen {
    std::size_t bytes = 0;
    bool inactive = false;
    int callbacks = 0;
    int offLoop = 0;  // callbacks that ran anywhere but on the channel's own loop thread
    std::size_t largestRead = 0;
  };
  Seen seen() const {
    std::lock_guard guard(lock_);
    return seen_;
  }

 private:
  void note(quarn::eventloop::detail::StreamChannel& channel, std::size_t bytes, bool inactive) {
    const bool home = platform::concurrency::currentEventLoop() == channel.eventLoop().index();
    std::lock_guard guard(lock_);
    seen_.bytes += bytes;
    seen_.largestRead = std::max(seen_.largestRead, bytes);
    seen_.inactive = seen_.inactive || inactive;
    ++seen_.callbacks;
    if (!home) ++seen_.offLoop;
  }
  mutable std::mutex lock_;
  Seen seen_;
};

/// Two stream channels connected on loopback: `connected` from the calling
/// loop, `accepted` by `listening` (a listening channel over the shared
/// group), each reading into its handler.
struct StreamChannelPair {
  std::shared_ptr<quarn::eventloop::detail::ListeningChannel> listening;
  std::shared_ptr<quarn::eventloop::detail::StreamChannel> connected;
  std::shared_ptr<quarn::eventloop::detail::StreamChannel> accepted;
};

inline awaitable<StreamChannelPair> streamChannelPair(
    std::shared_ptr<quarn::eventloop::detail::StreamChannel::Handler> connectedHandler,
    std::shared_ptr<quarn::eventloop::detail::StreamChannel::Handler> acceptedHandler) {
  namespace detail = quarn::eventloop::detail;
  auto& group = detail::EventLoopGroup::shared();
  struct Slot {
    std::mutex lock;
    std::shared_ptr<detail::StreamChannel> channel;
  };
  auto slot = std::make_shared<Slot>();
  auto initializer = [slot, acceptedHandler](const std::shared_ptr<detail::StreamChannel>& channel) {
    channel->startReading(acceptedHandler);
    std::lock_guard guard(slot->lock);
    slot->channel = channel;
    return true;
  };
  StreamChannelPair pair;
  pair.listening = co_await detail::ListeningChannel::bind(group.local(), group, 0, 8, initializer);
  auto address = detail::SocketAddress::numeric("127.0.0.1", pair.listening->localAddress()->port().value_or(0));
  require(address.has_value(), "no loopback address");
  pair.connected = co_await detail::StreamChannel::connect(group.local(), *address, std::nullopt,
                                                           std::chrono::seconds(5), std::move(connectedHandler));
  for (int i = 0; i < 1000 && !pair.accepted; ++i) {
    {
      std::lock_guard guard(slot->lock);
      pair.accepted = slot->channel;
    }
    if (!pair.accepted) co_await platform::concurrency::sleepFor(std::chrono::milliseconds(2));
  }
  require(pair.accepted != nullptr, "the connection was never accepted");
  co_return pair;
}

inline QuarnNetworkEndpoint endpoint(const std::string& host, std::uint16_t port) {
  return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost(host), port);
}

/// A Python standard-library peer: tests/python/peer.py MODE ARGS..., its
/// first output line is its port. Stopped by its process id.
class PythonPeer {
 public:
  PythonPeer(const std::vector<std::string>& arguments) {
    std::string script = std::string(QUARN_EVLOOP_TEST_DIR) + "/python/peer.py";
    std::vector<std::string> all{"/usr/bin/python3", script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("could not start python3");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = ::fdopen(pipeFds[0], "r");
    char line[64] = {};
    if (!std::fgets(line, sizeof line, output_)) throw std::runtime_error("python peer printed no port");
    port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  ~PythonPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (output_) std::fclose(output_);
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  /// The next line the peer prints (its report), without the line feed.
  std::string readLine() {
    char line[512] = {};
    if (!std::fgets(line, sizeof line, output_)) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  /// Waits for the peer to exit; its exit status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace evltest
