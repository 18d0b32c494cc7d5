/*
 * Opens one session to a server, directly or through a relay chain, and reads the identity of one
 * device through ReadIdentity. If the read fails, the problem is printed with the host and port,
 * and ReadIdentity's code becomes the exit code. On success the identity becomes ServerFacts plus
 * one device and is printed as a JSON object or as aligned label and value lines.
 */
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "client/exit_codes.h"
#include "client/peer_json.h"
#include "client/peer_text.h"
#include "tools/vornctl/commands.h"
#include "tools/vornctl/connection.h"
#include "tools/vornctl/json_run.h"
#include "tools/vornctl/server_identity.h"
#include "tools/vornctl/server_json.h"

namespace vornctl {

int RunIdentify(const std::string& host, const std::optional<std::string>& device, bool json,
                const Relay& relay) {
  return WithSession(host, relay, 2000, [&](CSocketSession& session, const HostAndPort& where) {
    ServerIdentity identity;
    std::string problem;
    // ReadIdentity fills problem only when it fails; its nonzero code is passed straight through
    // as the command's exit code.
    if (const int code = ReadIdentity(session, device, identity, problem); code != kExitOk) {
      std::fprintf(stderr, "vornctl: %s:%u %s\n", where.host.c_str(),
                   static_cast<unsigned>(where.port), problem.c_str());
      return code;
    }
    // Behind a relay the address is the relaying server's, not this one's.
    ServerFacts server = ServerOf(identity);
    std::string address;
    if (relay.Active()) {
      // Only the last --to id is shown. For --via gw --to A --to B the address reads "gw -> B".
      address = relay.via + " -> " + relay.to.back();
    } else {
      // This is the address the socket is connected to, not the HOST text, so a host name given on
      // the command line shows as its numeric address.
      server.address = platform::FormatAddress(session.PeerAddress().address);
      server.port = where.port;
      address = server.address + ":" + std::to_string(where.port);
    }
    server.devices.push_back(DeviceOf(identity));
    if (json) {
      nlohmann::json object = ServerJson(server);
      // The fields of earlier versions, flat, for the scripts that read them.
      object.update({
          {"device", identity.device},
          {"model", identity.model},
          {"materialNumber", identity.materialNumber},
          {"serialNumber", identity.serialNumber},
          {"deviceVersion", identity.deviceVersion},
          {"protocolVersion", identity.protocolVersion},
          {"descriptionVersion", identity.descriptionVersion},
          {"macAddress", identity.macAddress},
          {"host", identity.host},
      });
      // With a relay, ServerFacts carries no address or port, so via and to are the only record of
      // the route in the object.
      if (relay.Active()) {
        object["via"] = relay.via;
        object["to"] = relay.to;
      }
      WriteJson(object);
      return static_cast<int>(kExitOk);
    }
    const std::pair<std::string, std::string> lines[] = {
        {"host name", identity.host},
        {"address", address},
        {"server", identity.Server()},
        {"device", identity.device},
        {"model", identity.model},
        {"material number", identity.materialNumber},
        {"serial number", identity.serialNumber},
        {"device version", identity.deviceVersion},
        {"protocol version", std::to_string(identity.protocolVersion)},
        {"description version", std::to_string(identity.descriptionVersion)},
        {"MAC address", identity.macAddress},
        {"VORN id", identity.vornId},
    };
    // The values start one column after the longest label.
    std::size_t width = 0;
    // The longest label is "description version", 19 characters, so every value starts after 19
    // columns plus the two spaces of the format.
    for (const auto& line : lines) width = std::max(width, line.first.size());
    for (const auto& [label, value] : lines) {
      // An answer the server could not give shows as "-", not as nothing.
      std::printf("%-*s  %s\n", static_cast<int>(width), label.c_str(),
                  value.empty() ? "-" : PrintablePeerText(value).c_str());
    }
    return static_cast<int>(kExitOk);
  });
}

}  // namespace vornctl
