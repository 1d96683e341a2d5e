#include "platform/directory/PasswordVerifier.hpp"

#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform::directory {
namespace {

namespace fs = std::filesystem;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A local account with a known password, made for these tests and removed
// afterwards; PAM is pointed at a private copy of the shipped service file.
class PamPasswordVerifierTests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    userName_ = "tavrinpam" + std::to_string(::getpid() % 100000);
    run("userdel " + userName_);
    if (run("useradd -M -s /usr/sbin/nologin " + userName_) != 0) return;
    if (run("echo '" + userName_ + ":C0rrect-Horse!' | chpasswd") != 0) return;
    expiredName_ = userName_ + "x";
    run("userdel " + expiredName_);
    if (run("useradd -M -s /usr/sbin/nologin " + expiredName_) == 0) {
      run("echo '" + expiredName_ + ":C0rrect-Horse!' | chpasswd");
      run("chage -E 0 " + expiredName_);
    }
    ready_ = true;
  }
  static void TearDownTestSuite() {
    if (!userName_.empty()) run("userdel " + userName_);
    if (!expiredName_.empty()) run("userdel " + expiredName_);
  }

  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "needs root to create a test account";
    directory_ = fs::temp_directory_path() / ("tavrin-pam-" + std::to_string(::getpid()));
    fs::create_directories(directory_);
    fs::copy_file(fs::path(TAVRIN_PAM_SHIPPED_SERVICE_DIR) / "tavrin-unlock", directory_ / "tavrin-unlock",
                  fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    std::error_code ec;
    if (!directory_.empty()) fs::remove_all(directory_, ec);
  }

  PamSettings settings() const { return PamSettings{"tavrin-unlock", directory_}; }

  static inline std::string userName_;
  static inline std::string expiredName_;
  static inline bool ready_ = false;
  fs::path directory_;
};

TEST_F(PamPasswordVerifierTests, ChecksLocalPasswords) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers intercept crypt_r, and the interceptor has no real
  // function to call when libcrypt arrives later with pam_unix.so (dlopen):
  // pam_unix then calls address 0. The plain build covers this test.
  GTEST_SKIP() << "pam_unix cannot run under a sanitizer that intercepts crypt_r";
#endif
  const struct {
    const char* name;
    std::string user;
    std::string password;
    PasswordCheckOutcome outcome;
    int status;
  } rows[] = {
      {"right password", userName_, "C0rrect-Horse!", PasswordCheckOutcome::valid, PAM_SUCCESS},
      {"wrong password", userName_, "c0rrect-horse!", PasswordCheckOutcome::refused, PAM_AUTH_ERR},
      {"password with a trailing line break", userName_, "C0rrect-Horse!\n", PasswordCheckOutcome::refused, PAM_AUTH_ERR},
      {"empty password", userName_, "", PasswordCheckOutcome::refused, PAM_AUTH_ERR},
      {"expired account", expiredName_, "C0rrect-Horse!", PasswordCheckOutcome::refused, PAM_ACCT_EXPIRED},
      {"unknown user", "tavrin-no-such-user", "x", PasswordCheckOutcome::userNotFound, PAM_SUCCESS},
      {"empty user", "", "x", PasswordCheckOutcome::userNotFound, PAM_SUCCESS},
  };
  PamPasswordVerifier verifier(settings());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = verifier.verifyPassword(row.user, row.password);
    EXPECT_EQ(result.outcome, row.outcome);
    ASSERT_EQ(result.error.has_value(), row.outcome == PasswordCheckOutcome::refused);
    if (result.error) {
      EXPECT_EQ(result.error->code(), row.status);
      EXPECT_EQ(result.error->description(),
                std::string("Password verification failed: ") + ::pam_strerror(nullptr, row.status));
      EXPECT_EQ(result.error->description().find(row.password.empty() ? "\x01" : row.password), std::string::npos);
    }
  }
}

TEST_F(PamPasswordVerifierTests, RefusesWhenTheServiceFileIsMissingInsteadOfFallingBack) {
  for (const std::string service : {"tavrin-absent", "../pam.d/login"}) {
    SCOPED_TRACE(service);
    PamPasswordVerifier verifier(PamSettings{service, directory_});
    const auto result = verifier.verifyPassword(userName_, "C0rrect-Horse!");
    EXPECT_EQ(result.outcome, PasswordCheckOutcome::refused);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), "Password service file not found: " + (directory_ / service).string());
  }
}

TEST(InProcessPasswordVerifierTests, AnswersFromItsAccounts) {
  InProcessPasswordVerifier verifier;
  verifier.setAccount("ada", "secret");
  EXPECT_EQ(verifier.verifyPassword("ada", "secret").outcome, PasswordCheckOutcome::valid);
  EXPECT_EQ(verifier.verifyPassword("ada", "Secret").outcome, PasswordCheckOutcome::refused);
  EXPECT_EQ(verifier.verifyPassword("bob", "secret").outcome, PasswordCheckOutcome::userNotFound);
  verifier.removeAccount("ada");
  EXPECT_EQ(verifier.verifyPassword("ada", "secret").outcome, PasswordCheckOutcome::userNotFound);
}

TEST(PasswordVerifierAccessTests, InstalledVerifierReplacesPamUntilReset) {
  auto memory = std::make_shared<InProcessPasswordVerifier>();
  installPasswordVerifier(memory);
  EXPECT_EQ(sharedPasswordVerifier(), memory);
  installPasswordVerifier(nullptr);
  EXPECT_NE(dynamic_cast<PamPasswordVerifier*>(sharedPasswordVerifier().get()), nullptr);
}

}  // namespace
}  // namespace platform::directory
