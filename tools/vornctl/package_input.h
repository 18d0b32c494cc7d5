#pragma once
// Reads the package a command sends before any server is asked
// (client/package_files.h), so that a missing or malformed file fails at
// once with its own exit code.

#include "client/package_installer.h"
#include "tools/vornctl/commands.h"

namespace vornctl {

using Package = CInstallPackage;

// kExitOk, or the exit code after a message on standard error.
int LoadPackage(const InstallOptions& options, Package& package);

}  // namespace vornctl
