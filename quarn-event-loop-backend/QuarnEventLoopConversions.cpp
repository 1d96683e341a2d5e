#include "quarn-event-loop-backend/QuarnEventLoopConversions.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/foundation/Error.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelError.hpp"

namespace quarn::eventloop {

using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using networking::QuarnNetworkHost;
using networking::QuarnNetworkPath;

namespace {

std::string lowercased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

QuarnNetworkErrorCode channelErrorCode(QuarnEventLoopChannelError::Kind kind) {
  using K = QuarnEventLoopChannelError::Kind;
  switch (kind) {
    case K::connectTimeout:
      return QuarnNetworkErrorCode::timedOut;
    case K::operationUnsupported:
      return QuarnNetworkErrorCode::unsupported;
    case K::ioOnClosedChannel:
    case K::alreadyClosed:
    case K::outputClosed:
    case K::inputClosed:
    case K::eof:
      return QuarnNetworkErrorCode::closed;
    case K::writeHostUnreachable:
      return QuarnNetworkErrorCode::unreachable;
    default:
      return QuarnNetworkErrorCode::other;
  }
}

}  // namespace

std::optional<QuarnNetworkEndpoint> makeEndpoint(const std::optional<detail::SocketAddress>& address) {
  if (!address) return std::nullopt;
  auto text = address->ipText();
  auto port = address->port();
  if (!text || !port) return std::nullopt;
  if (address->isIPv6() && address->scopeId() != 0) *text += "%" + std::to_string(address->scopeId());
  return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost(std::move(*text)), *port);
}

QuarnNetworkPath makeSyntheticPath(const std::optional<QuarnNetworkEndpoint>& localEndpoint,
                                   const QuarnNetworkEndpoint& remoteEndpoint) {
  std::string host;
  if (auto hostPort = remoteEndpoint.hostPort()) host = lowercased(hostPort->host.rawValue);
  // Drop an IPv6 scope suffix: the first non-empty piece split at "%", or the whole text.
  auto begin = host.find_first_not_of('%');
  std::string first = begin == std::string::npos ? std::string() : host.substr(begin, host.find('%', begin) - begin);
  if (first.empty()) first = host;
  bool ipv6 = contains(first, ":") && first.rfind("::ffff:", 0) != 0;
  bool loopback = first == "::1" || first.rfind("127.", 0) == 0 || first.rfind("::ffff:127.", 0) == 0;
  return QuarnNetworkPath(networking::QuarnNetworkPathStatus::satisfied, {}, false, false, !ipv6, ipv6, false, false,
                          false, loopback, !loopback, localEndpoint, remoteEndpoint);
}

QuarnNetworkErrorCode networkErrorCode(platform::foundation::PosixErrorCode code) {
  using P = platform::foundation::PosixErrorCode;
  switch (code) {
    case P::econnrefused:
      return QuarnNetworkErrorCode::connectionRefused;
    case P::etimedout:
    case P::etime:
      return QuarnNetworkErrorCode::timedOut;
    case P::enetdown:
      return QuarnNetworkErrorCode::networkDown;
    case P::enetunreach:
      return QuarnNetworkErrorCode::unreachable;
    case P::econnreset:
    case P::enetreset:
      return QuarnNetworkErrorCode::closed;
    default:
      return QuarnNetworkErrorCode::other;
  }
}

QuarnNetworkErrorCode networkErrorCodeForText(std::string_view text) {
  auto lower = lowercased(text);
  if (contains(lower, "refused")) return QuarnNetworkErrorCode::connectionRefused;
  if (contains(lower, "timed out") || contains(lower, "timeout")) return QuarnNetworkErrorCode::timedOut;
  if (contains(lower, "network is down") || contains(lower, "enetdown")) return QuarnNetworkErrorCode::networkDown;
  if (contains(lower, "unreachable")) return QuarnNetworkErrorCode::unreachable;
  if (contains(lower, "closed")) return QuarnNetworkErrorCode::closed;
  if (contains(lower, "reset")) return QuarnNetworkErrorCode::closed;
  return QuarnNetworkErrorCode::other;
}

QuarnNetworkError mapError(const std::exception& error) {
  if (auto* network = dynamic_cast<const QuarnNetworkError*>(&error)) return *network;
  if (dynamic_cast<const platform::foundation::CancellationError*>(&error))
    return QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Network operation cancelled.");
  if (auto* channel = dynamic_cast<const QuarnEventLoopChannelError*>(&error))
    return QuarnNetworkError(channelErrorCode(channel->kind()), channel->description());
  if (auto* system = dynamic_cast<const QuarnEventLoopSystemCallError*>(&error))
    return QuarnNetworkError(networkErrorCode(system->posixCode()), system->description(),
                             {.posixCode = system->posixCode()});
  if (auto* resolution = dynamic_cast<const QuarnEventLoopResolutionError*>(&error))
    return QuarnNetworkError(QuarnNetworkErrorCode::other, resolution->description(), {.nameResolution = true});
  std::string text = platform::foundation::describe(error);
  return QuarnNetworkError(networkErrorCodeForText(text), text);
}

QuarnNetworkError mapError(const std::exception_ptr& error) {
  if (!error) return QuarnNetworkError(QuarnNetworkErrorCode::other, "Unknown error.");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return mapError(caught);
  } catch (...) {
    return QuarnNetworkError(QuarnNetworkErrorCode::other, "Unknown error.");
  }
}

}  // namespace quarn::eventloop
