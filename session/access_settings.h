#pragma once
// The service's settings from its configuration key, as one value: who may
// reach the service and where it listens, whether it relays, where transfers
// may write, which packages it trusts, and the switches an installation
// obeys. The server holds the settings in use (read again when the store
// changed) and hands a session a copy; the session hands the installation's
// part on with each installation. A new switch is a field here and its
// reader (ReadAccessSettings, service/access_settings.*).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/install_switches.h"
#include "install/package_signature.h"
#include "net/client_networks.h"

struct AccessSettings {
  std::optional<CClientNetworks> allowedClients;  // nullopt: every client
  std::optional<std::uint32_t> listenAddress;     // nullopt: every interface
  bool restrictTransfers = false;
  // "TrustedPackageKeys": the key file and the keys read from it; nullopt:
  // packages are not checked.
  std::optional<std::string> trustedKeysPath;
  std::vector<TrustedKey> trustedKeys;
  bool allowRelay = true;
  // Not about access, but switches of the same kind, checked with the
  // others so that a malformed one is caught before the service starts.
  InstallSwitches install;
};
