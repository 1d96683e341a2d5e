// The errors of the event-loop framework under the backend: channel errors
// of a fixed kind, and failed system calls carrying their POSIX code in the
// Darwin numbering. The backend's error mapping turns both into
// QuarnNetworkError values by kind and by code, never by text.
//
//   throw QuarnEventLoopChannelError(QuarnEventLoopChannelError::Kind::ioOnClosedChannel);
//   throw QuarnEventLoopSystemCallError("connect", UV_ECONNREFUSED);
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

namespace quarn::eventloop {

/// Diagnostics identity: domain and type name "QuarnEventLoop.QuarnEventLoopChannelError",
/// code the position of the kind counted from 0.
class QuarnEventLoopChannelError : public platform::foundation::Error {
 public:
  enum class Kind {
    connectTimeout = 0,            // "Connect timed out."
    operationUnsupported = 1,      // "Operation unsupported."
    ioOnClosedChannel = 2,         // "I/O on closed channel."
    alreadyClosed = 3,             // "Channel already closed."
    outputClosed = 4,              // "Output side closed."
    inputClosed = 5,               // "Input side closed."
    eof = 6,                       // "End of file."
    writeHostUnreachable = 7,      // "Write to an unreachable host."
    connectPending = 8,            // "Connect already pending."
    writeMessageTooLarge = 9,      // "Message too large to write."
    unknownLocalAddress = 10,      // "Local address cannot be determined."
    inappropriateOperationForState = 11,  // "Operation inappropriate for the channel's state."
    unremovableHandler = 12,       // "Handler cannot be removed."
  };

  explicit QuarnEventLoopChannelError(Kind kind);
  [[nodiscard]] Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

/// A system call of the framework failed. Description "<call> failed: <message> (errno: <number>)"
/// with the Darwin message and number; domain "NSPOSIXErrorDomain", code the Darwin number.
class QuarnEventLoopSystemCallError : public platform::foundation::Error {
 public:
  QuarnEventLoopSystemCallError(std::string call, platform::foundation::PosixErrorCode code);
  /// From a libuv status (a negative Linux errno); an unmapped one becomes EIO.
  QuarnEventLoopSystemCallError(std::string call, int uvStatus);
  [[nodiscard]] platform::foundation::PosixErrorCode posixCode() const noexcept { return posixCode_; }

 private:
  platform::foundation::PosixErrorCode posixCode_;
};

/// A host name could not be resolved. Description
/// "Could not resolve host \"<host>\" (<reason>)."
class QuarnEventLoopResolutionError : public platform::foundation::Error {
 public:
  QuarnEventLoopResolutionError(const std::string& host, const std::string& reason);
};

}  // namespace quarn::eventloop
