#pragma once

#include <cstddef>
#include <memory>

#include "device/device.h"

class IDeviceRegistry;

// A device for as long as a session keeps it selected. Ending the lease gives
// the device back to whoever it came from: the registry that opened it, or,
// for a device made for this lease alone, the lease itself deletes it. So
// what happens to a device is decided when it is handed out, not guessed from
// its numbers when it comes back.
class CDeviceLease {
 public:
  CDeviceLease() = default;
  // A device the registry opened; it goes back to that registry.
  CDeviceLease(IDevice* device, IDeviceRegistry& registry);
  // A device that belongs to the lease.
  explicit CDeviceLease(std::unique_ptr<IDevice> device);
  ~CDeviceLease();
  CDeviceLease(CDeviceLease&& other) noexcept;
  CDeviceLease& operator=(CDeviceLease&& other) noexcept;
  CDeviceLease(const CDeviceLease&) = delete;
  CDeviceLease& operator=(const CDeviceLease&) = delete;

  // Gives the device back now; the lease is empty afterwards.
  void Return();

  IDevice* Get() const { return device_; }
  IDevice* operator->() const { return device_; }
  explicit operator bool() const { return device_ != nullptr; }
  bool operator==(std::nullptr_t) const { return device_ == nullptr; }

 private:
  IDevice* device_ = nullptr;
  // Where the device goes back; nullptr when the lease owns it.
  IDeviceRegistry* registry_ = nullptr;
};
