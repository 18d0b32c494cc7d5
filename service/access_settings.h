#pragma once
// Reads the service's settings (session/access_settings.h) from its
// configuration key: "AllowedClients", "ListenAddress", "RestrictTransfers",
// "TrustedPackageKeys" and "AllowRelay" next to "DeviceGroup", and
// "IgnoreProgramExitCode", a switch of the same kind. Each is absent by
// default, and the service then serves every client on every interface,
// writes wherever a package names and relays. A malformed value keeps the
// service from starting: a typo must not leave it open.

#include <string>
#include <vector>

#include "session/access_settings.h"

namespace platform {
class IRegistry;
}

inline constexpr const char* kAllowedClientsValue = "AllowedClients";
inline constexpr const char* kListenAddressValue = "ListenAddress";
// REG_DWORD 0 or 1, absent meaning 1: whether this server relays a tool's
// session to another server.
inline constexpr const char* kAllowRelayValue = "AllowRelay";
// REG_DWORD 0 or 1, absent meaning 0. 1 brings back the former outcome of
// executable packages: every program that starts succeeds.
inline constexpr const char* kIgnoreProgramExitCodeValue = "IgnoreProgramExitCode";

// Reads the values (and the trusted key file). False, with one text per
// malformed value in `problems`, when the service must not start over them;
// a malformed switch of an installation is left at its default then (see
// InstallSwitches), so that a typo never turns a failure into a success.
bool ReadAccessSettings(platform::IRegistry& registry, AccessSettings& settings,
                        std::vector<std::string>& problems);
