// What tests of nodes need of a peer: a trust provider that trusts exactly
// the keys it was given, an echo of the first stream a peer opens, and a
// round trip over a new stream.
#pragma once

#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/security/QuarnTrustProvider.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"

namespace quarn::testing {

/// Trusts exactly the keys it was given.
class KeyTrustProvider final : public QuarnTrustProvider {
 public:
  explicit KeyTrustProvider(std::set<std::string> keyIDs) : keyIDs_(std::move(keyIDs)) {}
  boost::asio::awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity identity) override {
    const bool known = identity.identityKeyID && keyIDs_.contains(*identity.identityKeyID);
    co_return known ? QuarnTrustDecision::trusted() : QuarnTrustDecision::denied();
  }
  boost::asio::awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  boost::asio::awaitable<void> revokeTrust(platform::foundation::UUID) override { co_return; }

 private:
  std::set<std::string> keyIDs_;
};

/// Reads one payload of the first stream the peer opens and sends it back.
inline boost::asio::awaitable<void> echoFirstStream(std::shared_ptr<QuarnAuthenticatedSession> session) {
  // The buffered stream: the peer may open its stream before this runs.
  auto incoming = session->incomingStreams();
  auto stream = co_await incoming.next();
  if (!stream || !*stream) co_return;
  auto bytes = (*stream)->incomingBytes();
  auto payload = co_await bytes.next();
  if (payload) co_await (*stream)->send(*payload);
}

/// Opens a stream, sends a text and awaits its echo.
inline boost::asio::awaitable<std::string> roundTrip(std::shared_ptr<QuarnAuthenticatedSession> session,
                                                     std::string text) {
  const std::optional<std::string> label = "echo";
  auto stream = co_await session->openStream(label);
  const platform::foundation::Bytes bytesOut(text.begin(), text.end());
  co_await stream->send(bytesOut);
  auto bytes = stream->incomingBytes();
  auto payload = co_await bytes.next();
  co_return payload ? std::string(payload->begin(), payload->end()) : std::string();
}

}  // namespace quarn::testing
