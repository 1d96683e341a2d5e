// A resolved DNS-SD service instance, the browse configuration, and the
// events of a browse.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn-networking/QuarnDNSServiceIdentity.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnNetworkHost.hpp"
#include "quarn-networking/QuarnTXTRecord.hpp"

namespace quarn::networking {

/// Identity, target host, addresses (in resolution order), port, TXT record
/// and time to live (seconds) of one resolved instance.
struct QuarnDNSServiceInstance {
  QuarnDNSServiceIdentity identity;
  std::optional<std::string> hostName;
  std::vector<QuarnNetworkHost> addresses;
  std::uint16_t port = 0;
  QuarnTXTRecord txtRecord;
  std::optional<std::uint32_t> timeToLive;

  QuarnDNSServiceInstance(QuarnDNSServiceIdentity identity, std::optional<std::string> hostName,
                          std::vector<QuarnNetworkHost> addresses, std::uint16_t port, QuarnTXTRecord txtRecord,
                          std::optional<std::uint32_t> timeToLive)
      : identity(std::move(identity)),
        hostName(std::move(hostName)),
        addresses(std::move(addresses)),
        port(port),
        txtRecord(std::move(txtRecord)),
        timeToLive(timeToLive) {}

  friend bool operator==(const QuarnDNSServiceInstance&, const QuarnDNSServiceInstance&) = default;
};

/// What to browse for. The texts are stored as given; an interface index of
/// 0 given to the initialiser is stored as none (a later assignment is kept).
struct QuarnDNSServiceConfiguration {
  std::string serviceType;
  std::string domain;
  std::optional<std::uint32_t> interfaceIndex;
  bool includePeerToPeer = false;

  QuarnDNSServiceConfiguration(std::string serviceType, std::string domain,
                               std::optional<std::uint32_t> interfaceIndex = std::nullopt,
                               bool includePeerToPeer = false)
      : serviceType(std::move(serviceType)),
        domain(std::move(domain)),
        interfaceIndex(interfaceIndex && *interfaceIndex == 0 ? std::nullopt : interfaceIndex),
        includePeerToPeer(includePeerToPeer) {}

  friend bool operator==(const QuarnDNSServiceConfiguration&, const QuarnDNSServiceConfiguration&) = default;
};

/// One event of a browse: an instance added, changed or removed, the browse
/// failed, is running (ready), or was cancelled.
class QuarnDNSServiceBrowserEvent {
 public:
  enum class Case { added = 0, changed = 1, removed = 2, failed = 3, ready = 4, cancelled = 5 };

  [[nodiscard]] static QuarnDNSServiceBrowserEvent makeAdded(QuarnDNSServiceInstance instance) {
    return QuarnDNSServiceBrowserEvent(Value(std::in_place_index<0>, std::move(instance)));
  }
  [[nodiscard]] static QuarnDNSServiceBrowserEvent makeChanged(QuarnDNSServiceInstance instance) {
    return QuarnDNSServiceBrowserEvent(Value(std::in_place_index<1>, std::move(instance)));
  }
  [[nodiscard]] static QuarnDNSServiceBrowserEvent makeRemoved(QuarnDNSServiceIdentity identity) {
    return QuarnDNSServiceBrowserEvent(Value(std::in_place_index<2>, std::move(identity)));
  }
  [[nodiscard]] static QuarnDNSServiceBrowserEvent makeFailed(const QuarnNetworkError& error) {
    return QuarnDNSServiceBrowserEvent(Value(std::in_place_index<3>, Failure{error.networkCode(), error.detail()}));
  }
  [[nodiscard]] static QuarnDNSServiceBrowserEvent makeReady() {
    return QuarnDNSServiceBrowserEvent(Value(std::in_place_index<4>));
  }
  [[nodiscard]] static QuarnDNSServiceBrowserEvent makeCancelled() {
    return QuarnDNSServiceBrowserEvent(Value(std::in_place_index<5>));
  }

  [[nodiscard]] Case kind() const noexcept { return static_cast<Case>(value_.index()); }
  /// The instance of an added or changed event.
  [[nodiscard]] const QuarnDNSServiceInstance* instance() const noexcept {
    if (auto* added = std::get_if<0>(&value_)) return added;
    return std::get_if<1>(&value_);
  }
  /// The identity of a removed event.
  [[nodiscard]] const QuarnDNSServiceIdentity* removedIdentity() const noexcept { return std::get_if<2>(&value_); }
  /// The error of a failed event.
  [[nodiscard]] std::optional<QuarnNetworkError> error() const {
    if (auto* failure = std::get_if<3>(&value_)) return QuarnNetworkError(failure->code, failure->detail);
    return std::nullopt;
  }

  friend bool operator==(const QuarnDNSServiceBrowserEvent&, const QuarnDNSServiceBrowserEvent&) = default;

 private:
  struct Failure {
    QuarnNetworkErrorCode code;
    std::string detail;
    friend bool operator==(const Failure&, const Failure&) = default;
  };
  using Value = std::variant<QuarnDNSServiceInstance, QuarnDNSServiceInstance, QuarnDNSServiceIdentity, Failure,
                             std::monostate, std::monostate>;
  explicit QuarnDNSServiceBrowserEvent(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnDNSServiceInstance> {
  std::size_t operator()(const quarn::networking::QuarnDNSServiceInstance& i) const noexcept;
};

template <>
struct std::hash<quarn::networking::QuarnDNSServiceConfiguration> {
  std::size_t operator()(const quarn::networking::QuarnDNSServiceConfiguration& c) const noexcept;
};
