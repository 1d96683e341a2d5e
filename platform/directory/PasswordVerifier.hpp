// Checks whether a password belongs to a local user account. The real
// verifier asks PAM, with a service file that the project ships
// (platform/directory/pam/tavrin-unlock) read from a directory of its own,
// never from /etc/pam.d. An in-process verifier serves demos and tests of
// callers. Verification blocks; run it off any executor that must stay free.
//
//   auto result = platform::directory::passwordVerifier().verifyPassword("ada", secret);
//   if (result.outcome == PasswordCheckOutcome::valid) ...
//
// No verifier ever logs or stores the password.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.hpp"

namespace platform::directory {

/// A failure of the directory: a refused password, an account that may not
/// log in, or a service that could not run. The code is the PAM status.
class DirectoryError : public foundation::Error {
 public:
  DirectoryError(std::string description, std::int64_t code);

  /// "Password service file not found: " + path.
  [[nodiscard]] static DirectoryError serviceFileMissing(const std::filesystem::path& path);
  /// "Password verification failed: " + the PAM text of the status.
  [[nodiscard]] static DirectoryError pamFailure(int status);
};

enum class PasswordCheckOutcome {
  /// The password belongs to the user.
  valid,
  /// No local account has that name; nothing was asked of the directory.
  userNotFound,
  /// The directory refused or failed; `error` says why.
  refused,
};

struct PasswordCheckResult {
  PasswordCheckOutcome outcome = PasswordCheckOutcome::refused;
  /// Present exactly when the outcome is `refused`.
  std::optional<DirectoryError> error;
};

class PasswordVerifier {
 public:
  virtual ~PasswordVerifier() = default;
  /// Blocking; callable from any thread; never throws.
  [[nodiscard]] virtual PasswordCheckResult verifyPassword(const std::string& userName,
                                                           const std::string& password) = 0;
};

/// Settings of the PAM verifier.
struct PamSettings {
  /// The service name: the file of that name in `serviceDirectory`.
  std::string serviceName = "tavrin-unlock";
  /// Where the service file lies. The default is TAVRIN_PAM_SERVICE_DIR
  /// when set, else the directory the project ships.
  std::filesystem::path serviceDirectory = defaultServiceDirectory();

  [[nodiscard]] static std::filesystem::path defaultServiceDirectory();
};

/// Verifies through PAM (pam_start_confdir, pam_authenticate, pam_acct_mgmt).
/// Only root can verify other users' passwords; otherwise PAM refuses.
class PamPasswordVerifier final : public PasswordVerifier {
 public:
  explicit PamPasswordVerifier(PamSettings settings = {});
  [[nodiscard]] PasswordCheckResult verifyPassword(const std::string& userName,
                                                   const std::string& password) override;

 private:
  PamSettings settings_;
};

/// Accounts held in memory, for demos and tests of callers. A delay, when
/// set, is spent before every answer (a slow directory).
class InProcessPasswordVerifier final : public PasswordVerifier {
 public:
  void setAccount(const std::string& userName, const std::string& password);
  void removeAccount(const std::string& userName);
  void setDelay(std::chrono::milliseconds delay);
  [[nodiscard]] PasswordCheckResult verifyPassword(const std::string& userName,
                                                   const std::string& password) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> accounts_;
  std::chrono::milliseconds delay_{0};
};

/// The process-wide verifier: PAM unless another one was installed.
[[nodiscard]] PasswordVerifier& passwordVerifier();
[[nodiscard]] std::shared_ptr<PasswordVerifier> sharedPasswordVerifier();
/// Replaces the process-wide verifier (a demo or a test); none restores PAM.
void installPasswordVerifier(std::shared_ptr<PasswordVerifier> verifier);

}  // namespace platform::directory
