#include "quarn-event-loop-backend/QuarnEventLoopChannelError.hpp"

namespace quarn::eventloop {

namespace {

const char* describe(QuarnEventLoopChannelError::Kind kind) {
  using K = QuarnEventLoopChannelError::Kind;
  switch (kind) {
    case K::connectTimeout: return "Connect timed out.";
    case K::operationUnsupported: return "Operation unsupported.";
    case K::ioOnClosedChannel: return "I/O on closed channel.";
    case K::alreadyClosed: return "Channel already closed.";
    case K::outputClosed: return "Output side closed.";
    case K::inputClosed: return "Input side closed.";
    case K::eof: return "End of file.";
    case K::writeHostUnreachable: return "Write to an unreachable host.";
    case K::connectPending: return "Connect already pending.";
    case K::writeMessageTooLarge: return "Message too large to write.";
    case K::unknownLocalAddress: return "Local address cannot be determined.";
    case K::inappropriateOperationForState: return "Operation inappropriate for the channel's state.";
    case K::unremovableHandler: return "Handler cannot be removed.";
  }
  return "Channel error.";
}

constexpr const char* kChannelErrorType = "QuarnEventLoop.QuarnEventLoopChannelError";

platform::foundation::PosixErrorCode fromUvStatus(int status) {
  return platform::foundation::posixErrorCodeFromErrno(-status).value_or(platform::foundation::PosixErrorCode::eio);
}

}  // namespace

QuarnEventLoopChannelError::QuarnEventLoopChannelError(Kind kind)
    : Error(describe(kind), kChannelErrorType, static_cast<std::int64_t>(kind), kChannelErrorType), kind_(kind) {}

QuarnEventLoopSystemCallError::QuarnEventLoopSystemCallError(std::string call, platform::foundation::PosixErrorCode code)
    : Error(call + " failed: " + platform::foundation::message(code) +
                " (errno: " + std::to_string(static_cast<std::int32_t>(code)) + ")",
            platform::foundation::PosixError::kDomain, static_cast<std::int32_t>(code),
            "QuarnEventLoop.QuarnEventLoopSystemCallError"),
      posixCode_(code) {}

QuarnEventLoopSystemCallError::QuarnEventLoopSystemCallError(std::string call, int uvStatus)
    : QuarnEventLoopSystemCallError(std::move(call), fromUvStatus(uvStatus)) {}

QuarnEventLoopResolutionError::QuarnEventLoopResolutionError(const std::string& host, const std::string& reason)
    : Error("Could not resolve host \"" + host + "\" (" + reason + ").", "QuarnEventLoop.QuarnEventLoopResolutionError",
            0, "QuarnEventLoop.QuarnEventLoopResolutionError") {}

}  // namespace quarn::eventloop
