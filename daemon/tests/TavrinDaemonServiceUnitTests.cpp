// The daemon's systemd unit as the install rule ships it, checked by
// systemd's own unit verifier.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test-support/TestSupport.hpp"

namespace tavrin::daemon {
namespace {

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error together
};

CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(TavrinDaemonServiceUnit, TheShippedUnitPassesSystemdsVerifier) {
  if (!std::filesystem::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const auto unit = testsupport::readText(TAVRIN_DAEMON_UNIT_FILE);
  // What the service manager relies on.
  for (const char* line : {"Type=notify", "Restart=on-failure", "NoNewPrivileges=yes", "ProtectSystem=strict",
                           "ProtectHome=yes", "PrivateTmp=yes", "StateDirectory=tavrin",
                           "Environment=TAVRIN_APP_GROUP_ROOT=/var/lib/tavrin",
                           "ExecStart=" TAVRIN_DAEMON_INSTALLED_EXECUTABLE}) {
    SCOPED_TRACE(line);
    EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos);
  }
  EXPECT_EQ(unit.find('@'), std::string::npos) << "a placeholder was left unfilled";

  // The verifier wants the program to exist: point the copy at the one just built.
  testsupport::TemporaryDirectory directory("daemon-unit");
  const auto copy = directory.path() / "tavrin-host-bootstrap-daemon.service";
  testsupport::writeText(copy, replacedAll(unit, "ExecStart=" TAVRIN_DAEMON_INSTALLED_EXECUTABLE,
                                           std::string("ExecStart=") + TAVRIN_DAEMON_EXECUTABLE));
  const auto verified = runCommand("timeout 60 /usr/bin/systemd-analyze verify --man=no '" + copy.string() + "'");
  EXPECT_EQ(verified.status, 0) << verified.output;
  // The verifier only warns about unknown keys and values it ignores: there must be none.
  EXPECT_EQ(verified.output, "");

  // The check itself notices a mistyped setting.
  testsupport::writeText(copy, replacedAll(testsupport::readText(copy), "Type=notify", "Type=notfy"));
  EXPECT_NE(runCommand("timeout 60 /usr/bin/systemd-analyze verify --man=no '" + copy.string() + "'").output, "");
}

}  // namespace
}  // namespace tavrin::daemon
