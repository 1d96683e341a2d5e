// Unlocking a host's volume over SSH: connect to the host's SSH port, check
// its host key with the trust validator, offer the user's password exactly
// once, open one session channel, close it again and report the volume as
// unlocked. Nothing runs on the host; the unlock is the server's reaction to
// the accepted password, so a connection that drops after the password was
// offered also counts as unlocked (the host goes on booting).
//
// The whole attempt, not only the connect, is bounded by the time limit: a
// server that stops answering ends the call with timedOut, and leaves no
// thread or socket behind.
//
//   QuarnDefaultSSHBootstrapClient client;
//   auto result = co_await client.unlockVolumeOverSSH(endpoint, "anna", password, trust, std::chrono::seconds(30));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap/QuarnSSHServerTrust.hpp"
#include "Quarn/bootstrap-records/QuarnBootstrapEndpoint.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnSSHBootstrapError : public platform::foundation::Error {
 public:
  enum class Kind {
    connectionFailed = 0,                 // "SSH bootstrap connection failed: " + message
    invalidServerTrustConfiguration = 1,  // "SSH bootstrap requires a valid SSH host trust configuration: " + message
    unsupported = 2,                      // "SSH bootstrap is not available on this platform build."
    authenticationFailed = 3,             // "SSH bootstrap credential validation failed."
    timedOut = 4,                         // "SSH bootstrap timed out."
    invalidEndpoint = 5,                  // "SSH bootstrap endpoint is invalid."
  };
  [[nodiscard]] static QuarnSSHBootstrapError connectionFailed(std::string message);
  [[nodiscard]] static QuarnSSHBootstrapError invalidServerTrustConfiguration(std::string message);
  [[nodiscard]] static QuarnSSHBootstrapError unsupported();
  [[nodiscard]] static QuarnSSHBootstrapError authenticationFailed();
  [[nodiscard]] static QuarnSSHBootstrapError timedOut();
  [[nodiscard]] static QuarnSSHBootstrapError invalidEndpoint();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  friend bool operator==(const QuarnSSHBootstrapError& a, const QuarnSSHBootstrapError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  QuarnSSHBootstrapError(Kind kind, std::string description, std::string message);
  Kind kind_;
  std::string message_;
};

/// An error of the SSH protocol client itself (libssh's reports).
class QuarnSSHClientError : public platform::foundation::Error {
 public:
  enum class Kind {
    protocolFailure = 0,                    // any failure the SSH client reports
    invalidUserAuthenticationSignature = 1  // the server refused a user-authentication signature
  };
  QuarnSSHClientError(Kind kind, std::string description);
  [[nodiscard]] Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct QuarnSSHBootstrapResult {
  bool unlocked = false;
  friend bool operator==(const QuarnSSHBootstrapResult&, const QuarnSSHBootstrapResult&) = default;
};

/// A time limit with a resolution finer than nanoseconds; converted to whole
/// nanoseconds as the client's checks describe.
using QuarnSSHBootstrapTimeout = std::chrono::duration<long double, std::nano>;

class QuarnSSHBootstrapClient {
 public:
  virtual ~QuarnSSHBootstrapClient() = default;
  /// Returns unlocked true or throws QuarnSSHBootstrapError (CancellationError when the caller is cancelled).
  virtual boost::asio::awaitable<QuarnSSHBootstrapResult> unlockVolumeOverSSH(
      QuarnBootstrapEndpoint endpoint, std::string username, std::string password,
      QuarnSSHServerTrustConfiguration serverTrust, QuarnSSHBootstrapTimeout timeout) = 0;
};

class QuarnDefaultSSHBootstrapClient final : public QuarnSSHBootstrapClient {
 public:
  /// The longest the TCP connect may take, whatever the call's time limit.
  static constexpr std::chrono::seconds connectTimeout{10};

  boost::asio::awaitable<QuarnSSHBootstrapResult> unlockVolumeOverSSH(QuarnBootstrapEndpoint endpoint,
                                                                      std::string username, std::string password,
                                                                      QuarnSSHServerTrustConfiguration serverTrust,
                                                                      QuarnSSHBootstrapTimeout timeout) override;

  /// The time limit in whole nanoseconds: a non-positive whole-seconds part
  /// counts as 0, a positive fraction adds its whole nanoseconds, and the sum
  /// saturates at the largest unsigned 64-bit value.
  [[nodiscard]] static std::uint64_t timeoutNanoseconds(QuarnSSHBootstrapTimeout timeout);
  /// Any error as the client reports it (the translation table, in order).
  [[nodiscard]] static QuarnSSHBootstrapError translate(const std::exception_ptr& error);
};

/// Offers the password once per attempt. Shared by the attempt and the SSH
/// client's thread; the lock guards the password and the offered flag.
class SinglePasswordAuthenticationDelegate {
 public:
  SinglePasswordAuthenticationDelegate(std::string username, std::string password);
  /// The password to offer next; throws authenticationFailed when the server
  /// takes no password, or when the password has already been offered.
  [[nodiscard]] std::string nextPasswordOffer(bool serverAcceptsPassword);
  [[nodiscard]] bool offeredPassword() const;
  [[nodiscard]] const std::string& username() const noexcept { return username_; }

 private:
  std::string username_;
  mutable std::mutex lock_;
  std::optional<std::string> password_;
  bool offeredPassword_ = false;
};

/// Checks the host key the server presents; a refusal becomes connectionFailed.
class HostKeyValidationDelegate {
 public:
  explicit HostKeyValidationDelegate(QuarnSSHServerTrustValidator trustValidator)
      : trustValidator_(std::move(trustValidator)) {}
  /// Throws QuarnSSHBootstrapError(connectionFailed) with the refusal's description.
  void validateHostKey(const QuarnSSHPublicKey& hostKey) const;

 private:
  QuarnSSHServerTrustValidator trustValidator_;
};

}  // namespace quarn
