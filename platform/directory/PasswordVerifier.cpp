#include "platform/directory/PasswordVerifier.hpp"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/foundation/Text.hpp"

#ifndef TAVRIN_PAM_SHIPPED_SERVICE_DIR
#define TAVRIN_PAM_SHIPPED_SERVICE_DIR "/usr/share/tavrin/pam"
#endif

namespace platform::directory {
namespace {

constexpr const char* domainName = "platform.directory.DirectoryError";

// Whether a local account of that name exists (the directory's user record).
bool localUserExists(const std::string& userName) {
  if (userName.empty() || userName.find('\0') != std::string::npos) return false;
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
  constexpr std::size_t maximum = 1 << 20;
  while (size <= maximum) {
    std::vector<char> buffer(size);
    passwd record{};
    passwd* found = nullptr;
    int status = ::getpwnam_r(userName.c_str(), &record, buffer.data(), buffer.size(), &found);
    if (status == ERANGE) {
      size *= 2;
      continue;
    }
    return status == 0 && found != nullptr;
  }
  return false;
}

struct Conversation {
  const std::string* userName;
  const std::string* password;
};

char* duplicate(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Answers PAM's prompts: the password for hidden prompts, the user name for
// visible ones, nothing for messages.
int converse(int count, const pam_message** messages, pam_response** responses, void* context) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !responses) return PAM_CONV_ERR;
  auto* conversation = static_cast<Conversation*>(context);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* message = messages[i];
    const std::string* answer = nullptr;
    switch (message->msg_style) {
      case PAM_PROMPT_ECHO_OFF: answer = conversation->password; break;
      case PAM_PROMPT_ECHO_ON: answer = conversation->userName; break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO: break;
      default:
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp) {
            ::explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
            std::free(replies[j].resp);
          }
        }
        std::free(replies);
        return PAM_CONV_ERR;
    }
    if (answer) {
      replies[i].resp = duplicate(*answer);
      if (!replies[i].resp) {
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp) {
            ::explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
            std::free(replies[j].resp);
          }
        }
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

PasswordCheckResult refused(DirectoryError error) { return {PasswordCheckOutcome::refused, std::move(error)}; }

std::mutex installedMutex;
std::shared_ptr<PasswordVerifier>& installedSlot() {
  static std::shared_ptr<PasswordVerifier> slot;
  return slot;
}

}  // namespace

DirectoryError::DirectoryError(std::string description, std::int64_t code)
    : Error(std::move(description), domainName, code, domainName) {}

DirectoryError DirectoryError::serviceFileMissing(const std::filesystem::path& path) {
  return DirectoryError("Password service file not found: " + path.string(), PAM_ABORT);
}

DirectoryError DirectoryError::pamFailure(int status) {
  const char* text = ::pam_strerror(nullptr, status);
  return DirectoryError(std::string("Password verification failed: ") + (text ? text : "unknown PAM error"), status);
}

std::filesystem::path PamSettings::defaultServiceDirectory() {
  if (auto configured = foundation::environmentValue("TAVRIN_PAM_SERVICE_DIR")) {
    auto trimmed = foundation::trimmingWhitespaceAndNewlines(*configured);
    if (!trimmed.empty()) return trimmed;
  }
  return TAVRIN_PAM_SHIPPED_SERVICE_DIR;
}

PamPasswordVerifier::PamPasswordVerifier(PamSettings settings) : settings_(std::move(settings)) {}

PasswordCheckResult PamPasswordVerifier::verifyPassword(const std::string& userName, const std::string& password) {
  if (!localUserExists(userName)) return {PasswordCheckOutcome::userNotFound, std::nullopt};

  // PAM falls back to the "other" service when the file is missing; refuse instead.
  const auto serviceFile = settings_.serviceDirectory / settings_.serviceName;
  std::error_code ec;
  if (settings_.serviceName.empty() || settings_.serviceName.find('/') != std::string::npos ||
      !std::filesystem::is_regular_file(serviceFile, ec)) {
    return refused(DirectoryError::serviceFileMissing(serviceFile));
  }

  Conversation conversation{&userName, &password};
  const pam_conv conv{&converse, &conversation};
  pam_handle_t* handle = nullptr;
  const std::string directory = settings_.serviceDirectory.string();
  int status = ::pam_start_confdir(settings_.serviceName.c_str(), userName.c_str(), &conv, directory.c_str(), &handle);
  if (status != PAM_SUCCESS) {
    if (handle) ::pam_end(handle, status);
    return refused(DirectoryError::pamFailure(status));
  }
  status = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) status = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  ::pam_end(handle, status);
  if (status != PAM_SUCCESS) return refused(DirectoryError::pamFailure(status));
  return {PasswordCheckOutcome::valid, std::nullopt};
}

void InProcessPasswordVerifier::setAccount(const std::string& userName, const std::string& password) {
  std::lock_guard guard(mutex_);
  accounts_[userName] = password;
}

void InProcessPasswordVerifier::removeAccount(const std::string& userName) {
  std::lock_guard guard(mutex_);
  accounts_.erase(userName);
}

void InProcessPasswordVerifier::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard guard(mutex_);
  delay_ = delay;
}

PasswordCheckResult InProcessPasswordVerifier::verifyPassword(const std::string& userName,
                                                              const std::string& password) {
  std::chrono::milliseconds delay;
  std::optional<std::string> expected;
  {
    std::lock_guard guard(mutex_);
    delay = delay_;
    if (auto it = accounts_.find(userName); it != accounts_.end()) expected = it->second;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  if (!expected) return {PasswordCheckOutcome::userNotFound, std::nullopt};
  if (password.empty() || *expected != password) return refused(DirectoryError::pamFailure(PAM_AUTH_ERR));
  return {PasswordCheckOutcome::valid, std::nullopt};
}

std::shared_ptr<PasswordVerifier> sharedPasswordVerifier() {
  std::lock_guard guard(installedMutex);
  auto& slot = installedSlot();
  if (!slot) slot = std::make_shared<PamPasswordVerifier>();
  return slot;
}

PasswordVerifier& passwordVerifier() { return *sharedPasswordVerifier(); }

void installPasswordVerifier(std::shared_ptr<PasswordVerifier> verifier) {
  std::lock_guard guard(installedMutex);
  installedSlot() = std::move(verifier);
}

}  // namespace platform::directory
