// tavrin-bootstrap-demo-client: drives the bootstrap daemon from the outside.
//
//   tavrin-bootstrap-demo-client free-port
//   tavrin-bootstrap-demo-client setup <port>        host side: record, trusted device, container
//   tavrin-bootstrap-demo-client status
//   tavrin-bootstrap-demo-client unlock <user>       reads the password from standard input
//   tavrin-bootstrap-demo-client command [<identifier>]
//
// It reads the same settings as the daemon (TAVRIN_APP_GROUP_ROOT for the app
// group's defaults and container) and keeps its signing identity in the
// keychain directory TAVRIN_KEYCHAIN_DIRECTORY. Every reply is printed as one
// JSON line; a refused request prints its error and exits with status 2.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "Quarn/bootstrap/QuarnBootstrapControlClient.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnTrustStore.hpp"
#include "TavrinKit/TavrinBootstrapControlCommandIdentifier.hpp"
#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "bootstrap-runtime/TavrinHostBootstrapConfiguration.hpp"
#include "daemon/TavrinHostBootstrapDaemonSettings.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Json.hpp"

namespace {

namespace pf = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using tavrin::bootstrap_runtime::TavrinAppGroup;
using tavrin::bootstrap_runtime::TavrinHostBootstrapConfiguration;

constexpr auto kTimeout = std::chrono::seconds(40);

std::string appGroup() { return tavrin::daemon::TavrinHostBootstrapDaemonSettings::buildAppGroupIdentifier(); }

std::shared_ptr<quarn::QuarnIdentityManager> identityManager() {
  return std::make_shared<quarn::QuarnIdentityManager>(quarn::QuarnIdentityManager::defaultService,
                                                       quarn::QuarnIdentityManager::defaultAccount, false, false,
                                                       quarn::QuarnIdentityStorage::keychain);
}

quarn::QuarnDefaultBootstrapControlClient makeClient() {
  auto manager = identityManager();
  quarn::QuarnDefaultBootstrapControlClient::FetchIdentity fetch = [manager]() -> awaitable<quarn::QuarnAccountIdentity> {
    co_return manager->currentIdentity();
  };
  quarn::QuarnDefaultBootstrapControlClient::SignPayload sign = [manager](pf::Bytes payload) -> awaitable<pf::Bytes> {
    co_return manager->sign(payload);
  };
  return quarn::QuarnDefaultBootstrapControlClient(std::move(fetch), std::move(sign));
}

/// The published bootstrap section of the stored record: what a client device learns.
quarn::QuarnBootstrapMetadata publishedMetadata() {
  auto suite = TavrinAppGroup::defaults(appGroup());
  if (!suite) throw std::runtime_error("The app group's defaults cannot be opened.");
  auto data = suite->data(TavrinHostBootstrapConfiguration::defaultsKey);
  if (!data) throw std::runtime_error("No bootstrap configuration record is stored; run setup first.");
  return *TavrinHostBootstrapConfiguration::fromJson(pf::parseJson(*data)).toBootstrapMetadata();
}

void printResult(const quarn::QuarnBootstrapControlResult& result) {
  pf::Json j = pf::Json::object();
  j["success"] = result.success;
  j["availability"] = std::string(quarn::rawValue(result.state));
  if (result.message) j["message"] = *result.message;
  j["canRetry"] = result.canRetry;
  if (result.retriesRemaining) j["retriesRemaining"] = *result.retriesRemaining;
  if (result.retryAfterSeconds) j["retryAfterSeconds"] = *result.retryAfterSeconds;
  std::cout << pf::encodeJson(j) << std::endl;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::cerr << "No free port on 127.0.0.1." << std::endl;
    return 1;
  }
  std::cout << ntohs(address.sin_port) << std::endl;
  ::close(fd);
  return 0;
}

int setup(int port) {
  auto group = appGroup();
  auto root = TavrinAppGroup::rootDirectory();
  pf::createDirectories(root / "containers" / group, 0700);

  TavrinHostBootstrapConfiguration record;
  record.enabled = true;
  record.controlPort = port;
  record.controlAuthSecret = TavrinHostBootstrapConfiguration::makeDefaultControlAuthSecret();
  record.preloginDaemonReady = true;
  auto suite = TavrinAppGroup::defaults(group);
  if (!suite) throw std::runtime_error("The app group's defaults cannot be opened.");
  suite->setData(TavrinHostBootstrapConfiguration::defaultsKey, pf::encodeJsonBytes(record.toJson()));
  suite->setString("com.tavrin.host.diagnostics.signalMode", "allErrors");
  suite->setBool("com.tavrin.host.analytics.consent.v1", true);
  suite->setBool("com.tavrin.host.analytics.enabled", true);

  auto identity = identityManager()->currentIdentity();
  quarn::QuarnTrustedDevice device{pf::UUID::random(), identity.keyID, identity.publicKey, "Demo client",
                                   quarn::DeviceType::mac, pf::Date::now()};
  auto trust = [device, group]() -> awaitable<void> {
    quarn::QuarnTrustStore store(quarn::QuarnTrustStore::defaultStorageKey, std::optional<std::string>(group));
    store.addTrustedDevice(device);
    co_return;
  };
  pc::runBlocking([trust]() -> awaitable<void> { co_await pc::runOn(pc::mainExecutor(), trust); });
  std::cout << "{\"controlPort\":" << port << ",\"trustedKeyID\":\"" << identity.keyID << "\"}" << std::endl;
  return 0;
}

int run(const std::string& operation, const std::string& argument) {
  auto metadata = publishedMetadata();
  if (!metadata.controlPort) throw std::runtime_error("The stored record has no usable control port.");
  quarn::QuarnBootstrapEndpoint endpoint{"127.0.0.1", *metadata.controlPort, quarn::QuarnBootstrapEndpointSource::user};
  auto port = *metadata.controlPort;
  auto secret = metadata.controlAuthSecret.value_or("");
  auto client = makeClient();
  auto body = [&]() -> awaitable<quarn::QuarnBootstrapControlResult> {
    if (operation == "status") {
      auto result = co_await client.requestStatus(endpoint, port, secret, kTimeout);
      co_return result;
    }
    if (operation == "unlock") {
      std::string password;
      std::getline(std::cin, password);
      auto result = co_await client.requestUnlock(endpoint, port, secret, argument, std::move(password), kTimeout);
      co_return result;
    }
    quarn::QuarnBootstrapControlCommandPayload command{
        argument.empty() ? std::string(tavrin::kit::TavrinBootstrapControlCommandIdentifier::hostSoftwareUpdateInstall)
                         : argument,
        pf::utf8Bytes("{\"requestedBy\":\"demo\"}")};
    auto result = co_await client.requestCommand(endpoint, port, secret, std::move(command), kTimeout);
    co_return result;
  };
  try {
    printResult(pc::runBlocking(body));
    return 0;
  } catch (const std::exception& error) {
    pf::Json j = pf::Json::object();
    j["error"] = pf::describe(error);
    std::cout << pf::encodeJson(j) << std::endl;
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string operation = argc > 1 ? argv[1] : "";
  std::string argument = argc > 2 ? argv[2] : "";
  int status = 1;
  try {
    TavrinAppGroup::useRootForDefaults();
    if (operation == "free-port") {
      status = freePort();
    } else if (operation == "setup" && !argument.empty()) {
      status = setup(std::stoi(argument));
    } else if (operation == "status" || operation == "command" || (operation == "unlock" && !argument.empty())) {
      status = run(operation, argument);
    } else {
      std::cerr << "usage: tavrin-bootstrap-demo-client free-port | setup <port> | status | unlock <user> | command [<identifier>]"
                << std::endl;
    }
  } catch (const std::exception& error) {
    std::cerr << "tavrin-bootstrap-demo-client: " << pf::describe(error) << std::endl;
    status = 1;
  }
  std::fflush(nullptr);
  std::_Exit(status);
}
