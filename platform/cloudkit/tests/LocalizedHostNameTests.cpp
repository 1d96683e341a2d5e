#include "platform/cloudkit/LocalizedHostName.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/cloudkit/tests/ContractFixtures.hpp"

namespace platform::cloudkit {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryDirectory;

TEST(LocalizedHostNameTests, MachineInfoIsReadAsAShellWould) {
  struct Row {
    const char* name;
    const char* text;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"plain", "PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"double quotes", "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Lena's Studio\"\n", "Lena's Studio"},
      {"single quotes", "PRETTY_HOSTNAME='Big \"Mac\"'", "Big \"Mac\""},
      {"escapes", "PRETTY_HOSTNAME=Two\\ Words", "Two Words"},
      {"unicode", "PRETTY_HOSTNAME=\"Caf\xC3\xA9\"", "Caf\xC3\xA9"},
      {"last wins", "PRETTY_HOSTNAME=One\nPRETTY_HOSTNAME=Two\n", "Two"},
      {"blank", "PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
      {"empty", "PRETTY_HOSTNAME=\n", std::nullopt},
      {"missing", "HOSTNAME=box\n", std::nullopt},
      {"commented", "# PRETTY_HOSTNAME=Old\n", std::nullopt},
      {"not utf-8", "PRETTY_HOSTNAME=\xff", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(prettyHostNameFromMachineInfo(row.text), row.expected);
  }
}

TEST(LocalizedHostNameTests, WithoutTheBusTheFileAndThenTheHostNameAnswer) {
  TemporaryDirectory directory{"cloudkit-hostname"};
  LocalizedHostNameSources sources;
  sources.systemBusAddress = "unix:path=" + (directory.path() / "no-bus.sock").string();
  sources.machineInfoFile = directory.path() / "machine-info";
  sources.hostName = [] { return std::optional<std::string>("box"); };
  EXPECT_EQ(localizedHostName(sources), "box");
  std::ofstream(sources.machineInfoFile) << "PRETTY_HOSTNAME=\"Front Desk\"\n";
  EXPECT_EQ(localizedHostName(sources), "Front Desk");
  sources.hostName = [] { return std::optional<std::string>(" "); };
  std::filesystem::remove(sources.machineInfoFile);
  EXPECT_EQ(localizedHostName(sources), std::nullopt);
}

// systemd-hostnamed stood in for by python-dbusmock on a private system bus.
class HostnamedMock {
 public:
  explicit HostnamedMock(const std::filesystem::path& directory) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) return;
    const auto socket = directory / "bus.sock";
    std::ofstream(directory / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
    const std::string command = "/usr/bin/dbus-daemon --config-file=" + (directory / "bus.conf").string() +
                                " --fork --print-pid";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, pipe)) busPid_ = std::atoi(line);
      ::pclose(pipe);
    }
    if (busPid_ <= 0) return;
    address_ = "unix:path=" + socket.string();
    std::string environment = "DBUS_SYSTEM_BUS_ADDRESS=" + address_;
    char* envp[] = {environment.data(), nullptr};
    const char* argv[] = {"/usr/bin/python3",           "-m", "dbusmock", "--system", "org.freedesktop.hostname1",
                          "/org/freedesktop/hostname1", "org.freedesktop.hostname1", nullptr};
    if (::posix_spawn(&mockPid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), envp) != 0) mockPid_ = 0;
  }
  ~HostnamedMock() {
    if (mockPid_ > 0) {
      ::kill(mockPid_, SIGTERM);
      int status = 0;
      ::waitpid(mockPid_, &status, 0);
    }
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
  }

  /// Sets PrettyHostname once the mock is on the bus; false when it never came up.
  bool setPrettyHostname(const char* value) {
    if (mockPid_ <= 0) return false;
    sd_bus* bus = nullptr;
    bool done = false;
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
      const auto deadline = std::chrono::steady_clock::now() + 15s;
      while (!done && std::chrono::steady_clock::now() < deadline) {
        done = sd_bus_call_method(bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                  "org.freedesktop.DBus.Mock", "AddProperty", nullptr, nullptr, "ssv",
                                  "org.freedesktop.hostname1", "PrettyHostname", "s", value) >= 0;
        if (!done) std::this_thread::sleep_for(50ms);
      }
    }
    sd_bus_flush_close_unref(bus);
    return done;
  }
  const std::string& address() const { return address_; }

 private:
  pid_t busPid_ = 0;
  pid_t mockPid_ = 0;
  std::string address_;
};

TEST(LocalizedHostNameTests, ThePrettyHostNameOfHostnamedComesFirst) {
  TemporaryDirectory directory{"cloudkit-hostname"};
  HostnamedMock mock(directory.path());
  if (!mock.setPrettyHostname("Lena\xE2\x80\x99s Studio")) GTEST_SKIP() << "no private bus with python-dbusmock";
  LocalizedHostNameSources sources;
  sources.systemBusAddress = mock.address();
  sources.machineInfoFile = directory.path() / "machine-info";
  std::ofstream(sources.machineInfoFile) << "PRETTY_HOSTNAME=FromFile\n";
  sources.hostName = [] { return std::optional<std::string>("box"); };
  EXPECT_EQ(localizedHostName(sources), "Lena\xE2\x80\x99s Studio");
}

}  // namespace
}  // namespace platform::cloudkit
