#pragma once

#include <cstdint>
#include <string>

#include "install/install_switches.h"

// The installation side of a selected device: transfers, installation,
// progress and reboot. Acquired and released together with the device; the
// installation manager (install/install_manager.h) is the one implementation.
// Results are HRESULTs, 0 meaning success.
class IUpdateTarget {
 public:
  virtual ~IUpdateTarget() = default;
  // kind 0: package description, 1: data file.
  virtual std::uint32_t OpenTransfer(std::uint32_t kind) = 0;
  virtual std::uint32_t WriteChunk(std::uint32_t offset, std::uint32_t checksum,
                                   std::uint32_t length, const std::uint8_t* data) = 0;
  // WriteChunk in two steps: the chunk is checked and counted in first, and
  // written by WriteAcceptedChunk (same data and length) before any other
  // call on the target. A target that cannot split writes at once.
  virtual std::uint32_t AcceptChunk(std::uint32_t offset, std::uint32_t checksum,
                                    std::uint32_t length, const std::uint8_t* data) {
    return WriteChunk(offset, checksum, length, data);
  }
  virtual std::uint32_t WriteAcceptedChunk(const std::uint8_t*, std::uint32_t) { return 0; }
  virtual std::uint32_t CloseTransfer() = 0;
  // Under the switches the service has in effect now: an edit of them
  // applies to the next installation.
  virtual std::uint32_t Install(const char* request, const InstallSwitches& switches) = 0;
  // The last failure text, handed out once (then empty).
  virtual std::string& GetLastError(std::string& text) = 0;
  virtual std::uint32_t Reboot() = 0;
  virtual bool GetProgress(std::uint32_t* percent, std::int32_t* state, std::string* text) = 0;
};
