#pragma once
// Reads the package a command sends before any server is asked, so that a
// missing or malformed file fails at once with its own exit code.

#include <cstdint>
#include <optional>
#include <string>

#include "client/package_installer.h"
#include "install/package_description.h"
#include "tools/vornctl/commands.h"

namespace vornctl {

using Package = CInstallPackage;

// kExitOk, or the exit code after a message on standard error.
int LoadPackage(const InstallOptions& options, Package& package);

}  // namespace vornctl
