#include "test-support/PrivateSystemBus.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

PrivateSystemBus::PrivateSystemBus() {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
    problem_ = "dbus-daemon or /usr/bin/python3 is missing";
    return;
  }
  const auto socket = directory_ / "bus.sock";
  writeText(directory_ / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path=" +
                socket.string() +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy>"
                "</busconfig>\n");
  const std::string command =
      "/usr/bin/dbus-daemon --config-file=" + (directory_ / "bus.conf").string() + " --fork --print-pid";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe)) busPid_ = std::atoi(line);
    ::pclose(pipe);
  }
  if (busPid_ <= 0) {
    busPid_ = 0;
    problem_ = "dbus-daemon did not start";
    return;
  }
  address_ = "unix:path=" + socket.string();
}

PrivateSystemBus::~PrivateSystemBus() {
  for (pid_t pid : std::vector<pid_t>(mocks_)) stopMock(pid);
  if (busPid_ > 0) ::kill(busPid_, SIGTERM);
}

pid_t PrivateSystemBus::startMock(const std::vector<std::string>& arguments) {
  if (!problem_.empty()) return 0;
  std::vector<std::string> words = {"/usr/bin/python3", "-m", "dbusmock", "--system"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The child finds this bus, never the machine's.
  std::string busVariable = "DBUS_SYSTEM_BUS_ADDRESS=" + address_;
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry)
    if (std::string_view(*entry).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) envp.push_back(*entry);
  envp.push_back(busVariable.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return 0;
  mocks_.push_back(pid);
  return pid;
}

void PrivateSystemBus::stopMock(pid_t pid) {
  auto it = std::find(mocks_.begin(), mocks_.end(), pid);
  if (it == mocks_.end()) return;
  mocks_.erase(it);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace testsupport
