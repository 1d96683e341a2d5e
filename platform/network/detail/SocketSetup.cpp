#include "platform/network/detail/SocketSetup.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/network/NetworkError.hpp"

namespace platform::network::detail {

int inNetworkNamespace(const std::filesystem::path& networkNamespace, int (*work)(void*), void* context) {
  // A socket belongs to the namespace of the thread that made it.
  int result = -EIO;
  std::thread worker([&] {
    const int nsfd = ::open(networkNamespace.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0) {
      result = -errno;
      return;
    }
    if (::setns(nsfd, CLONE_NEWNET) != 0) {
      result = -errno;
      ::close(nsfd);
      return;
    }
    ::close(nsfd);
    result = work(context);
  });
  worker.join();
  return result;
}

namespace {

struct SocketRequest {
  int family;
  int type;
};

int makeSocket(void* context) {
  auto* request = static_cast<SocketRequest*>(context);
  const int fd = ::socket(request->family, request->type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return fd < 0 ? -errno : fd;
}

}  // namespace

int tryOpenSocket(int family, int type, const std::optional<std::filesystem::path>& networkNamespace) {
  SocketRequest request{family, type};
  return networkNamespace ? inNetworkNamespace(*networkNamespace, &makeSocket, &request) : makeSocket(&request);
}

int openSocket(int family, int type, const std::optional<std::filesystem::path>& networkNamespace) {
  const int fd = tryOpenSocket(family, type, networkNamespace);
  if (fd < 0) throw NetworkError::fromErrno(-fd);
  return fd;
}

void applyServiceClass(int fd, ServiceClass serviceClass) {
  int tos = dscp(serviceClass) << 2;
  ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);  // also what IPv4-mapped peers of a v6 socket get
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
}

int bindToInterface(int fd, const std::string& interfaceName) {
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.data(),
                   static_cast<socklen_t>(interfaceName.size())) != 0)
    return errno;
  return 0;
}

void enableKeepAlive(int fd, std::int64_t seconds) {
  int on = 1;
  int interval = static_cast<int>(std::clamp<std::int64_t>(seconds, 1, 32767));
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

}  // namespace platform::network::detail
