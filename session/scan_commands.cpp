// The device group a server answers discovery for, and the scan for other
// servers that a tool asks before it has its session relayed to one of them.
#include <set>

#include "federation/server_scan.h"
#include "protocol/text_format.h"
#include "session/command_table.h"
#include "session/session_context.h"
#include "session/session_host.h"

namespace {

constexpr std::int32_t kLowestScanTimeout = 1000;
// A scan blocks its session for at least its time-out; a tool that asks for
// days would hold the session (and the scan of every other session) that long.
constexpr std::int32_t kHighestScanTimeout = 60000;
// Every equipment number is a datagram to every network, and every server
// there logs it: a long list is a flood, not a search.
constexpr std::size_t kMostScanEquipmentNumbers = 16;

}  // namespace

std::int32_t DeviceGroupQuery(CSessionContext& session) {
  return session.SendResponse(QuoteString(session.Host().GetDeviceGroup()));
}

std::int32_t SetDeviceGroup(CSessionContext& session) {
  std::string group;
  const std::int32_t r = session.ExpectString(group);
  if (r <= 0) return r;
  if (!session.Host().SetDeviceGroup(group)) session.QueueError(-221, "invalid Device Group");
  return r;
}

// timeout, mode, count, count group texts, then equipment numbers to the end
// of the message. Only the first group is used.
std::int32_t ScanQuery(CSessionContext& session) {
  ScanRequest request;
  std::int32_t timeout = 0;
  std::int32_t r = session.ExpectNumber(timeout);
  if (r <= 0) return r;
  if (timeout < kLowestScanTimeout) {
    session.QueueError(-128, "timeout too low");
    return r;
  }
  if (timeout > kHighestScanTimeout) {
    session.QueueError(-128, "timeout too high");
    return r;
  }
  request.timeoutMs = static_cast<std::uint32_t>(timeout);

  std::string mode;
  if ((r = session.ExpectMnemonic(mode)) <= 0) return r;
  if (!ParseScanMode(mode, request.mode)) {
    session.QueueError(-224);
    return r;
  }

  std::int32_t count = 0;
  if ((r = session.ExpectNumber(count)) <= 0) return r;
  for (std::int32_t i = 0; i < count; ++i) {
    std::string group;
    if ((r = session.ExpectString(group)) <= 0) return r;
    if (i == 0) request.group = group;
  }
  bool tooMany = false;
  while (!session.MessageEnded()) {
    std::string equipmentNumber;
    if ((r = session.ExpectString(equipmentNumber)) <= 0) return r;
    if (request.equipmentNumbers.size() < kMostScanEquipmentNumbers ||
        request.equipmentNumbers.count(equipmentNumber) != 0) {
      request.equipmentNumbers.insert(equipmentNumber);
    } else {
      tooMany = true;
    }
  }
  // The numbers within the limit are still searched for.
  if (tooMany) session.QueueError(-224, "too many equipment numbers");

  platform::Endpoint local;
  if (session.SockName(local) == 0) request.localAddress = local.address;

  ISessionHost& host = session.Host();
  ScanSwitches switches;
  switches.relayAllowed = host.Settings().allowRelay;
  switches.stopping = [&host] { return host.IsStopping(); };
  CServerScan scan(host, std::move(switches), host.KnownServers(), host.Sockets());
  return session.SendResponse(scan.Run(session.SocketForLog(), request));
}
