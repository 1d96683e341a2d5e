// The values the DNS-SD shim's callbacks become, the serial queue that hands
// them to a browser or advertiser in callback order, the callback boxes that
// serve as the shim's context, and the two status-to-error mappings.
//
// The C callbacks only convert their arguments (on the calling thread, any
// thread) and enqueue; all state changes happen later on the owner's strand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/dnssd/DNSSDShim.h"
#include "quarn-event-loop-backend/QuarnEventLoopAsyncOperationQueue.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnNetworkHost.hpp"

namespace quarn::adapters {

/// One resolved record, every text copied.
struct QuarnPlatformDNSServiceSnapshot {
  std::string instanceName;
  std::optional<std::string> hostName;
  std::uint64_t eventSequence = 0;
  std::uint16_t port = 0;
  std::optional<std::uint32_t> interfaceIndex;
  std::uint32_t ttl = 0;
  std::vector<networking::QuarnNetworkHost> addresses;
  std::vector<std::pair<std::string, std::string>> properties;
  friend bool operator==(const QuarnPlatformDNSServiceSnapshot&, const QuarnPlatformDNSServiceSnapshot&) = default;
};

struct QuarnPlatformDNSCallbackEvent {
  struct Resolved {
    QuarnPlatformDNSServiceSnapshot snapshot;
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };
  struct Removed {
    std::string instanceName;
    std::optional<std::uint32_t> interfaceIndex;
    std::uint64_t eventSequence = 0;
    friend bool operator==(const Removed&, const Removed&) = default;
  };
  struct Failed {
    std::uint32_t status = 0;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  std::variant<Resolved, Removed, Failed, Ready, Cancelled> value;
  friend bool operator==(const QuarnPlatformDNSCallbackEvent&, const QuarnPlatformDNSCallbackEvent&) = default;
};

/// Converts one browse callback; never fails (a record it cannot read gives failed(13)).
[[nodiscard]] QuarnPlatformDNSCallbackEvent makeDNSCallbackEvent(std::uint32_t kind, std::uint32_t status,
                                                                 const quarn_dnssd_service_record* record);

/// Browse side: 995 and 1223 cancelled, 9003 unreachable, 9005 networkDown, else other;
/// "Could not <operation> (status <n>).".
[[nodiscard]] networking::QuarnNetworkError platformStatusError(const std::string& operation, std::uint32_t status);
/// Registration side: 52, 9006, 9007, 9711 a name collision (invalidConfiguration), else other.
[[nodiscard]] networking::QuarnNetworkError registrationError(std::uint32_t status);

/// The serial queue of one browse or registration: operations run one after
/// another, in enqueue order, on the owner's executor.
class QuarnPlatformCallbackQueue : public eventloop::QuarnEventLoopAsyncOperationQueue {
 public:
  using QuarnEventLoopAsyncOperationQueue::QuarnEventLoopAsyncOperationQueue;
};

/// The context of one browse: its queue and a handler that holds the browser weakly.
struct QuarnPlatformDNSBrowserCallbackBox {
  std::shared_ptr<QuarnPlatformCallbackQueue> queue;
  std::function<boost::asio::awaitable<void>(QuarnPlatformDNSCallbackEvent)> handler;
};

/// The context of one registration: its queue and a handler that holds the advertiser weakly.
struct QuarnPlatformDNSAdvertiserCallbackBox {
  std::shared_ptr<QuarnPlatformCallbackQueue> queue;
  std::function<boost::asio::awaitable<void>(std::uint32_t)> handler;
};

namespace detail {
// The shim's callbacks. A context is a heap-held shared_ptr to a box: one
// reference for the shim, given back by releaseBrowserBox/releaseAdvertiserBox.
void browseCallback(std::uint32_t kind, std::uint32_t status, const quarn_dnssd_service_record* record,
                    void* context);
void statusCallback(std::uint32_t status, void* context);
void releaseBrowserBox(void* context);
void releaseAdvertiserBox(void* context);
}  // namespace detail

}  // namespace quarn::adapters
