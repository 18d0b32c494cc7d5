#include "install/transfer_store.h"

#include "base/log.h"
#include "install/crc16.h"
#include "install/install_results.h"
#include "install/last_error.h"
#include "install/package_container.h"
#include "install/path_policy.h"
#include "install/transfer_restriction.h"
#include "protocol/wire_limits.h"

namespace {

using namespace install_result;

const std::string kDescriptionTooLarge = "package description larger than " +
                                         std::to_string(kLargestDescriptionBytes) +
                                         " bytes; the transfer was dropped";
// The detail of a write that failed for want of space: the words a client
// recognises to name the disk, in every language of the system.
constexpr const char* kWriteFailedDiskFull = "error in writing file: No space left on device";

}  // namespace

CTransferStore::CTransferStore(CPathPolicy& paths, CLastError& errors)
    : paths_(paths),
      errors_(errors),
      descriptionBuffer_(std::ios::in | std::ios::out | std::ios::binary) {
  descriptionBuffer_.write("Dummy", 5);
}

void CTransferStore::Abort(const char* text) {
  // What arrived so far is dropped; the file of that name stays as it was.
  if (transferOpen_ && transferKind_ != kDescription) packageFile_.Discard();
  transferOpen_ = false;
  currentStream_ = nullptr;
  errors_.Keep(text);
}

std::uint32_t CTransferStore::Open(std::uint32_t kind) {
  if (transferOpen_) {
    Abort("transfer is already open");
    return kOpenFailed;
  }
  transferOpen_ = true;
  if (kind == kDescription) {
    currentStream_ = &descriptionBuffer_;
    descriptionBuffer_.clear();
    descriptionBuffer_.seekp(0);
    transferKind_ = kDescription;
    expectedOffset_ = 0;
    return 0;
  }
  if (transferKind_ != kDescription) {
    Abort("transfer of data without description is not possible");
    return kOpenFailed;
  }
  if (!description_.FileName.empty()) paths_.ReadTransferDirectory();
  const std::optional<std::string> path =
      description_.FileName.empty() ? std::nullopt : paths_.PackageFilePath(description_.FileName);
  // Each chunk goes from the session's block buffer to the file in one
  // write, with no copy in between.
  if (path && paths_.OpenReplacement(packageFile_, *path)) {
    packageFilePath_ = *path;
    currentStream_ = nullptr;
    transferKind_ = 1;
    expectedOffset_ = 0;
    return 0;
  }
  transferKind_ = 1;
  Abort(kCannotOpenFile);
  return kOpenFailed;
}

std::uint32_t CTransferStore::Accept(std::uint32_t offset, std::uint32_t checksum,
                                     std::uint32_t length, const std::uint8_t* data) {
  if (!transferOpen_) {
    Abort("transfer of data was not opened");
    return kInvalidAccess;
  }
  if (offset != expectedOffset_) {
    Abort("unexpected offset value");
    return kInvalidBlock;
  }
  if (length == 0) return 0;
  // The description is held in memory until the close: a transfer that
  // goes on past any real description ends here, before the chunk is kept.
  if (transferKind_ == kDescription && length > kLargestDescriptionBytes - offset) {
    Abort(kDescriptionTooLarge.c_str());
    return kInvalidData;
  }
  if (Crc16X25(data, length) != checksum) {
    // No abort: the same chunk may come again.
    errors_.Keep("invalid checksum");
    return kCrc;
  }
  expectedOffset_ += length;
  return 0;
}

std::uint32_t CTransferStore::Write(const std::uint8_t* data, std::uint32_t length) {
  const bool isData = transferKind_ != kDescription;
  if (!transferOpen_ || (isData ? !packageFile_.IsOpen() : currentStream_ == nullptr)) {
    Abort("transfer of data was not opened");
    return kInvalidAccess;
  }
  // The write position already is the chunk's offset: every accepted chunk
  // ends where the next one must start.
  if (isData) {
    if (!packageFile_.Write(data, length)) {
      WriteDebugLine(("Could not write the package file '" + packageFilePath_ +
                      "': " + packageFile_.ErrorText() + "; the transfer was dropped")
                         .c_str());
      Abort(packageFile_.DiskFull() ? kWriteFailedDiskFull : "error in writing file");
      return kWriteFault;
    }
    return 0;
  }
  currentStream_->write(reinterpret_cast<const char*>(data), length);
  if (!currentStream_->good()) {
    Abort("error in writing file");
    return kWriteFault;
  }
  return 0;
}

std::uint32_t CTransferStore::Close() {
  if (!transferOpen_) return 0;
  transferOpen_ = false;
  currentStream_ = nullptr;
  if (transferKind_ != kDescription) {
    if (!paths_.CommitReplacement(packageFile_, packageFilePath_)) {
      Abort(packageFile_.DiskFull() ? "error in writing package file: No space left on device"
                                    : "error in writing package file");
      return kWriteFault;
    }
    if (HasSidecarFile(description_) && !paths_.WriteSidecar(description_)) {
      Abort(kCannotWriteSidecar);
      return kWriteFault;
    }
    return 0;
  }
  descriptionBuffer_.clear();
  descriptionBuffer_.seekg(0);
  if (const char* error = description_.ReadFrom(descriptionBuffer_)) {
    Abort(error);
    return kInvalidData;
  }
  descriptionRecord_.assign(
      descriptionBuffer_.view().substr(0, static_cast<std::size_t>(descriptionBuffer_.tellg())));
  return 0;
}
