#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/critical_section.h"
#include "install/install_engine.h"
#include "install/install_platform.h"
#include "install/last_error.h"
#include "install/package_description.h"
#include "install/path_policy.h"
#include "install/signature_gate.h"
#include "install/step_dispatch.h"
#include "install/transfer_store.h"
#include "install/update_target.h"

// The update target of every selected device: transfer a package
// description and its data file in checked chunks, install, read the
// progress and the last error, restart the computer. One per selected
// device, alive as long as the session keeps it; owns the engine. It puts
// together the transfer store, the path policy, the signature gate and the
// step dispatch, which hold no lock of their own: every public operation
// runs under the manager's lock, except the progress (the engine's own).
class CInstallManager : public IUpdateTarget {
 public:
  static constexpr const char* kTransferDirectoryValue = CPathPolicy::kTransferDirectoryValue;
  // Elsewhere than on Windows, the command that restarts the computer.
  static constexpr const char* kRebootCommandValue = "RebootCommand";

  explicit CInstallManager(const InstallPlatform& platform);
  // For the service's start, before any session: a process that ended in
  // the middle of a transfer (a kill, a power cut) left the temporary files
  // of its uploads behind in the transfer directory and below it. Removes
  // those and nothing else; returns how many and sets `directory` to where
  // it looked.
  static int RemoveStaleTemporaries(platform::IRegistry& registry, std::string& directory);
  // Whether a file name is one such temporary name.
  static bool IsTemporaryName(const std::string& name);
  ~CInstallManager() override;
  CInstallManager(const CInstallManager&) = delete;
  CInstallManager& operator=(const CInstallManager&) = delete;

  // kind 0: description, 1: data file; any other is refused with 1.
  std::uint32_t OpenTransfer(std::uint32_t kind) override;
  // data is written straight from the caller's buffer.
  std::uint32_t WriteChunk(std::uint32_t offset, std::uint32_t checksum, std::uint32_t length,
                           const std::uint8_t* data) override;
  // WriteChunk in two steps, for a caller that answers the tool before the
  // write: AcceptChunk checks the chunk and counts it in; WriteAcceptedChunk
  // writes it, and a failed write ends the transfer as in WriteChunk. The
  // caller makes no other transfer call in between.
  std::uint32_t AcceptChunk(std::uint32_t offset, std::uint32_t checksum, std::uint32_t length,
                            const std::uint8_t* data) override;
  std::uint32_t WriteAcceptedChunk(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t CloseTransfer() override;

  // Empty request: the package of the last transfers; "file::name": the
  // entry of that name in the installer container file.
  std::uint32_t Install(const std::string& request, const InstallSwitches& switches = {});
  // The same; no request (nullptr) is the empty one.
  std::uint32_t Install(const char* request, const InstallSwitches& switches) override;
  // Hands out the last failure text once.
  std::string& GetLastError(std::string& text) override;
  std::uint32_t Reboot() override;
  bool GetProgress(std::uint32_t* percent, std::int32_t* state, std::string* text) override;

  // At the service's start: removes the private copies of checked packages
  // that an earlier run left in the transfer directory (one kept for a
  // restart that has happened since, or one a program still held when its
  // step ended). The paths of those removed and of those that stayed.
  struct StaleCopies {
    std::vector<std::string> removed;
    std::vector<std::string> kept;
  };
  static StaleCopies RemoveStaleVerifiedCopies(platform::IRegistry& registry);

  // For tests and the container selection: the current description and the
  // directory that relative names resolve against.
  const CPackageDescription& Description() const { return transfers_.Description(); }
  const std::string& TransferDirectory() const { return paths_.TransferDirectory(); }
  CInstallEngine& Engine() { return engine_; }

 private:
  // Extracts the entry (from verifiedContainer instead of the container's
  // name when that is given); with payloadCopy, also into a private file,
  // whose path it gets.
  std::uint32_t SelectContainerEntry(const std::string& containerName,
                                     const std::string& productName,
                                     const std::string& verifiedContainer,
                                     std::string* payloadCopy);

  InstallPlatform platform_;
  CInstallEngine engine_;
  CLastError errors_;
  CPathPolicy paths_;
  CTransferStore transfers_;
  CSignatureGate signatures_;
  CStepDispatch steps_;
  CCriticalSection lock_;
};
