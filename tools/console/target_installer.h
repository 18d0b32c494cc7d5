#pragma once
// Installs one package on one server and reports its progress: the
// console's jobs run this once per target. The real one takes the client
// library's installation road, as vornctl install does; the benchmark and
// the tests give their own.

#include <functional>
#include <mutex>
#include <string>

#include "client/package_installer.h"
#include "tools/console/connection_cutter.h"
#include "tools/console/package_store.h"
#include "tools/console/server_link.h"

namespace vornctl::console {

// Lets a job stop following one target. Its installation then gives up at
// the next block or poll and ends as aborted; an installer the server has
// started runs on, since the service has no command that stops one. The
// console's stop cancels instead: the installation gives up at once, its
// connection cut, whatever it waits for.
class FollowControl {
 public:
  // From any thread, at any time.
  void Stop();
  bool Stopped() const;
  void Cancel();
  bool Cancelled() const;
  // The session the installation runs on, or null once it has ended.
  void Attach(CClientSession* session);
  // Before the session connects: its socket is cut when cancelled.
  void Watch(CSocket& socket) { cutter_.Watch(socket); }

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  bool cancelled_ = false;
  CClientSession* session_ = nullptr;
  ConnectionCutter cutter_;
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
