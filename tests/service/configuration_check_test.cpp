/*
 * Tests for CheckConfiguration. Each test fills a fake registry with device keys or the platform
 * key, then runs the check with temporary files as its output and error streams. It then searches
 * the captured text for the device list, the warnings and the transfer directory line. Two
 * parameterised suites cover single device keys and the stored "SoftwareInstallationPath". The
 * transfer directory cases are built from the platform's own default directory, so the same
 * expectations hold under either path convention.
 */
#include "service/configuration_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "tests/support/fake_registry.h"

namespace {

// Status stays -1 until RunCheck stores what the check returned; out and errors hold everything
// the check wrote to each stream.
struct CheckOutput {
  int status = -1;
  std::string out;
  std::string errors;
};

// Both temporary files are written by the check first, then each is rewound, read back byte by
// byte until EOF and closed. The reads must come after the call, since the check writes through
// the same FILE pointers.
CheckOutput RunCheck(CFakeRegistry& registry) {
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  CheckOutput result;
  // Tests expect 0 here even when warnings are written, so warnings alone do not make the check
  // fail.
  result.status = CheckConfiguration(registry, "test.reg", out, errors);
  auto read = [](std::FILE* file) {
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
  };
  result.out = read(out);
  result.errors = read(errors);
  return result;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The key is created before any value is stored, so an empty value list still leaves an existing
// device key; the NoValuesAtAll case relies on this.
void PutDevice(CFakeRegistry& registry, const std::string& key,
               const std::vector<std::pair<std::string, std::string>>& values) {
  registry.CreateKey(DeviceKeyPath(key));
  for (const auto& [name, text] : values) registry.PutString(DeviceKeyPath(key), name, text);
}

// Left and Right share a material number while Other has its own. The warning must name the serial
// and key of the first of the two, 100042 and "Left", as what discovery and selection end up
// using.
TEST(ConfigurationCheckTest, TwoKeysWithOneMaterialNumberShowTheirOwnSerialsAndAWarning) {
  CFakeRegistry registry;
  PutDevice(registry, "Left", {{"MaterialNumber", "1234.5678.02"}, {"SerialNumber", "100042"}});
  PutDevice(registry, "Right", {{"MaterialNumber", "1234.5678.02"}, {"SerialNumber", "100043"}});
  PutDevice(registry, "Other", {{"MaterialNumber", "1234.5678.09"}, {"SerialNumber", "100099"}});
  const CheckOutput check = RunCheck(registry);
  EXPECT_EQ(check.status, 0) << check.errors;
  EXPECT_TRUE(Has(check.out, "Devices: 3\n")) << check.out;
  EXPECT_TRUE(Has(check.out, "material number 1234.5678.02, serial number 100042 (key \"Left\")\n"))
      << check.out;
  EXPECT_TRUE(
      Has(check.out, "material number 1234.5678.02, serial number 100043 (key \"Right\")\n"))
      << check.out;
  EXPECT_TRUE(Has(check.errors,
                  "Warning: device keys \"Left\", \"Right\" have the same material number "
                  "1234.5678.02; discovery answers serial number 100042 for each and selecting "
                  "1234.5678.02 opens key \"Left\""))
      << check.errors;
  // Other's number is unique, so the warning must name only the keys that actually collide.
  EXPECT_FALSE(Has(check.errors, "\"Other\"")) << check.errors;
}

// Each case: the values of one device key, whether it is listed, and the
// warnings --check must give for it.
struct DeviceKeyCase {
  // Doubles as the generated test name.
  const char* label;
  std::vector<std::pair<std::string, std::string>> values;
  // True expects "Devices: 1", false "Devices: 0".
  bool listed;
  // Each text is checked after the prefix Warning: device key "Bench".
  std::vector<std::string> warnings;
};

class DeviceKeyWarningTest : public testing::TestWithParam<DeviceKeyCase> {};

TEST_P(DeviceKeyWarningTest, SaysWhatTheServiceMakesOfTheKey) {
  const DeviceKeyCase& c = GetParam();
  CFakeRegistry registry;
  PutDevice(registry, "Bench", c.values);
  const CheckOutput check = RunCheck(registry);
  EXPECT_EQ(check.status, 0) << check.errors;
  EXPECT_TRUE(Has(check.out, c.listed ? "Devices: 1\n" : "Devices: 0\n")) << check.out;
  for (const std::string& warning : c.warnings) {
    EXPECT_TRUE(Has(check.errors, "Warning: device key \"Bench\" " + warning)) << check.errors;
  }
  std::size_t count = 0;
  // The search restarts one past each hit, so "Warning: a\nWarning: b" counts 2. This makes any
  // extra, unexpected warning fail the test.
  for (std::size_t at = 0; (at = check.errors.find("Warning:", at)) != std::string::npos; ++at) {
    ++count;
  }
  EXPECT_EQ(count, c.warnings.size()) << check.errors;
}

const char* const kNotListed =
    "has no \"MaterialNumber\" string value; it is not listed and cannot be selected";

// Sound expects no warning for a lower-case "serialnumber" or the unnamed default value. The
// unknown "Firmware" warning ends in "\n", so no "did you mean" suggestion may follow it. A
// misspelt material number draws two warnings: the suggestion and kNotListed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceKeyWarningTest,
    testing::Values(DeviceKeyCase{"Sound",
                                  {{"MaterialNumber", "1234.5678.02"},
                                   {"serialnumber", "1"},
                                   {"DeviceName", "Bench"},
                                   {"SoftwareVersion", "1.0"},
                                   {"", "default value"}},
                                  true,
                                  {}},
                    DeviceKeyCase{
                        "MisspeltMaterialNumber",
                        {{"MaterialNumbr", "1234.5678.02"}, {"SerialNumber", "1"}},
                        false,
                        {"has a value \"MaterialNumbr\" that no device uses (did you mean "
                         "\"MaterialNumber\"?)",
                         kNotListed}},
                    DeviceKeyCase{"UnknownValueOnAListedKey",
                                  {{"MaterialNumber", "1234.5678.02"}, {"Firmware", "7"}},
                                  true,
                                  {"has a value \"Firmware\" that no device uses\n"}},
                    DeviceKeyCase{"NoValuesAtAll", {}, false, {kNotListed}}),
    [](const testing::TestParamInfo<DeviceKeyCase>& info) { return info.param.label; });

// Each case: the stored "SoftwareInstallationPath" (nullopt: unset), the
// transfer directory line --check prints, and whether it warns.
struct TransferDirectoryCase {
  const char* label;
  // nullopt leaves the value out entirely; an engaged empty string stores an empty value.
  std::optional<std::string> stored;
  std::string line;
  bool warns;
};

class TransferDirectoryCheckTest : public testing::TestWithParam<TransferDirectoryCase> {};

TEST_P(TransferDirectoryCheckTest, PrintsTheDirectoryTheServiceUses) {
  const TransferDirectoryCase& c = GetParam();
  CFakeRegistry registry;
  registry.CreateKey(kPlatformKey);
  // The platform key exists in every case, so Unset and Empty differ only in whether the value is
  // present.
  if (c.stored) registry.PutString(kPlatformKey, "SoftwareInstallationPath", *c.stored);
  const CheckOutput check = RunCheck(registry);
  EXPECT_EQ(check.status, 0) << check.errors;
  // The leading newline makes the match start at the beginning of a line.
  EXPECT_TRUE(Has(check.out, "\nTransfer directory: " + c.line)) << check.out;
  EXPECT_EQ(Has(check.errors, "Warning: \"SoftwareInstallationPath\""), c.warns) << check.errors;
}

// Any default directory not starting with '/' is taken to mean Windows path rules.
bool OnWindows() { return platform::DefaultTransferDirectory().front() != '/'; }

// A path of the other system: resolved all the same, to a place nobody meant.
std::string ForeignPath() { return OnWindows() ? "/srv/transfer" : "C:\\Instruments"; }

// Unset and Empty both fall back to the default directory, but only Unset must say the value is
// not set. Native must print the stored path with nothing after it. Foreign must print the path
// resolved against ".", quote the stored text, and warn.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferDirectoryCheckTest,
    testing::Values(
        TransferDirectoryCase{"Unset", std::nullopt,
                              platform::DefaultTransferDirectory() +
                                  " (default; \"SoftwareInstallationPath\" is not set",
                              false},
        TransferDirectoryCase{"Empty", std::string(),
                              platform::DefaultTransferDirectory() + " (default;", false},
        TransferDirectoryCase{
            "Native", platform::ResolveFullPath(platform::DefaultTransferDirectory(), "incoming"),
            platform::ResolveFullPath(platform::DefaultTransferDirectory(), "incoming") + "\n",
            false},
        TransferDirectoryCase{"Foreign", ForeignPath(),
                              platform::ResolveFullPath(ForeignPath(), ".") +
                                  " (\"SoftwareInstallationPath\" is \"" + ForeignPath() + "\")\n",
                              true}),
    [](const testing::TestParamInfo<TransferDirectoryCase>& info) { return info.param.label; });

}  // namespace
