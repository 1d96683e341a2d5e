#include "TavrinKit/TavrinLogger.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "TavrinKit/detail/DiagnosticsRecorderBridge.hpp"
#include "TavrinKit/detail/KitSystemLog.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsLocked.hpp"

namespace tavrin::kit {
namespace {

namespace fd = platform::foundation;
using diagnostics::TavrinDiagnosticsErrorSeverity;
using diagnostics::TavrinDiagnosticsLocked;

constexpr std::array<std::string_view, 4> streamIDMarkers{"stream=", "streamid=", "streamid:", "stream "};

bool isTokenSeparator(unsigned char c) { return c == ',' || c == ';' || c == ' ' || (c >= '\t' && c <= '\r'); }

std::string normalized(std::string_view text) {
  std::string result = fd::lowercased(fd::trimmingWhitespaceAndNewlines(text));
  std::erase_if(result, [](char c) { return c == '_' || c == '-'; });
  return result;
}

TavrinDiagnosticsLocked<std::shared_ptr<TavrinLogger::WeakStreamLogSink>>& streamLogSinkBox() {
  static TavrinDiagnosticsLocked<std::shared_ptr<TavrinLogger::WeakStreamLogSink>> box(
      std::make_shared<TavrinLogger::WeakStreamLogSink>());
  return box;
}

}  // namespace

std::vector<std::string> TavrinLogger::environmentTokens(std::optional<std::string_view> environmentValue) {
  std::vector<std::string> tokens;
  if (!environmentValue) return tokens;
  const std::string_view value = *environmentValue;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = start;
    while (end < value.size() && !isTokenSeparator(static_cast<unsigned char>(value[end]))) ++end;
    if (end > start) {
      auto token = normalized(value.substr(start, end - start));
      if (!token.empty()) tokens.push_back(std::move(token));
    }
    start = end + 1;
  }
  return tokens;
}

std::optional<TavrinLogger::Category> TavrinLogger::category(std::string_view token) {
  for (auto candidate : diagnostics::allCases()) {
    if (normalized(diagnostics::rawValue(candidate)) == token) return candidate;
  }
  return std::nullopt;
}

std::unordered_set<TavrinLogger::Category> TavrinLogger::categories(std::optional<std::string_view> environmentValue) {
  if (!environmentValue) {
    return {Category::host, Category::client, Category::appState, Category::stream, Category::decoder,
            Category::renderer};
  }
  const auto tokens = environmentTokens(environmentValue);
  if (tokens.empty() || std::find(tokens.begin(), tokens.end(), "none") != tokens.end()) return {};
  if (std::find(tokens.begin(), tokens.end(), "all") != tokens.end()) {
    return {diagnostics::allCases().begin(), diagnostics::allCases().end()};
  }
  std::unordered_set<Category> selected;
  for (const auto& token : tokens) {
    if (auto named = category(token)) selected.insert(*named);
  }
  return selected;
}

const std::unordered_set<TavrinLogger::Category>& TavrinLogger::enabledCategories() {
  // Never destroyed: tasks still running on the loops at exit may log.
  static const auto* enabled = [] {
    const auto value = fd::environmentValue("TAVRIN_LOG");
    return new std::unordered_set<Category>(categories(value ? std::optional<std::string_view>(*value) : std::nullopt));
  }();
  return *enabled;
}

bool TavrinLogger::isEnabled(Category category) { return enabledCategories().contains(category); }

std::string TavrinLogger::errorSummary(const ErrorMetadata& error) {
  return "type=" + error.typeName + " domain=" + error.domain + " code=" + std::to_string(error.code);
}

std::string TavrinLogger::resolvedMessage(const std::optional<std::string>& message, const ErrorMetadata& error) {
  if (message && !fd::trimmingWhitespaceAndNewlines(*message).empty()) return *message;
  return errorSummary(error);
}

std::string TavrinLogger::formattedLine(std::string_view message, std::string_view fileID, std::uint64_t line,
                                        std::string_view function) {
  std::string text;
  text.reserve(fileID.size() + function.size() + message.size() + 26);
  text += '[';
  text += fileID;
  text += ':';
  text += std::to_string(line);
  text += ' ';
  text += function;
  text += "] ";
  text += message;
  return text;
}

std::vector<std::uint16_t> TavrinLogger::streamIdentifiers(std::string_view message) {
  const std::string lower = fd::lowercased(message);
  std::set<std::uint16_t> found;
  for (const auto marker : streamIDMarkers) {
    std::size_t position = lower.find(marker);
    while (position != std::string::npos) {
      std::size_t digit = position + marker.size();
      std::uint32_t value = 0;
      std::size_t length = 0;
      bool tooLarge = false;
      while (digit < lower.size() && lower[digit] >= '0' && lower[digit] <= '9') {
        if (!tooLarge) {
          value = value * 10 + static_cast<std::uint32_t>(lower[digit] - '0');
          if (value > 65535) tooLarge = true;
        }
        ++digit;
        ++length;
      }
      if (length > 0 && !tooLarge) found.insert(static_cast<std::uint16_t>(value));
      position = lower.find(marker, position + marker.size());
    }
  }
  return {found.begin(), found.end()};
}

bool TavrinLogger::startsNewStreamLog(std::string_view message) {
  const std::string lower = fd::lowercased(message);
  return lower.find("event=stream_boundary") != std::string::npos && lower.find("phase=start") != std::string::npos;
}

void TavrinLogger::setStreamLogSink(const std::shared_ptr<StreamLogSink>& sink) {
  auto holder = std::make_shared<WeakStreamLogSink>();
  holder->sink = sink;
  streamLogSinkBox().withLock([&](std::shared_ptr<WeakStreamLogSink>& slot) { slot = std::move(holder); });
}

void TavrinLogger::emit(Category category, Level level, std::string message, std::string_view fileID,
                        std::uint64_t line, std::string_view function, std::optional<ErrorMetadata> error,
                        std::optional<std::uint16_t> streamID) {
  if (streamID) {
    const std::string tag = "stream=" + std::to_string(*streamID);
    if (message.find(tag) == std::string::npos) message = tag + " " + message;
  }
  const std::string text = formattedLine(message, fileID, line, function);

  detail::KitSystemLog::write(category, level, text);

  const auto date = fd::Date::now();
  const std::string file(fileID);
  const std::string functionName(function);
  detail::recordLog({date, category, level, text, file, line, functionName});

  auto streams = streamIdentifiers(message);
  if (streamID && std::find(streams.begin(), streams.end(), *streamID) == streams.end()) {
    streams.insert(std::upper_bound(streams.begin(), streams.end(), *streamID), *streamID);
  }
  if (!streams.empty()) {
    auto holder = streamLogSinkBox().withLock([](std::shared_ptr<WeakStreamLogSink>& slot) { return slot; });
    if (auto sink = holder ? holder->sink.lock() : nullptr) {
      const bool starts = startsNewStreamLog(message);
      for (auto id : streams) {
        try {
          sink->record({date, id, category, level, text, file, line, functionName, starts});
        } catch (...) {
          // A failing sink costs its own event only.
        }
      }
    }
  }

  if (level == Level::error || level == Level::fault) {
    detail::recordLoggerError({date, category,
                               level == Level::fault ? TavrinDiagnosticsErrorSeverity::fault
                                                     : TavrinDiagnosticsErrorSeverity::error,
                               text, file, line, functionName, std::move(error)});
  }
}

void TavrinLogger::emitIfEnabled(Category category, std::string message, std::string_view fileID,
                                 std::uint64_t line, std::string_view function) {
  if (!isEnabled(category)) return;
  emit(category, Level::info, std::move(message), fileID, line, function, std::nullopt, std::nullopt);
}

void TavrinLogger::error(Category category, const std::exception& error, const std::optional<std::string>& message,
                         std::string_view fileID, std::uint64_t line, std::string_view function) {
  auto metadata = ErrorMetadata::fromError(error);
  auto text = resolvedMessage(message, metadata);
  emit(category, Level::error, std::move(text), fileID, line, function, std::move(metadata), std::nullopt);
}

void TavrinLogger::error(Category category, const std::exception_ptr& error, const std::optional<std::string>& message,
                         std::string_view fileID, std::uint64_t line, std::string_view function) {
  auto metadata = ErrorMetadata::fromError(error);
  auto text = resolvedMessage(message, metadata);
  emit(category, Level::error, std::move(text), fileID, line, function, std::move(metadata), std::nullopt);
}

void TavrinLogger::fault(Category category, const std::exception& error, const std::optional<std::string>& message,
                         std::string_view fileID, std::uint64_t line, std::string_view function) {
  auto metadata = ErrorMetadata::fromError(error);
  auto text = resolvedMessage(message, metadata);
  emit(category, Level::fault, std::move(text), fileID, line, function, std::move(metadata), std::nullopt);
}

void TavrinLogger::fault(Category category, const std::exception_ptr& error, const std::optional<std::string>& message,
                         std::string_view fileID, std::uint64_t line, std::string_view function) {
  auto metadata = ErrorMetadata::fromError(error);
  auto text = resolvedMessage(message, metadata);
  emit(category, Level::fault, std::move(text), fileID, line, function, std::move(metadata), std::nullopt);
}

const platform::log::SignpostLog& TavrinLogger::signpostLog(Category category) {
  static const std::vector<platform::log::SignpostLog> logs = [] {
    std::vector<platform::log::SignpostLog> made;
    for (auto candidate : diagnostics::allCases()) made.emplace_back("com.tavrin", std::string(diagnostics::rawValue(candidate)));
    return made;
  }();
  return logs[static_cast<std::size_t>(category)];
}

std::string TavrinLogger::signpostText(std::string_view message, std::string_view fileID, std::uint64_t line,
                                       std::string_view function) {
  // The line's call-site prefix without the blank that an empty message would leave.
  std::string text = formattedLine(message, fileID, line, function);
  if (message.empty()) text.pop_back();
  return text;
}

void TavrinLogger::emitSignpost(Category category, platform::log::SignpostType type, platform::log::SignpostName name,
                                platform::log::SignpostID id, const std::string& text) {
  signpostLog(category).emit(type, name, id, text);
}

}  // namespace tavrin::kit
