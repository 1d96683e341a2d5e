// POSIX error codes with the numbers the system's tables use (the Darwin
// numbering: ECONNRESET 54, ETIMEDOUT 60, ECANCELED 89). A Linux errno from a
// failed system call is converted with fromErrno().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.hpp"

namespace platform::foundation {

// X(enumerator, symbolic name, number, message)
#define PLATFORM_POSIX_ERROR_CODES(X)                                        \
  X(eperm, "EPERM", 1, "Operation not permitted")                            \
  X(enoent, "ENOENT", 2, "No such file or directory")                        \
  X(esrch, "ESRCH", 3, "No such process")                                    \
  X(eintr, "EINTR", 4, "Interrupted system call")                            \
  X(eio, "EIO", 5, "Input/output error")                                     \
  X(enxio, "ENXIO", 6, "Device not configured")                              \
  X(e2big, "E2BIG", 7, "Argument list too long")                             \
  X(enoexec, "ENOEXEC", 8, "Exec format error")                              \
  X(ebadf, "EBADF", 9, "Bad file descriptor")                                \
  X(echild, "ECHILD", 10, "No child processes")                              \
  X(edeadlk, "EDEADLK", 11, "Resource deadlock avoided")                     \
  X(enomem, "ENOMEM", 12, "Cannot allocate memory")                          \
  X(eacces, "EACCES", 13, "Permission denied")                               \
  X(efault, "EFAULT", 14, "Bad address")                                     \
  X(enotblk, "ENOTBLK", 15, "Block device required")                         \
  X(ebusy, "EBUSY", 16, "Resource busy")                                     \
  X(eexist, "EEXIST", 17, "File exists")                                     \
  X(exdev, "EXDEV", 18, "Cross-device link")                                 \
  X(enodev, "ENODEV", 19, "Operation not supported by device")               \
  X(enotdir, "ENOTDIR", 20, "Not a directory")                               \
  X(eisdir, "EISDIR", 21, "Is a directory")                                  \
  X(einval, "EINVAL", 22, "Invalid argument")                                \
  X(enfile, "ENFILE", 23, "Too many open files in system")                   \
  X(emfile, "EMFILE", 24, "Too many open files")                             \
  X(enotty, "ENOTTY", 25, "Inappropriate ioctl for device")                  \
  X(etxtbsy, "ETXTBSY", 26, "Text file busy")                                \
  X(efbig, "EFBIG", 27, "File too large")                                    \
  X(enospc, "ENOSPC", 28, "No space left on device")                         \
  X(espipe, "ESPIPE", 29, "Illegal seek")                                    \
  X(erofs, "EROFS", 30, "Read-only file system")                             \
  X(emlink, "EMLINK", 31, "Too many links")                                  \
  X(epipe, "EPIPE", 32, "Broken pipe")                                       \
  X(edom, "EDOM", 33, "Numerical argument out of domain")                    \
  X(erange, "ERANGE", 34, "Result too large")                                \
  X(eagain, "EAGAIN", 35, "Resource temporarily unavailable")                \
  X(einprogress, "EINPROGRESS", 36, "Operation now in progress")             \
  X(ealready, "EALREADY", 37, "Operation already in progress")               \
  X(enotsock, "ENOTSOCK", 38, "Socket operation on non-socket")              \
  X(edestaddrreq, "EDESTADDRREQ", 39, "Destination address required")        \
  X(emsgsize, "EMSGSIZE", 40, "Message too long")                            \
  X(eprototype, "EPROTOTYPE", 41, "Protocol wrong type for socket")          \
  X(enoprotoopt, "ENOPROTOOPT", 42, "Protocol not available")                \
  X(eprotonosupport, "EPROTONOSUPPORT", 43, "Protocol not supported")        \
  X(esocktnosupport, "ESOCKTNOSUPPORT", 44, "Socket type not supported")     \
  X(enotsup, "ENOTSUP", 45, "Operation not supported")                       \
  X(epfnosupport, "EPFNOSUPPORT", 46, "Protocol family not supported")       \
  X(eafnosupport, "EAFNOSUPPORT", 47, "Address family not supported by protocol family") \
  X(eaddrinuse, "EADDRINUSE", 48, "Address already in use")                  \
  X(eaddrnotavail, "EADDRNOTAVAIL", 49, "Can't assign requested address")    \
  X(enetdown, "ENETDOWN", 50, "Network is down")                             \
  X(enetunreach, "ENETUNREACH", 51, "Network is unreachable")                \
  X(enetreset, "ENETRESET", 52, "Network dropped connection on reset")       \
  X(econnaborted, "ECONNABORTED", 53, "Software caused connection abort")    \
  X(econnreset, "ECONNRESET", 54, "Connection reset by peer")                \
  X(enobufs, "ENOBUFS", 55, "No buffer space available")                     \
  X(eisconn, "EISCONN", 56, "Socket is already connected")                   \
  X(enotconn, "ENOTCONN", 57, "Socket is not connected")                     \
  X(eshutdown, "ESHUTDOWN", 58, "Can't send after socket shutdown")          \
  X(etoomanyrefs, "ETOOMANYREFS", 59, "Too many references: can't splice")   \
  X(etimedout, "ETIMEDOUT", 60, "Operation timed out")                       \
  X(econnrefused, "ECONNREFUSED", 61, "Connection refused")                  \
  X(eloop, "ELOOP", 62, "Too many levels of symbolic links")                 \
  X(enametoolong, "ENAMETOOLONG", 63, "File name too long")                  \
  X(ehostdown, "EHOSTDOWN", 64, "Host is down")                              \
  X(ehostunreach, "EHOSTUNREACH", 65, "No route to host")                    \
  X(enotempty, "ENOTEMPTY", 66, "Directory not empty")                       \
  X(eproclim, "EPROCLIM", 67, "Too many processes")                          \
  X(eusers, "EUSERS", 68, "Too many users")                                  \
  X(edquot, "EDQUOT", 69, "Disc quota exceeded")                             \
  X(estale, "ESTALE", 70, "Stale NFS file handle")                           \
  X(eremote, "EREMOTE", 71, "Too many levels of remote in path")             \
  X(ebadrpc, "EBADRPC", 72, "RPC struct is bad")                             \
  X(erpcmismatch, "ERPCMISMATCH", 73, "RPC version wrong")                   \
  X(eprogunavail, "EPROGUNAVAIL", 74, "RPC prog. not avail")                 \
  X(eprogmismatch, "EPROGMISMATCH", 75, "Program version wrong")             \
  X(eprocunavail, "EPROCUNAVAIL", 76, "Bad procedure for program")           \
  X(enolck, "ENOLCK", 77, "No locks available")                              \
  X(enosys, "ENOSYS", 78, "Function not implemented")                        \
  X(eftype, "EFTYPE", 79, "Inappropriate file type or format")               \
  X(eauth, "EAUTH", 80, "Authentication error")                              \
  X(eneedauth, "ENEEDAUTH", 81, "Need authenticator")                        \
  X(epwroff, "EPWROFF", 82, "Device power is off")                           \
  X(edeverr, "EDEVERR", 83, "Device error")                                  \
  X(eoverflow, "EOVERFLOW", 84, "Value too large to be stored in data type") \
  X(ebadexec, "EBADEXEC", 85, "Bad executable (or shared library)")          \
  X(ebadarch, "EBADARCH", 86, "Bad CPU type in executable")                  \
  X(eshlibvers, "ESHLIBVERS", 87, "Shared library version mismatch")         \
  X(ebadmacho, "EBADMACHO", 88, "Malformed Mach-o file")                     \
  X(ecanceled, "ECANCELED", 89, "Operation canceled")                        \
  X(eidrm, "EIDRM", 90, "Identifier removed")                                \
  X(enomsg, "ENOMSG", 91, "No message of desired type")                      \
  X(eilseq, "EILSEQ", 92, "Illegal byte sequence")                           \
  X(enoattr, "ENOATTR", 93, "Attribute not found")                           \
  X(ebadmsg, "EBADMSG", 94, "Bad message")                                   \
  X(emultihop, "EMULTIHOP", 95, "EMULTIHOP (Reserved)")                      \
  X(enodata, "ENODATA", 96, "No message available on STREAM")                \
  X(enolink, "ENOLINK", 97, "ENOLINK (Reserved)")                            \
  X(enosr, "ENOSR", 98, "No STREAM resources")                               \
  X(enostr, "ENOSTR", 99, "Not a STREAM")                                    \
  X(eproto, "EPROTO", 100, "Protocol error")                                 \
  X(etime, "ETIME", 101, "STREAM ioctl timeout")                             \
  X(eopnotsupp, "EOPNOTSUPP", 102, "Operation not supported on socket")      \
  X(enopolicy, "ENOPOLICY", 103, "Policy not found")                         \
  X(enotrecoverable, "ENOTRECOVERABLE", 104, "State not recoverable")        \
  X(eownerdead, "EOWNERDEAD", 105, "Previous owner died")                    \
  X(eqfull, "EQFULL", 106, "Interface output queue is full")

enum class PosixErrorCode : std::int32_t {
#define PLATFORM_POSIX_ENUM(e, name, number, message) e = number,
  PLATFORM_POSIX_ERROR_CODES(PLATFORM_POSIX_ENUM)
#undef PLATFORM_POSIX_ENUM
};

/// The code with this number, if it is a known POSIX code.
[[nodiscard]] std::optional<PosixErrorCode> posixErrorCodeFromRawValue(std::int32_t number);
/// Converts a Linux errno from a failed system call; unknown ones give no value.
[[nodiscard]] std::optional<PosixErrorCode> posixErrorCodeFromErrno(int linuxErrno);
/// "ECONNRESET".
[[nodiscard]] std::string symbolicName(PosixErrorCode code);
/// "Connection reset by peer".
[[nodiscard]] std::string message(PosixErrorCode code);

/// An error in the POSIX domain: domain "NSPOSIXErrorDomain", code the number
/// above, description the code's message.
class PosixError : public Error {
 public:
  explicit PosixError(PosixErrorCode code);
  /// From a Linux errno; an unmapped errno becomes EIO.
  [[nodiscard]] static PosixError fromErrno(int linuxErrno);
  [[nodiscard]] PosixErrorCode posixCode() const noexcept { return posixCode_; }

  static constexpr const char* kDomain = "NSPOSIXErrorDomain";

 private:
  PosixErrorCode posixCode_;
};

}  // namespace platform::foundation
