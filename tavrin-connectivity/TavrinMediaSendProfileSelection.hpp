// Chooses the send profile of a session's video and audio: an AWDL radio path
// gets the proximity profiles, every other path the interactive ones, and on
// an AWDL path video falls back to the single-lane variant when the transport
// does not receive reliable and unreliable traffic independently. The check
// for a stream reports, one line each, a downgraded choice and a choice that
// differs from what the session's live path would give.
//
//   auto video = co_await TavrinMediaSendProfileSelection::mediaSendProfile(*session);
//   auto chosen = co_await TavrinMediaSendProfileSelection::mediaSendProfile(
//       *session, resolvedProfile, streamID, "streamStart", [](const std::string& line) { log(line); });
//
// Nothing is kept: every call reads the session afresh, its path and its
// context in one step on the session's strand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"
#include "tavrin-media/TavrinMediaSendProfile.hpp"

namespace tavrin::connectivity::TavrinMediaSendProfileSelection {

using media::TavrinMediaPathProfile;
using media::TavrinMediaSendProfile;

/// The receive semantics of a transport whose two lanes are independent.
inline constexpr const char* independentReceiveSemantics = "independent-reliable-unreliable";

/// The preferred video profile for a path.
[[nodiscard]] TavrinMediaSendProfile mediaSendProfile(TavrinMediaPathProfile pathProfile);
/// The video profile that a transport with these receive semantics can carry (none counts as independent).
[[nodiscard]] TavrinMediaSendProfile mediaSendProfile(TavrinMediaPathProfile pathProfile,
                                                      const std::optional<std::string>& transportReceiveSemantics);

/// The video and audio profiles for a session's path and context as read together.
[[nodiscard]] TavrinMediaSendProfile liveMediaSendProfile(const quarn::QuarnAuthenticatedSession::PathAndContext& read);
[[nodiscard]] TavrinMediaSendProfile liveAudioSendProfile(const quarn::QuarnAuthenticatedSession::PathAndContext& read);
/// The profile for a stream whose path the caller resolved, with the
/// downgrade and mismatch lines given to `logHostEvent` (not kept).
[[nodiscard]] TavrinMediaSendProfile selectedMediaSendProfile(
    const quarn::QuarnAuthenticatedSession::PathAndContext& read, TavrinMediaPathProfile resolvedMediaPathProfile,
    std::uint16_t streamID, const std::string& phase, const std::function<void(const std::string&)>& logHostEvent);

/// The same on the session's current path and context.
[[nodiscard]] boost::asio::awaitable<TavrinMediaSendProfile> mediaSendProfile(
    quarn::QuarnAuthenticatedSession& session);
[[nodiscard]] boost::asio::awaitable<TavrinMediaSendProfile> audioSendProfile(
    quarn::QuarnAuthenticatedSession& session);
[[nodiscard]] boost::asio::awaitable<TavrinMediaSendProfile> mediaSendProfile(
    quarn::QuarnAuthenticatedSession& session, TavrinMediaPathProfile resolvedMediaPathProfile, std::uint16_t streamID,
    std::string phase, std::function<void(const std::string&)> logHostEvent);

}  // namespace tavrin::connectivity::TavrinMediaSendProfileSelection
