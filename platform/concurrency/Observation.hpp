// Observation of an object's properties: the registrar an observable class
// keeps, the tracking of a piece of code's reads, and a stream of the values
// such code computes.
//
// An observable class owns one ObservationRegistrar and reports each read of
// an observable property with access() and each write with didChange()
// (ObservedValue does both for a stored value). A caller tracks the reads of
// a piece of code and is told once when any of them is written:
//
//   auto ready = withObservationTracking([&] { return discovery->isBrowserReady(); },
//                                        [] { /* once, on the main executor */ });
//
// The change handler is one-shot: it runs at the first write of any property
// the code read, and a caller that wants to hear of the next change tracks
// again. Awaiting code uses the stream form instead, which does exactly that:
//
//   auto values = observationValues<bool>(discovery, [](const QuarnDiscovery& d) { return d.isSearching(); });
//   while (auto searching = co_await values.next()) use(*searching);
//
// Handlers are posted to the registrar's executor (the main executor unless
// given), never run inside the write: the writer finishes its step first, so
// no handler sees the object half-written. Reads register only where the
// reading thread tracks; the registrar itself may be used from any thread.
// A write of a property whose class keeps equal writes silent calls no
// didChange() (ObservedValue's silentWhenEqual).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/dispatch.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace platform::concurrency {

/// One observable property within its object; the address of its storage serves.
using ObservationKey = const void*;

namespace detail {
class ObservationRegistrarState;
class ObservationScope;
}  // namespace detail

class ObservationRegistrar {
 public:
  /// Change handlers of trackings run on `executor`.
  explicit ObservationRegistrar(Executor executor);
  /// Change handlers run on the main executor.
  ObservationRegistrar();
  /// Pending trackings are dropped without being called; streams over the object end.
  ~ObservationRegistrar();
  ObservationRegistrar(const ObservationRegistrar&) = delete;
  ObservationRegistrar& operator=(const ObservationRegistrar&) = delete;

  /// Registers a read of `key` with the calling thread's tracking, if any.
  void access(ObservationKey key) const;
  /// A write of `key`: every tracking that read it hears of it once, posted.
  void didChange(ObservationKey key) const;

 private:
  std::shared_ptr<detail::ObservationRegistrarState> state_;
};

namespace detail {

/// The reads of one tracked call on this thread; nested calls pass theirs on to the enclosing one.
class ObservationScope {
 public:
  ObservationScope();
  ~ObservationScope();
  ObservationScope(const ObservationScope&) = delete;
  ObservationScope& operator=(const ObservationScope&) = delete;

  /// Arms the one-shot `onChange` over the reads made; `onEnd` runs instead,
  /// once, when an object read goes first. False when nothing was read.
  bool install(std::function<void()> onChange, std::function<void()> onEnd = nullptr);

  struct Reads;

 private:
  friend class platform::concurrency::ObservationRegistrar;
  std::unique_ptr<Reads> reads_;
  ObservationScope* enclosing_;
};

}  // namespace detail

/// Runs `apply`, recording the observable properties it reads, and returns
/// its result; `onChange` runs once, on the registrar's executor, at the
/// first later write of any of them. Nothing is armed when `apply` throws.
template <typename Apply>
decltype(auto) withObservationTracking(Apply&& apply, std::function<void()> onChange) {
  detail::ObservationScope scope;
  if constexpr (std::is_void_v<std::invoke_result_t<Apply&>>) {
    std::forward<Apply>(apply)();
    scope.install(std::move(onChange));
  } else {
    decltype(auto) result = std::forward<Apply>(apply)();
    scope.install(std::move(onChange));
    return result;
  }
}

/// Whether a write of an equal value notifies.
enum class ObservationEquality { notifyAlways, silentWhenEqual };

/// A stored observable property: reads through get() register, writes
/// through set() and mutate() notify (an equal set() is stored silently
/// under silentWhenEqual, which needs T's ==). Used where its owner's
/// state is used (its executor); the registrar outlives it.
template <typename T, ObservationEquality Equality = ObservationEquality::notifyAlways>
class ObservedValue {
 public:
  explicit ObservedValue(const ObservationRegistrar& registrar, T initial = T{})
      : registrar_(&registrar), value_(std::move(initial)) {}
  ObservedValue(const ObservedValue&) = delete;
  ObservedValue& operator=(const ObservedValue&) = delete;

  /// The value; a tracked read.
  [[nodiscard]] const T& get() const {
    registrar_->access(this);
    return value_;
  }
  void set(T value) {
    if constexpr (Equality == ObservationEquality::silentWhenEqual) {
      if (value_ == value) {
        value_ = std::move(value);
        return;
      }
    }
    value_ = std::move(value);
    registrar_->didChange(this);
  }
  /// Changes the value in place through `change(T&)`; under silentWhenEqual
  /// a change that leaves it equal is silent.
  template <typename Change>
  void mutate(Change&& change) {
    if constexpr (Equality == ObservationEquality::silentWhenEqual) {
      T changed = value_;
      std::forward<Change>(change)(changed);
      set(std::move(changed));
    } else {
      std::forward<Change>(change)(value_);
      registrar_->didChange(this);
    }
  }
  /// Stores `value` and returns the one it replaces (a read and a write).
  T exchange(T value) {
    T previous = get();
    set(std::move(value));
    return previous;
  }

 private:
  const ObservationRegistrar* registrar_;
  T value_;
};

namespace detail {

template <typename T, typename Owner, typename Read>
class ObservationValuesStep : public std::enable_shared_from_this<ObservationValuesStep<T, Owner, Read>> {
 public:
  ObservationValuesStep(std::weak_ptr<Owner> owner, Read read, typename AsyncStream<T>::Continuation continuation,
                        Executor executor)
      : owner_(std::move(owner)),
        read_(std::move(read)),
        continuation_(std::move(continuation)),
        executor_(std::move(executor)) {}

  /// On the owner's executor: yields the value read now and tracks it for the next change.
  void run() {
    auto owner = owner_.lock();
    if (!owner) {
      continuation_.finish();
      return;
    }
    std::optional<T> value;
    bool tracking = false;
    {
      ObservationScope scope;
      value.emplace(read_(std::as_const(*owner)));
      // The tracking keeps the step alive until it fires or its objects go.
      auto self = this->shared_from_this();
      tracking = scope.install([self] { self->schedule(); }, [self] { self->continuation_.finish(); });
    }
    owner.reset();
    if (continuation_.yield(std::move(*value)) == YieldResult::terminated) return;
    if (!tracking) continuation_.finish();  // it read nothing that could change
  }
  void schedule() {
    auto self = this->shared_from_this();
    boost::asio::dispatch(executor_, [self] { self->run(); });
  }

 private:
  std::weak_ptr<Owner> owner_;
  Read read_;
  typename AsyncStream<T>::Continuation continuation_;
  Executor executor_;
};

}  // namespace detail

/// The values of `read(owner)`: the one it gives now, then the one it gives
/// after each change of the properties it read; `read` runs on `executor`
/// (the owner's). The stream ends when the owner goes; a consumer that stops
/// listening ends the tracking at the next change.
template <typename T, typename Owner, typename Read>
AsyncStream<T> observationValues(const std::shared_ptr<Owner>& owner, Read read,
                                 BufferingPolicy policy = BufferingPolicy::unbounded(),
                                 Executor executor = mainExecutor()) {
  auto [stream, continuation] = AsyncStream<T>::makeStream(policy);
  auto step = std::make_shared<detail::ObservationValuesStep<T, Owner, Read>>(owner, std::move(read),
                                                                              std::move(continuation), executor);
  step->schedule();
  return std::move(stream);
}

}  // namespace platform::concurrency
