#pragma once

#include <optional>
#include <string>

class CPackageDescription;

namespace platform {
class IRegistry;
class CReplacementFile;
}  // namespace platform

// A string value of the platform key, cut at its first zero byte; nothing
// when it is missing, empty or longer than the 260 bytes such a value may
// have.
std::optional<std::string> ReadPlatformString(platform::IRegistry& registry, const char* name);
// The transfer directory as the service uses it: "SoftwareInstallationPath"
// as a full path (a relative one is resolved the one way every file below it
// is), or `fallback` when the value is unset.
std::string ReadTransferDirectoryOr(platform::IRegistry& registry, const std::string& fallback);
// The directory part of path (with its separator), "." when there is none.
std::string DirectoryOf(const std::string& path);
// The extension of path's file name with its dot; empty when there is none.
std::string ExtensionOf(const std::string& path);

// Where the files a package names go: the transfer directory, what a name
// resolves to there, and, while "RestrictTransfers" is set, the refusal of
// every name that leads out of it. Files are written under a temporary name
// and put in place whole.
class CPathPolicy {
 public:
  static constexpr const char* kTransferDirectoryValue = "SoftwareInstallationPath";

  explicit CPathPolicy(platform::IRegistry& registry);
  CPathPolicy(const CPathPolicy&) = delete;
  CPathPolicy& operator=(const CPathPolicy&) = delete;

  // Takes "SoftwareInstallationPath" as it is now; the directory stays as it
  // was when the value is unset.
  void ReadTransferDirectory();
  const std::string& TransferDirectory() const { return transferDirectory_; }

  std::string MakeFullPath(const std::string& name);
  // The full path of a file a package names (data file, payload, sidecar,
  // container): MakeFullPath's, or, while transfers are restricted, one
  // inside the transfer directory that no link leads out of; nothing when
  // the name is refused.
  std::optional<std::string> PackageFilePath(const std::string& name);
  // Starts the file that will replace the one at path (from PackageFilePath):
  // while transfers are restricted, opened without following links from the
  // transfer directory down. A failure is logged.
  bool OpenReplacement(platform::CReplacementFile& file, const std::string& path);
  // Puts a replacement in place; a failure is logged and leaves the earlier file.
  bool CommitReplacement(platform::CReplacementFile& file, const std::string& path);
  // The description beside the data file ("<file>.mki"); false (logged) when
  // it could not be put in place.
  bool WriteSidecar(const CPackageDescription& description);

  // Creates every missing directory of path; with isFile the last component
  // is a file name. True when the (parent) directory exists afterwards.
  static bool CreatePath(const std::string& path, bool isFile);

 private:
  platform::IRegistry& registry_;
  std::string transferDirectory_;
};
