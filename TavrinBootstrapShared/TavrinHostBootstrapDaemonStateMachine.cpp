#include "TavrinBootstrapShared/TavrinHostBootstrapDaemonStateMachine.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::bootstrap_shared {
namespace {

using State = TavrinHostBootstrapDaemonState;

constexpr const char* errorType = "TavrinBootstrapShared.TavrinHostBootstrapDaemonStateMachineError";

/// The allowed targets of each state, built once.
const std::array<std::vector<State>, 3>& transitionTable() {
  static const std::array<std::vector<State>, 3> table{
      std::vector<State>{State::listening},  // idle
      std::vector<State>{State::active},     // listening
      std::vector<State>{},                  // active
  };
  return table;
}

std::string describeTransition(State from, State to) {
  std::string text = "Invalid bootstrap daemon transition: ";
  text += rawValue(from);
  text += " -> ";
  text += rawValue(to);
  return text;
}

}  // namespace

std::string_view rawValue(TavrinHostBootstrapDaemonState state) {
  switch (state) {
    case State::idle: return "idle";
    case State::listening: return "listening";
    case State::active: return "active";
  }
  return "idle";
}

std::optional<TavrinHostBootstrapDaemonState> daemonStateFromRawValue(std::string_view text) {
  for (auto state : {State::idle, State::listening, State::active}) {
    if (rawValue(state) == text) return state;
  }
  return std::nullopt;
}

TavrinHostBootstrapDaemonStateMachineError::TavrinHostBootstrapDaemonStateMachineError(State from, State to)
    : Error(describeTransition(from, to), errorType, 0, errorType), from_(from), to_(to) {}

TavrinHostBootstrapDaemonStateMachineError TavrinHostBootstrapDaemonStateMachineError::invalidTransition(State from,
                                                                                                       State to) {
  return TavrinHostBootstrapDaemonStateMachineError(from, to);
}

bool TavrinHostBootstrapDaemonStateMachine::isAllowed(State from, State to) {
  const auto& targets = transitionTable()[static_cast<std::size_t>(from)];
  for (auto target : targets) {
    if (target == to) return true;
  }
  return false;
}

void TavrinHostBootstrapDaemonStateMachine::transition(State target) {
  if (target == state_) return;
  if (!isAllowed(state_, target)) throw TavrinHostBootstrapDaemonStateMachineError::invalidTransition(state_, target);
  state_ = target;
}

}  // namespace tavrin::bootstrap_shared
