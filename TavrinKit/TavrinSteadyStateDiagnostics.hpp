// The process-wide switch of steady-state streaming diagnostics: on when
// TAVRIN_STEADY_STATE_DIAGNOSTICS or, failing that,
// TAVRIN_STREAMING_VERBOSE_DIAGNOSTICS reads as true ("1", "true", "yes",
// "on"); off by default.
//
//   if (TavrinSteadyStateDiagnostics::isEnabled()) logSteadyState();
#pragma once

#include <map>
#include <string>

namespace tavrin::kit::TavrinSteadyStateDiagnostics {

/// The answer for an environment: a false first variable does not turn off a true second one.
[[nodiscard]] bool isEnabled(const std::map<std::string, std::string, std::less<>>& environment);
/// The answer for the process environment, read once at first use.
[[nodiscard]] bool isEnabled();

}  // namespace tavrin::kit::TavrinSteadyStateDiagnostics
