// The error of the support log archiver and its ZIP writer. It carries no
// text of its own beyond the platform's generic sentence: callers look at
// the case and its value.
//
//   catch (const LogArchiveError& e) { if (e.kind() == LogArchiveError::Kind::sizeOverflow) ... }
#pragma once

#include <cstdint>

#include "platform/foundation/Error.hpp"

namespace tavrin::diagnostics {

class LogArchiveError : public platform::foundation::Error {
 public:
  enum class Kind {
    /// zlib refused to set up the deflate stream or failed while compressing; see zlibStatus().
    compressionFailed = 0,
    /// Declared; nothing raises it.
    invalidBuffer = 1,
    /// A size, offset or count does not fit its ZIP field (ZIP64 is never written).
    sizeOverflow = 2,
    /// The archive's file name is empty, ".", "..", or holds "/" or NUL.
    invalidFileName = 3,
  };

  static constexpr const char* typeNameText = "TavrinDiagnostics.LogArchiveError";

  [[nodiscard]] static LogArchiveError compressionFailed(std::int32_t zlibStatus);
  [[nodiscard]] static LogArchiveError invalidBuffer();
  [[nodiscard]] static LogArchiveError sizeOverflow();
  [[nodiscard]] static LogArchiveError invalidFileName();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The zlib status of compressionFailed; 0 for the other cases.
  [[nodiscard]] std::int32_t zlibStatus() const noexcept { return zlibStatus_; }

 private:
  LogArchiveError(Kind kind, std::int32_t zlibStatus);
  Kind kind_;
  std::int32_t zlibStatus_;
};

}  // namespace tavrin::diagnostics
