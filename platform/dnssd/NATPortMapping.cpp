#include "platform/dnssd/NATPortMapping.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <natpmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/foundation/ByteCoding.hpp"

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

// A request is sent again 250 ms after it went out, then after twice the
// previous wait each time, nine sends in all; after the last one's wait the
// gateway counts as not speaking NAT-PMP.
constexpr std::chrono::milliseconds natFirstRetransmission{250};
constexpr int natMaximumSends = 9;
// The most datagrams read off the socket before a request: far more than a
// gateway answering every retransmission of the last exchange leaves there.
constexpr int natMaximumStaleReplies = 64;

enum class NATRequestKind { address, mapping };

/// One reply datagram as the gateway sent it, decoded as far as it goes.
struct NATReply {
  bool answers = false;            // it is the reply to the request in flight
  std::int32_t error = 0;          // 0, or libnatpmp's code for the gateway's result code
  std::uint32_t address = 0;       // network order
  std::uint16_t internalPort = 0;  // host order
  std::uint16_t externalPort = 0;  // host order
  std::uint32_t lifetime = 0;
};

/// libnatpmp's error codes for the gateway's result codes (RFC 6886).
std::int32_t natResultError(std::uint16_t resultCode) {
  switch (resultCode) {
    case 1: return NATPMP_ERR_UNSUPPORTEDVERSION;
    case 2: return NATPMP_ERR_NOTAUTHORIZED;
    case 3: return NATPMP_ERR_NETWORKFAILURE;
    case 4: return NATPMP_ERR_OUTOFRESOURCES;
    case 5: return NATPMP_ERR_UNSUPPORTEDOPCODE;
    default: return NATPMP_ERR_UNDEFINEDERROR;
  }
}

/// Whether `datagram` answers a request of `kind` (for a mapping: of
/// `protocol`, for `internalPort`), and what it says. A reply to another
/// request (a retransmission's second answer, a late one) does not.
NATReply natDecodeReply(foundation::ByteView datagram, NATRequestKind kind, int protocol, std::uint16_t internalPort) {
  NATReply reply;
  const int opcode = kind == NATRequestKind::address ? 128 : 128 + protocol;
  foundation::ByteReader reader(datagram);
  if (reader.remaining() < 4 || reader.u8() != 0 || reader.u8() != opcode) return reply;
  const std::uint16_t resultCode = reader.u16be();
  if (reader.remaining() < 4) return reply;
  reader.skip(4);  // the gateway's epoch
  if (resultCode != 0) {
    // An error answer may carry the header alone; one that names another port answers another request.
    if (kind == NATRequestKind::mapping && reader.remaining() >= 2 && reader.u16be() != internalPort) return reply;
    reply.answers = true;
    reply.error = natResultError(resultCode);
    return reply;
  }
  if (kind == NATRequestKind::address) {
    if (reader.remaining() < 4) return reply;
    std::memcpy(&reply.address, reader.bytes(4).data(), 4);
  } else {
    if (reader.remaining() < 8 || reader.u16be() != internalPort) return reply;
    reply.internalPort = internalPort;
    reply.externalPort = reader.u16be();
    reply.lifetime = reader.u32be();
  }
  reply.answers = true;
  return reply;
}

/// Discards what is waiting on the socket: answers to earlier requests.
void natDrainReplies(int socket) {
  std::uint8_t discarded[16];
  for (int read = 0; read < natMaximumStaleReplies; ++read) {
    if (::recv(socket, discarded, sizeof discarded, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
  }
}

}  // namespace

void NATPortMappingRequest::Worker::run() {
  // An exchange: a request, sent again on the schedule above until the
  // datagram that answers it arrives; anything else on the socket is passed
  // over. Between exchanges the worker is idle until its next attempt.
  bool exchanging = false;
  NATRequestKind kind = NATRequestKind::address;
  int sends = 0;
  auto retransmitAt = NATClock::now();
  auto nextAttempt = NATClock::now();
  std::uint32_t address = 0;
  bool mappingRequested = false;

  auto send = [&] {
    if (kind == NATRequestKind::address) return sendpublicaddressrequest(&natpmp) >= 0;
    return sendnewportmappingrequest(&natpmp, protocol, internalPort, externalPort, lifetime) >= 0;
  };
  auto idleFor = [&](std::chrono::milliseconds pause) {
    exchanging = false;
    nextAttempt = NATClock::now() + pause;
  };
  auto retryLater = [&] { idleFor(std::chrono::seconds(retryDelaySeconds)); };
  auto begin = [&](NATRequestKind requestKind) {
    kind = requestKind;
    natDrainReplies(natpmp.s);
    if (!send()) return retryLater();
    if (kind == NATRequestKind::mapping) mappingRequested = true;
    exchanging = true;
    sends = 1;
    retransmitAt = NATClock::now() + natFirstRetransmission;
  };
  auto fail = [&](std::int32_t error) {
    NATPortMappingReply reply;
    reply.error = error;
    handler(reply);
    retryLater();
  };
  auto millisecondsUntil = [](NATClock::time_point when) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - NATClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  };

  begin(NATRequestKind::address);
  while (!stopping.load()) {
    pollfd descriptors[2] = {{wakeFd, POLLIN, 0}, {natpmp.s, POLLIN, 0}};
    const int timeout = millisecondsUntil(exchanging ? retransmitAt : nextAttempt);
    const int ready = ::poll(descriptors, exchanging ? 2 : 1, timeout);
    if (stopping.load()) break;
    if (ready < 0) continue;
    if (!exchanging) {
      if (NATClock::now() >= nextAttempt) begin(NATRequestKind::address);
      continue;
    }
    if (descriptors[1].revents != 0) {
      std::uint8_t datagram[16];
      const ssize_t size = ::recv(natpmp.s, datagram, sizeof datagram, MSG_DONTWAIT);
      if (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        fail(NATPMP_ERR_RECVFROM);  // a refusal (ICMP) or another failure of the socket
        continue;
      }
      if (size >= 0) {
        const auto reply = natDecodeReply(foundation::ByteView(datagram, static_cast<std::size_t>(size)), kind,
                                          protocol, internalPort);
        if (reply.answers && reply.error != 0) {
          fail(reply.error);
          continue;
        }
        if (reply.answers && kind == NATRequestKind::address) {
          address = reply.address;
          begin(NATRequestKind::mapping);
          continue;
        }
        if (reply.answers) {
          NATPortMappingReply granted;
          granted.externalAddress = address;
          granted.internalPort = htons(reply.internalPort);
          granted.externalPort = htons(reply.externalPort);
          granted.ttlSeconds = reply.lifetime;
          handler(granted);
          // Renewed at half the lifetime; a grant without one is asked for again later.
          if (reply.lifetime > 1)
            idleFor(std::chrono::milliseconds(reply.lifetime * 500ull));
          else
            retryLater();
          continue;
        }
      }
    }
    if (NATClock::now() < retransmitAt) continue;
    if (sends >= natMaximumSends) {
      fail(NATPMP_ERR_NOGATEWAYSUPPORT);
      continue;
    }
    if (!send()) {
      retryLater();
      continue;
    }
    retransmitAt += natFirstRetransmission * (1 << sends);
    ++sends;
  }
  // A lifetime of 0 with external port 0 deletes the mapping: sent once
  // whenever a mapping was asked for (a grant may have been lost on the
  // way), its answer not awaited.
  if (mappingRequested) sendnewportmappingrequest(&natpmp, protocol, internalPort, 0, 0);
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
