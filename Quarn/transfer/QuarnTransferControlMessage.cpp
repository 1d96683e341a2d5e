#include "Quarn/transfer/QuarnTransferControlMessage.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;

pf::Bytes encodeQuarnTransferControlMessage(const QuarnTransferControlMessage& message) {
  pf::Json j = pf::Json::object();
  j["kind"] = pf::rawValueJson(message.kind);
  if (message.transferID) j["transferID"] = pf::jsonUUID(*message.transferID);
  if (message.offer) j["offer"] = toJson(*message.offer);
  pf::putOptional(j, "resumeOffset", message.resumeOffset);
  pf::putOptional(j, "sha256Hex", message.sha256Hex);
  return pf::encodeJsonBytes(j, {.sortedKeys = false, .escapeSlashes = true});
}

QuarnTransferControlMessage decodeQuarnTransferControlMessage(pf::ByteView payload) {
  const pf::Json j = pf::parseJson(payload);
  if (!j.is_object()) throw pf::JsonDecodingError("Expected a JSON object for a transfer control message.");
  QuarnTransferControlMessage message;
  message.kind = pf::requireEnum<QuarnTransferControlMessageKind>(j, "kind");
  message.transferID = pf::optionalUUID(j, "transferID");
  message.offer = pf::optionalRecord(j, "offer", quarnTransferOfferFromJson);
  message.resumeOffset = pf::optionalInteger<std::uint64_t>(j, "resumeOffset");
  message.sha256Hex = pf::optionalString(j, "sha256Hex");
  return message;
}

}  // namespace quarn
