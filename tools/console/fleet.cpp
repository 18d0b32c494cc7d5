/*
 * Keeps the console's list of servers and updates it from several threads under one mutex. The
 * thread that Start launches runs Refresh in Loop, once at the start and then every refreshSeconds
 * or when RefreshSoon asks. Each refresh runs the broadcast search, adds or renames entries, and
 * identifies a copy of the list outside the lock. It then writes the results back by id, ages
 * entries that only the search had found, and folds entries that share a VORN id through
 * MergeSameServers. AddAddress, Scan, Insert and Remove change the same list, and each refresh
 * calls the changed callback once as it starts and once as it ends. Stop sets stopping_, wakes the
 * loop and cuts open connections before it joins the thread.
 */
#include "tools/console/fleet.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>

#include "base/bounded_parallel.h"
#include "base/text.h"
#include "client/error.h"
#include "client/server_facts.h"
#include "client/server_finder.h"
#include "client/tool_session.h"
#include "protocol/text_format.h"

namespace vornctl::console {
namespace {

// A server lists a few devices; more than this is not an instrument computer.
constexpr std::size_t kMostDevices = 32;
// Servers identified at a time during a refresh.
constexpr std::size_t kIdentifyParallel = 16;
// The scanning server identifies what it found after its own time-out.
constexpr std::uint32_t kScanAllowanceMs = 30000;

// "Installation Server V2.35.2": the name and the version behind " V".
void SplitIdentity(const std::string& identity, std::string& name, std::string& version) {
  // rfind takes the last " V". For "Installation Server V2.35.2" it returns 19, so the name is
  // characters 0 to 18 and the version starts at 21, giving "2.35.2".
  const std::size_t v = identity.rfind(" V");
  if (v == std::string::npos) {
    name = Bounded(identity);
    version.clear();
  } else {
    name = Bounded(identity.substr(0, v));
    version = Bounded(identity.substr(v + 2), 64);
  }
}

// A host name (letters, digits, '-', '.'), an IPv4 address, or an IPv6
// address in brackets: anything else cannot be reached, so it is refused
// with a reason instead of staying in the list as a server that never answers.
bool IsHostSyntax(const std::string& host) {
  // 253 characters is the longest text form of a DNS name; an empty host is refused here as well.
  if (host.empty() || host.size() > 253) return false;
  // find_first_not_of from index 1 must stop exactly at the closing bracket. For "[fe80::1]" it
  // stops at 8, which is size() - 1. "[]" is refused by the size check, and '.' is allowed so that
  // an embedded IPv4 tail passes.
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  }
  // label counts the characters of the current dot-separated part. A leading dot or ".." meets a
  // count of 0 and fails, and each part may hold at most 63 characters. An IPv4 address passes as
  // digit-only parts.
  std::size_t label = 0;
  for (const char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    if (!ok || ++label > 63) return false;
  }
  // A final count of 0 means the name ended in a dot, so "host." is refused. The '-' rule is
  // checked only at the two ends of the whole name, not at each part.
  return label != 0 && host.front() != '-' && host.back() != '-';
}

// The identification answers the id in double quotes; a scan's list names it
// without them. Kept bare, so that a server reached both ways is one entry.
std::string BareVornId(const std::string& answer) {
  // Identify stores this as entry.vornId, and Scan stores the bare id from its list.
  // MergeSameServers compares the two directly, so both must be in the same bare form.
  return Bounded(UnquoteString(Trimmed(answer)), 64);
}

std::string FullText(std::size_t most) {
  return "the server list is full (at most " + std::to_string(most) +
         " servers): remove servers that are gone, then add this one again";
}

// Keeps alsoAs free of duplicates, newest last, and never holding kept's own id. A repeated id is
// removed and appended again. Once there are more than kMostOtherIds, the oldest ones are erased
// from the front, so a 33rd id pushes out the first.
void AddOtherId(ServerEntry& kept, const std::string& id) {
  if (id == kept.id) return;
  auto& ids = kept.alsoAs;
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  ids.push_back(id);
  if (ids.size() > kMostOtherIds) ids.erase(ids.begin(), ids.end() - kMostOtherIds);
}

}  // namespace

// Wall-clock seconds, used for lastSeen and refreshedAt.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Fleet::Fleet(FleetOptions options, std::function<void()> changed)
    : options_(options), changed_(std::move(changed)) {}

// Stop must run before the members go: destroying a thread that is still joinable ends the
// program.
Fleet::~Fleet() { Stop(); }

// Call this once only: assigning to a thread that is still joinable also ends the program.
void Fleet::Start() {
  thread_ = std::thread([this] { Loop(); });
}

void Fleet::Stop() {
  {
    // stopping_ is set under mutex_ so that Loop cannot check its predicate, miss the change and
    // then sleep through the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Cuts the connections that Identify and Scan have open, so a refresh in progress ends without
  // waiting for answer time-outs. The joinable check lets Stop run twice, once explicitly and once
  // from the destructor.
  cutter_.Cut();
  if (thread_.joinable()) thread_.join();
}

bool Fleet::RefreshSoon() {
  // A request made while a refresh runs is not queued; the caller learns of that from the false
  // result.
  if (refreshing_) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = true;
  }
  wake_.notify_all();
  return true;
}

void Fleet::Loop() {
  while (!stopping_) {
    Refresh();
    std::unique_lock<std::mutex> lock(mutex_);
    // wanted_ stays set until Loop clears it after the wait. A request made between the end of
    // Refresh and this wait therefore ends the wait at once instead of being lost.
    const auto due = [this] { return stopping_ || wanted_; };
    // With refreshSeconds 0 the loop sleeps until RefreshSoon or Stop; otherwise it also wakes
    // after the period has passed.
    if (options_.refreshSeconds == 0) {
      wake_.wait(lock, due);
    } else {
      wake_.wait_for(lock, std::chrono::seconds(options_.refreshSeconds), due);
    }
    wanted_ = false;
  }
}

void Fleet::Changed() {
  if (changed_) changed_();
}

void Fleet::Refresh() {
  // exchange keeps a second Refresh from overlapping, for example a direct call while Loop is
  // running one; the later call returns at once. The first Changed lets observers see Refreshing()
  // true.
  if (refreshing_.exchange(true)) return;
  Changed();
  // Keyed by "address:port", so each endpoint the search found appears once.
  std::map<std::string, std::pair<std::string, std::string>> discovered;  // id -> name, version
  // Only a search that ran counts against the servers it did not list.
  bool searched = false;
  if (options_.discover) {
    CServerFinder finder(platform::Sockets(), options_.interfaces != nullptr
                                                  ? *options_.interfaces
                                                  : platform::NetworkInterfaces());
    finder.timeout = options_.discoveryTimeoutMs;
    finder.SetGroup(nullptr);
    try {
      CAddressSet exclusions;
      const CAddressSet found = finder.Scan(exclusions, kDataPort, 0);
      for (const platform::Endpoint& server : found) {
        const std::string id =
            platform::FormatAddress(server.address) + ":" + std::to_string(server.port);
        // operator[] creates the pair with an empty name and version. Identities are matched by
        // address only, so with several for one address the last one wins, and with none the name
        // stays empty.
        auto& [name, version] = discovered[id];
        for (const CServerIdentity& identity : finder.Identities()) {
          if (identity.sender.address == server.address) {
            SplitIdentity(identity.identity, name, version);
          }
        }
      }
      // Reached only when Scan did not throw, so a failed search neither ages entries nor resets
      // notListed_.
      searched = true;
    } catch (const Fernway::CError&) {
      // No interface to broadcast on: the servers added by address remain.
    }
  }
  std::vector<ServerEntry> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted per search and stored only when the search ran. This drops the scans' additions to
    // notListed_ since the previous search, matching "the last search and the scans since".
    std::size_t notListed = 0;
    for (const auto& [discoveredId, identity] : discovered) {
      const std::string& id = discoveredId;
      // Matched by the entry's own id only. An address known only through another entry's alsoAs
      // is added again when there is room, and MergeSameServers folds it back once Identify has
      // found its VORN id.
      auto known = std::find_if(servers_.begin(), servers_.end(),
                                [&](const ServerEntry& s) { return s.id == id; });
      if (known == servers_.end()) {
        // The full list takes no new server, and counts only new ones: an
        // address a listed server was also found under is none.
        if (Full()) {
          const bool other = std::any_of(servers_.begin(), servers_.end(), [&](const auto& s) {
            return std::find(s.alsoAs.begin(), s.alsoAs.end(), id) != s.alsoAs.end();
          });
          if (!other) ++notListed;
          continue;
        }
        ServerEntry entry;
        entry.id = id;
        entry.how = "discovery";
        entry.link.address = id;
        servers_.push_back(entry);
        known = servers_.end() - 1;
      }
      known->name = identity.first;
      known->version = identity.second;
    }
    if (searched) notListed_ = notListed;
    // Identification works on this copy without the lock, so other threads can add, scan or remove
    // in the meantime.
    work = servers_;
  }
  RunBounded(work.size(), kIdentifyParallel, [&](std::size_t i) {
    // Each call touches only its own work[i]. Once Stop has cut, the remaining entries are skipped
    // and go back unchanged.
    if (!cutter_.IsCut()) Identify(work[i]);
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Written back by id. An entry removed meanwhile stays removed, and one added meanwhile keeps
    // its own state.
    for (const ServerEntry& done : work) {
      for (ServerEntry& entry : servers_) {
        if (entry.id != done.id) continue;
        const std::string name = entry.name, version = entry.version;
        entry = done;
        if (entry.name.empty()) entry.name = name, entry.version = version;
      }
    }
    if (searched) {
      std::vector<std::string> listed;
      for (const auto& found : discovered) listed.push_back(found.first);
      // Every id the search listed counts here, including those the full list turned away.
      AgeDiscovered(listed);
    }
    // Done after identification, because vornId becomes known only then.
    MergeSameServers();
    refreshedAt_ = NowSeconds();
  }
  // Cleared only after the lock is released, then observers are told once more.
  refreshing_ = false;
  Changed();
}

void Fleet::AgeDiscovered(const std::vector<std::string>& listed) {
  const std::set<std::string> seen(listed.begin(), listed.end());
  const auto isSeen = [&](const std::string& id) { return seen.count(id) != 0; };
  for (ServerEntry& entry : servers_) {
    // A server counts as answered if identification reached it just now, or if the search listed
    // it under its own id or any of its other ids. Any other entry adds one miss.
    const bool answered = entry.reachable || isSeen(entry.id) ||
                          std::any_of(entry.alsoAs.begin(), entry.alsoAs.end(), isSeen);
    // Every entry is counted, but only the entries that onlySearched selects are dropped. With
    // kSearchesMissedBeforeDrop 3, three unanswered searches in a row take misses to 1, 2 and 3,
    // and the third removes the entry.
    entry.missedSearches = answered ? 0 : entry.missedSearches + 1;
  }
  // One added by a person, or found by a scan they asked for (also when the
  // same server was found by the search too, "VIA>VORNID" among its other
  // ids), goes only when they say so.
  const auto onlySearched = [](const ServerEntry& s) {
    // An entry merged with a scan's entry carries a "VIA>VORNID" id in alsoAs and is kept. An
    // address entry merged into it has already turned how into "address".
    return s.how == "discovery" &&
           std::none_of(s.alsoAs.begin(), s.alsoAs.end(),
                        [](const std::string& id) { return id.find('>') != std::string::npos; });
  };
  servers_.erase(std::remove_if(servers_.begin(), servers_.end(),
                                [&](const ServerEntry& s) {
                                  return onlySearched(s) &&
                                         s.missedSearches >= kSearchesMissedBeforeDrop;
                                }),
                 servers_.end());
}

void Fleet::MergeSameServers() {
  // The entry reached directly stays (no relay in the way), one that answers
  // before one that does not, else the first.
  const auto rank = [](const ServerEntry& s) {
    // Lower is better: direct and reachable 0, direct and unreachable 1, scan and reachable 2,
    // scan and unreachable 3. So an unreachable discovered entry (1) still beats a reachable
    // scanned one (2).
    return (s.how == "scan" ? 2 : 0) + (s.reachable ? 0 : 1);
  };
  std::map<std::string, std::size_t> first;  // VORN id -> index in the merged list
  std::vector<ServerEntry> merged;
  merged.reserve(servers_.size());
  for (ServerEntry& entry : servers_) {
    // An entry without a VORN id is never entered in the map and never merged. The merged list
    // keeps the position of each id's first entry.
    const auto [at, isNew] = entry.vornId.empty() ? std::make_pair(first.end(), true)
                                                  : first.emplace(entry.vornId, merged.size());
    if (isNew) {
      merged.push_back(std::move(entry));
      continue;
    }
    ServerEntry& kept = merged[at->second];
    // A better-ranked later entry takes the kept slot, and with an equal rank the first one stays.
    // The loser's id and its other ids go into alsoAs, so no name a job may use is lost beyond the
    // kMostOtherIds cap.
    if (rank(entry) < rank(kept)) std::swap(kept, entry);
    for (const std::string& id : entry.alsoAs) AddOtherId(kept, id);
    AddOtherId(kept, entry.id);
    // A server a person added keeps that status, so AgeDiscovered will not drop it. The smaller
    // miss count survives.
    if (kept.how == "discovery" && entry.how == "address") kept.how = "address";
    kept.missedSearches = std::min(kept.missedSearches, entry.missedSearches);
  }
  servers_ = std::move(merged);
}

// Runs on the identification threads and writes only to entry. cutter_ is mutable so that Stop can
// cut this session from another thread.
void Fleet::Identify(ServerEntry& entry) const {
  try {
    CSocketSession session;
    cutter_.Watch(session);
    Connect(session, entry.link, options_.answerTimeoutMs);
    session.ClearErrors();
    const std::vector<std::string> ids = SplitCatalog(session.Catalog());
    // Set before the device loop, so a failure later in the session still leaves the new group.
    entry.group = Bounded(session.DeviceGroup(), 64);
    std::vector<DeviceInfo> devices;
    for (const std::string& id : ids) {
      // At most kMostDevices identified devices are stored; catalogue ids past that point are not
      // queried. Ids starting with "__", such as the tool pseudo device that Scan selects, are
      // skipped.
      if (devices.size() >= kMostDevices) break;
      if (id.empty() || id.rfind("__", 0) == 0) continue;
      CIdentifyRequest request;
      request.device = id;
      request.clearErrors = false;
      const CServerFacts facts = IdentifyServer(session, request);
      if (!facts.identified) continue;
      devices.push_back(DeviceInfo{Bounded(id), Bounded(facts.materialNumber),
                                   Bounded(facts.serialNumber), Bounded(facts.model),
                                   Bounded(facts.deviceVersion)});
      // Each identified device overwrites these, so the last one identified supplies hostName and
      // vornId.
      entry.hostName = Bounded(facts.hostName);
      entry.vornId = BareVornId(facts.vornId);
    }
    // Results are stored only after Close returns. A failure there leaves the previous devices and
    // lastSeen, and marks the entry unreachable.
    session.Close();
    entry.devices = std::move(devices);
    entry.reachable = true;
    entry.lastSeen = NowSeconds();
    entry.problem.clear();
  } catch (const Fernway::CError& error) {
    entry.reachable = false;
    entry.problem = Bounded(OneLine(error.Message()));
  }
}

Result<> Fleet::AddAddress(const std::string& text) {
  HostAndPort where;
  // Text longer than 255 characters is refused before it is parsed. The id keeps the host as
  // typed, so "LAB-PC-3" and "lab-pc-3" stay two entries until identification gives both the same
  // VORN id and they are merged.
  if (text.size() > 255 || !ParseHostAndPort(text, where) || !IsHostSyntax(where.host)) {
    return Refused("'" + Bounded(text, 64) +
                   "' is not a server address: a host name or IP address, optionally with :PORT "
                   "(for example 198.51.100.7 or lab-pc-3:13217)");
  }
  ServerEntry entry;
  entry.id = where.host + ":" + std::to_string(where.port);
  entry.how = "address";
  entry.link.address = entry.id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A duplicate is checked before fullness, so adding a server already listed succeeds even when
    // the list is full.
    for (const ServerEntry& known : servers_) {
      if (known.id == entry.id ||
          std::find(known.alsoAs.begin(), known.alsoAs.end(), entry.id) != known.alsoAs.end()) {
        return {};
      }
    }
    if (Full()) return Refused(FullText(options_.mostServers));
    servers_.push_back(entry);
  }
  // Called outside the lock: the callback may call back into methods that take mutex_, which is
  // not recursive.
  Changed();
  RefreshSoon();
  return {};
}

std::string Fleet::Scan(const std::string& id, std::uint32_t timeoutMs, std::size_t& found,
                        ConnectionCutter* cutter) {
  found = 0;
  // Find also matches alsoAs, but the entry ids built below use the scanner entry's own id.
  const std::optional<ServerEntry> scanner = Find(id);
  if (!scanner) return "no server " + Bounded(id, 64);
  std::vector<std::string> ids;
  try {
    CSocketSession session;
    (cutter != nullptr ? *cutter : cutter_).Watch(session);
    // The scanning server answers only after its own time-out, hence the extra kScanAllowanceMs on
    // top of timeoutMs.
    Connect(session, scanner->link, timeoutMs + kScanAllowanceMs);
    // The scan runs in a session that has a device; the service's own
    // pseudo device is always there.
    SelectChecked(session, "__TRL_Tool__");
    ids = session.ScanServers({timeoutMs, "ALL", std::nullopt, {"__TRL_Tool__"}});
    session.Close();
  } catch (const Fernway::CError& error) {
    return Bounded(OneLine(error.Message()));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& vornId : ids) {
      if (vornId.empty() || vornId.size() > 64) continue;
      ServerEntry entry;
      entry.id = scanner->id + ">" + vornId;
      entry.how = "scan";
      entry.link = scanner->link;
      entry.link.to.push_back(vornId);
      entry.vornId = vornId;
      // One already known by its VORN id, however reached, is not listed again.
      const bool known = std::any_of(servers_.begin(), servers_.end(), [&](const ServerEntry& s) {
        return s.id == entry.id || s.vornId == vornId;
      });
      if (!known && Full()) {
        ++notListed_;
      } else if (!known) {
        servers_.push_back(entry);
      }
      // Counts every valid id the scan returned, including those already known and those the full
      // list turned away.
      ++found;
    }
  }
  Changed();
  RefreshSoon();
  return std::string();
}

void Fleet::Insert(ServerEntry entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty VORN id never counts as known. A known one is taken even when the list is full,
    // because MergeSameServers folds it away at once.
    const bool known = !entry.vornId.empty() &&
                       std::any_of(servers_.begin(), servers_.end(),
                                   [&](const auto& s) { return s.vornId == entry.vornId; });
    if (!known && Full()) {
      ++notListed_;
      // Returns before Changed, since the list did not change.
      return;
    }
    servers_.push_back(std::move(entry));
    if (known) MergeSameServers();
  }
  Changed();
}

std::vector<ServerEntry> Fleet::Servers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return servers_;
}

std::optional<ServerEntry> Fleet::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ServerEntry& entry : servers_) {
    // Own ids are searched first, so an entry whose id matches wins over another that lists the
    // same id in alsoAs.
    if (entry.id == id) return entry;
  }
  for (const ServerEntry& entry : servers_) {
    if (std::find(entry.alsoAs.begin(), entry.alsoAs.end(), id) != entry.alsoAs.end()) {
      return entry;
    }
  }
  return std::nullopt;
}

// Both refusals are conflicts: the page offers to remove only what it lists.
Result<> Fleet::Remove(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches the own id only; an id kept in alsoAs is "no server" here.
    const auto found = std::find_if(servers_.begin(), servers_.end(),
                                    [&](const ServerEntry& s) { return s.id == id; });
    if (found == servers_.end()) return Conflict("no server " + Bounded(id, 64));
    // reachable reflects the last identification. An unreachable discovered entry can be removed,
    // but the next search that lists it adds it again.
    if (found->how == "discovery" && found->reachable) {
      return Conflict(
          "this server answers the search: it would be listed again at the next search");
    }
    servers_.erase(found);
  }
  Changed();
  return {};
}

std::int64_t Fleet::RefreshedAt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refreshedAt_;
}

// Set by each search that ran, then raised by Scan and Insert until the next one.
std::size_t Fleet::NotListed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notListed_;
}

}  // namespace vornctl::console
