// The network path that a session's transport currently uses, copied out of
// the transport's portable path: the interfaces, the kinds of link, whether
// it is expensive or constrained, and the two ends. The session keeps the
// latest one and hands it to its path observers. On this platform the
// snapshot converts only to and from the portable QuarnNetworkPath.
//
//   auto snapshot = QuarnSessionNetworkPathSnapshot(connection.currentPath());
//   snapshot.interfaceNames;   // sorted: "awdl0", "en0", "en1"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-networking/QuarnNetworkEndpoint.hpp"
#include "quarn-networking/QuarnNetworkPath.hpp"

namespace quarn {

enum class QuarnSessionNetworkPathStatus { satisfied, unsatisfied, requiresConnection };

/// "satisfied", "unsatisfied", "requiresConnection".
[[nodiscard]] std::string_view rawValue(QuarnSessionNetworkPathStatus status);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<QuarnSessionNetworkPathStatus> sessionPathStatusFromRawValue(std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(QuarnSessionNetworkPathStatus status);
/// Throws JsonDecodingError for a non-string or a text that names no case.
[[nodiscard]] QuarnSessionNetworkPathStatus sessionPathStatusFromJson(const platform::foundation::Json& json);

struct QuarnSessionNetworkPathSnapshot {
  QuarnSessionNetworkPathStatus status = QuarnSessionNetworkPathStatus::unsatisfied;
  std::vector<std::string> interfaceNames;
  bool isExpensive = false;
  bool isConstrained = false;
  bool supportsIPv4 = false;
  bool supportsIPv6 = false;
  bool usesWiFi = false;
  bool usesWiredEthernet = false;
  bool usesCellular = false;
  bool usesLoopback = false;
  bool usesOther = false;
  std::optional<networking::QuarnNetworkEndpoint> backendLocalEndpoint;
  std::optional<networking::QuarnNetworkEndpoint> backendRemoteEndpoint;

  /// Every field as given; the interface names keep their order.
  QuarnSessionNetworkPathSnapshot(QuarnSessionNetworkPathStatus status, std::vector<std::string> interfaceNames,
                                  bool isExpensive, bool isConstrained, bool supportsIPv4, bool supportsIPv6,
                                  bool usesWiFi, bool usesWiredEthernet, bool usesCellular, bool usesLoopback,
                                  bool usesOther, std::optional<networking::QuarnNetworkEndpoint> backendLocalEndpoint,
                                  std::optional<networking::QuarnNetworkEndpoint> backendRemoteEndpoint);
  /// A snapshot of a portable path: its interface names sorted by code
  /// point (duplicates kept), its flags and both endpoints.
  explicit QuarnSessionNetworkPathSnapshot(const networking::QuarnNetworkPath& backendPath);

  /// The snapshot as a portable path: one interface of type other, without
  /// index, per stored name, in stored order.
  [[nodiscard]] networking::QuarnNetworkPath backendPath() const;

  friend bool operator==(const QuarnSessionNetworkPathSnapshot&, const QuarnSessionNetworkPathSnapshot&) = default;
};

}  // namespace quarn
