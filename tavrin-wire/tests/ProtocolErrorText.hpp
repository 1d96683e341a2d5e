// The message of the TavrinError::protocolError that an operation throws, for
// tables of malformed input that quote the protocol's sentences exactly.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tavrin-core/TavrinError.hpp"

namespace tavrin::wire::testing {

/// The thrown protocol error's message (its description checked on the way), or "accepted".
template <typename F>
std::string protocolErrorText(F&& operation) {
  try {
    operation();
  } catch (const tavrin::TavrinError& e) {
    EXPECT_EQ(e.kind(), tavrin::TavrinError::Kind::protocolError);
    EXPECT_EQ(e.description(), "Protocol error: " + e.message());
    return e.message();
  }
  return "accepted";
}

}  // namespace tavrin::wire::testing
