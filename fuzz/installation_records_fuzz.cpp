// Arbitrary bytes as a record file: every line that reads as a record
// formats back to a line that reads as the same record, a file is read
// without a crash whatever it holds, and the next record appended to it is
// read back with a number above every other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/installation_record.h"
#include "install/installation_record_file.h"

namespace {

void RoundTrip(const CInstallationRecord& record) {
  const std::string line = FormatRecordLine(record);
  if (line.find('\n') != std::string::npos) std::abort();
  const auto again = ParseRecordLine(line);
  if (!again || again->sequence != record.sequence || again->size != record.size ||
      again->exitCode != record.exitCode) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const auto record = ParseRecordLine(bytes)) RoundTrip(*record);

  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("vorn-records-fuzz-" + std::to_string(std::rand()) + ".jsonl");
  std::filesystem::remove(path.string() + ".1");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  CInstallationRecordFile file(path.string());
  std::uint64_t highest = 0;
  for (const CInstallationRecord& record : file.Newest(0)) {
    RoundTrip(record);
    if (record.sequence > highest) highest = record.sequence;
  }
  CInstallationRecord added;
  added.package = "added";
  std::string error;
  if (highest < UINT64_MAX && file.Append(added, error)) {
    const auto newest = file.Newest(1);
    if (newest.size() != 1 || newest[0].package != "added" || newest[0].sequence != highest + 1) {
      std::abort();
    }
  }
  return 0;
}
