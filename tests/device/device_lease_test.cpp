#include "device/device_lease.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/device_registry_interface.h"
#include "device/local_device.h"

namespace {

// Counts the devices handed back; each is deleted as it comes back.
class CRecordingRegistry : public IDeviceRegistry {
 public:
  bool GetSerialNumber(const std::string&, std::string&) override { return false; }
  bool OpenDevice(const std::string&, IDevice*& device) override {
    device = new CLocalDevice();
    return true;
  }
  bool ReleaseDevice(IDevice* device) override {
    returned.push_back(device);
    delete device;
    return true;
  }
  bool ListMaterialNumbers(std::vector<std::string>&) override { return true; }

  std::vector<IDevice*> returned;
};

// Its numbers are no guide to where it goes back: an instrument may well
// report the service's own pseudo number.
TEST(DeviceLeaseTest, ARegistryDeviceGoesBackToItsRegistryOnce) {
  CRecordingRegistry registry;
  IDevice* device = nullptr;
  ASSERT_TRUE(registry.OpenDevice("__TRL_Tool__", device));
  {
    CDeviceLease lease(device, registry);
    CDeviceLease moved(std::move(lease));
    EXPECT_FALSE(lease);
    EXPECT_EQ(moved.Get(), device);
    CDeviceLease assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(registry.returned.empty());
  }
  EXPECT_EQ(registry.returned, std::vector<IDevice*>{device});
}

TEST(DeviceLeaseTest, ReturnEndsTheLeaseAndAReplacedLeaseEndsFirst) {
  CRecordingRegistry registry;
  IDevice* first = nullptr;
  IDevice* second = nullptr;
  ASSERT_TRUE(registry.OpenDevice("1", first));
  ASSERT_TRUE(registry.OpenDevice("2", second));
  CDeviceLease lease(first, registry);
  lease = CDeviceLease(second, registry);
  EXPECT_EQ(registry.returned, std::vector<IDevice*>{first});
  lease.Return();
  lease.Return();
  EXPECT_FALSE(lease);
  EXPECT_EQ(registry.returned, (std::vector<IDevice*>{first, second}));
}

// The pseudo device belongs to its lease: nothing reaches a registry, and
// leak checkers see it deleted.
TEST(DeviceLeaseTest, AnOwnedDeviceIsDeletedByItsLease) {
  CRecordingRegistry registry;
  CDeviceLease lease(std::make_unique<CLocalDevice>());
  ASSERT_TRUE(lease);
  std::string material;
  EXPECT_TRUE(lease->GetMaterialNumber(material));
  lease = CDeviceLease();
  EXPECT_FALSE(lease);
  EXPECT_TRUE(registry.returned.empty());
}

}  // namespace
