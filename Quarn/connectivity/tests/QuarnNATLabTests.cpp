// Reachability across real NATs: nat_lab.sh builds a wan namespace with two
// coturn STUN servers, two routers masquerading onto it with nftables and a
// host behind each. A host is this test program run again inside the host's
// namespace (NATLabHost.DISABLED_Run), told what to do line by line on its
// standard input and answering on its output. The lab needs root; where
// namespaces can be made, anything missing fails the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Quarn/connectivity/QuarnHolePunch.hpp"
#include "Quarn/connectivity/QuarnNATPortMapping.hpp"
#include "Quarn/connectivity/QuarnSTUNProbe.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/network/UdpConnection.hpp"
#include "platform/network/UdpListener.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/TestSupport.hpp"

using namespace std::chrono_literals;
using platform::network::UdpConnection;
using platform::network::UdpListener;

namespace {

namespace fs = std::filesystem;

const quarn::QuarnSTUNSettings labSTUNServers{"198.51.100.1", "198.51.100.9"};

/// "198.51.100.20:40001", with an IPv4-mapped address written as IPv4.
std::string labEndpointText(const boost::asio::ip::udp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

/// The NAT lab host's output, one line at a time from any thread.
void say(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::cout << line << std::endl;
}

/// What a host's UDP listener heard: datagrams per sender, the first of each
/// said as "heard FROM TEXT", the third as "again FROM".
struct LabHearing {
  std::mutex lock;
  std::map<std::string, int> counts;
  std::vector<std::shared_ptr<UdpConnection>> connections;

  void note(const std::string& from, const std::string& text) {
    std::lock_guard guard(lock);
    const int count = ++counts[from];
    if (count == 1) say("heard " + from + " " + text);
    if (count == 3) say("again " + from);
  }
};

void readLabDatagrams(const std::shared_ptr<UdpConnection>& connection, const std::shared_ptr<LabHearing>& hearing) {
  connection->receiveMessage([connection, hearing](UdpConnection::Message message) {
    if (!message.content) return;  // the listener has ended
    hearing->note(labEndpointText(*connection->remoteEndpoint()),
                  std::string(message.content->begin(), message.content->end()));
    readLabDatagrams(connection, hearing);
  });
}

boost::asio::awaitable<void> hearLab(std::shared_ptr<UdpListener> listener, std::shared_ptr<LabHearing> hearing) {
  for (;;) {
    std::shared_ptr<UdpConnection> connection;
    try {
      connection = co_await listener->accept();
      co_await connection->start();
    } catch (...) {
      co_return;
    }
    {
      std::lock_guard guard(hearing->lock);
      hearing->connections.push_back(connection);
    }
    readLabDatagrams(connection, hearing);
  }
}

/// A UDP listener on `port` of the host and what it hears.
struct LabEar {
  std::shared_ptr<UdpListener> listener;
  std::shared_ptr<LabHearing> hearing = std::make_shared<LabHearing>();
  platform::concurrency::Task<void> task;

  explicit LabEar(std::uint16_t port) : listener(UdpListener::create({.port = port})) {
    testsupport::runAwaitable(listener->start());
    task = platform::concurrency::Task<void>::spawn(
        [listener = listener, hearing = hearing] { return hearLab(listener, hearing); });
  }
  ~LabEar() {
    listener->cancel();
    task.cancel();
    task.get();
  }
  /// "received FROM N" for each sender, then "senders N".
  void sayCounts() {
    std::lock_guard guard(hearing->lock);
    for (const auto& [from, count] : hearing->counts) say("received " + from + " " + std::to_string(count));
    say("senders " + std::to_string(hearing->counts.size()));
  }
};

/// One command of the host: "detect PORT", "public PORT", "punch PORT ADDRESS PEERPORT", "stop",
/// "map PORT", "unmap".
struct LabHostState {
  std::unique_ptr<LabEar> ear;
  std::optional<platform::concurrency::Task<void>> punching;
  std::shared_ptr<quarn::QuarnNATPortMapping> mapping;
};

void runLabCommand(const std::string& line, LabHostState& state) {
  std::istringstream words(line);
  std::string command;
  int port = 0;
  words >> command >> port;
  const auto localPort = static_cast<std::uint16_t>(port);
  if (command == "detect") {
    auto type = testsupport::runAwaitable(quarn::QuarnSTUNProbe::detectNATType(localPort, 2s, labSTUNServers));
    say("nat " + quarn::rawValue(type));
  } else if (command == "public") {
    auto result = testsupport::runAwaitable(quarn::QuarnSTUNProbe::run(
        labSTUNServers.primarySTUNHost, quarn::QuarnSTUNSettings::primarySTUNPort, localPort, 2s));
    say(result.reachable ? "public " + *result.mappedAddress + ":" + std::to_string(*result.mappedPort)
                         : "public none " + result.failureReason.value_or(""));
  } else if (command == "punch") {
    std::string address;
    int peerPort = 0;
    words >> address >> peerPort;
    state.ear = std::make_unique<LabEar>(localPort);
    state.punching = quarn::QuarnHolePunch::punchContinuously(
        localPort, {{quarn::QuarnTransportKind::udp, address, static_cast<std::uint16_t>(peerPort)}}, 200ms, 5);
    say("punching");
  } else if (command == "stop") {
    if (state.punching) {
      state.punching->cancel();
      state.punching->get();
    }
    if (state.ear) state.ear->sayCounts();
    state.ear.reset();
    say("stopped");
  } else if (command == "map") {
    state.ear = std::make_unique<LabEar>(localPort);
    // No gateway named: the default route's, the router.
    state.mapping = std::make_shared<quarn::QuarnNATPortMapping>();
    auto granted = testsupport::runAwaitable(state.mapping->start(localPort));
    say(granted ? "mapped " + granted->externalAddress + ":" + std::to_string(granted->externalPort) + " " +
                      std::to_string(granted->internalPort) + " " + std::to_string(granted->ttlSeconds)
                : "mapped none");
  } else if (command == "unmap") {
    if (state.mapping) state.mapping->stop();
    say(state.mapping && !state.mapping->latestMapping() ? "unmapped" : "unmap failed");
  } else {
    say("unknown " + command);
  }
}

/// The program's path, to run it again as a lab host.
std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

/// A command run to its end: its exit status and output.
struct LabCommand {
  int status = -1;
  std::string output;
};

LabCommand runLab(const std::vector<std::string>& arguments) {
  testsupport::ChildProcess process(arguments);
  LabCommand result;
  while (auto line = process.readLine(60s)) result.output += *line + "\n";
  result.status = process.finish();
  return result;
}

/// A host of the lab: this program in `networkNamespace`, its transcript kept for failures.
class LabHost {
 public:
  explicit LabHost(const std::string& networkNamespace)
      : process_({"/usr/sbin/ip", "netns", "exec", networkNamespace, "/usr/bin/env", "QUARN_NAT_LAB_HOST=1", selfPath(),
                  "--gtest_also_run_disabled_tests", "--gtest_filter=NATLabHost.DISABLED_Run"}) {}

  void tell(const std::string& command) {
    transcript_ += "> " + command + "\n";
    process_.write(command + "\n");
  }
  /// The rest of the next line that is `prefix` or starts with it and a space; none within `limit`.
  std::optional<std::string> await(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto line = process_.readLine(left);
      if (!line) return std::nullopt;
      transcript_ += *line + "\n";
      if (*line == prefix) return "";
      if (line->rfind(prefix + " ", 0) == 0) return line->substr(prefix.size() + 1);
    }
  }
  /// Ends the host (end of input) and whether its run passed.
  bool finish() {
    process_.closeInput();
    while (auto line = process_.readLine(20s)) transcript_ += *line + "\n";
    const int status = process_.finish();
    return status == 0 && transcript_.find("[  PASSED  ] 1 test.") != std::string::npos;
  }
  [[nodiscard]] const std::string& transcript() const { return transcript_; }

 private:
  testsupport::ChildProcess process_;
  std::string transcript_;
};

class NATLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    const auto probe = "qnprobe" + std::to_string(::getpid());
    if (runLab({"/usr/sbin/ip", "netns", "add", probe}).status != 0) GTEST_SKIP() << "network namespaces do not work";
    runLab({"/usr/sbin/ip", "netns", "del", probe});
    for (const char* tool : {"/usr/sbin/nft", "/usr/bin/turnserver", "/usr/sbin/miniupnpd", "/usr/bin/python3"}) {
      ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: scripts/setup installs it";
    }
    tag_ = std::to_string(::getpid() % 100000);
    dir_ = fs::temp_directory_path() / ("qnatlab-" + tag_);
    fs::create_directories(dir_);
    up_ = true;
    auto up = lab({"up"});
    ASSERT_EQ(up.status, 0) << "the lab did not come up:\n" << up.output;
  }
  void TearDown() override {
    if (!up_) return;
    if (HasFailure()) {
      for (const char* log : {"miniupnpd.log"}) {
        if (fs::exists(dir_ / log)) std::cerr << log << ":\n" << runLab({"/usr/bin/cat", (dir_ / log).string()}).output;
      }
    }
    lab({"down"});
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  LabCommand lab(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/bin/bash", QUARN_CONNECTIVITY_TEST_DIR "/nat_lab.sh"});
    arguments.insert(arguments.begin() + 3, {dir_.string(), tag_});
    return runLab(arguments);
  }
  [[nodiscard]] std::string space(const std::string& name) const { return "qn" + tag_ + name; }

  std::string tag_;
  fs::path dir_;
  bool up_ = false;
};

}  // namespace

// Plain masquerade keeps the host's port towards every destination: both
// servers see 198.51.100.10:40000. Each host learns its public endpoint
// from STUN, and overlapping bursts open both NATs: each host hears the
// other from the other's public endpoint.
TEST_F(NATLab, PlainMasqueradeReadsEndpointIndependentAndPunchingCrossesBothNATsBothWays) {
  ASSERT_EQ(lab({"nat", "plain"}).status, 0);
  LabHost one(space("h1"));
  LabHost two(space("h2"));
  one.tell("detect 40000");
  two.tell("detect 40000");
  EXPECT_EQ(one.await("nat"), "endpoint_independent") << one.transcript();
  EXPECT_EQ(two.await("nat"), "endpoint_independent") << two.transcript();

  one.tell("public 40001");
  two.tell("public 40001");
  const auto publicOne = one.await("public");
  const auto publicTwo = two.await("public");
  ASSERT_EQ(publicOne, "198.51.100.10:40001") << one.transcript();
  ASSERT_EQ(publicTwo, "198.51.100.20:40001") << two.transcript();

  one.tell("punch 40001 198.51.100.20 40001");
  two.tell("punch 40001 198.51.100.10 40001");
  const auto heardByOne = one.await("heard");
  const auto heardByTwo = two.await("heard");
  EXPECT_EQ(heardByOne, *publicTwo + " QRAN") << one.transcript();
  EXPECT_EQ(heardByTwo, *publicOne + " QRAN") << two.transcript();
  // Once open, the path stays open: later datagrams come through too.
  EXPECT_EQ(one.await("again"), *publicTwo) << one.transcript();
  EXPECT_EQ(two.await("again"), *publicOne) << two.transcript();
  one.tell("stop");
  two.tell("stop");
  for (auto* host : {&one, &two}) {
    // The peer's public endpoint was the only sender heard.
    EXPECT_EQ(host->await("senders"), "1") << host->transcript();
    EXPECT_EQ(host->await("stopped"), "") << host->transcript();
  }
  EXPECT_TRUE(one.finish()) << one.transcript();
  EXPECT_TRUE(two.finish()) << two.transcript();
}

// `masquerade fully-random` maps each destination to a port of its own.
TEST_F(NATLab, FullyRandomMasqueradeReadsSymmetric) {
  ASSERT_EQ(lab({"nat", "fully-random"}).status, 0);
  LabHost one(space("h1"));
  LabHost two(space("h2"));
  one.tell("detect 40000");
  two.tell("detect 40000");
  EXPECT_EQ(one.await("nat"), "symmetric") << one.transcript();
  EXPECT_EQ(two.await("nat"), "symmetric") << two.transcript();
  EXPECT_TRUE(one.finish()) << one.transcript();
  EXPECT_TRUE(two.finish()) << two.transcript();
}

// miniupnpd on router 1 answers NAT-PMP at the host's default route: the
// mapping it grants lets a datagram from the wan side reach the host, and
// stopping the mapping removes its rule from the router.
TEST_F(NATLab, MiniupnpdGrantsAMappingThatAWanDatagramCrossesAndStopRemovesIt) {
  ASSERT_EQ(lab({"nat", "plain"}).status, 0);
  auto started = lab({"miniupnpd"});
  ASSERT_EQ(started.status, 0) << started.output;
  LabHost host(space("h1"));
  host.tell("map 40030");
  ASSERT_EQ(host.await("mapped"), "198.51.100.10:40030 40030 7200") << host.transcript();

  auto redirect = [&] {
    return runLab({"/usr/sbin/ip", "netns", "exec", space("r1"), "/usr/sbin/nft", "list", "chain", "inet", "miniupnpd",
                   "prerouting_miniupnpd"})
        .output;
  };
  EXPECT_NE(redirect().find("dport 40030"), std::string::npos) << redirect();

  // From the wan namespace, as any host outside would.
  auto outside =
      UdpConnection::create("198.51.100.10", 40030, {.networkNamespace = fs::path("/run/netns") / space("w")});
  testsupport::runAwaitable(outside->start());
  const platform::foundation::Bytes hello{'f', 'r', 'o', 'm', '-', 'w', 'a', 'n'};
  testsupport::runAwaitable(outside->send(hello));
  const auto heard = host.await("heard");
  ASSERT_TRUE(heard) << host.transcript();
  EXPECT_NE(heard->find(" from-wan"), std::string::npos) << *heard;
  EXPECT_EQ(heard->rfind("198.51.100.", 0), 0u) << *heard;

  host.tell("unmap");
  EXPECT_EQ(host.await("unmapped"), "") << host.transcript();
  EXPECT_TRUE(testsupport::eventually([&] { return redirect().find("dport 40030") == std::string::npos; }, 10000ms))
      << redirect();
  outside->cancel();
  EXPECT_TRUE(host.finish()) << host.transcript();
}

TEST(NATLabHost, DISABLED_Run) {
  if (!std::getenv("QUARN_NAT_LAB_HOST")) GTEST_SKIP() << "runs only as a host of the NAT lab";
  LabHostState state;
  std::string line;
  while (std::getline(std::cin, line)) runLabCommand(line, state);
  if (state.mapping) state.mapping->stop();
  if (state.punching) {
    state.punching->cancel();
    state.punching->get();
  }
}
