#include <gtest/gtest.h>

#include "platform/foundation/StandardDirectories.hpp"
#include "test-support/TestSupport.hpp"

using namespace platform::foundation;
namespace fs = std::filesystem;
using testsupport::ScopedEnvironment;

namespace {

TEST(StandardDirectoriesTests, ApplicationSupportIsTheStateDirectoryOfTheApplication) {
  setApplicationName("Tavrin Lumet");
  ScopedEnvironment home("HOME", "/home/u");
  {
    ScopedEnvironment state("XDG_STATE_HOME", "/var/state");
    EXPECT_EQ(applicationSupportDirectory(), fs::path("/var/state/Tavrin Lumet"));
  }
  {
    ScopedEnvironment state("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(applicationSupportDirectory(), fs::path("/home/u/.local/state/Tavrin Lumet"));
  }
  ScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(applicationSupportDirectory(), fs::path("/home/u/.local/state/Tavrin Lumet"));
  setApplicationName(std::nullopt);
  EXPECT_EQ(applicationName(), program_invocation_short_name);
}

TEST(StandardDirectoriesTests, DocumentsComeFromTheEnvironmentThenUserDirsThenHome) {
  testsupport::TemporaryDirectory config;
  ScopedEnvironment home("HOME", "/home/u");
  ScopedEnvironment xdgConfig("XDG_CONFIG_HOME", config.path().string());
  ScopedEnvironment documents("XDG_DOCUMENTS_DIR", std::nullopt);
  EXPECT_EQ(documentsDirectory(), fs::path("/home/u/Documents"));
  const struct {
    const char* file;
    const char* expected;
  } rows[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DOCUMENTS_DIR=\"docs\"\n", "/home/u/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", "/home/u/Documents"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    testsupport::writeText(config / "user-dirs.dirs", row.file);
    EXPECT_EQ(documentsDirectory(), fs::path(row.expected));
  }
  ScopedEnvironment fromEnvironment("XDG_DOCUMENTS_DIR", "/data/documents");
  EXPECT_EQ(documentsDirectory(), fs::path("/data/documents"));
}

}  // namespace
