#include "platform/network/NetworkError.hpp"

namespace platform::network {

namespace pf = platform::foundation;

NetworkError::NetworkError(Kind kind, std::string description, std::string domain, std::int64_t code,
                           std::optional<pf::PosixErrorCode> posixCode)
    : Error(std::move(description), std::move(domain), code, "Network.NWError"), kind_(kind), posixCode_(posixCode) {}

NetworkError NetworkError::posix(pf::PosixErrorCode code) {
  auto number = static_cast<std::int64_t>(code);
  return {Kind::posix, "POSIXErrorCode(rawValue: " + std::to_string(number) + "): " + pf::message(code),
          pf::PosixError::kDomain, number, code};
}

NetworkError NetworkError::fromErrno(int linuxErrno) {
  return posix(pf::posixErrorCodeFromErrno(linuxErrno).value_or(pf::PosixErrorCode::eio));
}

NetworkError NetworkError::dns(int code, const std::string& message) {
  return {Kind::dns, "DNS error: " + message, kDNSDomain, code, std::nullopt};
}

NetworkError NetworkError::connectTimeout(const std::string& host, std::uint16_t port) {
  return {Kind::connectTimeout, "The connection to " + host + ":" + std::to_string(port) + " timed out.",
          pf::PosixError::kDomain, static_cast<std::int64_t>(pf::PosixErrorCode::etimedout),
          pf::PosixErrorCode::etimedout};
}

}  // namespace platform::network
