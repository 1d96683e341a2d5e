// The client side of the bootstrap control protocol: one new TCP connection
// per call, one signed request line (credentials and commands sealed), one
// reply line checked against the request, all under one time limit. Nothing
// is kept between calls, reused or retried.
//
//   QuarnDefaultBootstrapControlClient client;   // the shared identity manager
//   auto result = co_await client.requestStatus(endpoint, 38551, secret, 5s);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap/QuarnBootstrapControlRecords.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlResult.hpp"
#include "Quarn/bootstrap-records/QuarnBootstrapEndpoint.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"

namespace quarn {

/// The contract; QuarnDefaultBootstrapControlClient is the real one.
class QuarnBootstrapControlClient {
 public:
  virtual ~QuarnBootstrapControlClient() = default;

  virtual boost::asio::awaitable<QuarnBootstrapControlResult> requestStatus(QuarnBootstrapEndpoint endpoint,
                                                                            std::uint16_t controlPort,
                                                                            std::string controlAuthSecret,
                                                                            std::chrono::nanoseconds timeout) = 0;
  virtual boost::asio::awaitable<QuarnBootstrapControlResult> requestUnlock(QuarnBootstrapEndpoint endpoint,
                                                                            std::uint16_t controlPort,
                                                                            std::string controlAuthSecret,
                                                                            std::string username, std::string password,
                                                                            std::chrono::nanoseconds timeout) = 0;
  virtual boost::asio::awaitable<QuarnBootstrapControlResult> requestCommand(QuarnBootstrapEndpoint endpoint,
                                                                             std::uint16_t controlPort,
                                                                             std::string controlAuthSecret,
                                                                             QuarnBootstrapControlCommandPayload command,
                                                                             std::chrono::nanoseconds timeout) = 0;
};

class QuarnDefaultBootstrapControlClient : public QuarnBootstrapControlClient {
 public:
  using FetchIdentity = std::function<boost::asio::awaitable<QuarnAccountIdentity>()>;
  using SignPayload = std::function<boost::asio::awaitable<platform::foundation::Bytes>(platform::foundation::Bytes)>;

  static constexpr std::size_t maxResponseBytes = 65'536;

  /// Over the shared identity manager; its calls run on the main executor.
  QuarnDefaultBootstrapControlClient();
  /// Over the given identity manager, kept for the client's lifetime.
  explicit QuarnDefaultBootstrapControlClient(std::shared_ptr<QuarnIdentityManager> identityManager);
  /// With injected identity operations.
  QuarnDefaultBootstrapControlClient(FetchIdentity fetchIdentity, SignPayload signPayload);

  boost::asio::awaitable<QuarnBootstrapControlResult> requestStatus(QuarnBootstrapEndpoint endpoint,
                                                                    std::uint16_t controlPort,
                                                                    std::string controlAuthSecret,
                                                                    std::chrono::nanoseconds timeout) override;
  boost::asio::awaitable<QuarnBootstrapControlResult> requestUnlock(QuarnBootstrapEndpoint endpoint,
                                                                    std::uint16_t controlPort,
                                                                    std::string controlAuthSecret, std::string username,
                                                                    std::string password,
                                                                    std::chrono::nanoseconds timeout) override;
  boost::asio::awaitable<QuarnBootstrapControlResult> requestCommand(QuarnBootstrapEndpoint endpoint,
                                                                     std::uint16_t controlPort,
                                                                     std::string controlAuthSecret,
                                                                     QuarnBootstrapControlCommandPayload command,
                                                                     std::chrono::nanoseconds timeout) override;

 private:
  boost::asio::awaitable<QuarnBootstrapControlRequest> sign(QuarnBootstrapControlOperation operation,
                                                            QuarnBootstrapControlRequest request);
  boost::asio::awaitable<QuarnBootstrapControlResponse> exchange(const QuarnBootstrapEndpoint& endpoint,
                                                                 std::uint16_t controlPort,
                                                                 const QuarnBootstrapControlRequest& request,
                                                                 std::chrono::nanoseconds timeout);

  FetchIdentity fetchIdentity_;
  SignPayload signPayload_;
};

}  // namespace quarn
