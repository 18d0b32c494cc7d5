/*
 * Reads string values from the platform registry key, splits paths into their directory and
 * extension parts, and resolves the names a package mentions into files under the transfer
 * directory. While transfers are restricted, a name is accepted only when ContainedPath finds it
 * inside the transfer directory and StaysInside confirms it. Files are written through a
 * replacement file that is opened by OpenReplacement and put in place by CommitReplacement, and
 * WriteSidecar runs these steps in order.
 */
#include "install/path_policy.h"

#include <sstream>

#include "base/log.h"
#include "install/package_container.h"
#include "install/package_description.h"
#include "install/transfer_restriction.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"

namespace {

// The longest value that RegQueryValueExA delivers into the manager's buffer.
constexpr std::size_t kMaxRegistryText = 260;

}  // namespace

std::optional<std::string> ReadPlatformString(platform::IRegistry& registry, const char* name) {
  platform::RegistryValue value;
  if (registry.QueryValue(kPlatformKey, name, value) != platform::kRegOk) {
    return std::nullopt;
  }
  // An over-long value is rejected whole, not truncated.
  if (value.data.size() > kMaxRegistryText) return std::nullopt;
  std::string text(value.data.begin(), value.data.end());
  // The text ends at the first zero byte, e.g. data "C:\T" followed by two zero bytes gives
  // "C:\T"; a value that starts with a zero byte becomes empty and is then refused.
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  if (text.empty()) return std::nullopt;
  return text;
}

std::string ReadTransferDirectoryOr(platform::IRegistry& registry, const std::string& fallback) {
  const std::optional<std::string> directory =
      ReadPlatformString(registry, CPathPolicy::kTransferDirectoryValue);
  // A set value is resolved against "." into a full path; only an unset or refused value falls
  // back.
  return directory ? platform::ResolveFullPath(*directory, ".") : fallback;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !platform::IsPathSeparator(path[end - 1])) --end;
  return end == 0 ? std::string(".") : path.substr(0, end);
}

std::string ExtensionOf(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !platform::IsPathSeparator(path[start - 1])) --start;
  const std::string name = path.substr(start);
  const std::size_t dot = name.rfind('.');
  // Only the file name is searched, so "a.tar.gz" gives ".gz", "dir.d\file" gives nothing, and
  // ".profile" (dot first) gives nothing.
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// The platform default applies until ReadTransferDirectory finds a value.
CPathPolicy::CPathPolicy(platform::IRegistry& registry)
    : registry_(registry), transferDirectory_(platform::DefaultTransferDirectory()) {}

void CPathPolicy::ReadTransferDirectory() {
  // The current directory is the fallback, so an unset value keeps whatever was read before.
  transferDirectory_ = ReadTransferDirectoryOr(registry_, transferDirectory_);
}

bool CPathPolicy::CreatePath(const std::string& path, bool isFile) {
  std::size_t last = std::string::npos;
  // Starting at index 1 keeps a leading separator from producing an empty prefix; for
  // "C:\t\sub\f.bin" the loop makes "C:", "C:\t" and "C:\t\sub" in turn, and the results of
  // MakeDirectory are not checked, only the final existence test decides.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (!platform::IsPathSeparator(path[i])) continue;
    platform::MakeDirectory(path.substr(0, i));
    last = i;
  }
  if (!isFile) {
    platform::MakeDirectory(path);
    return platform::DirectoryExists(path);
  }
  // A file name without any separator has no parent to check and counts as success.
  return last == std::string::npos || platform::DirectoryExists(path.substr(0, last));
}

// The transfer directory is created on every call before resolving; its creation result is not
// checked here.
std::string CPathPolicy::MakeFullPath(const std::string& name) {
  // Resolved against the transfer directory by name: the process's current
  // directory belongs to every session at once.
  CreatePath(transferDirectory_, false);
  return platform::ResolveFullPath(transferDirectory_, name);
}

std::optional<std::string> CPathPolicy::PackageFilePath(const std::string& name) {
  // Unrestricted mode applies no containment check at all.
  if (!TransfersRestricted(registry_)) return MakeFullPath(name);
  CreatePath(transferDirectory_, false);
  std::optional<std::string> path = ContainedPath(transferDirectory_, name);
  // Both tests must pass; a refused name is logged and yields nullopt, never a fallback path.
  if (!path || !platform::StaysInside(transferDirectory_, *path)) {
    WriteDebugLine(("Refused a file outside the transfer directory: " + name).c_str());
    return std::nullopt;
  }
  return path;
}

bool CPathPolicy::OpenReplacement(platform::CReplacementFile& file, const std::string& path) {
  const bool restricted = TransfersRestricted(registry_);
  // Only unrestricted mode creates the file's parent directories here; restricted mode instead
  // hands Open the transfer directory as its base, and an empty base otherwise.
  if (!restricted) CreatePath(path, true);
  if (file.Open(path, restricted ? transferDirectory_ : std::string())) return true;
  WriteDebugLine(("Could not create a file for '" + path + "': " + file.ErrorText()).c_str());
  return false;
}

bool CPathPolicy::CommitReplacement(platform::CReplacementFile& file, const std::string& path) {
  if (file.Commit()) return true;
  WriteDebugLine(
      ("Could not write '" + path + "': " + file.ErrorText() + "; the earlier file was kept")
          .c_str());
  return false;
}

bool CPathPolicy::WriteSidecar(const CPackageDescription& description) {
  const std::optional<std::string> path = PackageFilePath(SidecarFileName(description.FileName));
  if (!path) return false;
  std::ostringstream bytes(std::ios::binary);
  // The description is serialized in memory first, so a record too large to write fails before any
  // replacement file is opened.
  if (!description.WriteStandaloneTo(bytes)) return false;
  const std::string text = bytes.str();
  platform::CReplacementFile file;
  if (!OpenReplacement(file, *path)) return false;
  if (!file.Write(text.data(), text.size())) {
    WriteDebugLine(("Could not write '" + *path + "': " + file.ErrorText()).c_str());
    // A failed write returns without Commit.
    return false;
  }
  return CommitReplacement(file, *path);
}
