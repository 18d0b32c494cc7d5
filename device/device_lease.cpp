/*
 * A lease holds one device and returns it exactly once. A device borrowed from a registry goes
 * back through ReleaseDevice, and an owned device is deleted. A move passes both pointers on and
 * leaves the source empty.
 */
#include "device/device_lease.h"

#include <utility>

#include "device/device_registry_interface.h"

CDeviceLease::CDeviceLease(IDevice* device, IDeviceRegistry& registry)
    : device_(device), registry_(&registry) {}

CDeviceLease::CDeviceLease(std::unique_ptr<IDevice> device) : device_(device.release()) {}

CDeviceLease::~CDeviceLease() { Return(); }

CDeviceLease::CDeviceLease(CDeviceLease&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)),
      registry_(std::exchange(other.registry_, nullptr)) {}

CDeviceLease& CDeviceLease::operator=(CDeviceLease&& other) noexcept {
  if (this != &other) {
    Return();
    device_ = std::exchange(other.device_, nullptr);
    registry_ = std::exchange(other.registry_, nullptr);
  }
  return *this;
}

void CDeviceLease::Return() {
  // Both pointers are cleared before acting, so a later Return or the destructor after an explicit
  // Return does nothing.
  IDevice* const device = std::exchange(device_, nullptr);
  IDeviceRegistry* const registry = std::exchange(registry_, nullptr);
  if (device == nullptr) return;
  if (registry != nullptr) {
    registry->ReleaseDevice(device);
  } else {
    // No registry means the lease owned the device, and this unique_ptr deletes it at scope end.
    std::unique_ptr<IDevice> owned(device);
  }
}
