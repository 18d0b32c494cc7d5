#pragma once
// The client library's one door for an installation: a request that names
// its target (an address and port, or a relay path), carries the package as
// loaded from its files (client/package_files.h), a deadline and a stop
// token, and returns the one outcome. Connecting, relaying, identifying and
// cancelling all happen inside; vornctl install, vornctl rollout and the web
// console call nothing else to install.

#include <stop_token>

#include "client/install_target.h"
#include "client/package_installer.h"

// Connects to target and runs the installation road (InstallPackage) on its
// own session; never throws for what a server or the network does. The data
// size is checked against the one limit before anything is sent.
//
// A stop ends the installation as kAborted within a bounded time: the
// session is asked to give up between two blocks or polls, and its
// connection is shut down, so that an answer being waited for ends at once
// (a connection being made ends within its time-out). An installer the
// server has already started runs on there.
//
// When the target cannot be reached, the outcome's `reached` is false:
// kUnreachable with the socket failure described for target.Name(), or a
// relaying server's refusal; kTimedOut when a relaying server took the
// connection but did not answer in time.
CInstallOutcome Install(const CInstallTarget& target, const CInstallPackage& package,
                        const CInstallRequest& request,
                        const InstallProgressCallback& progress = {}, std::stop_token stop = {});
