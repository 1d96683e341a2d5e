#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceAdvertiser.hpp"
#include "platform/foundation/Utf8.hpp"

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/dnssd/DNSSDShim.h"
#include "platform/foundation/Bytes.hpp"

namespace quarn::adapters {

using boost::asio::awaitable;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using platform::concurrency::OneShot;
using platform::concurrency::runOn;

namespace {
QuarnNetworkError cancelledWhileStarting() {
  return {QuarnNetworkErrorCode::cancelled, "DNS-SD advertiser cancelled."};
}
QuarnNetworkError cancelledAdvertiser() { return {QuarnNetworkErrorCode::cancelled, "DNS-SD advertiser is cancelled."}; }

/// NUL-terminated copies of a record's keys and values, as the shim takes them.
struct TXTTexts {
  std::vector<std::string> keys, values;
  std::vector<const char*> keyPointers, valuePointers;
};

TXTTexts txtTexts(const networking::QuarnTXTRecord& record) {
  TXTTexts texts;
  for (const auto& entry : record.entries()) {
    const auto& value = entry.value();
    std::string text = value ? std::string(value->begin(), value->end()) : std::string();
    if (!value || !platform::foundation::isValidUtf8(text) || text.find('\0') != std::string::npos)
      throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
                              "The platform DNS-SD API requires UTF-8 TXT values without NUL bytes.");
    texts.keys.push_back(entry.key());
    texts.values.push_back(std::move(text));
  }
  for (std::size_t i = 0; i < texts.keys.size(); ++i) {
    texts.keyPointers.push_back(texts.keys[i].c_str());
    texts.valuePointers.push_back(texts.values[i].c_str());
  }
  return texts;
}
}  // namespace

QuarnPlatformDNSServiceAdvertiser::QuarnPlatformDNSServiceAdvertiser(networking::QuarnDNSServiceIdentity identity,
                                                                     std::optional<std::string> hostName,
                                                                     std::uint16_t port,
                                                                     networking::QuarnTXTRecord txtRecord)
    : identity_(std::move(identity)),
      hostName_(std::move(hostName)),
      port_(port),
      strand_(platform::concurrency::makeStrand()),
      txtRecord_(std::move(txtRecord)) {}

awaitable<void> QuarnPlatformDNSServiceAdvertiser::acquire() {
  if (!busy_) {
    busy_ = true;
    co_return;
  }
  OneShot<void> turn;
  waiting_.push_back(turn);
  co_await turn.wait();
}

void QuarnPlatformDNSServiceAdvertiser::release() {
  if (waiting_.empty()) {
    busy_ = false;
    return;
  }
  auto next = waiting_.front();
  waiting_.pop_front();
  next.resume();  // the turn passes on; busy stays set
}

void QuarnPlatformDNSServiceAdvertiser::setFailureHandler(FailureHandler handler) {
  std::lock_guard guard(handlerLock_);
  failureHandler_ = std::move(handler);
}

awaitable<void> QuarnPlatformDNSServiceAdvertiser::start() {
  auto body = [](auto self) -> awaitable<void> {
    if (self->nativeAdvertiser_ || self->startContinuation_ || self->isCancelled_)
      throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "DNS-SD advertiser is already active.");
    co_await self->acquire();
    std::exception_ptr failure;
    try {
      if (self->isCancelled_ || self->nativeAdvertiser_)
        throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "DNS-SD advertiser is already active.");
      co_await self->startNativeAdvertiser();
    } catch (...) {
      failure = std::current_exception();
    }
    self->release();
    if (failure) std::rethrow_exception(failure);
  };
  return runOn(strand_, shared_from_this(), std::move(body));
}

awaitable<void> QuarnPlatformDNSServiceAdvertiser::update(networking::QuarnTXTRecord txtRecord) {
  auto body = [](auto self, networking::QuarnTXTRecord txtRecord) -> awaitable<void> {
    if (self->isCancelled_) throw cancelledAdvertiser();
    co_await self->acquire();
    std::exception_ptr failure;
    try {
      if (self->isCancelled_) throw cancelledAdvertiser();
      if (self->lost_) throw *self->lost_;
      auto texts = txtTexts(txtRecord);
      self->txtRecord_ = std::move(txtRecord);
      // Before the start only the record changes; the start publishes it.
      if (self->nativeAdvertiser_) {
        const auto status = quarn_dnssd_advertiser_update_txt(self->nativeAdvertiser_, texts.keyPointers.size(),
                                                              texts.keyPointers.data(), texts.valuePointers.data());
        if (status != 0) throw registrationError(status);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    self->release();
    if (failure) std::rethrow_exception(failure);
  };
  return runOn(strand_, shared_from_this(), std::move(body), std::move(txtRecord));
}

awaitable<void> QuarnPlatformDNSServiceAdvertiser::cancel() {
  auto body = [](auto self) -> awaitable<void> {
    if (self->isCancelled_) co_return;
    self->isCancelled_ = true;
    // Wake a start that waits for its confirmation first; it ends, and its
    // turn passes here.
    self->wakeStartForCancel();
    co_await self->acquire();
    try {
      co_await self->stopNativeAdvertiser();
    } catch (...) {
      // A failed withdrawal changes nothing more here.
    }
    self->release();
  };
  return runOn(strand_, shared_from_this(), std::move(body));
}

void QuarnPlatformDNSServiceAdvertiser::wakeStartForCancel() {
  if (!startContinuation_) return;
  auto continuation = std::move(*startContinuation_);
  startContinuation_.reset();
  continuation.resumeThrowing(cancelledWhileStarting());
}

awaitable<void> QuarnPlatformDNSServiceAdvertiser::startNativeAdvertiser() {
  co_await platform::concurrency::checkCancellation();
  // Heap copies of every key and value, NUL-terminated, alive until the wait ends.
  const auto texts = txtTexts(txtRecord_);
  confirmed_ = false;
  lost_.reset();
  auto box = std::make_shared<QuarnPlatformDNSAdvertiserCallbackBox>();
  box->queue = std::make_shared<QuarnPlatformCallbackQueue>(strand_);
  std::weak_ptr<QuarnPlatformDNSServiceAdvertiser> weak = shared_from_this();
  box->handler = [weak](std::uint32_t status) -> awaitable<void> {
    if (auto advertiser = weak.lock()) co_await advertiser->handleStatus(status);
  };
  // The continuation is in place before the start: the shim may report during it.
  OneShot<void> confirmed;
  startContinuation_ = confirmed;
  std::uint32_t status = 0;
  auto name = identity_.fullyQualifiedName();
  auto* context = new std::shared_ptr<QuarnPlatformDNSAdvertiserCallbackBox>(box);
  nativeAdvertiser_ = quarn_dnssd_advertiser_start(
      name.c_str(), hostName_ ? hostName_->c_str() : nullptr, port_, identity_.interfaceIndex().value_or(0),
      texts.keyPointers.size(), texts.keyPointers.data(), texts.valuePointers.data(), &detail::statusCallback, context,
      &detail::releaseAdvertiserBox, &status);
  if (!nativeAdvertiser_) {
    startContinuation_.reset();
    throw registrationError(status);
  }
  auto onCancel = [weak] {
    auto advertiser = weak.lock();
    if (!advertiser) return;
    auto cancel = [advertiser]() { return advertiser->cancel(); };
    platform::concurrency::spawnDetached(platform::concurrency::poolExecutor(), std::move(cancel));
  };
  co_await confirmed.wait(std::move(onCancel));
  // The copies live until here: the shim may read them until its first report.
  if (isCancelled_) throw cancelledWhileStarting();
}

void QuarnPlatformDNSServiceAdvertiser::releaseNativeAdvertiser() {
  if (!nativeAdvertiser_) return;
  std::uint32_t ignored = 0;
  (void)quarn_dnssd_advertiser_stop(nativeAdvertiser_, &ignored);
  quarn_dnssd_advertiser_release(nativeAdvertiser_);
  nativeAdvertiser_ = nullptr;
}

awaitable<void> QuarnPlatformDNSServiceAdvertiser::handleStatus(std::uint32_t status) {
  if (isStopping_) {
    if (!stopContinuation_) co_return;
    auto continuation = std::move(*stopContinuation_);
    stopContinuation_.reset();
    isStopping_ = false;
    if (status == 0 || status == 995 || status == 1223) {
      continuation.resume();
    } else {
      continuation.resumeThrowing(registrationError(status));
    }
    co_return;
  }
  if (!startContinuation_) {
    // After the confirmation a report means the registration is gone.
    if (status == 0 || !confirmed_ || !nativeAdvertiser_ || isCancelled_ || lost_) co_return;
    lost_ = registrationError(status);
    releaseNativeAdvertiser();
    FailureHandler handler;
    {
      std::lock_guard guard(handlerLock_);
      handler = failureHandler_;
    }
    if (handler) handler(*lost_);
    co_return;
  }
  auto continuation = std::move(*startContinuation_);
  startContinuation_.reset();
  if (status == 0) {
    confirmed_ = true;
    continuation.resume();
    co_return;
  }
  releaseNativeAdvertiser();
  continuation.resumeThrowing(registrationError(status));
}

awaitable<void> QuarnPlatformDNSServiceAdvertiser::stopNativeAdvertiser() {
  if (!nativeAdvertiser_) co_return;
  isStopping_ = true;
  std::uint32_t status = 0;
  auto pending = quarn_dnssd_advertiser_stop(nativeAdvertiser_, &status);
  quarn_dnssd_advertiser_release(nativeAdvertiser_);
  nativeAdvertiser_ = nullptr;
  if (pending != 0) {
    OneShot<void> stopped;
    stopContinuation_ = stopped;
    co_await stopped.wait();
    co_return;
  }
  isStopping_ = false;
  if (status != 0) throw registrationError(status);
}

}  // namespace quarn::adapters
