#pragma once

#include <cstdint>
#include <string>

#include "install/install_switches.h"

class CInstallEngine;
class CLastError;
class CPackageDescription;
class CPathPolicy;

// Hands a package's file to the engine's step for its type: a program, a
// Windows Installer package or patch, post-processing, or nothing at all.
class CStepDispatch {
 public:
  CStepDispatch(CInstallEngine& engine, CPathPolicy& paths, CLastError& errors);
  CStepDispatch(const CStepDispatch&) = delete;
  CStepDispatch& operator=(const CStepDispatch&) = delete;

  // Starts the step for description over file (a private copy of original
  // when isCopy), under the switches in effect for this installation.
  std::uint32_t Start(const CPackageDescription& description, const std::string& file,
                      const std::string& original, bool isCopy, const InstallSwitches& switches);

 private:
  CInstallEngine& engine_;
  CPathPolicy& paths_;
  CLastError& errors_;
};
