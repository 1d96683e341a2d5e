#include "tavrin-connectivity/TavrinNetworkPathClassifier.hpp"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Text.hpp"

namespace tavrin::connectivity::TavrinNetworkPathClassifier {
namespace {

using Kind = TavrinNetworkPathKind;
namespace pf = platform::foundation;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isNCM(std::string_view name) {
  return startsWith(name, "anpi") || startsWith(name, "apni") || startsWith(name, "anri");
}

const char* boolText(bool value) { return value ? "true" : "false"; }

std::optional<long> smallInteger(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  // Leading zeros change no integer: "000100" reads as 100.
  while (piece.size() > 1 && piece.front() == '0') piece.remove_prefix(1);
  if (piece.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool overlayRun(std::string_view run) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= run.size()) {
    const auto dot = run.find('.', start);
    const auto end = dot == std::string_view::npos ? run.size() : dot;
    if (end > start) pieces.push_back(run.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 4) return false;
  const auto first = smallInteger(pieces[0]);
  const auto second = smallInteger(pieces[1]);
  return first == 100 && second && *second >= 64 && *second <= 127;
}

}  // namespace

InterfaceSummary InterfaceSummary::of(const std::vector<std::string>& interfaceNames) {
  InterfaceSummary s;
  s.names.reserve(interfaceNames.size());
  for (const auto& name : interfaceNames) s.names.push_back(pf::lowercased(name));
  std::sort(s.names.begin(), s.names.end());
  for (const auto& name : s.names) {
    const bool ncm = isNCM(name);
    const bool awdl = startsWith(name, "awdl");
    const bool llw = startsWith(name, "llw");
    const bool bridge = startsWith(name, "bridge");
    const bool overlay = startsWith(name, "utun");
    s.hasApplePrivateNCM |= ncm;
    s.hasAWDL |= awdl;
    s.hasLowLatencyWireless |= llw;
    s.hasBridge |= bridge;
    s.hasOverlay |= overlay;
    s.hasNonProximityRouteInterface |= !(ncm || awdl || llw || bridge || overlay);
  }
  s.hasProximity = s.hasApplePrivateNCM || s.hasAWDL || s.hasLowLatencyWireless;
  return s;
}

std::vector<std::string> interfaceNamesInEndpoints(const std::optional<std::string>& local,
                                                   const std::optional<std::string>& remote) {
  static constexpr std::string_view separators[] = {"%25", "%"};
  static constexpr std::string_view prefixes[] = {"anpi", "apni", "anri", "awdl", "llw", "bridge", "utun"};
  std::vector<std::string> names;
  for (const auto* endpoint : {&local, &remote}) {
    if (!*endpoint) continue;
    const auto text = pf::lowercased(pf::trimmingWhitespaceAndNewlines(**endpoint));
    for (auto separator : separators) {
      for (auto prefix : prefixes) {
        const auto needle = std::string(separator) + std::string(prefix);
        const auto at = text.find(needle);
        if (at == std::string::npos) continue;
        auto end = at + needle.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        names.push_back(std::string(prefix) + text.substr(at + needle.size(), end - at - needle.size()));
      }
    }
  }
  return names;
}

bool hasOverlayAddress(const std::optional<std::string>& endpointText) {
  if (!endpointText) return false;
  const std::string_view text = *endpointText;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = start;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    if (end > start && overlayRun(text.substr(start, end - start))) return true;
    start = end == start ? start + 1 : end;
  }
  return false;
}

TavrinNetworkPathSnapshot classify(const PathReport& report) {
  const auto endpointNames = interfaceNamesInEndpoints(report.localEndpointDescription, report.remoteEndpointDescription);
  const auto e = InterfaceSummary::of(endpointNames);
  auto allNames = report.interfaceNames;
  allNames.insert(allNames.end(), endpointNames.begin(), endpointNames.end());
  const auto s = InterfaceSummary::of(allNames);
  const auto& t = report.interfaceTypes;

  const auto kind = [&] {
    if (e.hasOverlay) return Kind::vpn;
    if ((hasOverlayAddress(report.localEndpointDescription) || hasOverlayAddress(report.remoteEndpointDescription)) &&
        s.hasOverlay)
      return Kind::vpn;
    if (e.hasApplePrivateNCM || e.hasBridge) return Kind::wired;
    if (e.hasAWDL) return Kind::awdl;
    if (e.hasLowLatencyWireless) return Kind::wifi;
    if (s.hasOverlay && !s.hasNonProximityRouteInterface) return Kind::vpn;
    if (t.usesWiFi && s.hasNonProximityRouteInterface) return Kind::wifi;
    if (t.usesWiFi && !s.hasProximity) return Kind::wifi;
    if (t.usesWired || s.hasApplePrivateNCM) return Kind::wired;
    if (s.hasBridge) return Kind::wired;
    if (s.hasAWDL && !t.usesCellular && !t.usesLoopback) return Kind::awdl;
    if (s.hasLowLatencyWireless) return t.usesCellular ? Kind::cellular : t.usesLoopback ? Kind::loopback : Kind::wifi;
    if (t.usesCellular) return Kind::cellular;
    if (t.usesLoopback) return Kind::loopback;
    if (s.hasOverlay) return Kind::vpn;
    if (t.usesOther) return Kind::other;
    return Kind::unknown;
  }();

  TavrinNetworkPathSnapshot snapshot;
  snapshot.kind = kind;
  snapshot.mediaProfile = tavrin::media::classifyMediaPathProfile(kind, s.names, t);
  snapshot.status = report.status;
  snapshot.interfaceNames = s.names;
  snapshot.isExpensive = report.isExpensive;
  snapshot.isConstrained = report.isConstrained;
  snapshot.supportsIPv4 = report.supportsIPv4;
  snapshot.supportsIPv6 = report.supportsIPv6;
  snapshot.usesWiFi = t.usesWiFi;
  snapshot.usesWired = t.usesWired;
  snapshot.usesCellular = t.usesCellular;
  snapshot.usesLoopback = t.usesLoopback;
  snapshot.usesOther = t.usesOther;
  snapshot.localEndpointDescription = report.localEndpointDescription;
  snapshot.remoteEndpointDescription = report.remoteEndpointDescription;
  snapshot.signature = "status=" + report.status + "|kind=" + std::string(rawValue(kind)) +
                       "|media=" + std::string(rawValue(snapshot.mediaProfile)) + "|if=" + pf::join(s.names, ",") +
                       "|exp=" + boolText(report.isExpensive) + "|con=" + boolText(report.isConstrained) +
                       "|v4=" + boolText(report.supportsIPv4) + "|v6=" + boolText(report.supportsIPv6) +
                       "|local=" + report.localEndpointDescription.value_or("-") +
                       "|remote=" + report.remoteEndpointDescription.value_or("-");
  return snapshot;
}

Kind classifyLocalDefaultRouteKind(const std::vector<std::string>& interfaceNames, TavrinPathInterfaceTypes t) {
  const auto l = InterfaceSummary::of(interfaceNames);
  const bool exclusive = !l.hasNonProximityRouteInterface && !t.usesWired && !t.usesCellular && !t.usesLoopback;
  if (l.hasApplePrivateNCM || l.hasBridge) return Kind::wired;
  if (l.hasAWDL && exclusive) return Kind::awdl;
  if (l.hasLowLatencyWireless && exclusive) return Kind::wifi;
  if (l.hasOverlay && !l.hasNonProximityRouteInterface) return Kind::vpn;
  if (t.usesWiFi && !(l.hasProximity && !l.hasNonProximityRouteInterface)) return Kind::wifi;
  if (t.usesWired) return Kind::wired;
  if (t.usesCellular) return Kind::cellular;
  if (t.usesLoopback) return Kind::loopback;
  if (l.hasOverlay) return Kind::vpn;
  if (t.usesOther) return Kind::other;
  return Kind::unknown;
}

std::string endpointText(const quarn::networking::QuarnNetworkEndpoint& endpoint) {
  if (auto hostPort = endpoint.hostPort()) return hostPort->host.description() + ":" + std::to_string(hostPort->port);
  if (auto service = endpoint.service()) {
    std::string text;
    for (const auto* part : {&service->name, &service->type, &service->domain}) {
      if (part->empty()) continue;
      if (!text.empty()) text += ".";
      text += *part;
    }
    if (service->interfaceName) return text + "@" + *service->interfaceName;
    if (!text.empty()) return text;
  }
  return endpoint.description();
}

TavrinNetworkPathSnapshot classify(const quarn::QuarnSessionNetworkPathSnapshot& sessionPath) {
  const auto text = [](const std::optional<quarn::networking::QuarnNetworkEndpoint>& endpoint) {
    return endpoint ? std::optional<std::string>(endpointText(*endpoint)) : std::nullopt;
  };
  return classify(PathReport{.interfaceNames = sessionPath.interfaceNames,
                             .interfaceTypes = {.usesWiFi = sessionPath.usesWiFi,
                                                .usesWired = sessionPath.usesWiredEthernet,
                                                .usesCellular = sessionPath.usesCellular,
                                                .usesLoopback = sessionPath.usesLoopback,
                                                .usesOther = sessionPath.usesOther},
                             .status = std::string(quarn::rawValue(sessionPath.status)),
                             .isExpensive = sessionPath.isExpensive,
                             .isConstrained = sessionPath.isConstrained,
                             .supportsIPv4 = sessionPath.supportsIPv4,
                             .supportsIPv6 = sessionPath.supportsIPv6,
                             .localEndpointDescription = text(sessionPath.backendLocalEndpoint),
                             .remoteEndpointDescription = text(sessionPath.backendRemoteEndpoint)});
}

}  // namespace tavrin::connectivity::TavrinNetworkPathClassifier
