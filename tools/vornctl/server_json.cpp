/*
 * Converts what vornctl learned of a server into the shared JSON shape, and builds a one-line
 * label for people. ServerOf and DeviceOf split a ServerIdentity into its server-wide part and its
 * single device. ServerJson and DeviceJson then turn those into objects, to which callers such as
 * scan add their own keys.
 */
#include "tools/vornctl/server_json.h"

#include "client/peer_text.h"
#include "tools/vornctl/connection.h"

namespace vornctl {

nlohmann::json DeviceJson(const DeviceFacts& device) {
  return {{"device", device.device},
          {"model", device.model},
          {"materialNumber", device.materialNumber},
          {"serialNumber", device.serialNumber},
          {"deviceVersion", device.deviceVersion}};
}

// An unknown port becomes JSON null, and the vornId loses its protocol quotes through BareId.
// Every other field is copied as is, empty strings included.
nlohmann::json ServerJson(const ServerFacts& server) {
  // With no devices known this stays an empty array rather than null, so the "devices" key is
  // always present.
  nlohmann::json devices = nlohmann::json::array();
  for (const DeviceFacts& device : server.devices) devices.push_back(DeviceJson(device));
  // Scripts compare ids with what --to takes and scan prints: never the
  // quotes the protocol wraps them in.
  return {{"address", server.address},
          {"port", server.port ? nlohmann::json(*server.port) : nlohmann::json()},
          {"hostName", server.hostName},
          {"vornId", BareId(server.vornId)},
          {"serverName", server.serverName},
          {"serverVersion", server.serverVersion},
          {"devices", std::move(devices)}};
}

DeviceFacts DeviceOf(const ServerIdentity& identity) {
  return {identity.device, identity.model, identity.materialNumber, identity.serialNumber,
          identity.deviceVersion};
}

// address and port are left unset because an identity carries no address, so they show as "" and
// null.
ServerFacts ServerOf(const ServerIdentity& identity) {
  ServerFacts server;
  server.hostName = identity.host;
  server.vornId = identity.vornId;
  server.serverName = identity.serverName;
  server.serverVersion = identity.serverVersion;
  return server;
}

std::string ServerLabel(const std::string& hostName, const std::string& address,
                        const std::string& serialNumber) {
  std::string label = OneLine(hostName);
  if (!address.empty()) label += label.empty() ? address : " " + address;
  if (!serialNumber.empty()) label += " (serial " + OneLine(serialNumber) + ")";
  // The whole label, address included, goes through PrintablePeerText, not just the host name and
  // serial that OneLine already flattened.
  return PrintablePeerText(label, 120);
}

}  // namespace vornctl
