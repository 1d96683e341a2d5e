// The product's words for a direct connection's transport, the kind of
// network path a direct transport listens on, and a datagram transport's
// traffic class. Each travels in JSON as its raw text, the case name.
#pragma once

#include "platform/foundation/RawValues.hpp"

namespace tavrin::connectivity {

enum class TavrinTransportKind { tcp, quic, udp };
PLATFORM_RAW_VALUES(TavrinTransportKind, {TavrinTransportKind::tcp, "tcp"}, {TavrinTransportKind::quic, "quic"},
                    {TavrinTransportKind::udp, "udp"})

enum class TavrinDirectPathKind { wired, wifi, proximityWireless, other };
PLATFORM_RAW_VALUES(TavrinDirectPathKind, {TavrinDirectPathKind::wired, "wired"}, {TavrinDirectPathKind::wifi, "wifi"},
                    {TavrinDirectPathKind::proximityWireless, "proximityWireless"},
                    {TavrinDirectPathKind::other, "other"})

enum class TavrinDatagramServiceClass {
  bestEffort,
  background,
  interactiveVideo,
  interactiveVoice,
  responsiveData,
  signaling,
};
PLATFORM_RAW_VALUES(TavrinDatagramServiceClass, {TavrinDatagramServiceClass::bestEffort, "bestEffort"},
                    {TavrinDatagramServiceClass::background, "background"},
                    {TavrinDatagramServiceClass::interactiveVideo, "interactiveVideo"},
                    {TavrinDatagramServiceClass::interactiveVoice, "interactiveVoice"},
                    {TavrinDatagramServiceClass::responsiveData, "responsiveData"},
                    {TavrinDatagramServiceClass::signaling, "signaling"})

}  // namespace tavrin::connectivity
