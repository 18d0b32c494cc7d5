/*
 * Searches the local networks for installation servers through a CServerFinder that is set up with
 * the quiet time, an optional group and optional equipment numbers. After the search, Rows pairs
 * each endpoint that answered with the identity answers from the same address. RunDiscover prints
 * those rows as one JSON array or as a text table. The exit code is unreachable when the search
 * itself fails, nothing found when no row is left, and ok otherwise.
 */
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "client/error.h"
#include "client/exit_codes.h"
#include "client/failure_hints.h"
#include "client/peer_json.h"
#include "client/peer_text.h"
#include "client/server_finder.h"
#include "tools/vornctl/commands.h"
#include "tools/vornctl/connection.h"
#include "tools/vornctl/json_run.h"
#include "tools/vornctl/server_discovery.h"
#include "tools/vornctl/server_json.h"

namespace vornctl {
namespace {

// One output row. The three strings stay empty when no identity answer came from the row's
// address.
struct FoundServer {
  platform::Endpoint dataChannel;
  std::string equipmentNumber;
  std::string serialNumber;
  std::string identity;
};

// One row per server and equipment number: a server reached through several
// broadcast addresses answers more than once.
std::vector<FoundServer> Rows(const CAddressSet& found,
                              const std::vector<CServerIdentity>& identities) {
  std::vector<FoundServer> rows;
  std::set<std::tuple<std::uint32_t, std::uint16_t, std::string>> seen;
  for (const platform::Endpoint& server : found) {
    bool any = false;
    for (const CServerIdentity& identity : identities) {
      // Matched by address only: an identity answer attaches to every found endpoint on that
      // address, whatever its port.
      if (identity.sender.address != server.address) continue;
      any = true;
      if (!seen.emplace(server.address, server.port, identity.equipmentNumber).second) continue;
      rows.push_back(
          FoundServer{server, identity.equipmentNumber, identity.serialNumber, identity.identity});
    }
    // A server whose answers were all duplicates has any set, so it gets no extra empty row; only
    // one with no answer at all gets the blank row.
    if (!any) rows.push_back(FoundServer{server, "", "", ""});
  }
  return rows;
}

}  // namespace

int RunDiscover(const DiscoverOptions& options) {
  CServerFinder finder;
  finder.timeout = options.timeoutMs;
  finder.SetGroup(options.group ? options.group->c_str() : nullptr);
  // Without --equipment the finder's own setting is left alone. The set also drops a number that
  // was given twice.
  if (!options.equipmentNumbers.empty()) {
    finder.SetEqNumbers(
        std::set<std::string>(options.equipmentNumbers.begin(), options.equipmentNumbers.end()));
  }
  const std::optional<CAddressSet> found = FindServers(finder);
  // A failed search is a connection failure, not an empty result, so it does not return
  // kExitNothingFound.
  if (!found) return kExitUnreachable;
  const std::vector<FoundServer> rows = Rows(*found, finder.Identities());
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const FoundServer& row : rows) {
      // A discovery answer names the server's address and one device, by
      // its equipment number, which is the device's id and material number;
      // host name and VORN id come only with a session (identify).
      ServerFacts server;
      server.address = platform::FormatAddress(row.dataChannel.address);
      server.port = row.dataChannel.port;
      if (!row.equipmentNumber.empty()) {
        server.devices.push_back(
            {row.equipmentNumber, "", row.equipmentNumber, row.serialNumber, ""});
      }
      nlohmann::json object = ServerJson(server);
      // The flat fields are laid over ServerJson's object, and update overwrites any key of the
      // same name.
      object.update({{"equipmentNumber", row.equipmentNumber},
                     {"serialNumber", row.serialNumber},
                     {"identity", row.identity}});
      list.push_back(std::move(object));
    }
    // An empty search still prints [] so a script gets its one value, while the exit code still
    // says nothing was found.
    WriteJson(list);
  } else if (!rows.empty()) {
    std::printf("%-21s  %-12s  %s\n", "ADDRESS", "EQUIPMENT", "SERIAL");
    for (const FoundServer& row : rows) {
      const std::string address = platform::FormatAddress(row.dataChannel.address) + ":" +
                                  std::to_string(row.dataChannel.port);
      std::printf("%-21s  %-12s  %s\n", address.c_str(),
                  PrintablePeerText(row.equipmentNumber).c_str(),
                  PrintablePeerText(row.serialNumber).c_str());
    }
  } else {
    // Reached only in text mode; in JSON mode the empty array stands for this message.
    std::fprintf(stderr, "vornctl: no server answered within %u ms\nhint: %s\n",
                 static_cast<unsigned>(options.timeoutMs), HintForNoServerFound().c_str());
  }
  return rows.empty() ? kExitNothingFound : kExitOk;
}

}  // namespace vornctl
