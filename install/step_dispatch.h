#pragma once

#include <cstdint>
#include <string>

class CInstallEngine;
class CLastError;
class CPackageDescription;
class CPathPolicy;

namespace platform {
class IRegistry;
}

// Hands a package's file to the engine's step for its type: a program, a
// Windows Installer package or patch, post-processing, or nothing at all.
class CStepDispatch {
 public:
  CStepDispatch(platform::IRegistry& registry, CInstallEngine& engine, CPathPolicy& paths,
                CLastError& errors);
  CStepDispatch(const CStepDispatch&) = delete;
  CStepDispatch& operator=(const CStepDispatch&) = delete;

  // Starts the step for description over file (a private copy of original
  // when isCopy).
  std::uint32_t Start(const CPackageDescription& description, const std::string& file,
                      const std::string& original, bool isCopy);

 private:
  // "IgnoreProgramExitCode" as it is now.
  bool ProgramExitCodeIgnored();

  platform::IRegistry& registry_;
  CInstallEngine& engine_;
  CPathPolicy& paths_;
  CLastError& errors_;
};
