#include "platform/dnssd/NATPortMapping.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <natpmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::dnssd {

struct NATPortMappingRequest::Worker {
  natpmp_t natpmp{};
  int wakeFd = -1;
  int protocol = NATPMP_PROTOCOL_UDP;
  std::uint16_t internalPort = 0;  // host order
  std::uint16_t externalPort = 0;  // host order
  std::uint32_t lifetime = 0;
  ReplyHandler handler;
  std::atomic<bool> stopping{false};
  std::thread thread;

  ~Worker() {
    closenatpmp(&natpmp);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void run();
};

namespace {

using NATClock = std::chrono::steady_clock;

int natpmpTimeoutMilliseconds(natpmp_t& natpmp) {
  timeval timeout{};
  if (getnatpmprequesttimeout(&natpmp, &timeout) < 0) return 0;
  const long ms = timeout.tv_sec * 1000 + timeout.tv_usec / 1000;
  return static_cast<int>(std::clamp<long>(ms, 0, 60'000));
}

}  // namespace

void NATPortMappingRequest::Worker::run() {
  enum class Phase { address, mapping, idle };
  Phase phase = Phase::address;
  std::uint32_t address = 0;
  bool granted = false;
  auto nextAttempt = NATClock::now();
  if (sendpublicaddressrequest(&natpmp) < 0) {
    phase = Phase::idle;
    nextAttempt = NATClock::now() + std::chrono::seconds(retryDelaySeconds);
  }
  while (!stopping.load()) {
    int timeout = 0;
    if (phase == Phase::idle) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(nextAttempt - NATClock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    } else {
      timeout = natpmpTimeoutMilliseconds(natpmp);
    }
    pollfd descriptors[2] = {{wakeFd, POLLIN, 0}, {natpmp.s, POLLIN, 0}};
    const int ready = ::poll(descriptors, phase == Phase::idle ? 1 : 2, timeout);
    if (stopping.load()) break;
    if (ready < 0) continue;
    if (phase == Phase::idle) {
      if (NATClock::now() < nextAttempt) continue;
      if (sendpublicaddressrequest(&natpmp) >= 0)
        phase = Phase::address;
      else
        nextAttempt = NATClock::now() + std::chrono::seconds(retryDelaySeconds);
      continue;
    }
    natpmpresp_t response{};
    const int result = readnatpmpresponseorretry(&natpmp, &response);
    if (result == NATPMP_TRYAGAIN) continue;
    if (result < 0) {
      NATPortMappingReply reply;
      reply.error = result;
      handler(reply);
      phase = Phase::idle;
      nextAttempt = NATClock::now() + std::chrono::seconds(retryDelaySeconds);
      continue;
    }
    if (phase == Phase::address && response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
      address = response.pnu.publicaddress.addr.s_addr;
      if (sendnewportmappingrequest(&natpmp, protocol, internalPort, externalPort, lifetime) >= 0) {
        phase = Phase::mapping;
      } else {
        phase = Phase::idle;
        nextAttempt = NATClock::now() + std::chrono::seconds(retryDelaySeconds);
      }
      continue;
    }
    if (phase == Phase::mapping && response.type != NATPMP_RESPTYPE_PUBLICADDRESS) {
      NATPortMappingReply reply;
      reply.externalAddress = address;
      reply.internalPort = htons(response.pnu.newportmapping.privateport);
      reply.externalPort = htons(response.pnu.newportmapping.mappedpublicport);
      reply.ttlSeconds = response.pnu.newportmapping.lifetime;
      granted = granted || reply.externalPort != 0;
      handler(reply);
      // Renewed at half the lifetime; a grant without one is asked for again later.
      const auto lifetimeGranted = reply.ttlSeconds;
      phase = Phase::idle;
      nextAttempt = NATClock::now() + (lifetimeGranted > 1 ? std::chrono::milliseconds(lifetimeGranted * 500ull)
                                                           : std::chrono::seconds(retryDelaySeconds));
    }
  }
  // A lifetime of 0 with external port 0 deletes the mapping; sent once, its answer not awaited.
  if (granted) sendnewportmappingrequest(&natpmp, protocol, internalPort, 0, 0);
}

NATPortMappingRequest::NATPortMappingRequest(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}

std::unique_ptr<NATPortMappingRequest> NATPortMappingRequest::create(
    const NATPortMappingOptions& options, NATPortMappingProtocol protocol, std::uint16_t internalPort,
    std::uint16_t externalPort, std::uint32_t ttlSeconds, ReplyHandler handler, std::int32_t& error) {
  error = 0;
  in_addr gateway{};
  if (options.gateway && ::inet_pton(AF_INET, options.gateway->c_str(), &gateway) != 1) {
    error = invalidArgumentsError;
    return nullptr;
  }
  auto worker = std::make_shared<Worker>();
  worker->natpmp.s = -1;
  worker->protocol = protocol == NATPortMappingProtocol::tcp ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP;
  worker->internalPort = ntohs(internalPort);
  worker->externalPort = ntohs(externalPort);
  worker->lifetime = ttlSeconds == 0 ? defaultLifetimeSeconds : ttlSeconds;
  worker->handler = std::move(handler);
  const int started = initnatpmp(&worker->natpmp, options.gateway ? 1 : 0, gateway.s_addr);
  if (started < 0) {
    worker->natpmp.s = -1;
    error = started;
    return nullptr;
  }
  worker->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (worker->wakeFd < 0) {
    error = NATPMP_ERR_SOCKETERROR;
    return nullptr;
  }
  // The thread keeps its worker until it ends, also once detached.
  worker->thread = std::thread([worker] { worker->run(); });
  return std::unique_ptr<NATPortMappingRequest>(new NATPortMappingRequest(std::move(worker)));
}

NATPortMappingRequest::~NATPortMappingRequest() {
  worker_->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(worker_->wakeFd, &one, sizeof one);
  if (worker_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own reply handler: the thread ends on its own once
    // the handler returns, and its worker with it.
    worker_->thread.detach();
    return;
  }
  worker_->thread.join();
}

}  // namespace platform::dnssd
