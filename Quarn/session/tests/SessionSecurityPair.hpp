// Two ends of one encrypted session in a test process: each side's security
// context, derived from real hellos and ephemeral keys, and a loopback frame
// channel standing in for a datagram transport.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"
#include "platform/crypto/P256.hpp"

namespace quarn::sessiontesting {

inline QuarnSessionHello makeUnsignedHello(const char* name, const platform::crypto::P256PrivateKey& ephemeral,
                                           const std::string& nonce) {
  auto identity = platform::crypto::P256PrivateKey::generate();
  auto publicKey = identity.publicKey().x963Representation();
  QuarnSessionHello::Identity block{QuarnIdentitySigning::keyID(publicKey), publicKey,
                                    ephemeral.publicKey().x963Representation(), 1700000000000, nonce,
                                    platform::foundation::Bytes{0x30, 0x00}};
  QuarnPeerAdvertisement advertisement(3, platform::foundation::UUID::random(), block.keyID, DeviceType::mac);
  return QuarnSessionHello(platform::foundation::UUID::random(), name, DeviceType::mac, 3, advertisement,
                           {"quarn.session-security.v2"}, std::nullopt, block);
}

struct SessionSecurityPair {
  platform::crypto::P256PrivateKey initiatorKey = platform::crypto::P256PrivateKey::generate(true);
  platform::crypto::P256PrivateKey receiverKey = platform::crypto::P256PrivateKey::generate(true);
  QuarnSessionHello initiatorHello = makeUnsignedHello("Initiator", initiatorKey, "n-1");
  QuarnSessionHello receiverHello = makeUnsignedHello("Receiver", receiverKey, "n-2");

  QuarnSessionSecurityContext initiator(QuarnSessionCipherMode mode = QuarnSessionCipherMode::sequencedV2) const {
    return QuarnSessionSecurityContext(QuarnSessionRole::initiator, initiatorHello, receiverHello, initiatorKey, mode);
  }
  QuarnSessionSecurityContext receiver(QuarnSessionCipherMode mode = QuarnSessionCipherMode::sequencedV2) const {
    return QuarnSessionSecurityContext(QuarnSessionRole::receiver, receiverHello, initiatorHello, receiverKey, mode);
  }
};

/// Frames pushed by a test, received by a lane; closing it ends the receiver.
/// A receiver whose task is cancelled gives up its wait and leaves the frames
/// for the next one, as a transport's receive does.
class FrameChannel {
 public:
  void push(platform::foundation::Bytes frame) { (void)frames_->append(std::move(frame)); }
  void close() { frames_->finish(false); }
  /// The lane's receive closure; records the length asked for.
  auto receiver() {
    auto frames = frames_;
    auto asked = asked_;
    return [frames, asked](std::size_t maxBytes) -> boost::asio::awaitable<platform::foundation::Bytes> {
      asked->store(maxBytes);
      auto frame = co_await frames->next();
      if (!frame) throw std::runtime_error("channel closed");
      co_return std::move(*frame);
    };
  }
  [[nodiscard]] std::size_t askedMaxBytes() const { return asked_->load(); }
  /// Lane producers currently waiting for a frame.
  [[nodiscard]] std::size_t parkedReceivers() const { return frames_->parkedReaderCount(); }

 private:
  std::shared_ptr<QuarnBoundedIncomingDataBuffer> frames_ =
      std::make_shared<QuarnBoundedIncomingDataBuffer>(1 << 30, 1 << 20, nullptr);
  std::shared_ptr<std::atomic<std::size_t>> asked_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace quarn::sessiontesting
