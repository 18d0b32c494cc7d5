#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/console/jobs.h"

namespace {

using namespace vornctl::console;
namespace fs = std::filesystem;

ServerEntry Server(const std::string& id, const std::string& how, const std::string& vornId) {
  ServerEntry entry;
  entry.id = id;
  entry.how = how;
  entry.link.address = id;
  entry.vornId = vornId;
  entry.hostName = "host-" + id;
  entry.reachable = true;
  entry.devices.push_back({"1234.5678.02", "1234.5678.02", "1000" + id.substr(11, 1), "", ""});
  return entry;
}

FleetOptions Quiet() {
  FleetOptions options;
  options.discover = false;
  options.refreshSeconds = 0;
  return options;
}

std::string Fresh(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

TEST(ConsoleFleet, AddServerSaysWhyAnAddressIsRefused) {
  Fleet fleet(Quiet());
  for (const char* bad : {"not a host!", "", "host:99999", "-lab", "lab..pc", "a/b", "[zz]:1"}) {
    const std::string error = fleet.AddAddress(bad);
    EXPECT_NE(error.find("is not a server address"), std::string::npos) << bad << ": " << error;
  }
  for (const char* good :
       {"198.51.100.7", "lab-pc-3:13217", "lab.example:80", "[2001:db8::1]:13217"}) {
    EXPECT_EQ(fleet.AddAddress(good), "") << good;
  }
  EXPECT_EQ(fleet.Servers().size(), 4u);
  EXPECT_EQ(fleet.AddAddress("198.51.100.7:13217"), "");  // the same again: still one row
  EXPECT_EQ(fleet.Servers().size(), 4u);
}

TEST(ConsoleFleet, OnlyServersThatWouldNotComeBackAreRemoved) {
  Fleet fleet(Quiet());
  ServerEntry gone = Server("198.51.100.4:13217", "discovery", "V4");
  gone.reachable = false;
  fleet.Insert(Server("198.51.100.2:13217", "discovery", "V2"));
  fleet.Insert(gone);
  ASSERT_EQ(fleet.AddAddress("198.51.100.5"), "");
  EXPECT_NE(fleet.Remove("198.51.100.2:13217"), "");  // answers the search: it would return
  EXPECT_EQ(fleet.Remove("198.51.100.4:13217"), "");
  EXPECT_EQ(fleet.Remove("198.51.100.5:13217"), "");
  EXPECT_NE(fleet.Remove("198.51.100.5:13217"), "");
  ASSERT_EQ(fleet.Servers().size(), 1u);
  EXPECT_EQ(fleet.Servers()[0].id, "198.51.100.2:13217");
}

std::string Upload(PackageStore& store, const std::string& bytes, const std::string& commandLine,
                   StoredPackage& stored) {
  UploadRequest request;
  request.kind = PackageKind::kProgram;
  request.fileName = "setup.exe";
  request.commandLine = commandLine;
  std::string id, file;
  EXPECT_EQ(store.BeginUpload(request, id, file), "");
  std::ofstream(file, std::ios::binary) << bytes;
  return store.FinishUpload(id, request, stored);
}

// A stored entry name is sent with every install of the package: one that
// cannot travel is refused at the upload.
TEST(ConsolePackages, ContainerEntryNameMustBeSendable) {
  PackageStore store(Fresh("console_entry_name"));
  UploadRequest request;
  request.kind = PackageKind::kContainer;
  request.fileName = "setup.bin";
  std::string id, file;
  for (const std::string entry : {"Tools'\nDIAG:PROD:GRO 'INJECTED-LF", "Tools\r", "\x1b[2J"}) {
    request.entry = entry;
    EXPECT_EQ(store.BeginUpload(request, id, file),
              "the entry name must not hold a line end or another control character")
        << entry;
  }
  request.entry = "Tools 'it''s' \"2\"";
  EXPECT_EQ(store.BeginUpload(request, id, file), "");
}

TEST(ConsolePackages, TheSameBytesUploadedAgainAreTheSamePackage) {
  const std::string dir = Fresh("console_same_package");
  PackageStore store(dir);
  StoredPackage first, again, otherCommand, otherBytes;
  ASSERT_EQ(Upload(store, "MZ program", "/S", first), "");
  ASSERT_EQ(Upload(store, "MZ program", "/S", again), "");
  EXPECT_EQ(again.id, first.id);
  ASSERT_EQ(Upload(store, "MZ program", "/quiet", otherCommand), "");
  ASSERT_EQ(Upload(store, "MZ program 2", "/S", otherBytes), "");
  EXPECT_NE(otherCommand.id, first.id);
  EXPECT_NE(otherBytes.id, first.id);
  EXPECT_EQ(store.List().size(), 3u);
  // Also after a restart, and the dropped upload left no folder behind.
  PackageStore reopened(dir);
  StoredPackage afterRestart;
  ASSERT_EQ(Upload(reopened, "MZ program", "/S", afterRestart), "");
  EXPECT_EQ(afterRestart.id, first.id);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(fs::path(dir) / "packages"), fs::directory_iterator()),
      3);
}

// Uploads a description and its data file, then the signature if any.
std::string UploadSigned(PackageStore& store, const std::string& signature, StoredPackage& stored) {
  // One description file (a new one would carry an identifier of its own).
  static const std::string written = [] {
    CPackageDescription description;
    description.Name = description.FileName = "setup.sh";
    description.PackageType = CPackageDescription::kTypeExecutable;
    const std::string path = testing::TempDir() + "/console_signed.mki";
    EXPECT_TRUE(description.WriteFile(path));
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  UploadRequest request;
  request.kind = PackageKind::kDescription;
  std::string id, file;
  EXPECT_EQ(store.BeginUpload(request, id, file), "");
  std::ofstream(file, std::ios::binary) << written;
  if (std::string error = store.FinishUpload(id, request, stored); !error.empty()) return error;
  EXPECT_EQ(store.BeginData(stored.id, file), "");
  std::ofstream(file, std::ios::binary) << "#!/bin/sh\n";
  if (std::string error = store.FinishData(stored.id, stored); !error.empty()) return error;
  if (signature.empty()) return "";
  EXPECT_EQ(store.BeginSignature(stored.id, file), "");
  std::ofstream(file, std::ios::binary) << signature;
  return store.FinishSignature(stored.id, stored);
}

TEST(ConsolePackages, ADifferentSignatureMakesAnotherPackage) {
  PackageStore store(Fresh("console_signed_package"));
  StoredPackage good, again, other, unsigned_;
  ASSERT_EQ(UploadSigned(store, "good signature", good), "");
  ASSERT_EQ(UploadSigned(store, "good signature", again), "");
  EXPECT_EQ(again.id, good.id);
  ASSERT_EQ(UploadSigned(store, "another signature", other), "");
  EXPECT_NE(other.id, good.id);
  ASSERT_EQ(UploadSigned(store, "", unsigned_), "");
  EXPECT_NE(unsigned_.id, good.id);
  EXPECT_FALSE(unsigned_.hasSignature);
  // Each kept its own signature: none was replaced by a later upload's.
  std::vector<vornctl::console::Package> loaded(2);
  ASSERT_EQ(store.Load(good.id, loaded[0]), "");
  ASSERT_EQ(store.Load(other.id, loaded[1]), "");
  ASSERT_TRUE(loaded[0].signatureFile && loaded[1].signatureFile);
  std::ifstream first(*loaded[0].signatureFile), second(*loaded[1].signatureFile);
  std::string a, b;
  std::getline(first, a);
  std::getline(second, b);
  EXPECT_EQ(a, "good signature");
  EXPECT_EQ(b, "another signature");
  EXPECT_EQ(store.List().size(), 3u);
}

// Fails on servers whose address ends in "3"; the others succeed, the one
// ending in "4" needs a reboot, and contact with the one ending in "5" is lost.
CInstallOutcome FakeInstall(const ServerLink& link, const std::string&,
                            const vornctl::console::Package&,
                            const InstallProgressCallback& progress) {
  CInstallProgress report;
  report.percent = 50;
  progress(report);
  CInstallOutcome outcome;
  const char last = link.address.back();
  outcome.result = last == '3'   ? CInstallOutcome::kFailed
                   : last == '4' ? CInstallOutcome::kRebootRequired
                   : last == '5' ? CInstallOutcome::kLostContact
                                 : CInstallOutcome::kInstalled;
  outcome.hostName = "host-" + link.address;
  return outcome;
}

TEST(ConsoleJobs, SummaryCountsAndARetryOfJustTheFailedTargets) {
  const std::string dir = Fresh("console_jobs");
  Fleet fleet(Quiet());
  for (const char* id : {"198.51.100.1", "198.51.100.3", "198.51.100.4", "198.51.100.5"}) {
    fleet.Insert(Server(id, "address", ""));
  }
  PackageStore store(dir + "/store");
  StoredPackage package;
  ASSERT_EQ(Upload(store, "MZ", "", package), "");
  History history(dir + "/history.jsonl");
  EventBus events;
  Jobs jobs(fleet, store, history, events, FakeInstall);

  JobRequest request;
  request.package = package.id;
  request.device = "1234.5678.02";
  request.servers = {"198.51.100.1", "198.51.100.3", "198.51.100.4", "198.51.100.5"};
  std::string first;
  ASSERT_EQ(jobs.Start(request, first), "");
  jobs.Wait();
  bool found = false;
  const nlohmann::json done = jobs.Get(first, found);
  ASSERT_TRUE(found);
  EXPECT_EQ(done["summary"]["succeeded"], 1);
  EXPECT_EQ(done["summary"]["failed"], 1);
  EXPECT_EQ(done["summary"]["rebootRequired"], 1);
  // Lost contact is a state of its own, and no failure to retry blindly.
  EXPECT_EQ(done["summary"]["lostContact"], 1);
  EXPECT_EQ(done["targets"][3]["state"], "lost contact");
  EXPECT_EQ(done["summary"]["cancelled"], 0);
  EXPECT_EQ(history.All().back()["summary"], done["summary"]);

  std::string retry;
  ASSERT_EQ(jobs.Retry(first, "ana", "198.51.100.200", retry), "");
  jobs.Wait();
  const nlohmann::json again = jobs.Get(retry, found);
  ASSERT_EQ(again["targets"].size(), 1u);
  EXPECT_EQ(again["targets"][0]["server"], "198.51.100.3");
  EXPECT_EQ(again["retryOf"], first);
  EXPECT_EQ(again["user"], "ana");
  // Both ended: retried from the first one's record in the history.
  EXPECT_EQ(history.All().back()["retryOf"], first);
  EXPECT_EQ(history.All().back()["summary"]["failed"], 1);
  // The retry failed again; a job without failures has nothing to retry.
  request.servers = {"198.51.100.1"};
  std::string clean, none;
  ASSERT_EQ(jobs.Start(request, clean), "");
  jobs.Wait();
  EXPECT_NE(jobs.Retry(clean, "", "", none), "");
  EXPECT_EQ(none, "");
  std::size_t cancelled = 9;
  EXPECT_EQ(jobs.CancelWaiting(clean, cancelled), "");
  EXPECT_EQ(cancelled, 0u);  // every target had started
}

}  // namespace
