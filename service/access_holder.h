#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/change_count_cache.h"
#include "base/critical_section.h"
#include "service/access_settings.h"

class ILogTarget;

namespace platform {
class IRegistry;
}

// The settings in use, under a lock of their own: the channels ask for every
// datagram and connection, and must not wait while the server lock is held
// for a device's opening. Once loaded from the store they are read again
// whenever it changes; until then (and after Use) they stay as given.
class CAccessHolder {
 public:
  CAccessHolder(platform::IRegistry& store, ILogTarget& log);
  CAccessHolder(const CAccessHolder&) = delete;
  CAccessHolder& operator=(const CAccessHolder&) = delete;

  // Reads the settings and uses them from now on. False, with every
  // problem, when one is malformed; nothing changes then.
  bool Load(std::vector<std::string>& problems);
  // Uses these settings as they are, without reading the store (tests).
  void Use(const AccessSettings& settings);
  // The settings as one value, for a session's command. Once "AllowRelay"
  // is seen allowing again, the next refusal is a first one.
  AccessSettings Current();

  bool IsClientAllowed(std::uint32_t address);
  bool FiltersClients();
  std::uint32_t ListenAddress();
  // True for the first refusal since relaying was switched off.
  bool FirstRelayRefusal();

 private:
  // Under lock_: the settings, read again if the store changed since.
  const AccessSettings& Refreshed();

  platform::IRegistry& store_;
  ILogTarget& log_;
  CCriticalSection lock_;
  CChangeCountCache<AccessSettings> settings_;
  bool relayRefusalLogged_ = false;
};
