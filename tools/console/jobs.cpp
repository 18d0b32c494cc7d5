/*
 * Runs installation, scan and reboot jobs, queues those that find no free thread, and answers
 * cancels, retries and lookups. Start and StartScan build a Job and pass it to Launch, which
 * queues it or lets StartLocked post pool tasks. Install tasks share a cursor into the targets and
 * run each through RunTarget; a scan's single task asks the fleet. The last task to end, or a
 * cancel or stop ending a queued job, calls Finish. Finish writes the history, drops the job from
 * jobs_ and starts queued jobs with the freed threads. mutex_ guards jobs_, the queue, the thread
 * count and every record.
 */
#include "tools/console/jobs.h"

#include <algorithm>

#include "client/peer_json.h"
#include "client/progress_words.h"
#include "tools/console/json_number.h"
#include "tools/console/security.h"

namespace vornctl::console {
namespace {

// Start refuses a request naming more servers than this.
constexpr std::size_t kMostTargets = 1000;
// Servers named in a refusal; the rest are counted.
constexpr std::size_t kMostNamed = 10;

bool HasDevice(const ServerEntry& server, const std::string& device) {
  // A device matches by either its id or its material number.
  return std::any_of(server.devices.begin(), server.devices.end(), [&](const DeviceInfo& d) {
    return d.id == device || d.materialNumber == device;
  });
}

// A server whose devices were never read is not known to lack one.
bool DevicesKnown(const ServerEntry& server) {
  // Without either sign the device list may simply be unread, so MissingDevice does not hold such
  // a server against the request.
  return server.lastSeen != 0 || !server.devices.empty();
}

std::string ServerName(const ServerEntry& server) {
  // Each part is cut to 64 characters, so a refusal that names up to kMostNamed servers stays
  // bounded.
  if (server.hostName.empty()) return Bounded(server.id, 64);
  return Bounded(server.hostName, 64) + " (" + Bounded(server.id, 64) + ")";
}

}  // namespace

struct Jobs::Job {
  JobRecord record;  // what the API, the events and the history show
  Package package;
  std::vector<ServerLink> links;
  std::vector<std::unique_ptr<FollowControl>> follows;  // one per target
  // Launch sets this from a counter that only grows, so List can sort the jobs newest first.
  std::uint64_t order = 0;
  bool launched = false;    // has its tasks
  std::size_t threads = 0;  // taken of kMostJobThreads while it runs
  // Advanced only under mutex_, so no two tasks take the same index.
  std::size_t next = 0;     // the next target a task takes
  // The task that brings this to zero finishes the job.
  std::size_t tasks = 0;    // of its tasks, those not yet ended
  bool IsScan() const { return record.kind == "scan"; }
  const char* EventName() const { return IsScan() ? "scan" : "job"; }
  std::string Json() const { return CompactJson(record.ToJson()); }
};

Jobs::Jobs(Fleet& fleet, PackageStore& packages, History& history, EventBus& events,
           TargetInstaller installer)
    : fleet_(fleet),
      packages_(packages),
      history_(history),
      events_(events),
      installer_(std::move(installer)) {}

Jobs::~Jobs() {
  // Waits for every job to end by itself before stopping the pool; nothing is cancelled here, so
  // Stop is what ends running jobs early.
  Wait();
  pool_.Stop();
}

// The checks run in the order a caller sees them matter most: a request
// that names a known package on servers known to lack the device conflicts
// with the fleet before anything else is said about it.
Result<std::string> Jobs::Start(const JobRequest& request) {
  if (Stopping()) return Unavailable(kConsoleStopping);
  // A device id of more than 200 characters is refused like an empty one.
  if (request.device.empty() || request.device.size() > 200) {
    return Refused("a device id is required");
  }
  if (request.servers.empty()) return Refused("no targets chosen");
  auto job = std::make_shared<Job>();
  JobRecord& record = job->record;
  // One look at the store: the package may be deleted at any moment.
  Result<LoadedPackage> loaded = packages_.Load(request.package);
  // MissingDevice runs when the package loaded, or failed for a reason other than not found; an
  // unknown package skips it and is refused below. Example: with a known package and one of three
  // servers lacking the device, the answer is a conflict, even before the target limit is checked.
  if (loaded || loaded.Kind() != FailureKind::kNotFound) {
    if (std::string error = MissingDevice(request); !error.empty()) return Conflict(error);
  }
  if (request.servers.size() > kMostTargets) return Refused("too many targets");
  // The package named in the request is part of the request.
  if (!loaded) return Refused(loaded.Text());
  job->package = std::move(loaded->package);
  const StoredPackage& stored = loaded->entry;
  record.package = request.package;
  // The description's name is used when it has one, else the stored file name.
  record.packageName = stored.description.Name.empty() ? stored.fileName : stored.description.Name;
  record.device = request.device;
  // A requested parallel of 0 becomes 1, and 100 becomes kMostParallel.
  record.parallel = std::clamp(request.parallel, 1u, kMostParallel);
  record.user = request.user;
  record.remote = request.remote;
  record.retryOf = request.retryOf;
  for (const std::string& server : request.servers) {
    const std::optional<ServerEntry> entry = fleet_.Find(server);
    // An unknown server refuses the whole request. Nothing has been queued or published yet, so
    // the half-built job is simply dropped.
    if (!entry) return Refused("no server " + Bounded(server, 64));
    // links, targets and follows grow in step, so one index names the same server in all three.
    job->links.push_back(entry->link);
    TargetProgress target;
    target.server = server;
    target.device = request.device;
    // Still tried (it may answer by now), but nobody waits for it unwarned.
    if (!entry->reachable) {
      target.text = "unreachable when the job started" +
                    (entry->problem.empty() ? std::string() : ": " + Bounded(entry->problem, 512));
    }
    record.targets.push_back(target);
    job->follows.push_back(std::make_unique<FollowControl>());
  }
  // Job ids start with j, while reboot records built in Reboot start with r.
  record.id = "j" + NewToken().substr(0, 12);
  record.started = NowSeconds();
  return Launch(job);
}

// Returns an empty string when every server has the device or cannot be judged. Servers not in the
// fleet are skipped here and refused later by Start.
std::string Jobs::MissingDevice(const JobRequest& request) const {
  std::vector<std::string> lacking;
  for (const std::string& server : request.servers) {
    const std::optional<ServerEntry> entry = fleet_.Find(server);
    if (entry && DevicesKnown(*entry) && !HasDevice(*entry, request.device)) {
      lacking.push_back(ServerName(*entry));
    }
  }
  if (lacking.empty()) return std::string();
  std::string names;
  // Only the first kMostNamed names are listed. Example: 12 of 20 servers lacking the device give
  // ten names, then " and 2 more", in a message about 12 of the 20 selected servers.
  for (std::size_t i = 0; i < lacking.size() && i < kMostNamed; ++i) {
    names += (i == 0 ? "" : ", ") + lacking[i];
  }
  if (lacking.size() > kMostNamed) {
    names += " and " + std::to_string(lacking.size() - kMostNamed) + " more";
  }
  // When every server lacks the device, the wording drops the counts: "the selected server" for
  // one, "any selected server" for more.
  const bool all = lacking.size() == request.servers.size();
  return "the device " + Bounded(request.device, 64) + " is not on " +
         (all ? std::string(lacking.size() == 1 ? "the selected server" : "any selected server")
              : std::to_string(lacking.size()) + " of the " +
                    std::to_string(request.servers.size()) + " selected servers") +
         ": " + names + "; nothing was started";
}

Result<std::string> Jobs::StartScan(const std::string& server, const std::string& user,
                                    const std::string& remote) {
  if (Stopping()) return Unavailable(kConsoleStopping);
  // Unlike Start, an unknown server here gives NotFound rather than a refusal.
  if (!fleet_.Find(server)) return NotFound("no server " + Bounded(server, 64));
  auto job = std::make_shared<Job>();
  JobRecord& record = job->record;
  record.kind = "scan";
  record.server = server;
  record.user = user;
  record.remote = remote;
  TargetProgress target;
  target.server = server;
  // The scan's one target starts in the default waiting state, so Cancel can end the scan while it
  // is queued.
  record.targets.push_back(target);
  record.id = "j" + NewToken().substr(0, 12);
  record.started = NowSeconds();
  return Launch(job);
}

bool Jobs::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

// Jobs start in the order they came: a newcomer queues behind those that
// already wait, even when a thread is free for it.
Result<std::string> Jobs::Launch(std::shared_ptr<Job> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again under the lock, because Stop may have begun since the caller's own check.
  if (stopping_) return Unavailable(kConsoleStopping);
  job->record.queued = !queue_.empty() || busyThreads_ >= kMostJobThreads;
  // The queue limit applies only to a job that would wait; a job that starts at once is never
  // refused for a full queue.
  if (job->record.queued && queue_.size() >= kMostQueuedJobs) return Unavailable(kJobQueueFull);
  job->order = ++started_;
  // The job is in jobs_, and so findable by Cancel, Get and List, before its first event goes out.
  jobs_[job->record.id] = job;
  if (job->record.queued) {
    queue_.push_back(job);
  } else {
    StartLocked(job);
  }
  // Published while mutex_ is held, and each task must take mutex_ before its first target event,
  // so this event always comes first.
  events_.Publish(job->EventName(), job->Json());
  return job->record.id;
}

void Jobs::StartLocked(const std::shared_ptr<Job>& job) {
  const std::size_t wanted =
      job->IsScan() ? 1 : std::min<std::size_t>(job->record.parallel, job->record.targets.size());
  // Example: parallel 4, 10 targets and 2 free threads give 2 threads, and those 2 tasks still run
  // all 10 targets because they loop over them. At least one thread is always taken.
  job->threads = std::max<std::size_t>(1, std::min(wanted, kMostJobThreads - busyThreads_));
  busyThreads_ += job->threads;
  job->record.queued = false;
  job->launched = true;
  // One task is posted per thread, and tasks counts them down as they end.
  job->tasks = job->threads;
  if (job->IsScan()) {
    // The scan's target is marked running here, under the lock, because RunScan does not mark it.
    TargetProgress& t = job->record.targets[0];
    t.state = "running";
    t.step = "scanning";
    t.started = NowSeconds();
  }
  for (std::size_t i = 0; i < job->threads; ++i) {
    // The pool holds as many threads as jobs may take: a task never waits
    // for one. It refuses only once stopping, and a stop waits for no
    // task that never started.
    if (job->IsScan()) {
      pool_.Post([this, job] { RunScan(job); });
    } else {
      pool_.Post([this, job] { RunTargets(job); });
    }
  }
}

void Jobs::RunScan(std::shared_ptr<Job> job) {
  std::size_t found = 0;
  std::string error;
  bool stopping = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stop flag is read once before scanning; a stop that comes during the scan reaches it
    // through cutter_.
    stopping = stopping_;
  }
  error = stopping ? "the console stopped" : fleet_.Scan(job->record.server, 2000, found, &cutter_);
  nlohmann::json record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    JobRecord& r = job->record;
    TargetProgress& t = r.targets[0];
    t.ended = NowSeconds();
    t.state = error.empty() ? "succeeded" : "failed";
    // A scan ends at 100 percent whether it succeeded or failed. found is recorded even on
    // failure, 0 when the console stopped, with error telling why.
    t.percent = 100;
    t.text = error.empty() ? "found " + std::to_string(found) : error;
    r.ended = t.ended;
    r.finished = true;
    r.found = found;
    r.error = error;
    record = r.ToJson();
  }
  // Finish takes mutex_ itself, so it runs after the lock is released.
  Finish(job, std::move(record));
}

// The record goes into the history, then the job leaves memory and its
// threads go to the jobs that wait.
void Jobs::Finish(std::shared_ptr<Job> job, nlohmann::json record) {
  // A failed history write is told only in the published event. The job still leaves memory, so
  // afterwards Get finds it nowhere.
  if (!history_.Append(record)) record["historyError"] = "the history could not be written";
  events_.Publish(job->EventName(), CompactJson(record));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.erase(job->record.id);
    // A job ended from the queue never took threads, so only launched jobs give theirs back.
    if (job->launched) busyThreads_ -= job->threads;
    // Queued jobs start in arrival order while threads are free, each with its own event. After a
    // stop none starts, and Stop ends them instead.
    while (!stopping_ && !queue_.empty() && busyThreads_ < kMostJobThreads) {
      const std::shared_ptr<Job> next = queue_.front();
      queue_.pop_front();
      StartLocked(next);
      events_.Publish(next->EventName(), next->Json());
    }
  }
  // Wakes Wait and Stop, which wait for jobs_ to become empty.
  ended_.notify_all();
}

void Jobs::EndIfNothingWaits(const std::shared_ptr<Job>& job) {
  nlohmann::json record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    JobRecord& r = job->record;
    // Only a queued job with no waiting target left ends here; a launched job is ended by its last
    // task instead.
    if (!r.queued || std::any_of(r.targets.begin(), r.targets.end(),
                                 [](const TargetProgress& t) { return t.state == "waiting"; })) {
      return;
    }
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    r.queued = false;
    r.ended = NowSeconds();
    r.finished = true;
    // A scan's end tells what it found or why it found nothing.
    if (job->IsScan()) r.error = "cancelled";
    record = r.ToJson();
  }
  Finish(job, std::move(record));
}

void Jobs::RunTargets(std::shared_ptr<Job> job) {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Each task takes the next unrun index under the lock and runs it unlocked, so a task that
      // finishes fast takes more targets.
      if (job->next >= job->record.targets.size()) break;
      index = job->next++;
    }
    RunTarget(*job, index);
  }
  nlohmann::json record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every task but the last just returns. The last one records the end, so the job finishes
    // once, after all its targets. Example: with 3 tasks, the third to run out of targets finishes
    // the job.
    if (--job->tasks != 0) return;
    job->record.ended = NowSeconds();
    job->record.finished = true;
    record = job->record.ToJson();
  }
  Finish(job, std::move(record));
}

void Jobs::RunTarget(Job& job, std::size_t i) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TargetProgress& t = job.record.targets[i];
    // A target cancelled while waiting is skipped without a new event; Cancel has already
    // published it.
    if (t.state == "cancelled") return;
    // After a stop, targets no task has reached yet are cancelled instead of started, so a running
    // job drains quickly.
    if (stopping_) {
      t.state = "cancelled";
      t.text = "the console stopped";
      t.ended = NowSeconds();
      return;
    }
    t.state = "running";
    t.step = "connecting";
    t.started = NowSeconds();
  }
  Publish(job, i);
  // The installer runs without the lock; progress and the result are written back under it.
  const CInstallOutcome outcome = installer_(
      job.links[i], job.record.device, job.package,
      [&](const CInstallProgress& progress) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          TargetProgress& t = job.record.targets[i];
          const std::string step = PhaseWord(progress);
          // A running program's figure is the server's placeholder.
          const int percent = step == "running" ? 0 : progress.percent;
          const std::string text =
              HasServerText(progress) ? Bounded(progress.text, 1024) : std::string();
          // Unchanged progress publishes nothing, so a server that repeats the same figure causes
          // no run of identical events.
          if (t.percent == percent && t.step == step && t.text == text) return;
          t.percent = percent;
          t.step = step;
          t.text = text;
        }
        Publish(job, i);
      },
      *job.follows[i]);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TargetProgress& t = job.record.targets[i];
    t.ended = NowSeconds();
    t.text = Bounded(outcome.text, 1024);
    t.hint = outcome.hint;
    t.hostName = Bounded(outcome.hostName, 256);
    t.serialNumber = Bounded(outcome.serialNumber, 64);
    t.socketError = outcome.socketError;
    // outcome is kept for every result, so the target's JSON carries the outcome's word and
    // booleans even for a failure.
    t.outcome = outcome.result;
    switch (outcome.result) {
      case CInstallOutcome::kInstalled:
      case CInstallOutcome::kRebooting:
        t.state = "succeeded";
        // Results that count as success set percent to 100. Lost contact, unreachable and failures
        // keep the last reported figure.
        t.percent = 100;
        break;
      case CInstallOutcome::kRebootRequired:
        t.state = "reboot required";
        t.percent = 100;
        break;
      case CInstallOutcome::kDelivered:
        t.state = "delivered";
        t.percent = 100;
        break;
      case CInstallOutcome::kLostContact:
        // Not a failure: the installation may have ended well there.
        t.state = "lost contact";
        break;
      case CInstallOutcome::kUnreachable:
        t.state = "unreachable";
        break;
      case CInstallOutcome::kAborted:
        // An aborted installation counts as not followed only when its follow was stopped, which
        // StopFollowing does. Any other abort is a failure.
        if (!job.follows[i]->Stopped()) {
          t.state = "failed";
          break;
        }
        t.state = "not followed";
        // The text is chosen from the last step seen. Still connecting, or sending below 100
        // percent, is told as not started; anything later as started with an unknown result.
        t.text = t.step == "connecting" || (t.step == "sending" && t.percent < 100)
                     ? "no longer followed while sending; the installation was not started"
                     : "no longer followed; what the server started goes on, and its result "
                       "is not known here";
        break;
      default:
        t.state = "failed";
        break;
    }
  }
  // This last event carries the target's end state.
  Publish(job, i);
}

void Jobs::Publish(const Job& job, std::size_t index) {
  nlohmann::json event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The target is copied into the event under the lock, so the event shows one consistent state;
    // the publish itself runs unlocked.
    event = {{"job", job.record.id},
             {"index", index},
             {"target", TargetJson(job.record.targets[index])}};
  }
  events_.Publish("target", CompactJson(event));
}

// An ended job has left memory: cancelling its target conflicts with its end.
Result<> Jobs::Cancel(const std::string& id, std::size_t index) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return Conflict("no job " + Bounded(id, 64));
    job = found->second;
    if (index >= job->record.targets.size()) return Conflict("no such target");
    TargetProgress& t = job->record.targets[index];
    // Only a waiting target can be cancelled; a running one is left to StopFollowing.
    if (t.state != "waiting") return Conflict("the target has already started");
    t.state = "cancelled";
    t.ended = NowSeconds();
  }
  Publish(*job, index);
  // If this was a queued job's last waiting target, the job ends now. A launched job will pass
  // over the cancelled target in RunTarget.
  EndIfNothingWaits(job);
  return {};
}

Result<> Jobs::StopFollowing(const std::string& id, std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return Conflict("no job " + Bounded(id, 64));
  const std::shared_ptr<Job>& job = found->second;
  // Only installations qualify; a scan or a reboot gives the same conflict as a bad index.
  if (job->record.kind != "install" || index >= job->record.targets.size()) {
    return Conflict("no such target");
  }
  if (job->record.targets[index].state != "running") return Conflict("the target is not running");
  // Stop only asks; RunTarget decides the target's end state once the installer returns.
  job->follows[index]->Stop();
  return {};
}

Result<std::size_t> Jobs::CancelWaiting(const std::string& id) {
  std::shared_ptr<Job> job;
  std::vector<std::size_t> changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) {
      // An ended job has nothing waiting.
      if (!history_.Find(id).is_null()) return std::size_t{0};
      return NotFound("no job " + Bounded(id, 64));
    }
    job = found->second;
    for (std::size_t i = 0; i < job->record.targets.size(); ++i) {
      TargetProgress& t = job->record.targets[i];
      if (t.state != "waiting") continue;
      t.state = "cancelled";
      t.ended = NowSeconds();
      changed.push_back(i);
    }
  }
  // One event per cancelled target, published after the lock is released.
  for (const std::size_t i : changed) Publish(*job, i);
  EndIfNothingWaits(job);
  // The count of targets cancelled here, 0 when none were waiting.
  return changed.size();
}

// Every refusal of a retry is about the job it retries (gone, running, or
// its package gone since), so it is a conflict; only a console that cannot
// take a job now is unavailable.
Result<std::string> Jobs::Retry(const std::string& id, const std::string& user,
                                const std::string& remote) {
  // A finished job lives on as its record in the history.
  const Result<JobRecord> job = Get(id);
  if (!job) {
    return Conflict(job.Kind() == FailureKind::kNotFound ? "no job " + Bounded(id, 64)
                                                         : job.Text());
  }
  if (job->kind != "install") return Conflict("only installations are retried");
  if (!job->finished) return Conflict("the job has not ended yet");
  JobRequest request;
  request.package = job->package;
  request.device = job->device;
  // The retry keeps the earlier job's package, device and parallel but takes user and remote from
  // the caller.
  request.parallel = job->parallel;
  for (const TargetProgress& t : job->targets) {
    // Only failed and unreachable targets are tried again; lost contact, not followed, cancelled,
    // reboot required and successes are left out.
    if (t.state == "failed" || t.state == "unreachable") request.servers.push_back(t.server);
  }
  if (request.servers.empty()) return Conflict("no target of this job failed");
  request.user = user;
  request.remote = remote;
  request.retryOf = id;
  Result<std::string> started = Start(request);
  // Start's refusals, such as a package deleted since, become conflicts; an Unavailable passes
  // through unchanged.
  if (!started && started.Kind() != FailureKind::kUnavailable) return Conflict(started.Text());
  return started;
}

Result<RebootResults> Jobs::RebootNeeded(const std::string& id, const std::string& user,
                                         const std::string& remote) {
  const Result<JobRecord> job = Get(id);
  if (!job) {
    return Conflict(job.Kind() == FailureKind::kNotFound ? "no job " + Bounded(id, 64)
                                                         : job.Text());
  }
  RebootResults results;
  // Each target in reboot required gets its own reboot, one after another on the caller's thread.
  // A failure goes into results and does not stop the rest.
  for (const TargetProgress& t : job->targets) {
    if (t.state != "reboot required") continue;
    const Result<> rebooted = Reboot(t.server, t.device, user, remote);
    results.emplace_back(t.server, rebooted.Text());
  }
  if (results.empty()) return Conflict("no target of this job needs a reboot");
  return results;
}

// Whatever keeps the reboot from the server, it did not happen there: the
// answer is the server's failure, a server not listed included.
Result<> Jobs::Reboot(const std::string& server, const std::string& device, const std::string& user,
                      const std::string& remote) {
  if (Stopping()) return Unavailable(kConsoleStopping);
  const std::optional<ServerEntry> entry = fleet_.Find(server);
  if (!entry) return PeerFailed("no server " + Bounded(server, 64));
  // A reboot never enters jobs_ or the queue: it runs synchronously here, and only its record is
  // kept.
  JobRecord record;
  record.kind = "reboot";
  record.id = "r" + NewToken().substr(0, 12);
  record.user = user;
  record.remote = remote;
  record.started = NowSeconds();
  // Passing cutter_ lets Stop cut a reboot request that is still under way.
  const std::string error = RebootServer(entry->link, device, &cutter_);
  record.ended = NowSeconds();
  TargetProgress target;
  target.server = server;
  target.device = device;
  target.state = error.empty() ? "reboot requested" : "failed";
  target.text = error;
  record.targets.push_back(target);
  const nlohmann::json json = record.ToJson();
  // The history write's result is not checked, and the event is named history rather than job.
  history_.Append(json);
  events_.Publish("history", CompactJson(json));
  if (!error.empty()) return PeerFailed(error);
  return {};
}

std::vector<JobRecord> Jobs::List(bool installsOnly) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only jobs still in memory are listed; ended ones are found in the history.
  std::vector<const Job*> newestFirst;
  for (const auto& [id, job] : jobs_) newestFirst.push_back(job.get());
  // Sorted by order descending, so the newest job comes first.
  std::sort(newestFirst.begin(), newestFirst.end(),
            [](const Job* a, const Job* b) { return a->order > b->order; });
  std::vector<JobRecord> list;
  for (const Job* job : newestFirst) {
    // installsOnly leaves out scans; reboots are never in jobs_.
    if (!installsOnly || job->record.kind == "install") list.push_back(job->record);
  }
  return list;
}

Result<JobRecord> Jobs::Get(const std::string& id) const {
  nlohmann::json stored;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto job = jobs_.find(id);
    // A job in memory is returned as a copy of its current record.
    if (job != jobs_.end()) return job->second->record;
    // An empty id is never looked up in the history.
    if (id.empty()) return NotFound("no such job");
    stored = history_.Find(id);
  }
  if (stored.is_null()) return NotFound("no such job");
  std::optional<JobRecord> record = JobRecord::FromJson(stored);
  // A history line that FromJson rejects is a conflict, not a missing job.
  if (!record) return Conflict("the job's record cannot be read");
  return std::move(*record);
}

void Jobs::Wait() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks until every job, queued or running, has finished.
    ended_.wait(lock, [this] { return jobs_.empty(); });
  }
  // A task may still be returning from Finish when jobs_ empties, so the pool is waited on too.
  pool_.WaitIdle();
}

bool Jobs::Stop(std::chrono::milliseconds patience) {
  std::deque<std::shared_ptr<Job>> queued;
  std::vector<std::shared_ptr<Job>> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set first, so that Launch accepts no new job and Finish starts nothing from the queue.
    stopping_ = true;
    // The queue is emptied in one swap; its jobs are ended one by one below.
    queued.swap(queue_);
    for (const auto& [id, job] : jobs_) {
      if (job->launched) running.push_back(job);
    }
  }
  // A queued job never starts: its targets are cancelled and its record kept.
  for (const std::shared_ptr<Job>& job : queued) {
    nlohmann::json record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      JobRecord& r = job->record;
      r.queued = false;
      r.ended = NowSeconds();
      r.finished = true;
      for (TargetProgress& t : r.targets) {
        if (t.state != "waiting") continue;
        t.state = "cancelled";
        t.text = "the console stopped";
        t.ended = r.ended;
      }
      if (job->IsScan()) r.error = "the console stopped";
      record = r.ToJson();
    }
    // These jobs never launched, so Finish releases no threads for them.
    Finish(job, std::move(record));
  }
  // Running installations give up now, whether they wait for a connection,
  // an answer or the next block.
  for (const std::shared_ptr<Job>& job : running) {
    // Every follow of the job is cancelled, including those of targets already ended or not yet
    // started.
    for (const std::unique_ptr<FollowControl>& follow : job->follows) follow->Cancel();
  }
  // Cuts the calls made through cutter_: scans and reboots.
  cutter_.Cut();
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits at most patience for the running jobs to end.
    ended = ended_.wait_for(lock, patience, [this] { return jobs_.empty(); });
  }
  // The pool is stopped only if every job ended; otherwise false is returned and the pool is left
  // running.
  if (ended) pool_.Stop();
  return ended;
}

// Counts the pool's running threads, not busyThreads_.
std::size_t Jobs::Threads() const { return pool_.Running(); }

std::size_t Jobs::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace vornctl::console
