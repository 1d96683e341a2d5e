// The command planner against the real host bootstrap daemon, run as
// scripts/demo runs it: the demo client plays the host application (the
// configuration record, a trusted device, the app-group container), the
// daemon listens on 127.0.0.1 with the in-process console, and this process
// plans and sends the commands as the trusted device.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "bootstrap-runtime/TavrinHostBootstrapConfiguration.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-connectivity/TavrinBootstrapControlCommandPlanner.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::daemon_command_tests {

namespace fs = std::filesystem;
namespace pf = ::platform::foundation;
using Planner = TavrinBootstrapControlCommandPlanner;
using testsupport::runAwaitable;

const fs::path daemonBinary = fs::path(TAVRIN_BUILD_DIR) / "daemon" / "TavrinHostBootstrapDaemon";
const fs::path clientBinary = fs::path(TAVRIN_BUILD_DIR) / "examples" / "tavrin-bootstrap-demo-client";

std::string output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

TEST(TavrinBootstrapDaemonCommand, TheUpdateCommandLandsAsOneLineInTheDaemonsQueue) {
  if (!fs::exists(daemonBinary) || !fs::exists(clientBinary))
    GTEST_SKIP() << "the daemon and the demo client are not built (targets TavrinHostBootstrapDaemon, "
                    "tavrin-bootstrap-demo-client)";
  testsupport::TemporaryDirectory work("daemon-command");
  testsupport::ScopedEnvironment root("TAVRIN_APP_GROUP_ROOT", (work / "app-group").string());
  testsupport::ScopedEnvironment keychain("TAVRIN_KEYCHAIN_DIRECTORY", (work / "keychain").string());
  const auto port = pf::trimmingWhitespaceAndNewlines(output(clientBinary.string() + " free-port"));
  ASSERT_FALSE(port.empty());
  ASSERT_NE(output(clientBinary.string() + " setup " + port).find("\"controlPort\":" + port), std::string::npos);
  {
    std::ofstream account(work / "account");
    account << "demo\nnot-used-here\n";
  }
  fs::permissions(work / "account", fs::perms::owner_read | fs::perms::owner_write);

  const auto log = work / "daemon.log";
  const pid_t daemon = ::fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    ::setenv("TAVRIN_BOOTSTRAP_LISTEN_ADDRESS", "127.0.0.1", 1);
    ::setenv("TAVRIN_CONSOLE", "inprocess", 1);
    ::setenv("TAVRIN_INPROCESS_CONSOLE_CONDITION", "ready", 1);
    ::setenv("TAVRIN_PASSWORD_VERIFIER", "inprocess", 1);
    ::setenv("TAVRIN_INPROCESS_ACCOUNT_FILE", (work / "account").c_str(), 1);
    ::setenv("TAVRIN_LOG_STDERR", "1", 1);
    if (std::freopen(log.c_str(), "w", stderr) == nullptr) ::_exit(127);
    ::execl(daemonBinary.c_str(), daemonBinary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } stop{daemon};
  ASSERT_TRUE(testsupport::eventually(
      [&] { return fileText(log).find("listening on control port " + port) != std::string::npos; },
      std::chrono::seconds(10)))
      << fileText(log);

  // What a client device learns of the host, and the trusted device's identity.
  const auto suites = work / "app-group" / "defaults" / "suites";
  ASSERT_TRUE(fs::exists(suites));
  std::string group;
  for (const auto& entry : fs::directory_iterator(suites))
    if (entry.path().extension() == ".json") group = entry.path().stem().string();
  // The suites of this test's app group, as the host application opens them; the process's default root after.
  bootstrap_runtime::TavrinAppGroup::useRootForDefaults();
  struct RestoreDefaultsRoot {
    ~RestoreDefaultsRoot() { pf::DefaultsSuite::setRootDirectory(std::nullopt); }
  } restore;
  auto suite = bootstrap_runtime::TavrinAppGroup::defaults(group);
  ASSERT_TRUE(suite);
  auto record = suite->data(bootstrap_runtime::TavrinHostBootstrapConfiguration::defaultsKey);
  ASSERT_TRUE(record);
  auto metadata = bootstrap_runtime::TavrinHostBootstrapConfiguration::fromJson(pf::parseJson(pf::ByteView(*record)))
                      .toBootstrapMetadata();
  ASSERT_TRUE(metadata);
  metadata->endpoints = {{"127.0.0.1", 22, quarn::QuarnBootstrapEndpointSource::user}};
  auto identity = std::make_shared<quarn::QuarnIdentityManager>(quarn::QuarnIdentityManager::defaultService,
                                                                quarn::QuarnIdentityManager::defaultAccount, false,
                                                                false, quarn::QuarnIdentityStorage::keychain);
  const auto send = [&](const std::string& identifier) {
    return errorOf([&] {
      EXPECT_TRUE(
          runAwaitable(Planner::requestCommandIfAvailable(*metadata, std::nullopt, identifier, pf::Bytes{'{', '}'},
                                                          identity, std::chrono::seconds(20)),
                       std::chrono::seconds(40)));
    });
  };
  EXPECT_EQ(send("com.tavrin.host.software-update.install"), "(none)");
  EXPECT_EQ(send("com.tavrin.host.reboot"),
            "Bootstrap control request was rejected: Unsupported bootstrap control command.");

  fs::path queue;
  for (const auto& entry : fs::directory_iterator(work / "app-group" / "containers"))
    queue = entry.path() / "tavrin-bootstrap-control-commands.jsonl";
  const auto lines = pf::split(pf::trimmingWhitespaceAndNewlines(fileText(queue)), "\n");
  ASSERT_EQ(lines.size(), 1u) << fileText(queue);
  const auto line = pf::parseJson(lines[0]);
  EXPECT_NE(lines[0].find("\"identifier\":\"com.tavrin.host.software-update.install\""), std::string::npos) << lines[0];
  EXPECT_TRUE(line.is_object());
}

}  // namespace tavrin::connectivity::daemon_command_tests
