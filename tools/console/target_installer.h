#pragma once
// Installs one package on one server and reports its progress: the
// console's jobs run this once per target. The real one goes through the
// client library's door (client/install_door.h), as vornctl install does;
// the benchmark and the tests give their own.

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>

#include "client/package_installer.h"
#include "tools/console/connection_cutter.h"
#include "tools/console/package_store.h"
#include "tools/console/server_link.h"

namespace vornctl::console {

// Lets a job stop following one target, and the console's stop cancel it.
// Either way its installation gives up at once, its connection shut down
// whatever it waits for, and ends as aborted; an installer the server has
// started runs on, since the service has no command that stops one. The
// job tells the two apart by Stopped.
class FollowControl {
 public:
  // From any thread, at any time.
  void Stop() {
    stopped_ = true;
    source_.request_stop();
  }
  bool Stopped() const { return stopped_; }
  void Cancel() {
    cancelled_ = true;
    source_.request_stop();
  }
  bool Cancelled() const { return cancelled_; }
  std::stop_token Token() const { return source_.get_token(); }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<bool> cancelled_{false};
  std::stop_source source_;
};

using TargetInstaller = std::function<CInstallOutcome(
    const ServerLink& link, const std::string& device, const Package& package,
    const InstallProgressCallback& progress, FollowControl& follow)>;

// Runs the client library's installation on the server behind link.
CInstallOutcome InstallOnServer(const ServerLink& link, const std::string& device,
                                const Package& package, const InstallProgressCallback& progress,
                                FollowControl& follow);

// Asks the server to reboot its computer; empty, or why it failed. With
// `cutter`, its connection is one the cutter may cut.
std::string RebootServer(const ServerLink& link, const std::string& device,
                         ConnectionCutter* cutter = nullptr);

// The word of a progress phase: "sending", "installing", or "running" for
// a program, which reports no figure of its own.
const char* PhaseWord(const CInstallProgress& progress);

}  // namespace vornctl::console
