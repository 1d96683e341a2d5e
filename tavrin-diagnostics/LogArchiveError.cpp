#include "tavrin-diagnostics/LogArchiveError.hpp"

#include "tavrin-diagnostics/detail/ErrorText.hpp"

namespace tavrin::diagnostics {

LogArchiveError::LogArchiveError(Kind kind, std::int32_t zlibStatus)
    : Error(detail::genericErrorDescription(typeNameText, static_cast<int>(kind)), typeNameText, static_cast<std::int64_t>(kind),
            typeNameText),
      kind_(kind),
      zlibStatus_(zlibStatus) {}

LogArchiveError LogArchiveError::compressionFailed(std::int32_t zlibStatus) {
  return LogArchiveError(Kind::compressionFailed, zlibStatus);
}
LogArchiveError LogArchiveError::invalidBuffer() { return LogArchiveError(Kind::invalidBuffer, 0); }
LogArchiveError LogArchiveError::sizeOverflow() { return LogArchiveError(Kind::sizeOverflow, 0); }
LogArchiveError LogArchiveError::invalidFileName() { return LogArchiveError(Kind::invalidFileName, 0); }

}  // namespace tavrin::diagnostics
