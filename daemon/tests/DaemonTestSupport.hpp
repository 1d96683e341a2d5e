// What the daemon's tests share: a private app-group root per test (with the
// group's container and defaults), the stored records a host application
// writes, a trusted or untrusted client identity, and the daemon executable
// started as a real process against that root.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Quarn/bootstrap/QuarnBootstrapControlClient.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnTrustStore.hpp"
#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "bootstrap-runtime/testing/AppGroupFixture.hpp"
#include "bootstrap-runtime/TavrinHostBootstrapConfiguration.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Text.hpp"

extern char** environ;

namespace tavrin::daemon::testing {

namespace pf = platform::foundation;
namespace pc = platform::concurrency;
using bootstrap_runtime::TavrinAppGroup;
using bootstrap_runtime::TavrinHostBootstrapConfiguration;

inline const std::string kGroup = TAVRIN_TEST_APP_GROUP_IDENTIFIER;

/// A TCP socket on 127.0.0.1 and a port the system chose, listening unless
/// asked not to: what a service manager hands the daemon by socket
/// activation, so that no test picks a port that another could take first.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 16), 0);
    }
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  [[nodiscard]] int descriptor() const { return fd_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  /// Closes this process's copy (a daemon it was passed to keeps its own).
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

/// A client device: its own in-memory identity, signing through a client of the real protocol.
struct ClientDevice {
  std::shared_ptr<quarn::QuarnIdentityManager> identity = quarn::QuarnIdentityManager::inMemory();

  [[nodiscard]] quarn::QuarnDefaultBootstrapControlClient client() const {
    auto manager = identity;
    quarn::QuarnDefaultBootstrapControlClient::FetchIdentity fetch =
        [manager]() -> boost::asio::awaitable<quarn::QuarnAccountIdentity> { co_return manager->currentIdentity(); };
    quarn::QuarnDefaultBootstrapControlClient::SignPayload sign =
        [manager](pf::Bytes payload) -> boost::asio::awaitable<pf::Bytes> { co_return manager->sign(payload); };
    return quarn::QuarnDefaultBootstrapControlClient(std::move(fetch), std::move(sign));
  }
};

using testsupport::lineCount;
using testsupport::readText;
using testsupport::writeText;

class AppGroupTest : public bootstrap_runtime::testing::AppGroupFixture {
 public:
  [[nodiscard]] std::string groupIdentifier() const override { return kGroup; }
  [[nodiscard]] std::filesystem::path commandQueue() const {
    return container() / "tavrin-bootstrap-control-commands.jsonl";
  }
  [[nodiscard]] std::filesystem::path telemetryQueue() const { return container() / "daemon-telemetry-queue.jsonl"; }
  [[nodiscard]] pf::DefaultsSuite suite() const { return *TavrinAppGroup::defaults(kGroup); }


  /// An enabled record, ready for the pre-login daemon, on `port`.
  TavrinHostBootstrapConfiguration storeEnabledRecord(std::uint16_t port) {
    TavrinHostBootstrapConfiguration record;
    record.enabled = true;
    record.controlPort = port;
    // Stored with blanks around it: clients use the trimmed secret that the metadata publishes.
    record.controlAuthSecret = "  " + TavrinHostBootstrapConfiguration::makeDefaultControlAuthSecret() + "\n";
    record.preloginDaemonReady = true;
    suite().setData(TavrinHostBootstrapConfiguration::defaultsKey, pf::encodeJsonBytes(record.toJson()));
    return record;
  }

  /// Adds the device to the group's trusted list, as the host application does.
  void trust(const ClientDevice& device, std::optional<pf::Bytes> storedKey = std::nullopt) {
    auto identity = device.identity->currentIdentity();
    quarn::QuarnTrustedDevice record{pf::UUID::random(), identity.keyID, storedKey.value_or(identity.publicKey),
                                     "Test device", quarn::DeviceType::mac, pf::Date::now()};
    auto body = [record]() -> boost::asio::awaitable<void> {
      quarn::QuarnTrustStore store(quarn::QuarnTrustStore::defaultStorageKey, std::optional<std::string>(kGroup));
      store.addTrustedDevice(record);
      co_return;
    };
    pc::runBlocking([body]() -> boost::asio::awaitable<void> { co_await pc::runOn(pc::mainExecutor(), body); });
  }

};

/// The daemon executable as a child process, its standard output and error
/// in a file. Given a socket, it is passed as systemd's socket activation
/// does: as descriptor 3, with LISTEN_FDS=1 and LISTEN_PID naming the daemon.
class DaemonProcess {
 public:
  DaemonProcess(const std::filesystem::path& logFile, const std::map<std::string, std::string>& environment,
                int passedSocket = -1)
      : logFile_(logFile) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto equals = entry.find('=');
      if (equals != std::string::npos) merged[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (const auto& [key, value] : environment) merged[key] = value;
    std::vector<std::string> entries;
    for (const auto& [key, value] : merged) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = TAVRIN_DAEMON_EXECUTABLE;
    std::vector<std::string> arguments{program};
    // A copy above 3, so that the duplication onto 3 always clears close-on-exec.
    const int source = passedSocket >= 0 ? ::fcntl(passedSocket, F_DUPFD_CLOEXEC, 10) : -1;
    if (source >= 0) {
      // The shell learns the process identifier and then becomes the daemon, keeping it.
      arguments = {"/bin/sh", "-c", "export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$0\"", program};
      posix_spawn_file_actions_adddup2(&actions, source, 3);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (source >= 0) ::close(source);
  }
  ~DaemonProcess() { (void)stop(); }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  /// The exit status once the process has ended within the timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (exitStatus_) return exitStatus_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitStatus_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  /// Whether the log holds the text within the timeout.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      if (waitForExit(std::chrono::milliseconds(0))) return log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  /// Ends the process (SIGTERM, then SIGKILL after 5 s) and returns its status.
  std::optional<int> stop() {
    if (pid_ <= 0 || exitStatus_) return exitStatus_;
    ::kill(pid_, SIGTERM);
    if (auto status = waitForExit(std::chrono::seconds(5))) return status;
    ::kill(pid_, SIGKILL);
    return waitForExit(std::chrono::seconds(5));
  }
  [[nodiscard]] std::string log() const { return readText(logFile_); }
  /// The port of the log's "listening on control port" line, once it is written within the timeout.
  std::optional<std::uint16_t> listeningPort(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    static const std::string line = "Bootstrap daemon listening on control port ";
    if (!waitForLog(line, timeout)) return std::nullopt;
    auto text = log();
    return static_cast<std::uint16_t>(std::stoul(text.substr(text.find(line) + line.size())));
  }

 private:
  std::filesystem::path logFile_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

}  // namespace tavrin::daemon::testing
