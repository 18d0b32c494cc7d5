#pragma once
// The one JSON shape of a server and its devices that every --json output
// of vornctl (and the console's API) uses, so that a script reads a server
// the same way whichever command named it. docs/using-the-tools.md shows it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/vornctl/server_identity.h"

namespace vornctl {

struct DeviceFacts {
  std::string device;
  std::string model;
  std::string materialNumber;
  std::string serialNumber;
  std::string deviceVersion;
};

// What a command learned of a server; what it did not learn stays empty
// (port: unknown), and shows as "" or null, never as a missing key.
struct ServerFacts {
  std::string address;  // the IP address, else the host text given; empty behind a relay
  std::optional<std::uint16_t> port;
  std::string hostName;
  std::string vornId;  // as the wire carries it or bare; shown bare
  std::string serverName;
  std::string serverVersion;
  std::vector<DeviceFacts> devices;
};

nlohmann::json DeviceJson(const DeviceFacts& device);

// {"address", "port", "hostName", "vornId", "serverName", "serverVersion",
//  "devices": [{"device", "model", "materialNumber", "serialNumber",
//  "deviceVersion"}]}; a command adds its own keys to it.
nlohmann::json ServerJson(const ServerFacts& server);

DeviceFacts DeviceOf(const ServerIdentity& identity);

// The server-wide part of an identification (its one device not added).
ServerFacts ServerOf(const ServerIdentity& identity);

// "lab-pc-2 198.51.100.2:13217 (serial 100042)": a server as people know
// it, with the address to reach it; the parts not known are left out.
// Made printable (peer text).
std::string ServerLabel(const std::string& hostName, const std::string& address,
                        const std::string& serialNumber);

}  // namespace vornctl
