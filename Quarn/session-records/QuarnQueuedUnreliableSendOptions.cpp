#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "Quarn/session-records/detail/QuarnSessionJson.hpp"

namespace quarn {

namespace fd = platform::foundation;
using Importance = QuarnQueuedUnreliableImportance;

namespace {

struct ImportanceEntry {
  Importance importance;
  std::string_view rawValue;
  std::int64_t queueFullDropPriority;
  std::int64_t sendPriority;
  bool isRealtimeFrameData;
  bool isProtectedRealtimeFrameData;
  bool usesRealtimeDeadlinePacing;
};

constexpr std::array<ImportanceEntry, 5> importanceTable{{
    {Importance::normal, "normal", 2, 1, false, false, false},
    {Importance::realtimeInterFrame, "realtimeInterFrame", 1, 1, true, false, true},
    {Importance::realtimeKeyframe, "realtimeKeyframe", 3, 2, true, true, true},
    {Importance::realtimeRecovery, "realtimeRecovery", 3, 2, true, true, true},
    {Importance::realtimeParity, "realtimeParity", 0, 1, false, false, true},
}};

const ImportanceEntry& entry(Importance importance) { return importanceTable[static_cast<std::size_t>(importance)]; }

std::optional<std::int64_t> clampedFragment(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return std::max<std::int64_t>(*value, 0);
}

}  // namespace

std::string_view rawValue(Importance importance) { return entry(importance).rawValue; }

std::optional<Importance> queuedUnreliableImportanceFromRawValue(std::string_view text) {
  for (const auto& row : importanceTable)
    if (row.rawValue == text) return row.importance;
  return std::nullopt;
}

std::int64_t queueFullDropPriority(Importance importance) { return entry(importance).queueFullDropPriority; }
std::int64_t sendPriority(Importance importance) { return entry(importance).sendPriority; }
bool isRealtimeFrameData(Importance importance) { return entry(importance).isRealtimeFrameData; }
bool isProtectedRealtimeFrameData(Importance importance) { return entry(importance).isProtectedRealtimeFrameData; }
bool usesRealtimeDeadlinePacing(Importance importance) { return entry(importance).usesRealtimeDeadlinePacing; }
bool dropsWithRealtimeFrameDataSibling(Importance importance) { return entry(importance).usesRealtimeDeadlinePacing; }

QuarnQueuedUnreliableSendOptions::QuarnQueuedUnreliableSendOptions(std::optional<double> deadlineUptime,
                                                                   Importance importance,
                                                                   std::optional<std::uint64_t> frameID,
                                                                   std::optional<std::int64_t> fragmentIndex,
                                                                   std::optional<std::int64_t> fragmentCount,
                                                                   std::optional<bool> dropsWhenExpired,
                                                                   std::optional<bool> dropsWhenQueueFull)
    : deadlineUptime(deadlineUptime),
      importance(importance),
      frameID(frameID),
      fragmentIndex(clampedFragment(fragmentIndex)),
      fragmentCount(clampedFragment(fragmentCount)),
      dropsWhenExpired(dropsWhenExpired.value_or(!isProtectedRealtimeFrameData(importance))),
      dropsWhenQueueFull(dropsWhenQueueFull.value_or(!isProtectedRealtimeFrameData(importance))) {}

const QuarnQueuedUnreliableSendOptions& QuarnQueuedUnreliableSendOptions::none() {
  static const QuarnQueuedUnreliableSendOptions options;
  return options;
}

fd::Json QuarnQueuedUnreliableSendOptions::toJson() const {
  fd::Json json = fd::Json::object();
  if (deadlineUptime) json["deadlineUptime"] = detail::finiteJsonNumber(*deadlineUptime, "deadlineUptime");
  json["importance"] = std::string(rawValue(importance));
  fd::putOptional(json, "frameID", frameID);
  fd::putOptional(json, "fragmentIndex", fragmentIndex);
  fd::putOptional(json, "fragmentCount", fragmentCount);
  json["dropsWhenExpired"] = dropsWhenExpired;
  json["dropsWhenQueueFull"] = dropsWhenQueueFull;
  return json;
}

QuarnQueuedUnreliableSendOptions QuarnQueuedUnreliableSendOptions::fromJson(const fd::Json& json) {
  QuarnQueuedUnreliableSendOptions options;
  options.deadlineUptime = fd::optionalDouble(json, "deadlineUptime");
  options.importance = detail::requireRawValue<Importance>(json, "importance", "Importance",
                                                           queuedUnreliableImportanceFromRawValue);
  options.frameID = fd::optionalInteger<std::uint64_t>(json, "frameID");
  options.fragmentIndex = fd::optionalInteger<std::int64_t>(json, "fragmentIndex");
  options.fragmentCount = fd::optionalInteger<std::int64_t>(json, "fragmentCount");
  options.dropsWhenExpired = fd::requireBool(json, "dropsWhenExpired");
  options.dropsWhenQueueFull = fd::requireBool(json, "dropsWhenQueueFull");
  return options;
}

}  // namespace quarn
