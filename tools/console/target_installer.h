#pragma once
// Installs one package on one server and reports its progress: the
// console's jobs run this once per target. The real one takes the client
// library's installation road, as vornctl install does; the benchmark and
// the tests give their own.

#include <functional>
#include <string>

#include "client/package_installer.h"
#include "tools/console/package_store.h"
#include "tools/console/server_link.h"

namespace vornctl::console {

using TargetInstaller =
    std::function<CInstallOutcome(const ServerLink& link, const std::string& device,
                                  const Package& package, const InstallProgressCallback& progress)>;

// Runs the client library's installation on the server behind link.
CInstallOutcome InstallOnServer(const ServerLink& link, const std::string& device,
                                const Package& package, const InstallProgressCallback& progress);

// Asks every installation that InstallOnServer runs now to give up (it
// ends as aborted between two blocks); the console's stop.
void AbortRunningInstalls();

// Asks the server to reboot its computer; empty, or why it failed.
std::string RebootServer(const ServerLink& link, const std::string& device);

// The word of a progress phase: "sending" or "installing".
const char* PhaseWord(const CInstallProgress& progress);

}  // namespace vornctl::console
