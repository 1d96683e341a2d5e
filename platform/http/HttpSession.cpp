#include "platform/http/HttpSession.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/concurrency/DeadlineRace.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/http/detail/TlsStream.hpp"
#include "platform/network/TcpConnect.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace pc = platform::concurrency;
using platform::http::detail::TlsSocket;

namespace {

/// One TLS connection of a session's pool; used by one request at a time.
struct PooledConnection : std::enable_shared_from_this<PooledConnection> {
  PooledConnection() : strand(pc::makeStrand()) {}
  pc::Strand strand;
  // Touched only on `strand`.
  std::optional<TlsSocket> stream;
  beast::flat_buffer buffer;

  /// Closes the socket on the strand, which fails what waits on it.
  void close() {
    asio::post(strand, [self = shared_from_this()] {
      if (!self->stream) return;
      boost::system::error_code ignored;
      self->stream->lowest_layer().close(ignored);
    });
  }
};

struct IdleConnection {
  std::shared_ptr<PooledConnection> connection;
  std::chrono::steady_clock::time_point since;
};

bool isToken(const std::string& name) {
  if (name.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || extra.find(c) != std::string_view::npos;
  });
}

bool isFieldValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void validateRequest(const HttpRequest& request) {
  if (request.url.scheme != "https") throw HttpError::invalidRequest("the scheme is not https");
  if (request.url.host.empty()) throw HttpError::invalidRequest("the URL has no host");
  if (!isToken(request.method)) throw HttpError::invalidRequest("the method is not a token");
  detail::validateHeaders(request.headers);
}

/// How one exchange on one connection ended.
struct Exchange {
  std::optional<HttpResponse> response;
  bool keepAlive = false;
  /// A reused connection that the server had closed before it read the request.
  bool stale = false;
};

bool isEndOfConnection(const boost::system::error_code& error) {
  return error == asio::error::eof || error == asio::error::connection_reset || error == asio::error::broken_pipe ||
         error == asio::ssl::error::stream_truncated || error == bhttp::error::end_of_stream;
}

}  // namespace

struct HttpSession::State {
  explicit State(HttpSessionConfiguration config) : configuration(std::move(config)) {}

  asio::ssl::context context{asio::ssl::context::tls_client};
  const HttpSessionConfiguration configuration;
  std::atomic<std::size_t> opened{0};

  std::mutex lock;
  std::map<std::string, std::vector<IdleConnection>> idle;

  std::shared_ptr<PooledConnection> takeIdle(const std::string& origin) {
    std::vector<std::shared_ptr<PooledConnection>> expired;
    std::shared_ptr<PooledConnection> found;
    {
      std::lock_guard guard(lock);
      auto it = idle.find(origin);
      if (it == idle.end()) return nullptr;
      const auto now = std::chrono::steady_clock::now();
      auto& list = it->second;
      while (!list.empty() && !found) {
        IdleConnection entry = std::move(list.back());
        list.pop_back();
        if (now - entry.since > configuration.idleTimeout) {
          expired.push_back(std::move(entry.connection));
        } else {
          found = std::move(entry.connection);
        }
      }
      if (list.empty()) idle.erase(it);
    }
    for (auto& connection : expired) connection->close();
    return found;
  }

  void putIdle(const std::string& origin, std::shared_ptr<PooledConnection> connection) {
    std::shared_ptr<PooledConnection> dropped;
    {
      std::lock_guard guard(lock);
      auto& list = idle[origin];
      list.push_back({std::move(connection), std::chrono::steady_clock::now()});
      if (list.size() > configuration.maxIdleConnectionsPerOrigin) {
        dropped = std::move(list.front().connection);
        list.erase(list.begin());
      }
    }
    if (dropped) dropped->close();
  }

  void closeIdle() {
    std::map<std::string, std::vector<IdleConnection>> taken;
    {
      std::lock_guard guard(lock);
      taken.swap(idle);
    }
    for (auto& [origin, list] : taken) {
      for (auto& entry : list) entry.connection->close();
    }
  }
};

namespace detail {

asio::ssl::context& tlsContext(HttpSession::State& state) { return state.context; }
void countOpenedConnection(HttpSession::State& state) { state.opened.fetch_add(1, std::memory_order_relaxed); }

asio::awaitable<void> handshakeTls(TlsSocket& stream, const std::string& host) {
  boost::system::error_code literal;
  asio::ip::make_address(host, literal);
  if (literal && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
    throw HttpError::tlsFailed("the server name cannot be set");
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback(asio::ssl::host_name_verification(host));
  auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (!error) co_return;
  const long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) throw HttpError::tlsFailed(X509_verify_cert_error_string(verify));
  if (error == asio::error::operation_aborted) throw foundation::CancellationError();
  throw HttpError::tlsFailed(error.message());
}

void validateHeaders(const std::vector<HttpHeader>& headers) {
  for (const auto& header : headers) {
    if (!isToken(header.name) || !isFieldValue(header.value)) {
      throw HttpError::invalidRequest("a header name or value is malformed");
    }
  }
}

void throwTransferError(const boost::system::error_code& error) {
  if (error == bhttp::error::header_limit) throw HttpError::tooLarge("the reply header");
  if (error == bhttp::error::body_limit) throw HttpError::tooLarge("the reply body");
  if (error == asio::error::operation_aborted) throw foundation::CancellationError();
  if (isEndOfConnection(error)) throw HttpError::connectionClosed(error.message());
  if (error.category() == boost::system::error_code(bhttp::error::bad_version).category()) {
    throw HttpError::invalidResponse(error.message());
  }
  throw HttpError::connectionClosed(error.message());
}

}  // namespace detail

namespace {

asio::awaitable<Exchange> exchangeOn(std::shared_ptr<HttpSession::State> state,
                                     std::shared_ptr<PooledConnection> connection, bool reused,
                                     std::shared_ptr<const HttpRequest> request,
                                     pc::ContinuousClock::time_point deadline) {
  const Url& url = request->url;
  if (!connection->stream) {
    const auto remaining = std::max(deadline - pc::ContinuousClock::now(), pc::ContinuousClock::duration(1));
    auto socket = co_await network::connectTcp(url.host, url.effectivePort(), remaining);
    connection->stream.emplace(std::move(socket), state->context);
    detail::countOpenedConnection(*state);
    co_await detail::handshakeTls(*connection->stream, url.host);
  }
  bhttp::request<bhttp::vector_body<std::uint8_t>> message;
  message.method_string(request->method);
  message.target(url.target());
  message.version(11);
  message.set(bhttp::field::host, url.hostHeader());
  for (const auto& header : request->headers) message.insert(header.name, header.value);
  if (request->body) {
    message.body() = *request->body;
    message.prepare_payload();
  }
  Exchange exchange;
  auto [writeError, written] =
      co_await bhttp::async_write(*connection->stream, message, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (writeError) {
    if (reused && isEndOfConnection(writeError)) {
      exchange.stale = true;
      co_return exchange;
    }
    detail::throwTransferError(writeError);
  }
  bhttp::response_parser<bhttp::vector_body<std::uint8_t>> parser;
  parser.header_limit(static_cast<std::uint32_t>(HttpLimits::maxHeaderBytes));
  parser.body_limit(HttpLimits::maxBodyBytes);
  auto [readError, read] =
      co_await bhttp::async_read(*connection->stream, connection->buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)read;
  if (readError) {
    if (reused && !parser.got_some() && isEndOfConnection(readError)) {
      exchange.stale = true;
      co_return exchange;
    }
    detail::throwTransferError(readError);
  }
  auto reply = parser.release();
  HttpResponse response;
  response.statusCode = static_cast<int>(reply.result_int());
  for (const auto& field : reply) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  response.body = std::move(reply.body());
  exchange.keepAlive = reply.keep_alive() && connection->buffer.size() == 0;
  exchange.response = std::move(response);
  co_return exchange;
}

}  // namespace

HttpSession::HttpSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
HttpSession::~HttpSession() { state_->closeIdle(); }

std::shared_ptr<HttpSession> HttpSession::make(HttpSessionConfiguration configuration) {
  auto state = std::make_shared<State>(std::move(configuration));
  boost::system::error_code error;
  if (state->configuration.trustSystemCertificates) state->context.set_default_verify_paths(error);
  for (const auto& file : state->configuration.trustedCertificateFiles) {
    state->context.load_verify_file(file, error);
    if (error) throw HttpError::tlsFailed("the trust file " + file + " cannot be read");
  }
  state->context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1);
  return std::shared_ptr<HttpSession>(new HttpSession(std::move(state)));
}

const std::shared_ptr<HttpSession>& HttpSession::shared() {
  static const std::shared_ptr<HttpSession> session = make();
  return session;
}

std::size_t HttpSession::openedConnectionCount() const { return state_->opened.load(std::memory_order_relaxed); }

void HttpSession::closeIdleConnections() { state_->closeIdle(); }

asio::awaitable<HttpResponse> HttpSession::load(HttpRequest request) {
  validateRequest(request);
  auto state = state_;
  const auto deadline = pc::ContinuousClock::now() + request.timeout;
  const std::string origin = request.url.host + "|" + std::to_string(request.url.effectivePort());
  auto shared = std::make_shared<const HttpRequest>(std::move(request));
  // A reused connection the server has closed is replaced once; a fresh one is never retried.
  for (int attempt = 0;; ++attempt) {
    auto connection = attempt == 0 ? state->takeIdle(origin) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection) connection = std::make_shared<PooledConnection>();
    pc::DeadlineRaceOptions options;
    options.onTimeout = [connection] { connection->close(); };
    options.timeoutError = [] { return std::make_exception_ptr(HttpError::timedOut()); };
    options.operationStrand = connection->strand;
    auto operation = [state, connection, reused, shared, deadline]() {
      return exchangeOn(state, connection, reused, shared, deadline);
    };
    Exchange exchange;
    try {
      exchange = co_await pc::raceDeadline(deadline, operation, std::move(options));
    } catch (...) {
      connection->close();
      throw;
    }
    if (exchange.stale) {
      connection->close();
      continue;
    }
    if (exchange.keepAlive) {
      state->putIdle(origin, connection);
    } else {
      connection->close();
    }
    co_return std::move(*exchange.response);
  }
}

}  // namespace platform::http
