#include "tavrin-connectivity/TavrinDiagnosticsRecorder.hpp"

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::connectivity {

namespace dg = tavrin::diagnostics;

quarn::QuarnLogLevel quarnLogLevel(dg::TavrinDiagnosticsLogLevel level) noexcept {
  switch (level) {
    case dg::TavrinDiagnosticsLogLevel::info: return quarn::QuarnLogLevel::info;
    case dg::TavrinDiagnosticsLogLevel::debug: return quarn::QuarnLogLevel::debug;
    case dg::TavrinDiagnosticsLogLevel::error: return quarn::QuarnLogLevel::error;
    case dg::TavrinDiagnosticsLogLevel::fault: return quarn::QuarnLogLevel::fault;
  }
  return quarn::QuarnLogLevel::info;
}

quarn::QuarnDiagnosticsValue quarnDiagnosticsValue(const dg::TavrinDiagnosticsValue& value) {
  struct Convert {
    quarn::QuarnDiagnosticsValue operator()(const std::string& text) const { return text; }
    quarn::QuarnDiagnosticsValue operator()(bool flag) const { return flag; }
    quarn::QuarnDiagnosticsValue operator()(std::int64_t number) const { return number; }
    quarn::QuarnDiagnosticsValue operator()(double number) const { return number; }
    quarn::QuarnDiagnosticsValue operator()(const dg::TavrinDiagnosticsValue::Array& elements) const {
      quarn::QuarnDiagnosticsValue::Array converted;
      converted.reserve(elements.size());
      for (const auto& element : elements) converted.push_back(quarnDiagnosticsValue(element));
      return quarn::QuarnDiagnosticsValue::array(std::move(converted));
    }
    quarn::QuarnDiagnosticsValue operator()(const dg::TavrinDiagnosticsValue::Dictionary& entries) const {
      return quarn::QuarnDiagnosticsValue::dictionary(quarnDiagnosticsContext(entries));
    }
    quarn::QuarnDiagnosticsValue operator()(dg::TavrinDiagnosticsValue::Null) const {
      return quarn::QuarnDiagnosticsValue::null();
    }
  };
  return std::visit(Convert{}, value.storage());
}

quarn::QuarnDiagnosticsContext quarnDiagnosticsContext(const dg::TavrinDiagnosticsValue::Dictionary& context) {
  quarn::QuarnDiagnosticsContext converted;
  for (const auto& [key, value] : context) converted.emplace(key, quarnDiagnosticsValue(value));
  return converted;
}

quarn::QuarnLogCategory quarnLogCategory(dg::TavrinLogCategory category) {
  // The library's category trims and lower-cases what it is given: once per category, not per line.
  static const auto categories = [] {
    std::vector<quarn::QuarnLogCategory> all(dg::tavrinLogCategoryCount, quarn::QuarnLogCategory(""));
    for (auto c : dg::allCases()) all[static_cast<std::size_t>(c)] = quarn::QuarnLogCategory(dg::rawValue(c));
    return all;
  }();
  return categories.at(static_cast<std::size_t>(category));
}

void TavrinDiagnosticsRecorder::recordLog(const platform::foundation::Date& date, dg::TavrinLogCategory category,
                                          dg::TavrinDiagnosticsLogLevel level, const std::string& message,
                                          const std::string& fileID, std::uint64_t line, const std::string& function) {
  if (!quarn::QuarnDiagnostics::hasRegisteredSinks()) return;
  quarn::QuarnDiagnostics::record(quarn::QuarnDiagnosticsLogEvent{.date = date,
                                                                  .category = quarnLogCategory(category),
                                                                  .level = quarnLogLevel(level),
                                                                  .message = message,
                                                                  .fileID = fileID,
                                                                  .line = line,
                                                                  .function = function});
}

void TavrinDiagnosticsRecorder::recordLoggerError(const platform::foundation::Date& date,
                                                  dg::TavrinLogCategory category,
                                                  dg::TavrinDiagnosticsErrorSeverity severity,
                                                  const std::string& message, const std::string& fileID,
                                                  std::uint64_t line, const std::string& function,
                                                  const std::optional<dg::TavrinDiagnosticsErrorMetadata>& metadata) {
  if (!quarn::QuarnDiagnostics::hasRegisteredSinks()) return;
  quarn::QuarnDiagnosticsErrorEvent event{.date = date,
                                          .category = quarnLogCategory(category),
                                          .severity = severity == dg::TavrinDiagnosticsErrorSeverity::fault
                                                          ? quarn::QuarnDiagnosticsErrorSeverity::fault
                                                          : quarn::QuarnDiagnosticsErrorSeverity::error,
                                          .source = quarn::QuarnDiagnosticsErrorSource::logger,
                                          .message = message,
                                          .fileID = fileID,
                                          .line = line,
                                          .function = function,
                                          .metadata = std::nullopt};
  if (metadata)
    event.metadata = quarn::QuarnDiagnosticsErrorMetadata{metadata->typeName, metadata->domain, metadata->code};
  quarn::QuarnDiagnostics::record(std::move(event));
}

TavrinDiagnosticsContextProviderToken TavrinDiagnosticsContextRegistry::registerContextProvider(
    TavrinDiagnosticsContextProvider provider) {
  auto wrapper = [provider = std::move(provider)]() -> boost::asio::awaitable<quarn::QuarnDiagnosticsContext> {
    co_return quarnDiagnosticsContext(co_await provider());
  };
  return {quarn::QuarnDiagnostics::registerContextProvider(std::move(wrapper))};
}

void TavrinDiagnosticsContextRegistry::unregisterContextProvider(const TavrinDiagnosticsContextProviderToken& token) {
  quarn::QuarnDiagnostics::unregisterContextProvider(token.quarnToken);
}

}  // namespace tavrin::connectivity

namespace tavrin::diagnostics::TavrinDiagnosticsSubmissionPolicy {

TavrinDiagnosticsEventClassification classification(const quarn::QuarnDiagnosticsErrorEvent& event) {
  TavrinDiagnosticsErrorEventSnapshot snapshot{.category = event.category.rawValue(),
                                               .severity = event.severity == quarn::QuarnDiagnosticsErrorSeverity::fault
                                                               ? TavrinDiagnosticsErrorSeverity::fault
                                                               : TavrinDiagnosticsErrorSeverity::error,
                                               .message = event.message,
                                               .fileID = event.fileID,
                                               .function = event.function,
                                               .metadata = std::nullopt};
  if (event.metadata)
    snapshot.metadata =
        TavrinDiagnosticsErrorMetadata{event.metadata->typeName, event.metadata->domain, event.metadata->code};
  return classification(snapshot);
}

}  // namespace tavrin::diagnostics::TavrinDiagnosticsSubmissionPolicy
