// The contract of a diagnostics sink. Sinks are called from the bus's
// delivery task, one event at a time and in submission order, never from the
// thread that logged; a sink must be safe to call from any thread. Both
// operations do nothing by default, so a sink implements only what it wants.
//
//   struct FileSink : QuarnDiagnosticsSink {
//     boost::asio::awaitable<void> recordLog(const QuarnDiagnosticsLogEvent& e) override { ... }
//   };
#pragma once

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnDiagnosticsEvent.hpp"

namespace quarn {

class QuarnDiagnosticsSink {
 public:
  virtual ~QuarnDiagnosticsSink() = default;
  virtual boost::asio::awaitable<void> recordLog(const QuarnDiagnosticsLogEvent& event);
  virtual boost::asio::awaitable<void> recordError(const QuarnDiagnosticsErrorEvent& event);
};

}  // namespace quarn
