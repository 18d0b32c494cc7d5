#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/change_count_cache.h"
#include "base/critical_section.h"
#include "federation/known_servers.h"
#include "net/channel_host.h"
#include "service/access_holder.h"
#include "service/access_settings.h"
#include "service/server_log.h"
#include "session/session_host.h"

class CControlChannel;
class CDataChannel;
class IDeviceRegistry;
class IUpdateTarget;
struct InstallPlatform;

namespace platform {
class IRegistry;
class ISocketApi;
class IInstrumentLinker;
}  // namespace platform

// The one server object of the process: owns the channels and the device
// inventory, holds the server's identity and configuration, and is how the
// channels and sessions reach each other. Configuration, identity, device and
// session operations run under the server lock; the channel start and stop
// operations do not (they wait for threads), nor does Log (the log's writer
// keeps lines whole and in order).
class CInstallServer : public IChannelHost, public ISessionHost {
 public:
  // Builds the device inventory over the given platform services, then the server.
  static CInstallServer* Create(platform::IRegistry& registry, platform::ISocketApi& sockets,
                                platform::IInstrumentLinker& linker);

  CInstallServer(IDeviceRegistry* deviceRegistry, platform::IRegistry& registry,
                 platform::ISocketApi& sockets);
  ~CInstallServer();
  CInstallServer(const CInstallServer&) = delete;
  CInstallServer& operator=(const CInstallServer&) = delete;

  // "VORN: <message>"; without a format for the two lines of every request
  // (LogTraffic) and of every datagram (LogDatagram).
  void LogArgs(const char* format, std::va_list args) override;
  void LogTraffic(unsigned socket, bool incoming, std::string_view escaped) override;
  void LogDatagram(std::string_view address, unsigned port, bool incoming,
                   std::string_view text) override;

  // Configuration
  std::string GetDeviceGroup() override;
  bool SetDeviceGroup(const std::string& group) override;

  // Reads the settings (service/access_settings.h) and uses them from now
  // on, reading them again whenever the store changes ("ListenAddress" takes
  // effect at a channel's next start). False, with every problem, when one
  // is malformed; nothing changes then.
  bool LoadAccessSettings(std::vector<std::string>& problems);
  // Uses these settings as they are, without reading the store (tests).
  void UseAccessSettings(const AccessSettings& settings);
  AccessSettings Settings() override;
  // Whether a client at this address (host byte order) may be served: every
  // one when "AllowedClients" is not set.
  bool IsClientAllowed(std::uint32_t address) override;
  bool FiltersClients() override;
  // The address both channels bind: "ListenAddress", else every interface.
  std::uint32_t ListenAddress() override;

  // Identity and devices
  std::string GetServerId() override;
  bool GetMaterialNumbers(std::vector<std::string>& materialNumbers) override;
  bool GetSerialNumber(const std::string& equipmentNumber, std::string& serialNumber) override;
  // The service's own pseudo device is made for its lease; any other comes
  // from the device registry and goes back to it when its lease ends.
  bool OpenDevice(const std::string& equipmentNumber, std::unique_ptr<IUpdateTarget>& updateTarget,
                  CDeviceLease& device) override;
  void ReleaseDevice(std::unique_ptr<IUpdateTarget>& updateTarget, CDeviceLease& device) override;
  // The platform services behind every device's update target (default: the
  // platform's, over Registry()). For tests and fuzzing.
  void UseInstallPlatform(const InstallPlatform& platform);
  // True for the first refusal since relaying was switched off, so that a
  // tool asking again and again does not fill the log.
  bool FirstRelayRefusal() override;
  CKnownServers& KnownServers() override { return knownServers_; }

  // Channels
  std::uint16_t ControlPort();
  std::uint16_t DataPort() override;
  std::uint16_t BoundDataPort() override;
  void SetDataPort(std::uint16_t port) override;
  bool StartControlChannel();
  bool StartDataChannel() override;
  bool IsControlChannelRunning();
  bool IsDataChannelRunning() override;
  bool HasRunningSessions() override;
  bool CloseSessions() override;
  bool StopDataChannel() override;
  bool Stop(bool force);
  // From the start of a stop until a channel starts again: long waits of a
  // session (a scan) end early.
  bool IsStopping() const override { return stopping_.load(); }
  CConnectionSession* CreateSession() override;

  platform::IRegistry& Registry() { return registry_; }
  platform::ISocketApi& Sockets() override { return sockets_; }
  CControlChannel& ControlChannel() { return *controlChannel_; }
  CDataChannel& DataChannel() { return *dataChannel_; }

 private:
  // The string-value rule: the stored group, or the default written back.
  std::string ReadDeviceGroup();

  CServerLog log_{"VORN"};
  std::string serverId_;
  std::unique_ptr<IDeviceRegistry> deviceRegistry_;
  platform::IRegistry& registry_;
  platform::ISocketApi& sockets_;
  std::unique_ptr<CControlChannel> controlChannel_;
  std::unique_ptr<CDataChannel> dataChannel_;
  std::unique_ptr<InstallPlatform> installPlatform_;
  std::atomic<bool> stopping_{false};
  // Discovery asks for the group with every query.
  CChangeCountCache<std::string> deviceGroup_;
  CCriticalSection lock_;
  CAccessHolder access_;
  CKnownServers knownServers_;
};
