/*
 * Tests how the access and install settings are read from the configuration key: absent values
 * give defaults, well-formed ones parse, and each malformed one gives exactly one problem line and
 * makes the --check output exit with 1. StartServer refuses to start over a malformed
 * AllowedClients and logs why, and a good configuration logs the settings in effect. A running
 * CInstallServer picks up registry edits with no restart. A malformed access edit keeps the list
 * in use, while a malformed install switch reads as off. Sz and Dword build the raw bytes a
 * registry value holds.
 */
#include "service/access_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "install/configuration_values.h"
#include "install/transfer_restriction.h"
#include "platform/registry_keys.h"
#include "service/configuration_check.h"
#include "service/install_server.h"
#include "service/service_entry.h"
#include "tests/support/fake_device_registry.h"
#include "tests/support/fake_registry.h"
#include "tests/support/log_capture.h"
#include "tests/support/running_server.h"

namespace {

using vorn_test::CFakeDeviceRegistry;
using vorn_test::CLogCapture;

// Middle of every problem message, between the quoted value name and the problem text; its leading
// and trailing blanks are the separators, so a message reads "\"AllowedClients\"" + kWhere +
// problem.
const std::string kWhere = std::string(" under HKEY_LOCAL_MACHINE\\") + kConfigurationKey + " ";

// Adds the one terminating zero byte REG_SZ data normally carries; the ListenAddress value in the
// next test shows that data without it is read too.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }
// Little-endian, low byte first, as a REG_DWORD is stored: Dword(0x0102) gives the bytes 0x02,
// 0x01, 0x00, 0x00.
std::string Dword(std::uint32_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                     static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

// What --check prints, standard output and standard error.
std::pair<std::string, std::string> Check(CFakeRegistry& registry, int& status) {
  // Anonymous temporary files receive what CheckConfiguration writes, so both streams can be read
  // back after the call.
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  status = CheckConfiguration(registry, "test.reg", out, errors);
  auto read = [](std::FILE* file) {
    std::string text;
    // Writing leaves the position at the end; without rewinding, fgetc would return EOF at once
    // and the text would be empty.
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    // Each file is read once, so it is closed here and removed with it.
    std::fclose(file);
    return text;
  };
  return {read(out), read(errors)};
}

// An empty registry is not an error: every setting takes its open default, and --check says for
// each one that the value is not set or what the default allows.
TEST(AccessSettingsTest, AbsentValuesLeaveEverythingOpen) {
  CFakeRegistry registry;
  AccessSettings settings;
  std::vector<std::string> problems;
  ASSERT_TRUE(ReadAccessSettings(registry, settings, problems));
  EXPECT_TRUE(problems.empty());
  EXPECT_FALSE(settings.allowedClients.has_value());
  EXPECT_FALSE(settings.listenAddress.has_value());
  EXPECT_FALSE(settings.restrictTransfers);
  EXPECT_TRUE(settings.allowRelay);
  EXPECT_FALSE(settings.install.ignoreProgramExitCode);
  int status = -1;
  const auto [out, errors] = Check(registry, status);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_NE(out.find("Allowed clients: every client (\"AllowedClients\" is not set)\n"),
            std::string::npos);
  EXPECT_NE(out.find("Listen address: every interface (\"ListenAddress\" is not set)\n"),
            std::string::npos);
  EXPECT_NE(out.find("Restrict transfers: no (a package may name any path)\n"), std::string::npos);
  EXPECT_NE(out.find("Allow relay: yes (tools may reach other servers through this one)\n"),
            std::string::npos);
  EXPECT_NE(out.find("Ignore program exit code: no (the exit code of a program that is waited "
                     "for decides)\n"),
            std::string::npos);
}

TEST(AccessSettingsTest, WellFormedValuesAreReadAndShown) {
  CFakeRegistry registry;
  // Two networks separated by a comma and a blank; Describe gives the list back in the same
  // spelling.
  registry.Put(kConfigurationKey, kAllowedClientsValue, platform::kRegSz, Sz("10.1.0.0/16, 192.168.7.12/32"));
  // Written with plain literal bytes and no terminator, to show that a REG_SZ without the trailing
  // zero still parses.
  registry.Put(kConfigurationKey, kListenAddressValue, platform::kRegSz, "198.51.100.2");  // no terminator
  registry.Put(kConfigurationKey, kRestrictTransfersValue, platform::kRegDword, Dword(1));
  registry.Put(kConfigurationKey, kAllowRelayValue, platform::kRegDword, Dword(0));
  registry.Put(kConfigurationKey, kIgnoreProgramExitCodeValue, platform::kRegDword, Dword(1));
  AccessSettings settings;
  std::vector<std::string> problems;
  ASSERT_TRUE(ReadAccessSettings(registry, settings, problems));
  ASSERT_TRUE(settings.allowedClients.has_value());
  EXPECT_EQ(settings.allowedClients->Describe(), "10.1.0.0/16, 192.168.7.12/32");
  // The address is held as one host-order number: 198=0xC6, 51=0x33, 100=0x64, 2=0x02, giving
  // 0xC6336402.
  EXPECT_EQ(settings.listenAddress, 0xC6336402u);
  EXPECT_TRUE(settings.restrictTransfers);
  EXPECT_FALSE(settings.allowRelay);
  EXPECT_TRUE(settings.install.ignoreProgramExitCode);
  int status = -1;
  const auto [out, errors] = Check(registry, status);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_NE(out.find("Allowed clients: 10.1.0.0/16, 192.168.7.12/32\n"), std::string::npos);
  EXPECT_NE(out.find("Listen address: 198.51.100.2\n"), std::string::npos);
  EXPECT_NE(out.find("Restrict transfers: yes (files only inside the transfer directory)\n"),
            std::string::npos);
  EXPECT_NE(out.find("Allow relay: no (requests to relay are refused)\n"), std::string::npos);
  EXPECT_NE(out.find("Ignore program exit code: yes (every program of a package that starts is "
                     "a success)\n"),
            std::string::npos);
}

// Each case puts one malformed value alone into a fresh registry. The cases cover a wrong registry
// type for every value, a DWORD outside 0 and 1, an empty list, and a text with a zero byte
// inside. An empty list is reported as naming no network, while an empty address is reported as
// not being an address.
TEST(AccessSettingsTest, MalformedValuesAreEachReportedAndCheckExitsOne) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::string bytes;
    std::string problem;
  };
  const Case cases[] = {
      {kAllowedClientsValue, platform::kRegSz, Sz("10.1.0.0/33"),
       "\"10.1.0.0/33\" has no prefix length from 0 to 32 behind the slash"},
      {kAllowedClientsValue, platform::kRegSz, Sz(""),
       "names no network (remove the value to let every client in)"},
      {kAllowedClientsValue, platform::kRegExpandSz, Sz("10.0.0.0/8"), "is not a REG_SZ string"},
      {kAllowedClientsValue, platform::kRegSz, std::string("10.0.0.0/8\0 0.0.0.0/0", 20),
       "holds a zero byte inside the text"},
      {kListenAddressValue, platform::kRegSz, Sz("198.51.100.0/24"),
       "\"198.51.100.0/24\" is not one IPv4 address (a.b.c.d)"},
      {kListenAddressValue, platform::kRegDword, Dword(1), "is not a REG_SZ string"},
      {kListenAddressValue, platform::kRegSz, Sz(""), "\"\" is not one IPv4 address (a.b.c.d)"},
      {kRestrictTransfersValue, platform::kRegDword, Dword(2), "is 2, not 0 or 1"},
      {kRestrictTransfersValue, platform::kRegSz, Sz("1"), "is not a REG_DWORD"},
      {kAllowRelayValue, platform::kRegDword, Dword(2), "is 2, not 0 or 1"},
      {kAllowRelayValue, platform::kRegSz, Sz("0"), "is not a REG_DWORD"},
      {kIgnoreProgramExitCodeValue, platform::kRegDword, Dword(2), "is 2, not 0 or 1"},
      {kIgnoreProgramExitCodeValue, platform::kRegSz, Sz("1"), "is not a REG_DWORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    CFakeRegistry registry;
    registry.Put(kConfigurationKey, c.name, c.type, c.bytes);
    AccessSettings settings;
    std::vector<std::string> problems;
    EXPECT_FALSE(ReadAccessSettings(registry, settings, problems));
    // Same shape for every case: quoted value name, kWhere, then the problem.
    const std::string expected = std::string("\"") + c.name + "\"" + kWhere + c.problem;
    EXPECT_EQ(problems, std::vector<std::string>{expected});
    int status = -1;
    const auto [out, errors] = Check(registry, status);
    EXPECT_EQ(status, 1);
    // Standard error holds the problem line, then a summary with the file name passed to
    // CheckConfiguration and the count of problems.
    EXPECT_EQ(errors, expected + "\ntest.reg: 1 problem(s); the service would not start\n");
  }
}

TEST(AccessSettingsTest, ServiceDoesNotStartOverAMalformedListAndSaysWhy) {
  CLogCapture log;
  CFakeRegistry registry;
  registry.Put(kConfigurationKey, kAllowedClientsValue, platform::kRegSz, Sz("10.1.2.3/16"));
  EXPECT_EQ(StartServer(new CInstallServer(
                new CFakeDeviceRegistry(std::vector<std::pair<std::string, std::string>>{}),
                registry, platform::Sockets())),
            1610);
  EXPECT_FALSE(CurrentServer()->IsControlChannelRunning());
  EXPECT_FALSE(CurrentServer()->IsDataChannelRunning());
  EXPECT_TRUE(log.Contains(std::string("VORN: Error: \"AllowedClients\"") + kWhere +
                           "\"10.1.2.3/16\" has host bits set; the network is 10.1.0.0/16\n"));
  EXPECT_TRUE(log.Contains(
      "VORN: Unable to start: the access settings are malformed; the service does not start "
      "open\n\n"));
  // The server still has to be stopped even though its channels never ran; RunWithin fails the
  // test if that takes longer than 10 seconds.
  vorn_test::RunWithin("the service stop", 10000, [] { StopServer(); });
}

// Each value that is set adds its own log line, and every logged line ends with an empty line.
// AllowRelay is not set here, so no line for it is checked.
TEST(AccessSettingsTest, ServiceStartLogsTheSettingsInEffect) {
  CLogCapture log;
  CFakeRegistry registry;
  registry.Put(kConfigurationKey, kAllowedClientsValue, platform::kRegSz, Sz("127.0.0.0/8"));
  registry.Put(kConfigurationKey, kListenAddressValue, platform::kRegSz, Sz("127.0.0.1"));
  registry.Put(kConfigurationKey, kRestrictTransfersValue, platform::kRegDword, Dword(1));
  registry.Put(kConfigurationKey, kIgnoreProgramExitCodeValue, platform::kRegDword, Dword(1));
  ASSERT_EQ(StartServer(new CInstallServer(
                new CFakeDeviceRegistry(std::vector<std::pair<std::string, std::string>>{}),
                registry, platform::Sockets())),
            0);
  EXPECT_TRUE(log.Contains("VORN: Serving only clients in AllowedClients: 127.0.0.0/8\n\n"));
  EXPECT_TRUE(log.Contains("VORN: Listening on 127.0.0.1 only (ListenAddress)\n\n"));
  EXPECT_TRUE(log.Contains("VORN: Transfers are kept in the transfer directory\n\n"));
  EXPECT_TRUE(log.Contains(
      "VORN: Programs of packages succeed whatever their exit code (IgnoreProgramExitCode)\n\n"));
  vorn_test::RunWithin("the service stop", 10000, [] { StopServer(); });
}

TEST(AccessSettingsTest, EditsApplyWhileRunningAndAMalformedEditKeepsTheListInUse) {
  CLogCapture log;
  CFakeRegistry registry;
  registry.Put(kConfigurationKey, kAllowedClientsValue, platform::kRegSz, Sz("10.0.0.0/8"));
  CInstallServer server(new CFakeDeviceRegistry(std::vector<std::pair<std::string, std::string>>{}),
                        registry, platform::Sockets());
  std::vector<std::string> problems;
  ASSERT_TRUE(server.LoadAccessSettings(problems));
  EXPECT_TRUE(server.IsClientAllowed(0x0A000001));
  EXPECT_FALSE(server.IsClientAllowed(0x7F000001));
  // A registry edit alone changes the answer, so each check reads the configuration again.
  registry.Put(kConfigurationKey, kAllowedClientsValue, platform::kRegSz, Sz("127.0.0.0/8"));
  EXPECT_FALSE(server.IsClientAllowed(0x0A000001));
  EXPECT_TRUE(server.IsClientAllowed(0x7F000001));
  registry.Put(kConfigurationKey, kAllowedClientsValue, platform::kRegSz, Sz("127.0.0.0/33"));
  EXPECT_TRUE(server.IsClientAllowed(0x7F000001));
  EXPECT_FALSE(server.IsClientAllowed(0x0A000001));
  // IsClientAllowed ran twice over the same malformed value, yet the error is logged once.
  EXPECT_EQ(log.Count(std::string("VORN: Error: \"AllowedClients\"") + kWhere +
                      "\"127.0.0.0/33\" has no prefix length from 0 to 32 behind the slash; the "
                      "access settings in use stay as they were\n"),
            1u);
}

// What an installation gets of the settings, edit by edit while the service
// runs. A malformed switch is off whatever was in use (a typo must not turn
// a failing program into a success), while a malformed access value keeps
// the access settings in use and does not hold back a well-formed switch.
TEST(AccessSettingsTest, InstallSwitchesFollowEveryEditAndAMalformedOneIsOff) {
  CLogCapture log;
  CFakeRegistry registry;
  registry.Put(kConfigurationKey, kAllowedClientsValue, platform::kRegSz, Sz("10.0.0.0/8"));
  CInstallServer server(new CFakeDeviceRegistry(std::vector<std::pair<std::string, std::string>>{}),
                        registry, platform::Sockets());
  std::vector<std::string> problems;
  ASSERT_TRUE(server.LoadAccessSettings(problems));
  EXPECT_FALSE(server.Settings().install.ignoreProgramExitCode);

  // Here name is only the trace label, and value is the registry value name the edit writes.
  struct Edit {
    const char* name;
    const char* value;
    std::uint32_t type;
    std::string bytes;
    bool ignored;  // the switch afterwards
  };
  // The edits build on each other in order. The last edit sets the switch while the malformed
  // AllowedClients from the edit before it is still in the registry.
  const Edit edits[] = {
      {"1", kIgnoreProgramExitCodeValue, platform::kRegDword, Dword(1), true},
      {"2, malformed", kIgnoreProgramExitCodeValue, platform::kRegDword, Dword(2), false},
      {"1 again", kIgnoreProgramExitCodeValue, platform::kRegDword, Dword(1), true},
      {"\"1\" as text, malformed", kIgnoreProgramExitCodeValue, platform::kRegSz, Sz("1"), false},
      {"0", kIgnoreProgramExitCodeValue, platform::kRegDword, Dword(0), false},
      {"AllowedClients malformed", kAllowedClientsValue, platform::kRegSz, Sz("10.0.0.0/33"),
       false},
      {"1 beside the malformed AllowedClients", kIgnoreProgramExitCodeValue, platform::kRegDword,
       Dword(1), true},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    registry.Put(kConfigurationKey, edit.value, edit.type, edit.bytes);
    const AccessSettings settings = server.Settings();
    // ignored is the state expected after this edit. A DWORD 2 or a text "1" turns the switch off
    // even though it was on before the edit.
    EXPECT_EQ(settings.install.ignoreProgramExitCode, edit.ignored);
    ASSERT_TRUE(settings.allowedClients.has_value());
    EXPECT_EQ(settings.allowedClients->Describe(), "10.0.0.0/8");
  }
}

}  // namespace
