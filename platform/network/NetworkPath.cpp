#include "platform/network/NetworkPath.hpp"

#include <algorithm>

#include "platform/concurrency/Runtime.hpp"
#include "platform/network/NetworkError.hpp"

namespace platform::network {

namespace {

boost::asio::ip::address unmapped(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

bool inPrefix(const boost::asio::ip::address& address, const boost::asio::ip::address& network, unsigned prefix) {
  if (address.is_v4() != network.is_v4()) return false;
  if (address.is_v4()) {
    if (prefix == 0) return true;
    const auto a = address.to_v4().to_uint(), n = network.to_v4().to_uint();
    const std::uint32_t mask = prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    return (a & mask) == (n & mask);
  }
  const auto a = address.to_v6().to_bytes(), n = network.to_v6().to_bytes();
  for (unsigned bit = 0; bit < std::min(prefix, 128u); ++bit) {
    const auto byte = bit / 8, shift = 7 - bit % 8;
    if (((a[byte] >> shift) & 1) != ((n[byte] >> shift) & 1)) return false;
  }
  return true;
}

/// The output interface of the most specific main-table route to `address`.
std::optional<unsigned> routedInterface(const NetworkState& state, const boost::asio::ip::address& address) {
  const NetworkRoute* best = nullptr;
  for (const auto& route : state.routes) {
    if (route.type != 1 || route.table != 254) continue;
    if ((route.family == AddressFamily::ipv4) != address.is_v4()) continue;
    if (route.destination && !inPrefix(address, *route.destination, route.prefixLength)) continue;
    if (!route.destination && route.prefixLength != 0) continue;
    if (!best || route.prefixLength > best->prefixLength ||
        (route.prefixLength == best->prefixLength && route.priority < best->priority))
      best = &route;
  }
  if (!best) return std::nullopt;
  if (best->outputInterfaceIndex != 0) return best->outputInterfaceIndex;
  if (!best->nextHops.empty()) return best->nextHops.front().interfaceIndex;
  return std::nullopt;
}

}  // namespace

bool NetworkPath::usesInterfaceKind(NetworkInterfaceKind kind) const {
  return std::any_of(interfaces.begin(), interfaces.end(), [kind](const auto& i) { return i.kind == kind; });
}

NetworkPath pathFor(const NetworkState& state, const std::optional<NetworkPathEndpoint>& local,
                    const std::optional<NetworkPathEndpoint>& remote) {
  NetworkPath path;
  if (local) path.localEndpoint = NetworkPathEndpoint{unmapped(local->address), local->port};
  if (remote) path.remoteEndpoint = NetworkPathEndpoint{unmapped(remote->address), remote->port};
  std::optional<unsigned> index;
  if (path.localEndpoint && !path.localEndpoint->address.is_unspecified()) {
    const auto& address = path.localEndpoint->address;
    if (address.is_loopback()) {
      auto loopback = std::find_if(state.links.begin(), state.links.end(), [](const auto& l) { return l.isLoopback(); });
      if (loopback != state.links.end()) index = loopback->index;
    }
    for (const auto& entry : state.addresses) {
      if (!index && entry.address == address) index = entry.interfaceIndex;
    }
  }
  if (!index && path.remoteEndpoint) index = routedInterface(state, path.remoteEndpoint->address);
  const NetworkLink* link = index ? state.link(*index) : nullptr;
  if (!link) return path;
  path.interfaces.push_back({link->name, link->index, link->kind});
  const bool carries = link->isLoopback() ? link->isUp() : (link->isUp() && link->isRunning());
  path.status = carries ? NetworkPath::Status::satisfied : NetworkPath::Status::unsatisfied;
  for (const auto& address : state.addressesOf(link->index)) {
    if (address.family == AddressFamily::ipv4) path.supportsIPv4 = true;
    if (address.family == AddressFamily::ipv6) path.supportsIPv6 = true;
  }
  return path;
}

PathMonitor::PathMonitor(const std::optional<std::filesystem::path>& networkNamespace) {
  NetworkStateMonitor::Options options;
  options.networkNamespace = networkNamespace;
  monitor_ = NetworkStateMonitor::start(platform::concurrency::poolExecutor(), options,
                                        [this](const NetworkState& state) { publish(state); });
}

std::shared_ptr<PathMonitor> PathMonitor::shared(const std::optional<std::filesystem::path>& networkNamespace) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<PathMonitor>> monitors;  // kept for the process
  const std::string key = networkNamespace ? networkNamespace->string() : std::string();
  std::lock_guard guard(lock);
  if (auto found = monitors.find(key); found != monitors.end()) return found->second;
  std::shared_ptr<PathMonitor> monitor;
  try {
    monitor = std::make_shared<PathMonitor>(networkNamespace);
  } catch (const NetworkError&) {
    monitor = nullptr;  // no rtnetlink here: connections report no path
  }
  if (monitor) monitors[key] = monitor;
  return monitor;
}

PathMonitor::Token PathMonitor::subscribe(Handler handler) {
  std::lock_guard guard(lock_);
  const auto token = nextToken_++;
  handlers_[token] = std::make_shared<Handler>(std::move(handler));
  return token;
}

void PathMonitor::unsubscribe(Token token) {
  std::lock_guard guard(lock_);
  handlers_.erase(token);
}

void PathMonitor::publish(const NetworkState& state) {
  std::vector<std::shared_ptr<Handler>> handlers;
  {
    std::lock_guard guard(lock_);
    for (const auto& [token, handler] : handlers_) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) (*handler)(state);
}

}  // namespace platform::network
