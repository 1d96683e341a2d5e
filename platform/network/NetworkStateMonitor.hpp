// Watches the kernel's links, addresses and routes over rtnetlink and
// publishes a whole NetworkState after each burst of changes.
//
// The monitor joins the link, address and route groups before it asks for
// the first full dump, so nothing that changes meanwhile is missed. When the
// kernel drops notifications (ENOBUFS), or a dump was interrupted by a
// change, it throws its tables away and dumps everything again. Changes that
// arrive close together are coalesced into one publication; a publication
// happens only when the state differs from the last one published.
//
//   auto monitor = NetworkStateMonitor::start(executor, {}, [](const NetworkState& state) {
//     ...  // on the monitor's strand, once after the first dump and after every change
//   });
//   auto now = monitor->currentState();  // from any thread; absent until the first dump ends
//   monitor->cancel();                   // the handler is not called afterwards
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/concurrency/Runtime.hpp"
#include "platform/network/NetworkState.hpp"

namespace platform::network {

class NetworkStateMonitor {
 public:
  struct Options {
    /// How long the monitor waits after a change for further ones before publishing.
    std::chrono::milliseconds coalescingDelay{50};
    /// A network namespace file (such as /run/netns/NAME) to watch instead of the caller's own.
    std::optional<std::filesystem::path> networkNamespace;
    /// Where per-interface attributes are read to tell wireless links and bridges apart.
    std::filesystem::path sysClassNet = "/sys/class/net";
    /// The socket's receive buffer; a small one makes the kernel drop notifications sooner.
    int receiveBufferBytes = 1 << 20;
  };
  using Handler = std::function<void(const NetworkState&)>;

  /// Opens the netlink socket, subscribes and starts the first dump.
  /// Throws NetworkError when the socket cannot be opened, bound or entered into the namespace.
  [[nodiscard]] static std::shared_ptr<NetworkStateMonitor> start(platform::concurrency::Executor executor,
                                                                  Options options, Handler handler = {});
  ~NetworkStateMonitor();
  NetworkStateMonitor(const NetworkStateMonitor&) = delete;
  NetworkStateMonitor& operator=(const NetworkStateMonitor&) = delete;

  /// The last published state; absent until the first dump has finished.
  [[nodiscard]] std::optional<NetworkState> currentState() const;
  /// How many full dumps were made after the first one (after dropped notifications or interrupted dumps).
  [[nodiscard]] std::uint64_t resynchronisationCount() const;
  /// How many states were published.
  [[nodiscard]] std::uint64_t publicationCount() const;
  /// Stops watching and closes the socket; callable from any thread, more than once.
  void cancel();

  struct Implementation;

 private:
  explicit NetworkStateMonitor(std::shared_ptr<Implementation> implementation);
  std::shared_ptr<Implementation> implementation_;
};

}  // namespace platform::network
