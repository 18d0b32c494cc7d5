#pragma once
// The fleet as GET /api/v1/servers lists it. Written as text directly: with
// thousands of servers a tree of JSON values cost ten times the text in
// allocating and freeing its nodes.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/console/fleet.h"

namespace vornctl::console {

struct FleetState {
  bool refreshing = false;
  std::int64_t refreshedAt = 0;
  std::size_t mostServers = kMostServers;
  std::size_t notListed = 0;  // found but turned away by the full list
};

// The document, one line and a newline; every text a server sent made UTF-8
// as PeerTextToUtf8 does, so it is always whole JSON.
std::string FleetJson(const std::vector<ServerEntry>& servers, const FleetState& state);

}  // namespace vornctl::console
