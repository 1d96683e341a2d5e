// NAT port mapping in the shape of the DNS-SD service's: a request asks the
// IPv4 gateway (NAT-PMP, RFC 6886, over libnatpmp) to forward one external
// port to a local port, reports each reply through its handler, renews the
// mapping at half its lifetime (asking for the external address again each
// time), and ends it (a lifetime-0 request) when it is destroyed.
//
// A slow gateway answers a request once for each time it went out, and a
// late answer may come after the next request: so the socket is read empty
// before each request, a request is sent again (RFC 6886's schedule) until
// the answer to it comes, and answers to other requests are passed over.
// The deletion goes out whenever a mapping was asked for, granted or not.
//
//   int32_t error = 0;
//   auto request = NATPortMappingRequest::create({}, NATPortMappingProtocol::udp, htons(port), htons(port), 0,
//                                                [](const NATPortMappingReply& reply) { ... }, error);
//   request.reset();   // the mapping is released
//
// Ports and the address are in network byte order, as in DNS-SD. A TTL of 0
// leaves the lifetime to the service: on the wire a lifetime of 0 deletes a
// mapping, so 7,200 s are asked for instead. Replies come on the request's
// own thread; a handler must not destroy its request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::dnssd {

/// DNS-SD's protocol values.
enum class NATPortMappingProtocol : std::uint32_t { udp = 0x10, tcp = 0x20 };

struct NATPortMappingReply {
  /// 0, or the service's error (a failed exchange, a refusing result code).
  std::int32_t error = 0;
  std::uint32_t externalAddress = 0;  // network order
  std::uint16_t internalPort = 0;     // network order
  std::uint16_t externalPort = 0;     // network order
  std::uint32_t ttlSeconds = 0;
};

struct NATPortMappingOptions {
  /// The gateway to ask, an IPv4 literal; the default route's gateway when
  /// none. Tests name a responder of their own on loopback.
  std::optional<std::string> gateway;
};

class NATPortMappingRequest {
 public:
  using ReplyHandler = std::function<void(const NATPortMappingReply&)>;

  /// The lifetime asked for when the caller leaves it to the service.
  static constexpr std::uint32_t defaultLifetimeSeconds = 7200;
  /// The pause before a failed exchange is tried again.
  static constexpr std::uint32_t retryDelaySeconds = 60;
  /// The invalid-arguments error of create().
  static constexpr std::int32_t invalidArgumentsError = -1;

  /// Starts the request; none with `error` set when it cannot start (no
  /// gateway, no socket, a malformed gateway address).
  [[nodiscard]] static std::unique_ptr<NATPortMappingRequest> create(
      const NATPortMappingOptions& options, NATPortMappingProtocol protocol, std::uint16_t internalPort,
      std::uint16_t externalPort, std::uint32_t ttlSeconds, ReplyHandler handler, std::int32_t& error);
  /// Ends the request and releases a granted mapping.
  ~NATPortMappingRequest();
  NATPortMappingRequest(const NATPortMappingRequest&) = delete;
  NATPortMappingRequest& operator=(const NATPortMappingRequest&) = delete;

  struct Worker;

 private:
  explicit NATPortMappingRequest(std::shared_ptr<Worker> worker);
  std::shared_ptr<Worker> worker_;
};

}  // namespace platform::dnssd
