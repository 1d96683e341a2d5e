// Feeds arbitrary bodies to the signalling replies' readers: presence,
// heartbeat, check-client and the error fields. The first byte picks the
// reader. None may crash; the heartbeat reader never throws, and the
// strict readers throw only their two documented errors. Every candidate
// read back must be one of the three transports, and a presence that
// accepts connections must list a candidate.
// links: fuzz_Quarn
#include <cstdint>
#include <cstdlib>

#include "Quarn/connectivity/QuarnRemoteSignalingRecords.hpp"
#include "Quarn/foundation/QuarnRemoteSignalingError.hpp"
#include "platform/foundation/Json.hpp"

namespace {

void checkCandidates(const std::vector<quarn::QuarnRemoteCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    const auto text = quarn::rawValue(candidate.transport);
    if (text != "tcp" && text != "udp" && text != "quic") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const platform::foundation::ByteView body(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      try {
        auto presence = quarn::readRemotePresence(body);
        if (presence.acceptingConnections && presence.peerCandidates.empty()) std::abort();
        checkCandidates(presence.peerCandidates);
        checkCandidates(presence.clientCandidates);
      } catch (const quarn::QuarnRemoteSignalingError&) {
      } catch (const platform::foundation::JsonDecodingError&) {
      }
      break;
    case 1: checkCandidates(quarn::readHeartbeatClientCandidates(body)); break;
    case 2: try { checkCandidates(quarn::readCheckClientCandidates(body));
      } catch (const quarn::QuarnRemoteSignalingError&) {
      } catch (const platform::foundation::JsonDecodingError&) {
      }
      break;
    default: (void)quarn::readErrorFields(body); break;
  }
  return 0;
}
