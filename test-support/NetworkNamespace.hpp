// A network namespace of the test's own, made with `ip netns add` and removed
// at the end; `ip()` runs an ip(8) command inside it. Where namespaces cannot
// be made (no CAP_SYS_ADMIN, no ip tool), created() is false: skip the test.
//
//   testsupport::NetworkNamespace ns("tvnl");
//   if (!ns.created()) GTEST_SKIP() << "...";
//   ASSERT_EQ(ns.ip("link add tva0 type veth peer name tvb0"), 0);
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class NetworkNamespace {
 public:
  /// The name is `prefix`, the process id and a counter; the loopback link is brought up.
  explicit NetworkNamespace(const std::string& prefix);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  [[nodiscard]] bool created() const { return created_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  /// "/run/netns/NAME".
  [[nodiscard]] std::filesystem::path path() const { return "/run/netns/" + name_; }
  /// Runs `ip -n NAME arguments` quietly; its exit status (0 on success).
  int ip(const std::string& arguments) const;
  /// Runs the lines of `commands` as one `ip -batch`, through a file in `directory`.
  int batch(const std::string& commands, const std::filesystem::path& directory) const;

 private:
  std::string name_;
  bool created_ = false;
};

}  // namespace testsupport
