// The command planner against the real host bootstrap daemon, run as
// scripts/demo runs it: the demo client plays the host application (the
// configuration record, a trusted device, the app-group container), the
// daemon listens on 127.0.0.1 with the in-process console, and this process
// plans and sends the commands as the trusted device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "bootstrap-runtime/TavrinHostBootstrapConfiguration.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-connectivity/TavrinBootstrapControlCommandPlanner.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::daemon_command_tests {

namespace fs = std::filesystem;
namespace pf = ::platform::foundation;
using Planner = TavrinBootstrapControlCommandPlanner;
using testsupport::runAwaitable;

const fs::path daemonBinary = fs::path(TAVRIN_BUILD_DIR) / "daemon" / "TavrinHostBootstrapDaemon";
const fs::path clientBinary = fs::path(TAVRIN_BUILD_DIR) / "examples" / "tavrin-bootstrap-demo-client";

/// The first line the demo client prints for these arguments.
std::string clientLine(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), clientBinary.string());
  testsupport::ChildProcess client(arguments);
  auto line = client.readLine();
  (void)client.finish();
  return line.value_or("");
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
  const auto port = pf::trimmingWhitespaceAndNewlines(clientLine({"free-port"}));
  ASSERT_FALSE(port.empty());
  ASSERT_NE(clientLine({"setup", port}).find("\"controlPort\":" + port), std::string::npos);
  {
    std::ofstream account(work / "account");
    account << "demo\nnot-used-here\n";
  }
  fs::permissions(work / "account", fs::perms::owner_read | fs::perms::owner_write);

  // The daemon as scripts/demo starts it; ended by its process id when the test ends.
  const auto log = work / "daemon.log";
  testsupport::ScopedEnvironment listen("TAVRIN_BOOTSTRAP_LISTEN_ADDRESS", "127.0.0.1");
  testsupport::ScopedEnvironment console("TAVRIN_CONSOLE", "inprocess");
  testsupport::ScopedEnvironment condition("TAVRIN_INPROCESS_CONSOLE_CONDITION", "ready");
  testsupport::ScopedEnvironment verifier("TAVRIN_PASSWORD_VERIFIER", "inprocess");
  testsupport::ScopedEnvironment accountFile("TAVRIN_INPROCESS_ACCOUNT_FILE", (work / "account").string());
  testsupport::ScopedEnvironment toStderr("TAVRIN_LOG_STDERR", "1");
  testsupport::ChildProcess daemon({"/bin/sh", "-c", "exec " + daemonBinary.string() + " 2>" + log.string()});
  ASSERT_TRUE(testsupport::eventually(
      [&] { return testsupport::readText(log).find("listening on control port " + port) != std::string::npos; },
      std::chrono::seconds(10)))
      << testsupport::readText(log);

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
  const auto lines = pf::split(pf::trimmingWhitespaceAndNewlines(testsupport::readText(queue)), "\n");
  ASSERT_EQ(lines.size(), 1u) << testsupport::readText(queue);
  const auto line = pf::parseJson(lines[0]);
  EXPECT_NE(lines[0].find("\"identifier\":\"com.tavrin.host.software-update.install\""), std::string::npos) << lines[0];
  EXPECT_TRUE(line.is_object());
}

}  // namespace tavrin::connectivity::daemon_command_tests
