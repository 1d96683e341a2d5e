#include "test-support/NetworkNamespace.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "test-support/TestSupport.hpp"

namespace testsupport {
namespace {

int runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

NetworkNamespace::NetworkNamespace(const std::string& prefix) {
  static std::atomic<int> counter{0};
  name_ = prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  created_ = runQuietly("ip netns add " + name_) == 0;
  if (created_ && ip("link set lo up") != 0) {
    runQuietly("ip netns del " + name_);
    created_ = false;
  }
}

NetworkNamespace::~NetworkNamespace() {
  if (created_) runQuietly("ip netns del " + name_);
}

int NetworkNamespace::ip(const std::string& arguments) const { return runQuietly("ip -n " + name_ + " " + arguments); }

int NetworkNamespace::batch(const std::string& commands, const std::filesystem::path& directory) const {
  const auto file = directory / "ip-commands";
  writeText(file, commands);
  return runQuietly("ip -n " + name_ + " -batch " + file.string());
}

}  // namespace testsupport
