/*
 * Maps package type values to the words people type and to short effect texts, and tells a type
 * from a file name's ending. Both lookups are linear scans of small constant tables, so an unknown
 * value or word simply falls through to nullopt, a null entry or a fallback text.
 */
#include "install/package_types.h"

#include "base/text.h"
#include "install/package_description.h"

namespace {

constexpr PackageTypeInfo kTypes[] = {
    {"exe", CPackageDescription::kTypeExecutable, "runs as a program"},
    {"msi", CPackageDescription::kTypeInstaller, "installed by Windows Installer"},
    {"data", CPackageDescription::kTypeNotInstallable, "only stored"},
    {"post", CPackageDescription::kTypePostProcess, "stored and handed to post-processing"},
    {"none", CPackageDescription::kTypeNothing, "nothing is installed"},
};

// A patch (.msp) goes to Windows Installer as well: the installer step
// applies it as a patch by the same ending.
constexpr TypedEnding kEndings[] = {
    {".msi", CPackageDescription::kTypeInstaller},  {".msp", CPackageDescription::kTypeInstaller},
    {".exe", CPackageDescription::kTypeExecutable}, {".bat", CPackageDescription::kTypeExecutable},
    {".cmd", CPackageDescription::kTypeExecutable}, {".sh", CPackageDescription::kTypeExecutable},
};

// Returns nullptr for a value with no table row, which each caller turns into its own fallback.
const PackageTypeInfo* InfoOf(std::uint32_t type) {
  for (const PackageTypeInfo& info : kTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

}  // namespace

std::span<const PackageTypeInfo> PackageTypes() { return kTypes; }

// The match is exact and case-sensitive, so "EXE" or "1" names no type.
std::optional<std::uint32_t> PackageTypeOfWord(const std::string& word) {
  for (const PackageTypeInfo& info : kTypes) {
    if (word == info.word) return info.type;
  }
  return std::nullopt;
}

std::string PackageTypeWord(std::uint32_t type) {
  const PackageTypeInfo* info = InfoOf(type);
  // A value with no row still gets printable text, e.g. 42 gives "type 42".
  return info != nullptr ? info->word : "type " + std::to_string(type);
}

std::string PackageTypeEffect(std::uint32_t type) {
  const PackageTypeInfo* info = InfoOf(type);
  return info != nullptr ? info->effect : std::string();
}

std::span<const TypedEnding> TypedEndings() { return kEndings; }

// Only the part after the last '/' or '\' counts, so a dot in a directory name such as
// "C:\v1.2\setup" never makes an ending.
std::optional<std::uint32_t> PackageTypeFromFileName(const std::string& fileName) {
  const std::size_t nameStart = fileName.find_last_of("/\\");
  const std::string name =
      nameStart == std::string::npos ? fileName : fileName.substr(nameStart + 1);
  const std::size_t dot = name.find_last_of('.');
  // A name without a dot, or like ".msi" whose only dot comes first, tells nothing.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // Lower-casing before the compare lets "Setup.MSI" match ".msi" and give the installer type;
  // "a.tar.sh" is judged by ".sh" alone.
  const std::string ending = Lower(name.substr(dot));
  for (const TypedEnding& typed : kEndings) {
    if (ending == typed.ending) return typed.type;
  }
  return std::nullopt;
}
