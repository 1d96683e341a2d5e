// The path a connection's traffic takes, as the system's framework reports
// it: whether it can carry traffic, the interface it goes through, and its
// two ends; and the path monitor that tells every connection of a network
// namespace when the links, addresses or routes under it change.
//
//   auto monitor = PathMonitor::shared(std::nullopt);         // one per namespace, started on first use
//   auto token = monitor->subscribe([](const NetworkState& state) { ... });   // on the monitor's strand
//   auto path = pathFor(*monitor->currentState(), local, remote);
//   monitor->unsubscribe(token);
//
// The interface is the one holding the connection's local address (the
// loopback for a loopback address); without one, the interface of the best
// route to the remote address. The path is satisfied while that interface is
// up and running (the loopback while up), unsatisfied otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/network/NetworkState.hpp"
#include "platform/network/NetworkStateMonitor.hpp"

namespace platform::network {

struct NetworkPathEndpoint {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
  friend bool operator==(const NetworkPathEndpoint&, const NetworkPathEndpoint&) = default;
};

struct NetworkPathInterface {
  std::string name;
  unsigned index = 0;
  NetworkInterfaceKind kind = NetworkInterfaceKind::other;
  friend bool operator==(const NetworkPathInterface&, const NetworkPathInterface&) = default;
};

struct NetworkPath {
  enum class Status { satisfied, unsatisfied };
  Status status = Status::unsatisfied;
  std::vector<NetworkPathInterface> interfaces;
  bool supportsIPv4 = false;
  bool supportsIPv6 = false;
  std::optional<NetworkPathEndpoint> localEndpoint;
  std::optional<NetworkPathEndpoint> remoteEndpoint;

  [[nodiscard]] bool usesInterfaceKind(NetworkInterfaceKind kind) const;
  friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

/// The path of a connection between these ends in `state`.
[[nodiscard]] NetworkPath pathFor(const NetworkState& state, const std::optional<NetworkPathEndpoint>& local,
                                  const std::optional<NetworkPathEndpoint>& remote);

class PathMonitor {
 public:
  using Handler = std::function<void(const NetworkState&)>;
  using Token = std::uint64_t;

  /// The monitor of a namespace (none: the process's own), started on first
  /// use and kept for the process; none when rtnetlink cannot be opened there.
  [[nodiscard]] static std::shared_ptr<PathMonitor> shared(const std::optional<std::filesystem::path>& networkNamespace);

  /// Absent until the first dump ended.
  [[nodiscard]] std::optional<NetworkState> currentState() const { return monitor_->currentState(); }
  /// `handler` hears every published state from now on, on the monitor's strand.
  [[nodiscard]] Token subscribe(Handler handler);
  void unsubscribe(Token token);

  explicit PathMonitor(const std::optional<std::filesystem::path>& networkNamespace);

 private:
  void publish(const NetworkState& state);

  mutable std::mutex lock_;
  std::map<Token, std::shared_ptr<Handler>> handlers_;
  Token nextToken_ = 1;
  std::shared_ptr<NetworkStateMonitor> monitor_;
};

}  // namespace platform::network
