/*
 * Turns a package description into one call on the install engine. Start chooses the engine step
 * by PackageType and passes it a local copy of the description's command line and the
 * delete-data-file flag. An engine refusal becomes a failure text in CLastError and kEFail. When
 * file is a private verified copy, the engine is told the original name right before the start
 * call, so a type that is refused earlier never leaves that mark set.
 */
#include "install/step_dispatch.h"

#include "install/install_engine.h"
#include "install/install_results.h"
#include "install/last_error.h"
#include "install/package_description.h"
#include "install/patch_property.h"
#include "install/path_policy.h"

CStepDispatch::CStepDispatch(CInstallEngine& engine, CPathPolicy& paths, CLastError& errors)
    : engine_(engine), paths_(paths), errors_(errors) {}

std::uint32_t CStepDispatch::Start(const CPackageDescription& description, const std::string& file,
                                   const std::string& original, bool isCopy,
                                   const InstallSwitches& switches) {
  using install_result::kEFail;
  // Told to the engine right before a start: one that never comes must not
  // leave it set for the next.
  const auto useCopy = [&] {
    if (isCopy) engine_.UseVerifiedCopy(original);
  };
  std::string arguments = description.CommandLine;
  const bool deleteAfter = (description.Flags & CPackageDescription::kFlagDeleteDataFile) != 0;
  switch (description.PackageType) {
    case CPackageDescription::kTypeExecutable:
      // Only ExecType values 0 to 2 are passed on. A higher one is refused before the copy is
      // announced or the engine is touched.
      if (description.ExecType > 2) {
        errors_.Fail("Install failed: invalid version (Unsupported exec type)");
        return kEFail;
      }
      useCopy();
      if (engine_.StartExecutable(file.c_str(), arguments.c_str(),
                                  paths_.TransferDirectory().c_str(), description.ExecType,
                                  deleteAfter,
                                  switches.ignoreProgramExitCode) == CInstallEngine::kFail) {
        errors_.Fail("Another executable is still running.");
        return kEFail;
      }
      return 0;
    case CPackageDescription::kTypeInstaller:
      // The rewrite works on the local copy in arguments, so the description keeps its own command
      // line. Names are resolved to full paths by the path policy.
      RewritePatchProperty(arguments,
                           [this](const std::string& name) { return paths_.MakeFullPath(name); });
      useCopy();
      if (engine_.StartInstall(file.c_str(), arguments.c_str(), deleteAfter) ==
          CInstallEngine::kFail) {
        errors_.Fail("Another installation is still in progress.");
        return kEFail;
      }
      return 0;
    case CPackageDescription::kTypePostProcess:
      useCopy();
      if (engine_.StartPostProcessing(file.c_str()) == CInstallEngine::kFail) {
        errors_.Fail("Another installation is still in progress.");
        return kEFail;
      }
      return 0;
    // Nothing runs here: the status goes straight to 100 percent and success. No verified copy is
    // announced, because no start call follows that would consume it.
    case CPackageDescription::kTypeNothing:
      engine_.SetStatus(100, kStateSucc, "");
      return 0;
    default:
      errors_.Fail("Install failed: invalid version (Unsupported package type)");
      return kEFail;
  }
}
