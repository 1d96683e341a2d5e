#include "tavrin-connectivity/TavrinMediaSendProfileSelection.hpp"

#include <gtest/gtest.h>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::send_profile_selection_tests {

namespace sel = TavrinMediaSendProfileSelection;
using media::TavrinMediaPathProfile;
using media::TavrinMediaSendProfile;
using Read = quarn::QuarnAuthenticatedSession::PathAndContext;
using testsupport::runAwaitable;

quarn::QuarnSessionNetworkPathSnapshot pathOn(std::vector<std::string> names, bool wifi, bool wired) {
  return {quarn::QuarnSessionNetworkPathStatus::satisfied,
          std::move(names),
          false,
          false,
          true,
          true,
          wifi,
          wired,
          false,
          false,
          false,
          std::nullopt,
          std::nullopt};
}

quarn::QuarnAuthenticatedSessionContext contextWith(std::string receiveSemantics) {
  quarn::QuarnTransportDiagnostics diagnostics;
  diagnostics.selectedTransportKind = quarn::QuarnTransportKind::udp;
  diagnostics.receiveSemantics = std::move(receiveSemantics);
  return {quarn::QuarnPeerIdentity{},
          quarn::QuarnPeerAdvertisement{},
          quarn::QuarnTrustEvaluation{},
          quarn::QuarnTransportKind::udp,
          diagnostics,
          {},
          true};
}

TEST(TavrinMediaSendProfileSelection, ChoosesByPathAndReceiveSemantics) {
  const auto awdl = pathOn({"awdl0"}, true, false);
  const auto wired = pathOn({"en0"}, false, true);
  ASSERT_EQ(sel::liveAudioSendProfile({awdl, std::nullopt}), TavrinMediaSendProfile::proximityInteractiveAudio);
  struct Case {
    const char* name;
    Read read;
    TavrinMediaPathProfile resolved;
    TavrinMediaSendProfile selected;
    std::vector<std::string> lines;
  };
  const std::string head = " phase=start stream=7 resolvedMediaPath=";
  const std::vector<Case> cases{
      {"wired, any transport",
       {wired, contextWith("single-lane")},
       TavrinMediaPathProfile::wired,
       TavrinMediaSendProfile::interactiveMedia,
       {}},
      {"awdl before the handshake",
       {awdl, std::nullopt},
       TavrinMediaPathProfile::awdlRadio,
       TavrinMediaSendProfile::proximityRealtimeDisplay,
       {}},
      {"awdl, independent lanes",
       {awdl, contextWith("independent-reliable-unreliable")},
       TavrinMediaPathProfile::awdlRadio,
       TavrinMediaSendProfile::proximityRealtimeDisplay,
       {}},
      {"awdl, single lane",
       {awdl, contextWith("single-lane")},
       TavrinMediaPathProfile::awdlRadio,
       TavrinMediaSendProfile::proximityRealtimeDisplaySingleLane,
       {"event=media_send_profile_downgrade" + head +
        "awdlRadio preferredProfile=proximityRealtimeDisplay selectedProfile=proximityRealtimeDisplaySingleLane "
        "transport=udp receiveSemantics=single-lane"}},
      {"awdl, semantics in other letters",
       {awdl, contextWith("Independent-Reliable-Unreliable")},
       TavrinMediaPathProfile::awdlRadio,
       TavrinMediaSendProfile::proximityRealtimeDisplaySingleLane,
       {"event=media_send_profile_downgrade" + head +
        "awdlRadio preferredProfile=proximityRealtimeDisplay selectedProfile=proximityRealtimeDisplaySingleLane "
        "transport=udp receiveSemantics=Independent-Reliable-Unreliable"}},
      {"resolved awdl on a wired session",
       {wired, std::nullopt},
       TavrinMediaPathProfile::awdlRadio,
       TavrinMediaSendProfile::proximityRealtimeDisplay,
       {"event=media_send_profile_mismatch" + head +
        "awdlRadio selectedProfile=proximityRealtimeDisplay liveProfile=interactiveMedia"}},
      {"resolved wired on an awdl session",
       {awdl, std::nullopt},
       TavrinMediaPathProfile::localWiFi,
       TavrinMediaSendProfile::interactiveMedia,
       {"event=media_send_profile_mismatch" + head +
        "localWiFi selectedProfile=interactiveMedia liveProfile=proximityRealtimeDisplay"}},
      {"no path",
       {std::nullopt, std::nullopt},
       TavrinMediaPathProfile::unknown,
       TavrinMediaSendProfile::interactiveMedia,
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(sel::selectedMediaSendProfile(c.read, c.resolved, 7, "start",
                                            [&](const std::string& line) { lines.push_back(line); }),
              c.selected)
        << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  EXPECT_EQ(sel::liveMediaSendProfile({}), TavrinMediaSendProfile::interactiveMedia);
  EXPECT_EQ(sel::liveAudioSendProfile({}), TavrinMediaSendProfile::interactiveAudio);
  EXPECT_EQ(sel::liveAudioSendProfile({wired, contextWith("single-lane")}), TavrinMediaSendProfile::interactiveAudio);
}

TEST(TavrinMediaSendProfileSelection, ReadsARealSessionsPathAndContext) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  for (auto kind : {quarn::networking::QuarnTransportKind::tcp, quarn::networking::QuarnTransportKind::udp}) {
    auto pair = quarn::testing::QuarnLoopbackSessionPair::connectReady(backend, kind);
    auto& session = *pair.initiator;
    EXPECT_EQ(runAwaitable(sel::mediaSendProfile(session)), TavrinMediaSendProfile::interactiveMedia);
    EXPECT_EQ(runAwaitable(sel::audioSendProfile(session)), TavrinMediaSendProfile::interactiveAudio);
    const auto read = runAwaitable(session.pathAndContext());
    ASSERT_TRUE(read.context);
    std::vector<std::string> lines;
    const auto chosen = runAwaitable(sel::mediaSendProfile(session, TavrinMediaPathProfile::awdlRadio, 3, "probe",
                                                           [&](const std::string& line) { lines.push_back(line); }));
    const bool independent = read.context->transportDiagnostics.receiveSemantics == sel::independentReceiveSemantics;
    EXPECT_EQ(chosen, independent ? TavrinMediaSendProfile::proximityRealtimeDisplay
                                  : TavrinMediaSendProfile::proximityRealtimeDisplaySingleLane);
    // A downgrade line when the lanes are shared, then the live path's mismatch.
    ASSERT_EQ(lines.size(), independent ? 1u : 2u);
    EXPECT_NE(lines.back().find("event=media_send_profile_mismatch phase=probe stream=3 "), std::string::npos);
    EXPECT_NE(lines.back().find("liveProfile=interactiveMedia"), std::string::npos);
    pair.cancel();
  }
}

}  // namespace tavrin::connectivity::send_profile_selection_tests
