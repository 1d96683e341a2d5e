#include "Quarn/session-records/QuarnSessionNetworkPathSnapshot.hpp"

#include <algorithm>
#include <array>

#include "Quarn/session-records/detail/QuarnSessionJson.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace qn = quarn::networking;
using Status = QuarnSessionNetworkPathStatus;

namespace {

constexpr std::array<std::string_view, 3> statusRawValues{"satisfied", "unsatisfied", "requiresConnection"};

// The two status enumerations list the same cases in the same order.
Status statusOf(qn::QuarnNetworkPathStatus status) { return static_cast<Status>(static_cast<int>(status)); }
qn::QuarnNetworkPathStatus statusOf(Status status) {
  return static_cast<qn::QuarnNetworkPathStatus>(static_cast<int>(status));
}

}  // namespace

std::string_view rawValue(Status status) { return statusRawValues[static_cast<std::size_t>(status)]; }

std::optional<Status> sessionPathStatusFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < statusRawValues.size(); ++i)
    if (statusRawValues[i] == text) return static_cast<Status>(i);
  return std::nullopt;
}

fd::Json toJson(Status status) { return std::string(rawValue(status)); }

Status sessionPathStatusFromJson(const fd::Json& json) {
  return detail::rawValueFromJson<Status>(json, "status", "QuarnSessionNetworkPathStatus",
                                          sessionPathStatusFromRawValue);
}

QuarnSessionNetworkPathSnapshot::QuarnSessionNetworkPathSnapshot(
    Status status, std::vector<std::string> interfaceNames, bool isExpensive, bool isConstrained, bool supportsIPv4,
    bool supportsIPv6, bool usesWiFi, bool usesWiredEthernet, bool usesCellular, bool usesLoopback, bool usesOther,
    std::optional<qn::QuarnNetworkEndpoint> backendLocalEndpoint,
    std::optional<qn::QuarnNetworkEndpoint> backendRemoteEndpoint)
    : status(status),
      interfaceNames(std::move(interfaceNames)),
      isExpensive(isExpensive),
      isConstrained(isConstrained),
      supportsIPv4(supportsIPv4),
      supportsIPv6(supportsIPv6),
      usesWiFi(usesWiFi),
      usesWiredEthernet(usesWiredEthernet),
      usesCellular(usesCellular),
      usesLoopback(usesLoopback),
      usesOther(usesOther),
      backendLocalEndpoint(std::move(backendLocalEndpoint)),
      backendRemoteEndpoint(std::move(backendRemoteEndpoint)) {}

QuarnSessionNetworkPathSnapshot::QuarnSessionNetworkPathSnapshot(const qn::QuarnNetworkPath& path)
    : status(statusOf(path.status())),
      isExpensive(path.isExpensive()),
      isConstrained(path.isConstrained()),
      supportsIPv4(path.supportsIPv4()),
      supportsIPv6(path.supportsIPv6()),
      usesWiFi(path.usesWiFi()),
      usesWiredEthernet(path.usesWiredEthernet()),
      usesCellular(path.usesCellular()),
      usesLoopback(path.usesLoopback()),
      usesOther(path.usesOther()),
      backendLocalEndpoint(path.localEndpoint()),
      backendRemoteEndpoint(path.remoteEndpoint()) {
  interfaceNames.reserve(path.interfaces().size());
  for (const auto& interface : path.interfaces()) interfaceNames.push_back(interface.name);
  // std::string orders by unsigned bytes: code-point order for UTF-8.
  std::sort(interfaceNames.begin(), interfaceNames.end());
}

qn::QuarnNetworkPath QuarnSessionNetworkPathSnapshot::backendPath() const {
  std::vector<qn::QuarnNetworkInterface> interfaces;
  interfaces.reserve(interfaceNames.size());
  for (const auto& name : interfaceNames)
    interfaces.emplace_back(name, std::nullopt, qn::QuarnNetworkInterfaceType::other);
  return qn::QuarnNetworkPath(statusOf(status), std::move(interfaces), isExpensive, isConstrained, supportsIPv4,
                               supportsIPv6, usesWiFi, usesWiredEthernet, usesCellular, usesLoopback, usesOther,
                               backendLocalEndpoint, backendRemoteEndpoint);
}

}  // namespace quarn
