// Reads arbitrary bytes as a session bootstrap request. An undecodable body
// must surface as the malformed-bootstrap rejection; a decoded request must
// write a body that decodes to the same request, and negotiating its versions
// and capabilities with this build's never fails.
// links: fuzz_tavrin_wire
// fuzz-options: -max_len=1048576 -timeout=2
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-wire/TavrinSessionBootstrap.hpp"
#include "tavrin-wire/TavrinWireProtocol.hpp"

using namespace tavrin::wire;
namespace pf = platform::foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ControlMessage message(ControlMessageType::sessionBootstrapRequest, pf::Bytes(data, data + size));
  TavrinSessionBootstrapRequest request;
  try {
    request = TavrinSessionBootstrapRequest::decode(message);
  } catch (const tavrin::TavrinError& error) {
    if (error.kind() != tavrin::TavrinError::Kind::connectionRejected ||
        error.rejection()->reason != tavrin::TavrinConnectionRejection::Reason::malformedBootstrap)
      std::abort();
    return 0;
  }
  const auto again = TavrinSessionBootstrapRequest::decode(ControlMessage::withContent(message.type, request));
  if (pf::encodeJson(again.toJson()) != pf::encodeJson(request.toJson())) std::abort();
  if (again.clientCapabilities != request.clientCapabilities) std::abort();

  const auto version = TavrinWireProtocol::negotiatedVersion(TavrinWireProtocol::currentControlVersion,
                                                             TavrinWireProtocol::minimumControlVersion,
                                                             request.protocolVersion, request.minimumProtocolVersion);
  if (version && (*version > TavrinWireProtocol::currentControlVersion || *version < request.minimumProtocolVersion))
    std::abort();
  if (request.clientCapabilities) {
    const auto host = TavrinRuntimeCapabilities::currentCombined();
    const auto both = host.negotiated(*request.clientCapabilities);
    if (both != request.clientCapabilities->negotiated(host)) std::abort();
    (void)host.selectedMediaPacketFamilyForSend(request.clientCapabilities, TavrinMediaTopologyKind::singleUnit, {},
                                                {TavrinMediaPacketFamily::mosaicMediaUnit(),
                                                 TavrinMediaPacketFamily::fixedHeaderFullFrame()});
  }
  return 0;
}
