// Waking a sleeping host with Wake-on-LAN magic packets: six 0xFF bytes and
// the MAC address sixteen times, one UDP datagram to port 9 of each
// broadcast address in the host's Wake-on-LAN data, from a socket bound to
// 0.0.0.0 with broadcasting allowed. A failed attempt is retried after a
// pause; a successful attempt sends each target exactly one datagram.
//
//   QuarnDefaultWakeOnLANClient client;
//   co_await client.sendMagicPacket(metadata.wakeOnLAN.value(), 2, std::chrono::milliseconds(500));
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap-records/QuarnWakeOnLANInfo.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/network/UdpSocket.hpp"

namespace quarn {

class QuarnWakeOnLANError : public platform::foundation::Error {
 public:
  enum class Kind {
    sendFailed = 0,          // "Wake-on-LAN failed: " + message
    invalidMACAddress = 1,   // "Wake-on-LAN failed: MAC address is invalid."
    noBroadcastTargets = 2,  // "Wake-on-LAN failed: no broadcast targets are available."
  };
  [[nodiscard]] static QuarnWakeOnLANError sendFailed(std::string message);
  [[nodiscard]] static QuarnWakeOnLANError invalidMACAddress();
  [[nodiscard]] static QuarnWakeOnLANError noBroadcastTargets();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  friend bool operator==(const QuarnWakeOnLANError& a, const QuarnWakeOnLANError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  QuarnWakeOnLANError(Kind kind, std::string description, std::string message);
  Kind kind_;
  std::string message_;
};

/// The contract of a Wake-on-LAN sender.
class QuarnWakeOnLANClient {
 public:
  virtual ~QuarnWakeOnLANClient() = default;
  /// Sends the packet to every target; `retries` further attempts after a
  /// failed one, `retryDelay` apart. Throws QuarnWakeOnLANError.
  virtual boost::asio::awaitable<void> sendMagicPacket(QuarnWakeOnLANInfo info, std::int64_t retries,
                                                       std::chrono::nanoseconds retryDelay) = 0;
};

class QuarnDefaultWakeOnLANClient final : public QuarnWakeOnLANClient {
 public:
  /// Opens the UDP socket of one attempt.
  using SocketOpener = std::function<boost::asio::awaitable<std::unique_ptr<platform::network::UdpSocket>>(
      platform::network::UdpSocketOptions)>;

  struct Options {
    /// The destination port of every datagram.
    std::uint16_t port = 9;
    /// The local address each attempt's socket binds to (with a system-chosen port).
    std::string bindAddress = "0.0.0.0";
    /// Opens each attempt's socket; the real UDP socket when empty.
    SocketOpener openSocket;
  };

  QuarnDefaultWakeOnLANClient() = default;
  explicit QuarnDefaultWakeOnLANClient(Options options) : options_(std::move(options)) {}

  boost::asio::awaitable<void> sendMagicPacket(QuarnWakeOnLANInfo info, std::int64_t retries,
                                               std::chrono::nanoseconds retryDelay) override;

  /// The 102-byte packet for a MAC address written with or without colons,
  /// hyphens or full stops; throws invalidMACAddress.
  [[nodiscard]] static platform::foundation::Bytes magicPacketData(std::string_view macAddress);
  /// The message of sendFailed for an error that is not a QuarnWakeOnLANError.
  [[nodiscard]] static std::string sendFailureText(const std::exception_ptr& error);

 private:
  boost::asio::awaitable<void> sendOnce(const platform::foundation::Bytes& packet,
                                        const std::vector<std::string>& targets) const;
  Options options_;
};

}  // namespace quarn
