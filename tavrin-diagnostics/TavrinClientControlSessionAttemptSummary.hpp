// One step of a client's attempt to open a control session to a host: when
// it was seen, the attempt, the phase, the host, the transport and endpoint
// tried, how the endpoint was found and chosen, and the outcome. Its one
// behaviour is a single key=value line for support logs and archives; the
// texts are the caller's, written as they stand.
//
//   summary.supportSummaryLine();
//   // 2025-03-04T05:06:07Z attempt=ID phase=P host=H transport=T candidate=C endpoint=E route=R source=S interface=I proximity=X outcome=O
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Date.hpp"

namespace tavrin::diagnostics {

struct TavrinClientControlSessionAttemptSummary {
  platform::foundation::Date observedAt;
  std::optional<std::string> connectionAttemptID;
  std::string phase;
  std::string hostName;
  std::string transport;
  std::string endpoint;
  std::string candidateKind;
  std::string routeTier;
  std::string endpointSource;
  std::string requiredInterface;
  std::string proximity;
  std::string outcome;

  friend bool operator==(const TavrinClientControlSessionAttemptSummary&,
                         const TavrinClientControlSessionAttemptSummary&) = default;

  /// The date in UTC (whole seconds, "Z"), then the pairs separated by single
  /// spaces; "attempt=" only when there is an identifier. No line end.
  [[nodiscard]] std::string supportSummaryLine() const;
};

}  // namespace tavrin::diagnostics
