// One fixed encrypted session for the fuzzers: both ends' security
// contexts, derived from fixed keys and hellos so that runs repeat.
#pragma once

#include <cstdint>
#include <string>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "Quarn/session-records/QuarnSessionHello.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn::fuzzing {

namespace fd = platform::foundation;
namespace crypto = platform::crypto;

inline crypto::P256PrivateKey fixedKey(std::uint8_t seed) {
  fd::Bytes raw(crypto::P256PrivateKey::rawByteCount, 0);
  raw[0] = 0x11;
  raw.back() = seed;
  return crypto::P256PrivateKey::fromRawRepresentation(raw);
}

inline QuarnSessionHello fixedHello(const char* name, std::uint8_t seed, const crypto::P256PrivateKey& ephemeral) {
  auto publicKey = fixedKey(seed).publicKey().x963Representation();
  QuarnSessionHello::Identity block{QuarnIdentitySigning::keyID(publicKey), publicKey,
                                    ephemeral.publicKey().x963Representation(), 1'700'000'000'000,
                                    std::string("nonce-") + name, fd::Bytes{0x30, 0x00}};
  const auto deviceID = *fd::UUID::parse(seed == 1 ? "6F9619FF-8B86-D011-B42D-00C04FC964FF"
                                                   : "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  QuarnPeerAdvertisement advertisement(3, deviceID, block.keyID, DeviceType::mac);
  return QuarnSessionHello(deviceID, name, DeviceType::mac, 3, advertisement, {"quarn.session-security.v2"},
                           std::nullopt, block);
}

struct Session {
  crypto::P256PrivateKey initiatorKey = fixedKey(3);
  crypto::P256PrivateKey receiverKey = fixedKey(4);
  QuarnSessionHello initiatorHello = fixedHello("initiator", 1, initiatorKey);
  QuarnSessionHello receiverHello = fixedHello("receiver", 2, receiverKey);
  QuarnSessionSecurityContext sender{QuarnSessionRole::initiator, initiatorHello, receiverHello, initiatorKey,
                                     QuarnSessionCipherMode::sequencedV2};
  QuarnSessionSecurityContext receiver{QuarnSessionRole::receiver, receiverHello, initiatorHello, receiverKey,
                                       QuarnSessionCipherMode::sequencedV2};
};

/// Fills every receive window of the session to its bound, as a long run
/// does. An input then leaves a window's storage as large as it found it (a
/// number in, the oldest out), so its allocations and frees balance; while
/// windows still grow, libFuzzer takes every sealing input for a possible
/// leak, runs it twice and scans the heap, which slows the first thousand
/// suspects several-fold before it gives up checking for leaks at all.
inline void fillReceiveWindows(const Session& session) {
  const fd::Bytes plaintext{0};
  for (auto trafficClass : {QuarnSessionTrafficClass::control, QuarnSessionTrafficClass::data,
                            QuarnSessionTrafficClass::priorityInput, QuarnSessionTrafficClass::keyConfirmation}) {
    for (std::uint64_t count = 0; count < QuarnSessionCipherState::receiveWindowSize; ++count) {
      const auto record = session.sender.seal(plaintext, trafficClass);
      for (auto lane : {QuarnSessionReceiveLane::reliable, QuarnSessionReceiveLane::unreliable}) {
        (void)session.receiver.open(record, trafficClass, lane);
      }
    }
  }
}

inline Session& session() {
  static Session shared = [] {
    Session made;
    fillReceiveWindows(made);
    return made;
  }();
  return shared;
}

}  // namespace quarn::fuzzing
