#pragma once
// Installs one package on one server and reports its progress: the
// console's jobs run this once per target. The real one goes through the
// client library's door (client/install_door.h), as vornctl install does;
// the benchmark and the tests give their own.

#include <functional>
#include <stop_token>
#include <string>

#include "client/package_installer.h"
#include "tools/console/package_store.h"
#include "tools/console/server_link.h"

namespace vornctl::console {

// Lets a job stop following one target. Its installation then gives up at
// once and ends as aborted; an installer the server has started runs on,
// since the service has no command that stops one.
class FollowControl {
 public:
  // From any thread, at any time.
  void Stop() { source_.request_stop(); }
  bool Stopped() const { return source_.stop_requested(); }
  std::stop_token Token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

using TargetInstaller = std::function<CInstallOutcome(
    const ServerLink& link, const std::string& device, const Package& package,
    const InstallProgressCallback& progress, FollowControl& follow)>;

// Runs the client library's installation on the server behind link.
CInstallOutcome InstallOnServer(const ServerLink& link, const std::string& device,
                                const Package& package, const InstallProgressCallback& progress,
                                FollowControl& follow);

// Asks every installation that InstallOnServer runs now to give up (it
// ends as aborted); the console's stop. Installations started after it are
// not touched.
void AbortRunningInstalls();

// Asks the server to reboot its computer; empty, or why it failed.
std::string RebootServer(const ServerLink& link, const std::string& device);

// The word of a progress phase: "sending", "installing", or "running" for
// a program, which reports no figure of its own.
const char* PhaseWord(const CInstallProgress& progress);

}  // namespace vornctl::console
