#include "platform/network/NetworkStateMonitor.hpp"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/log/SystemLogger.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/detail/InterfaceKind.hpp"
#include "platform/network/detail/RtnetlinkMessages.hpp"
#include "platform/network/detail/SocketSetup.hpp"

namespace platform::network {
namespace {

namespace asio = boost::asio;
using detail::AddressChange;
using detail::LinkChange;
using detail::RouteChange;

constexpr std::size_t receiveBufferSize = 64 * 1024;
// Messages read in one turn before the strand lets other work run.
constexpr int messagesPerTurn = 64;
constexpr auto retryDelay = std::chrono::milliseconds(100);

using AddressKey = std::tuple<unsigned, AddressFamily, asio::ip::address, unsigned>;
// Routes that share a destination are told apart by their first next hop
// (a prefix on two interfaces makes two routes).
using RouteKey = std::tuple<AddressFamily, std::uint32_t, std::optional<asio::ip::address>, unsigned, unsigned char,
                            std::uint32_t, unsigned, std::optional<asio::ip::address>>;

RouteKey routeKey(const NetworkRoute& route) {
  return {route.family,   route.table,    route.destination,          route.prefixLength,
          route.tos,      route.priority, route.outputInterfaceIndex, route.gateway};
}

bool sameDestination(const RouteKey& a, const RouteKey& b) {
  return std::get<0>(a) == std::get<0>(b) && std::get<1>(a) == std::get<1>(b) && std::get<2>(a) == std::get<2>(b) &&
         std::get<3>(a) == std::get<3>(b) && std::get<4>(a) == std::get<4>(b) && std::get<5>(a) == std::get<5>(b);
}

struct Tables {
  std::map<unsigned, NetworkLink> links;
  std::map<AddressKey, NetworkAddress> addresses;
  std::map<RouteKey, NetworkRoute> routes;

  NetworkState state() const {
    NetworkState result;
    result.links.reserve(links.size());
    for (const auto& [_, link] : links) result.links.push_back(link);
    result.addresses.reserve(addresses.size());
    for (const auto& [_, address] : addresses) result.addresses.push_back(address);
    result.routes.reserve(routes.size());
    for (const auto& [_, route] : routes) result.routes.push_back(route);
    return result;
  }

  // The kernel drops IPv4 routes of an interface that goes down or away
  // without telling; so do we.
  void dropRoutesThrough(unsigned index, bool ipv4Only) {
    std::erase_if(routes, [&](const auto& entry) {
      const auto& route = entry.second;
      if (ipv4Only && route.family != AddressFamily::ipv4) return false;
      if (route.nextHops.empty()) return route.outputInterfaceIndex == index;
      return std::all_of(route.nextHops.begin(), route.nextHops.end(),
                         [&](const NetworkNextHop& hop) { return hop.interfaceIndex == index; });
    });
  }
};

int openRouteSocket(const std::optional<std::filesystem::path>& networkNamespace) {
  const auto open = [](void*) -> int {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    return fd < 0 ? -errno : fd;
  };
  const int fd = networkNamespace ? detail::inNetworkNamespace(*networkNamespace, open, nullptr) : open(nullptr);
  if (fd < 0) throw NetworkError::fromErrno(-fd);
  return fd;
}

}  // namespace

struct NetworkStateMonitor::Implementation : std::enable_shared_from_this<Implementation> {
  Implementation(platform::concurrency::Executor executor, Options options, Handler handler)
      : strand(platform::concurrency::makeStrand(std::move(executor))),
        descriptor(strand),
        coalescingTimer(strand),
        retryTimer(strand),
        options(std::move(options)),
        handler(std::move(handler)),
        buffer(receiveBufferSize / sizeof(std::uint32_t)) {}

  ~Implementation() {
    if (socket) {
      descriptor.release();
      mnl_socket_close(socket);
    }
  }

  void open() {
    const int fd = openRouteSocket(options.networkNamespace);
    socket = mnl_socket_fdopen(fd);
    if (!socket) {
      const int error = errno;
      ::close(fd);
      throw NetworkError::fromErrno(error ? error : ENOMEM);
    }
    int size = options.receiveBufferBytes;
    // Privileged processes may go beyond the system's limit; others get what it allows.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // Join the groups before the first dump, so that nothing between the two is lost.
    const unsigned groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                            RTMGRP_IPV6_ROUTE;
    if (mnl_socket_bind(socket, groups, MNL_SOCKET_AUTOPID) != 0) throw NetworkError::fromErrno(errno);
    portID = mnl_socket_get_portid(socket);
    descriptor.assign(fd);
    if (options.networkNamespace && options.sysClassNet == Options{}.sysClassNet) {
      // The machine's /sys/class/net describes another namespace's interfaces.
      options.sysClassNet.clear();
    }
  }

  void begin() {
    asio::post(strand, [self = shared_from_this()] {
      self->startDump();
      self->waitForMessages();
    });
  }

  // --- dumping ---

  void startDump() {
    if (cancelled) return;
    dumping = true;
    resynchronisationWanted = false;
    dumpInterrupted = false;
    pending = Tables{};
    phase = 0;
    requestPhase();
  }

  void requestPhase() {
    static constexpr std::uint16_t types[] = {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE};
    std::array<char, 256> request{};
    auto* header = mnl_nlmsg_put_header(request.data());
    header->nlmsg_type = types[phase];
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = dumpSequence = ++sequenceCounter;
    switch (phase) {
      case 0: {
        auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
        link->ifi_family = AF_UNSPEC;
        break;
      }
      case 1: {
        auto* address = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
        address->ifa_family = AF_UNSPEC;
        break;
      }
      default: {
        auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
        route->rtm_family = AF_UNSPEC;
        break;
      }
    }
    if (mnl_socket_sendto(socket, header, header->nlmsg_len) < 0) {
      retryDumpLater();
    }
  }

  void retryDumpLater() {
    dumpSequence = 0;  // replies to the abandoned request are ignored
    retryTimer.expires_after(retryDelay);
    retryTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error && !self->cancelled) self->startDump();
    });
  }

  void finishPhase() {
    if (phase < 2) {
      ++phase;
      requestPhase();
      return;
    }
    dumping = false;
    dumpSequence = 0;
    if (resynchronisationWanted || dumpInterrupted) {
      countResynchronisation();
      startDump();
      return;
    }
    current = std::move(pending);
    pending = Tables{};
    haveState = true;
    coalescingTimer.cancel();
    timerArmed = false;
    publish();
  }

  void countResynchronisation() {
    std::lock_guard lock(mutex);
    ++resynchronisations;
  }

  void notificationsLost() {
    if (dumping) {
      // One dump at a time per socket: let this one run out, then start over.
      resynchronisationWanted = true;
      return;
    }
    countResynchronisation();
    startDump();
  }

  // --- receiving ---

  void waitForMessages() {
    if (cancelled) return;
    descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                          [self = shared_from_this()](const boost::system::error_code& error) {
                            if (error || self->cancelled) return;
                            self->readAvailable();
                          });
  }

  void readAvailable() {
    for (int turn = 0; turn < messagesPerTurn && !cancelled; ++turn) {
      msghdr header{};
      sockaddr_nl from{};
      iovec vector{buffer.data(), buffer.size() * sizeof(std::uint32_t)};
      header.msg_name = &from;
      header.msg_namelen = sizeof from;
      header.msg_iov = &vector;
      header.msg_iovlen = 1;
      const ssize_t received = ::recvmsg(descriptor.native_handle(), &header, MSG_DONTWAIT);
      if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) {
          notificationsLost();
          continue;
        }
        static const platform::log::SystemLogger logger("platform", "network");
        logger.write(platform::log::Level::error, "netlink receive failed: " + std::string(std::strerror(errno)));
        break;
      }
      if (from.nl_pid != 0) continue;  // only the kernel speaks on this socket
      if (header.msg_flags & MSG_TRUNC) {
        notificationsLost();
        continue;
      }
      handleDatagram(static_cast<std::size_t>(received));
    }
    if (cancelled) return;
    // More may be waiting: come back after other work on the strand had its turn.
    asio::post(strand, [self = shared_from_this()] { self->waitForMessages(); });
  }

  void handleDatagram(std::size_t length) {
    detail::forEachNetlinkMessage(buffer.data(), length, [&](const nlmsghdr* message) {
      // Notifications carry the port and sequence of whoever made the change;
      // replies to our own requests carry ours.
      if (message->nlmsg_pid == portID) {
        return message->nlmsg_seq == dumpSequence && dumping ? handleReply(message) : true;
      }
      apply(dumping ? pending : current, message, !dumping);
      return true;
    });
  }

  // False when the reply ended the datagram's use (a phase finished or failed).
  bool handleReply(const nlmsghdr* message) {
    if (message->nlmsg_flags & NLM_F_DUMP_INTR) dumpInterrupted = true;
    if (message->nlmsg_type == NLMSG_DONE) {
      finishPhase();
      return false;
    }
    if (message->nlmsg_type == NLMSG_ERROR) {
      // A refused dump (for instance while another one still runs): try again shortly.
      retryDumpLater();
      return false;
    }
    apply(pending, message, false);
    return true;
  }

  void apply(Tables& tables, const nlmsghdr* message, bool live) {
    auto change = detail::parseRtnetlinkMessage(message);
    if (!change) return;
    std::visit([&](auto& value) { applyChange(tables, value); }, *change);
    if (live) changed();
  }

  void applyChange(Tables& tables, LinkChange& change) {
    auto& link = change.link;
    if (change.removed) {
      tables.links.erase(link.index);
      std::erase_if(tables.addresses, [&](const auto& entry) { return entry.second.interfaceIndex == link.index; });
      tables.dropRoutesThrough(link.index, false);
      return;
    }
    auto existing = tables.links.find(link.index);
    if (existing != tables.links.end()) {
      if (link.name.empty()) link.name = existing->second.name;
      if ((existing->second.flags & IFF_UP) && !(link.flags & IFF_UP)) tables.dropRoutesThrough(link.index, true);
    }
    const auto directory = options.sysClassNet.empty() || link.name.empty() ? std::filesystem::path()
                                                                             : options.sysClassNet / link.name;
    link.kind = detail::classifyInterfaceKind(directory, link.hardwareType, (link.flags & IFF_LOOPBACK) != 0,
                                              link.linkKind);
    tables.links[link.index] = std::move(link);
  }

  void applyChange(Tables& tables, AddressChange& change) {
    const auto& address = change.address;
    AddressKey key{address.interfaceIndex, address.family, address.address, address.prefixLength};
    if (!change.removed) {
      tables.addresses[key] = address;
      return;
    }
    tables.addresses.erase(key);
    if (address.family != AddressFamily::ipv4) return;
    // The kernel flushes, without notifications, the IPv4 routes of an
    // interface that lost its last IPv4 address and the routes that had the
    // removed address as their source.
    const bool lastOfInterface = std::none_of(tables.addresses.begin(), tables.addresses.end(), [&](const auto& entry) {
      return entry.second.interfaceIndex == address.interfaceIndex && entry.second.family == AddressFamily::ipv4;
    });
    if (lastOfInterface) tables.dropRoutesThrough(address.interfaceIndex, true);
    std::erase_if(tables.routes, [&](const auto& entry) {
      return entry.second.family == AddressFamily::ipv4 && entry.second.preferredSource == address.address;
    });
  }

  void applyChange(Tables& tables, RouteChange& change) {
    auto key = routeKey(change.route);
    if (change.removed) {
      tables.routes.erase(key);
      return;
    }
    if (change.replaces) {
      std::erase_if(tables.routes, [&](const auto& entry) { return sameDestination(entry.first, key); });
    }
    tables.routes[key] = std::move(change.route);
  }

  // --- publishing ---

  void changed() {
    if (!haveState || timerArmed) return;
    timerArmed = true;
    coalescingTimer.expires_after(options.coalescingDelay);
    coalescingTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error) return;
      self->timerArmed = false;
      if (!self->cancelled && !self->dumping) self->publish();
    });
  }

  void publish() {
    auto state = current.state();
    if (lastPublished && *lastPublished == state) return;
    lastPublished = state;
    {
      std::lock_guard lock(mutex);
      published = state;
      ++publications;
    }
    if (handler && !cancelled) handler(state);
  }

  void stop() {
    cancelled = true;
    asio::post(strand, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->coalescingTimer.cancel();
      self->retryTimer.cancel();
      self->descriptor.cancel(ignored);
      self->handler = nullptr;
    });
  }

  platform::concurrency::Strand strand;
  asio::posix::stream_descriptor descriptor;
  asio::steady_timer coalescingTimer;
  asio::steady_timer retryTimer;
  Options options;
  Handler handler;
  mnl_socket* socket = nullptr;
  unsigned portID = 0;
  std::vector<std::uint32_t> buffer;  // words, for the messages' alignment
  std::atomic<bool> cancelled{false};

  // Owned by the strand.
  Tables current;
  Tables pending;
  bool haveState = false;
  bool dumping = false;
  bool resynchronisationWanted = false;
  bool dumpInterrupted = false;
  bool timerArmed = false;
  int phase = 0;
  std::uint32_t sequenceCounter = 0;
  std::uint32_t dumpSequence = 0;
  std::optional<NetworkState> lastPublished;

  // Read from any thread.
  mutable std::mutex mutex;
  std::optional<NetworkState> published;
  std::uint64_t resynchronisations = 0;
  std::uint64_t publications = 0;
};

std::shared_ptr<NetworkStateMonitor> NetworkStateMonitor::start(platform::concurrency::Executor executor,
                                                                Options options, Handler handler) {
  auto implementation = std::make_shared<Implementation>(std::move(executor), std::move(options), std::move(handler));
  implementation->open();
  implementation->begin();
  return std::shared_ptr<NetworkStateMonitor>(new NetworkStateMonitor(std::move(implementation)));
}

NetworkStateMonitor::NetworkStateMonitor(std::shared_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {}

NetworkStateMonitor::~NetworkStateMonitor() { implementation_->stop(); }

std::optional<NetworkState> NetworkStateMonitor::currentState() const {
  std::lock_guard lock(implementation_->mutex);
  return implementation_->published;
}

std::uint64_t NetworkStateMonitor::resynchronisationCount() const {
  std::lock_guard lock(implementation_->mutex);
  return implementation_->resynchronisations;
}

std::uint64_t NetworkStateMonitor::publicationCount() const {
  std::lock_guard lock(implementation_->mutex);
  return implementation_->publications;
}

void NetworkStateMonitor::cancel() { implementation_->stop(); }

}  // namespace platform::network
