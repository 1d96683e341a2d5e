#include "Quarn/bootstrap/QuarnSSHBootstrapClient.hpp"

#include <libssh/libssh.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/TcpConnect.hpp"

namespace quarn {

namespace pf = platform::foundation;
namespace pc = platform::concurrency;
namespace net = platform::network;

// Errors -------------------------------------------------------------------

QuarnSSHBootstrapError::QuarnSSHBootstrapError(Kind kind, std::string description, std::string message)
    : Error(std::move(description), "Quarn.QuarnSSHBootstrapError", static_cast<std::int64_t>(kind),
            "Quarn.QuarnSSHBootstrapError"),
      kind_(kind),
      message_(std::move(message)) {}

QuarnSSHBootstrapError QuarnSSHBootstrapError::connectionFailed(std::string message) {
  return {Kind::connectionFailed, "SSH bootstrap connection failed: " + message, message};
}
QuarnSSHBootstrapError QuarnSSHBootstrapError::invalidServerTrustConfiguration(std::string message) {
  return {Kind::invalidServerTrustConfiguration,
          "SSH bootstrap requires a valid SSH host trust configuration: " + message, message};
}
QuarnSSHBootstrapError QuarnSSHBootstrapError::unsupported() {
  return {Kind::unsupported, "SSH bootstrap is not available on this platform build.", ""};
}
QuarnSSHBootstrapError QuarnSSHBootstrapError::authenticationFailed() {
  return {Kind::authenticationFailed, "SSH bootstrap credential validation failed.", ""};
}
QuarnSSHBootstrapError QuarnSSHBootstrapError::timedOut() { return {Kind::timedOut, "SSH bootstrap timed out.", ""}; }
QuarnSSHBootstrapError QuarnSSHBootstrapError::invalidEndpoint() {
  return {Kind::invalidEndpoint, "SSH bootstrap endpoint is invalid.", ""};
}

QuarnSSHClientError::QuarnSSHClientError(Kind kind, std::string description)
    : Error(std::move(description), "Quarn.QuarnSSHClientError", static_cast<std::int64_t>(kind),
            "Quarn.QuarnSSHClientError"),
      kind_(kind) {}

// Delegates ------------------------------------------------------------------

SinglePasswordAuthenticationDelegate::SinglePasswordAuthenticationDelegate(std::string username, std::string password)
    : username_(std::move(username)), password_(std::move(password)) {}

std::string SinglePasswordAuthenticationDelegate::nextPasswordOffer(bool serverAcceptsPassword) {
  if (!serverAcceptsPassword) throw QuarnSSHBootstrapError::authenticationFailed();
  std::lock_guard guard(lock_);
  if (offeredPassword_) {
    password_.reset();
    throw QuarnSSHBootstrapError::authenticationFailed();
  }
  if (!password_) throw QuarnSSHBootstrapError::authenticationFailed();
  offeredPassword_ = true;
  std::string offer = std::move(*password_);
  password_.reset();
  return offer;
}

bool SinglePasswordAuthenticationDelegate::offeredPassword() const {
  std::lock_guard guard(lock_);
  return offeredPassword_;
}

void HostKeyValidationDelegate::validateHostKey(const QuarnSSHPublicKey& hostKey) const {
  try {
    (void)trustValidator_.validate(hostKey);
  } catch (const std::exception& e) {
    throw QuarnSSHBootstrapError::connectionFailed(pf::describe(e));
  }
}

// Translation ----------------------------------------------------------------

QuarnSSHBootstrapError QuarnDefaultSSHBootstrapClient::translate(const std::exception_ptr& error) {
  using PE = pf::PosixErrorCode;
  try {
    std::rethrow_exception(error);
  } catch (const QuarnSSHBootstrapError& e) {
    return e;
  } catch (const net::NetworkError& e) {
    if (e.kind() == net::NetworkError::Kind::connectTimeout) return QuarnSSHBootstrapError::timedOut();
    if (e.posixCode() == PE::eacces || e.posixCode() == PE::eperm) return QuarnSSHBootstrapError::authenticationFailed();
    if (e.posixCode() == PE::etimedout) return QuarnSSHBootstrapError::timedOut();
    return QuarnSSHBootstrapError::connectionFailed(e.description());
  } catch (const QuarnSSHClientError& e) {
    if (e.kind() == QuarnSSHClientError::Kind::invalidUserAuthenticationSignature)
      return QuarnSSHBootstrapError::authenticationFailed();
    return QuarnSSHBootstrapError::connectionFailed(e.description());
  } catch (const pf::Error& e) {
    if (e.domain() == pf::PosixError::kDomain) {
      if (e.code() == static_cast<std::int64_t>(PE::eacces) || e.code() == static_cast<std::int64_t>(PE::eperm))
        return QuarnSSHBootstrapError::authenticationFailed();
      if (e.code() == static_cast<std::int64_t>(PE::etimedout)) return QuarnSSHBootstrapError::timedOut();
    }
    if (e.domain() == "NSURLErrorDomain") {
      if (e.code() == -1001) return QuarnSSHBootstrapError::timedOut();
      if (e.code() == -1013 || e.code() == -1012) return QuarnSSHBootstrapError::authenticationFailed();
    }
    return QuarnSSHBootstrapError::connectionFailed(e.description());
  } catch (const std::exception& e) {
    return QuarnSSHBootstrapError::connectionFailed(e.what());
  } catch (...) {
    return QuarnSSHBootstrapError::connectionFailed("Unknown error");
  }
}

std::uint64_t QuarnDefaultSSHBootstrapClient::timeoutNanoseconds(QuarnSSHBootstrapTimeout timeout) {
  long double ns = timeout.count();
  if (!(ns > 0) || std::isnan(ns)) return 0;
  constexpr long double perSecond = 1e9L;
  long double seconds = std::floor(ns / perSecond);
  long double fraction = std::floor(ns - seconds * perSecond);
  long double total = seconds * perSecond + std::max(fraction, 0.0L);
  constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();
  if (total >= static_cast<long double>(maximum)) return maximum;
  return static_cast<std::uint64_t>(total);
}

// The attempt ----------------------------------------------------------------

namespace {

using Deadline = pc::ContinuousInstant;

// The session and the socket it was handed. libssh closes that socket on
// some paths and not on others, so the socket is closed afterwards only when
// the descriptor still names the same socket.
class SessionOwner {
 public:
  SessionOwner(ssh_session session, int fd) : session_(session), fd_(fd) {
    struct stat st{};
    if (::fstat(fd, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
  }
  ~SessionOwner() {
    if (session_) {
      ssh_disconnect(session_);
      ssh_free(session_);
    }
    struct stat st{};
    if (::fstat(fd_, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::close(fd_);
  }
  SessionOwner(const SessionOwner&) = delete;
  SessionOwner& operator=(const SessionOwner&) = delete;
  [[nodiscard]] ssh_session get() const { return session_; }

 private:
  ssh_session session_;
  int fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

struct AttemptOutcome {
  bool unlocked = false;
  std::exception_ptr error;
};

// Drives one non-blocking libssh step until it stops asking to be called
// again, waiting on the socket between calls; the deadline and the stop flag
// end the wait.
class Driver {
 public:
  Driver(ssh_session session, int fd, Deadline deadline, const std::atomic<bool>& stop)
      : session_(session), fd_(fd), deadline_(deadline), stop_(stop) {}

  template <typename Step>
  int run(Step step, int again) {
    for (;;) {
      int rc = step();
      if (rc != again) return rc;
      waitForSocket();
    }
  }

  [[noreturn]] void fail() const {
    throw QuarnSSHClientError(QuarnSSHClientError::Kind::protocolFailure, ssh_get_error(session_));
  }

 private:
  void waitForSocket() {
    if (stop_.load()) throw pf::CancellationError();
    auto now = pc::ContinuousClock::now();
    if (now >= deadline_) throw QuarnSSHBootstrapError::timedOut();
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1;
    pollfd p{fd_, POLLIN, 0};
    if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) p.events |= POLLOUT;
    ::poll(&p, 1, static_cast<int>(std::min<long long>(remaining, 50)));
  }

  ssh_session session_;
  int fd_;
  Deadline deadline_;
  const std::atomic<bool>& stop_;
};

QuarnSSHPublicKey presentedHostKey(ssh_session session, Driver& driver) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || !key) driver.fail();
  char* base64 = nullptr;
  int rc = ssh_pki_export_pubkey_base64(key, &base64);
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  std::string line = rc == SSH_OK && type && base64 ? std::string(type) + " " + base64 : "";
  ssh_string_free_char(base64);
  ssh_key_free(key);
  try {
    return QuarnSSHPublicKey::parse(line);
  } catch (const QuarnSSHKeyError& e) {
    throw QuarnSSHBootstrapError::connectionFailed(e.description());
  }
}

void runAttempt(int fd, const std::string& host, std::uint16_t port, SinglePasswordAuthenticationDelegate& password,
                const HostKeyValidationDelegate& hostKey, Deadline deadline, const std::atomic<bool>& stop) {
  SessionOwner session(ssh_new(), fd);
  if (!session.get()) throw QuarnSSHBootstrapError::connectionFailed("Failed to create the SSH session.");
  socket_t socket = fd;
  unsigned int sshPort = port;
  int verbosity = SSH_LOG_NOLOG;
  int no = 0;
  ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(session.get(), SSH_OPTIONS_FD, &socket);
  ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_PORT, &sshPort);
  ssh_options_set(session.get(), SSH_OPTIONS_USER, password.username().c_str());
  ssh_set_blocking(session.get(), 0);

  Driver driver(session.get(), fd, deadline, stop);
  ssh_session s = session.get();
  if (driver.run([&] { return ssh_connect(s); }, SSH_AGAIN) != SSH_OK) driver.fail();

  // The host key is checked before anything of the user is sent.
  hostKey.validateHostKey(presentedHostKey(s, driver));

  int auth = driver.run([&] { return ssh_userauth_none(s, nullptr); }, SSH_AUTH_AGAIN);
  while (auth != SSH_AUTH_SUCCESS) {
    if (auth == SSH_AUTH_ERROR) driver.fail();
    bool acceptsPassword = (ssh_userauth_list(s, nullptr) & SSH_AUTH_METHOD_PASSWORD) != 0;
    std::string offer = password.nextPasswordOffer(acceptsPassword);
    auth = driver.run([&] { return ssh_userauth_password(s, nullptr, offer.c_str()); }, SSH_AUTH_AGAIN);
    std::fill(offer.begin(), offer.end(), '\0');
  }

  ssh_channel channel = ssh_channel_new(s);
  if (!channel) driver.fail();
  std::unique_ptr<std::remove_pointer_t<ssh_channel>, void (*)(ssh_channel)> owned(channel, ssh_channel_free);
  if (driver.run([&] { return ssh_channel_open_session(channel); }, SSH_AGAIN) != SSH_OK) driver.fail();
  // Nothing is sent on the channel; closing it is best effort.
  ssh_channel_close(channel);
}

}  // namespace

boost::asio::awaitable<QuarnSSHBootstrapResult> QuarnDefaultSSHBootstrapClient::unlockVolumeOverSSH(
    QuarnBootstrapEndpoint endpoint, std::string username, std::string password,
    QuarnSSHServerTrustConfiguration serverTrust, QuarnSSHBootstrapTimeout timeout) {
  auto host = pf::trimmingWhitespaceAndNewlines(endpoint.host);
  if (host.empty() || endpoint.port == 0) throw QuarnSSHBootstrapError::invalidEndpoint();
  std::optional<QuarnSSHServerTrustValidator> validator;
  try {
    validator.emplace(serverTrust);
  } catch (const QuarnSSHServerTrustError& e) {
    throw QuarnSSHBootstrapError::invalidServerTrustConfiguration(e.description());
  }
  std::uint64_t ns = timeoutNanoseconds(timeout);
  if (ns == 0) throw QuarnSSHBootstrapError::timedOut();

  auto limit = std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(ns, std::numeric_limits<std::int64_t>::max() / 2)));
  Deadline deadline = pc::ContinuousClock::now() + limit;

  auto passwordDelegate = std::make_shared<SinglePasswordAuthenticationDelegate>(std::move(username), std::move(password));
  auto hostKeyDelegate = std::make_shared<HostKeyValidationDelegate>(std::move(*validator));

  std::exception_ptr failure;
  bool unlocked = false;
  try {
    auto socket = co_await net::connectTcp(host, endpoint.port, std::min<std::chrono::nanoseconds>(connectTimeout, limit));
    if (pc::ContinuousClock::now() >= deadline) throw QuarnSSHBootstrapError::timedOut();
    int fd = socket.release();

    // The SSH exchange blocks on its socket, so it runs on the blocking-work
    // pool, never on an event loop; it ends at the deadline or when the
    // caller is cancelled, closing the socket.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    pc::OneShot<AttemptOutcome> finished;
    boost::asio::post(pc::blockingWorkPool(), [=, host = host] {
      AttemptOutcome outcome;
      try {
        runAttempt(fd, host, endpoint.port, *passwordDelegate, *hostKeyDelegate, deadline, *stop);
        outcome.unlocked = true;
      } catch (...) {
        outcome.error = std::current_exception();
      }
      finished.resume(std::move(outcome));
    });
    std::function<void()> onCancellation = [stop] { stop->store(true); };
    auto outcome = co_await finished.wait(std::move(onCancellation));
    if (outcome.error) std::rethrow_exception(outcome.error);
    unlocked = outcome.unlocked;
  } catch (const pf::CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return QuarnSSHBootstrapResult{unlocked};
  auto translated = translate(failure);
  if (translated.kind() == QuarnSSHBootstrapError::Kind::connectionFailed && passwordDelegate->offeredPassword())
    co_return QuarnSSHBootstrapResult{true};
  throw translated;
}

}  // namespace quarn
