// Reads arbitrary text as a capability value. A value that decodes writes
// JSON that decodes to an equal value; negotiation is commutative, idempotent
// and never grows a set; the send family, when one is chosen, is one both
// sides list.
// links: fuzz_tavrin_wire
// fuzz-options: -max_len=1048576 -timeout=2
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"

using namespace tavrin::wire;
namespace pf = platform::foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TavrinRuntimeCapabilities caps;
  try {
    caps = TavrinRuntimeCapabilities::fromJson(pf::parseJson(pf::ByteView(data, size)));
  } catch (const pf::JsonDecodingError&) {
    return 0;
  }
  if (TavrinRuntimeCapabilities::fromJson(pf::parseJson(pf::encodeJson(caps.toJson()))) != caps) std::abort();
  const auto host = TavrinRuntimeCapabilities::currentCombined();
  const auto both = caps.negotiated(host);
  if (both != host.negotiated(caps) || both.negotiated(both) != both || caps.negotiated(caps) != caps) std::abort();
  if (both.controlFeatures().size() > caps.controlFeatures().size()) std::abort();
  const std::vector order{TavrinMediaPacketFamily::mosaicMediaUnit(), TavrinMediaPacketFamily::fixedHeaderFullFrame()};
  for (auto topology : {TavrinMediaTopologyKind::singleUnit, TavrinMediaTopologyKind::mosaic}) {
    const TavrinRuntimeCapabilities* peers[] = {&caps, &host};
    for (const auto* peer : peers) {
      auto family = host.selectedMediaPacketFamilyForSend(*peer, topology, {}, order);
      if (family && !(peer->mediaPacketFamilies().contains(*family) && host.mediaPacketFamilies().contains(*family)))
        std::abort();
    }
    (void)caps.selectedMediaPacketFamilyForSend(std::nullopt, topology, caps.controlFeatures(), order);
  }
  (void)caps.supportsFeatureEnvelope(TavrinControlFeature::wakeProxy());
  return 0;
}
