#include "Quarn/connectivity/QuarnRemoteSignalingRecords.hpp"

#include "Quarn/foundation/QuarnRemoteSignalingError.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;

namespace {

std::string_view replyText(fd::ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

const fd::Json* signalingMember(const fd::Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

/// A time given as a JSON number of milliseconds since 1970; none for any other value.
std::optional<fd::Date> signalingDate(const fd::Json* member) {
  if (!member || !member->is_number()) return std::nullopt;
  return fd::Date::fromTimeIntervalSince1970(member->get<double>() / 1000.0);
}

/// The primary member when present (whatever its value), else the fallback.
const fd::Json* signalingMemberOr(const fd::Json& object, const char* primary, const char* fallback) {
  if (auto* member = signalingMember(object, primary)) return member;
  return signalingMember(object, fallback);
}

std::optional<std::string> signalingString(const fd::Json& object, const char* key) {
  auto* member = signalingMember(object, key);
  if (member && member->is_string()) return member->get<std::string>();
  return std::nullopt;
}

}  // namespace

QuarnRemoteSignalingConfiguration::QuarnRemoteSignalingConfiguration(
    platform::http::Url baseURL, double requestTimeout, QuarnRemoteSignalingAppAuthentication appAuthentication,
    std::string_view headerPrefix)
    : baseURL(std::move(baseURL)),
      requestTimeout(requestTimeout),
      appAuthentication(std::move(appAuthentication)),
      headerPrefix(fd::lowercased(fd::trimmingWhitespaceAndNewlines(headerPrefix))) {
  if (this->headerPrefix.empty()) this->headerPrefix = defaultHeaderPrefix;
}

const QuarnRemoteSignalingConfiguration& QuarnRemoteSignalingConfiguration::defaultConfiguration() {
  static const QuarnRemoteSignalingConfiguration configuration = [] {
    auto base = platform::http::Url::parse("https://signaling.not-configured.invalid");
    if (!base) base = platform::http::Url::parse("file:///");
    return QuarnRemoteSignalingConfiguration(*base, 5, {"not-configured", "not-configured"}, defaultHeaderPrefix);
  }();
  return configuration;
}

std::optional<QuarnRemoteCandidate> readRemoteCandidate(const fd::Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto transport = object.find("transport");
  auto address = object.find("address");
  auto port = object.find("port");
  if (transport == object.end() || !transport->is_string()) return std::nullopt;
  if (address == object.end() || !address->is_string()) return std::nullopt;
  if (port == object.end() || !port->is_number()) return std::nullopt;
  auto kind = transportKindFromRawValue(transport->get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  try {
    return QuarnRemoteCandidate{*kind, address->get<std::string>(), fd::asInteger<std::uint16_t>(*port, "port")};
  } catch (const fd::JsonDecodingError&) {
    return std::nullopt;
  }
}

bool isArrayOfObjects(const fd::Json* member) {
  if (!member || !member->is_array()) return false;
  for (const auto& element : *member) {
    if (!element.is_object()) return false;
  }
  return true;
}

std::vector<QuarnRemoteCandidate> readRemoteCandidateList(const fd::Json* member) {
  std::vector<QuarnRemoteCandidate> candidates;
  if (!isArrayOfObjects(member)) return candidates;
  for (const auto& element : *member) {
    if (auto candidate = readRemoteCandidate(element)) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

fd::Json writeRemoteCandidateList(const std::vector<QuarnRemoteCandidate>& candidates) {
  fd::Json list = fd::Json::array();
  for (const auto& candidate : candidates) list.push_back(toJson(candidate));
  return list;
}

QuarnRemotePresenceStatus readRemotePresence(fd::ByteView body) {
  const fd::Json reply = fd::parseJson(replyText(body));
  if (!reply.is_object()) throw QuarnRemoteSignalingError::invalidPayload();
  QuarnRemotePresenceStatus presence;
  if (auto* exists = signalingMember(reply, "exists"); exists && exists->is_boolean())
    presence.exists = exists->get<bool>();
  presence.peerCandidates = readRemoteCandidateList(signalingMemberOr(reply, "peerCandidates", "hostCandidates"));
  presence.clientCandidates = readRemoteCandidateList(signalingMember(reply, "clientCandidates"));
  std::optional<bool> accepting;
  if (auto* enabled = signalingMember(reply, "remoteEnabled"); enabled && enabled->is_boolean()) {
    accepting = enabled->get<bool>();
  } else if (auto* flag = signalingMember(reply, "acceptingConnections"); flag && flag->is_boolean()) {
    accepting = flag->get<bool>();
  }
  presence.acceptingConnections = accepting.value_or(false) && !presence.peerCandidates.empty();
  if (auto blob = signalingString(reply, "advertisementBlob")) {
    try {
      if (auto decoded = fd::base64Decode(*blob)) {
        presence.advertisement = QuarnPeerAdvertisement::fromJson(fd::parseJson(replyText(*decoded)));
      }
    } catch (const std::exception&) {
      presence.advertisement.reset();
    }
  }
  presence.lockedToParticipantKeyID = signalingString(reply, "lockedToParticipantKeyID");
  if (!presence.lockedToParticipantKeyID)
    presence.lockedToParticipantKeyID = signalingString(reply, "lockedToClientKeyID");
  presence.expiresAt = signalingDate(signalingMember(reply, "expiresAtMs"));
  presence.lastPeerSeen = signalingDate(signalingMemberOr(reply, "lastPeerSeenMs", "lastHostSeenMs"));
  presence.lastParticipantSeen = signalingDate(signalingMemberOr(reply, "lastParticipantSeenMs", "lastClientSeenMs"));
  return presence;
}

std::vector<QuarnRemoteCandidate> readHeartbeatClientCandidates(fd::ByteView body) {
  try {
    const fd::Json reply = fd::parseJson(replyText(body));
    if (reply.is_object()) return readRemoteCandidateList(signalingMember(reply, "clientCandidates"));
  } catch (const fd::JsonDecodingError&) {
  }
  return {};
}

std::vector<QuarnRemoteCandidate> readCheckClientCandidates(fd::ByteView body) {
  const fd::Json reply = fd::parseJson(replyText(body));
  if (!reply.is_object()) throw QuarnRemoteSignalingError::invalidPayload();
  return readRemoteCandidateList(signalingMember(reply, "clientCandidates"));
}

std::pair<std::optional<std::string>, std::optional<std::string>> readErrorFields(fd::ByteView body) {
  try {
    const fd::Json reply = fd::parseJson(replyText(body));
    if (reply.is_object()) return {signalingString(reply, "error"), signalingString(reply, "detail")};
  } catch (const fd::JsonDecodingError&) {
  }
  return {};
}

QuarnSignalingWebSocketEvent QuarnSignalingWebSocketEvent::clientJoined(std::vector<QuarnRemoteCandidate> candidates) {
  return {Kind::clientJoined, std::move(candidates)};
}
QuarnSignalingWebSocketEvent QuarnSignalingWebSocketEvent::candidatesUpdated(
    std::vector<QuarnRemoteCandidate> candidates) {
  return {Kind::candidatesUpdated, std::move(candidates)};
}
QuarnSignalingWebSocketEvent QuarnSignalingWebSocketEvent::disconnected() { return {Kind::disconnected, {}}; }

std::optional<QuarnSignalingWebSocketEvent> decodeSignalingWebSocketMessage(std::string_view text) {
  fd::Json message;
  try {
    message = fd::parseJson(text);
  } catch (const fd::JsonDecodingError&) {
    return std::nullopt;
  }
  if (!message.is_object()) return std::nullopt;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return std::nullopt;
  const auto& name = type->get_ref<const std::string&>();
  const char* member = nullptr;
  auto kind = QuarnSignalingWebSocketEvent::Kind::clientJoined;
  if (name == "clientJoined") {
    member = "clientCandidates";
  } else if (name == "hostCandidatesUpdated") {
    member = "hostCandidates";
    kind = QuarnSignalingWebSocketEvent::Kind::candidatesUpdated;
  } else {
    return std::nullopt;
  }
  auto list = message.find(member);
  const fd::Json* candidates = list == message.end() ? nullptr : &*list;
  if (!isArrayOfObjects(candidates)) return std::nullopt;
  return QuarnSignalingWebSocketEvent{kind, readRemoteCandidateList(candidates)};
}

}  // namespace quarn
