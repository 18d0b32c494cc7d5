/*
 * Puts together the update target: each transfer call takes lock_ and forwards to the transfer
 * store. Install checks a package's signature through the signature gate, extracts a container
 * entry when the request names one, and hands the chosen file to the step dispatch. Failures are
 * recorded in the shared last-error object, which GetLastError empties under the same lock. A
 * private verified copy is removed when extraction or the start fails, and otherwise passed on to
 * the started step. The two static cleanup functions work from the registry alone, with no
 * manager.
 */
#include "install/install_manager.h"

#include <fstream>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "install/install_results.h"
#include "install/package_container.h"
#include "install/transfer_restriction.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/shutdown.h"
#include "protocol/command_words.h"

namespace {

using namespace install_result;

}  // namespace

// Members are built in their declaration order, and errors_, transfers_, signatures_ and steps_
// take references to members built before them, so the header's member order must keep that
// sequence.
CInstallManager::CInstallManager(const InstallPlatform& platform)
    : platform_(platform),
      engine_(platform.processes, platform.installer),
      errors_(engine_),
      paths_(platform.registry),
      transfers_(paths_, errors_),
      signatures_(platform.registry, paths_, errors_),
      steps_(engine_, paths_, errors_) {}

CInstallManager::~CInstallManager() = default;

namespace {

// True only for a non-empty span [from, to) inside text whose characters all pass accepts; an
// empty or out-of-range span gives false.
bool AllOf(const std::string& text, std::size_t from, std::size_t to, bool (*accepts)(char)) {
  if (from >= to || to > text.size()) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (!accepts(text[i])) return false;
  }
  return true;
}

}  // namespace

bool CInstallManager::IsTemporaryName(const std::string& name) {
  // Verified copies are not among them: one may stay on purpose, for an
  // installer that completes after a restart or repairs from it later.
  // A replacement file: the prefix, process number, "-", a count, ".tmp".
  const std::string prefix = platform::CReplacementFile::kReplacementPrefix;
  const std::string suffix = ".tmp";
  // The minimum length leaves room for one digit, the dash and one digit; e.g. prefix + "12-3.tmp"
  // passes, while prefix + "-3.tmp" fails because the span before the dash is empty.
  if (name.size() < prefix.size() + 3 + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  // The first dash after the prefix splits the two numbers; any further dash falls into the
  // count's span and fails the digit test.
  const std::size_t dash = name.find('-', prefix.size());
  return dash != std::string::npos && AllOf(name, prefix.size(), dash, IsDigit) &&
         AllOf(name, dash + 1, name.size() - suffix.size(), IsDigit);
}

int CInstallManager::RemoveStaleTemporaries(platform::IRegistry& registry, std::string& directory) {
  // directory is set before anything is removed, so the caller learns where the search ran even
  // when the count is 0.
  directory = ReadTransferDirectoryOr(registry, platform::DefaultTransferDirectory());
  return platform::RemoveFilesBelow(directory, IsTemporaryName);
}

std::string& CInstallManager::GetLastError(std::string& text) {
  // Runs under lock_, like the operations that call errors_.Fail, so a text is not taken while
  // another is being stored.
  CLock guard(lock_);
  text = errors_.Take();
  return text;
}

bool CInstallManager::GetProgress(std::uint32_t* percent, std::int32_t* state, std::string* text) {
  // Takes no manager lock, so progress can be read while Install holds lock_; the result is always
  // true.
  engine_.GetStatus(percent, state, text);
  return true;
}

std::uint32_t CInstallManager::OpenTransfer(std::uint32_t kind) {
  if (kind > 1) return 1;
  CLock guard(lock_);
  return transfers_.Open(kind);
}

std::uint32_t CInstallManager::WriteChunk(std::uint32_t offset, std::uint32_t checksum,
                                          std::uint32_t length, const std::uint8_t* data) {
  const std::uint32_t accepted = AcceptChunk(offset, checksum, length, data);
  // A refused chunk returns its code unchanged; a zero-length chunk is only accepted and never
  // written. lock_ is released between the two steps.
  if (accepted != 0 || length == 0) return accepted;
  return WriteAcceptedChunk(data, length);
}

std::uint32_t CInstallManager::AcceptChunk(std::uint32_t offset, std::uint32_t checksum,
                                           std::uint32_t length, const std::uint8_t* data) {
  CLock guard(lock_);
  return transfers_.Accept(offset, checksum, length, data);
}

std::uint32_t CInstallManager::WriteAcceptedChunk(const std::uint8_t* data, std::uint32_t length) {
  CLock guard(lock_);
  return transfers_.Write(data, length);
}

std::uint32_t CInstallManager::CloseTransfer() {
  CLock guard(lock_);
  return transfers_.Close();
}

std::uint32_t CInstallManager::SelectContainerEntry(const std::string& containerName,
                                                    const std::string& productName,
                                                    const std::string& verifiedContainer,
                                                    std::string* payloadCopy) {
  // The store's own description is passed by reference to the free selection function, so what it
  // fills in, FileName among it, is what Install reads afterwards.
  CPackageDescription& description = transfers_.Description();
  const std::optional<std::string> containerPath =
      verifiedContainer.empty() ? paths_.PackageFilePath(containerName) : verifiedContainer;
  std::ifstream container;
  if (containerPath) container.open(*containerPath, std::ios::binary);
  if (!container.is_open()) {
    errors_.Fail(kContainerNotFound);
    return kFileNotFound;
  }
  // The leading :: calls the free function of this name, not this member.
  const auto entry = ::SelectContainerEntry(container, productName, description);
  if (!entry) {
    errors_.Fail(kContainerPackageNotFound);
    return kEFail;
  }
  // An entry with no payload writes no file and makes no copy; only the sidecar step below runs.
  if (entry->PayloadLength != 0) {
    const std::optional<std::string> target = paths_.PackageFilePath(description.FileName);
    platform::CReplacementFile out;
    // The payload goes into a replacement file and reaches target only through CommitReplacement,
    // after every piece has been written.
    if (!target || !paths_.OpenReplacement(out, *target)) {
      errors_.Fail(kCannotWritePayload);
      return kOpenFailed;
    }
    // A checked container's entry also goes into a private file, which is
    // what runs: the entry's name is one any session can write to.
    platform::CPrivateFile copy;
    if (payloadCopy != nullptr &&
        !copy.Create(DirectoryOf(*target), kVerifiedCopyPrefix, ExtensionOf(*target))) {
      WriteDebugLine(("Could not create a copy of '" + *target + "': " + copy.ErrorText()).c_str());
      errors_.Fail(kCannotWritePayload);
      return kOpenFailed;
    }
    std::string failedPath;
    // The callback writes each piece to both files and records which path failed, so that the log
    // can name it; returning false stops the copy. The result is a failure text or nullptr.
    const char* failure =
        CopyEntryPayload(container, *entry, [&](const char* piece, std::size_t n) {
          if (!out.Write(piece, n)) {
            failedPath = *target;
            return false;
          }
          if (payloadCopy != nullptr && !copy.Write(piece, n)) {
            failedPath = copy.Path();
            return false;
          }
          return true;
        });
    if (failure == nullptr && payloadCopy != nullptr && !copy.Close()) {
      failedPath = copy.Path();
      failure = kCannotWritePayload;
    }
    // failedPath picks whose error text is logged; a read failure leaves it empty and logs nothing
    // here.
    if (failure == kCannotWritePayload && !failedPath.empty()) {
      WriteDebugLine(("Could not write '" + failedPath +
                      "': " + (failedPath == *target ? out.ErrorText() : copy.ErrorText()))
                         .c_str());
    }
    if (failure == nullptr && !paths_.CommitReplacement(out, *target))
      failure = kCannotWritePayload;
    // On any failure the copy is closed and, when one was asked for, deleted. A read failure maps
    // to kReadFault, every other failure to kWriteFault.
    if (failure != nullptr) {
      copy.Close();
      if (payloadCopy != nullptr) platform::RemoveFile(copy.Path());
      errors_.Fail(failure);
      return failure == kCannotReadPayload ? kReadFault : kWriteFault;
    }
    if (payloadCopy != nullptr) *payloadCopy = copy.Path();
  }
  // A sidecar failure also deletes the copy already handed out and clears the caller's path, so
  // Install has no copy left to run or remove.
  if (HasSidecarFile(description) && !paths_.WriteSidecar(description)) {
    if (payloadCopy != nullptr && !payloadCopy->empty()) platform::RemoveFile(*payloadCopy);
    if (payloadCopy != nullptr) payloadCopy->clear();
    errors_.Fail(kCannotWriteSidecar);
    return kWriteFault;
  }
  return 0;
}

std::uint32_t CInstallManager::Install(const char* request, const InstallSwitches& switches) {
  // A null request becomes the empty one, which installs the package of the last transfers.
  return Install(std::string(request != nullptr ? request : ""), switches);
}

std::uint32_t CInstallManager::Install(const std::string& request,
                                       const InstallSwitches& switches) {
  CLock guard(lock_);
  // A running installation refuses a new one before any state is touched.
  if (engine_.IsBusy()) {
    errors_.Fail("Another installation is still in progress");
    return kBusy;
  }
  const CPackageDescription& description = transfers_.Description();
  // A private copy of the checked package, when packages are checked.
  std::string verifiedCopy;
  if (!request.empty()) {
    paths_.ReadTransferDirectory();
    // E.g. "pack.bin::Tool" splits into container "pack.bin" and entry "Tool"; a request without
    // the separator, or with nothing before it, is refused.
    const std::size_t separator = request.find(wire::kContainerEntrySeparator);
    if (separator == std::string::npos) {
      errors_.Fail("No '...::<Productname>' specified");
      return kEInvalidArg;
    }
    if (separator == 0) {
      errors_.Fail("No '<filename>::...' specified");
      return kEInvalidArg;
    }
    // The container's signature covers the container file alone and so
    // vouches for every entry; it is checked before anything is extracted,
    // and the entry comes from the checked copy.
    const std::string containerName = request.substr(0, separator);
    std::string verifiedContainer;
    // The container is checked with an empty description record. When the gate makes a checked
    // copy, its path lands in verifiedContainer, the entry is read from it, and a private payload
    // copy is asked for.
    const std::uint32_t checked = signatures_.Check(
        std::string(), containerName, paths_.PackageFilePath(containerName), verifiedContainer);
    if (checked != 0) return checked;
    const std::uint32_t selected = SelectContainerEntry(
        containerName, request.substr(separator + wire::kContainerEntrySeparator.size()),
        verifiedContainer, verifiedContainer.empty() ? nullptr : &verifiedCopy);
    // The checked container copy serves only the extraction and is removed whether the selection
    // succeeded or not.
    if (!verifiedContainer.empty()) platform::RemoveFile(verifiedContainer);
    if (selected != 0) return selected;
  }

  // Read here as well because the request branch may not have run; the paths below resolve against
  // this directory.
  paths_.ReadTransferDirectory();
  // While transfers are restricted, the package file that runs (and may be
  // deleted afterwards) must be one in the transfer directory too.
  const bool needsFile = description.PackageType == CPackageDescription::kTypeExecutable ||
                         description.PackageType == CPackageDescription::kTypeInstaller ||
                         description.PackageType == CPackageDescription::kTypePostProcess;
  // Types that run a file must resolve inside the transfer directory through PackageFilePath; any
  // other type only gets a full path.
  const std::optional<std::string> packageFile = needsFile
                                                     ? paths_.PackageFilePath(description.FileName)
                                                     : paths_.MakeFullPath(description.FileName);
  if (needsFile && !packageFile) {
    CSignatureGate::RemoveVerifiedCopy(verifiedCopy);
    errors_.Fail(kCannotOpenFile);
    return kOpenFailed;
  }
  // The file checked is the one handed on; a container entry was checked
  // with its container.
  if (needsFile && request.empty()) {
    const std::uint32_t checked = signatures_.Check(
        transfers_.DescriptionRecord(), description.FileName, packageFile, verifiedCopy);
    if (checked != 0) return checked;
  }
  // A type that runs no file has no use for a verified copy.
  if (!needsFile) CSignatureGate::RemoveVerifiedCopy(verifiedCopy);
  // The step runs the verified copy when there is one, else the package file; the package file's
  // path is passed as well, with a flag saying whether a private copy is in use.
  const std::uint32_t started =
      steps_.Start(description, verifiedCopy.empty() ? packageFile.value_or("") : verifiedCopy,
                   packageFile.value_or(""), !verifiedCopy.empty(), switches);
  // A failed start removes the copy; a successful one leaves it to the step.
  if (started != 0) CSignatureGate::RemoveVerifiedCopy(verifiedCopy);
  return started;
}

CInstallManager::StaleCopies CInstallManager::RemoveStaleVerifiedCopies(
    platform::IRegistry& registry) {
  const std::string directory =
      ReadTransferDirectoryOr(registry, platform::DefaultTransferDirectory());
  StaleCopies copies;
  // Each file with the private-copy prefix is deleted or, when RemoveFile fails, listed as kept.
  for (const std::string& path : platform::FilesStartingWith(directory, kVerifiedCopyPrefix)) {
    (platform::RemoveFile(path) ? copies.removed : copies.kept).push_back(path);
  }
  return copies;
}

std::uint32_t CInstallManager::Reboot() {
  CLock guard(lock_);
  // An unset registry value gives an empty command, which is passed on as it is.
  const std::string command =
      ReadPlatformString(platform_.registry, kRebootCommandValue).value_or("");
  if (platform_.shutdown.Reboot(command)) return 0;
  errors_.Fail("System Reboot Failed.");
  return kEFail;
}
