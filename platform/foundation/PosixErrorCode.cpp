#include "platform/foundation/PosixErrorCode.hpp"

#include <cerrno>

namespace platform::foundation {

std::optional<PosixErrorCode> posixErrorCodeFromRawValue(std::int32_t number) {
  switch (number) {
#define PLATFORM_POSIX_CASE(e, name, n, message) case n: return PosixErrorCode::e;
    PLATFORM_POSIX_ERROR_CODES(PLATFORM_POSIX_CASE)
#undef PLATFORM_POSIX_CASE
    default: return std::nullopt;
  }
}

std::string symbolicName(PosixErrorCode code) {
  switch (code) {
#define PLATFORM_POSIX_NAME(e, name, n, message) case PosixErrorCode::e: return name;
    PLATFORM_POSIX_ERROR_CODES(PLATFORM_POSIX_NAME)
#undef PLATFORM_POSIX_NAME
  }
  return "E" + std::to_string(static_cast<int>(code));
}

std::string message(PosixErrorCode code) {
  switch (code) {
#define PLATFORM_POSIX_MESSAGE(e, name, n, text) case PosixErrorCode::e: return text;
    PLATFORM_POSIX_ERROR_CODES(PLATFORM_POSIX_MESSAGE)
#undef PLATFORM_POSIX_MESSAGE
  }
  return "Unknown error: " + std::to_string(static_cast<int>(code));
}

std::optional<PosixErrorCode> posixErrorCodeFromErrno(int e) {
  using P = PosixErrorCode;
  switch (e) {
    case EPERM: return P::eperm;
    case ENOENT: return P::enoent;
    case ESRCH: return P::esrch;
    case EINTR: return P::eintr;
    case EIO: return P::eio;
    case ENXIO: return P::enxio;
    case E2BIG: return P::e2big;
    case ENOEXEC: return P::enoexec;
    case EBADF: return P::ebadf;
    case ECHILD: return P::echild;
    case EDEADLK: return P::edeadlk;
    case ENOMEM: return P::enomem;
    case EACCES: return P::eacces;
    case EFAULT: return P::efault;
    case ENOTBLK: return P::enotblk;
    case EBUSY: return P::ebusy;
    case EEXIST: return P::eexist;
    case EXDEV: return P::exdev;
    case ENODEV: return P::enodev;
    case ENOTDIR: return P::enotdir;
    case EISDIR: return P::eisdir;
    case EINVAL: return P::einval;
    case ENFILE: return P::enfile;
    case EMFILE: return P::emfile;
    case ENOTTY: return P::enotty;
    case ETXTBSY: return P::etxtbsy;
    case EFBIG: return P::efbig;
    case ENOSPC: return P::enospc;
    case ESPIPE: return P::espipe;
    case EROFS: return P::erofs;
    case EMLINK: return P::emlink;
    case EPIPE: return P::epipe;
    case EDOM: return P::edom;
    case ERANGE: return P::erange;
    case EAGAIN: return P::eagain;
    case EINPROGRESS: return P::einprogress;
    case EALREADY: return P::ealready;
    case ENOTSOCK: return P::enotsock;
    case EDESTADDRREQ: return P::edestaddrreq;
    case EMSGSIZE: return P::emsgsize;
    case EPROTOTYPE: return P::eprototype;
    case ENOPROTOOPT: return P::enoprotoopt;
    case EPROTONOSUPPORT: return P::eprotonosupport;
    case ESOCKTNOSUPPORT: return P::esocktnosupport;
    case EOPNOTSUPP: return P::enotsup;  // Linux has one number for both
    case EPFNOSUPPORT: return P::epfnosupport;
    case EAFNOSUPPORT: return P::eafnosupport;
    case EADDRINUSE: return P::eaddrinuse;
    case EADDRNOTAVAIL: return P::eaddrnotavail;
    case ENETDOWN: return P::enetdown;
    case ENETUNREACH: return P::enetunreach;
    case ENETRESET: return P::enetreset;
    case ECONNABORTED: return P::econnaborted;
    case ECONNRESET: return P::econnreset;
    case ENOBUFS: return P::enobufs;
    case EISCONN: return P::eisconn;
    case ENOTCONN: return P::enotconn;
    case ESHUTDOWN: return P::eshutdown;
    case ETOOMANYREFS: return P::etoomanyrefs;
    case ETIMEDOUT: return P::etimedout;
    case ECONNREFUSED: return P::econnrefused;
    case ELOOP: return P::eloop;
    case ENAMETOOLONG: return P::enametoolong;
    case EHOSTDOWN: return P::ehostdown;
    case EHOSTUNREACH: return P::ehostunreach;
    case ENOTEMPTY: return P::enotempty;
    case EUSERS: return P::eusers;
    case EDQUOT: return P::edquot;
    case ESTALE: return P::estale;
    case EREMOTE: return P::eremote;
    case ENOLCK: return P::enolck;
    case ENOSYS: return P::enosys;
    case EOVERFLOW: return P::eoverflow;
    case ECANCELED: return P::ecanceled;
    case EIDRM: return P::eidrm;
    case ENOMSG: return P::enomsg;
    case EILSEQ: return P::eilseq;
    case EBADMSG: return P::ebadmsg;
    case EMULTIHOP: return P::emultihop;
    case ENODATA: return P::enodata;
    case ENOLINK: return P::enolink;
    case ENOSR: return P::enosr;
    case ENOSTR: return P::enostr;
    case EPROTO: return P::eproto;
    case ETIME: return P::etime;
    case ENOTRECOVERABLE: return P::enotrecoverable;
    case EOWNERDEAD: return P::eownerdead;
    default: return std::nullopt;
  }
}

PosixError::PosixError(PosixErrorCode code)
    : Error(message(code), kDomain, static_cast<std::int64_t>(code), "Foundation.POSIXError"),
      posixCode_(code) {}

PosixError PosixError::fromErrno(int linuxErrno) {
  return PosixError(posixErrorCodeFromErrno(linuxErrno).value_or(PosixErrorCode::eio));
}

}  // namespace platform::foundation
