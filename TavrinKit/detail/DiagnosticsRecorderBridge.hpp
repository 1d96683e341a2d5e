// Where the kit logger hands each written line and each logger error: the
// connectivity layer's diagnostics recorder, which puts them on the Quarn
// diagnostics bus (where they stop while no sink is registered). An
// observer can be installed beside it to see exactly what the logger hands
// over.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsErrorMetadata.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsLogLevel.hpp"
#include "tavrin-diagnostics/TavrinLogCategory.hpp"

namespace tavrin::kit::detail {

struct RecordedLog {
  platform::foundation::Date date;
  diagnostics::TavrinLogCategory category;
  diagnostics::TavrinDiagnosticsLogLevel level;
  std::string message;
  std::string fileID;
  std::uint64_t line = 0;
  std::string function;
};

struct RecordedLoggerError {
  platform::foundation::Date date;
  diagnostics::TavrinLogCategory category;
  diagnostics::TavrinDiagnosticsErrorSeverity severity;
  std::string message;
  std::string fileID;
  std::uint64_t line = 0;
  std::string function;
  std::optional<diagnostics::TavrinDiagnosticsErrorMetadata> metadata;
};

class DiagnosticsRecorderObserver {
 public:
  virtual ~DiagnosticsRecorderObserver() = default;
  virtual void recordLog(const RecordedLog& log) = 0;
  virtual void recordLoggerError(const RecordedLoggerError& error) = 0;
};

void recordLog(const RecordedLog& log);
void recordLoggerError(const RecordedLoggerError& error);
/// Installs (or with none removes) the observer; calls after this see it.
void setDiagnosticsRecorderObserver(std::shared_ptr<DiagnosticsRecorderObserver> observer);

}  // namespace tavrin::kit::detail
