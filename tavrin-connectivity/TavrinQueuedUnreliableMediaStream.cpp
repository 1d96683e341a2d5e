#include "tavrin-connectivity/TavrinQueuedUnreliableMediaStream.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::connectivity {

namespace {

namespace pf = platform::foundation;
using quarn::QuarnQueuedUnreliableImportance;
using quarn::QuarnQueuedUnreliableSendProfile;

// The library's enumerations name their cases as the product's do: the texts tie them, not the positions.
QuarnQueuedUnreliableImportance quarnImportance(TavrinQueuedUnreliableImportance importance) {
  return *quarn::queuedUnreliableImportanceFromRawValue(pf::rawValue(importance));
}

// The options as stored, for the JSON form (no clamping, no defaults).
quarn::QuarnQueuedUnreliableSendOptions storedQuarnOptions(const TavrinQueuedUnreliableSendOptions& options) {
  quarn::QuarnQueuedUnreliableSendOptions stored;
  stored.deadlineUptime = options.deadlineUptime;
  stored.importance = quarnImportance(options.importance);
  stored.frameID = options.frameID;
  stored.fragmentIndex = options.fragmentIndex;
  stored.fragmentCount = options.fragmentCount;
  stored.dropsWhenExpired = options.dropsWhenExpired;
  stored.dropsWhenQueueFull = options.dropsWhenQueueFull;
  return stored;
}

std::vector<quarn::QuarnQueuedUnreliableBatchItem> quarnItems(std::vector<TavrinQueuedUnreliableBatchItem> items) {
  std::vector<quarn::QuarnQueuedUnreliableBatchItem> converted;
  converted.reserve(items.size());
  for (auto& item : items)
    converted.push_back({std::move(item.data), item.options.quarnOptions(), std::move(item.onComplete)});
  return converted;
}

}  // namespace

quarn::QuarnQueuedUnreliableSendProfile quarnProfile(TavrinMediaSendProfile profile) {
  return *quarn::queuedUnreliableSendProfileFromRawValue(pf::rawValue(profile));
}

TavrinMediaSendProfile mediaSendProfile(quarn::QuarnQueuedUnreliableSendProfile profile) {
  return *pf::fromRawValue<TavrinMediaSendProfile>(quarn::rawValue(profile));
}

TavrinQueuedUnreliableSendLimits queuedUnreliableRecommendedLimits(TavrinMediaSendProfile profile) {
  return quarn::recommendedLimits(quarnProfile(profile));
}

quarn::QuarnQueuedUnreliableSendOptions TavrinQueuedUnreliableSendOptions::quarnOptions() const {
  return {deadlineUptime,   quarnImportance(importance), frameID, fragmentIndex, fragmentCount,
          dropsWhenExpired, dropsWhenQueueFull};
}

pf::Json TavrinQueuedUnreliableSendOptions::toJson() const { return storedQuarnOptions(*this).toJson(); }

TavrinQueuedUnreliableSendOptions TavrinQueuedUnreliableSendOptions::fromJson(const pf::Json& json) {
  const auto stored = quarn::QuarnQueuedUnreliableSendOptions::fromJson(json);
  const auto importance = pf::fromRawValue<Importance>(quarn::rawValue(stored.importance));
  if (!importance)
    throw pf::JsonDecodingError(pf::invalidRawValueDescription("Importance", quarn::rawValue(stored.importance)));
  return {stored.deadlineUptime,    *importance,          stored.frameID,
          stored.fragmentIndex,     stored.fragmentCount, stored.dropsWhenExpired,
          stored.dropsWhenQueueFull};
}

std::optional<TavrinQueuedUnreliableSendDrop> TavrinQueuedUnreliableSendDrop::fromError(
    const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const quarn::QuarnQueuedUnreliableSendDrop& drop) {
    TavrinQueuedUnreliableSendDrop record;
    record.reason = *pf::fromRawValue<TavrinQueuedUnreliableSendDropReason>(quarn::rawValue(drop.reason()));
    if (drop.profile()) record.profile = mediaSendProfile(*drop.profile());
    record.frameID = drop.frameID();
    record.fragmentIndex = drop.fragmentIndex();
    record.fragmentCount = drop.fragmentCount();
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

pf::Json TavrinQueuedUnreliableSendDrop::toJson() const {
  pf::Json json = pf::Json::object();
  json["reason"] = pf::rawValueJson(reason);
  if (profile) json["profile"] = pf::rawValueJson(*profile);
  pf::putOptional(json, "frameID", frameID);
  pf::putOptional(json, "fragmentIndex", fragmentIndex);
  pf::putOptional(json, "fragmentCount", fragmentCount);
  return json;
}

TavrinQueuedUnreliableSendDrop TavrinQueuedUnreliableSendDrop::fromJson(const pf::Json& json) {
  return {pf::requireEnum<TavrinQueuedUnreliableSendDropReason>(json, "reason"),
          pf::optionalEnum<TavrinMediaSendProfile>(json, "profile"),
          pf::optionalInteger<std::uint64_t>(json, "frameID"), pf::optionalInteger<std::int64_t>(json, "fragmentIndex"),
          pf::optionalInteger<std::int64_t>(json, "fragmentCount")};
}

TavrinQueuedUnreliableSendDiagnostics::TavrinQueuedUnreliableSendDiagnostics(
    const quarn::QuarnQueuedUnreliableSendDiagnostics& q)
    : profile(q.profile ? std::optional(mediaSendProfile(*q.profile)) : std::nullopt),
      pendingPackets(q.pendingPackets),
      outstandingPackets(q.outstandingPackets),
      queuedBytes(q.queuedBytes),
      pendingPacketMax(q.pendingPacketMax),
      outstandingPacketMax(q.outstandingPacketMax),
      queuedBytesMax(q.queuedBytesMax),
      enqueuedCount(q.enqueuedCount),
      sentCount(q.sentCount),
      completedCount(q.completedCount),
      droppedCount(q.droppedCount),
      deadlineDropCount(q.deadlineDropCount),
      queueLimitDropCount(q.queueLimitDropCount),
      supersededDropCount(q.supersededDropCount),
      errorCount(q.errorCount),
      queueDwellP50Ms(q.queueDwellP50Ms),
      queueDwellP95Ms(q.queueDwellP95Ms),
      queueDwellP99Ms(q.queueDwellP99Ms),
      sendGapP50Ms(q.sendGapP50Ms),
      sendGapP95Ms(q.sendGapP95Ms),
      sendGapP99Ms(q.sendGapP99Ms),
      contentProcessedP50Ms(q.contentProcessedP50Ms),
      contentProcessedP95Ms(q.contentProcessedP95Ms),
      contentProcessedP99Ms(q.contentProcessedP99Ms),
      batchPhases(q.batchPhases) {}

quarn::QuarnQueuedUnreliableSendDiagnostics TavrinQueuedUnreliableSendDiagnostics::quarnDiagnostics() const {
  quarn::QuarnQueuedUnreliableSendDiagnostics q;
  if (profile) q.profile = quarnProfile(*profile);
  q.pendingPackets = pendingPackets;
  q.outstandingPackets = outstandingPackets;
  q.queuedBytes = queuedBytes;
  q.pendingPacketMax = pendingPacketMax;
  q.outstandingPacketMax = outstandingPacketMax;
  q.queuedBytesMax = queuedBytesMax;
  q.enqueuedCount = enqueuedCount;
  q.sentCount = sentCount;
  q.completedCount = completedCount;
  q.droppedCount = droppedCount;
  q.deadlineDropCount = deadlineDropCount;
  q.queueLimitDropCount = queueLimitDropCount;
  q.supersededDropCount = supersededDropCount;
  q.errorCount = errorCount;
  q.queueDwellP50Ms = queueDwellP50Ms;
  q.queueDwellP95Ms = queueDwellP95Ms;
  q.queueDwellP99Ms = queueDwellP99Ms;
  q.sendGapP50Ms = sendGapP50Ms;
  q.sendGapP95Ms = sendGapP95Ms;
  q.sendGapP99Ms = sendGapP99Ms;
  q.contentProcessedP50Ms = contentProcessedP50Ms;
  q.contentProcessedP95Ms = contentProcessedP95Ms;
  q.contentProcessedP99Ms = contentProcessedP99Ms;
  q.batchPhases = batchPhases;
  return q;
}

// One JSON form for both records: their keys and rules are the same, and the profile texts too.
pf::Json TavrinQueuedUnreliableSendDiagnostics::toJson() const { return quarnDiagnostics().toJson(); }

TavrinQueuedUnreliableSendDiagnostics TavrinQueuedUnreliableSendDiagnostics::fromJson(const pf::Json& json) {
  return TavrinQueuedUnreliableSendDiagnostics(quarn::QuarnQueuedUnreliableSendDiagnostics::fromJson(json));
}

boost::asio::awaitable<void> TavrinQueuedUnreliableMediaStream::sendUnreliableQueuedBatch(
    std::vector<TavrinQueuedUnreliableBatchItem> items, TavrinMediaSendProfile profile) {
  for (auto& item : items)
    sendUnreliableQueued(std::move(item.data), profile, item.options, std::move(item.onComplete));
  co_return;
}

void TavrinQuarnQueuedUnreliableMediaStream::sendUnreliableQueued(pf::Bytes data, TavrinMediaSendProfile profile,
                                                                  TavrinQueuedUnreliableSendCompletion onComplete) {
  stream_->sendUnreliableQueued(std::move(data), quarnProfile(profile), std::move(onComplete));
}

void TavrinQuarnQueuedUnreliableMediaStream::sendUnreliableQueued(pf::Bytes data, TavrinMediaSendProfile profile,
                                                                  const TavrinQueuedUnreliableSendOptions& options,
                                                                  TavrinQueuedUnreliableSendCompletion onComplete) {
  stream_->sendUnreliableQueued(std::move(data), quarnProfile(profile), options.quarnOptions(), std::move(onComplete));
}

boost::asio::awaitable<void> TavrinQuarnQueuedUnreliableMediaStream::sendUnreliableQueuedBatch(
    std::vector<TavrinQueuedUnreliableBatchItem> items, TavrinMediaSendProfile profile) {
  co_await stream_->sendUnreliableQueuedBatch(quarnItems(std::move(items)), quarnProfile(profile));
}

boost::asio::awaitable<void> TavrinQuarnQueuedUnreliableMediaStream::resetQueuedUnreliableSends(
    TavrinMediaSendProfile profile) {
  co_await stream_->resetQueuedUnreliableSends(quarnProfile(profile));
}

boost::asio::awaitable<std::optional<TavrinQueuedUnreliableSendDiagnostics>>
TavrinQuarnQueuedUnreliableMediaStream::tavrinQueuedUnreliableSendDiagnostics(TavrinMediaSendProfile profile) {
  auto diagnostics = co_await stream_->consumeQueuedUnreliableSendDiagnostics(quarnProfile(profile));
  if (!diagnostics) co_return std::nullopt;
  co_return TavrinQueuedUnreliableSendDiagnostics(*diagnostics);
}

boost::asio::awaitable<void> TavrinQuarnQueuedUnreliableMediaStream::close() { co_await stream_->close(); }

}  // namespace tavrin::connectivity
