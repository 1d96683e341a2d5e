// The one base of every error the system throws. Each error carries its
// fixed English description (part of the protocol: replies quote it), its
// diagnostics domain, an integer code and its module-qualified type name.
//
//   struct MyError : platform::foundation::Error {
//     MyError() : Error("Something failed.", "Quarn.MyError", 0, "Quarn.MyError") {}
//   };
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace platform::foundation {

class Error : public std::exception {
 public:
  Error(std::string description, std::string domain, std::int64_t code, std::string typeName);

  /// The fixed sentence; also what().
  [[nodiscard]] const std::string& description() const noexcept { return description_; }
  /// The diagnostics domain (usually the module-qualified type name).
  [[nodiscard]] const std::string& domain() const noexcept { return domain_; }
  [[nodiscard]] std::int64_t code() const noexcept { return code_; }
  /// Module-qualified type name, "Quarn.QuarnError".
  [[nodiscard]] const std::string& typeName() const noexcept { return typeName_; }

  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
  std::string domain_;
  std::int64_t code_;
  std::string typeName_;
};

/// The single error that a cancelled task surfaces.
class CancellationError : public Error {
 public:
  CancellationError();
};

/// The diagnostics identity of any caught error, ours or not.
struct ErrorIdentity {
  std::string description;
  std::string domain;
  std::int64_t code = 0;
  std::string typeName;
};

/// Ours give their own identity. A std::system_error or Boost.System error
/// (what Asio throws) carrying an errno gives the POSIX domain and the Darwin
/// number, except that ECANCELED (Asio's operation_aborted) gives the
/// CancellationError's identity; anything else gives "std.exception".
[[nodiscard]] ErrorIdentity identify(const std::exception& error);
[[nodiscard]] ErrorIdentity identify(const std::exception_ptr& error);
/// The localized description of any error: ours give their sentence, others what().
[[nodiscard]] std::string describe(const std::exception& error);
[[nodiscard]] std::string describe(const std::exception_ptr& error);
/// Whether the error is (or wraps nothing but) a task cancellation.
[[nodiscard]] bool isCancellation(const std::exception_ptr& error);

}  // namespace platform::foundation
