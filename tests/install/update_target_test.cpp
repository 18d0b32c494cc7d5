// The installation manager as a session sees it: through IUpdateTarget.
#include "install/update_target.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/install/install_test_support.h"

namespace {

using vorn_test::ManagerFixture;
using vorn_test::RecordBytes;
using vorn_test::Status;

class UpdateTargetTest : public ManagerFixture {
 protected:
  IUpdateTarget& Target() { return *manager_; }
};

// A kind the wire does not have is refused before the transfer store sees
// it: the open description transfer goes on undisturbed.
TEST_F(UpdateTargetTest, AnUnknownTransferKindLeavesTheOpenTransferAlone) {
  ASSERT_EQ(Target().OpenTransfer(0), 0u);
  EXPECT_EQ(Target().OpenTransfer(2), 1u);
  EXPECT_EQ(Target().OpenTransfer(0xFFFFFFFFu), 1u);
  EXPECT_EQ(LastError(), "");
  const std::string record = RecordBytes(CPackageDescription());
  EXPECT_EQ(Chunk(0, record), 0u);
  EXPECT_EQ(Target().CloseTransfer(), 0u);
}

TEST_F(UpdateTargetTest, NoRequestIsTheEmptyOne) {
  CPackageDescription nothing;
  nothing.PackageType = CPackageDescription::kTypeNothing;
  ASSERT_EQ(Transfer(0, RecordBytes(nothing)), 0u);
  EXPECT_EQ(Target().Install(nullptr, InstallSwitches{}), 0u);
  Status status;
  EXPECT_TRUE(Target().GetProgress(&status.percent, &status.state, &status.text));
  EXPECT_EQ(status, (Status{100, kStateSucc, ""}));
}

}  // namespace
