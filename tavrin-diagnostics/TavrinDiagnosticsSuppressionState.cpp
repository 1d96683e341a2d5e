#include "tavrin-diagnostics/TavrinDiagnosticsSuppressionState.hpp"

#include <limits>

namespace tavrin::diagnostics {
namespace {

std::int64_t saturatingIncrement(std::int64_t count) {
  return count < std::numeric_limits<std::int64_t>::max() ? count + 1 : count;
}

/// Integer multiples, where only 0 is a multiple of 0 and everything is a multiple of -1.
bool isMultiple(std::int64_t count, std::int64_t of) {
  if (of == 0) return count == 0;
  if (of == -1) return true;
  return count % of == 0;
}

}  // namespace

bool TavrinDiagnosticsSuppressionState::shouldEscalate(const TavrinDiagnosticsEventClassification& classification,
                                                       const platform::foundation::Date& at, double window,
                                                       std::int64_t windowThreshold, std::int64_t launchThreshold) {
  if (classification.disposition != TavrinDiagnosticsSentryDisposition::breadcrumbOnly) return false;
  if (!classification.suppressionKey) return false;
  const double now = at.timeIntervalSinceReferenceDate();

  Bucket bucket{now, 0, 0};
  if (auto found = buckets.find(*classification.suppressionKey); found != buckets.end()) {
    bucket = found->second;
    if (now - bucket.windowStart > window) {
      bucket.windowCount = 0;
      bucket.windowStart = now;
    }
  }
  bucket.windowCount = saturatingIncrement(bucket.windowCount);
  bucket.launchCount = saturatingIncrement(bucket.launchCount);
  buckets[*classification.suppressionKey] = bucket;

  return bucket.windowCount == windowThreshold || bucket.launchCount == launchThreshold ||
         (bucket.windowCount > windowThreshold && isMultiple(bucket.windowCount, windowThreshold)) ||
         (bucket.launchCount > launchThreshold && isMultiple(bucket.launchCount, launchThreshold));
}

}  // namespace tavrin::diagnostics
