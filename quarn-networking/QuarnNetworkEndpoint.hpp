// Where a connection goes or comes from: a host and port, a named DNS-SD
// service instance (optionally scoped to an interface by name), or an opaque
// description of an endpoint that has no portable form.
//
// JSON form: an object with exactly one key naming the case, holding that
// case's fields:
//   {"hostPort":{"host":"10.1.2.3","port":9}}
//   {"service":{"name":"Mac","type":"_quarn._tcp","domain":"local"}}
//   {"opaque":{"description":"unix:/tmp/s"}}
//
//   auto endpoint = QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"::1"}, 80);
//   endpoint.description();   // "[::1]:80"
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/JsonFwd.hpp"
#include "quarn-networking/QuarnNetworkHost.hpp"

namespace quarn::networking {

class QuarnNetworkEndpoint {
 public:
  /// The cases, in declaration order (their numbers enter the hash).
  enum class Case { hostPort = 0, service = 1, opaque = 2 };

  struct HostPort {
    QuarnNetworkHost host;
    std::uint16_t port = 0;
    friend bool operator==(const HostPort&, const HostPort&) = default;
  };
  struct Service {
    std::string name;
    std::string type;
    std::string domain;
    std::optional<std::string> interfaceName;
    friend bool operator==(const Service&, const Service&) = default;
  };
  struct Opaque {
    std::string description;
    friend bool operator==(const Opaque&, const Opaque&) = default;
  };

  [[nodiscard]] static QuarnNetworkEndpoint makeHostPort(QuarnNetworkHost host, std::uint16_t port);
  [[nodiscard]] static QuarnNetworkEndpoint makeService(std::string name, std::string type, std::string domain,
                                                        std::optional<std::string> interfaceName = std::nullopt);
  [[nodiscard]] static QuarnNetworkEndpoint makeOpaque(std::string description);

  /// An opaque endpoint with an empty description.
  QuarnNetworkEndpoint() : value_(Opaque{}) {}

  [[nodiscard]] Case kind() const noexcept { return static_cast<Case>(value_.index()); }
  /// The host and port when the endpoint is of that case.
  [[nodiscard]] std::optional<HostPort> hostPort() const;
  /// The service fields when the endpoint is of that case.
  [[nodiscard]] std::optional<Service> service() const;
  /// The opaque description when the endpoint is of that case.
  [[nodiscard]] std::optional<std::string> opaqueDescription() const;

  /// The text form used in log lines: "10.0.0.2:22", "[fe80::1%en0]:9",
  /// "printer._ipp._tcp.local.%en0", or the opaque description.
  [[nodiscard]] std::string description() const;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError on a missing or mistyped field, a port outside
  /// 0...65535, or an object without exactly one known case key ("Invalid
  /// number of keys found, expected one.").
  [[nodiscard]] static QuarnNetworkEndpoint fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnNetworkEndpoint&, const QuarnNetworkEndpoint&) = default;

  [[nodiscard]] std::size_t hashValue() const noexcept;

 private:
  explicit QuarnNetworkEndpoint(std::variant<HostPort, Service, Opaque> value) : value_(std::move(value)) {}
  std::variant<HostPort, Service, Opaque> value_;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnNetworkEndpoint> {
  std::size_t operator()(const quarn::networking::QuarnNetworkEndpoint& e) const noexcept { return e.hashValue(); }
};
