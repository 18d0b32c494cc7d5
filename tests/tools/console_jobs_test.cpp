// The console's jobs as types: the one table from a failure's kind to an
// HTTP status, the job record read back from its JSON, the pool the jobs
// run on, and a stop while installations, a scan and a reboot wait on
// servers that never answer.
#include <gtest/gtest.h>

// Boost 1.74's asio uses std::exchange without including <utility> itself.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
// clang-format on
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/tools/console_results.h"
#include "tools/console/jobs.h"
#include "tools/console/outcome.h"
#include "tools/console/task_pool.h"

// Named: the folder's tests are compiled as one, and the others have
// helpers of the same names.
namespace console_jobs_tests {
namespace {

using namespace vornctl::console;
namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ConsoleJobs, EachKindOfFailureHasOneStatus) {
  const struct {
    Failure failure;
    int status;
  } cases[] = {
      {NotFound("no job j1"), 404},        {Conflict("the target has already started"), 409},
      {Refused("no targets chosen"), 400}, {Unavailable(kConsoleStopping), 503},
      {Unavailable(kJobQueueFull), 503},   {PeerFailed("the server did not answer"), 502},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpStatus(c.failure.kind), c.status) << c.failure.text;
    const Result<std::string> failed = c.failure;
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.Text(), c.failure.text);
  }
  const Result<std::string> ok = std::string("j1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "j1");
  EXPECT_EQ(ok.Text(), "");
}

JobRecord Install() {
  JobRecord job;
  job.id = "j0123456789ab";
  job.retryOf = "jfedcba987654";
  job.package = "p0123456789abcdef";
  job.packageName = "setup.exe";
  job.device = "1234.5678.02";
  job.parallel = 7;
  job.user = "ana";
  job.remote = "198.51.100.200";
  job.started = 1700000000;
  job.ended = 1700000100;
  job.finished = true;
  TargetProgress done;
  done.server = "198.51.100.1:13217";
  done.hostName = "lab-pc-1";
  done.device = job.device;
  done.serialNumber = "SN 4711";
  done.state = "reboot required";
  done.step = "installing";
  done.percent = 100;
  done.text = "installed; restart to finish";
  done.started = 1700000001;
  done.ended = 1700000090;
  TargetProgress failed = done;
  failed.server = "198.51.100.2:13217";
  failed.state = "unreachable";
  failed.step = "connecting";
  failed.percent = 0;
  failed.hint = "is the service running there?";
  failed.socketError = 10061;
  job.targets = {done, failed};
  return job;
}

// What the history keeps reads back as the same record, and writes out the
// same JSON again; a field another version wrote stays.
TEST(ConsoleJobs, AJobRecordReadsBackFromItsJson) {
  JobRecord scan;
  scan.id = "j00000000scan";
  scan.kind = "scan";
  scan.server = "198.51.100.9:13217";
  scan.finished = true;
  scan.targets.resize(1);
  scan.targets[0].state = "failed";
  scan.error = "the console stopped";
  JobRecord found = scan;
  found.error.clear();
  found.found = 3;
  JobRecord reboot;
  reboot.kind = "reboot";
  reboot.id = "r0123456789ab";
  reboot.targets.resize(1);
  reboot.targets[0].server = "198.51.100.3:13217";
  reboot.targets[0].device = "1234.5678.02";
  reboot.targets[0].state = "reboot requested";
  JobRecord later = Install();
  later.extra["approvedBy"] = "ben";

  for (const JobRecord& job : {Install(), scan, found, reboot, later}) {
    const nlohmann::json json = job.ToJson();
    const std::optional<JobRecord> read = JobRecord::FromJson(json);
    ASSERT_TRUE(read) << json;
    EXPECT_EQ(read->ToJson(), json);
    // Through the text the history holds.
    EXPECT_EQ(JobRecord::FromJson(nlohmann::json::parse(json.dump()))->ToJson(), json);
  }
  const nlohmann::json install = Install().ToJson();
  EXPECT_EQ(install["summary"]["rebootRequired"], 1);
  EXPECT_EQ(install["summary"]["failed"], 1);
  EXPECT_EQ(install["targets"][1]["socketError"], 10061);
  EXPECT_TRUE(install["targets"][0]["socketError"].is_null());
  EXPECT_EQ(later.ToJson()["approvedBy"], "ben");
  // A reboot's target tells only the answer.
  EXPECT_EQ(reboot.ToJson()["targets"][0].size(), 4u);
  EXPECT_FALSE(reboot.ToJson().contains("summary"));
}

TEST(ConsoleJobs, ARecordWithAFieldOfAnotherTypeIsNotRead) {
  const nlohmann::json good = Install().ToJson();
  const struct {
    const char* pointer;
    nlohmann::json value;
  } cases[] = {
      {"/package", 5},
      {"/finished", "yes"},
      {"/parallel", 0},
      {"/parallel", 65},
      {"/parallel", 1e40},
      {"/parallel", 2.5},
      {"/started", "today"},
      {"/targets", "all"},
      {"/targets/0", "198.51.100.1"},
      {"/targets/0/state", nullptr},
      {"/targets/1/percent", 1e12},
      {"/targets/1/socketError", "refused"},
      {"/found", -1},
  };
  for (const auto& c : cases) {
    nlohmann::json bad = good;
    bad[nlohmann::json::json_pointer(c.pointer)] = c.value;
    EXPECT_FALSE(JobRecord::FromJson(bad)) << c.pointer << " = " << c.value;
  }
  EXPECT_FALSE(JobRecord::FromJson(nlohmann::json::array()));
  // Fields left out take their defaults: older records read.
  const std::optional<JobRecord> bare = JobRecord::FromJson({{"id", "j1"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->kind, "install");
  EXPECT_EQ(bare->parallel, 4u);
}

// Tasks past the workers wait; a stop drops those and joins the rest.
TEST(ConsoleJobs, APoolStopDropsWaitingTasksAndJoinsItsWorkers) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TaskPool pool(2);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Post([&ran, released] {
      released.wait();
      ++ran;
    }));
  }
  const auto until = std::chrono::steady_clock::now() + seconds(10);
  while (pool.Running() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(pool.Running(), 2u);
  EXPECT_EQ(pool.Waiting(), 3u);
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(50));
    release.set_value();
  });
  EXPECT_EQ(pool.Stop(), 3u);
  releaser.join();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(pool.Running(), 0u);
  EXPECT_FALSE(pool.Post([] {}));
}

std::string Fresh(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// Runs `work` and fails the whole program when it does not end in time: a
// stop that hangs must not hang the suite with it.
template <typename Work>
auto Within(seconds limit, const char* what, Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  if (result.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAIL: %s did not end within %lld s\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  return result.get();
}

// Servers that take the connection (the kernel's backlog does) and never
// say a word: an installation waits its whole answer time on them, and a
// stop that only asked it to give up would wait as long.
TEST(ConsoleJobs, AStopCutsWhatWaitsOnSilentServersAndJoinsEveryTask) {
  net::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> silent;
  FleetOptions options;
  options.discover = false;
  options.refreshSeconds = 0;
  Fleet fleet(options);
  std::vector<std::string> servers;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(
        std::make_unique<tcp::acceptor>(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)));
    servers.push_back("127.0.0.1:" + std::to_string(silent.back()->local_endpoint().port()));
    ASSERT_EQ(fleet.AddAddress(servers.back()).Text(), "");
  }
  const std::string dir = Fresh("console_stop_cuts");
  PackageStore store(dir + "/store");
  UploadRequest upload;
  upload.fileName = "setup.exe";
  std::string id, file;
  ASSERT_EQ(store.BeginUpload(upload, id, file).Text(), "");
  std::ofstream(file, std::ios::binary) << "MZ";
  StoredPackage package;
  ASSERT_EQ(Into(store.FinishUpload(id, upload), package), "");
  History history(dir + "/history.jsonl");
  EventBus events;
  Jobs jobs(fleet, store, history, events);

  JobRequest request;
  request.package = package.id;
  request.device = "d";
  request.servers = {servers[0], servers[1], servers[2], servers[3]};
  request.parallel = 3;  // the fourth waits for a task
  std::string install, scan;
  ASSERT_EQ(Into(jobs.Start(request), install), "");
  ASSERT_EQ(Into(jobs.StartScan(servers[4], "ana", "198.51.100.200"), scan), "");
  auto reboot = std::async(std::launch::async,
                           [&] { return jobs.Reboot(servers[5], "d", "ana", "198.51.100.200"); });
  // All of them wait on their servers.
  const auto until = std::chrono::steady_clock::now() + seconds(10);
  bool found = false;
  for (;;) {
    const nlohmann::json job = JobJson(jobs, install, found);
    int running = 0;
    for (const nlohmann::json& t : job["targets"]) running += t["state"] == "running";
    if (running == 3 && jobs.Threads() == 4) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << job;
    std::this_thread::sleep_for(milliseconds(10));
  }
  std::this_thread::sleep_for(milliseconds(200));  // the reboot's connection is open

  // Far less than the 30 s an installation waits for an answer.
  EXPECT_TRUE(Within(seconds(20), "the stop", [&] { return jobs.Stop(seconds(10)); }));
  EXPECT_EQ(jobs.Threads(), 0u);
  EXPECT_TRUE(jobs.List().empty());
  const Result<> rebooted = Within(seconds(20), "the reboot", [&] { return reboot.get(); });
  ASSERT_FALSE(rebooted);
  EXPECT_EQ(HttpStatus(rebooted.Kind()), 502);

  const nlohmann::json record = JobJson(jobs, install, found);
  ASSERT_TRUE(found);
  EXPECT_TRUE(record["finished"].get<bool>());
  EXPECT_EQ(record["summary"]["failed"], 3) << record;
  EXPECT_EQ(record["summary"]["cancelled"], 1) << record;
  EXPECT_EQ(record["targets"][3]["text"], "the console stopped");
  const nlohmann::json scanned = JobJson(jobs, scan, found);
  ASSERT_TRUE(found);
  EXPECT_EQ(scanned["targets"][0]["state"], "failed") << scanned;
  // Nothing starts after the stop, and says why with the status of a
  // console that is there but cannot take it.
  const Result<std::string> after = jobs.Start(request);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.Text(), kConsoleStopping);
  EXPECT_EQ(HttpStatus(after.Kind()), 503);
  EXPECT_EQ(HttpStatus(jobs.StartScan(servers[4], "", "").Kind()), 503);
}

}  // namespace
}  // namespace console_jobs_tests
