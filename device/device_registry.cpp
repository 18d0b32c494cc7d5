/*
 * Reads the device keys under the platform registry key, lists their material numbers, answers
 * serial numbers, opens device objects and links each matching key to its instrument software.
 * Every operation starts from DeviceKeys, which enumerates afresh on each call, so only linked_
 * carries state from one call to the next. OpenDevice calls Relink first, and GetSerialNumber and
 * SerialNumbersOf prefer linked_ over the registry, so their answers depend on the equipment
 * number last opened. Material numbers are read by two rules: a lenient one for listing and
 * opening, and a strict one for discovery and linking.
 */
#include "device/device_registry.h"

#include <algorithm>
#include <unordered_map>

#include "device/equipment_number.h"
#include "device/instrument_block_name.h"
#include "device/instrument_device.h"
#include "device/local_device.h"
#include "device/registry_strings.h"
#include "platform/instrument_link.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"

namespace {

constexpr const char* kMaterialNumberValue = "MaterialNumber";
constexpr const char* kSerialNumberValue = "SerialNumber";
constexpr const char* kDeviceNameValue = "DeviceName";
constexpr const char* kSoftwareVersionValue = "SoftwareVersion";
constexpr const char* kDefaultSoftwareVersion = "0.00";

// Compares byte by byte, folding only A to Z, and is true only when both strings end together:
// "serialnumber" against "SerialNumber" is true, while "Serial" against "SerialNumber" is false.
bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The four value names a device key uses; DeviceValueNameNear and DescribeDeviceKeys both compare
// against this list.
constexpr const char* kDeviceValueNames[] = {kMaterialNumberValue, kSerialNumberValue,
                                             kDeviceNameValue, kSoftwareVersionValue};

bool IsConfigurationKey(const std::string& name) {
  return EqualsIgnoringAsciiCase(name, "AdapterConfiguration") ||
         EqualsIgnoringAsciiCase(name, "ServiceConfiguration");
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Levenshtein distance without regard to ASCII case.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough: row[j] keeps the previous row's value until it is
  // overwritten, and diagonal holds the old row[j-1]. "SerialNumbr" against "SerialNumber" gives
  // 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t change = diagonal + (FoldAscii(a[i - 1]) == FoldAscii(b[j - 1]) ? 0 : 1);
      row[j] = std::min({change, above + 1, row[j - 1] + 1});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> DeviceValueNameNear(const std::string& name) {
  constexpr std::size_t kMaxDistance = 2;
  // Names far longer than any value name are no misspelling of one.
  if (name.size() > 32) return std::nullopt;
  std::optional<std::string> nearest;
  // Starting one above kMaxDistance means only distances of two or less are taken; the strict
  // comparison keeps the earlier name of the list on a tie.
  std::size_t best = kMaxDistance + 1;
  for (const char* known : kDeviceValueNames) {
    const std::size_t distance = EditDistance(name, known);
    if (distance < best) {
      best = distance;
      nearest = known;
    }
  }
  return nearest;
}

CDeviceRegistry::CDeviceRegistry(platform::IRegistry& registry, platform::IInstrumentLinker& linker)
    : registry_(registry), linker_(linker) {}

CDeviceRegistry::~CDeviceRegistry() = default;

std::vector<std::pair<std::string, std::string>> CDeviceRegistry::DeviceKeys() {
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::string> names;
  // A missing platform key or a failed enumeration yields an empty list, which every caller treats
  // as no devices.
  if (registry_.OpenKey(kPlatformKey) != platform::kRegOk) return keys;
  if (registry_.EnumSubKeys(kPlatformKey, names) != platform::kRegOk) return keys;
  for (const std::string& name : names) {
    // Empty names, names longer than kMaxDeviceText and the two configuration keys are skipped, as
    // are keys that fail to open below.
    if (name.empty() || name.size() > kMaxDeviceText || IsConfigurationKey(name)) continue;
    std::string path = DeviceKeyPath(name);
    if (registry_.OpenKey(path) != platform::kRegOk) continue;
    keys.emplace_back(name, std::move(path));
  }
  return keys;
}

bool CDeviceRegistry::ListMaterialNumbers(std::vector<std::string>& materialNumbers) {
  materialNumbers.clear();
  for (const auto& [name, path] : DeviceKeys()) {
    std::string material;
    // Only keys whose material number reads as text under the lenient rule are listed; duplicates
    // stay, and the result is true even when nothing is found.
    if (ReadLenientString(registry_, path, kMaterialNumberValue, material) == LenientRead::kText) {
      materialNumbers.push_back(material);
    }
  }
  return true;
}

bool CDeviceRegistry::GetSerialNumber(const std::string& equipmentNumber,
                                      std::string& serialNumber) {
  // Linked instruments answer first; one that cannot report its material or serial number is
  // passed over, and when none answers, the registry keys are searched.
  for (const auto& instrument : linked_) {
    std::string material;
    if (instrument->GetMaterialNumber(material) != platform::kHresultOk) continue;
    if (!EquipmentNumbersMatch(material, equipmentNumber)) continue;
    std::string serial;
    if (instrument->GetSerialNumber(serial) == platform::kHresultOk) {
      serialNumber = serial;
      return true;
    }
  }
  for (const auto& [name, path] : DeviceKeys()) {
    auto material = ReadStrictString(registry_, path, kMaterialNumberValue);
    if (!material || !EquipmentNumbersMatch(*material, equipmentNumber)) continue;
    // The first matching key decides; a key without a readable serial still counts as found and
    // answers kUnknownSerialNumber.
    serialNumber =
        ReadStrictString(registry_, path, kSerialNumberValue).value_or(kUnknownSerialNumber);
    return true;
  }
  return false;
}

std::vector<std::optional<std::string>> CDeviceRegistry::SerialNumbersOf(
    const std::vector<std::string>& equipmentNumbers) {
  std::vector<std::optional<std::string>> serials(equipmentNumbers.size());
  // Normalised material number -> the first device key that has it.
  std::unordered_map<std::string, std::string> firstKeys;
  bool keysRead = false;
  for (std::size_t i = 0; i < equipmentNumbers.size(); ++i) {
    // With instruments linked, each number goes through GetSerialNumber, which reads the keys
    // again for every entry; only without links does the single read below apply.
    if (!linked_.empty()) {
      std::string serial;
      if (GetSerialNumber(equipmentNumbers[i], serial)) serials[i] = serial;
      continue;
    }
    // The keys are read at most once per call and only when needed, so an empty request touches no
    // key.
    if (!keysRead) {
      for (const auto& [name, path] : DeviceKeys()) {
        if (auto material = ReadStrictString(registry_, path, kMaterialNumberValue)) {
          // try_emplace keeps the first key for each normalised number, so a later key with the
          // same number is ignored.
          firstKeys.try_emplace(NormaliseEquipmentNumber(*material), path);
        }
      }
      keysRead = true;
    }
    auto found = firstKeys.find(NormaliseEquipmentNumber(equipmentNumbers[i]));
    if (found == firstKeys.end()) continue;
    // The serial is read only for keys that were asked for; a missing one answers
    // kUnknownSerialNumber.
    serials[i] = ReadStrictString(registry_, found->second, kSerialNumberValue)
                     .value_or(kUnknownSerialNumber);
  }
  return serials;
}

std::vector<DeviceKeyReport> CDeviceRegistry::DescribeDeviceKeys() {
  std::vector<DeviceKeyReport> reports;
  for (const auto& [name, path] : DeviceKeys()) {
    DeviceKeyReport report;
    report.keyName = name;
    std::string listed;
    // Reading the material number by both rules lets the report show a key that one rule accepts
    // and the other does not.
    if (ReadLenientString(registry_, path, kMaterialNumberValue, listed) == LenientRead::kText) {
      report.listedMaterialNumber = listed;
    }
    report.materialNumber = ReadStrictString(registry_, path, kMaterialNumberValue);
    report.serialNumber =
        ReadStrictString(registry_, path, kSerialNumberValue).value_or(kUnknownSerialNumber);
    std::vector<std::string> valueNames;
    // The enumeration's result is not checked; any names it returns are compared without regard to
    // case.
    registry_.EnumValueNames(path, valueNames);
    for (const std::string& valueName : valueNames) {
      // The unnamed default value is what a key gets from many editors.
      bool known = valueName.empty();
      for (const char* deviceValue : kDeviceValueNames) {
        known = known || EqualsIgnoringAsciiCase(valueName, deviceValue);
      }
      if (!known) report.unknownValueNames.push_back(valueName);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::shared_ptr<platform::IInstrument> CDeviceRegistry::Link(const std::string& keyName,
                                                             const std::string& materialNumber,
                                                             const std::string& serialNumber) {
  // Instrument software that does not know its serial number yet publishes
  // under the fallback name.
  std::shared_ptr<platform::IInstrument> instrument;
  platform::LinkResult result =
      linker_.Link(InstrumentBlockName(keyName, materialNumber, serialNumber), instrument);
  // Only a missing block leads to the second attempt under kUnknownSerialNumber; any other failure
  // gives nullptr at once.
  if (result == platform::LinkResult::kNoBlock) {
    result = linker_.Link(InstrumentBlockName(keyName, materialNumber, kUnknownSerialNumber),
                          instrument);
  }
  if (result != platform::LinkResult::kLinked) return nullptr;
  return instrument;
}

void CDeviceRegistry::Relink(const std::string& equipmentNumber) {
  // Links from an earlier equipment number are dropped first, so linked_ holds only instruments of
  // this one, in key order.
  linked_.clear();
  for (const auto& [name, path] : DeviceKeys()) {
    auto material = ReadStrictString(registry_, path, kMaterialNumberValue);
    if (!material || !EquipmentNumbersMatch(*material, equipmentNumber)) continue;
    std::string serial =
        ReadStrictString(registry_, path, kSerialNumberValue).value_or(kUnknownSerialNumber);
    if (auto instrument = Link(name, *material, serial)) linked_.push_back(std::move(instrument));
  }
}

bool CDeviceRegistry::OpenDevice(const std::string& equipmentNumber, IDevice*& device) {
  device = nullptr;
  // Relinking first makes linked_ match this equipment number before a device is built from it.
  Relink(equipmentNumber);

  for (const auto& [name, path] : DeviceKeys()) {
    std::string material;
    // Unlike Relink, selection compares the lenient reading byte for byte with the equipment
    // number, and the first such key is opened.
    if (ReadLenientString(registry_, path, kMaterialNumberValue, material) != LenientRead::kText ||
        material != equipmentNumber) {
      continue;
    }
    std::string deviceName = ReadLenientStringOrEmpty(registry_, path, kDeviceNameValue);
    std::string version = ReadLenientStringOrEmpty(registry_, path, kSoftwareVersionValue);
    std::string serial = ReadLenientStringOrEmpty(registry_, path, kSerialNumberValue);

    IDevice* opened = nullptr;
    // With any instrument linked, the device wraps the last one linked; otherwise a local device
    // carries the key's material number and, when present, its serial number.
    if (!linked_.empty()) {
      opened = new CInstrumentDevice(linked_.back());
    } else {
      auto* local = new CLocalDevice();
      local->SetMaterialNumber(equipmentNumber);
      if (!serial.empty()) local->SetSerialNumber(serial);
      opened = local;
    }
    // An empty or missing DeviceName falls back to the key name, and an empty or missing version
    // falls back to kDefaultSoftwareVersion.
    opened->SetName(deviceName.empty() ? name : deviceName);
    opened->SetVersion(version.empty() ? kDefaultSoftwareVersion : version);
    device = opened;
    return true;
  }
  // When no key matches, device stays null and the answer is false.
  return false;
}

bool CDeviceRegistry::ReleaseDevice(IDevice* device) {
  // Both branches of OpenDevice make the device with new, so ReleaseDevice deletes it and always
  // reports true.
  delete device;
  return true;
}
