// The error of the network layer: a POSIX error of a socket operation
// (domain "NSPOSIXErrorDomain", code in the Darwin numbering), a name
// resolution failure, or a connect attempt that ran out of time.
//
//   catch (const NetworkError& e) {
//     if (e.posixCode() == PosixErrorCode::econnrefused) ...
//   }
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

namespace platform::network {

class NetworkError : public platform::foundation::Error {
 public:
  enum class Kind {
    posix = 0,           // a socket operation failed with a POSIX error
    dns = 1,             // the host name did not resolve
    connectTimeout = 2,  // the connect attempt ran out of time (code ETIMEDOUT)
  };

  /// Description "POSIXErrorCode(rawValue: 61): Connection refused".
  [[nodiscard]] static NetworkError posix(platform::foundation::PosixErrorCode code);
  /// From a Linux errno; an unknown one becomes EIO.
  [[nodiscard]] static NetworkError fromErrno(int linuxErrno);
  /// A resolver failure with its getaddrinfo code and message; domain "kDNSServiceErrorDomain".
  [[nodiscard]] static NetworkError dns(int code, const std::string& message);
  /// "The connection to HOST:PORT timed out."; POSIX domain, code ETIMEDOUT.
  [[nodiscard]] static NetworkError connectTimeout(const std::string& host, std::uint16_t port);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The POSIX code of posix and connectTimeout errors.
  [[nodiscard]] std::optional<platform::foundation::PosixErrorCode> posixCode() const noexcept { return posixCode_; }

  static constexpr const char* kDNSDomain = "kDNSServiceErrorDomain";

 private:
  NetworkError(Kind kind, std::string description, std::string domain, std::int64_t code,
               std::optional<platform::foundation::PosixErrorCode> posixCode);
  Kind kind_;
  std::optional<platform::foundation::PosixErrorCode> posixCode_;
};

}  // namespace platform::network
