/*
 * Reads each access value from the configuration key in a fixed order. It collects one problem
 * text per value that fails, so all malformed values are reported together rather than only the
 * first.
 */
#include "service/access_settings.h"

#include "install/configuration_values.h"
#include "install/transfer_restriction.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"

namespace {

std::string Problem(const char* value, const std::string& what) {
  return std::string("\"") + value + "\" under HKEY_LOCAL_MACHINE\\" + kConfigurationKey + " " +
         what;
}

}  // namespace

bool ReadAccessSettings(platform::IRegistry& registry, AccessSettings& settings,
                        std::vector<std::string>& problems) {
  // Starts from defaults, so a value that is absent or fails keeps its default rather than what
  // the caller passed in.
  settings = AccessSettings{};
  // Counts only the problems added here; the caller's list may already hold some.
  const std::size_t before = problems.size();

  std::string error;
  if (std::optional<std::string> text =
          ReadConfigurationText(registry, kAllowedClientsValue, error)) {
    settings.allowedClients = CClientNetworks::Parse(*text, error);
  }
  if (!error.empty()) {
    problems.push_back(Problem(kAllowedClientsValue, error));
    error.clear();
  }

  if (std::optional<std::string> text =
          ReadConfigurationText(registry, kListenAddressValue, error)) {
    settings.listenAddress = ParseIpv4Address(*text);
    if (!settings.listenAddress) {
      // A text that is present but does not parse as an address becomes this value's problem, even
      // though reading it succeeded.
      error = "\"" + *text + "\" is not one IPv4 address (a.b.c.d)";
    }
  }
  if (!error.empty()) {
    problems.push_back(Problem(kListenAddressValue, error));
    error.clear();
  }

  if (std::optional<bool> restrict = ReadRestrictTransfers(registry, error)) {
    settings.restrictTransfers = * restrict;
  } else {
    problems.push_back(Problem(kRestrictTransfersValue, error));
    error.clear();
  }

  settings.trustedKeysPath = ReadTrustedKeysPath(registry, error);
  if (!error.empty()) {
    // The key file is loaded only when its path was read without error.
    problems.push_back(Problem(kTrustedPackageKeysValue, error));
  } else if (settings.trustedKeysPath &&
             !LoadTrustedKeys(*settings.trustedKeysPath, settings.trustedKeys, error)) {
    problems.push_back(
        Problem(kTrustedPackageKeysValue,
                "names the key file " + *settings.trustedKeysPath + ", which " + error));
  }
  // Cleared after both branches so the next value starts without an error.
  error.clear();

  if (std::optional<bool> allow =
          ReadConfigurationSwitch(registry, kAllowRelayValue, true, error)) {
    settings.allowRelay = *allow;
  } else {
    problems.push_back(Problem(kAllowRelayValue, error));
    error.clear();
  }

  if (std::optional<bool> ignore =
          ReadConfigurationSwitch(registry, kIgnoreProgramExitCodeValue, false, error)) {
    settings.install.ignoreProgramExitCode = *ignore;
  } else {
    problems.push_back(Problem(kIgnoreProgramExitCodeValue, error));
  }
  return problems.size() == before;
}
