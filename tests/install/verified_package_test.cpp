// With trusted keys set, what runs is the file whose bytes were checked,
// whatever lands under the package's name between the check and the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/package_signature.h"
#include "platform/registry_keys.h"
#include "service/install_server.h"
#include "tests/install/install_test_support.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::ManagerFixture;
using vorn_test::ReadWholeFile;
using vorn_test::RecordBytes;
using vorn_test::Status;

const char* const kPrivateKey =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIPBtvi0FchdxCHghYBK7rlJKbKw1HRzY3ZnmHjdyINTUoAoGCCqGSM49\n"
    "AwEHoUQDQgAEMYiE7IIUpT8fui5kNYv39ZnAh2yCZ1sCBF9rr3V+QAOl/RVUcIMR\n"
    "BIYF4IEOp3Mi67Fs5kznwCteR1xAnsln5Q==\n"
    "-----END EC PRIVATE KEY-----\n";
const char* const kPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEMYiE7IIUpT8fui5kNYv39ZnAh2yC\n"
    "Z1sCBF9rr3V+QAOl/RVUcIMRBIYF4IEOp3Mi67Fs5kznwCteR1xAnsln5Q==\n"
    "-----END PUBLIC KEY-----\n";

constexpr std::uint32_t kAccessDenied = 0x80070005u;

class VerifiedPackageTest : public ManagerFixture {
 protected:
  VerifiedPackageTest() : keys_(vorn_test::ScratchDirectory("vorn-keys")) {
    std::ofstream(keys_ / "trusted.pem") << kPublicKey;
    registry_.PutString(kConfigurationKey, kTrustedPackageKeysValue,
                        (keys_ / "trusted.pem").string());
  }
  ~VerifiedPackageTest() override {
    std::error_code ignored;
    fs::remove_all(keys_, ignored);
  }

  // Signs record + the file `name` in the transfer directory, as a lab does.
  void Sign(const std::string& record, const std::string& name) {
    SigningKey key;
    std::string error;
    ASSERT_TRUE(ParsePrivateKey(kPrivateKey, key, error)) << error;
    ASSERT_TRUE(SignPackage(key, record, In(name).string(), In(name + ".sig").string(), error))
        << error;
  }
  // Uploads a signed package whose data file holds `bytes`.
  void UploadSigned(const CPackageDescription& description, const std::string& bytes) {
    std::ofstream(In(description.FileName), std::ios::binary) << bytes;
    Sign(RecordBytes(description), description.FileName);
    ASSERT_EQ(Upload(description, bytes), 0u);
  }
  // Puts other bytes under `name` the way the transfer store does: written
  // beside it, then renamed over it.
  void SwapIn(const std::string& name) {
    std::ofstream(In("swap.tmp"), std::ios::binary) << "swapped in after the check";
    fs::rename(In("swap.tmp"), In(name));
  }
  std::vector<std::string> VerifiedCopies() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("~vorn-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  fs::path keys_;
};

// The program's path from its command line ("\"path\" arguments").
std::string ProgramPath(const std::string& commandLine) {
  return commandLine.substr(1, commandLine.find('"', 1) - 1);
}

TEST_F(VerifiedPackageTest, AProgramRunsTheCheckedBytesEvenWhenItsNameIsSwappedMeanwhile) {
  CPackageDescription description;
  description.PackageType = CPackageDescription::kTypeExecutable;
  description.FileName = "tool.bin";
  UploadSigned(description, "the signed program");
  std::string ran, ranPath;
  processes_.onStart = [&](const std::string& commandLine) {
    SwapIn("tool.bin");
    ranPath = ProgramPath(commandLine);
    ran = ReadWholeFile(ranPath);
  };
  ASSERT_EQ(manager_->Install(""), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress(), (Status{100, kStateSucc, ""}));
  EXPECT_EQ(ran, "the signed program");
  // The copy lies beside the package, keeps its kind, and is gone afterwards;
  // the package's own name is left as it is.
  EXPECT_EQ(fs::path(ranPath).parent_path(), directory_);
  EXPECT_EQ(fs::path(ranPath).extension(), ".bin");
  EXPECT_EQ(processes_.madeExecutable, std::vector<std::string>{ranPath});
  EXPECT_EQ(VerifiedCopies(), std::vector<std::string>{});
  EXPECT_EQ(ReadWholeFile(In("tool.bin")), "swapped in after the check");
}

TEST_F(VerifiedPackageTest, TheInstallerGetsTheCheckedBytesAndDeleteAfterRemovesBoth) {
  CPackageDescription description;
  description.PackageType = CPackageDescription::kTypeInstaller;
  description.FileName = "product.msi";
  description.Flags = CPackageDescription::kFlagDeleteDataFile;
  UploadSigned(description, "the signed database");
  std::string installed, installedPath;
  installer_.onInstall = [&](const std::string& path) {
    SwapIn("product.msi");
    installedPath = path;
    installed = ReadWholeFile(path);
  };
  ASSERT_EQ(manager_->Install(""), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress().state, kStateSucc);
  EXPECT_EQ(installed, "the signed database");
  EXPECT_EQ(fs::path(installedPath).parent_path(), directory_);
  EXPECT_EQ(fs::path(installedPath).extension(), ".msi");
  EXPECT_EQ(VerifiedCopies(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(In("product.msi")));
}

TEST_F(VerifiedPackageTest, AContainerEntryRunsFromTheCheckedContainer) {
  CPackageDescription entry;
  entry.PackageType = CPackageDescription::kTypeExecutable;
  entry.FileName = "setup.bin";
  entry.Name = "Product";
  const std::string payload = "the signed entry";
  entry.EntrySize = static_cast<std::uint32_t>(payload.size()) + entry.SerializedSize();
  {
    std::ofstream out(In("bundle.mkc"), std::ios::binary);
    out << payload;
    entry.WriteTo(out);
  }
  Sign(std::string(), "bundle.mkc");
  std::string ran;
  processes_.onStart = [&](const std::string& commandLine) {
    SwapIn("setup.bin");
    ran = ReadWholeFile(ProgramPath(commandLine));
  };
  ASSERT_EQ(manager_->Install("bundle.mkc::Product"), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ran, payload);
  EXPECT_EQ(VerifiedCopies(), std::vector<std::string>{});
}

// A copy that a restart may still need stays when the installation asks for
// one; the service's next start removes it, and only files of that name.
TEST_F(VerifiedPackageTest, TheCopyKeptForARestartGoesAtTheNextStart) {
  CPackageDescription description;
  description.PackageType = CPackageDescription::kTypeInstaller;
  description.FileName = "product.msi";
  UploadSigned(description, "the signed database");
  installer_.result = 3010;  // done, a restart completes it
  ASSERT_EQ(manager_->Install(""), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress().state, kStateBoot);
  const std::vector<std::string> kept = VerifiedCopies();
  ASSERT_EQ(kept.size(), 1u);
  manager_.reset();  // the service stops for the restart
  ASSERT_EQ(VerifiedCopies(), kept);

  fs::create_directory(In("~vorn-verified-directory"));
  std::error_code noLink;  // not every system lets a test make one
  fs::create_symlink(In("product.msi"), In("~vorn-verified-link.msi"), noLink);
  const CInstallManager::StaleCopies stale = CInstallManager::RemoveStaleVerifiedCopies(registry_);
  ASSERT_EQ(stale.removed.size(), 1u);
  EXPECT_EQ(fs::path(stale.removed[0]).filename(), kept[0]);
  EXPECT_FALSE(fs::exists(In(kept[0])));
  EXPECT_TRUE(stale.kept.empty());
  EXPECT_TRUE(fs::is_directory(In("~vorn-verified-directory")));
  EXPECT_TRUE(noLink || fs::is_symlink(In("~vorn-verified-link.msi")));
  EXPECT_EQ(ReadWholeFile(In("product.msi")), "the signed database");
  EXPECT_TRUE(fs::exists(In("product.msi.sig")));
}

// A restart completes that installation; the next step starting means it is
// no longer awaited, and the copy kept for it goes.
TEST_F(VerifiedPackageTest, TheCopyKeptForARestartGoesWhenTheNextStepStarts) {
  CPackageDescription description;
  description.PackageType = CPackageDescription::kTypeInstaller;
  description.FileName = "product.msi";
  UploadSigned(description, "the signed database");
  installer_.result = 3010;
  ASSERT_EQ(manager_->Install(""), 0u);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(VerifiedCopies().size(), 1u);
  const fs::path kept = In(VerifiedCopies()[0]);

  std::vector<bool> keptWhileRunning;
  installer_.onInstall = [&](const std::string&) { keptWhileRunning.push_back(fs::exists(kept)); };
  installer_.result = 0;
  ASSERT_EQ(manager_->Install(""), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress().state, kStateSucc);
  EXPECT_EQ(keptWhileRunning, std::vector<bool>{false});
  EXPECT_EQ(VerifiedCopies(), std::vector<std::string>{});
}

TEST_F(VerifiedPackageTest, ARefusedPackageLeavesNoCopyAndRunsNothing) {
  CPackageDescription description;
  description.PackageType = CPackageDescription::kTypeExecutable;
  description.FileName = "tool.bin";
  UploadSigned(description, "the signed program");
  // Changed after signing: the copy made while checking must not stay.
  ASSERT_EQ(Upload(description, "the signed program, changed"), 0u);
  EXPECT_EQ(manager_->Install(""), kAccessDenied);
  EXPECT_EQ(LastError(), kNotSignedByTrustedKey);
  EXPECT_TRUE(processes_.started.empty());
  EXPECT_EQ(VerifiedCopies(), std::vector<std::string>{});
}

}  // namespace
