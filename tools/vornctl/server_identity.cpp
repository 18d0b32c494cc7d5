/*
 * Fills a ServerIdentity from one identify exchange on an already open session, and formats parts
 * of an identity for display. ReadIdentity first asks for the server's facts and only then reads
 * the service's version on the same session.
 */
#include "tools/vornctl/server_identity.h"

#include "client/error.h"
#include "client/exit_codes.h"
#include "client/server_facts.h"

namespace vornctl {

// Joins name and version with one space when both are known, so "VORN" and "2.35.2" give "VORN
// 2.35.2". Either one alone is returned as it stands, and both empty give empty.
std::string ServerIdentity::Server() const {
  if (serverName.empty()) return serverVersion;
  return serverVersion.empty() ? serverName : serverName + " " + serverVersion;
}

std::string BareId(const std::string& id) {
  // Strips one pair of quotes only when both ends are quotes: "\"ab\"" gives "ab", "\"\"" gives
  // empty, and a lone "\"" comes back unchanged.
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') return id.substr(1, id.size() - 2);
  return id;
}

int ReadIdentity(CSocketSession& session, const std::optional<std::string>& device,
                 ServerIdentity& identity, std::string& problem) {
  CIdentifyRequest request;
  request.device = device;
  const CServerFacts facts = IdentifyServer(session, request);
  identity.device = facts.device;
  // This check comes before the identified test. A server that names no device therefore reports
  // kExitServerError, not kExitNotAServer, and identity.device stays empty.
  if (!device && facts.device.empty()) {
    problem = "lists no devices";
    return kExitServerError;
  }
  if (!facts.identified) {
    problem = "did not identify itself as an installation server";
    return kExitNotAServer;
  }
  identity.model = facts.model;
  identity.materialNumber = facts.materialNumber;
  identity.serialNumber = facts.serialNumber;
  identity.deviceVersion = facts.deviceVersion;
  identity.protocolVersion = facts.protocolVersion;
  identity.descriptionVersion = facts.descriptionVersion;
  identity.macAddress = facts.macAddress;
  identity.vornId = facts.BareVornId();
  identity.host = facts.hostName;
  // Reached only after a successful identification. On either failure, serverName and
  // serverVersion keep whatever the caller had in them.
  const CServiceVersion service = ReadServiceVersion(session);
  identity.serverName = service.name;
  identity.serverVersion = service.version;
  return kExitOk;
}

}  // namespace vornctl
