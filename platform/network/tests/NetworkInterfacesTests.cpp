#include "platform/network/NetworkInterfaces.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace platform::network {
namespace {

namespace fs = std::filesystem;

const NetworkInterfaceInfo* find(const std::vector<NetworkInterfaceInfo>& list, const std::string& name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& i) { return i.name == name; });
  return it == list.end() ? nullptr : &*it;
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    path_ = fs::temp_directory_path() / ("tavrin-netif-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TemporaryDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(NetworkInterfacesTests, ListsTheLoopbackInterface) {
  const auto list = networkInterfaces();
  const auto* lo = find(list, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->kind, NetworkInterfaceKind::loopback);
  EXPECT_TRUE(lo->isLoopback);
  EXPECT_TRUE(lo->isUp);
  EXPECT_GT(lo->index, 0u);
  EXPECT_NE(std::find(lo->ipv4Addresses.begin(), lo->ipv4Addresses.end(), "127.0.0.1"), lo->ipv4Addresses.end());
  EXPECT_TRUE(lo->macAddress.empty());
}

// Interfaces that only the attribute directory knows take every field from it.
TEST(NetworkInterfacesTests, ReadsKindAddressFlagsAndStateFromTheAttributeDirectory) {
  TemporaryDirectory root;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> setUp;
    NetworkInterfaceKind kind;
    const char* mac;
    bool up;
    bool running;
    bool hardware;
    const char* state;
  } rows[] = {
      {"tvrwl0", [](const fs::path& d) { fs::create_directories(d / "wireless"); write(d / "type", "1\n"); write(d / "device", ""); },
       NetworkInterfaceKind::wireless, "", false, false, true, ""},
      {"tvrphy0", [](const fs::path& d) { fs::create_directories(d / "phy80211"); }, NetworkInterfaceKind::wireless, "", false, false, false, ""},
      {"tvrbr0", [](const fs::path& d) { fs::create_directories(d / "bridge"); write(d / "type", "1\n"); },
       NetworkInterfaceKind::bridge, "", false, false, false, ""},
      {"tvreth0", [](const fs::path& d) {
         write(d / "type", "1\n"); write(d / "address", "AA:bb:0c:11:22:33\n"); write(d / "flags", "0x1043\n");
         write(d / "operstate", "up\n"); write(d / "device", "");
       }, NetworkInterfaceKind::wired, "aa:bb:0c:11:22:33", true, true, true, "up"},
      {"tvrzero0", [](const fs::path& d) { write(d / "type", "1\n"); write(d / "address", "00:00:00:00:00:00\n"); write(d / "flags", "0x1002"); },
       NetworkInterfaceKind::wired, "", false, false, false, ""},
      {"tvrbad0", [](const fs::path& d) { write(d / "type", "1\n"); write(d / "address", "zz:bb:0c:11:22:33-and-more\n"); write(d / "flags", "junk"); },
       NetworkInterfaceKind::wired, "", false, false, false, ""},
      {"tvrlo0", [](const fs::path& d) { write(d / "type", "772\n"); write(d / "flags", "0x9"); }, NetworkInterfaceKind::loopback, "", true, false, false, ""},
      {"tvrtun0", [](const fs::path& d) { write(d / "type", "65534\n"); }, NetworkInterfaceKind::other, "", false, false, false, ""},
      {"tvrempty0", [](const fs::path&) {}, NetworkInterfaceKind::other, "", false, false, false, ""},
  };
  for (const auto& row : rows) {
    fs::create_directories(root.path() / row.name);
    row.setUp(root.path() / row.name);
  }
  const auto list = networkInterfaces(root.path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* info = find(list, row.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(kindName(info->kind), kindName(row.kind));
    EXPECT_EQ(info->macAddress, row.mac);
    EXPECT_EQ(info->permanentMACAddress, row.mac);
    EXPECT_EQ(info->isUp, row.up);
    EXPECT_EQ(info->isRunning, row.running);
    EXPECT_EQ(info->isHardware, row.hardware);
    EXPECT_EQ(info->operationalState, row.state);
    EXPECT_TRUE(info->ipv4Addresses.empty());
  }
}

// Runs `body` on a thread of its own in a new network namespace; false when
// the namespace cannot be made (not root).
bool inNewNetworkNamespace(const std::function<void()>& body) {
  bool made = false;
  std::thread thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    made = true;
    body();
  });
  thread.join();
  return made;
}

int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(NetworkInterfacesTests, ReportsAddressesBroadcastsAndFlagsOfALiveInterface) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::vector<NetworkInterfaceInfo> list;
  bool configured = false;
  const bool made = inNewNetworkNamespace([&] {
    configured = sh("ip link set lo up") == 0 && sh("ip link add tvr0 type veth peer name tvr1") == 0 &&
                 sh("ip link set tvr0 address 02:00:5e:10:00:01") == 0 &&
                 sh("ip addr add 192.0.2.5/24 broadcast 192.0.2.255 dev tvr0") == 0 &&
                 sh("ip addr add 198.51.100.7/25 broadcast 198.51.100.127 dev tvr0") == 0 &&
                 sh("ip link set tvr0 up") == 0 && sh("ip link set tvr1 up") == 0 &&
                 sh("ip link add tvr2 type veth peer name tvr3") == 0;
    TemporaryDirectory emptyAttributes;
    list = networkInterfaces(emptyAttributes.path());
  });
  if (!made) GTEST_SKIP() << "cannot create a network namespace here";
  ASSERT_TRUE(configured) << "ip could not configure the namespace";

  const auto* tvr0 = find(list, "tvr0");
  ASSERT_NE(tvr0, nullptr);
  EXPECT_EQ(tvr0->kind, NetworkInterfaceKind::wired);
  EXPECT_EQ(tvr0->macAddress, "02:00:5e:10:00:01");
  EXPECT_EQ(tvr0->permanentMACAddress, "02:00:5e:10:00:01");
  EXPECT_EQ(tvr0->ipv4Addresses, (std::vector<std::string>{"192.0.2.5", "198.51.100.7"}));
  EXPECT_EQ(tvr0->ipv4BroadcastAddresses, (std::vector<std::string>{"192.0.2.255", "198.51.100.127"}));
  EXPECT_TRUE(tvr0->isUp);
  EXPECT_TRUE(tvr0->isRunning);
  EXPECT_FALSE(tvr0->isLoopback);

  const auto* tvr2 = find(list, "tvr2");
  ASSERT_NE(tvr2, nullptr);
  EXPECT_FALSE(tvr2->isUp);
  EXPECT_FALSE(tvr2->isRunning);
  EXPECT_TRUE(tvr2->ipv4Addresses.empty());
  EXPECT_EQ(tvr2->macAddress.size(), 17u);

  const auto* lo = find(list, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_LT(lo->index, tvr0->index);
  EXPECT_LT(tvr0->index, tvr2->index);
  EXPECT_EQ(find(list, "eth0"), nullptr) << "the host's interfaces must not show in the namespace";
}

}  // namespace
}  // namespace platform::network
