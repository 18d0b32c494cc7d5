#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/bounded_parallel.h"
#include "client/error.h"
#include "client/exit_codes.h"
#include "client/failure_hints.h"
#include "client/install_door.h"
#include "client/peer_json.h"
#include "client/peer_text.h"
#include "client/progress_words.h"
#include "client/server_facts.h"
#include "client/server_finder.h"
#include "client/socket_session.h"
#include "platform/console.h"
#include "tools/vornctl/commands.h"
#include "tools/vornctl/connection.h"
#include "tools/vornctl/json_run.h"
#include "tools/vornctl/package_input.h"
#include "tools/vornctl/rollout_display.h"
#include "tools/vornctl/server_discovery.h"
#include "tools/vornctl/server_json.h"

namespace vornctl {
namespace {

// Give up on a server that does not answer for this long during its
// installation (the install command's default).
constexpr std::uint32_t kAnswerTimeoutMs = 30000;

struct ServerResult {
  platform::Endpoint address;
  std::string name;    // ADDRESS:PORT, or HOST:PORT as listed
  std::string listed;  // HOST[:PORT] as --targets or --target gave it; empty when discovered
  HostAndPort listedAt;
  bool missing = false;  // listed, and did not answer
  std::string vornId;
  std::string hostName;
  std::string serialNumber;
  std::vector<std::string> otherAddresses;  // the same server, on its other legs or names
  CInstallOutcome outcome;
  double seconds = 0;
};

// "host (serial 100042)" as people know the server, with its address.
std::string Label(const ServerResult& r) { return ServerLabel(r.hostName, r.name, r.serialNumber); }

bool Failed(const CInstallOutcome& outcome) { return !outcome.Succeeded(); }

std::string Summary(const CInstallOutcome& outcome) {
  std::string state = ResultWord(outcome.result);
  if (!outcome.text.empty()) state += ": " + PrintablePeerText(outcome.text);
  return state;
}

// A listed target by the name it was given; a discovered one by its address.
CInstallTarget TargetOf(const ServerResult& result) {
  if (result.listed.empty()) return CInstallTarget::At(result.address);
  CInstallTarget target;
  target.host = result.listedAt.host;
  target.port = result.listedAt.port;
  return target;
}

void InstallOn(ServerResult& result, const RolloutOptions& options, const Package& package,
               CRolloutDisplay& display, std::size_t index) {
  const auto start = std::chrono::steady_clock::now();
  display.Update(index, "connecting");
  CInstallRequest request;
  request.device = options.device;
  request.installDeadlineSeconds = options.installTimeoutSeconds;
  request.window = options.window;
  request.answerTimeoutMs = kAnswerTimeoutMs;
  result.outcome = Install(TargetOf(result), package, request, [&](const CInstallProgress& p) {
    std::string line = ProgressWords(p);
    if (HasServerText(p)) line += "  " + PrintablePeerText(p.text);
    display.Update(index, line);
  });
  if (!result.outcome.hostName.empty()) result.hostName = result.outcome.hostName;
  if (!result.outcome.serialNumber.empty()) result.serialNumber = result.outcome.serialNumber;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  display.Update(index, Summary(result.outcome), true);
}

// The VORN id of the server at address, with the device selected (a
// server reached on two networks answers discovery on both). A server
// that cannot tell (below protocol version 200) goes by its MAC address.
// False, with result filled in, when it cannot be asked.
bool ReadServerId(ServerResult& result, const RolloutOptions& options) {
  try {
    CSocketSession session;
    const CInstallTarget target = TargetOf(result);
    session.SetTimeout(kAnswerTimeoutMs);
    session.Connect(target.host, target.port);
    CIdentifyRequest identify;
    identify.device = options.device;
    identify.clearErrors = false;
    const CServerFacts facts = IdentifyServer(session, identify);
    if (facts.identified) {
      result.vornId = facts.BareVornId();
      if (result.vornId.empty() && !facts.macAddress.empty()) {
        result.vornId = "MAC " + facts.macAddress;
      }
      result.hostName = OneLine(facts.hostName);
      result.serialNumber = OneLine(facts.serialNumber);
    }
    session.Close();
    return true;
  } catch (const Fernway::CSocketError& error) {
    const CFailureText text = DescribeSocketError(error.Code(), result.name);
    result.outcome.result = CInstallOutcome::kUnreachable;
    result.outcome.text = text.headline;
    result.outcome.hint = text.hint;
    result.outcome.socketError = error.Code();
  } catch (const Fernway::CError& error) {
    result.outcome.result = CInstallOutcome::kFailed;
    result.outcome.text = OneLine(error.Message());
    result.outcome.hint = HintForServerText(result.outcome.text);
  }
  return false;
}

// One entry per server: the first address (in discovery order) of each VORN
// id stays, the others are noted with it. Servers without an id stay as
// they are.
std::vector<ServerResult> MergeById(std::vector<ServerResult> servers) {
  std::vector<ServerResult> merged;
  std::map<std::string, std::size_t> byId;
  for (ServerResult& server : servers) {
    if (!server.vornId.empty()) {
      const auto [at, added] = byId.emplace(server.vornId, merged.size());
      if (!added) {
        merged[at->second].otherAddresses.push_back(server.name);
        continue;
      }
    }
    merged.push_back(std::move(server));
  }
  return merged;
}

void PrintSummary(const std::vector<ServerResult>& results, const std::string& device) {
  std::size_t width = 6;
  for (const ServerResult& r : results) width = std::max(width, Label(r).size());
  std::printf("\n%-*s  %-12s  %-15s  %8s\n", static_cast<int>(width), "SERVER", "DEVICE", "RESULT",
              "TIME");
  for (const ServerResult& r : results) {
    std::printf("%-*s  %-12s  %-15s  %7.1fs%s%s\n", static_cast<int>(width), Label(r).c_str(),
                PrintablePeerText(device).c_str(), ResultWord(r.outcome.result), r.seconds,
                r.outcome.text.empty() ? "" : "  ", PrintablePeerText(r.outcome.text).c_str());
    if (!r.outcome.hint.empty()) {
      std::printf("%-*s  hint: %s\n", static_cast<int>(width), "", r.outcome.hint.c_str());
    }
  }
}

// The shared shape of a server, with the other addresses it answered on.
nlohmann::json ResultServerJson(const ServerResult& r, const std::string& device) {
  nlohmann::json others = nlohmann::json::array();
  for (const std::string& other : r.otherAddresses) others.push_back(other);
  ServerFacts server;
  server.address = r.listed.empty() ? platform::FormatAddress(r.address.address) : r.listedAt.host;
  server.port = r.listed.empty() ? r.address.port : r.listedAt.port;
  server.hostName = r.hostName;
  server.vornId = r.vornId;
  server.devices.push_back({device, "", "", r.serialNumber, ""});
  nlohmann::json object = ServerJson(server);
  object.update({{"otherAddresses", others},
                 {"device", device},
                 {"serialNumber", r.serialNumber},
                 {"target", r.listed.empty() ? nlohmann::json() : nlohmann::json(r.listed)}});
  return object;
}

void PrintJson(const std::vector<ServerResult>& results, const std::string& device) {
  nlohmann::json list = nlohmann::json::array();
  for (const ServerResult& r : results) {
    nlohmann::json row = ResultServerJson(r, device);
    row["server"] = row["address"];  // the name of earlier versions
    row.update(OutcomeFields(r.outcome.result));
    row["ok"] = row["succeeded"];  // the name of earlier versions
    row["missing"] = r.missing;
    row["seconds"] = r.seconds;
    row["message"] = r.outcome.text;
    row["hint"] = r.outcome.hint;
    row["socketError"] =
        r.outcome.socketError != 0 ? nlohmann::json(r.outcome.socketError) : nlohmann::json();
    list.push_back(std::move(row));
  }
  WriteJson(list);
}

// --dry-run: what the rollout would install on, and nothing else.
void PrintPlan(const std::vector<ServerResult>& results, std::size_t toInstall,
               const std::string& device, bool json) {
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < results.size(); ++i) {
      nlohmann::json row = ResultServerJson(results[i], device);
      row["wouldInstall"] = i < toInstall;
      row["message"] = results[i].outcome.text;
      row["hint"] = results[i].outcome.hint;
      list.push_back(std::move(row));
    }
    WriteJson(list);
    return;
  }
  std::printf("would install on %zu server(s):\n", toInstall);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i == toInstall) std::printf("would skip:\n");
    std::printf("  %s  device %s%s%s\n", Label(results[i]).c_str(),
                PrintablePeerText(device).c_str(), i < toInstall ? "" : "  ",
                i < toInstall ? "" : Summary(results[i].outcome).c_str());
  }
}

// Whether any server answers discovery at all, of any group: every server
// has the service's own pseudo device.
bool AnyServerAnswers() {
  CServerFinder finder;
  finder.SetGroup(nullptr);
  finder.SetEqNumbers({"__TRL_Tool__"});
  const std::optional<CAddressSet> found = FindServers(finder);
  return found && !found->empty();
}

// The servers discovery finds with the device; kExitOk, or the status the
// rollout ends with before it began.
int DiscoveredTargets(const RolloutOptions& options, std::vector<ServerResult>& results) {
  // Only the servers that have the device answer, unless other numbers are asked for.
  CServerFinder finder;
  finder.SetGroup(options.group ? options.group->c_str() : nullptr);
  finder.SetEqNumbers(options.equipmentNumbers.empty()
                          ? std::set<std::string>{options.device}
                          : std::set<std::string>(options.equipmentNumbers.begin(),
                                                  options.equipmentNumbers.end()));
  const std::optional<CAddressSet> found = FindServers(finder);
  if (!found) {
    NoteFailure("discovery failed");
    return kExitUnreachable;
  }
  if (found->empty()) {
    if (options.equipmentNumbers.empty() && AnyServerAnswers()) {
      const std::string text =
          "servers answered, but none has the device " + PrintablePeerText(options.device) +
          (options.group ? " in the group " + PrintablePeerText(*options.group) : std::string());
      const std::string hint =
          "vornctl discover --json lists the servers; vornctl devices HOST lists a server's "
          "device ids";
      std::fprintf(stderr, "vornctl: %s\nhint: %s\n", text.c_str(), hint.c_str());
      NoteFailure(text, hint);
    } else {
      std::fprintf(stderr, "vornctl: no server answered\n");
      NoteFailure("no server answered");
    }
    return kExitNothingFound;
  }
  for (const platform::Endpoint& address : *found) {
    ServerResult result;
    result.address = address;
    result.name = platform::FormatAddress(address.address) + ":" + std::to_string(address.port);
    results.push_back(result);
  }
  return kExitOk;
}

// The targets --targets FILE (one HOST[:PORT] a line; blank lines and lines
// that start with # are skipped) and --target name, in that order.
int ListedTargets(const RolloutOptions& options, std::vector<ServerResult>& results) {
  std::vector<std::pair<std::string, std::string>> listed;  // target, where it was given
  if (options.targetsFile) {
    std::ifstream in(*options.targetsFile);
    if (!in) {
      const std::string text = "cannot open '" + *options.targetsFile + "'";
      std::fprintf(stderr, "vornctl: %s\n", text.c_str());
      NoteFailure(text);
      return kExitFileError;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::size_t first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      const std::size_t last = line.find_last_not_of(" \t\r");
      listed.emplace_back(line.substr(first, last - first + 1),
                          *options.targetsFile + ":" + std::to_string(number));
    }
  }
  for (const std::string& target : options.targets) listed.emplace_back(target, "--target");
  for (const auto& [target, given] : listed) {
    ServerResult result;
    result.listed = target;
    if (!ParseHostAndPort(target, result.listedAt)) {
      const std::string text =
          given + ": '" + PrintablePeerText(target) + "' is not HOST or HOST:PORT";
      std::fprintf(stderr, "vornctl: %s\n", text.c_str());
      NoteFailure(text);
      return kExitUsage;
    }
    result.name = result.listedAt.host + ":" + std::to_string(result.listedAt.port);
    results.push_back(std::move(result));
  }
  if (results.empty()) {
    const std::string text = "no targets: the list names none";
    std::fprintf(stderr, "vornctl: %s\n", text.c_str());
    NoteFailure(text);
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

int RunRollout(const RolloutOptions& options) {
  InstallOptions install;
  install.device = options.device;
  install.description = options.description;
  install.dataFile = options.dataFile;
  install.signature = options.signature;
  install.dataOnServer = options.dataOnServer;
  Package package;
  if (const int code = LoadPackage(install, package); code != kExitOk) return code;

  std::vector<ServerResult> results;
  const bool listed = options.targetsFile || !options.targets.empty();
  if (const int code =
          listed ? ListedTargets(options, results) : DiscoveredTargets(options, results);
      code != kExitOk) {
    return code;
  }
  // A server is installed on once, however many of its addresses answered.
  std::vector<char> reachable(results.size());  // one byte each: written by several threads
  RunBounded(results.size(), options.parallel,
             [&](std::size_t i) { reachable[i] = ReadServerId(results[i], options); });
  std::vector<ServerResult> unreachable;
  for (std::size_t i = results.size(); i-- > 0;) {
    if (!reachable[i]) {
      unreachable.insert(unreachable.begin(), std::move(results[i]));
      results.erase(results.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  results = MergeById(std::move(results));
  const std::size_t toInstall = results.size();
  // A listed target that does not answer, or fewer servers than expected:
  // an instrument is left out, and the rollout must not pass for complete.
  bool missing = false;
  for (ServerResult& r : unreachable) {
    r.missing = !r.listed.empty() && r.outcome.result == CInstallOutcome::kUnreachable;
    missing = missing || r.missing;
  }
  for (ServerResult& r : unreachable) results.push_back(std::move(r));
  std::string shortfall;
  if (options.expect && results.size() < *options.expect) {
    shortfall = "discovery found " + std::to_string(results.size()) + " server(s), " +
                std::to_string(*options.expect) + " expected (--expect)";
    std::fprintf(stderr, "vornctl: %s\n", shortfall.c_str());
    NoteFailure(shortfall, "is every instrument computer switched on, and its service running?");
    missing = true;
  }
  if (options.dryRun) {
    PrintPlan(results, toInstall, options.device, options.json);
    return missing ? kExitMissingTargets : kExitOk;
  }
  std::vector<std::string> names;
  for (const ServerResult& r : results) names.push_back(Label(r));
  // Scripts read the JSON from standard output; the live lines then go to
  // standard error, as plain lines.
  const bool terminal = !options.json && platform::StandardOutputIsTerminal();
  CRolloutDisplay display(options.json ? stderr : stdout, terminal, names);
  for (std::size_t i = toInstall; i < results.size(); ++i) {
    display.Update(i, Summary(results[i].outcome), true);
  }
  RunBounded(toInstall, options.parallel,
             [&](std::size_t i) { InstallOn(results[i], options, package, display, i); });
  display.Finish();

  if (options.json) {
    PrintJson(results, options.device);
  } else {
    PrintSummary(results, options.device);
    if (!shortfall.empty()) std::printf("%s\n", shortfall.c_str());
  }
  bool anyFailed = false, anyReboot = false;
  for (const ServerResult& r : results) {
    // A missing target has its own status; every other failure is a failed installation.
    anyFailed = anyFailed || (Failed(r.outcome) && !r.missing);
    anyReboot = anyReboot || ExitCodeOf(r.outcome) == kExitRebootRequired;
  }
  if (anyFailed) return kExitInstallFailed;
  if (missing) return kExitMissingTargets;
  return anyReboot ? kExitRebootRequired : kExitOk;
}

}  // namespace vornctl
