// How far the bootstrap daemon has come: idle, then listening on its control
// port, then active once the console session has been ready. The moves form
// a fixed table with no way back; a refused move throws and changes nothing.
//
//   TavrinHostBootstrapDaemonStateMachine machine(TavrinHostBootstrapDaemonState::idle);
//   machine.markListening();
//   machine.markActive();
//   machine.markActive();   // staying put is no error
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/Error.hpp"

namespace tavrin::bootstrap_shared {

enum class TavrinHostBootstrapDaemonState { idle, listening, active };

/// The case name: "idle", "listening", "active".
[[nodiscard]] std::string_view rawValue(TavrinHostBootstrapDaemonState state);
/// Exact match of a case name; no value for any other text.
[[nodiscard]] std::optional<TavrinHostBootstrapDaemonState> daemonStateFromRawValue(std::string_view text);

/// A move the table does not allow.
class TavrinHostBootstrapDaemonStateMachineError : public platform::foundation::Error {
 public:
  /// "Invalid bootstrap daemon transition: " + from + " -> " + to.
  [[nodiscard]] static TavrinHostBootstrapDaemonStateMachineError invalidTransition(
      TavrinHostBootstrapDaemonState from, TavrinHostBootstrapDaemonState to);

  [[nodiscard]] TavrinHostBootstrapDaemonState from() const noexcept { return from_; }
  [[nodiscard]] TavrinHostBootstrapDaemonState to() const noexcept { return to_; }

 private:
  TavrinHostBootstrapDaemonStateMachineError(TavrinHostBootstrapDaemonState from, TavrinHostBootstrapDaemonState to);
  TavrinHostBootstrapDaemonState from_;
  TavrinHostBootstrapDaemonState to_;
};

class TavrinHostBootstrapDaemonStateMachine {
 public:
  explicit TavrinHostBootstrapDaemonStateMachine(
      TavrinHostBootstrapDaemonState initialState = TavrinHostBootstrapDaemonState::idle)
      : state_(initialState) {}

  [[nodiscard]] TavrinHostBootstrapDaemonState state() const noexcept { return state_; }

  /// Moves to `target`: no change when already there, else only along the
  /// table (idle -> listening -> active). Throws
  /// TavrinHostBootstrapDaemonStateMachineError and keeps the state otherwise.
  void transition(TavrinHostBootstrapDaemonState target);
  void markListening() { transition(TavrinHostBootstrapDaemonState::listening); }
  void markActive() { transition(TavrinHostBootstrapDaemonState::active); }

  /// Whether the table allows the move (a move to the same state is not in it).
  [[nodiscard]] static bool isAllowed(TavrinHostBootstrapDaemonState from, TavrinHostBootstrapDaemonState to);

  friend bool operator==(const TavrinHostBootstrapDaemonStateMachine&,
                         const TavrinHostBootstrapDaemonStateMachine&) = default;

 private:
  TavrinHostBootstrapDaemonState state_;
};

}  // namespace tavrin::bootstrap_shared
