#include "Quarn/foundation/QuarnLogger.hpp"

#include <mutex>
#include <unordered_map>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn::QuarnLogger {

namespace {

constexpr const char* kSubsystem = "com.quarn";

std::string formatLine(const CallSite& site, std::string_view message) {
  std::string line = site.prefix();
  line.push_back(' ');
  line.append(message);
  return line;
}

const std::unordered_map<QuarnLogCategory, std::shared_ptr<const platform::log::SystemLogger>>& loggerTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<QuarnLogCategory, std::shared_ptr<const platform::log::SystemLogger>>();
    for (const auto& category : QuarnLogCategory::knownCategories()) {
      t->emplace(category, std::make_shared<platform::log::SystemLogger>(kSubsystem, category.rawValue()));
    }
    return t;
  }();
  return *table;
}

void emit(const QuarnLogCategory& category, QuarnLogLevel level, const std::string& line) {
  auto logger = osLogger(category);
  auto systemLevel = systemLogLevel(level);
  if (logger->isEnabled(systemLevel)) logger->write(systemLevel, line);
}

QuarnDiagnosticsErrorSeverity severityOf(QuarnLogLevel level) {
  return level == QuarnLogLevel::fault ? QuarnDiagnosticsErrorSeverity::fault : QuarnDiagnosticsErrorSeverity::error;
}

void submitEvents(const QuarnLogCategory& category, QuarnLogLevel level, const std::string& line,
                  const CallSite& site, bool errorEvent, std::optional<QuarnDiagnosticsErrorMetadata> metadata) {
  if (!QuarnDiagnostics::hasRegisteredSinks()) return;
  auto date = platform::foundation::Date::now();
  auto fileID = site.fileID();
  auto function = site.function();
  QuarnDiagnostics::record(QuarnDiagnosticsLogEvent{date, category, level, line, fileID, site.line(), function});
  if (!errorEvent || !QuarnDiagnostics::hasRegisteredSinks()) return;
  QuarnDiagnostics::record(QuarnDiagnosticsErrorEvent{date, category, severityOf(level),
                                                      QuarnDiagnosticsErrorSource::logger, line, fileID,
                                                      site.line(), function, std::move(metadata)});
}

}  // namespace

std::unordered_set<QuarnLogCategory> parseEnabledCategories(const std::optional<std::string>& value) {
  if (!value) return QuarnLogCategory::defaultEnabledCategories();
  auto normalized = platform::foundation::lowercased(platform::foundation::trimmingSpacesAndTabs(*value));
  if (normalized == "all") {
    const auto& known = QuarnLogCategory::knownCategories();
    return {known.begin(), known.end()};
  }
  if (normalized.empty() || normalized == "none") return {};
  std::unordered_set<QuarnLogCategory> result;
  for (const auto& piece : platform::foundation::split(normalized, ",")) {
    if (piece.empty()) continue;
    QuarnLogCategory category(platform::foundation::trimmingSpacesAndTabs(piece));
    if (!category.rawValue().empty()) result.insert(category);
  }
  return result;
}

const std::unordered_set<QuarnLogCategory>& enabledCategories() {
  static const auto* set =
      new std::unordered_set<QuarnLogCategory>(parseEnabledCategories(platform::foundation::environmentValue("QRAN_LOG")));
  return *set;
}

bool isEnabled(const QuarnLogCategory& category) { return enabledCategories().contains(category); }

std::shared_ptr<const platform::log::SystemLogger> osLogger(const QuarnLogCategory& category) {
  const auto& table = loggerTable();
  auto it = table.find(category);
  if (it != table.end()) return it->second;
  return std::make_shared<platform::log::SystemLogger>(kSubsystem, category.rawValue());
}

namespace detail {

void write(const QuarnLogCategory& category, QuarnLogLevel level, std::string_view message, const CallSite& site) {
  auto line = formatLine(site, message);
  emit(category, level, line);
  bool errorEvent = level == QuarnLogLevel::error || level == QuarnLogLevel::fault;
  submitEvents(category, level, line, site, errorEvent, std::nullopt);
}

namespace {

void writeErrorWithMetadata(const QuarnLogCategory& category, QuarnLogLevel level,
                            QuarnDiagnosticsErrorMetadata metadata, const std::optional<std::string>& message,
                            const CallSite& site) {
  std::string text;
  if (message && !platform::foundation::trimmingWhitespaceAndNewlines(*message).empty()) {
    text = *message;
  } else {
    text = "type=" + metadata.typeName + " domain=" + metadata.domain + " code=" + std::to_string(metadata.code);
  }
  auto line = formatLine(site, text);
  emit(category, level, line);
  submitEvents(category, level, line, site, true, std::move(metadata));
}

}  // namespace

void writeError(const QuarnLogCategory& category, QuarnLogLevel level, const std::exception_ptr& error,
                const std::optional<std::string>& message, const CallSite& site) {
  writeErrorWithMetadata(category, level, QuarnDiagnosticsErrorMetadata::from(error), message, site);
}

void writeError(const QuarnLogCategory& category, QuarnLogLevel level, const std::exception& error,
                const std::optional<std::string>& message, const CallSite& site) {
  writeErrorWithMetadata(category, level, QuarnDiagnosticsErrorMetadata::from(error), message, site);
}

}  // namespace detail

void error(const QuarnLogCategory& category, const std::exception& err, const std::optional<std::string>& message,
           CallSite site) {
  detail::writeError(category, QuarnLogLevel::error, err, message, site);
}

void fault(const QuarnLogCategory& category, const std::exception& err, const std::optional<std::string>& message,
           CallSite site) {
  detail::writeError(category, QuarnLogLevel::fault, err, message, site);
}

}  // namespace quarn::QuarnLogger
