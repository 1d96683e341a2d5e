#include "Quarn/reliable/QuarnNetworkPathClassifier.hpp"

#include <algorithm>
#include <array>

#include "platform/foundation/Text.hpp"
#include "platform/foundation/Unicode.hpp"

namespace quarn {

namespace pf = platform::foundation;

namespace {

constexpr std::array<std::pair<QuarnNetworkPathKind, std::string_view>, 8> kindNames{{
    {QuarnNetworkPathKind::awdl, "awdl"},
    {QuarnNetworkPathKind::overlay, "overlay"},
    {QuarnNetworkPathKind::wifi, "wifi"},
    {QuarnNetworkPathKind::wired, "wired"},
    {QuarnNetworkPathKind::cellular, "cellular"},
    {QuarnNetworkPathKind::loopback, "loopback"},
    {QuarnNetworkPathKind::other, "other"},
    {QuarnNetworkPathKind::unknown, "unknown"},
}};

struct InterfaceSummary {
  std::vector<std::string> names;
  bool hasApplePrivateNCM = false;
  bool hasAWDL = false;
  bool hasLowLatencyWireless = false;
  bool hasBridge = false;
  bool hasOverlay = false;
  [[nodiscard]] bool hasProximity() const { return hasApplePrivateNCM || hasAWDL || hasLowLatencyWireless; }
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

InterfaceSummary summarizeInterfaces(const std::vector<std::string>& input) {
  InterfaceSummary summary;
  for (const auto& name : input) summary.names.push_back(pf::lowercasedUnicode(name));
  std::sort(summary.names.begin(), summary.names.end());  // UTF-8 byte order is code point order
  for (const auto& name : summary.names) {
    summary.hasApplePrivateNCM |= startsWith(name, "anpi") || startsWith(name, "apni");
    summary.hasAWDL |= startsWith(name, "awdl");
    summary.hasLowLatencyWireless |= startsWith(name, "llw");
    summary.hasBridge |= startsWith(name, "bridge");
    summary.hasOverlay |= startsWith(name, "utun");
  }
  return summary;
}

std::vector<std::string> endpointInterfaceHints(const std::optional<std::string>& local,
                                                const std::optional<std::string>& remote) {
  constexpr std::size_t hintsPerText = 10;
  std::vector<std::string> hints;
  for (const auto* text : {&local, &remote}) {
    if (!*text) continue;
    const auto lowered = pf::lowercasedUnicode(pf::trimmingWhitespaceAndNewlines(**text));
    std::size_t found = 0;
    for (std::string_view separator : {"%25", "%"}) {
      for (std::string_view prefix : {"anpi", "apni", "awdl", "llw", "bridge"}) {
        if (found >= hintsPerText) break;
        const auto needle = std::string(separator) + std::string(prefix);
        const auto at = lowered.find(needle);
        if (at == std::string::npos) continue;
        std::size_t end = at + needle.size();
        while (end < lowered.size() && lowered[end] >= '0' && lowered[end] <= '9') ++end;
        hints.push_back(std::string(prefix) + lowered.substr(at + needle.size(), end - at - needle.size()));
        ++found;
      }
    }
  }
  return hints;
}

}  // namespace

std::string_view rawValue(QuarnNetworkPathKind kind) {
  for (const auto& [value, name] : kindNames) {
    if (value == kind) return name;
  }
  return "unknown";
}

std::optional<QuarnNetworkPathKind> networkPathKindFromRawValue(std::string_view text) {
  for (const auto& [value, name] : kindNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

QuarnNetworkPathSnapshot QuarnNetworkPathClassifier::classify(
    const std::vector<std::string>& interfaceNames, bool usesWiFi, bool usesWired, bool usesCellular, bool usesLoopback,
    bool usesOther, const std::string& status, bool isExpensive, bool isConstrained, bool supportsIPv4,
    bool supportsIPv6, const std::optional<std::string>& localEndpointDescription,
    const std::optional<std::string>& remoteEndpointDescription) {
  const auto hints = summarizeInterfaces(endpointInterfaceHints(localEndpointDescription, remoteEndpointDescription));
  auto interfaces = summarizeInterfaces(interfaceNames);
  QuarnNetworkPathKind kind = QuarnNetworkPathKind::unknown;
  if (hints.hasProximity()) {
    kind = QuarnNetworkPathKind::awdl;
  } else if (hints.hasBridge) {
    kind = QuarnNetworkPathKind::wired;
  } else if (interfaces.hasOverlay) {
    kind = QuarnNetworkPathKind::overlay;
  } else if (usesWiFi) {
    kind = QuarnNetworkPathKind::wifi;
  } else if (usesWired) {
    kind = QuarnNetworkPathKind::wired;
  } else if (interfaces.hasProximity()) {
    kind = QuarnNetworkPathKind::awdl;
  } else if (usesCellular) {
    kind = QuarnNetworkPathKind::cellular;
  } else if (usesLoopback) {
    kind = QuarnNetworkPathKind::loopback;
  } else if (interfaces.hasBridge) {
    kind = QuarnNetworkPathKind::wired;
  } else if (usesOther) {
    kind = QuarnNetworkPathKind::other;
  }
  auto flag = [](bool value) { return value ? "true" : "false"; };
  QuarnNetworkPathSnapshot snapshot;
  snapshot.kind = kind;
  snapshot.status = status;
  snapshot.signature = "status=" + status + "|kind=" + std::string(rawValue(kind)) + "|if=" +
                       pf::join(interfaces.names, ",") + std::string(expensiveLabel) + flag(isExpensive) +
                       "|con=" + flag(isConstrained) + "|v4=" + flag(supportsIPv4) + "|v6=" + flag(supportsIPv6) +
                       "|local=" + localEndpointDescription.value_or("-") +
                       "|remote=" + remoteEndpointDescription.value_or("-");
  snapshot.interfaceNames = std::move(interfaces.names);
  snapshot.isExpensive = isExpensive;
  snapshot.isConstrained = isConstrained;
  snapshot.supportsIPv4 = supportsIPv4;
  snapshot.supportsIPv6 = supportsIPv6;
  snapshot.usesWiFi = usesWiFi;
  snapshot.usesWired = usesWired;
  snapshot.usesCellular = usesCellular;
  snapshot.usesLoopback = usesLoopback;
  snapshot.usesOther = usesOther;
  snapshot.localEndpointDescription = localEndpointDescription;
  snapshot.remoteEndpointDescription = remoteEndpointDescription;
  return snapshot;
}

std::optional<std::string> QuarnNetworkPathClassifier::platformEndpointDescription(
    const networking::QuarnNetworkEndpoint& endpoint) {
  switch (endpoint.kind()) {
    case networking::QuarnNetworkEndpoint::Case::hostPort:
      return endpoint.description();
    case networking::QuarnNetworkEndpoint::Case::service: {
      auto service = endpoint.service();
      if (service && service->interfaceName) return std::nullopt;
      return endpoint.description();
    }
    case networking::QuarnNetworkEndpoint::Case::opaque:
      return std::nullopt;
  }
  return std::nullopt;
}

QuarnNetworkPathSnapshot QuarnNetworkPathClassifier::classify(const networking::QuarnNetworkPath& path) {
  std::vector<std::string> names;
  for (const auto& interface : path.interfaces()) names.push_back(interface.name);
  std::optional<std::string> local;
  std::optional<std::string> remote;
  if (path.localEndpoint()) local = path.localEndpoint()->description();
  if (path.remoteEndpoint()) remote = path.remoteEndpoint()->description();
  return classify(names, path.usesWiFi(), path.usesWiredEthernet(), path.usesCellular(), path.usesLoopback(),
                  path.usesOther(), std::string(networking::rawValue(path.status())), path.isExpensive(),
                  path.isConstrained(), path.supportsIPv4(), path.supportsIPv6(), local, remote);
}

QuarnNetworkPathSnapshot QuarnNetworkPathClassifier::classify(const QuarnSessionNetworkPathSnapshot& snapshot) {
  std::optional<std::string> local;
  std::optional<std::string> remote;
  if (snapshot.backendLocalEndpoint) local = platformEndpointDescription(*snapshot.backendLocalEndpoint);
  if (snapshot.backendRemoteEndpoint) remote = platformEndpointDescription(*snapshot.backendRemoteEndpoint);
  return classify(snapshot.interfaceNames, snapshot.usesWiFi, snapshot.usesWiredEthernet, snapshot.usesCellular,
                  snapshot.usesLoopback, snapshot.usesOther, std::string(rawValue(snapshot.status)),
                  snapshot.isExpensive, snapshot.isConstrained, snapshot.supportsIPv4, snapshot.supportsIPv6, local,
                  remote);
}

}  // namespace quarn
