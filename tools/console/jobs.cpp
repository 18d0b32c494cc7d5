#include "tools/console/jobs.h"

#include <algorithm>

#include "base/bounded_parallel.h"
#include "client/peer_json.h"
#include "client/progress_words.h"
#include "tools/console/json_number.h"
#include "tools/console/security.h"

namespace vornctl::console {
namespace {

constexpr std::size_t kMostTargets = 1000;
// Servers named in a refusal; the rest are counted.
constexpr std::size_t kMostNamed = 10;

bool HasDevice(const ServerEntry& server, const std::string& device) {
  return std::any_of(server.devices.begin(), server.devices.end(), [&](const DeviceInfo& d) {
    return d.id == device || d.materialNumber == device;
  });
}

// A server whose devices were never read is not known to lack one.
bool DevicesKnown(const ServerEntry& server) {
  return server.lastSeen != 0 || !server.devices.empty();
}

std::string ServerName(const ServerEntry& server) {
  if (server.hostName.empty()) return Bounded(server.id, 64);
  return Bounded(server.hostName, 64) + " (" + Bounded(server.id, 64) + ")";
}

nlohmann::json TargetJson(const TargetProgress& t) {
  nlohmann::json json = {
      {"server", t.server},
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
  if (t.outcome) json.update(OutcomeFields(*t.outcome));
  return json;
}

bool TrueField(const nlohmann::json& t, const char* name) {
  const auto field = t.find(name);
  return field != t.end() && field->is_boolean() && field->get<bool>();
}

// The summary's key for one target; empty for none.
std::string Tally(const nlohmann::json& t) {
  if (!t.is_object()) return std::string();
  if (TrueField(t, "succeeded")) {
    return TrueField(t, "rebootRequired") && !TrueField(t, "rebooted") ? "rebootRequired"
                                                                       : "succeeded";
  }
  const std::string state = t.value("state", std::string());
  if (state == "succeeded" || state == "delivered" || state == "reboot requested") {
    return "succeeded";
  }
  if (state == "unreachable") return "failed";
  if (state == "not followed") return "notFollowed";
  if (state == "reboot required") return "rebootRequired";
  if (state == "lost contact") return "lostContact";
  return state;
}

}  // namespace

nlohmann::json JobSummary(const nlohmann::json& targets) {
  nlohmann::json summary = {{"succeeded", 0},   {"failed", 0},      {"rebootRequired", 0},
                            {"lostContact", 0}, {"cancelled", 0},   {"notFollowed", 0},
                            {"waiting", 0},
                            {"running", 0}};
  if (!targets.is_array()) return summary;
  for (const nlohmann::json& t : targets) {
    const std::string key = Tally(t);
    if (summary.contains(key)) summary[key] = summary[key].get<int>() + 1;
  }
  return summary;
}

struct Jobs::Job {
  std::string id;
  std::string kind = "install";
  std::string scanner;  // a scan's server
  JobRequest request;
  std::string packageName;
  Package package;
  std::vector<ServerLink> links;
  std::vector<TargetProgress> targets;
  std::vector<std::unique_ptr<FollowControl>> follows;  // one per target
  std::int64_t started = 0;
  std::int64_t ended = 0;
  bool finished = false;
  std::uint64_t order = 0;
  bool queued = false;      // waits for a thread
  bool launched = false;    // has a thread
  std::size_t threads = 0;  // taken of kMostJobThreads while it runs
  void (Jobs::*run)(std::shared_ptr<Job>) = nullptr;
};

Jobs::Jobs(Fleet& fleet, PackageStore& packages, History& history, EventBus& events,
           TargetInstaller installer)
    : fleet_(fleet),
      packages_(packages),
      history_(history),
      events_(events),
      installer_(std::move(installer)) {}

Jobs::~Jobs() { Wait(); }

std::string Jobs::Start(const JobRequest& request, std::string& id) {
  id.clear();
  if (Stopping()) return "the console is stopping";
  auto job = std::make_shared<Job>();
  job->request = request;
  job->request.parallel = std::clamp(request.parallel, 1u, kMostParallel);
  if (request.device.empty() || request.device.size() > 200) return "a device id is required";
  if (request.servers.empty()) return "no targets chosen";
  if (request.servers.size() > kMostTargets) return "too many targets";
  // One look at the store: the package may be deleted at any moment.
  StoredPackage stored;
  if (std::string error = packages_.Load(request.package, job->package, &stored); !error.empty()) {
    return error;
  }
  if (std::string error = MissingDevice(request); !error.empty()) return error;
  // Named as the package list names it.
  job->packageName = stored.description.Name.empty() ? stored.fileName : stored.description.Name;
  for (const std::string& server : request.servers) {
    const std::optional<ServerEntry> entry = fleet_.Find(server);
    if (!entry) return "no server " + Bounded(server, 64);
    job->links.push_back(entry->link);
    TargetProgress target;
    target.server = server;
    target.device = request.device;
    // Still tried (it may answer by now), but nobody waits for it unwarned.
    if (!entry->reachable) {
      target.text = "unreachable when the job started" +
                    (entry->problem.empty() ? std::string() : ": " + Bounded(entry->problem, 512));
    }
    job->targets.push_back(target);
    job->follows.push_back(std::make_unique<FollowControl>());
  }
  job->id = "j" + NewToken().substr(0, 12);
  job->started = NowSeconds();
  if (std::string error = Launch(job, &Jobs::Run); !error.empty()) return error;
  id = job->id;
  return std::string();
}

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
  for (std::size_t i = 0; i < lacking.size() && i < kMostNamed; ++i) {
    names += (i == 0 ? "" : ", ") + lacking[i];
  }
  if (lacking.size() > kMostNamed) {
    names += " and " + std::to_string(lacking.size() - kMostNamed) + " more";
  }
  const bool all = lacking.size() == request.servers.size();
  return "the device " + Bounded(request.device, 64) + " is not on " +
         (all ? std::string(lacking.size() == 1 ? "the selected server" : "any selected server")
              : std::to_string(lacking.size()) + " of the " +
                    std::to_string(request.servers.size()) + " selected servers") +
         ": " + names + "; nothing was started";
}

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
  job->targets.push_back(target);
  job->id = "j" + NewToken().substr(0, 12);
  job->started = NowSeconds();
  if (std::string error = Launch(job, &Jobs::RunScan); !error.empty()) return error;
  id = job->id;
  return std::string();
}

bool Jobs::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

// Jobs start in the order they came: a newcomer queues behind those that
// already wait, even when a thread is free for it.
std::string Jobs::Launch(std::shared_ptr<Job> job, void (Jobs::*run)(std::shared_ptr<Job>)) {
  JoinEnded();
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return "the console is stopping";
  job->run = run;
  job->queued = !queue_.empty() || busyThreads_ >= kMostJobThreads;
  if (job->queued && queue_.size() >= kMostQueuedJobs) return kJobQueueFull;
  job->order = ++started_;
  jobs_[job->id] = job;
  if (job->queued) {
    queue_.push_back(job);
  } else {
    StartLocked(job);
  }
  events_.Publish(job->kind == "scan" ? "scan" : "job", CompactJson(JobJson(*job)));
  return std::string();
}

void Jobs::StartLocked(const std::shared_ptr<Job>& job) {
  const std::size_t wanted =
      job->kind == "scan" ? 1 : std::min<std::size_t>(job->request.parallel, job->targets.size());
  job->threads = std::max<std::size_t>(1, std::min(wanted, kMostJobThreads - busyThreads_));
  busyThreads_ += job->threads;
  job->queued = false;
  job->launched = true;
  if (job->kind == "scan") {
    TargetProgress& t = job->targets[0];
    t.state = "running";
    t.step = "scanning";
    t.started = NowSeconds();
  }
  threads_.emplace(job->id, std::thread([this, job] { (this->*(job->run))(job); }));
}

// A thread cannot join itself: an ended job's thread is joined by the next
// job's start, by Stop or by Wait, whichever comes first.
void Jobs::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& id : endedThreads_) {
      const auto found = threads_.find(id);
      if (found == threads_.end()) continue;
      ended.push_back(std::move(found->second));
      threads_.erase(found);
    }
    endedThreads_.clear();
  }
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
  record["found"] = found;
  if (!error.empty()) record["error"] = error;
  Finish(job, std::move(record));
}

// The record goes into the history, then the job leaves memory and its
// threads go to the jobs that wait.
void Jobs::Finish(std::shared_ptr<Job> job, nlohmann::json record) {
  if (!history_.Append(record)) record["historyError"] = "the history could not be written";
  events_.Publish(job->kind == "scan" ? "scan" : "job", CompactJson(record));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.erase(job->id);
    if (job->launched) {
      endedThreads_.push_back(job->id);
      busyThreads_ -= job->threads;
    }
    while (!stopping_ && !queue_.empty() && busyThreads_ < kMostJobThreads) {
      const std::shared_ptr<Job> next = queue_.front();
      queue_.pop_front();
      StartLocked(next);
      events_.Publish(next->kind == "scan" ? "scan" : "job", CompactJson(JobJson(*next)));
    }
  }
  ended_.notify_all();
}

void Jobs::EndIfNothingWaits(const std::shared_ptr<Job>& job) {
  nlohmann::json record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job->queued || std::any_of(job->targets.begin(), job->targets.end(),
                                    [](const TargetProgress& t) { return t.state == "waiting"; })) {
      return;
    }
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    job->queued = false;
    job->ended = NowSeconds();
    job->finished = true;
    record = JobJson(*job);
  }
  // A scan's end tells what it found or why it found nothing.
  if (job->kind == "scan") record["error"] = "cancelled";
  Finish(job, std::move(record));
}

void Jobs::Run(std::shared_ptr<Job> job) {
  RunBounded(job->targets.size(), job->threads, [&](std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TargetProgress& t = job->targets[i];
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
    Publish(*job, i);
    const CInstallOutcome outcome = installer_(
        job->links[i], job->request.device, job->package,
        [&](const CInstallProgress& progress) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            TargetProgress& t = job->targets[i];
            const std::string step = PhaseWord(progress);
            // A running program's figure is the server's placeholder.
            const int percent = step == "running" ? 0 : progress.percent;
            const std::string text =
                HasServerText(progress) ? Bounded(progress.text, 1024) : std::string();
            if (t.percent == percent && t.step == step && t.text == text) return;
            t.percent = percent;
            t.step = step;
            t.text = text;
          }
          Publish(*job, i);
        },
        *job->follows[i]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TargetProgress& t = job->targets[i];
      t.ended = NowSeconds();
      t.text = Bounded(outcome.text, 1024);
      t.hint = outcome.hint;
      t.hostName = Bounded(outcome.hostName, 256);
      t.serialNumber = Bounded(outcome.serialNumber, 64);
      t.socketError = outcome.socketError;
      t.outcome = outcome.result;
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
        case CInstallOutcome::kLostContact:
          // Not a failure: the installation may have ended well there.
          t.state = "lost contact";
          break;
        case CInstallOutcome::kUnreachable:
          t.state = "unreachable";
          break;
        case CInstallOutcome::kAborted:
          if (!job->follows[i]->Stopped()) {
            t.state = "failed";
            break;
          }
          t.state = "not followed";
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

void Jobs::Publish(const Job& job, std::size_t index) {
  nlohmann::json event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    event = {{"job", job.id}, {"index", index}, {"target", TargetJson(job.targets[index])}};
  }
  events_.Publish("target", CompactJson(event));
}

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
  EndIfNothingWaits(job);
  return std::string();
}

std::string Jobs::StopFollowing(const std::string& id, std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return "no job " + Bounded(id, 64);
  const std::shared_ptr<Job>& job = found->second;
  if (job->kind != "install" || index >= job->targets.size()) return "no such target";
  if (job->targets[index].state != "running") return "the target is not running";
  job->follows[index]->Stop();
  return std::string();
}

std::string Jobs::CancelWaiting(const std::string& id, std::size_t& cancelled) {
  cancelled = 0;
  std::shared_ptr<Job> job;
  std::vector<std::size_t> changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) {
      // An ended job has nothing waiting.
      if (!history_.Find(id).is_null()) return std::string();
      return "no job " + Bounded(id, 64);
    }
    job = found->second;
    for (std::size_t i = 0; i < job->targets.size(); ++i) {
      TargetProgress& t = job->targets[i];
      if (t.state != "waiting") continue;
      t.state = "cancelled";
      t.ended = NowSeconds();
      changed.push_back(i);
    }
  }
  for (const std::size_t i : changed) Publish(*job, i);
  cancelled = changed.size();
  EndIfNothingWaits(job);
  return std::string();
}

std::string Jobs::Retry(const std::string& id, const std::string& user, const std::string& remote,
                        std::string& newId) {
  newId.clear();
  // A finished job lives on as its record in the history.
  bool found = false;
  const nlohmann::json job = Get(id, found);
  if (!found || !job.is_object()) return "no job " + Bounded(id, 64);
  if (job.value("kind", std::string("install")) != "install") {
    return "only installations are retried";
  }
  if (!job.value("finished", false)) return "the job has not ended yet";
  JobRequest request;
  try {
    request.package = job.value("package", std::string());
    request.device = job.value("device", std::string());
    const std::optional<std::uint64_t> parallel =
        WholeNumber(job.value("parallel", nlohmann::json(4)), 1, kMostParallel);
    if (!parallel) return "the job's record cannot be read";
    request.parallel = static_cast<unsigned>(*parallel);
    for (const nlohmann::json& t : job.value("targets", nlohmann::json::array())) {
      const std::string state = t.value("state", std::string());
      if (state == "failed" || state == "unreachable") {
        request.servers.push_back(t.value("server", std::string()));
      }
    }
  } catch (const nlohmann::json::exception&) {
    return "the job's record cannot be read";
  }
  if (request.servers.empty()) return "no target of this job failed";
  request.user = user;
  request.remote = remote;
  request.retryOf = id;
  return Start(request, newId);
}

std::string Jobs::RebootNeeded(const std::string& id, const std::string& user,
                               const std::string& remote,
                               std::vector<std::pair<std::string, std::string>>& results) {
  results.clear();
  bool found = false;
  const nlohmann::json job = Get(id, found);
  if (!found || !job.is_object()) return "no job " + Bounded(id, 64);
  std::vector<std::pair<std::string, std::string>> targets;  // server, device
  for (const nlohmann::json& t : job.value("targets", nlohmann::json::array())) {
    if (t.is_object() && t.value("state", std::string()) == "reboot required" &&
        t.value("server", nlohmann::json()).is_string() &&
        t.value("device", nlohmann::json()).is_string()) {
      targets.emplace_back(t["server"], t["device"]);
    }
  }
  if (targets.empty()) return "no target of this job needs a reboot";
  for (const auto& [server, device] : targets) {
    results.emplace_back(server, Reboot(server, device, user, remote));
  }
  return std::string();
}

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

nlohmann::json Jobs::JobJson(const Job& job) const {
  nlohmann::json targets = nlohmann::json::array();
  for (const TargetProgress& t : job.targets) targets.push_back(TargetJson(t));
  if (job.kind == "scan") {
    return {{"id", job.id},           {"kind", job.kind},         {"queued", job.queued},
            {"server", job.scanner},  {"user", job.request.user}, {"remote", job.request.remote},
            {"started", job.started}, {"ended", job.ended},       {"finished", job.finished},
            {"targets", targets}};
  }
  return {{"id", job.id},
          {"kind", job.kind},
          {"queued", job.queued},
          {"retryOf", job.request.retryOf},
          {"summary", JobSummary(targets)},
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
  std::vector<const Job*> newestFirst;
  for (const auto& [id, job] : jobs_) newestFirst.push_back(job.get());
  std::sort(newestFirst.begin(), newestFirst.end(),
            [](const Job* a, const Job* b) { return a->order > b->order; });
  nlohmann::json list = nlohmann::json::array();
  for (const Job* job : newestFirst) {
    if (!installsOnly || job->kind == "install") list.push_back(JobJson(*job));
  }
  return list;
}

nlohmann::json Jobs::Get(const std::string& id, bool& found) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto job = jobs_.find(id);
  found = job != jobs_.end();
  if (found) return JobJson(*job->second);
  if (id.empty()) return nlohmann::json();
  nlohmann::json run = history_.Find(id);
  found = !run.is_null();
  return run;
}

// A job that ends starts one that waited: its thread is joined in the next round.
void Jobs::Wait() {
  for (;;) {
    std::map<std::string, std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
      endedThreads_.clear();
    }
    if (threads.empty()) return;
    for (auto& [id, thread] : threads) {
      if (thread.joinable()) thread.join();
    }
  }
}

bool Jobs::Stop(std::chrono::milliseconds patience) {
  std::deque<std::shared_ptr<Job>> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queued.swap(queue_);
  }
  // A queued job never starts: its targets are cancelled and its record kept.
  for (const std::shared_ptr<Job>& job : queued) {
    nlohmann::json record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->queued = false;
      job->ended = NowSeconds();
      job->finished = true;
      for (TargetProgress& t : job->targets) {
        if (t.state != "waiting") continue;
        t.state = "cancelled";
        t.text = "the console stopped";
        t.ended = job->ended;
      }
      record = JobJson(*job);
    }
    if (job->kind == "scan") record["error"] = "the console stopped";
    Finish(job, std::move(record));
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

std::size_t Jobs::Threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size() - endedThreads_.size();
}

std::size_t Jobs::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace vornctl::console
