#include "TavrinBootstrapShared/TavrinHostBootstrapDaemonStateMachine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrin::bootstrap_shared {
namespace {

using State = TavrinHostBootstrapDaemonState;

TEST(TavrinHostBootstrapDaemonStateMachineTests, MovesOnlyAlongTheTableAndNamesRefusedMoves) {
  struct Row {
    State from;
    State to;
    bool allowed;
  };
  const Row rows[] = {
      {State::idle, State::idle, true},          {State::idle, State::listening, true},
      {State::idle, State::active, false},       {State::listening, State::idle, false},
      {State::listening, State::listening, true}, {State::listening, State::active, true},
      {State::active, State::idle, false},       {State::active, State::listening, false},
      {State::active, State::active, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.from)) + " -> " + std::string(rawValue(row.to)));
    TavrinHostBootstrapDaemonStateMachine machine(row.from);
    if (row.allowed) {
      EXPECT_NO_THROW(machine.transition(row.to));
      EXPECT_EQ(machine.state(), row.to);
      continue;
    }
    try {
      machine.transition(row.to);
      ADD_FAILURE() << "the move was not refused";
    } catch (const TavrinHostBootstrapDaemonStateMachineError& error) {
      EXPECT_EQ(error.description(), "Invalid bootstrap daemon transition: " + std::string(rawValue(row.from)) +
                                         " -> " + std::string(rawValue(row.to)));
      EXPECT_EQ(error.from(), row.from);
      EXPECT_EQ(error.to(), row.to);
    }
    EXPECT_EQ(machine.state(), row.from);
  }
}

TEST(TavrinHostBootstrapDaemonStateMachineTests, TheDaemonPathRunsIdleListeningActive) {
  TavrinHostBootstrapDaemonStateMachine machine;
  EXPECT_EQ(machine.state(), State::idle);
  machine.markListening();
  machine.markActive();
  machine.markActive();
  EXPECT_EQ(machine, TavrinHostBootstrapDaemonStateMachine(State::active));
  EXPECT_THROW(machine.markListening(), TavrinHostBootstrapDaemonStateMachineError);

  TavrinHostBootstrapDaemonStateMachine fresh;
  try {
    fresh.markActive();
    ADD_FAILURE() << "idle moved to active";
  } catch (const TavrinHostBootstrapDaemonStateMachineError& error) {
    EXPECT_STREQ(error.what(), "Invalid bootstrap daemon transition: idle -> active");
  }
}

TEST(TavrinHostBootstrapDaemonStateMachineTests, RawValuesAreTheCaseNames) {
  for (auto state : {State::idle, State::listening, State::active}) {
    EXPECT_EQ(daemonStateFromRawValue(rawValue(state)), state);
  }
  for (const char* text : {"", "Idle", "ready", "active "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(daemonStateFromRawValue(text), std::nullopt);
  }
}

}  // namespace
}  // namespace tavrin::bootstrap_shared
