#pragma once
// Installation runs: one package on chosen targets, a bounded number at a
// time, each target's progress published as it changes. A target not yet
// started can be cancelled. A scan from a server runs the same way, as a
// job of its own. All jobs together run a bounded number of targets (and
// scans) at once, as tasks on one pool of threads: a job starts with as
// many tasks as threads are free, up to its own `parallel`, and waits,
// queued, while none is; a bounded number of jobs may wait. Every run goes
// into the history when it ends and then leaves memory: its record and its
// targets are gone; Get answers for it from the history. A stop cancels
// what waits, cuts the connections of what runs and joins the pool.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tools/console/connection_cutter.h"
#include "tools/console/event_bus.h"
#include "tools/console/fleet.h"
#include "tools/console/history.h"
#include "tools/console/job_record.h"
#include "tools/console/outcome.h"
#include "tools/console/package_store.h"
#include "tools/console/target_installer.h"
#include "tools/console/task_pool.h"

namespace vornctl::console {

// Targets and scans of all jobs at once: each takes a thread of the pool.
inline constexpr std::size_t kMostJobThreads = 64;
// Jobs that wait for a thread.
inline constexpr std::size_t kMostQueuedJobs = 64;
// Start's and StartScan's answer when that many jobs wait already.
inline constexpr const char* kJobQueueFull =
    "64 jobs already wait for the ones running to end; start this one when some have ended";
inline constexpr const char* kConsoleStopping = "the console is stopping";

struct JobRequest {
  std::string package;
  std::string device;
  std::vector<std::string> servers;
  unsigned parallel = 4;
  std::string user;     // who, as the page names them
  std::string remote;   // the address the request came from
  std::string retryOf;  // the job whose failed targets this one tries again
};

// Per target: the server, and empty or why its reboot failed.
using RebootResults = std::vector<std::pair<std::string, std::string>>;

class Jobs {
 public:
  Jobs(Fleet& fleet, PackageStore& packages, History& history, EventBus& events,
       TargetInstaller installer = InstallOnServer);
  ~Jobs();

  // The new job's id. Unavailable while the console stops or when too many
  // jobs wait already (kJobQueueFull); a conflict when a target is known
  // not to have the device (MissingDevice); refused otherwise.
  Result<std::string> Start(const JobRequest& request);
  // Why the request cannot start: the servers among its targets that are
  // known not to have its device, by name. Empty when none is; a server
  // never reached is not known either way and is tried.
  std::string MissingDevice(const JobRequest& request) const;
  // Scans the networks of a server for others; its start and its end are
  // published as "scan" events (the end with the number found).
  Result<std::string> StartScan(const std::string& server, const std::string& user,
                                const std::string& remote);
  // Cancels a target not yet started. A job no longer running conflicts.
  Result<> Cancel(const std::string& job, std::size_t target);
  // Stops following a running target: the console gives up on it (it ends
  // as "not followed"); what the server already runs goes on.
  Result<> StopFollowing(const std::string& job, std::size_t target);
  // Cancels every target of the job not yet started; how many.
  Result<std::size_t> CancelWaiting(const std::string& job);
  // A new job of the same package on the job's failed targets only (the
  // job must have ended); its id. Every refusal is a conflict with the
  // job's state, but for the console's being unavailable.
  Result<std::string> Retry(const std::string& job, const std::string& user,
                            const std::string& remote);
  // Reboots each target of the job that reported "reboot required".
  Result<RebootResults> RebootNeeded(const std::string& job, const std::string& user,
                                     const std::string& remote);
  // Reboots the server's computer; recorded in the history.
  Result<> Reboot(const std::string& server, const std::string& device, const std::string& user,
                  const std::string& remote);

  // The jobs that run now, newest first; with `installsOnly`, no scans.
  std::vector<JobRecord> List(bool installsOnly = false) const;
  // A running job, or a finished one's record in the history (a conflict
  // when that record cannot be read).
  Result<JobRecord> Get(const std::string& id) const;
  // Waits for every running job to end (tests).
  void Wait();
  // No target or scan starts any more; the queued jobs end cancelled, the
  // running ones are cancelled and their connections cut. Waits up to
  // `patience` for them to end, then joins the pool. False when some still
  // ran at the end of it (the destructor waits for them).
  bool Stop(std::chrono::milliseconds patience);
  // Tasks of the jobs that run now (tests).
  std::size_t Threads() const;
  // Jobs that wait for a thread (tests).
  std::size_t Queued() const;

 private:
  struct Job;
  // Takes the job's next target until none is left; the last of the job's
  // tasks finishes it.
  void RunTargets(std::shared_ptr<Job> job);
  void RunTarget(Job& job, std::size_t index);
  void RunScan(std::shared_ptr<Job> job);
  void Finish(std::shared_ptr<Job> job, nlohmann::json record);
  Result<std::string> Launch(std::shared_ptr<Job> job);
  // mutex_ held: the job's tasks start with its share of the free threads.
  void StartLocked(const std::shared_ptr<Job>& job);
  // A queued job none of whose targets waits any more ends now.
  void EndIfNothingWaits(const std::shared_ptr<Job>& job);
  bool Stopping() const;
  void Publish(const Job& job, std::size_t index);

  Fleet& fleet_;
  PackageStore& packages_;
  History& history_;
  EventBus& events_;
  TargetInstaller installer_;
  // Scans and reboots: their sessions end at the stop.
  ConnectionCutter cutter_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;  // running or queued
  std::deque<std::shared_ptr<Job>> queue_;            // waiting for a thread, oldest first
  std::size_t busyThreads_ = 0;  // taken by running jobs, at most kMostJobThreads
  bool stopping_ = false;
  std::uint64_t started_ = 0;  // jobs started, for their order
  // Last: its workers end before anything they use.
  TaskPool pool_{kMostJobThreads};
};

}  // namespace vornctl::console
