// Helpers of the event-loop backend's tests: the backend, bounded checks
// (the contract kit's runCheck), error expectations with exact texts, and a
// Python standard-library peer started from tests/python/.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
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
