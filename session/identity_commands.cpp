/*
 * Answers identity queries about the selected device and this server, and selects the device that
 * later queries address. Identity, operating time and MAC address come from the session's device,
 * and the material-number catalog comes from the host. Selection trims the given id before
 * comparing it with the current one.
 */
#include <string>
#include <vector>

#include "device/device.h"
#include "device/equipment_number.h"
#include "session/command_table.h"
#include "session/session_context.h"
#include "session/session_host.h"

namespace {

// Versions a client compares to learn which commands and which package
// description format this server knows.
constexpr int kTransferProtocolVersion = 210;
constexpr int kDescriptionFormatVersion = 135;

// A selection id names a device by its material number; "material/serial"
// is accepted and the serial ignored. Discovery sends 12-byte numbers, so a
// bare id is cut to that length.
constexpr std::size_t kEquipmentNumberLength = 12;

}  // namespace

std::int32_t IdentifyQuery(CSessionContext& session) {
  std::string name, material, serial, version;
  session.Device().GetIdentity(name, material, serial, version);
  // Material and serial are joined by a slash, the same form SelectDevice accepts back.
  return session.SendResponse("Marrow&Keplin," + name + "," + material + "/" + serial + "," +
                              version);
}

std::int32_t ProductIdQuery(CSessionContext& session) {
  std::string name, material, serial, version;
  session.Device().GetIdentity(name, material, serial, version);
  return session.SendResponse("M&K," + material + "/" + serial + "," + version);
}

std::int32_t CatalogQuery(CSessionContext& session) {
  std::vector<std::string> ids;
  session.Host().GetMaterialNumbers(ids);
  std::string reply;
  for (const std::string& id : ids) {
    if (!reply.empty()) reply += ',';
    // Each id is quoted and the ids are separated by commas: ids A and B give "A","B", and no ids
    // give an empty answer.
    reply += '"' + id + '"';
  }
  return session.SendResponse(reply);
}

std::int32_t SelectDevice(CSessionContext& session) {
  std::string id;
  // Every later path returns this r, so a bad id only queues an error and the session goes on.
  const std::int32_t r = session.ExpectString(id);
  if (r <= 0) return r;
  if (id.empty()) {
    session.QueueError(-224, "Device not available");
    return r;
  }
  // For example, "ABC/123" becomes "ABC", and a bare 15-character id keeps its first 12
  // characters.
  const std::size_t slash = id.find('/');
  if (slash != std::string::npos) {
    id.resize(slash);
  } else if (id.size() > kEquipmentNumberLength) {
    id.resize(kEquipmentNumberLength);
  }
  // Naming the selected device again changes nothing and queues no error.
  if (EquipmentNumbersMatch(id, session.SelectedId())) return r;
  if (!session.Select(id)) session.QueueError(-224, "Device not available");
  return r;
}

std::int32_t SelectedDeviceQuery(CSessionContext& session) {
  return session.SendResponse('"' + session.SelectedId() + '"');
}

std::int32_t OperatingTimeQuery(CSessionContext& session) {
  std::string text;
  // A failure only queues the error; the answer still goes out with whatever text holds.
  if (!session.Device().GetOperatingTime(text))
    session.QueueError(-200, "Operating Time not available");
  return session.SendResponse(text);
}

std::int32_t MacAddressQuery(CSessionContext& session) {
  std::string text;
  if (!session.Device().GetMacAddress(text)) session.QueueError(-200, "MAC address not available");
  return session.SendResponse(text);
}

std::int32_t TransferVersionQuery(CSessionContext& session) {
  return session.SendResponse(std::to_string(kTransferProtocolVersion) + "," +
                              std::to_string(kDescriptionFormatVersion));
}
