// Arbitrary bytes as the configuration store's registry file, in either
// encoding: the reader reports problems instead of failing, a file it takes
// comes back byte for byte, and a one-value edit (as a device group change
// makes) or a new key leaves a file that reads back as the one before with
// that change, and nothing else changed or broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/reg_file_format.h"

namespace {

using namespace platform::posix;

const char* const kKey = "SOFTWARE\\Marrow&Keplin\\Trellane";
const char* const kNewKey = "SOFTWARE\\Marrow&Keplin\\Trellane\\Added";

platform::RegistryValue StringValue(const std::string& text) {
  platform::RegistryValue value;
  value.type = platform::kRegSz;
  value.data.assign(text.begin(), text.end());
  value.data.push_back(0);
  return value;
}

// A rewritten file reads as the file before it with the one change: no
// problem, no key or value lost, added or read differently.
void EditOne(RegFile file, const platform::RegistryValue& value) {
  RegFileContents expected = ContentsOf(file);
  if (!SetRegFileValue(file, kKey, "DeviceGroup", value)) return;
  ExpectRegFileValue(expected, kKey, "DeviceGroup", value);
  if (RegFileMismatch(expected, EncodeRegFile(file))) std::abort();
}

void AddOneKey(RegFile file) {
  RegFileContents expected = ContentsOf(file);
  AddRegFileKey(file, kNewKey);
  ExpectRegFileKey(expected, kNewKey);
  if (RegFileMismatch(expected, EncodeRegFile(file))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RegFile file = ParseRegFile(bytes);
  FindRegFileValue(file, kKey, "DeviceGroup");
  RegFileSubKeys(file, "SOFTWARE");
  if (!file.problems.empty()) return 0;
  if (EncodeRegFile(file) != bytes) std::abort();
  EditOne(file, StringValue("LAB"));
  // The value's text from the input itself: quotes, backslashes, line ends
  // and bytes that are not UTF-8 must survive or be refused.
  EditOne(file, StringValue(bytes.substr(0, 64)));
  platform::RegistryValue dword;
  dword.type = platform::kRegDword;
  dword.data = {1, 0, 0, 0};
  EditOne(file, dword);
  AddOneKey(file);
  return 0;
}
