#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "BootstrapControlTestSupport.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlClient.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlError.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"

using namespace quarn;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::concurrency::runBlocking;
namespace pf = platform::foundation;

namespace {

/// A one-connection peer on 127.0.0.1: reads the request line, then answers
/// with whatever `reply` makes of the decoded request.
class ScriptedDaemon {
 public:
  using Reply = std::function<std::string(const QuarnBootstrapControlRequest&)>;

  explicit ScriptedDaemon(Reply reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedDaemon() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] bool connected() const { return connected_; }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    connected_ = true;
    timeval tv{3, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line;
    char ch;
    while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line.push_back(ch);
    std::string answer;
    try {
      answer = reply_(QuarnBootstrapControlRequest::fromJson(pf::parseJson(line)));
    } catch (...) {
      answer = "";
    }
    if (answer == "<silent>") {
      char sink[64];
      while (::recv(c, sink, sizeof sink, 0) > 0) {
      }
    } else {
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> connected_{false};
  Reply reply_;
  std::thread thread_;
};

std::string replyLine(const pf::UUID& id, bool success, const char* extra = "") {
  return std::string(R"({"requestID":")") + id.uuidString() + R"(","success":)" + (success ? "true" : "false") +
         R"(,"availability":"unavailable","canRetry":true)" + extra + "}\n";
}

struct Fixture {
  bootstrap_test::Device device;
  std::atomic<int> identityFetches{0};
  QuarnDefaultBootstrapControlClient client{
      [this]() -> awaitable<QuarnAccountIdentity> {
        ++identityFetches;
        co_return QuarnAccountIdentity{device.keyID(), device.publicKey()};
      },
      [this](pf::Bytes payload) -> awaitable<pf::Bytes> { co_return device.key.signature(payload); }};

  QuarnBootstrapEndpoint at(std::string host = "127.0.0.1") {
    return {std::move(host), 22, QuarnBootstrapEndpointSource::user};
  }
};

template <typename F>
std::string errorOf(F&& call) {
  try {
    runBlocking(std::forward<F>(call));
  } catch (const std::exception& e) {
    return pf::describe(e);
  }
  return "<no error>";
}

}  // namespace

TEST(QuarnBootstrapControlClientTest, RefusalsBeforeAnyConnection) {
  Fixture f;
  using E = QuarnBootstrapControlError;
  EXPECT_EQ(errorOf([&] { return f.client.requestStatus(f.at(), 38551, "  ", 1s); }), E::missingAuthSecret().description());
  EXPECT_EQ(f.identityFetches, 0);
  EXPECT_EQ(errorOf([&] { return f.client.requestUnlock(f.at(), 38551, "s", "u", "\n\r\n", 1s); }),
            E::protocolViolation("Credential secret is empty.").description());
  EXPECT_EQ(errorOf([&] { return f.client.requestCommand(f.at(), 38551, "s", {" \t", std::nullopt}, 1s); }),
            E::protocolViolation("Command identifier is empty.").description());
  // An empty secret fails in sealing for unlock and command, not as missingAuthSecret.
  EXPECT_EQ(errorOf([&] { return f.client.requestUnlock(f.at(), 38551, " ", "u", "pw", 1s); }),
            "Protocol error: Bootstrap control secret is empty");
  EXPECT_EQ(f.identityFetches, 0);
  // A bad target is found after signing.
  EXPECT_EQ(errorOf([&] { return f.client.requestStatus(f.at(" "), 38551, "s", 1s); }), E::invalidEndpoint().description());
  EXPECT_EQ(errorOf([&] { return f.client.requestStatus(f.at(), 0, "s", 1s); }), E::invalidEndpoint().description());
  EXPECT_EQ(f.identityFetches, 2);
  for (std::chrono::nanoseconds limit : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5s)}) {
    EXPECT_EQ(errorOf([&] { return f.client.requestStatus(f.at(), 38551, "s", limit); }), E::timedOut().description());
  }
}

TEST(QuarnBootstrapControlClientTest, RepliesAreCheckedAndTurnedIntoResultsOrErrors) {
  using E = QuarnBootstrapControlError;
  struct Row {
    const char* name;
    std::function<std::string(const QuarnBootstrapControlRequest&)> reply;
    std::string expected;  // error description, or "" for a result
  } rows[] = {
      {"status with success false is a result", [](auto& r) { return replyLine(r.requestID, false); }, ""},
      {"reply for another request", [](auto&) { return replyLine(pf::UUID::random(), true); },
       E::protocolViolation("Mismatched response request ID.").description()},
      {"closed before a line feed", [](auto&) { return std::string(R"({"requestID")"); },
       E::connectionFailed("Connection closed by daemon.").description()},
      {"oversized reply", [](auto&) { return std::string(70'000, ' '); },
       E::protocolViolation("Response exceeded 65536 bytes.").description()},
      {"split reply with bytes after the line feed",
       [](auto& r) { return replyLine(r.requestID, false) + "garbage"; }, ""},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    ScriptedDaemon daemon(row.reply);
    std::string error = errorOf([&] { return f.client.requestStatus(f.at(), daemon.port(), "secret", 5s); });
    EXPECT_EQ(error == "<no error>" ? "" : error, row.expected);
  }
}

TEST(QuarnBootstrapControlClientTest, RejectedUnlockAndCommandUseTheReplyMessageOrTheDefault) {
  using E = QuarnBootstrapControlError;
  struct Row {
    bool unlock;
    const char* extra;
    std::string expected;
  } rows[] = {
      {true, "", E::requestRejected("Credential submission rejected.").description()},
      {true, R"(,"message":"Host session is already active.")", E::requestRejected("Host session is already active.").description()},
      {false, "", E::requestRejected("Command rejected.").description()},
      {false, R"(,"message":"")", E::requestRejected("").description()},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.expected);
    Fixture f;
    const char* extra = row.extra;
    ScriptedDaemon daemon([extra](auto& r) { return replyLine(r.requestID, false, extra); });
    auto error = errorOf([&]() -> awaitable<QuarnBootstrapControlResult> {
      if (row.unlock) return f.client.requestUnlock(f.at(), daemon.port(), "secret", "u", "pw", 5s);
      return f.client.requestCommand(f.at(), daemon.port(), "secret", {"com.x", std::nullopt}, 5s);
    });
    EXPECT_EQ(error, row.expected);
  }
}

TEST(QuarnBootstrapControlClientTest, SealsWhatItWasGivenAndSignsTheRequest) {
  Fixture f;
  std::optional<QuarnBootstrapControlRequest> seen;
  ScriptedDaemon daemon([&](const QuarnBootstrapControlRequest& r) {
    seen = r;
    return replyLine(r.requestID, true);
  });
  auto result = runBlocking([&] { return f.client.requestUnlock(f.at(), daemon.port(), " secret ", "", "  pw\n", 5s); });
  EXPECT_TRUE(result.success);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->operation, QuarnBootstrapControlOperation::submitCredentials);
  EXPECT_FALSE(seen->commandPayload);
  ASSERT_TRUE(seen->credentialsPayload);
  auto creds = QuarnBootstrapControlSecurity::decryptCredentials(*seen->credentialsPayload, "secret", seen->requestID,
                                                                 seen->auth.timestampMs, seen->auth.nonce);
  EXPECT_EQ(creds, (QuarnBootstrapCredentials{"", "  pw"}));  // user name present even when empty; spaces kept
  auto text = QuarnBootstrapControlSecurity::canonicalPayload(
      seen->requestID, seen->operation,
      QuarnBootstrapControlSecurity::payloadSHA256Hex(seen->credentialsPayload->combined), seen->auth.keyID,
      seen->auth.timestampMs, seen->auth.nonce);
  EXPECT_TRUE(f.device.key.publicKey().isValidSignature(seen->auth.signature, text));
  EXPECT_EQ(seen->auth.nonce, pf::UUID::parse(seen->auth.nonce)->lowercasedString());
}

TEST(QuarnBootstrapControlClientTest, AHostThatNeverAnswersEndsAtTheTimeLimit) {
  Fixture f;
  ScriptedDaemon daemon([](auto&) { return std::string("<silent>"); });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { return f.client.requestStatus(f.at(), daemon.port(), "secret", 300ms); }),
            QuarnBootstrapControlError::timedOut().description());
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 290ms);
  EXPECT_LT(elapsed, 20s);  // the daemon never answers: only the limit ends the wait
}
