#include "Quarn/node/BonjourAdvertiser.hpp"

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using networking::QuarnTXTRecord;

std::shared_ptr<BonjourAdvertiser> BonjourAdvertiser::make(Parameters parameters) {
  return std::shared_ptr<BonjourAdvertiser>(new BonjourAdvertiser(std::move(parameters)));
}

QuarnTXTRecord BonjourAdvertiser::txtRecord(const QuarnPeerAdvertisement& advertisement) {
  std::vector<QuarnTXTRecord::Entry> entries;
  for (const auto& [key, value] : advertisement.toTXTRecord()) {
    try {
      entries.push_back(QuarnTXTRecord::Entry::fromString(key, value));
    } catch (const networking::QuarnTXTRecordError& error) {
      if (error.errorCase() != networking::QuarnTXTRecordError::Case::itemTooLarge ||
          QuarnPeerAdvertisement::isReservedTXTKey(key))
        throw;
      // An application's item (a catalogue of many hosted applications) must
      // not take the device off the network: it is left out.
      QuarnLogger::error(QuarnLogCategory::discovery(), std::make_exception_ptr(error),
                         "Left TXT item out of the advertisement key=" + key);
    }
  }
  return QuarnTXTRecord(std::move(entries));
}

std::shared_ptr<QuarnDirectTransportListener> BonjourAdvertiser::makeListener(
    const std::shared_ptr<networking::QuarnNetworkBackend>& networkBackend, bool enablePeerToPeer) {
  networking::QuarnNetworkListenerConfiguration configuration(enablePeerToPeer,
                                                              networking::QuarnNetworkServiceClass::interactiveVideo);
  return QuarnDirectListener::make(networkBackend->makeListener(networking::QuarnTransportKind::tcp, configuration));
}

awaitable<std::uint16_t> BonjourAdvertiser::start(std::uint16_t port, ConnectionHandler onConnection) {
  return pc::runOn(strand_, shared_from_this(), &BonjourAdvertiser::runStart, port, std::move(onConnection));
}

awaitable<std::uint16_t> BonjourAdvertiser::runStart(std::uint16_t requestedPort, ConnectionHandler onConnection) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  // A start while a listener is held (even one not ready yet) would leak it.
  if (listener_) throw QuarnError::alreadyAdvertising();
  const auto& serving = parameters_.servingListener;
  auto listener = serving ? serving->listener : makeListener(parameters_.networkBackend, parameters_.enablePeerToPeer);
  listener_ = listener;
  std::exception_ptr failure;
  std::uint16_t port = 0;
  try {
    port = serving ? serving->port : co_await listener->start(requestedPort, onConnection);
    port_ = port;
    const networking::QuarnDNSServiceIdentity identity(parameters_.serviceName, parameters_.serviceType);
    const auto record = txtRecord(parameters_.advertisement);
    const std::optional<std::string> hostName;
    auto registration = parameters_.dnsServiceBackend->makeAdvertiser(identity, hostName, port, record);
    registration_ = registration;
    std::weak_ptr<BonjourAdvertiser> weak = weak_from_this();
    std::weak_ptr<networking::QuarnDNSServiceAdvertiser> weakRegistration = registration;
    registration->setFailureHandler([weak, weakRegistration](networking::QuarnNetworkError error) {
      auto self = weak.lock();
      auto lost = weakRegistration.lock();
      if (self && lost) self->handleRegistrationLost(lost, error);
    });
    co_await registration->start();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A stop() meanwhile has already withdrawn what it found.
    if (listener_ == listener) {
      auto registration = std::exchange(registration_, nullptr);
      listener_ = nullptr;
      port_.reset();
      if (registration) co_await registration->cancel();
    }
    if (!serving) co_await listener->stop();
    std::rethrow_exception(failure);
  }
  if (listener_ != listener) {
    if (!serving) co_await listener->stop();
    throw QuarnError::protocolError("Listener cancelled");
  }
  isAdvertising_ = true;
  if (auto loss = std::exchange(lossBeforeReady_, std::nullopt)) {
    auto lost = registration_;
    handleRegistrationLost(lost, networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::other, *loss));
  }
  QuarnLogger::log(QuarnLogCategory::discovery(), [&] {
    return "Advertising " + parameters_.serviceName + " as " + parameters_.serviceType + " on port " +
           std::to_string(port);
  });
  co_return port;
}

void BonjourAdvertiser::handleRegistrationLost(
    const std::shared_ptr<networking::QuarnDNSServiceAdvertiser>& registration,
    const networking::QuarnNetworkError& error) {
  auto body = [self = shared_from_this(), registration,
               text = fd::describe(std::make_exception_ptr(error))]() -> awaitable<void> {
    // Only the current registration's loss counts; one of a stopped run does not.
    if (self->registration_ != registration) co_return;
    if (!self->isAdvertising_) {
      // Confirmed, but the start has not finished: it reports the loss once it has.
      self->lossBeforeReady_ = text;
      co_return;
    }
    self->isAdvertising_ = false;
    QuarnLogger::log(QuarnLogCategory::discovery(), [&] { return "Advertiser failed: " + text; });
    if (self->parameters_.onFailureAfterReady) self->parameters_.onFailureAfterReady(text);
  };
  pc::spawnDetached(strand_, std::move(body));
}

awaitable<bool> BonjourAdvertiser::isAdvertising() {
  auto body = [](auto self) -> awaitable<bool> { co_return self->isAdvertising_; };
  return pc::runOn(strand_, shared_from_this(), std::move(body));
}

awaitable<void> BonjourAdvertiser::updateAdvertisement(QuarnPeerAdvertisement advertisement) {
  auto body = [](auto self, QuarnPeerAdvertisement advertisement) -> awaitable<void> {
    self->parameters_.advertisement = advertisement;
    if (auto registration = self->registration_) {
      const auto record = txtRecord(advertisement);
      co_await registration->update(record);
    }
  };
  return pc::runOn(strand_, shared_from_this(), std::move(body), std::move(advertisement));
}

awaitable<std::optional<std::uint16_t>> BonjourAdvertiser::port() {
  auto body = [](auto self) -> awaitable<std::optional<std::uint16_t>> { co_return self->port_; };
  return pc::runOn(strand_, shared_from_this(), std::move(body));
}

awaitable<void> BonjourAdvertiser::stop() {
  auto body = [](auto self) -> awaitable<void> {
    auto registration = std::exchange(self->registration_, nullptr);
    auto listener = std::exchange(self->listener_, nullptr);
    self->port_.reset();
    self->isAdvertising_ = false;
    self->lossBeforeReady_.reset();
    if (registration) co_await registration->cancel();
    if (listener && !self->parameters_.servingListener) co_await listener->stop();
  };
  return pc::runOn(strand_, shared_from_this(), std::move(body));
}

}  // namespace quarn
