#pragma once
// The servers the console knows: found by discovery on every interface,
// added by address, or found by a server's scan and reached through it.
// Refreshed on demand and every few seconds; a server that stops answering
// stays in the list, marked unreachable, with the time it was last seen,
// unless only the search had found it: such a server leaves the list after
// a few searches that neither list it nor reach it, so that made-up or
// moved answers do not pile up. The list holds at most a fixed number of
// servers and tells how many it turned away.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_interfaces.h"
#include "tools/console/connection_cutter.h"
#include "tools/console/outcome.h"
#include "tools/console/server_link.h"

namespace vornctl::console {

// Far more than a lab has: a list that reaches it is being fed answers.
inline constexpr std::size_t kMostServers = 10000;
// Searches in a row that neither list nor reach a server found only by the
// search before it leaves the list.
inline constexpr unsigned kSearchesMissedBeforeDrop = 3;
// Other ids a server was also found under that are kept for jobs naming them.
inline constexpr std::size_t kMostOtherIds = 32;

struct DeviceInfo {
  std::string id;  // as the server's catalogue names it
  std::string materialNumber;
  std::string serialNumber;
  std::string model;
  std::string deviceVersion;
};

struct ServerEntry {
  std::string id;   // the address, or "VIA>VORNID" for a server reached through another
  std::string how;  // "discovery", "address" or "scan"
  ServerLink link;
  std::string hostName;
  std::string name;  // the server's own name ("Installation Server")
  std::string version;
  std::string group;
  std::string vornId;  // bare, without the quotes of the identification answer
  std::vector<DeviceInfo> devices;
  bool reachable = false;
  std::int64_t lastSeen = 0;  // seconds since 1970; 0: never
  std::string problem;        // why it is unreachable
  // The ids of other entries found to be this same server (the same VORN
  // id reached another way): a job naming one of them reaches this one.
  // The newest kMostOtherIds.
  std::vector<std::string> alsoAs;
  // Searches in a row since the search listed this server or it answered.
  unsigned missedSearches = 0;
};

struct FleetOptions {
  std::uint32_t discoveryTimeoutMs = 1500;
  unsigned refreshSeconds = 10;  // 0: on demand only
  std::uint32_t answerTimeoutMs = 3000;
  bool discover = true;
  std::size_t mostServers = kMostServers;
  // The address table the search broadcasts by; nullptr: the machine's.
  platform::INetworkInterfaces* interfaces = nullptr;
};

class Fleet {
 public:
  explicit Fleet(FleetOptions options, std::function<void()> changed = nullptr);
  ~Fleet();

  void Start();
  // Ends the refresh (its connections and those of the scans cut) and
  // joins its thread.
  void Stop();
  // A refresh now, in the background; false when one is already running.
  bool RefreshSoon();
  // Discovery and identification of every known server, on this thread.
  void Refresh();

  // HOST or HOST:PORT; refused when it is none, or when the list is full
  // (a server already listed is no error).
  Result<> AddAddress(const std::string& text);
  // Has the server `id` scan its networks, and adds what it found as servers
  // reached through it. The number found, or the error text. Its
  // connection is one `cutter` may cut (the fleet's own by default: Stop
  // cuts it).
  std::string Scan(const std::string& id, std::uint32_t timeoutMs, std::size_t& found,
                   ConnectionCutter* cutter = nullptr);
  // Forgets a server added by address, found by a scan, or unreachable; a
  // conflict for a discovered server that still answers (it would only
  // come back with the next search).
  Result<> Remove(const std::string& id);
  // For the benchmark and the tests: a server as if found (not when the list
  // is full).
  void Insert(ServerEntry entry);

  std::vector<ServerEntry> Servers() const;
  std::optional<ServerEntry> Find(const std::string& id) const;
  bool Refreshing() const { return refreshing_; }
  std::int64_t RefreshedAt() const;
  std::size_t MostServers() const { return options_.mostServers; }
  // Servers found by the last search and the scans since that the full
  // list did not take.
  std::size_t NotListed() const;

 private:
  void Identify(ServerEntry& entry) const;
  // Folds entries with the same VORN id into one; mutex_ held.
  void MergeSameServers();
  // Counts a search that did not list or reach each server, and drops those
  // only the search had found once they missed enough; mutex_ held.
  void AgeDiscovered(const std::vector<std::string>& listed);
  bool Full() const { return servers_.size() >= options_.mostServers; }
  void Loop();
  void Changed();

  FleetOptions options_;
  std::function<void()> changed_;
  mutable std::mutex mutex_;
  std::vector<ServerEntry> servers_;
  std::int64_t refreshedAt_ = 0;
  std::size_t notListed_ = 0;
  std::atomic<bool> refreshing_{false};
  std::atomic<bool> stopping_{false};
  std::condition_variable wake_;
  bool wanted_ = false;
  std::thread thread_;
  // The refresh's and the scans' connections: Stop cuts them, so that a
  // server that never answers does not hold the stop for its answer time.
  mutable ConnectionCutter cutter_;
};

std::int64_t NowSeconds();

}  // namespace vornctl::console
