/*
 * Reads a patch or package file's summary information through the installer interface and asks the
 * installer for the patch's state. The database and summary handles are opened lazily on first
 * use, kept for later calls and released by Close and the destructor.
 */
#include "install/patch_info.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/file_system.h"

namespace {

constexpr std::uint32_t kPidTemplate = 7;
constexpr std::uint32_t kPidRevNumber = 9;
constexpr std::size_t kPatchCodeLength = 38;
constexpr std::uint32_t kSummaryBuffer = 512;
constexpr std::uint32_t kStateBuffer = 256;

}  // namespace

// The ending counts only when its dot lies after the last path separator and the extension is
// exactly four characters, so "fix.Msp" is a patch, while "fix.msp2" and "dir.msp\fix" are not.
bool IsPatchFile(const std::string& path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (platform::IsPathSeparator(path[i])) start = i + 1;
  }
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < start) return false;
  const std::string extension = path.substr(dot);
  if (extension.size() != 4) return false;
  return Upper(extension.substr(1)) == "MSP";
}

CPatchInfo::CPatchInfo(platform::IInstallerApi& installer, std::string path)
    : installer_(installer), path_(std::move(path)) {}

CPatchInfo::~CPatchInfo() { Close(); }

// The summary handle is closed before the database it came from; zeroing both keeps a later Close
// or Open from closing them twice.
void CPatchInfo::Close() {
  if (summary_ != 0) installer_.CloseHandle(summary_);
  if (database_ != 0) installer_.CloseHandle(database_);
  summary_ = 0;
  database_ = 0;
}

bool CPatchInfo::Open() {
  Close();
  // Close runs first so a repeated Open never leaks the previous handles; the second argument
  // tells OpenDatabase whether the path ends in a patch extension.
  return installer_.OpenDatabase(path_, IsPatchFile(path_), database_) == platform::kMsiSuccess;
}

std::string CPatchInfo::SummaryText(std::uint32_t property) {
  // Any failure to open or to get the summary yields an empty text rather than an error.
  if (database_ == 0 && !Open()) return "";
  if (summary_ == 0 &&
      installer_.SummaryInformation(database_, summary_) != platform::kMsiSuccess) {
    // The handle is zeroed again after a failure, so the next call retries SummaryInformation.
    summary_ = 0;
    return "";
  }
  std::vector<char> buffer(kSummaryBuffer);
  std::uint32_t size = kSummaryBuffer;
  std::uint32_t result = installer_.SummaryString(summary_, property, buffer.data(), size);
  // When the first buffer is too small, it is grown to the size the first call reported plus one
  // byte and the call is repeated once.
  if (result == platform::kMsiMoreData) {
    buffer.resize(size + 1);
    size += 1;
    result = installer_.SummaryString(summary_, property, buffer.data(), size);
  }
  if (result != platform::kMsiSuccess) return "";
  // The copy is capped at the buffer length minus one, so a reported size larger than the buffer
  // never reads past it.
  return std::string(buffer.data(), std::min<std::size_t>(size, buffer.size() - 1));
}

int CPatchInfo::GetPatchState() {
  // Only the first 38 characters of the revision number are passed as the patch code.
  const std::string patchCode = SummaryText(kPidRevNumber).substr(0, kPatchCodeLength);
  // A patch for several products names them all, separated by semicolons.
  const std::string target = SummaryText(kPidTemplate);
  char buffer[kStateBuffer] = {};
  std::uint32_t size = kStateBuffer;
  // Any failed query gives state 0.
  if (installer_.PatchInfo(patchCode, target, "State", buffer, size) != platform::kMsiSuccess) {
    return 0;
  }
  // Forcing the last byte to zero guarantees strtol stops inside the buffer even if the installer
  // filled it completely.
  buffer[kStateBuffer - 1] = '\0';
  return static_cast<int>(std::strtol(buffer, nullptr, 10));
}
