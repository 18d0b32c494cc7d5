#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "install/package_description.h"
#include "platform/file_system.h"

class CLastError;
class CPathPolicy;

// A package description and then its data file arrive in chunks, each at the
// next offset in order and with its CRC-16/X-25. The description is kept
// here; the data file is written under a name of its own and takes the name
// the description gives only once it is complete.
class CTransferStore {
 public:
  // kind 0: description, 1: data file.
  static constexpr std::uint32_t kDescription = 0;

  CTransferStore(CPathPolicy& paths, CLastError& errors);
  CTransferStore(const CTransferStore&) = delete;
  CTransferStore& operator=(const CTransferStore&) = delete;

  std::uint32_t Open(std::uint32_t kind);
  // Checks a chunk and counts it in; Write writes it.
  std::uint32_t Accept(std::uint32_t offset, std::uint32_t checksum, std::uint32_t length,
                       const std::uint8_t* data);
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length);
  std::uint32_t Close();

  // The current description; a container's entry replaces it.
  CPackageDescription& Description() { return description_; }
  const CPackageDescription& Description() const { return description_; }
  // The last description record exactly as it arrived: what a signature
  // covers in front of the data file.
  const std::string& DescriptionRecord() const { return descriptionRecord_; }

 private:
  void Abort(const char* text);

  CPathPolicy& paths_;
  CLastError& errors_;
  bool transferOpen_ = false;
  std::uint32_t transferKind_ = 1;
  std::uint32_t expectedOffset_ = 0;
  CPackageDescription description_;
  std::ostream* currentStream_ = nullptr;
  // The data file being transferred, under a name of its own until it is
  // complete; packageFilePath_ is the name it then takes.
  platform::CReplacementFile packageFile_;
  std::string packageFilePath_;
  std::stringstream descriptionBuffer_;
  std::string descriptionRecord_;
};
