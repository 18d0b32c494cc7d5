/*
 * Runs console jobs, either installing one package on one device across chosen servers or scanning
 * through one server, each job on a thread of its own. Start and StartScan check a request and
 * build a Job whose targets hold per-server progress; Launch records it in jobs_, announces it on
 * the event bus and starts Run or RunScan. Every change to a job's targets happens under mutex_
 * and is published as an event after the lock is released. Finish writes the job's record to the
 * history, publishes it, drops the job from memory and queues its thread to be joined; Stop marks
 * the console stopping so targets not yet begun are cancelled.
 */
#include "tools/vornctl/console/jobs.h"

#include <algorithm>

#include "net/bounded_parallel.h"
#include "tools/vornctl/console/security.h"
#include "tools/vornctl/json_output.h"

namespace vornctl::console {
namespace {

// Start clamps parallelism into 1..64, e.g. 0 becomes 1 and 100 becomes 64.
constexpr unsigned kMostParallel = 64;
constexpr std::size_t kMostTargets = 1000;

// A socket error of 0 is written as null, so only a real error number shows.
nlohmann::json TargetJson(const TargetProgress& t) {
  return {{"server", t.server},
          {"hostName", t.hostName},
          {"device", t.device},
          {"serialNumber", t.serialNumber},
          {"state", t.state},
          {"step", t.step},
          {"percent", t.percent},
          {"text", t.text},
          {"hint", t.hint},
          {"socketError", t.socketError != 0 ? nlohmann::json(t.socketError) : nlohmann::json()},
          {"started", t.started},
          {"ended", t.ended}};
}

}  // namespace

// Shared through shared_ptr by its thread, Publish and the API readers; targets, ended and
// finished are read and written only under Jobs::mutex_. For installs, links[i] is how target i's
// server is reached.
struct Jobs::Job {
  std::string id;
  std::string kind = "install";
  std::string scanner;  // a scan's server
  JobRequest request;
  std::string packageName;
  Package package;
  std::vector<ServerLink> links;
  std::vector<TargetProgress> targets;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  bool finished = false;
};

Jobs::Jobs(Fleet& fleet, PackageStore& packages, History& history, EventBus& events,
           TargetInstaller installer)
    : fleet_(fleet),
      packages_(packages),
      history_(history),
      events_(events),
      installer_(std::move(installer)) {}

// Destruction blocks until every job thread has returned; it does not set stopping_, so running
// installs go on to their end.
Jobs::~Jobs() { Wait(); }

// Nothing is launched unless every check passes: the first unknown server refuses the whole
// request, and id stays empty on any refusal.
std::string Jobs::Start(const JobRequest& request, std::string& id) {
  id.clear();
  if (Stopping()) return "the console is stopping";
  auto job = std::make_shared<Job>();
  job->request = request;
  job->request.parallel = std::clamp(request.parallel, 1u, kMostParallel);
  if (request.device.empty() || request.device.size() > 200) return "a device id is required";
  if (request.servers.empty()) return "no targets chosen";
  if (request.servers.size() > kMostTargets) return "too many targets";
  if (std::string error = packages_.Load(request.package, job->package); !error.empty()) {
    return error;
  }
  const std::optional<StoredPackage> stored = packages_.Find(request.package);
  job->packageName = stored->fileName;
  // Targets keep the order of request.servers, and a server listed twice gets two targets.
  for (const std::string& server : request.servers) {
    const std::optional<ServerEntry> entry = fleet_.Find(server);
    if (!entry) return "no server " + Bounded(server, 64);
    job->links.push_back(entry->link);
    TargetProgress target;
    target.server = server;
    target.device = request.device;
    job->targets.push_back(target);
  }
  // Job ids are "j" plus the first 12 characters of a fresh token; reboot records use "r" the same
  // way.
  job->id = "j" + NewToken().substr(0, 12);
  job->started = NowSeconds();
  id = job->id;
  Launch(job, &Jobs::Run);
  return std::string();
}

// A scan job has one target that is running from the start, and no package or links.
std::string Jobs::StartScan(const std::string& server, const std::string& user,
                            const std::string& remote, std::string& id) {
  id.clear();
  if (Stopping()) return "the console is stopping";
  if (!fleet_.Find(server)) return "no server " + Bounded(server, 64);
  auto job = std::make_shared<Job>();
  job->kind = "scan";
  job->scanner = server;
  job->request.user = user;
  job->request.remote = remote;
  TargetProgress target;
  target.server = server;
  target.state = "running";
  target.step = "scanning";
  target.started = NowSeconds();
  job->targets.push_back(target);
  job->id = "j" + NewToken().substr(0, 12);
  job->started = target.started;
  id = job->id;
  Launch(job, &Jobs::RunScan);
  return std::string();
}

bool Jobs::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

// Ended threads are joined first, outside the lock, because JoinEnded takes it itself. The thread
// is stored while the lock is held, so the thread's Finish, which needs the same lock, cannot
// queue its id before threads_ holds the thread.
void Jobs::Launch(std::shared_ptr<Job> job, void (Jobs::*run)(std::shared_ptr<Job>)) {
  JoinEnded();
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_[job->id] = job;
  events_.Publish(job->kind == "scan" ? "scan" : "job", CompactJson(JobJson(*job)));
  threads_.emplace(job->id, std::thread([this, job, run] { (this->*run)(job); }));
}

// A thread cannot join itself: an ended job's thread is joined by the next
// job's start, by Stop or by Wait, whichever comes first.
void Jobs::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& id : endedThreads_) {
      const auto found = threads_.find(id);
      // An id whose thread Wait has already taken is skipped.
      if (found == threads_.end()) continue;
      ended.push_back(std::move(found->second));
      threads_.erase(found);
    }
    endedThreads_.clear();
  }
  // Joins happen after the lock is released so other callers are not held up meanwhile.
  for (std::thread& thread : ended) thread.join();
}

void Jobs::RunScan(std::shared_ptr<Job> job) {
  std::size_t found = 0;
  std::string error;
  bool stopping = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping = stopping_;
  }
  // stopping_ is checked once, before the scan; a stop that comes during the scan does not
  // interrupt it here.
  error = stopping ? "the console stopped" : fleet_.Scan(job->scanner, 2000, found);
  nlohmann::json record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TargetProgress& t = job->targets[0];
    t.ended = NowSeconds();
    t.state = error.empty() ? "succeeded" : "failed";
    t.percent = 100;
    t.text = error.empty() ? "found " + std::to_string(found) : error;
    job->ended = t.ended;
    job->finished = true;
    record = JobJson(*job);
  }
  // The count and any error are added to the final record beyond JobJson's fields.
  record["found"] = found;
  if (!error.empty()) record["error"] = error;
  Finish(job, std::move(record));
}

// The record goes into the history, then the job leaves memory.
void Jobs::Finish(std::shared_ptr<Job> job, nlohmann::json record) {
  // A history that cannot be written does not stop the job ending; the note is added after Append,
  // so only the published record carries it.
  if (!history_.Append(record)) record["historyError"] = "the history could not be written";
  events_.Publish(job->kind == "scan" ? "scan" : "job", CompactJson(record));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From here Get finds the job only in the history, and Stop's wait sees one job fewer.
    jobs_.erase(job->id);
    endedThreads_.push_back(job->id);
  }
  // Stop waits on this for jobs_ to become empty.
  ended_.notify_all();
}

void Jobs::Run(std::shared_ptr<Job> job) {
  // RunBounded calls the lambda for each target index with at most request.parallel running at
  // once.
  RunBounded(job->targets.size(), job->request.parallel, [&](std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TargetProgress& t = job->targets[i];
      // Cancel may have marked this target before its turn came; once stopping_ is set, targets
      // not yet begun are cancelled instead of started.
      if (t.state == "cancelled") return;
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
    // Publish takes mutex_ itself, so it is only called after the lock above is released;
    // std::mutex is not recursive.
    Publish(*job, i);
    // The install runs without the lock; links, device and package are not changed after Launch.
    const CInstallOutcome outcome = installer_(
        job->links[i], job->request.device, job->package, [&](const CInstallProgress& progress) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            TargetProgress& t = job->targets[i];
            const std::string step = PhaseWord(progress);
            const std::string text = Bounded(progress.text, 1024);
            // Progress that repeats the last percent, step and text is dropped, so the bus gets an
            // event only when something shown changes.
            if (t.percent == progress.percent && t.step == step && t.text == text) return;
            t.percent = progress.percent;
            t.step = step;
            t.text = text;
          }
          Publish(*job, i);
        });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TargetProgress& t = job->targets[i];
      t.ended = NowSeconds();
      t.text = Bounded(outcome.text, 1024);
      t.hint = outcome.hint;
      t.hostName = Bounded(outcome.hostName, 256);
      t.serialNumber = Bounded(outcome.serialNumber, 64);
      t.socketError = outcome.socketError;
      // kInstalled and kRebooting both count as succeeded; any result not listed fails and keeps
      // the last percent reached.
      switch (outcome.result) {
        case CInstallOutcome::kInstalled:
        case CInstallOutcome::kRebooting:
          t.state = "succeeded";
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
        default:
          t.state = "failed";
          break;
      }
    }
    Publish(*job, i);
  });
  nlohmann::json record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->ended = NowSeconds();
    job->finished = true;
    record = JobJson(*job);
  }
  Finish(job, std::move(record));
}

// Copies the target under the lock and publishes outside it, so the bus is never called with
// mutex_ held.
void Jobs::Publish(const Job& job, std::size_t index) {
  nlohmann::json event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    event = {{"job", job.id}, {"index", index}, {"target", TargetJson(job.targets[index])}};
  }
  events_.Publish("target", CompactJson(event));
}

// Only a target still waiting in a job still in memory can be cancelled; Run skips it when its
// turn comes.
std::string Jobs::Cancel(const std::string& id, std::size_t index) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return "no job " + Bounded(id, 64);
    job = found->second;
    if (index >= job->targets.size()) return "no such target";
    TargetProgress& t = job->targets[index];
    if (t.state != "waiting") return "the target has already started";
    t.state = "cancelled";
    t.ended = NowSeconds();
  }
  Publish(*job, index);
  return std::string();
}

// Not a job: the reboot runs on the caller's thread, and its outcome goes straight into the
// history and out as a "history" event, whatever Append returns.
std::string Jobs::Reboot(const std::string& server, const std::string& device,
                         const std::string& user, const std::string& remote) {
  const std::optional<ServerEntry> entry = fleet_.Find(server);
  if (!entry) return "no server " + Bounded(server, 64);
  const std::int64_t started = NowSeconds();
  const std::string error = RebootServer(entry->link, device);
  const nlohmann::json record = {
      {"kind", "reboot"},
      {"id", "r" + NewToken().substr(0, 12)},
      {"user", user},
      {"remote", remote},
      {"started", started},
      {"ended", NowSeconds()},
      {"targets", nlohmann::json::array({{{"server", server},
                                          {"device", device},
                                          {"state", error.empty() ? "reboot requested" : "failed"},
                                          {"text", error}}})}};
  history_.Append(record);
  events_.Publish("history", CompactJson(record));
  return error;
}

// Reads targets without locking, so callers hold mutex_; scan jobs show their server instead of
// package, device and parallel.
nlohmann::json Jobs::JobJson(const Job& job) const {
  nlohmann::json targets = nlohmann::json::array();
  for (const TargetProgress& t : job.targets) targets.push_back(TargetJson(t));
  if (job.kind == "scan") {
    return {{"id", job.id},
            {"kind", job.kind},
            {"server", job.scanner},
            {"user", job.request.user},
            {"remote", job.request.remote},
            {"started", job.started},
            {"ended", job.ended},
            {"finished", job.finished},
            {"targets", targets}};
  }
  return {{"id", job.id},
          {"kind", job.kind},
          {"package", job.request.package},
          {"packageName", job.packageName},
          {"device", job.request.device},
          {"parallel", job.request.parallel},
          {"user", job.request.user},
          {"remote", job.request.remote},
          {"started", job.started},
          {"ended", job.ended},
          {"finished", job.finished},
          {"targets", targets}};
}

nlohmann::json Jobs::List(bool installsOnly) const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, job] : jobs_) {
    if (!installsOnly || job->kind == "install") list.push_back(JobJson(*job));
  }
  return list;
}

// A live job wins; otherwise the history is searched newest first, so the latest record with that
// id is returned. An empty id is never looked up in the history.
nlohmann::json Jobs::Get(const std::string& id, bool& found) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto job = jobs_.find(id);
  found = job != jobs_.end();
  if (found) return JobJson(*job->second);
  if (id.empty()) return nlohmann::json();
  const nlohmann::json runs = history_.All();
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (run->is_object() && run->value("id", std::string()) == id) {
      found = true;
      return *run;
    }
  }
  return nlohmann::json();
}

// Takes every thread, running or ended, and joins them outside the lock; it does not ask jobs to
// stop.
void Jobs::Wait() {
  std::map<std::string, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
    endedThreads_.clear();
  }
  for (auto& [id, thread] : threads) {
    if (thread.joinable()) thread.join();
  }
}

// Returns whether every job left memory within patience; threads of jobs still running stay in
// threads_ for Wait to join.
bool Jobs::Stop(std::chrono::milliseconds patience) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  AbortRunningInstalls();
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ended = ended_.wait_for(lock, patience, [this] { return jobs_.empty(); });
  }
  JoinEnded();
  return ended;
}

// Ended threads wait in endedThreads_ until joined, so subtracting them counts the threads whose
// job has not yet ended.
std::size_t Jobs::Threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size() - endedThreads_.size();
}

}  // namespace vornctl::console
