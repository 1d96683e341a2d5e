// The states a connection or listener reports to its state handler, as the
// system's network framework names them.
#pragma once

#include <optional>
#include <string_view>

#include "platform/network/NetworkError.hpp"

namespace platform::network {

struct ConnectionState {
  enum class Kind {
    setup,      // created, not started
    preparing,  // resolving and connecting
    waiting,    // a connect failed; the connection retries after a pause (error says why)
    ready,      // connected; sends and receives run
    failed,     // given up (error says why); final
    cancelled,  // cancel() was called; final
  };
  Kind kind = Kind::setup;
  std::optional<NetworkError> error;
};

struct ListenerState {
  enum class Kind {
    setup,      // created, not started
    ready,      // bound and accepting; port() is known
    failed,     // could not bind or listen (error says why); final
    cancelled,  // cancel() was called; final
  };
  Kind kind = Kind::setup;
  std::optional<NetworkError> error;
};

[[nodiscard]] std::string_view stateName(ConnectionState::Kind kind);
[[nodiscard]] std::string_view stateName(ListenerState::Kind kind);

}  // namespace platform::network
