// UDP hole punching: short bursts of the 4-byte datagram "QRAN" from the
// local port on which the device expects a peer, to the peer's public
// candidates, so that the local NAT opens (or keeps) a mapping for that
// pair of endpoints. Nothing answers the datagrams and nothing is reported:
// a burst that cannot start or send ends silently.
//
//   co_await QuarnHolePunch::punch(40000, "203.0.113.5", 9001, 5);   // five datagrams, 50 ms apart
//   co_await QuarnHolePunch::punchAll(40000, candidates, 3);           // every udp and quic candidate at once
//   auto task = QuarnHolePunch::punchContinuously(40000, candidates, 1s, 2);
//   task.cancel();                                                     // no new cycle starts
//
// Cancelling a burst does not stop it: its remaining datagrams go out back
// to back and its socket closes right after the last one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/connectivity/QuarnRemoteCandidate.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn::QuarnHolePunch {

/// "QRAN".
[[nodiscard]] const platform::foundation::Bytes& punchDatagram();
/// The spacing of a burst's datagrams, and the pause after its last one.
inline constexpr std::chrono::milliseconds burstSpacing{50};
inline constexpr std::chrono::milliseconds burstTail{100};
/// How long a burst waits for its socket to become ready (a host name to resolve).
inline constexpr std::chrono::seconds readyLimit{5};

/// One burst of `count` datagrams from local port `from` to `to`:`port`:
/// through this process's UDP listener on that port when there is one, else
/// from a socket of its own (0.0.0.0, address reuse).
boost::asio::awaitable<void> punch(std::uint16_t from, std::string to, std::uint16_t port, int count);
/// One burst to every candidate whose transport is not tcp, all at once; returns when all are done.
boost::asio::awaitable<void> punchAll(std::uint16_t from, std::vector<QuarnRemoteCandidate> candidates, int count);
/// Repeats punchAll, `interval` after the end of each cycle, until the task is cancelled.
[[nodiscard]] platform::concurrency::Task<void> punchContinuously(std::uint16_t from,
                                                                  std::vector<QuarnRemoteCandidate> candidates,
                                                                  std::chrono::milliseconds interval, int burstCount);

}  // namespace quarn::QuarnHolePunch
