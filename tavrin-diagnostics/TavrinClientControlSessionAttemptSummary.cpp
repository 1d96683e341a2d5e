#include "tavrin-diagnostics/TavrinClientControlSessionAttemptSummary.hpp"

#include "platform/foundation/DateFormatting.hpp"

namespace tavrin::diagnostics {

std::string TavrinClientControlSessionAttemptSummary::supportSummaryLine() const {
  std::string line = platform::foundation::iso8601Text(observedAt);
  line += ' ';
  if (connectionAttemptID) line += "attempt=" + *connectionAttemptID + " ";
  line += "phase=" + phase;
  line += " host=" + hostName;
  line += " transport=" + transport;
  line += " candidate=" + candidateKind;
  line += " endpoint=" + endpoint;
  line += " route=" + routeTier;
  line += " source=" + endpointSource;
  line += " interface=" + requiredInterface;
  line += " proximity=" + proximity;
  line += " outcome=" + outcome;
  return line;
}

}  // namespace tavrin::diagnostics
