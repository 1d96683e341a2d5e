#include "test-support/InMemoryConnection.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/foundation/Error.hpp"

namespace testsupport {

namespace pf = platform::foundation;
namespace pn = platform::network;
using Kind = pn::ConnectionState::Kind;
using boost::asio::awaitable;

namespace {

pn::NetworkError cancelledError() { return pn::NetworkError::fromErrno(ECANCELED); }

/// Waits for the one-shot; a cancelled waiter throws CancellationError.
awaitable<void> waitOn(platform::concurrency::OneShot<void> shot) {
  std::function<void()> onCancellation = [shot] { shot.resumeThrowing(pf::CancellationError()); };
  co_await shot.wait(std::move(onCancellation));
}

}  // namespace

InMemoryConnection::InMemoryConnection(std::string description)
    : strand_(platform::concurrency::makeStrand()), description_(std::move(description)) {}

std::pair<std::shared_ptr<InMemoryConnection>, std::shared_ptr<InMemoryConnection>> InMemoryConnection::makePair(
    std::string firstDescription, std::string secondDescription) {
  // Each end describes its peer.
  auto first = std::make_shared<InMemoryConnection>(std::move(secondDescription));
  auto second = std::make_shared<InMemoryConnection>(std::move(firstDescription));
  first->peer_ = second;
  second->peer_ = first;
  return {first, second};
}

void InMemoryConnection::setStateUpdateHandler(StateHandler handler) {
  std::lock_guard guard(lock_);
  stateHandler_ = std::move(handler);
}

void InMemoryConnection::setState(pn::ConnectionState state) {
  StateHandler handler;
  {
    std::lock_guard guard(lock_);
    if (kind_ == Kind::failed || kind_ == Kind::cancelled) return;
    kind_ = state.kind;
    handler = stateHandler_;
  }
  if (handler) handler(state);
}

awaitable<void> InMemoryConnection::start() {
  std::optional<platform::concurrency::OneShot<void>> gate;
  {
    std::lock_guard guard(lock_);
    if (kind_ == Kind::ready) co_return;
    if (kind_ == Kind::cancelled) throw cancelledError();
    if (holdStart_) {
      if (!startGate_) startGate_.emplace();
      gate = startGate_;
    }
  }
  setState({Kind::preparing, std::nullopt});
  if (gate) co_await waitOn(*gate);
  std::optional<pn::NetworkError> failure;
  {
    std::lock_guard guard(lock_);
    if (kind_ == Kind::cancelled) throw cancelledError();
    failure = startFailure_;
  }
  if (failure) {
    setState({Kind::failed, failure});
    throw *failure;
  }
  setState({Kind::ready, std::nullopt});
}

void InMemoryConnection::holdStart() {
  std::lock_guard guard(lock_);
  holdStart_ = true;
}

void InMemoryConnection::releaseStart() {
  std::optional<platform::concurrency::OneShot<void>> gate;
  {
    std::lock_guard guard(lock_);
    holdStart_ = false;
    gate = std::move(startGate_);
    startGate_.reset();
  }
  if (gate) gate->resume();
}

void InMemoryConnection::failStart(pn::NetworkError error) {
  {
    std::lock_guard guard(lock_);
    startFailure_ = std::move(error);
  }
  releaseStart();
}

void InMemoryConnection::failSends(pn::NetworkError error) {
  std::lock_guard guard(lock_);
  sendFailure_ = std::move(error);
}

void InMemoryConnection::scriptReceive(ScriptedReceive outcome) {
  {
    std::lock_guard guard(lock_);
    scripted_.push_back({std::move(outcome.data), outcome.isComplete, std::move(outcome.error), true});
  }
  wake();
}

void InMemoryConnection::wake() {
  std::optional<platform::concurrency::OneShot<void>> waiter;
  {
    std::lock_guard guard(lock_);
    waiter = std::move(wakeReceiver_);
    wakeReceiver_.reset();
  }
  if (waiter) waiter->resume();
}

void InMemoryConnection::deliver(Event event) {
  {
    std::lock_guard guard(lock_);
    inbox_.push_back(std::move(event));
  }
  wake();
}

awaitable<pn::ReceivedBytes> InMemoryConnection::receive(std::size_t minimum, std::size_t maximum) {
  minimum = std::max<std::size_t>(1, minimum);
  maximum = std::max(minimum, maximum);
  receiveBuffer_.clear();
  for (;;) {
    std::optional<platform::concurrency::OneShot<void>> wait;
    {
      std::lock_guard guard(lock_);
      if (kind_ == Kind::cancelled) throw cancelledError();
      if (!scripted_.empty() && receiveBuffer_.empty()) {
        auto event = std::move(scripted_.front());
        scripted_.pop_front();
        if (event.error) throw *event.error;
        receiveBuffer_ = std::move(event.data);
        co_return pn::ReceivedBytes{receiveBuffer_, event.isComplete};
      }
      while (!inbox_.empty() && receiveBuffer_.size() < maximum) {
        auto& event = inbox_.front();
        if (event.error) break;
        auto take = std::min(event.data.size(), maximum - receiveBuffer_.size());
        receiveBuffer_.insert(receiveBuffer_.end(), event.data.begin(),
                              event.data.begin() + static_cast<std::ptrdiff_t>(take));
        event.data.erase(event.data.begin(), event.data.begin() + static_cast<std::ptrdiff_t>(take));
        if (!event.data.empty()) break;
        if (event.isComplete) {
          // The end stays at the front for every later receive.
          co_return pn::ReceivedBytes{receiveBuffer_, true};
        }
        inbox_.pop_front();
      }
      if (!inbox_.empty() && inbox_.front().error && receiveBuffer_.empty()) throw *inbox_.front().error;
      if (receiveBuffer_.size() >= minimum) co_return pn::ReceivedBytes{receiveBuffer_, false};
      wakeReceiver_.emplace();
      wait = wakeReceiver_;
    }
    co_await waitOn(*wait);
  }
}

awaitable<void> InMemoryConnection::send(pf::Bytes content, bool isComplete) {
  std::optional<pn::NetworkError> failure;
  sendQueued(std::move(content), [&failure](std::optional<pn::NetworkError> error) { failure = std::move(error); },
             isComplete);
  if (failure) throw *failure;
  co_return;
}

void InMemoryConnection::sendQueued(pf::Bytes content, SendCompletion completion, bool isComplete) {
  std::optional<pn::NetworkError> failure;
  {
    std::lock_guard guard(lock_);
    if (kind_ == Kind::cancelled) failure = cancelledError();
    else if (sendFailure_) failure = sendFailure_;
    else sent_.insert(sent_.end(), content.begin(), content.end());
  }
  if (!failure) {
    if (auto peer = peer_.lock()) peer->deliver({std::move(content), isComplete, std::nullopt, false});
  }
  if (completion) completion(std::move(failure));
}

void InMemoryConnection::cancel() {
  {
    std::lock_guard guard(lock_);
    if (kind_ == Kind::cancelled) return;
  }
  setState({Kind::cancelled, std::nullopt});
  std::optional<platform::concurrency::OneShot<void>> gate;
  {
    std::lock_guard guard(lock_);
    kind_ = Kind::cancelled;
    gate = std::move(startGate_);
    startGate_.reset();
  }
  if (gate) gate->resume();
  wake();
  if (auto peer = peer_.lock()) peer->deliver({{}, true, std::nullopt, false});
}

pn::ConnectionState::Kind InMemoryConnection::state() const {
  std::lock_guard guard(lock_);
  return kind_;
}

std::string InMemoryConnection::remoteEndpointDescription() const { return description_; }

pf::Bytes InMemoryConnection::sentBytes() const {
  std::lock_guard guard(lock_);
  return sent_;
}

bool InMemoryConnection::isCancelled() const { return state() == Kind::cancelled; }

// ---------------------------------------------------------------------------

InMemoryListener::InMemoryListener(std::uint16_t port) : port_(port) {}

std::shared_ptr<InMemoryListener> InMemoryListener::create(std::uint16_t port) {
  return std::make_shared<InMemoryListener>(port);
}

awaitable<std::uint16_t> InMemoryListener::start() {
  std::optional<platform::concurrency::OneShot<void>> gate;
  {
    std::lock_guard guard(lock_);
    if (cancelled_) throw cancelledError();
    if (started_) throw pn::NetworkError::fromErrno(EALREADY);
    started_ = true;
    if (holdStart_) {
      startGate_.emplace();
      gate = startGate_;
      starting_ = true;
    }
  }
  if (gate) co_await waitOn(*gate);
  std::lock_guard guard(lock_);
  starting_ = false;
  if (cancelled_) throw cancelledError();
  co_return port_;
}

void InMemoryListener::holdStart() {
  std::lock_guard guard(lock_);
  holdStart_ = true;
}

void InMemoryListener::releaseStart() {
  std::optional<platform::concurrency::OneShot<void>> gate;
  {
    std::lock_guard guard(lock_);
    holdStart_ = false;
    gate = std::move(startGate_);
    startGate_.reset();
  }
  if (gate) gate->resume();
}

bool InMemoryListener::isStarting() const {
  std::lock_guard guard(lock_);
  return starting_;
}

std::shared_ptr<InMemoryConnection> InMemoryListener::connect() {
  std::uint64_t number;
  {
    std::lock_guard guard(lock_);
    number = nextClient_++;
  }
  auto [client, server] = InMemoryConnection::makePair("memory-client:" + std::to_string(number),
                                                       "memory-server:" + std::to_string(port_));
  deliver(server);
  return client;
}

void InMemoryListener::deliver(std::shared_ptr<InMemoryConnection> serverEnd) {
  bool refused = false;
  {
    std::lock_guard guard(lock_);
    refused = cancelled_;
    if (!refused) waiting_.push_back(serverEnd);
  }
  if (refused) serverEnd->cancel();
  wake();
}

void InMemoryListener::wake() {
  std::optional<platform::concurrency::OneShot<void>> waiter;
  {
    std::lock_guard guard(lock_);
    waiter = std::move(wakeAcceptor_);
    wakeAcceptor_.reset();
  }
  if (waiter) waiter->resume();
}

awaitable<std::shared_ptr<pn::StreamConnection>> InMemoryListener::accept() {
  for (;;) {
    std::optional<platform::concurrency::OneShot<void>> wait;
    {
      std::lock_guard guard(lock_);
      if (cancelled_) throw cancelledError();
      if (!waiting_.empty()) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        co_return next;
      }
      wakeAcceptor_.emplace();
      wait = wakeAcceptor_;
    }
    co_await waitOn(*wait);
  }
}

void InMemoryListener::cancel() {
  std::optional<platform::concurrency::OneShot<void>> gate;
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    gate = std::move(startGate_);
    startGate_.reset();
  }
  if (gate) gate->resume();
  wake();
}

std::optional<std::uint16_t> InMemoryListener::port() const {
  std::lock_guard guard(lock_);
  if (!started_ || starting_ || cancelled_) return std::nullopt;
  return port_;
}

bool InMemoryListener::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

}  // namespace testsupport
