// The daemon executable as a real process against a temporary app-group root.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DaemonTestSupport.hpp"
#include "TavrinKit/TavrinBootstrapControlCommandIdentifier.hpp"
#include "bootstrap-runtime/TavrinBootstrapControlCommandEnvelope.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::daemon {
namespace {

using namespace testing;
using boost::asio::awaitable;
using quarn::QuarnBootstrapControlResult;
using quarn::QuarnSessionAvailability;

constexpr auto kTimeout = std::chrono::seconds(45);
constexpr const char* kPassword = "correct horse 7";

class DaemonProcessTest : public AppGroupTest {
 protected:
  /// The settings of a daemon on the in-process console and password check.
  std::map<std::string, std::string> environment(const std::string& condition = "locked") {
    auto account = root_ / "account";
    writeText(account, std::string("ada\n") + kPassword + "\n", 0600);
    return {{"TAVRIN_APP_GROUP_ROOT", root_.string()},
            {"TAVRIN_BOOTSTRAP_LISTEN_ADDRESS", "127.0.0.1"},
            {"TAVRIN_CONSOLE", "inprocess"},
            {"TAVRIN_INPROCESS_CONSOLE_CONDITION", condition},
            {"TAVRIN_PASSWORD_VERIFIER", "inprocess"},
            {"TAVRIN_INPROCESS_ACCOUNT_FILE", account.string()},
            {"TAVRIN_LOG_STDERR", "1"},
            {"TAVRIN_LOG", "all"},
            {"QRAN_LOG", "all"}};
  }
  /// The daemon; given a socket, passed to it by socket activation (and this process's copy closed).
  std::unique_ptr<DaemonProcess> start(std::map<std::string, std::string> env, LoopbackSocket* passed = nullptr) {
    auto daemon = std::make_unique<DaemonProcess>(root_ / "daemon.log", env, passed ? passed->descriptor() : -1);
    if (passed) passed->close();
    return daemon;
  }
  /// A daemon serving `socket`, once it says that it listens on the socket's port.
  std::unique_ptr<DaemonProcess> startServing(LoopbackSocket& socket, const std::string& condition = "locked") {
    const auto port = socket.port();
    auto daemon = start(environment(condition), &socket);
    EXPECT_EQ(daemon->listeningPort(), std::optional<std::uint16_t>(port)) << daemon->log();
    return daemon;
  }

  /// One request through a real client; a refused request gives its error text instead.
  struct Reply {
    std::optional<QuarnBootstrapControlResult> result;
    std::string error;
  };
  Reply ask(const ClientDevice& device, std::uint16_t port, const std::string& operation, std::string argument = "") {
    auto metadata = *TavrinHostBootstrapConfiguration::fromJson(
                         pf::parseJson(*suite().data(TavrinHostBootstrapConfiguration::defaultsKey)))
                         .toBootstrapMetadata();
    auto secret = metadata.controlAuthSecret.value_or("");
    quarn::QuarnBootstrapEndpoint endpoint{"127.0.0.1", port, quarn::QuarnBootstrapEndpointSource::user};
    auto client = device.client();
    auto body = [&]() -> awaitable<QuarnBootstrapControlResult> {
      if (operation == "status") {
        auto r = co_await client.requestStatus(endpoint, port, secret, kTimeout);
        co_return r;
      }
      if (operation == "unlock") {
        auto r = co_await client.requestUnlock(endpoint, port, secret, "ada", argument, kTimeout);
        co_return r;
      }
      quarn::QuarnBootstrapControlCommandPayload command{argument, pf::utf8Bytes("{\"v\":1}")};
      auto r = co_await client.requestCommand(endpoint, port, secret, command, kTimeout);
      co_return r;
    };
    try {
      return {pc::runBlocking(body), ""};
    } catch (const std::exception& error) {
      return {std::nullopt, pf::describe(error)};
    }
  }
  static std::string installCommand() {
    return std::string(tavrin::kit::TavrinBootstrapControlCommandIdentifier::hostSoftwareUpdateInstall);
  }
};

TEST_F(DaemonProcessTest, ExitsWithoutServingWhenDisabledOrUnableToStart) {
  struct Row {
    const char* name;
    std::function<void(DaemonProcessTest&, std::map<std::string, std::string>&)> prepare;
    int status;
    const char* logLine;
  };
  int blocker = -1;
  std::optional<LoopbackSocket> passed;
  const Row rows[] = {
      {"no record", [](auto&, auto&) {}, 0, "Bootstrap daemon exiting because wake/unlock is disabled"},
      {"disabled record",
       [](DaemonProcessTest& t, auto&) {
         t.suite().setData(TavrinHostBootstrapConfiguration::defaultsKey, pf::utf8Bytes("{\"enabled\":false}"));
       },
       0, "Bootstrap daemon exiting because wake/unlock is disabled"},
      {"record that does not decode",
       [](DaemonProcessTest& t, auto&) {
         t.suite().setData(TavrinHostBootstrapConfiguration::defaultsKey, pf::utf8Bytes("{\"enabled\":\"yes\"}"));
       },
       0, "Bootstrap daemon exiting because wake/unlock is disabled"},
      {"port in use",
       [&blocker](DaemonProcessTest& t, auto&) {
         blocker = ::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(::listen(blocker, 1), 0);
         socklen_t length = sizeof address;
         ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
         t.storeEnabledRecord(ntohs(address.sin_port));
       },
       1, "Bootstrap daemon failed to start"},
      {"unknown setting",
       [](DaemonProcessTest&, auto& env) { env["TAVRIN_PASSWORD_VERIFIER"] = "guess"; },
       1, "Bootstrap daemon failed to startUnknown password verifier: guess"},
      {"passed socket that does not listen",
       [&passed](DaemonProcessTest& t, auto&) {
         passed.emplace(false);
         t.storeEnabledRecord(passed->port());
       },
       1, "Bootstrap daemon failed to startThe socket passed by the service manager is no listening TCP socket."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    suite().remove(TavrinHostBootstrapConfiguration::defaultsKey);
    auto env = environment();
    row.prepare(*this, env);
    auto daemon = start(env, passed ? &*passed : nullptr);
    EXPECT_EQ(daemon->waitForExit(), row.status) << daemon->log();
    EXPECT_NE(daemon->log().find(row.logLine), std::string::npos) << daemon->log();
    if (blocker >= 0) ::close(std::exchange(blocker, -1));
    passed.reset();
  }
}

TEST_F(DaemonProcessTest, ServesATrustedClientFromLockedToQueuedCommand) {
  LoopbackSocket socket;
  const auto port = socket.port();
  storeEnabledRecord(port);
  suite().setString("com.tavrin.host.diagnostics.signalMode", "allErrors");
  ClientDevice device;
  trust(device);
  // Lines the host application left: the queues must trim them, oldest first, to their bounds.
  std::string foreign;
  for (int i = 0; i < 60; ++i) foreign += "{\"foreign\":" + std::to_string(i) + "}\n";
  writeText(commandQueue(), foreign);
  std::string telemetry;
  for (int i = 0; i < 1100; ++i) telemetry += "{\"old\":" + std::to_string(i) + "}\n";
  writeText(telemetryQueue(), telemetry);

  auto daemon = startServing(socket);

  auto status = ask(device, port, "status");
  ASSERT_TRUE(status.result) << status.error;
  EXPECT_TRUE(status.result->success);
  EXPECT_EQ(status.result->state, QuarnSessionAvailability::credentialsRequired);
  EXPECT_EQ(status.result->message, "State probe complete.");
  EXPECT_FALSE(status.result->canRetry);

  struct Step {
    const char* name;
    const char* operation;
    std::string argument;
    std::string error;  // empty: the request succeeds
  };
  const Step steps[] = {
      {"command while locked", "command", installCommand(),
       "Bootstrap control request was rejected: Host session is not ready for software update."},
      {"wrong password", "unlock", "not the password", "Bootstrap control request was rejected: "},
      {"right password", "unlock", kPassword, ""},
      {"unsupported command", "command", "com.example.unknown",
       "Bootstrap control request was rejected: Unsupported bootstrap control command."},
      {"install command", "command", installCommand(), ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto reply = ask(device, port, step.operation, step.argument);
    if (step.error.empty()) {
      ASSERT_TRUE(reply.result) << reply.error << "\n" << daemon->log();
      EXPECT_TRUE(reply.result->success);
      EXPECT_EQ(reply.result->state, QuarnSessionAvailability::ready);
    } else {
      EXPECT_FALSE(reply.result);
      EXPECT_EQ(reply.error.rfind(step.error, 0), 0u) << reply.error;
    }
  }
  EXPECT_EQ(ask(device, port, "status").result->state, QuarnSessionAvailability::ready);

  // The accepted command is the newest of at most 50 lines, in the envelope's JSON form.
  auto lines = pf::split(readText(commandQueue()), "\n");
  lines.pop_back();
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "{\"foreign\":11}");
  auto json = pf::parseJson(lines.back());
  auto envelope = bootstrap_runtime::TavrinBootstrapControlCommandEnvelope::fromJson(json);
  auto identity = device.identity->currentIdentity();
  EXPECT_EQ(envelope.identifier, installCommand());
  EXPECT_EQ(envelope.body, pf::utf8Bytes("{\"v\":1}"));
  EXPECT_EQ(envelope.peerKeyID, identity.keyID);
  EXPECT_EQ(envelope.peerPublicKey, identity.publicKey);
  EXPECT_EQ(envelope.peerEndpoint.rfind("127.0.0.1", 0), 0u);
  EXPECT_TRUE(json["receivedAt"].is_number());
  EXPECT_TRUE(json["id"].is_string());
  EXPECT_TRUE(daemon->waitForLog("Queued bootstrap control command " + installCommand()));

  // The telemetry queue keeps its bounds too, and records the daemon's lines.
  // The daemon writes it in the background: wait for the line (the limit
  // only ends a wait that would never end).
  std::string events;
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        events = readText(telemetryQueue());
        return events.find("Queued bootstrap control command") != std::string::npos;
      },
      std::chrono::seconds(60)));
  EXPECT_LE(lineCount(events), 1024u);
  EXPECT_LE(events.size(), 1'048'576u);
  EXPECT_EQ(events.find("{\"old\":0}"), std::string::npos);
  EXPECT_NE(events.find("\"eventName\":\"tavrin.daemon.log\""), std::string::npos);

  // No line of the daemon's log or telemetry carries the password.
  EXPECT_EQ(daemon->stop(), 0);
  EXPECT_EQ(daemon->log().find(kPassword), std::string::npos);
  EXPECT_EQ(daemon->log().find("not the password"), std::string::npos);
  EXPECT_EQ(events.find(kPassword), std::string::npos);
}

TEST_F(DaemonProcessTest, RefusesKeysItDoesNotTrust) {
  LoopbackSocket socket;
  const auto port = socket.port();
  storeEnabledRecord(port);
  ClientDevice trusted;
  ClientDevice stranger;
  ClientDevice impostor;  // its key identifier is trusted, with a stored key that differs in one byte
  trust(trusted);
  auto stored = impostor.identity->currentIdentity().publicKey;
  stored.back() ^= 0x01;
  trust(impostor, stored);
  auto daemon = startServing(socket);

  for (auto* device : {&stranger, &impostor}) {
    auto reply = ask(*device, port, "status");
    ASSERT_TRUE(reply.result) << reply.error;
    EXPECT_FALSE(reply.result->success);
    EXPECT_EQ(reply.result->state, QuarnSessionAvailability::unavailable);
    EXPECT_EQ(reply.result->message, "Bootstrap control protocol error: Bootstrap control peer is not authorized.");
  }
  EXPECT_TRUE(ask(trusted, port, "status").result->success);
}

TEST_F(DaemonProcessTest, AnswersWithAnErrorWhenNothingCanBeQueued) {
  LoopbackSocket socket;
  const auto port = socket.port();
  storeEnabledRecord(port);
  ClientDevice device;
  trust(device);
  std::filesystem::remove_all(container());
  auto daemon = startServing(socket, "ready");

  auto reply = ask(device, port, "command", installCommand());
  EXPECT_FALSE(reply.result);
  EXPECT_EQ(reply.error,
            "Bootstrap control request was rejected: Bootstrap command queue has no app-group container.");
  EXPECT_EQ(daemon->log().find("Queued bootstrap control command"), std::string::npos);
}

/// A datagram socket where the test listens as the service manager does (NOTIFY_SOCKET).
class NotifySocket {
 public:
  explicit NotifySocket(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path_;
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  /// The next notification within the timeout.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    auto count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(count));
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST_F(DaemonProcessTest, TellsTheServiceManagerWhenItListensAndWhenItStops) {
  NotifySocket manager(root_ / "notify");
  // Ready only once it serves the passed socket, whatever port the record
  // names: the notification names the socket's and a connection is taken at once.
  {
    auto env = environment();
    env["NOTIFY_SOCKET"] = manager.path().string();
    LoopbackSocket socket;
    const auto port = socket.port();
    storeEnabledRecord(port == 9851 ? 9852 : 9851);
    auto daemon = start(env, &socket);
    auto ready = manager.receive();
    ASSERT_TRUE(ready.has_value()) << daemon->log();
    EXPECT_EQ(*ready, "READY=1\nSTATUS=Listening on control port " + std::to_string(port));
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(probe);
    EXPECT_EQ(daemon->stop(), 0);
    EXPECT_EQ(manager.receive(), std::optional<std::string>("STOPPING=1\nSTATUS=Stopping"));
  }
  // A daemon with nothing to serve says it is ready before it leaves, so its start does not count as failed.
  {
    suite().remove(TavrinHostBootstrapConfiguration::defaultsKey);
    auto env = environment();
    env["NOTIFY_SOCKET"] = manager.path().string();
    auto daemon = start(env);
    EXPECT_EQ(manager.receive(), std::optional<std::string>("READY=1\nSTATUS=Bootstrap is disabled; nothing to serve"));
    EXPECT_EQ(daemon->waitForExit(), 0) << daemon->log();
  }
}

/// Set in the copy of this program that runs inside the fallback-port test's own network namespace.
constexpr const char* kInPrivateNetwork = "TAVRIN_DAEMON_TEST_IN_PRIVATE_NETWORK";

TEST_F(DaemonProcessTest, ListensOnTheFallbackPortForAnOutOfRangeRecordPort) {
  // The fallback port is fixed, so anything else on the machine could hold
  // it: the case runs again in a network namespace of its own (its loopback
  // up, nothing else in it), where 9851 is free unless the daemon fails.
  if (std::getenv(kInPrivateNetwork) == nullptr) {
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "user and network namespaces are not allowed here; the fallback port needs a private one";
    }
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command =
        std::string("unshare -rn sh -c 'ip link set lo up && ") + kInPrivateNetwork + "=1 exec \"" + self +
        "\" --gtest_filter=DaemonProcessTest.ListensOnTheFallbackPortForAnOutOfRangeRecordPort'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  suite().setData(TavrinHostBootstrapConfiguration::defaultsKey,
                  pf::utf8Bytes("{\"enabled\":true,\"controlPort\":70000}"));
  auto daemon = start(environment());
  ASSERT_EQ(daemon->listeningPort(), std::optional<std::uint16_t>(9851)) << daemon->log();
  // Nothing but the daemon listens in this namespace: a connection that is taken is the daemon's.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9851);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(probe);
  EXPECT_EQ(daemon->stop(), 0) << daemon->log();
}

}  // namespace
}  // namespace tavrin::daemon
