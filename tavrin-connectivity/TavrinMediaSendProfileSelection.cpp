#include "tavrin-connectivity/TavrinMediaSendProfileSelection.hpp"

#include "tavrin-connectivity/TavrinNetworkPathClassifier.hpp"

namespace tavrin::connectivity::TavrinMediaSendProfileSelection {

namespace {

using media::usesAwdlRadioPolicy;
using quarn::QuarnAuthenticatedSession;

std::optional<TavrinMediaPathProfile> pathProfileOf(const QuarnAuthenticatedSession::PathAndContext& read) {
  if (!read.path) return std::nullopt;
  return TavrinNetworkPathClassifier::classify(*read.path).mediaProfile;
}

std::string profileText(TavrinMediaSendProfile profile) { return std::string(platform::foundation::rawValue(profile)); }

}  // namespace

TavrinMediaSendProfile mediaSendProfile(TavrinMediaPathProfile pathProfile) {
  return usesAwdlRadioPolicy(pathProfile) ? TavrinMediaSendProfile::proximityRealtimeDisplay
                                          : TavrinMediaSendProfile::interactiveMedia;
}

TavrinMediaSendProfile mediaSendProfile(TavrinMediaPathProfile pathProfile,
                                        const std::optional<std::string>& transportReceiveSemantics) {
  if (!usesAwdlRadioPolicy(pathProfile)) return TavrinMediaSendProfile::interactiveMedia;
  if (!transportReceiveSemantics || *transportReceiveSemantics == independentReceiveSemantics)
    return TavrinMediaSendProfile::proximityRealtimeDisplay;
  return TavrinMediaSendProfile::proximityRealtimeDisplaySingleLane;
}

TavrinMediaSendProfile liveMediaSendProfile(const QuarnAuthenticatedSession::PathAndContext& read) {
  const auto pathProfile = pathProfileOf(read);
  if (!pathProfile) return TavrinMediaSendProfile::interactiveMedia;
  if (!read.context) return mediaSendProfile(*pathProfile);
  return mediaSendProfile(*pathProfile, read.context->transportDiagnostics.receiveSemantics);
}

TavrinMediaSendProfile liveAudioSendProfile(const QuarnAuthenticatedSession::PathAndContext& read) {
  const auto pathProfile = pathProfileOf(read);
  return pathProfile && usesAwdlRadioPolicy(*pathProfile) ? TavrinMediaSendProfile::proximityInteractiveAudio
                                                          : TavrinMediaSendProfile::interactiveAudio;
}

TavrinMediaSendProfile selectedMediaSendProfile(const QuarnAuthenticatedSession::PathAndContext& read,
                                                TavrinMediaPathProfile resolvedMediaPathProfile, std::uint16_t streamID,
                                                const std::string& phase,
                                                const std::function<void(const std::string&)>& logHostEvent) {
  const auto preferred = mediaSendProfile(resolvedMediaPathProfile);
  const auto selected =
      read.context ? mediaSendProfile(resolvedMediaPathProfile, read.context->transportDiagnostics.receiveSemantics)
                   : preferred;
  const std::string resolvedText(platform::foundation::rawValue(resolvedMediaPathProfile));
  const std::string head =
      "phase=" + phase + " stream=" + std::to_string(streamID) + " resolvedMediaPath=" + resolvedText;
  if (selected != preferred && logHostEvent) {
    // Only a context makes the two differ.
    const auto& diagnostics = read.context->transportDiagnostics;
    logHostEvent("event=media_send_profile_downgrade " + head + " preferredProfile=" + profileText(preferred) +
                 " selectedProfile=" + profileText(selected) +
                 " transport=" + quarn::rawValue(diagnostics.selectedTransportKind) +
                 " receiveSemantics=" + diagnostics.receiveSemantics);
  }
  const auto live = liveMediaSendProfile(read);
  if (live != selected && logHostEvent) {
    logHostEvent("event=media_send_profile_mismatch " + head + " selectedProfile=" + profileText(selected) +
                 " liveProfile=" + profileText(live));
  }
  return selected;
}

boost::asio::awaitable<TavrinMediaSendProfile> mediaSendProfile(QuarnAuthenticatedSession& session) {
  co_return liveMediaSendProfile(co_await session.pathAndContext());
}

boost::asio::awaitable<TavrinMediaSendProfile> audioSendProfile(QuarnAuthenticatedSession& session) {
  co_return liveAudioSendProfile(co_await session.pathAndContext());
}

boost::asio::awaitable<TavrinMediaSendProfile> mediaSendProfile(QuarnAuthenticatedSession& session,
                                                                TavrinMediaPathProfile resolvedMediaPathProfile,
                                                                std::uint16_t streamID, std::string phase,
                                                                std::function<void(const std::string&)> logHostEvent) {
  const auto read = co_await session.pathAndContext();
  co_return selectedMediaSendProfile(read, resolvedMediaPathProfile, streamID, phase, logHostEvent);
}

}  // namespace tavrin::connectivity::TavrinMediaSendProfileSelection
