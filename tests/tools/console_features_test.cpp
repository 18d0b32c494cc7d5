/*
 * Tests the console's fleet list, package store and job runner without any network. Servers are
 * built as ServerEntry rows and inserted directly. Packages go into a freshly emptied temporary
 * folder through the two-step Begin…/Finish… calls. Jobs run against FakeInstall or an inline
 * installer in place of a real server. Each job test builds the same chain of Fleet, PackageStore,
 * History and EventBus, hands it to Jobs, starts a job and calls Wait before reading the job's
 * JSON, its published events or the history. FakeInstall picks each target's outcome from the last
 * character of its address, so the expected counts follow from the addresses chosen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/peer_json.h"
#include "tests/tools/console_results.h"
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

// Turns discovery off and sets a zero refresh interval; the tests expect the fleet to hold only
// the rows they insert or add.
FleetOptions Quiet() {
  FleetOptions options;
  options.discover = false;
  options.refreshSeconds = 0;
  return options;
}

// Empties the folder first, so packages or history left by an earlier run cannot change counts
// such as List().size().
std::string Fresh(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// Refused inputs must each name themselves as not a server address. Accepted ones cover a bare
// IPv4 address, a host with a port, a dotted name and a bracketed IPv6 address with a port.
TEST(ConsoleFleet, AddServerSaysWhyAnAddressIsRefused) {
  Fleet fleet(Quiet());
  // The refused cases are a space and '!', the empty string, a port above 65535, a leading hyphen,
  // an empty label, a slash, and non-hex IPv6 text.
  for (const char* bad : {"not a host!", "", "host:99999", "-lab", "lab..pc", "a/b", "[zz]:1"}) {
    const std::string error = fleet.AddAddress(bad).Text();
    EXPECT_NE(error.find("is not a server address"), std::string::npos) << bad << ": " << error;
  }
  for (const char* good :
       {"198.51.100.7", "lab-pc-3:13217", "lab.example:80", "[2001:db8::1]:13217"}) {
    EXPECT_EQ(fleet.AddAddress(good).Text(), "") << good;
  }
  EXPECT_EQ(fleet.Servers().size(), 4u);
  EXPECT_EQ(fleet.AddAddress("198.51.100.7:13217").Text(), "");  // the same again: still one row
  EXPECT_EQ(fleet.Servers().size(), 4u);
}

// A reachable discovered server is kept, because the next search would bring it back. An
// unreachable discovered row and a row added by hand can be removed.
TEST(ConsoleFleet, OnlyServersThatWouldNotComeBackAreRemoved) {
  Fleet fleet(Quiet());
  ServerEntry gone = Server("198.51.100.4:13217", "discovery", "V4");
  gone.reachable = false;
  fleet.Insert(Server("198.51.100.2:13217", "discovery", "V2"));
  fleet.Insert(gone);
  ASSERT_EQ(fleet.AddAddress("198.51.100.5").Text(), "");
  EXPECT_NE(fleet.Remove("198.51.100.2:13217").Text(), "");  // answers the search: it would return
  EXPECT_EQ(fleet.Remove("198.51.100.4:13217").Text(), "");
  EXPECT_EQ(fleet.Remove("198.51.100.5:13217").Text(), "");
  // The row is already gone, so a second removal of the same id reports an error.
  EXPECT_NE(fleet.Remove("198.51.100.5:13217").Text(), "");
  ASSERT_EQ(fleet.Servers().size(), 1u);
  EXPECT_EQ(fleet.Servers()[0].id, "198.51.100.2:13217");
}

// Writes the bytes to the file path BeginUpload hands back, then finishes the upload. It returns
// Into's error text, which the tests expect to be empty on success, and fills stored with the
// result.
std::string Upload(PackageStore& store, const std::string& bytes, const std::string& commandLine,
                   StoredPackage& stored) {
  UploadRequest request;
  request.kind = PackageKind::kProgram;
  request.fileName = "setup.exe";
  request.commandLine = commandLine;
  std::string id, file;
  EXPECT_EQ(store.BeginUpload(request, id, file).Text(), "");
  // The temporary stream closes at the end of this statement, so the bytes are flushed to disk
  // before FinishUpload reads the file.
  std::ofstream(file, std::ios::binary) << bytes;
  return Into(store.FinishUpload(id, request), stored);
}

// A stored entry name is sent with every install of the package: one that
// cannot travel is refused at the upload.
TEST(ConsolePackages, ContainerEntryNameMustBeSendable) {
  PackageStore store(Fresh("console_entry_name"));
  UploadRequest request;
  request.kind = PackageKind::kContainer;
  request.fileName = "setup.bin";
  std::string id, file;
  // Each name holds a line feed, a carriage return or an escape character.
  for (const std::string entry : {"Tools'\nDIAG:PROD:GRO 'INJECTED-LF", "Tools\r", "\x1b[2J"}) {
    request.entry = entry;
    EXPECT_EQ(store.BeginUpload(request, id, file).Text(),
              "the entry name must not hold a line end or another control character")
        << entry;
  }
  // Quotes and apostrophes are printable, so a name made of them is accepted.
  request.entry = "Tools 'it''s' \"2\"";
  EXPECT_EQ(store.BeginUpload(request, id, file).Text(), "");
}

// A package's identity follows both its bytes and its command line. The same pair gives the same
// id, and changing either gives a new id, leaving three packages here.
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
  // One folder per distinct package under "packages", so three.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(fs::path(dir) / "packages"), fs::directory_iterator()),
      3);
}

// Uploads a description and its data file, then the signature if any.
std::string UploadSigned(PackageStore& store, const std::string& signature, StoredPackage& stored) {
  // One description file (a new one would carry an identifier of its own).
  static const std::string written = [] {
    // Built once in a static, so every call uploads identical description bytes.
    CPackageDescription description;
    description.Name = description.FileName = "setup.sh";
    description.PackageType = CPackageDescription::kTypeExecutable;
    const std::string path = testing::TempDir() + "/console_signed.mki";
    // The description is written to a temporary file and read back as raw bytes for upload.
    EXPECT_TRUE(description.WriteFile(path));
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  UploadRequest request;
  request.kind = PackageKind::kDescription;
  std::string id, file;
  EXPECT_EQ(store.BeginUpload(request, id, file).Text(), "");
  std::ofstream(file, std::ios::binary) << written;
  if (std::string error = Into(store.FinishUpload(id, request), stored); !error.empty())
    return error;
  // The data file is attached to the stored id after the description has been accepted.
  EXPECT_EQ(store.BeginData(stored.id, file).Text(), "");
  std::ofstream(file, std::ios::binary) << "#!/bin/sh\n";
  if (std::string error = Into(store.FinishData(stored.id), stored); !error.empty()) return error;
  // An empty signature stops after the data, which leaves the package unsigned.
  if (signature.empty()) return "";
  EXPECT_EQ(store.BeginSignature(stored.id, file).Text(), "");
  std::ofstream(file, std::ios::binary) << signature;
  return Into(store.FinishSignature(stored.id), stored);
}

// The signature takes part in identity. The same signature gives the same id, another signature or
// none gives a new id, and the store ends with three packages.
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
  ASSERT_EQ(LoadInto(store, good.id, loaded[0]), "");
  ASSERT_EQ(LoadInto(store, other.id, loaded[1]), "");
  ASSERT_TRUE(loaded[0].signatureFile && loaded[1].signatureFile);
  // Only the first line of each package's own signature file is compared.
  std::ifstream first(*loaded[0].signatureFile), second(*loaded[1].signatureFile);
  std::string a, b;
  std::getline(first, a);
  std::getline(second, b);
  EXPECT_EQ(a, "good signature");
  EXPECT_EQ(b, "another signature");
  EXPECT_EQ(store.List().size(), 3u);
}

// Fails on servers whose address ends in "3", does not reach the one
// ending in "5"; the others succeed, the one ending in "4" needs a reboot,
// and contact with the one ending in "6" is lost.
CInstallOutcome FakeInstall(const ServerLink& link, const std::string&,
                            const vornctl::console::Package&,
                            const InstallProgressCallback& progress, FollowControl&) {
  // Reports 50 percent once before returning, so every target passes through a progress report.
  CInstallProgress report;
  report.percent = 50;
  progress(report);
  CInstallOutcome outcome;
  const char last = link.address.back();
  outcome.result = last == '3'   ? CInstallOutcome::kFailed
                   : last == '5' ? CInstallOutcome::kUnreachable
                   : last == '4' ? CInstallOutcome::kRebootRequired
                   : last == '6' ? CInstallOutcome::kLostContact
                                 : CInstallOutcome::kInstalled;
  outcome.hostName = "host-" + link.address;
  return outcome;
}

// An ended installation counts as its outcome's fields say; a target
// without them (running, cancelled, a reboot's record, or a record of an
// earlier version) by its state.
TEST(ConsoleJobs, SummaryCountsOutcomesByTheirFieldsAndTheRestByState) {
  // Pairs a target's JSON with the one summary key it must be counted under; nullptr means it is
  // counted nowhere.
  struct Row {
    nlohmann::json target;
    const char* counted;
  };
  // Merges the fields OutcomeFields produces for result into a target with the given state.
  const auto ended = [](const char* state, CInstallOutcome::Result result) {
    nlohmann::json target = {{"state", state}};
    target.update(OutcomeFields(result));
    return target;
  };
  for (const Row& row : {
           Row{ended("succeeded", CInstallOutcome::kInstalled), "succeeded"},
           Row{ended("delivered", CInstallOutcome::kDelivered), "succeeded"},
           Row{ended("reboot required", CInstallOutcome::kRebootRequired), "rebootRequired"},
           // The restart is under way: nobody has to ask for it.
           Row{ended("succeeded", CInstallOutcome::kRebooting), "succeeded"},
           Row{ended("failed", CInstallOutcome::kFailed), "failed"},
           Row{ended("failed", CInstallOutcome::kTimedOut), "failed"},
           Row{ended("unreachable", CInstallOutcome::kUnreachable), "failed"},
           Row{ended("lost contact", CInstallOutcome::kLostContact), "lostContact"},
           Row{ended("not followed", CInstallOutcome::kAborted), "notFollowed"},
           Row{{{"state", "succeeded"}}, "succeeded"},
           Row{{{"state", "delivered"}}, "succeeded"},
           Row{{{"state", "reboot requested"}}, "succeeded"},
           Row{{{"state", "reboot required"}}, "rebootRequired"},
           Row{{{"state", "unreachable"}}, "failed"},
           Row{{{"state", "lost contact"}}, "lostContact"},
           Row{{{"state", "cancelled"}}, "cancelled"},
           Row{{{"state", "running"}}, "running"},
           Row{{{"state", "waiting"}}, "waiting"},
           Row{{{"state", "reboot required"}, {"succeeded", "yes"}}, "rebootRequired"},
           Row{{{"state", "odd"}}, nullptr},
           Row{nlohmann::json("not a target"), nullptr},
       }) {
    SCOPED_TRACE(row.target.dump());
    const nlohmann::json summary = JobSummary(nlohmann::json::array({row.target}));
    int total = 0;
    // Summing every count checks that the target is counted exactly once, or not at all for an
    // unknown state or a value that is not an object.
    for (const auto& [key, count] : summary.items()) total += count.get<int>();
    EXPECT_EQ(total, row.counted != nullptr ? 1 : 0) << summary.dump();
    if (row.counted != nullptr) {
      EXPECT_EQ(summary[row.counted], 1) << summary.dump();
    }
  }
}

// With FakeInstall the five targets end as follows: .1 installed, .3 failed, .4 needing a reboot,
// .5 unreachable, and .6 with contact lost.
TEST(ConsoleJobs, SummaryCountsAndARetryOfJustTheFailedTargets) {
  const std::string dir = Fresh("console_jobs");
  Fleet fleet(Quiet());
  for (const char* id : {"198.51.100.1", "198.51.100.3", "198.51.100.4", "198.51.100.6"}) {
    fleet.Insert(Server(id, "address", ""));
  }
  // Unreachable with a lastSeen and a problem text. That text shows up in this target's entry when
  // the job is launched.
  ServerEntry gone = Server("198.51.100.5", "address", "");
  gone.reachable = false;
  gone.lastSeen = 1;
  gone.problem = "no route to 198.51.100.5";
  fleet.Insert(gone);
  PackageStore store(dir + "/store");
  StoredPackage package;
  ASSERT_EQ(Upload(store, "MZ", "", package), "");
  History history(dir + "/history.jsonl");
  EventBus events;
  Jobs jobs(fleet, store, history, events, FakeInstall);

  JobRequest request;
  request.package = package.id;
  request.device = "1234.5678.02";
  // Targets keep this order in the job's JSON, so index 1 is .3, index 2 is .4, index 3 is .5 and
  // index 4 is .6.
  request.servers = {"198.51.100.1", "198.51.100.3", "198.51.100.4", "198.51.100.5",
                     "198.51.100.6"};
  std::string first;
  ASSERT_EQ(Into(jobs.Start(request), first), "");
  // Waits for the job to end, so JobJson reads final states and the history already holds the
  // record.
  jobs.Wait();
  bool found = false;
  const nlohmann::json done = JobJson(jobs, first, found);
  ASSERT_TRUE(found);
  // A server unreachable at the start is listed as such from the start,
  // tried, and when it still does not answer says so and counts as a failure.
  std::uint64_t from = 0;
  bool lost = false;
  const std::vector<Event> published = events.Read(from, std::chrono::milliseconds(0), lost);
  ASSERT_FALSE(published.empty());
  ASSERT_EQ(published[0].name, "job");
  const nlohmann::json launched = nlohmann::json::parse(published[0].data);
  EXPECT_EQ(launched["targets"][3]["text"],
            "unreachable when the job started: no route to 198.51.100.5");
  EXPECT_EQ(launched["targets"][0]["text"], "");
  EXPECT_EQ(done["targets"][3]["state"], "unreachable");
  // Each ended target carries the outcome as every tool words it.
  EXPECT_EQ(done["targets"][2]["result"], "reboot required");
  EXPECT_EQ(done["targets"][2]["succeeded"], true);
  EXPECT_EQ(done["targets"][2]["rebootRequired"], true);
  EXPECT_EQ(done["targets"][2]["rebooted"], false);
  EXPECT_EQ(done["targets"][1]["result"], "failed");
  EXPECT_EQ(done["targets"][1]["succeeded"], false);
  // From the mapping above, succeeded is 1 (.1) and failed is 2 (.3 and the unreachable .5).
  // Reboot and lost contact take one each, and the five add up to five.
  EXPECT_EQ(done["summary"]["succeeded"], 1);
  EXPECT_EQ(done["summary"]["failed"], 2);
  EXPECT_EQ(done["summary"]["rebootRequired"], 1);
  // Lost contact is a state of its own, and no failure to retry blindly.
  EXPECT_EQ(done["summary"]["lostContact"], 1);
  EXPECT_EQ(done["targets"][4]["state"], "lost contact");
  EXPECT_EQ(done["summary"]["cancelled"], 0);
  EXPECT_EQ(history.All().back()["summary"], done["summary"]);

  std::string retry;
  // Retries only the failed targets, .3 and .5; the reboot and lost-contact targets are left out.
  // The retry is recorded with user "ana".
  ASSERT_EQ(Into(jobs.Retry(first, "ana", "198.51.100.200"), retry), "");
  jobs.Wait();
  const nlohmann::json again = JobJson(jobs, retry, found);
  ASSERT_EQ(again["targets"].size(), 2u);
  EXPECT_EQ(again["targets"][0]["server"], "198.51.100.3");
  EXPECT_EQ(again["targets"][1]["server"], "198.51.100.5");
  EXPECT_EQ(again["retryOf"], first);
  EXPECT_EQ(again["user"], "ana");
  // Both ended: retried from the first one's record in the history.
  EXPECT_EQ(history.All().back()["retryOf"], first);
  // FakeInstall's outcome depends only on the address, so both targets fail the same way again.
  EXPECT_EQ(history.All().back()["summary"]["failed"], 2);
  // The retry failed again; a job without failures has nothing to retry.
  request.servers = {"198.51.100.1"};
  std::string clean, none;
  ASSERT_EQ(Into(jobs.Start(request), clean), "");
  jobs.Wait();
  // With nothing to retry, Retry returns an error and leaves the id empty.
  EXPECT_NE(Into(jobs.Retry(clean, "", ""), none), "");
  EXPECT_EQ(none, "");
  // A non-zero starting value shows that CancelWaiting really writes the count of zero.
  std::size_t cancelled = 9;
  EXPECT_EQ(Into(jobs.CancelWaiting(clean), cancelled), "");
  EXPECT_EQ(cancelled, 0u);  // every target had started
}

// The console knows the devices of the servers it has reached: a job for
// a device that some selected server is known not to have is refused
// before anything is sent, naming those servers.
TEST(ConsoleJobs, ADeviceMissingOnASelectedServerIsRefusedByName) {
  const std::string dir = Fresh("console_missing_device");
  Fleet fleet(Quiet());
  // In the cases, .7 has never been reached, so its unknown devices block nothing. In the third
  // case .2 holds another device and .6 holds none, giving "2 of the 3". A device no server has is
  // reported against any selected server.
  fleet.Insert(Server("198.51.100.1", "address", ""));  // has 1234.5678.02
  ServerEntry other = Server("198.51.100.2", "address", "");
  other.devices = {{"9999.0000.01", "9999.0000.01", "100099", "", ""}};
  fleet.Insert(other);
  ServerEntry empty = Server("198.51.100.6", "address", "");  // reached, no devices
  empty.devices.clear();
  // A non-zero lastSeen marks the server as reached, so its empty device list counts as known to
  // lack the device, unlike the never-reached .7.
  empty.lastSeen = 1;
  fleet.Insert(empty);
  ServerEntry unknown = Server("198.51.100.7", "address", "");  // never reached
  unknown.devices.clear();
  unknown.reachable = false;
  fleet.Insert(unknown);
  PackageStore store(dir + "/store");
  StoredPackage package;
  ASSERT_EQ(Upload(store, "MZ", "", package), "");
  History history(dir + "/history.jsonl");
  EventBus events;
  Jobs jobs(fleet, store, history, events, FakeInstall);

  const struct {
    std::vector<std::string> servers;
    std::string device;
    std::vector<std::string> named;  // empty: the job starts
  } cases[] = {
      {{"198.51.100.1", "198.51.100.7"}, "1234.5678.02", {}},
      {{"198.51.100.2"}, "9999.0000.01", {}},
      {{"198.51.100.1", "198.51.100.2", "198.51.100.6"},
       "1234.5678.02",
       {"2 of the 3", "host-198.51.100.2 (198.51.100.2)", "host-198.51.100.6"}},
      {{"198.51.100.1", "198.51.100.2"}, "5555", {"any selected server", "host-198.51.100.1"}},
  };
  for (const auto& c : cases) {
    JobRequest request;
    request.package = package.id;
    request.device = c.device;
    request.servers = c.servers;
    // MissingDevice must give exactly the text Start refuses with, so callers can check before
    // starting.
    const std::string why = jobs.MissingDevice(request);
    std::string id;
    const std::string error = Into(jobs.Start(request), id);
    EXPECT_EQ(error, why);
    if (c.named.empty()) {
      EXPECT_EQ(why, "") << c.device;
      EXPECT_NE(id, "");
    } else {
      EXPECT_EQ(id, "");
      for (const std::string& name : c.named) EXPECT_NE(why.find(name), std::string::npos) << why;
    }
  }
  jobs.Wait();
  // Only the two that started were recorded.
  EXPECT_EQ(history.All().size(), 2u);
}

// A running target can be let go: the console stops following it (the
// server's installer cannot be stopped) and the job ends without waiting
// for it. A program's placeholder figure is never shown as progress.
TEST(ConsoleJobs, ARunningTargetIsNoLongerFollowed) {
  // With parallel set to 1, one target runs while the other waits, which lets the test tell a
  // waiting target from a running one.
  const std::string dir = Fresh("console_stop_following");
  Fleet fleet(Quiet());
  fleet.Insert(Server("198.51.100.1", "address", ""));
  fleet.Insert(Server("198.51.100.2", "address", ""));
  PackageStore store(dir + "/store");
  StoredPackage package;
  ASSERT_EQ(Upload(store, "MZ", "", package), "");
  History history(dir + "/history.jsonl");
  EventBus events;
  // Counts installer calls that have begun, so the test can wait for each target in turn.
  std::atomic<int> running{0};
  Jobs jobs(fleet, store, history, events,
            [&](const ServerLink&, const std::string&, const vornctl::console::Package&,
                const InstallProgressCallback& progress, FollowControl& follow) {
              CInstallProgress report;
              report.phase = CInstallProgress::kInstalling;
              report.state = CClientSession::kRun;
              report.percent = 50;
              report.text = "Invoking executable.";
              progress(report);
              ++running;
              // Polls for up to about 5 seconds until the console stops following, then reports
              // the installation as aborted.
              for (int i = 0; i < 1000 && !follow.Stopped(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              CInstallOutcome outcome;
              outcome.result = CInstallOutcome::kAborted;
              return outcome;
            });
  JobRequest request;
  request.package = package.id;
  request.device = "1234.5678.02";
  request.servers = {"198.51.100.1", "198.51.100.2"};
  request.parallel = 1;
  std::string id;
  ASSERT_EQ(Into(jobs.Start(request), id), "");
  // Waits up to about 2 seconds for the first target to start running.
  for (int i = 0; i < 400 && running == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool found = false;
  nlohmann::json job = JobJson(jobs, id, found);
  EXPECT_EQ(job["targets"][0]["step"], "running");
  // The report said 50 percent while running an executable, yet the job shows 0.
  EXPECT_EQ(job["targets"][0]["percent"], 0);
  EXPECT_EQ(job["targets"][0]["text"], "Invoking executable.");
  // Target 1 still waits behind the single running slot, so it is refused, and 7 names no target.
  // Target 0 is running and can be let go.
  EXPECT_NE(jobs.StopFollowing(id, 1).Text(), "");  // still waiting
  EXPECT_NE(jobs.StopFollowing(id, 7).Text(), "");
  EXPECT_EQ(jobs.StopFollowing(id, 0).Text(), "");
  // Once target 0 is let go, its installer returns and target 1 starts, raising running to 2.
  for (int i = 0; i < 400 && running < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(jobs.StopFollowing(id, 1).Text(), "");
  jobs.Wait();
  job = JobJson(jobs, id, found);
  ASSERT_TRUE(found);
  EXPECT_EQ(job["targets"][0]["state"], "not followed");
  EXPECT_NE(job["targets"][0]["text"].get<std::string>().find("goes on"), std::string::npos);
  // Both let-go targets count as not followed, and neither counts as a failure.
  EXPECT_EQ(job["summary"]["notFollowed"], 2);
  EXPECT_EQ(job["summary"]["failed"], 0);
  std::string retry;
  EXPECT_NE(Into(jobs.Retry(id, "", ""), retry), "");  // it may have installed: nothing to retry
}

}  // namespace
