#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "Quarn/bootstrap/QuarnSSHBootstrapClient.hpp"
#include "Quarn/bootstrap/tests/SSHTestKeys.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/network/NetworkError.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using namespace quarn;
namespace pf = platform::foundation;
using namespace std::chrono_literals;
using Kind = QuarnSSHBootstrapError::Kind;

struct Outcome {
  std::optional<QuarnSSHBootstrapResult> result;
  std::optional<QuarnSSHBootstrapError> error;
  std::chrono::steady_clock::duration elapsed{};
};

Outcome unlock(QuarnBootstrapEndpoint endpoint, std::string user, std::string password,
               QuarnSSHServerTrustConfiguration trust, QuarnSSHBootstrapTimeout timeout) {
  auto started = std::chrono::steady_clock::now();
  auto work = [](QuarnBootstrapEndpoint endpoint, std::string user, std::string password,
                 QuarnSSHServerTrustConfiguration trust, QuarnSSHBootstrapTimeout timeout)
      -> boost::asio::awaitable<Outcome> {
    Outcome o;
    QuarnDefaultSSHBootstrapClient client;
    try {
      o.result = co_await client.unlockVolumeOverSSH(endpoint, user, password, trust, timeout);
    } catch (const QuarnSSHBootstrapError& e) {
      o.error = e;
    }
    co_return o;
  };
  auto f = boost::asio::co_spawn(platform::concurrency::poolExecutor(),
                                 work(std::move(endpoint), std::move(user), std::move(password), std::move(trust), timeout),
                                 boost::asio::use_future);
  if (f.wait_for(60s) != std::future_status::ready) throw std::runtime_error("unlock did not finish");
  auto o = f.get();
  o.elapsed = std::chrono::steady_clock::now() - started;
  return o;
}

std::size_t countEntries(const char* directory) {
  std::size_t n = 0;
  if (DIR* d = opendir(directory)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A TCP socket on 127.0.0.1 that the kernel completes connections to but
// that never accepts or speaks.
struct SilentServer {
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
  /// Whether a connection is waiting to be accepted.
  bool hasPendingConnection() const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }
  int fd;
  std::uint16_t port;
};

const QuarnSSHServerTrustConfiguration kAnyPin{{}, "", {"SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}};

TEST(QuarnSSHBootstrapClient, ChecksBeforeTheNetwork) {
  SilentServer server;
  struct Row {
    const char* name;
    QuarnBootstrapEndpoint endpoint;
    QuarnSSHServerTrustConfiguration trust;
    QuarnSSHBootstrapTimeout timeout;
    std::string description;
  };
  const QuarnBootstrapEndpoint good{"127.0.0.1", server.port, QuarnBootstrapEndpointSource::user};
  const Row rows[] = {
      {"empty host", {"", 22, QuarnBootstrapEndpointSource::user}, kAnyPin, 5s, "SSH bootstrap endpoint is invalid."},
      {"blank host", {" \n", 22, QuarnBootstrapEndpointSource::user}, kAnyPin, 5s, "SSH bootstrap endpoint is invalid."},
      {"port 0", {"127.0.0.1", 0, QuarnBootstrapEndpointSource::user}, kAnyPin, 5s,
       "SSH bootstrap endpoint is invalid."},
      {"no CA and no pin", good, {{" "}, "", {}}, 5s,
       "SSH bootstrap requires a valid SSH host trust configuration: SSH server trust configuration is invalid: At "
       "least one host CA key or pinned host-key fingerprint is required."},
      {"zero time", good, kAnyPin, 0s, "SSH bootstrap timed out."},
      {"negative time", good, kAnyPin, -3s, "SSH bootstrap timed out."},
      {"below a nanosecond", good, kAnyPin, QuarnSSHBootstrapTimeout(0.5L), "SSH bootstrap timed out."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto o = unlock(row.endpoint, "user", "secret", row.trust, row.timeout);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->description(), row.description);
  }
  EXPECT_FALSE(server.hasPendingConnection()) << "no check may open a connection";
}

TEST(QuarnSSHBootstrapClient, TimeLimitConversion) {
  using C = QuarnDefaultSSHBootstrapClient;
  EXPECT_EQ(C::timeoutNanoseconds(QuarnSSHBootstrapTimeout(1.5e9L)), 1'500'000'000u);
  EXPECT_EQ(C::timeoutNanoseconds(QuarnSSHBootstrapTimeout(2.9L)), 2u);
  EXPECT_EQ(C::timeoutNanoseconds(QuarnSSHBootstrapTimeout(-1.5e9L)), 0u);
  EXPECT_EQ(C::timeoutNanoseconds(QuarnSSHBootstrapTimeout(1e30L)), std::numeric_limits<std::uint64_t>::max());
}

TEST(QuarnSSHBootstrapClient, AServerThatNeverAnswersIsBoundedByTheTimeLimit) {
  SilentServer server;
  // Let the pool and libssh's one-time set-up create what they keep first.
  (void)unlock({"127.0.0.1", server.port, QuarnBootstrapEndpointSource::user}, "u", "p", kAnyPin, 200ms);
  std::this_thread::sleep_for(100ms);
  auto fds = countEntries("/proc/self/fd");
  auto threads = countEntries("/proc/self/task");

  auto o = unlock({"127.0.0.1", server.port, QuarnBootstrapEndpointSource::user}, "u", "p", kAnyPin, 1s);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind(), Kind::timedOut);
  EXPECT_GE(o.elapsed, 900ms);
  // The server never answers, so without the limit the attempt would run
  // until the helper's own 60 s; the bound leaves room for a loaded machine.
  EXPECT_LT(o.elapsed, 20s);
  // The attempt's thread ends after it has handed over its outcome.
  EXPECT_TRUE(testsupport::eventually([&] { return countEntries("/proc/self/fd"); }, ::testing::Le(fds)))
      << "the attempt's socket is closed";
  EXPECT_TRUE(testsupport::eventually([&] { return countEntries("/proc/self/task"); }, ::testing::Le(threads)))
      << "the attempt's thread is gone";
}

TEST(QuarnSSHBootstrapClient, RefusedConnectionFails) {
  std::uint16_t port;
  {
    SilentServer gone;
    port = gone.port;
  }
  auto o = unlock({"127.0.0.1", port, QuarnBootstrapEndpointSource::user}, "u", "p", kAnyPin, 5s);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->description(), "SSH bootstrap connection failed: POSIXErrorCode(rawValue: 61): Connection refused");
}

TEST(QuarnSSHBootstrapClient, TranslationTable) {
  using C = QuarnDefaultSSHBootstrapClient;
  using PE = pf::PosixErrorCode;
  namespace net = platform::network;
  struct Row {
    const char* name;
    std::exception_ptr error;
    std::string description;
  };
  const Row rows[] = {
      {"own error", std::make_exception_ptr(QuarnSSHBootstrapError::invalidEndpoint()), "SSH bootstrap endpoint is invalid."},
      {"connect timeout", std::make_exception_ptr(net::NetworkError::connectTimeout("h", 22)), "SSH bootstrap timed out."},
      {"socket EACCES", std::make_exception_ptr(net::NetworkError::posix(PE::eacces)),
       "SSH bootstrap credential validation failed."},
      {"socket ETIMEDOUT", std::make_exception_ptr(net::NetworkError::posix(PE::etimedout)), "SSH bootstrap timed out."},
      {"other socket error", std::make_exception_ptr(net::NetworkError::posix(PE::econnreset)),
       "SSH bootstrap connection failed: POSIXErrorCode(rawValue: 54): Connection reset by peer"},
      {"bad user-auth signature",
       std::make_exception_ptr(QuarnSSHClientError(QuarnSSHClientError::Kind::invalidUserAuthenticationSignature, "x")),
       "SSH bootstrap credential validation failed."},
      {"POSIX EPERM", std::make_exception_ptr(pf::PosixError(PE::eperm)), "SSH bootstrap credential validation failed."},
      {"POSIX ETIMEDOUT", std::make_exception_ptr(pf::PosixError(PE::etimedout)), "SSH bootstrap timed out."},
      {"URL timeout", std::make_exception_ptr(pf::Error("t", "NSURLErrorDomain", -1001, "NSError")),
       "SSH bootstrap timed out."},
      {"URL auth required", std::make_exception_ptr(pf::Error("t", "NSURLErrorDomain", -1013, "NSError")),
       "SSH bootstrap credential validation failed."},
      {"anything else", std::make_exception_ptr(std::runtime_error("end of file")),
       "SSH bootstrap connection failed: end of file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(C::translate(row.error).description(), row.description);
  }
  EXPECT_EQ(QuarnSSHBootstrapError::unsupported().description(), "SSH bootstrap is not available on this platform build.");
}

TEST(SinglePasswordAuthenticationDelegate, OffersThePasswordOnce) {
  SinglePasswordAuthenticationDelegate refusedAtOnce("u", "p");
  EXPECT_THROW((void)refusedAtOnce.nextPasswordOffer(false), QuarnSSHBootstrapError);
  EXPECT_FALSE(refusedAtOnce.offeredPassword());

  SinglePasswordAuthenticationDelegate d("u", "p");
  EXPECT_EQ(d.nextPasswordOffer(true), "p");
  EXPECT_TRUE(d.offeredPassword());
  try {
    (void)d.nextPasswordOffer(true);
    ADD_FAILURE() << "offered twice";
  } catch (const QuarnSSHBootstrapError& e) {
    EXPECT_EQ(e.kind(), Kind::authenticationFailed);
  }
}

// A real OpenSSH server on 127.0.0.1 with its own configuration and host key,
// and two test users: one that may log in with a password and one that may
// only use a public key.
class QuarnSSHBootstrapServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0) return;
    keys = new test_support::SSHKeyDirectory();
    keys->makeKey("host", "ed25519");
    std::string suffix = std::to_string(getpid() % 100000);
    passwordUser = "qsshpw" + suffix;
    keyOnlyUser = "qsshkey" + suffix;
    for (const auto& user : {passwordUser, keyOnlyUser}) {
      test_support::SSHKeyDirectory::run("userdel " + user + " >/dev/null 2>&1 || true");
      test_support::SSHKeyDirectory::run("useradd -M -d /nonexistent -s /bin/sh " + user);
      test_support::SSHKeyDirectory::run("echo '" + user + ":" + kPassword + "' | chpasswd");
    }
    SilentServer probe;  // a free port
    port = probe.port;
    ::close(probe.fd);
    probe.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::ofstream config(keys->file("sshd_config"));
    config << "ListenAddress 127.0.0.1\nPort " << port << "\nHostKey " << keys->file("host")
           << "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM yes\nPidFile "
           << keys->file("sshd.pid") << "\nLogLevel VERBOSE\nMaxAuthTries 6\nAllowUsers " << passwordUser << " "
           << keyOnlyUser << "\nMatch User " << keyOnlyUser << "\n  AuthenticationMethods publickey\n";
    config.close();
    test_support::SSHKeyDirectory::run("mkdir -p /run/sshd");
    sshd = fork();
    if (sshd == 0) {
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", keys->file("sshd_config").c_str(), "-E", keys->file("sshd.log").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait (bounded) until it listens.
    for (int i = 0; i < 100; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      bool up = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(c);
      if (up) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  static void TearDownTestSuite() {
    if (sshd > 0) {
      kill(sshd, SIGTERM);
      waitpid(sshd, nullptr, 0);
      sshd = -1;
    }
    for (const auto& user : {passwordUser, keyOnlyUser})
      if (!user.empty()) test_support::SSHKeyDirectory::run("userdel " + user + " >/dev/null 2>&1 || true");
    delete keys;
    keys = nullptr;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a test user and run sshd";
    if (!ready) GTEST_SKIP() << "the OpenSSH server did not start";
  }

  static QuarnBootstrapEndpoint endpoint() { return {"127.0.0.1", port, QuarnBootstrapEndpointSource::user}; }
  static QuarnSSHServerTrustConfiguration pinned() { return {{}, "", {keys->fingerprint("host.pub")}}; }
  /// Lines of the server's log that mention a password for `user`.
  static int passwordLogLines(const std::string& user) {
    std::this_thread::sleep_for(200ms);
    std::istringstream log(keys->read("sshd.log"));
    int n = 0;
    for (std::string line; std::getline(log, line);)
      if (line.find("password for " + user) != std::string::npos) ++n;
    return n;
  }

  static inline test_support::SSHKeyDirectory* keys = nullptr;
  static inline std::string passwordUser, keyOnlyUser;
  static inline std::uint16_t port = 0;
  static inline pid_t sshd = -1;
  static inline bool ready = false;
  static constexpr const char* kPassword = "Correct-Horse-7";
};

TEST_F(QuarnSSHBootstrapServer, RightPasswordUnlocks) {
  auto o = unlock(endpoint(), passwordUser, kPassword, pinned(), 20s);
  ASSERT_FALSE(o.error) << o.error->description();
  EXPECT_EQ(o.result, QuarnSSHBootstrapResult{true});
  EXPECT_EQ(passwordLogLines(passwordUser), 1) << keys->read("sshd.log");
}

TEST_F(QuarnSSHBootstrapServer, WrongPasswordIsOfferedOnceAndFails) {
  auto o = unlock(endpoint(), passwordUser, "wrong", pinned(), 20s);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->description(), "SSH bootstrap credential validation failed.");
}

TEST_F(QuarnSSHBootstrapServer, RefusedHostKeyEndsBeforeAnyPassword) {
  const std::string user = keyOnlyUser;  // a user whose log lines no other test makes
  struct Row {
    const char* name;
    QuarnSSHServerTrustConfiguration trust;
    std::string description;
  };
  keys->makeKey("ca", "ed25519");
  const Row rows[] = {
      {"fingerprint mismatch", kAnyPin,
       "SSH bootstrap connection failed: The SSH server did not present an OpenSSH host certificate."},
      {"CA only: a plain host key is no certificate", {{keys->read("ca.pub")}, "quarn-hosts/x", {}},
       "SSH bootstrap connection failed: The SSH server did not present an OpenSSH host certificate."},
  };
  int before = passwordLogLines(user);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto o = unlock(endpoint(), user, kPassword, row.trust, 20s);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->description(), row.description);
  }
  EXPECT_EQ(passwordLogLines(user), before);
}

TEST_F(QuarnSSHBootstrapServer, ServerWithoutPasswordMethodNeverGetsThePassword) {
  auto o = unlock(endpoint(), keyOnlyUser, kPassword, pinned(), 20s);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->description(), "SSH bootstrap credential validation failed.");
  EXPECT_EQ(passwordLogLines(keyOnlyUser), 0);
}

}  // namespace
