#include "Quarn/bootstrap/QuarnWakeOnLANClient.hpp"

#include <arpa/inet.h>

#include <limits>

#include "platform/concurrency/Sleep.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/network/NetworkError.hpp"

namespace quarn {

namespace pf = platform::foundation;
namespace net = platform::network;

QuarnWakeOnLANError::QuarnWakeOnLANError(Kind kind, std::string description, std::string message)
    : Error(std::move(description), "Quarn.QuarnWakeOnLANError", static_cast<std::int64_t>(kind),
            "Quarn.QuarnWakeOnLANError"),
      kind_(kind),
      message_(std::move(message)) {}

QuarnWakeOnLANError QuarnWakeOnLANError::sendFailed(std::string message) {
  return {Kind::sendFailed, "Wake-on-LAN failed: " + message, message};
}
QuarnWakeOnLANError QuarnWakeOnLANError::invalidMACAddress() {
  return {Kind::invalidMACAddress, "Wake-on-LAN failed: MAC address is invalid.", ""};
}
QuarnWakeOnLANError QuarnWakeOnLANError::noBroadcastTargets() {
  return {Kind::noBroadcastTargets, "Wake-on-LAN failed: no broadcast targets are available.", ""};
}

pf::Bytes QuarnDefaultWakeOnLANClient::magicPacketData(std::string_view macAddress) {
  std::string digits;
  for (char c : macAddress)
    if (c != ':' && c != '-' && c != '.') digits.push_back(c);
  if (digits.size() != 12) throw QuarnWakeOnLANError::invalidMACAddress();
  auto mac = pf::parseHex(digits);
  if (!mac || mac->size() != 6) throw QuarnWakeOnLANError::invalidMACAddress();
  pf::Bytes packet(6, 0xFF);
  packet.reserve(102);
  for (int i = 0; i < 16; ++i) packet.insert(packet.end(), mac->begin(), mac->end());
  return packet;
}

namespace {

bool isDottedQuad(const std::string& target) {
  auto parts = pf::split(target, ".");
  if (parts.size() != 4) return false;
  for (const auto& part : parts) {
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    if (std::stoi(part) > 255) return false;
  }
  in_addr parsed{};
  return inet_pton(AF_INET, target.c_str(), &parsed) == 1;
}

}  // namespace

std::string QuarnDefaultWakeOnLANClient::sendFailureText(const std::exception_ptr& error) {
  std::optional<std::int64_t> number;
  try {
    std::rethrow_exception(error);
  } catch (const net::NetworkError& e) {
    if (e.posixCode()) number = static_cast<std::int64_t>(*e.posixCode());
  } catch (const pf::Error& e) {
    if (e.domain() == pf::PosixError::kDomain) number = e.code();
  } catch (...) {
  }
  std::optional<pf::PosixErrorCode> code;
  if (number && *number >= 0 && *number <= std::numeric_limits<std::int32_t>::max())
    code = pf::posixErrorCodeFromRawValue(static_cast<std::int32_t>(*number));
  if (!code) return pf::describe(error);
  if (*code == pf::PosixErrorCode::eacces)
    return "permission denied sending UDP broadcast; allow Local Network access and make sure the app is signed "
           "with the multicast networking entitlement on iOS, iPadOS, and visionOS";
  return pf::symbolicName(*code) + ": " + pf::message(*code);
}

boost::asio::awaitable<void> QuarnDefaultWakeOnLANClient::sendOnce(const pf::Bytes& packet,
                                                                   const std::vector<std::string>& targets) const {
  for (const auto& target : targets)
    if (!isDottedQuad(target)) throw QuarnWakeOnLANError::sendFailed("invalid IPv4 broadcast target " + target);

  net::UdpSocketOptions socketOptions;
  socketOptions.bindAddress = options_.bindAddress;
  socketOptions.bindPort = 0;
  socketOptions.broadcast = true;
  std::unique_ptr<net::UdpSocket> socket;
  if (options_.openSocket) {
    socket = co_await options_.openSocket(socketOptions);
  } else {
    socket = co_await net::UdpSocket::open(socketOptions);
  }

  std::exception_ptr writeError;
  for (const auto& target : targets) {
    try {
      co_await socket->sendTo(packet, target, options_.port);
    } catch (...) {
      writeError = std::current_exception();
      break;
    }
  }
  if (writeError) {
    try {
      socket->close();
    } catch (...) {
    }
    std::rethrow_exception(writeError);
  }
  try {
    socket->close();
  } catch (...) {
    auto closeError = std::current_exception();
    try {
      socket->close();
    } catch (...) {
    }
    std::rethrow_exception(closeError);
  }
}

boost::asio::awaitable<void> QuarnDefaultWakeOnLANClient::sendMagicPacket(QuarnWakeOnLANInfo info,
                                                                          std::int64_t retries,
                                                                          std::chrono::nanoseconds retryDelay) {
  auto packet = magicPacketData(info.macAddress);
  std::vector<std::string> targets;
  for (const auto& address : info.broadcastAddresses) {
    auto trimmed = pf::trimmingWhitespaceAndNewlines(address);
    if (!trimmed.empty()) targets.push_back(std::move(trimmed));
  }
  if (targets.empty()) throw QuarnWakeOnLANError::noBroadcastTargets();

  // The largest count would overflow when one is added; it keeps its value.
  std::int64_t attempts = retries >= 1 ? (retries == std::numeric_limits<std::int64_t>::max() ? retries : retries + 1) : 1;
  std::exception_ptr lastError;
  for (std::int64_t attempt = 1; attempt <= attempts; ++attempt) {
    lastError = nullptr;
    try {
      co_await sendOnce(packet, targets);
    } catch (...) {
      lastError = std::current_exception();
    }
    if (!lastError) co_return;
    if (attempt < attempts) {
      try {
        co_await platform::concurrency::sleepFor(retryDelay);
      } catch (...) {
        // A wait cut short (the caller was cancelled) only ends the pause.
      }
    }
  }
  try {
    std::rethrow_exception(lastError);
  } catch (const QuarnWakeOnLANError&) {
    throw;
  } catch (...) {
    throw QuarnWakeOnLANError::sendFailed(sendFailureText(lastError));
  }
}

}  // namespace quarn
