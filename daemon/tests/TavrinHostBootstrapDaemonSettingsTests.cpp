#include "daemon/TavrinHostBootstrapDaemonSettings.hpp"

#include <gtest/gtest.h>

#include "DaemonTestSupport.hpp"

namespace tavrin::daemon {
namespace {

using namespace testing;
using Settings = TavrinHostBootstrapDaemonSettings;
using platform::console::ConsoleCondition;

TEST(TavrinHostBootstrapDaemonSettingsTest, ConsoleConditions) {
  EXPECT_EQ(Settings::consoleCondition("asleep"), ConsoleCondition::asleep);
  EXPECT_EQ(Settings::consoleCondition("loginWindow"), ConsoleCondition::loginWindow);
  EXPECT_EQ(Settings::consoleCondition("locked"), ConsoleCondition::locked);
  EXPECT_EQ(Settings::consoleCondition("ready"), ConsoleCondition::ready);
  try {
    (void)Settings::consoleCondition("Locked");
    FAIL();
  } catch (const TavrinHostBootstrapDaemonSettingsError& error) {
    EXPECT_EQ(error.description(), "Unknown in-process console condition: Locked");
  }
}

TEST(TavrinHostBootstrapDaemonSettingsTest, BuildSettings) {
  EXPECT_EQ(Settings::buildAppGroupIdentifier(), kGroup);
  Settings settings;
  EXPECT_EQ(settings.appGroupIdentifier, kGroup);
  EXPECT_FALSE(settings.useInProcessConsole);
  EXPECT_EQ(settings.inProcessConsoleCondition, ConsoleCondition::locked);
}

class InProcessAccountFileTest : public AppGroupTest {};

TEST_F(InProcessAccountFileTest, ReadsAPrivateAccountFileOnly) {
  auto file = root_ / "account";
  writeText(file, "ada\n s3cret with spaces \n", 0600);
  auto account = Settings::readInProcessAccount(file);
  EXPECT_EQ(account.userName, "ada");
  EXPECT_EQ(account.password, " s3cret with spaces ");

  struct Row {
    const char* name;
    std::string content;
    unsigned mode;
    std::string error;
  };
  const Row rows[] = {
      {"readable by others", "ada\npw\n", 0644, "The in-process account file must not be open to other users: "},
      {"no password line", "ada\n", 0600, "The in-process account file must hold a user name line and a password line: "},
      {"empty password", "ada\n\n", 0600, "The in-process account file must hold a user name line and a password line: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file);
    writeText(file, row.content, row.mode);
    try {
      (void)Settings::readInProcessAccount(file);
      FAIL();
    } catch (const TavrinHostBootstrapDaemonSettingsError& error) {
      EXPECT_EQ(error.description(), row.error + file.string());
      // The password never appears in the error.
      EXPECT_EQ(error.description().find("pw"), std::string::npos);
    }
  }
  try {
    (void)Settings::readInProcessAccount(root_ / "missing");
    FAIL();
  } catch (const TavrinHostBootstrapDaemonSettingsError& error) {
    EXPECT_EQ(error.description(), "The in-process account file cannot be read: " + (root_ / "missing").string());
  }
}

}  // namespace
}  // namespace tavrin::daemon
