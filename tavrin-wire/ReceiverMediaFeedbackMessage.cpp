#include "tavrin-wire/ReceiverMediaFeedbackMessage.hpp"

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Unicode.hpp"
#include "platform/foundation/Utf8.hpp"

#include <algorithm>


namespace tavrin::wire {

using platform::foundation::Json;

namespace {

constexpr std::string_view kFieldNames[] = {TAVRIN_WIRE_RECEIVER_MEDIA_FEEDBACK_FIELDS(TAVRIN_WIRE_FIELD_KEY)};

// A value that is not >= 0 (negative or NaN) becomes 0; positive infinity stays.
double nonNegativeTime(double v) { return v >= 0 ? v : 0; }

// The normalisation steps, one per kind of the field table.
template <typename T>
void normalize_none(T&) {}
void normalize_nonNegative(double& v) { v = nonNegativeTime(v); }
void normalize_nonNegative(std::int64_t& v) { v = std::max<std::int64_t>(0, v); }
template <typename T>
void normalize_nonNegative(std::optional<T>& v) {
  if (v) normalize_nonNegative(*v);
}
void normalize_frameRate(std::int64_t& v) { v = std::clamp<std::int64_t>(v, 1, 240); }
template <typename T>
void keepLast(std::vector<T>& list, std::size_t count) {
  if (list.size() > count) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(count));
}
template <typename T>
void normalize_last256(std::vector<T>& list) { keepLast(list, ReceiverMediaFeedbackMessage::maximumAckRanges); }
template <typename T>
void normalize_last128(std::vector<T>& list) { keepLast(list, ReceiverMediaFeedbackMessage::maximumPFrameTimingSamples); }
template <typename T>
void normalize_last16(std::vector<T>& list) { keepLast(list, ReceiverMediaFeedbackMessage::maximumReliabilityCauses); }
void normalize_last96InTileAckOrder(std::vector<MosaicTileAck>& list) {
  keepLast(list, ReceiverMediaFeedbackMessage::maximumMosaicTileAcks);
  std::stable_sort(list.begin(), list.end(), precedesInTileAckOrder);
}

void normalize(ReceiverMediaFeedbackMessage::Fields& f) {
#define NORMALIZE(kind, name, Type, missing, norm) normalize_##norm(f.name);
  TAVRIN_WIRE_RECEIVER_MEDIA_FEEDBACK_FIELDS(NORMALIZE)
#undef NORMALIZE
  if (f.recoveryState == TavrinMediaFeedbackRecoveryState::idle) f.recoveryCause = TavrinMediaFeedbackRecoveryCause::none;
}

// The text that tile acknowledgement order compares: the canonical (NFC) form,
// whose UTF-8 bytes sort in code-point order. Text that is not UTF-8 is
// compared as it is.
std::string canonicalText(const std::string& text) {
  if (!platform::foundation::isValidUtf8(text)) return text;
  return platform::foundation::normalizedNFC(text);
}

}  // namespace

// ---- Records ------------------------------------------------------------------

Json MediaFeedbackFrameRange::toJson() const {
  Json json = Json::object();
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), startFrame)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), endFrame)
  return json;
}

MediaFeedbackFrameRange MediaFeedbackFrameRange::fromJson(const Json& json) {
  detail::requireObject(json, "ackRanges");
  MediaFeedbackFrameRange r;
  TAVRIN_WIRE_FIELD_DECODE_REQ(r, startFrame, std::uint32_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(r, endFrame, std::uint32_t, )
  return r;
}

ReceiverFrameTimingSample::ReceiverFrameTimingSample(std::uint32_t frameNumber, double packetSpanMs,
                                                     double completionGapMs, double completionAgeAtFeedbackMs,
                                                     double firstPacketGapMs)
    : frameNumber_(frameNumber),
      packetSpanMs_(nonNegativeTime(packetSpanMs)),
      completionGapMs_(nonNegativeTime(completionGapMs)),
      completionAgeAtFeedbackMs_(nonNegativeTime(completionAgeAtFeedbackMs)),
      firstPacketGapMs_(nonNegativeTime(firstPacketGapMs)) {}

Json ReceiverFrameTimingSample::toJson() const {
  Json json = Json::object();
  json["frameNumber"] = frameNumber_;
  json["packetSpanMs"] = detail::encodeField(packetSpanMs_, "packetSpanMs");
  json["completionGapMs"] = detail::encodeField(completionGapMs_, "completionGapMs");
  json["completionAgeAtFeedbackMs"] = detail::encodeField(completionAgeAtFeedbackMs_, "completionAgeAtFeedbackMs");
  json["firstPacketGapMs"] = detail::encodeField(firstPacketGapMs_, "firstPacketGapMs");
  return json;
}

ReceiverFrameTimingSample ReceiverFrameTimingSample::fromJson(const Json& json) {
  detail::requireObject(json, "pFrameTimingSamples");
  namespace pf = platform::foundation;
  ReceiverFrameTimingSample s;
  s.frameNumber_ = detail::decodeField<std::uint32_t>(pf::requireMember(json, "frameNumber"), "frameNumber");
  s.packetSpanMs_ = pf::requireDouble(json, "packetSpanMs");
  s.completionGapMs_ = pf::requireDouble(json, "completionGapMs");
  s.completionAgeAtFeedbackMs_ = pf::requireDouble(json, "completionAgeAtFeedbackMs");
  s.firstPacketGapMs_ = pf::requireDouble(json, "firstPacketGapMs");
  return s;
}

Json MosaicTileAck::toJson() const {
  Json json = Json::object();
  TAVRIN_WIRE_FIELD_ENCODE_OPT((*this), laneID)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), tilePlanEpoch)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), mediaUnitIndex)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), tileID)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), codecUnitFingerprint)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), retainedVersion)
  return json;
}

MosaicTileAck MosaicTileAck::fromJson(const Json& json) {
  detail::requireObject(json, "mosaicTileAcks");
  MosaicTileAck a;
  TAVRIN_WIRE_FIELD_DECODE_OPT(a, laneID, std::string, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(a, tilePlanEpoch, std::uint32_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(a, mediaUnitIndex, std::uint16_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(a, tileID, std::string, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(a, codecUnitFingerprint, std::uint32_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(a, retainedVersion, std::uint32_t, )
  return a;
}

bool precedesInTileAckOrder(const MosaicTileAck& a, const MosaicTileAck& b) {
  const std::string laneA = canonicalText(a.laneID.value_or(""));
  const std::string laneB = canonicalText(b.laneID.value_or(""));
  if (laneA != laneB) return laneA < laneB;
  if (a.tilePlanEpoch != b.tilePlanEpoch) return a.tilePlanEpoch < b.tilePlanEpoch;
  if (a.mediaUnitIndex != b.mediaUnitIndex) return a.mediaUnitIndex < b.mediaUnitIndex;
  return canonicalText(a.tileID) < canonicalText(b.tileID);
}

// ---- The message -------------------------------------------------------------

ReceiverMediaFeedbackMessage::ReceiverMediaFeedbackMessage(Fields fields) : fields_(std::move(fields)) {
  normalize(fields_);
}

std::span<const std::string_view> ReceiverMediaFeedbackMessage::fieldNames() { return kFieldNames; }

Json ReceiverMediaFeedbackMessage::toJson() const {
  Json json = Json::object();
  const Fields& source = fields_;
  TAVRIN_WIRE_RECEIVER_MEDIA_FEEDBACK_FIELDS(TAVRIN_WIRE_FIELD_ENCODE)
  return json;
}

ReceiverMediaFeedbackMessage ReceiverMediaFeedbackMessage::fromJson(const Json& json) {
  detail::requireObject(json, "ReceiverMediaFeedbackMessage");
  Fields target;
  TAVRIN_WIRE_RECEIVER_MEDIA_FEEDBACK_FIELDS(TAVRIN_WIRE_FIELD_DECODE)
  return ReceiverMediaFeedbackMessage(std::move(target));
}

}  // namespace tavrin::wire
