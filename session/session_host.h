#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_target.h"
#include "device/device_lease.h"
#include "platform/socket.h"
#include "session/access_settings.h"

class CKnownServers;
class IUpdateTarget;

// What a command session needs of the server it runs in: its log and
// sockets, its identity and device group, the devices, the settings that
// relaying, scanning and installing obey, and the table of the servers its
// scans found. Sessions know the server only through this.
class ISessionHost : public virtual ILogTarget {
 public:
  // A request or an answer, already escaped for the log, as
  // Log("Socket[%X] >> %s") or ("... << %s") would write it.
  virtual void LogTraffic(unsigned socket, bool incoming, std::string_view escaped) = 0;
  virtual platform::ISocketApi& Sockets() = 0;

  virtual std::string GetServerId() = 0;
  virtual std::string GetDeviceGroup() = 0;
  virtual bool SetDeviceGroup(const std::string& group) = 0;

  virtual bool GetMaterialNumbers(std::vector<std::string>& materialNumbers) = 0;
  // A device and the update target paired with it (both left empty when
  // there is no such device). They own what they hold, and are released
  // together through ReleaseDevice, under the host's lock.
  virtual bool OpenDevice(const std::string& equipmentNumber,
                          std::unique_ptr<IUpdateTarget>& updateTarget, CDeviceLease& device) = 0;
  virtual void ReleaseDevice(std::unique_ptr<IUpdateTarget>& updateTarget,
                             CDeviceLease& device) = 0;

  // The settings in effect now, as one value: a command reads them once and
  // goes by that copy.
  virtual AccessSettings Settings() = 0;
  // Whether this refusal to relay is the first since "AllowRelay" was
  // switched off, so that a tool asking again and again does not fill the log.
  virtual bool FirstRelayRefusal() = 0;
  // The servers the last scan found, which a relay's target is looked up in;
  // one table per server, shared by its sessions.
  virtual CKnownServers& KnownServers() = 0;
  // Whether the server is stopping (a scan then ends early).
  virtual bool IsStopping() const = 0;
};
