#include "daemon/TavrinHostBootstrapDaemonProcess.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "bootstrap-runtime/TavrinLogger.hpp"
#include "daemon/TavrinDaemonServiceNotification.hpp"
#include "daemon/TavrinHostBootstrapDaemonStartup.hpp"
#include "platform/concurrency/Task.hpp"

namespace tavrin::daemon {

namespace pc = platform::concurrency;
namespace br = tavrin::bootstrap_runtime;

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void TavrinHostBootstrapDaemonProcess::blockTerminationSignals() {
  auto set = terminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    if (::sigwait(&set, &signal) == 0) {
      notifyServiceManager(stoppingNotification());
      pc::stopMainLoop(0);
    }
  }).detach();
}

int TavrinHostBootstrapDaemonProcess::run() {
  TavrinHostBootstrapDaemonSettings::installStandardErrorEcho();
  TavrinHostBootstrapDaemonSettings settings;
  try {
    settings = TavrinHostBootstrapDaemonSettings::fromEnvironment();
    TavrinHostBootstrapDaemonSettings::installPlatform(settings);
  } catch (const std::exception& error) {
    br::TavrinLogger::error(br::TavrinLogCategory::bootstrapHandoff, error, "Bootstrap daemon failed to start");
    return 1;
  }
  (void)pc::spawnTask([settings]() -> boost::asio::awaitable<void> {
    int status = 1;
    try {
      status = co_await TavrinHostBootstrapDaemonStartup::run(settings);
    } catch (const std::exception& error) {
      br::TavrinLogger::error(br::TavrinLogCategory::bootstrapHandoff, error, "Bootstrap daemon failed to start");
    }
    pc::stopMainLoop(status);
  });
  return pc::runMainLoop();
}

}  // namespace tavrin::daemon
