/*
 * Loads the install package from the file paths in the install options. On failure it prints the
 * headline and any hint to standard error, records both with NoteFailure, and returns an exit
 * code.
 */
#include "tools/vornctl/package_input.h"

#include <cstdio>

#include "client/exit_codes.h"
#include "client/package_files.h"
#include "tools/vornctl/json_run.h"

namespace vornctl {

int LoadPackage(const InstallOptions& options, Package& package) {
  CPackageFiles files;
  files.description = options.description;
  files.dataFile = options.dataFile;
  files.container = options.container;
  files.signature = options.signature;
  files.dataOnServer = options.dataOnServer;
  const std::optional<CPackageLoadFailure> failure = LoadInstallPackage(files, package);
  if (!failure) return kExitOk;
  const CFailureText& text = failure->text;
  std::fprintf(stderr, "vornctl: %s\n", text.headline.c_str());
  if (!text.hint.empty()) std::fprintf(stderr, "hint: %s\n", text.hint.c_str());
  NoteFailure(text.headline, text.hint);
  // A usage failure gives kExitUsage; any other failure kind gives kExitFileError.
  return failure->kind == CPackageLoadFailure::kUsage ? kExitUsage : kExitFileError;
}

}  // namespace vornctl
