/*
 * Tests for the install server, each built through CRunningServer without starting its channels.
 * They cover the "DeviceGroup" value under the configuration key: how it is read, how it is
 * validated and replaced by "DEFAULT", and how it is cached until the store's change count moves.
 * They also cover the per-server id and known-server table, and the "__TRL_Tool__" pseudo device
 * in serial lookup, the material list and open/release. The remaining tests check channel start
 * order and how log, traffic and datagram lines are cut.
 */
#include "service/install_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_lease.h"
#include "install/update_target.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/running_server.h"

namespace {

using vorn_test::CLogCapture;
using vorn_test::CRunningServer;

// With start false the server is constructed but no channel runs; the channel test starts them
// itself.
CRunningServer::Options NotStarted() {
  CRunningServer::Options options;
  options.start = false;
  return options;
}

// The QueryValue result is ignored, so an absent value yields a default-constructed RegistryValue.
platform::RegistryValue Stored(CRunningServer& server) {
  platform::RegistryValue value;
  server.Registry().QueryValue(kConfigurationKey, "DeviceGroup", value);
  return value;
}

// Returns the raw stored bytes, including the terminating NUL.
std::string StoredText(CRunningServer& server) {
  const platform::RegistryValue value = Stored(server);
  return std::string(value.data.begin(), value.data.end());
}

// Seven letters plus the terminating NUL, exactly as a REG_SZ "DEFAULT" is stored.
const std::string kDefaultBytes("DEFAULT\0", 8);

TEST(InstallServerTest, MissingDeviceGroupIsCreatedWithTheDefault) {
  CRunningServer server(NotStarted());
  EXPECT_EQ(server.Server().GetDeviceGroup(), "DEFAULT");
  EXPECT_EQ(Stored(server).type, platform::kRegSz);
  EXPECT_EQ(StoredText(server), kDefaultBytes);
}

// Each case writes raw bytes of a given type. Reading must reject them, return "DEFAULT" and
// overwrite the value with a REG_SZ default. "256 characters" is one more than the 255 that
// WellFormedDeviceGroupValuesAreUsedAsStored accepts.
TEST(InstallServerTest, MalformedDeviceGroupValuesAreReplacedByTheDefault) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::string bytes;
  };
  const Case cases[] = {
      {"expandable string", platform::kRegExpandSz, std::string("Lab\0", 4)},
      {"embedded zero", platform::kRegSz, std::string("La\0b\0", 5)},
      {"no terminator", platform::kRegSz, "Lab"},
      {"no bytes", platform::kRegSz, ""},
      {"dword", platform::kRegDword, std::string("\1\0\0\0", 4)},
      {"256 characters", platform::kRegSz, std::string(256, 'x') + '\0'},
  };
  for (const Case& c : cases) {
    // A fresh server per case, so no group read for an earlier case can be cached.
    CRunningServer server(NotStarted());
    server.Registry().Put(kConfigurationKey, "DeviceGroup", c.type, c.bytes);
    EXPECT_EQ(server.Server().GetDeviceGroup(), "DEFAULT") << c.what;
    EXPECT_EQ(Stored(server).type, platform::kRegSz) << c.what;
    EXPECT_EQ(StoredText(server), kDefaultBytes) << c.what;
  }
}

TEST(InstallServerTest, WellFormedDeviceGroupValuesAreUsedAsStored) {
  // The empty text and 255 characters are the accepted edges. An empty string stored through
  // PutString is accepted, while a REG_SZ with no bytes at all is replaced.
  const std::string texts[] = {"Lab 7", "", std::string(255, 'y')};
  for (const std::string& text : texts) {
    CRunningServer server(NotStarted());
    server.Registry().PutString(kConfigurationKey, "DeviceGroup", text);
    EXPECT_EQ(server.Server().GetDeviceGroup(), text);
  }
}

TEST(InstallServerTest, SetDeviceGroupStoresWhatGetDeviceGroupAccepts) {
  CRunningServer server(NotStarted());
  EXPECT_TRUE(server.Server().SetDeviceGroup("Hall 3"));
  EXPECT_EQ(StoredText(server), std::string("Hall 3\0", 7));
  EXPECT_EQ(server.Server().GetDeviceGroup(), "Hall 3");
  // A value the reader would throw away is refused instead of reported stored.
  EXPECT_FALSE(server.Server().SetDeviceGroup(std::string(256, 'z')));
  EXPECT_FALSE(server.Server().SetDeviceGroup(std::string("a\0b", 3)));
  EXPECT_EQ(server.Server().GetDeviceGroup(), "Hall 3");
}

// Discovery asks for the group with every query; the store is read again
// only when its change count moves.
TEST(InstallServerTest, DeviceGroupIsReadAgainOnlyWhenTheStoreChanged) {
  CRunningServer server(NotStarted());
  server.Registry().PutString(kConfigurationKey, "DeviceGroup", "Hall 1");
  EXPECT_EQ(server.Server().GetDeviceGroup(), "Hall 1");
  // Taken after the first read has filled the cache; 100 more reads must add no query.
  const std::uint64_t queries = server.Registry().Queries();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(server.Server().GetDeviceGroup(), "Hall 1");
  EXPECT_EQ(server.Registry().Queries(), queries);

  // This write moves the change count, so the next read sees "Hall 2".
  server.Registry().PutString(kConfigurationKey, "DeviceGroup", "Hall 2");
  EXPECT_EQ(server.Server().GetDeviceGroup(), "Hall 2");
  // A rejected type found after the cache is filled is still replaced by the stored default.
  server.Registry().Put(kConfigurationKey, "DeviceGroup", platform::kRegExpandSz,
                        std::string("Hall 3\0", 7));
  EXPECT_EQ(server.Server().GetDeviceGroup(), "DEFAULT");
  EXPECT_EQ(StoredText(server), kDefaultBytes);
}

TEST(InstallServerTest, ServerIdIsMadeOnceAndKept) {
  CRunningServer server(NotStarted());
  const std::string id = server.Server().GetServerId();
  // 38 characters overall, checked here only by length and the braces at both ends.
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id.back(), '}');
  EXPECT_EQ(server.Server().GetServerId(), id);
  // A second server must come up with its own id, not a shared one.
  CRunningServer other(NotStarted());
  EXPECT_NE(other.Server().GetServerId(), id);
}

// Its sessions find a relay's target in the table the server's own scans
// filled: it starts empty, and another server's scan does not change it.
TEST(InstallServerTest, EachServerKeepsItsOwnTableOfKnownServers) {
  CRunningServer server(NotStarted());
  CRunningServer other(NotStarted());
  EXPECT_EQ(server.Server().KnownServers().Answer(), "");
  // One scan result on the other server makes its Answer the quoted id, while the first server's
  // table stays empty.
  other.Server().KnownServers().EndScan({{"\"{B}\"", {1, 13217}}});
  EXPECT_EQ(other.Server().KnownServers().Answer(), "\"{B}\"");
  EXPECT_EQ(server.Server().KnownServers().Answer(), "");
}

// The pseudo number matches in any case and with leading or trailing spaces or tabs, and answers
// serial "000001". A name one underscore short does not match.
TEST(InstallServerTest, PseudoEquipmentNumberIsRecognisedInAnyCaseAndWithBlanks) {
  CRunningServer::Options options = NotStarted();
  options.devices = {{"1234.5678.02", "100042"}};
  CRunningServer server(options);
  for (const char* number : {"__TRL_Tool__", "__trl_tool__ ", " __TRL_TOOL__\t"}) {
    std::string serial;
    EXPECT_TRUE(server.Server().GetSerialNumber(number, serial)) << number;
    EXPECT_EQ(serial, "000001") << number;
  }
  std::string serial;
  EXPECT_TRUE(server.Server().GetSerialNumber("1234.5678.02", serial));
  EXPECT_EQ(serial, "100042");
  EXPECT_FALSE(server.Server().GetSerialNumber("__TRL_Tool_", serial));
}

// The vector's old contents are replaced, the configured numbers keep their order, and the pseudo
// number always comes last, even with no devices.
TEST(InstallServerTest, MaterialNumbersEndWithThePseudoNumber) {
  CRunningServer none(NotStarted());
  std::vector<std::string> numbers{"stale"};
  EXPECT_TRUE(none.Server().GetMaterialNumbers(numbers));
  EXPECT_EQ(numbers, std::vector<std::string>{"__TRL_Tool__"});

  CRunningServer::Options options = NotStarted();
  options.devices = {{"1234.5678.02", "1"}, {"2222.3333.04", "2"}};
  CRunningServer two(options);
  EXPECT_TRUE(two.Server().GetMaterialNumbers(numbers));
  EXPECT_EQ(numbers, (std::vector<std::string>{"1234.5678.02", "2222.3333.04", "__TRL_Tool__"}));
}

// A lower-case name opens the pseudo device, which reports "000000" as its serial. Release empties
// both the lease and the target. The second release is made on already empty arguments.
TEST(InstallServerTest, ThePseudoDeviceIsOpenedAndReleasedByTheServer) {
  CRunningServer server(NotStarted());
  std::unique_ptr<IUpdateTarget> target;
  CDeviceLease device;
  ASSERT_TRUE(server.Server().OpenDevice("__trl_tool__", target, device));
  ASSERT_TRUE(device);
  ASSERT_NE(target, nullptr);
  std::string material;
  std::string serial;
  EXPECT_TRUE(device->GetMaterialNumber(material));
  EXPECT_TRUE(device->GetSerialNumber(serial));
  EXPECT_EQ(material, "__TRL_Tool__");
  EXPECT_EQ(serial, "000000");
  server.Server().ReleaseDevice(target, device);  // leak checkers watch this
  EXPECT_FALSE(device);
  EXPECT_EQ(target, nullptr);
  server.Server().ReleaseDevice(target, device);
}

// Starting the data channel first brings up the control channel. Once both run, starting either
// again returns false.
TEST(InstallServerTest, StartDataChannelStartsTheControlChannelFirst) {
  CRunningServer server(NotStarted());
  ASSERT_FALSE(server.Server().IsControlChannelRunning());
  ASSERT_TRUE(server.Server().StartDataChannel());
  EXPECT_TRUE(server.Server().IsControlChannelRunning());
  EXPECT_TRUE(server.Server().IsDataChannelRunning());
  // Both already run: a second start of either is refused.
  EXPECT_FALSE(server.Server().StartControlChannel());
  EXPECT_FALSE(server.Server().StartDataChannel());
}

TEST(InstallServerTest, ServerLogLinesAreCutToTheirBuffers) {
  CLogCapture log;
  CRunningServer server(NotStarted());
  const std::string huge(5000, 'q');
  server.Server().Log("%s", huge.c_str());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The 5000-character text is cut to 1999 characters behind the "VORN: " prefix, and the line
  // still ends in a newline.
  EXPECT_EQ(lines[0], "VORN: " + std::string(1999, 'q') + "\n");
}

}  // namespace

namespace {

// The traffic lines skip the format for speed; they must still be the very
// lines the format gives, cuts included.
TEST(InstallServerTest, TrafficLinesAreTheFormattedLines) {
  CRunningServer server(NotStarted());
  struct Case {
    unsigned socket;
    bool incoming;
    std::string escaped;
  };
  // The cases cover socket 0, the widest hex value, an empty text, and a text long enough to be
  // cut.
  const Case cases[] = {
      {0, true, "*IDN?\\n"},
      {0x1A2B, false, "Marrow,1234,100042,1.0\\n"},
      {0xFFFFFFFFu, true, ""},
      {7, false, std::string(3000, 'x')},
  };
  CLogCapture log;
  for (const Case& c : cases) {
    // The log is cleared before the formatted reference and again before the fast path, so each
    // produces exactly one line to compare.
    log.Clear();
    server.Server().Log(c.incoming ? "Socket[%X] >> %s" : "Socket[%X] << %s", c.socket,
                        c.escaped.c_str());
    const auto expected = log.Lines();
    ASSERT_EQ(expected.size(), 1u);
    log.Clear();
    server.Server().LogTraffic(c.socket, c.incoming, c.escaped);
    EXPECT_EQ(log.Lines(), expected) << c.socket;
  }
  struct Datagram {
    std::string address;
    unsigned port;
    bool incoming;
    std::string text;
  };
  // The cases cover ports 0 and 65535, an empty text, and a 2500-character text that must be cut
  // the same way by both paths.
  const Datagram datagrams[] = {
      {"198.51.100.7", 0, true, "16EC5C81EFCF44E1B6113D344AC9209F M&K TRLN QUERY ID"},
      {"127.0.0.1", 65535, false, ""},
      {"10.0.0.1", 13217, true, std::string(2500, 'q')},
  };
  for (const Datagram& d : datagrams) {
    log.Clear();
    server.Server().Log(d.incoming ? "%s:%u >> [%s]" : "%s:%u << [%s]", d.address.c_str(), d.port,
                        d.text.c_str());
    const auto expected = log.Lines();
    ASSERT_EQ(expected.size(), 1u);
    log.Clear();
    server.Server().LogDatagram(d.address, d.port, d.incoming, d.text);
    EXPECT_EQ(log.Lines(), expected) << d.address;
  }
}

}  // namespace
