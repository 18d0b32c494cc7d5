#pragma once
// The package as a tool names it on disk: a description file and its data
// file, or an entry of a container, and a signature. Loaded once, before any
// server is asked, so that a missing or malformed file fails at once; the
// data file's size is a 64-bit number here and is checked against the one
// limit a server takes.

#include <cstdint>
#include <optional>
#include <string>

#include "client/client_session.h"
#include "client/failure_hints.h"
#include "client/package_installer.h"

struct CPackageFiles {
  std::string description;               // the description file; unused for a container entry
  std::optional<std::string> dataFile;   // none: a package without data, or one on the server
  std::optional<std::string> container;  // "FILE::NAME": the entry NAME of the container FILE
  std::optional<std::string> signature;  // none: "<data file>.sig" when that file exists
  bool dataOnServer = false;             // the data file is on the server already
};

struct CPackageLoadFailure {
  // A request that cannot work as given, or a file that cannot be read or is too large.
  enum Kind { kUsage, kFile };
  Kind kind = kFile;
  CFailureText text;
};

// Fills package from the files; nothing, or why it cannot be sent.
std::optional<CPackageLoadFailure> LoadInstallPackage(const CPackageFiles& files,
                                                      CInstallPackage& package);
