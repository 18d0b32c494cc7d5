#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "install/package_description.h"
#include "tests/tools/console_results.h"
#include "tools/console/jobs.h"

// Named: the folder's tests are compiled as one, and the others have
// helpers of the same names.
namespace console_package_tests {
namespace {

using namespace vornctl::console;
namespace fs = std::filesystem;

std::string Fresh(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A single file uploaded as a program, with the type the person chose
// (empty: by its name).
std::string UploadFile(PackageStore& store, const std::string& name, const std::string& type,
                       const std::string& bytes, StoredPackage& stored) {
  UploadRequest request;
  request.kind = PackageKind::kProgram;
  request.fileName = name;
  request.type = type;
  std::string id, file;
  if (std::string error = store.BeginUpload(request, id, file).Text(); !error.empty()) return error;
  std::ofstream(file, std::ios::binary) << bytes;
  return Into(store.FinishUpload(id, request), stored);
}

// A description's package still waiting for its data file.
StoredPackage UploadDescription(PackageStore& store, const std::string& dataName) {
  CPackageDescription description;
  description.Name = description.FileName = dataName;
  description.PackageType = CPackageDescription::kTypeNotInstallable;
  UploadRequest request;
  request.kind = PackageKind::kDescription;
  std::string id, file;
  EXPECT_EQ(store.BeginUpload(request, id, file).Text(), "");
  EXPECT_TRUE(description.WriteFile(file));
  StoredPackage stored;
  EXPECT_EQ(Into(store.FinishUpload(id, request), stored), "");
  return stored;
}

TEST(ConsolePackages, ASingleFilesTypeIsTheOneItsNameTellsOrTheOneChosen) {
  PackageStore store(Fresh("console_file_types"));
  const struct {
    const char* name;
    const char* type;
    int packageType;  // -1: refused before the upload
  } cases[] = {
      {"settings.txt", "", -1},
      {"calib-data.bin", "", -1},
      {"README", "", -1},
      {"setup.exe", "post", -1},  // not a type for a single file
      {"setup.MSI", "", CPackageDescription::kTypeInstaller},
      {"fix.msp", "", CPackageDescription::kTypeInstaller},
      {"run.cmd", "", CPackageDescription::kTypeExecutable},
      {"settings.txt", "data", CPackageDescription::kTypeNotInstallable},
      {"tool", "exe", CPackageDescription::kTypeExecutable},
      {"setup.msi", "data", CPackageDescription::kTypeNotInstallable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " type '" + c.type + "'");
    const std::size_t before = store.List().size();
    StoredPackage stored;
    const std::string error =
        UploadFile(store, c.name, c.type, std::string("bytes of ") + c.name + c.type, stored);
    if (c.packageType < 0) {
      EXPECT_NE(error, "");
      EXPECT_EQ(store.List().size(), before);
      EXPECT_EQ(store.UploadsUnderWay(), 0u);
      continue;
    }
    ASSERT_EQ(error, "");
    // What an installation sends says the same.
    Package package;
    ASSERT_EQ(LoadInto(store, stored.id, package), "");
    EXPECT_EQ(package.description.PackageType, static_cast<std::uint32_t>(c.packageType));
    EXPECT_EQ(package.description.FileName, c.name);
  }
  // The refusal says what to do.
  StoredPackage unused;
  const std::string error = UploadFile(store, "settings.txt", "", "x", unused);
  EXPECT_NE(error.find("choose its type"), std::string::npos) << error;
}

TEST(ConsolePackages, APackageTakesOneUploadOfItsPartsAtATimeEachIntoItsOwnFile) {
  PackageStore store(Fresh("console_part_uploads"));
  const StoredPackage package = UploadDescription(store, "calib.bin");
  std::string first, second;
  ASSERT_EQ(store.BeginData(package.id, first).Text(), "");
  const Result<> data = store.BeginData(package.id, second);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.Kind(), FailureKind::kConflict);
  const Result<> signature = store.BeginSignature(package.id, second);
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.Kind(), FailureKind::kConflict);

  // The first one broke off but its writer still holds the file open.
  std::ofstream late(first, std::ios::binary);
  late << "A's first bytes";
  late.flush();
  store.AbandonPart(package.id, first);
  ASSERT_EQ(store.BeginData(package.id, second).Text(), "");
  EXPECT_NE(second, first);
  // A stale abandon of the first upload lets no third one in.
  store.AbandonPart(package.id, first);
  std::string third;
  EXPECT_NE(store.BeginData(package.id, third).Text(), "");
  std::ofstream(second, std::ios::binary) << "B's whole data file";
  StoredPackage stored;
  ASSERT_EQ(Into(store.FinishData(package.id), stored), "");
  late << std::string(4096, 'A');
  late.close();
  Package loaded;
  ASSERT_EQ(LoadInto(store, package.id, loaded), "");
  ASSERT_TRUE(loaded.dataFile);
  EXPECT_EQ(Contents(*loaded.dataFile), "B's whole data file");
  EXPECT_EQ(loaded.dataBytes, std::string("B's whole data file").size());

  // Finished, the next upload may begin; a finish without one is refused.
  EXPECT_NE(Into(store.FinishData(package.id), stored), "");
  ASSERT_EQ(store.BeginSignature(package.id, third).Text(), "");
  store.AbandonPart(package.id, third);
  const Result<> none = store.BeginData("p0123456789abcdef", third);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.Kind(), FailureKind::kNotFound);
}

TEST(ConsolePackages, APackageWhoseFilesNoLongerMatchItsDigestIsDroppedAtStart) {
  const std::string dir = Fresh("console_digest_check");
  StoredPackage program, described, described2, empty;
  {
    PackageStore store(dir);
    ASSERT_EQ(UploadFile(store, "setup.exe", "", "MZ program", program), "");
    for (StoredPackage* p : {&described, &described2}) {
      *p = UploadDescription(store, p == &described ? "calib.bin" : "other.bin");
      std::string file;
      ASSERT_EQ(store.BeginData(p->id, file).Text(), "");
      std::ofstream(file, std::ios::binary) << "calibration of " << p->id;
      ASSERT_EQ(Into(store.FinishData(p->id), *p), "");
    }
    ASSERT_EQ(UploadFile(store, "empty.bin", "data", "", empty), "");
  }
  const fs::path packages = fs::path(dir) / "packages";
  // Bytes written into the data file after it was taken in.
  std::ofstream(packages / described.id / "data", std::ios::binary | std::ios::app)
      << std::string(100, '\0') << "late bytes";
  // A package's metadata that lost its digest.
  std::ofstream(packages / empty.id / "package.json")
      << R"({"kind":"program","fileName":"empty.bin","entry":"","created":1,"digest":""})";

  PackageStore reopened(dir);
  EXPECT_FALSE(reopened.Find(described.id));
  EXPECT_FALSE(reopened.Find(empty.id));
  EXPECT_FALSE(fs::exists(packages / described.id));
  ASSERT_EQ(reopened.Dropped().size(), 2u);
  Package package;
  EXPECT_NE(LoadInto(reopened, described.id, package), "");
  // The others are as they were.
  for (const StoredPackage* kept : {&program, &described2}) {
    ASSERT_EQ(LoadInto(reopened, kept->id, package), "") << kept->fileName;
    ASSERT_TRUE(reopened.Find(kept->id));
    EXPECT_EQ(reopened.Find(kept->id)->digest, kept->digest);
  }
}

// A hand-edited record's time is read with a range check: a number beyond
// any time or a text is no time, and the package stays.
TEST(ConsolePackages, AStoredTimeThatIsNoWholeNumberIsReadAsNoTime) {
  for (const nlohmann::json& created : {nlohmann::json(1e40), nlohmann::json(-5),
                                        nlohmann::json("yesterday"), nlohmann::json(2.5)}) {
    SCOPED_TRACE(created.dump());
    const std::string dir = Fresh("console_stored_time");
    StoredPackage program;
    {
      PackageStore store(dir);
      ASSERT_EQ(UploadFile(store, "setup.exe", "", "MZ program", program), "");
    }
    const fs::path meta = fs::path(dir) / "packages" / program.id / "package.json";
    nlohmann::json record = nlohmann::json::parse(std::ifstream(meta));
    record["created"] = created;
    std::ofstream(meta, std::ios::trunc) << record.dump();
    PackageStore reopened(dir);
    ASSERT_TRUE(reopened.Find(program.id));
    EXPECT_EQ(reopened.Find(program.id)->created, 0);
  }
}

CInstallOutcome NoInstall(const ServerLink&, const std::string&, const Package&,
                          const InstallProgressCallback&, FollowControl&) {
  return CInstallOutcome();
}

// A package deleted while a job for it starts: the start reads the store
// once, so it refuses, or goes on with what it loaded; it never looks at a
// package that is no longer there. (The target is not in the fleet: every
// start ends after the package's part, and quickly enough to meet the
// deletions often.)
TEST(ConsoleJobs, APackageDeletedWhileAJobStartsIsNeverLookedAtEmpty) {
  const std::string dir = Fresh("console_job_deleted_package");
  FleetOptions quiet;
  quiet.discover = false;
  quiet.refreshSeconds = 0;
  Fleet fleet(quiet);
  PackageStore store(dir + "/store");
  History history(dir + "/history.jsonl");
  EventBus events;
  Jobs jobs(fleet, store, history, events, NoInstall);

  std::atomic<bool> done{false};
  std::mutex idMutex;
  std::string current;
  std::thread churn([&] {
    for (int i = 0; i < 300; ++i) {
      StoredPackage stored;
      if (UploadFile(store, "setup.exe", "", "MZ " + std::to_string(i), stored) != "") break;
      {
        std::lock_guard<std::mutex> lock(idMutex);
        current = stored.id;
      }
      std::this_thread::yield();
      EXPECT_TRUE(store.Remove(stored.id));
    }
    done = true;
  });
  JobRequest request;
  request.device = "1234.5678.02";
  request.servers = {"198.51.100.1:13217"};
  while (!done) {
    {
      std::lock_guard<std::mutex> lock(idMutex);
      request.package = current;
    }
    std::string id;
    const std::string error = Into(jobs.Start(request), id);
    EXPECT_TRUE(error.rfind("no package", 0) == 0 || error.rfind("no server", 0) == 0) << error;
  }
  churn.join();
}

}  // namespace
}  // namespace console_package_tests
