#pragma once
// Installation runs: one package on chosen targets, a bounded number at a
// time, each target's progress published as it changes. A target not yet
// started can be cancelled. A scan from a server runs the same way, as a
// job of its own. All jobs together run a bounded number of targets (and
// scans) at once: a job starts with as many threads as are free, up to its
// own `parallel`, and waits, queued, while none is; a bounded number of jobs
// may wait. Every run goes into the history when it ends and then leaves
// memory: its record, its thread and its targets are gone; Get answers for
// it from the history.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/console/event_bus.h"
#include "tools/console/fleet.h"
#include "tools/console/history.h"
#include "tools/console/package_store.h"
#include "tools/console/target_installer.h"

namespace vornctl::console {

// Targets of one job at once.
inline constexpr unsigned kMostParallel = 64;
// Targets and scans of all jobs at once: each takes a thread.
inline constexpr std::size_t kMostJobThreads = 64;
// Jobs that wait for a thread.
inline constexpr std::size_t kMostQueuedJobs = 64;
// Start's and StartScan's answer when that many jobs wait already.
inline constexpr const char* kJobQueueFull =
    "64 jobs already wait for the ones running to end; start this one when some have ended";

struct JobRequest {
  std::string package;
  std::string device;
  std::vector<std::string> servers;
  unsigned parallel = 4;
  std::string user;     // who, as the page names them
  std::string remote;   // the address the request came from
  std::string retryOf;  // the job whose failed targets this one tries again
};

struct TargetProgress {
  std::string server;
  std::string hostName;  // as the server names itself, once it has been reached
  std::string device;
  std::string serialNumber;
  // waiting, running, succeeded, delivered, failed, unreachable,
  // reboot required, cancelled, not followed
  std::string state = "waiting";
  // The phase: connecting, sending, installing, or running (a program that
  // reports no figure: its percent stays 0)
  std::string step;
  int percent = 0;  // of the phase; never lower than before within it
  std::string text;
  std::string hint;
  int socketError = 0;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  // How the installation ended, once it has: its JSON carries the table's
  // word and booleans (client/install_outcome.h).
  std::optional<CInstallOutcome::Result> outcome;
};

class Jobs {
 public:
  Jobs(Fleet& fleet, PackageStore& packages, History& history, EventBus& events,
       TargetInstaller installer = InstallOnServer);
  ~Jobs();

  // The new job's id, or an error text (with id empty): kJobQueueFull when
  // too many jobs wait already.
  std::string Start(const JobRequest& request, std::string& id);
  // Why the request cannot start: the servers among its targets that are
  // known not to have its device, by name. Empty when none is; a server
  // never reached is not known either way and is tried.
  std::string MissingDevice(const JobRequest& request) const;
  // Scans the networks of a server for others; its start and its end are
  // published as "scan" events (the end with the number found).
  std::string StartScan(const std::string& server, const std::string& user,
                        const std::string& remote, std::string& id);
  // An error text, or empty when the target will not be started.
  std::string Cancel(const std::string& job, std::size_t target);
  // Stops following a running target: the console gives up on it (it ends
  // as "not followed"); what the server already runs goes on. An error
  // text, or empty.
  std::string StopFollowing(const std::string& job, std::size_t target);
  // Cancels every target of the job not yet started; how many, or an error.
  std::string CancelWaiting(const std::string& job, std::size_t& cancelled);
  // A new job of the same package on the job's failed targets only (the
  // job must have ended); its id, or an error text with id empty.
  std::string Retry(const std::string& job, const std::string& user, const std::string& remote,
                    std::string& id);
  // Reboots each target of the job that reported "reboot required"; per
  // target: the server and empty, or why it failed. An error text when there
  // is no such job.
  std::string RebootNeeded(const std::string& job, const std::string& user,
                           const std::string& remote,
                           std::vector<std::pair<std::string, std::string>>& results);
  // Reboots the server's computer; recorded in the history. Empty, or why it failed.
  std::string Reboot(const std::string& server, const std::string& device, const std::string& user,
                     const std::string& remote);

  // The jobs that run now, newest first; with `installsOnly`, no scans.
  nlohmann::json List(bool installsOnly = false) const;
  // A running job, or a finished one's record in the history.
  nlohmann::json Get(const std::string& id, bool& found) const;
  // Waits for every running job to end (tests, shutdown).
  void Wait();
  // No target or scan starts any more, running installations are asked to
  // give up; waits up to `patience` for the jobs to end. False when some
  // still run (the destructor waits for them).
  bool Stop(std::chrono::milliseconds patience);
  // Jobs whose thread has not ended yet (tests).
  std::size_t Threads() const;
  // Jobs that wait for a thread (tests).
  std::size_t Queued() const;

 private:
  struct Job;
  void Run(std::shared_ptr<Job> job);
  void RunScan(std::shared_ptr<Job> job);
  void Finish(std::shared_ptr<Job> job, nlohmann::json record);
  std::string Launch(std::shared_ptr<Job> job, void (Jobs::*run)(std::shared_ptr<Job>));
  // mutex_ held: the job's thread starts with its share of the free threads.
  void StartLocked(const std::shared_ptr<Job>& job);
  // A queued job none of whose targets waits any more ends now.
  void EndIfNothingWaits(const std::shared_ptr<Job>& job);
  void JoinEnded();
  bool Stopping() const;
  void Publish(const Job& job, std::size_t index);
  nlohmann::json JobJson(const Job& job) const;

  Fleet& fleet_;
  PackageStore& packages_;
  History& history_;
  EventBus& events_;
  TargetInstaller installer_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;  // running
  std::map<std::string, std::thread> threads_;        // running, or ended and not yet joined
  std::vector<std::string> endedThreads_;
  std::deque<std::shared_ptr<Job>> queue_;  // waiting for a thread, oldest first
  std::size_t busyThreads_ = 0;             // taken by running jobs, at most kMostJobThreads
  bool stopping_ = false;
  std::uint64_t started_ = 0;  // jobs started, for their order
};

// The job's targets counted: an installation that succeeded as succeeded,
// or as rebootRequired while the restart it needs is not under way (its
// JSON's succeeded, rebootRequired and rebooted tell); every other target
// by state: failed (unreachable included), lostContact, cancelled,
// notFollowed, waiting, running, and succeeded for a delivered package or
// a requested reboot in records without those fields.
nlohmann::json JobSummary(const nlohmann::json& targets);

}  // namespace vornctl::console
