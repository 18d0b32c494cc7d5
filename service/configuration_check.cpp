/*
 * Prints what the service would start with from a configuration store. It first checks the store's
 * own problems and then the access settings, and returns 1 on either without printing the report.
 * ReportDevices lists the device keys and warns about unknown value names, unlisted keys and
 * shared material numbers. ReportTransferDirectory compares the stored directory with the one
 * resolved. The report goes to out, while problems and warnings go to errors.
 */
#include "service/configuration_check.h"

#include <optional>
#include <vector>

#include "device/device_registry.h"
#include "device/equipment_number.h"
#include "install/path_policy.h"
#include "platform/file_system.h"
#include "platform/instrument_link.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "platform/socket.h"
#include "service/access_settings.h"
#include "service/device_group.h"

namespace {

// Every device key with what discovery and selection make of it; the
// surprises (a key passed over, a misspelt value, two keys for one material
// number) as warnings, since the service starts all the same.
void ReportDevices(platform::IRegistry& registry, std::FILE* out, std::FILE* errors) {
  // Listing and discovery read the store only, never link to instruments.
  CDeviceRegistry devices(registry, platform::InstrumentLinker());
  // Only keys with a listed material number are counted; the service's own entry is printed after
  // them and is not in the count.
  const std::vector<DeviceKeyReport> keys = devices.DescribeDeviceKeys();
  std::size_t listed = 0;
  for (const DeviceKeyReport& key : keys) listed += key.listedMaterialNumber ? 1 : 0;
  std::fprintf(out, "Devices: %zu\n", listed);
  for (const DeviceKeyReport& key : keys) {
    if (!key.listedMaterialNumber) continue;
    // A key whose material number is listed but not read by the strict rule is printed without a
    // serial number, as its message says.
    if (key.materialNumber) {
      std::fprintf(out, "  material number %s, serial number %s (key \"%s\")\n",
                   key.listedMaterialNumber->c_str(), key.serialNumber.c_str(),
                   key.keyName.c_str());
    } else {
      std::fprintf(out,
                   "  material number %s, no serial number in discovery (the material number is "
                   "not a plain string value) (key \"%s\")\n",
                   key.listedMaterialNumber->c_str(), key.keyName.c_str());
    }
  }
  // The service's own device is printed last in every report, with serial number 000001, whatever
  // the keys hold.
  std::fprintf(out, "  material number %s, serial number 000001 (the service itself)\n",
               kToolEquipmentNumber);

  for (const DeviceKeyReport& key : keys) {
    for (const std::string& name : key.unknownValueNames) {
      // When a near value name is found it is added as a suggestion; otherwise the three extra
      // parts print as empty strings.
      const std::optional<std::string> meant = DeviceValueNameNear(name);
      std::fprintf(errors,
                   "Warning: device key \"%s\" has a value \"%s\" that no device uses%s%s%s\n",
                   key.keyName.c_str(), name.c_str(), meant ? " (did you mean \"" : "",
                   meant ? meant->c_str() : "", meant ? "\"?)" : "");
    }
    if (!key.listedMaterialNumber) {
      std::fprintf(errors,
                   "Warning: device key \"%s\" has no \"MaterialNumber\" string value; it is not "
                   "listed and cannot be selected\n",
                   key.keyName.c_str());
    }
  }

  // Discovery and linking compare material numbers as equipment numbers do;
  // the first key in enumeration order answers and is the one selected.
  std::vector<bool> reported(keys.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // reported marks keys already folded into an earlier group, so each group warns once, under
    // its first key. For keys A, B and C whose numbers normalise alike, i = 0 builds "A", "B", "C"
    // with count 3, and i = 1 and 2 are skipped.
    if (reported[i] || !keys[i].listedMaterialNumber) continue;
    const std::string normalised = NormaliseEquipmentNumber(*keys[i].listedMaterialNumber);
    std::string names = "\"" + keys[i].keyName + "\"";
    std::size_t count = 1;
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (!keys[j].listedMaterialNumber ||
          NormaliseEquipmentNumber(*keys[j].listedMaterialNumber) != normalised) {
        continue;
      }
      reported[j] = true;
      names += ", \"" + keys[j].keyName + "\"";
      ++count;
    }
    // A material number held by a single key needs no warning.
    if (count == 1) continue;
    // Discovery reads material numbers by the strict rule only.
    std::string answered = "none";
    // Starting at i, the first key in order whose strictly read material number normalises the
    // same gives the answered serial. "none" stays when no key of the group has one.
    for (std::size_t j = i; j < keys.size(); ++j) {
      if (keys[j].materialNumber &&
          NormaliseEquipmentNumber(*keys[j].materialNumber) == normalised) {
        answered = "serial number " + keys[j].serialNumber;
        break;
      }
    }
    std::fprintf(errors,
                 "Warning: device keys %s have the same material number %s; discovery answers "
                 "%s for each and selecting %s opens key \"%s\" (with instrument "
                 "software running, the instrument of the last of them that links)\n",
                 names.c_str(), keys[i].listedMaterialNumber->c_str(), answered.c_str(),
                 keys[i].listedMaterialNumber->c_str(), keys[i].keyName.c_str());
  }
}

// The directory the service will use, resolved as the service resolves it.
void ReportTransferDirectory(platform::IRegistry& registry, std::FILE* out, std::FILE* errors) {
  const char* valueName = CPathPolicy::kTransferDirectoryValue;
  const std::optional<std::string> stored = ReadPlatformString(registry, valueName);
  const std::string used = ReadTransferDirectoryOr(registry, platform::DefaultTransferDirectory());
  // An unset value prints the default without a warning, since there is no stored text to check.
  if (!stored) {
    std::fprintf(out, "Transfer directory: %s (default; \"%s\" is not set under %s)\n",
                 used.c_str(), valueName, kPlatformKey);
    return;
  }
  // When the resolved directory differs from the stored text, both are shown.
  if (used == *stored) {
    std::fprintf(out, "Transfer directory: %s\n", used.c_str());
  } else {
    std::fprintf(out, "Transfer directory: %s (\"%s\" is \"%s\")\n", used.c_str(), valueName,
                 stored->c_str());
  }
  // The warning depends only on the stored text, so it can follow either line above.
  if (!platform::IsNativeFullPath(*stored)) {
    std::fprintf(errors,
                 "Warning: \"%s\" is \"%s\", which is not a full path on this computer; the "
                 "service uses %s\n",
                 valueName, stored->c_str(), used.c_str());
  }
}

}  // namespace

int CheckConfiguration(platform::IRegistry& registry, const std::string& where, std::FILE* out,
                       std::FILE* errors) {
  // Store problems stop the check before anything goes to out: two problems print two lines, then
  // "where: 2 problem(s)", and return 1.
  const std::vector<std::string> problems = registry.Problems();
  if (!problems.empty()) {
    for (const std::string& problem : problems) std::fprintf(errors, "%s\n", problem.c_str());
    std::fprintf(errors, "%s: %zu problem(s); the service would not start\n", where.c_str(),
                 problems.size());
    return 1;
  }

  // Checked first: over a malformed value the service would not start at all.
  AccessSettings access;
  std::vector<std::string> accessProblems;
  // Each failing value gives one line on errors, followed by the count, and the report is not
  // printed.
  if (!ReadAccessSettings(registry, access, accessProblems)) {
    for (const std::string& problem : accessProblems) {
      std::fprintf(errors, "%s\n", problem.c_str());
    }
    std::fprintf(errors, "%s: %zu problem(s); the service would not start\n", where.c_str(),
                 accessProblems.size());
    return 1;
  }

  std::fprintf(out, "Configuration store: %s\n", where.c_str());
  ReportDevices(registry, out, errors);

  // A missing or malformed group prints the default group, as the message states.
  if (std::optional<std::string> group = ReadStoredDeviceGroup(registry)) {
    std::fprintf(out, "Device group: %s\n", group->c_str());
  } else {
    std::fprintf(out, "Device group: %s (\"%s\" is missing or malformed; the service stores %s)\n",
                 kDefaultDeviceGroup, kDeviceGroupValue, kDefaultDeviceGroup);
  }

  ReportTransferDirectory(registry, out, errors);

  // Each unset optional prints what its absence means: every client, or every interface.
  if (access.allowedClients) {
    std::fprintf(out, "Allowed clients: %s\n", access.allowedClients->Describe().c_str());
  } else {
    std::fprintf(out, "Allowed clients: every client (\"%s\" is not set)\n", kAllowedClientsValue);
  }
  if (access.listenAddress) {
    std::fprintf(out, "Listen address: %s\n",
                 platform::FormatAddress(*access.listenAddress).c_str());
  } else {
    std::fprintf(out, "Listen address: every interface (\"%s\" is not set)\n", kListenAddressValue);
  }
  std::fprintf(out, "Restrict transfers: %s\n",
               access.restrictTransfers ? "yes (files only inside the transfer directory)"
                                        : "no (a package may name any path)");
  std::fprintf(out, "Allow relay: %s\n",
               access.allowRelay ? "yes (tools may reach other servers through this one)"
                                 : "no (requests to relay are refused)");
  std::fprintf(out, "Ignore program exit code: %s\n",
               access.install.ignoreProgramExitCode
                   ? "yes (every program of a package that starts is a success)"
                   : "no (the exit code of a program that is waited for decides)");
  // With a key path, each loaded key's fingerprint is listed under it; without one, packages are
  // reported as unchecked.
  if (access.trustedKeysPath) {
    std::fprintf(out, "Trusted package keys: %s (%zu key(s); every package must be signed)\n",
                 access.trustedKeysPath->c_str(), access.trustedKeys.size());
    for (const TrustedKey& key : access.trustedKeys) {
      std::fprintf(out, "  SHA-256 %s\n", key.fingerprint.c_str());
    }
  } else {
    std::fprintf(out, "Trusted package keys: none (\"%s\" is not set; packages are not checked)\n",
                 kTrustedPackageKeysValue);
  }
  // Warnings on errors do not change the status; only the two stops above return 1.
  return 0;
}
