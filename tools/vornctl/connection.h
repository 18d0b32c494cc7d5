#pragma once
// What every subcommand that talks to one server does first: reach it and
// turn the library's exceptions into a message and an exit code.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/error.h"
#include "client/socket_session.h"
#include "client/tool_session.h"

namespace vornctl {

// --via HOST --to VORNID: the session goes to the server HOST, which relays
// it to the server with that VORN identifier (found by HOST's last scan).
// Further --to identifiers go on from there, each asked of the server
// reached before it (tool -> HOST -> first -> second ...).
struct Relay {
  std::string via;
  std::vector<std::string> to;
  bool Active() const { return !via.empty(); }
};

// Connects (to relay.via, and through it to relay.to, when relay is
// active), then runs work; prints "vornctl: <what went wrong>" on standard
// error and returns the matching exit code for an exception that escapes.
int WithSession(const std::string& hostText, const Relay& relay, std::uint32_t timeoutMs,
                const std::function<int(CSocketSession&, const HostAndPort&)>& work);

// "vornctl: <what happened>: <what to do>" on standard error for a socket
// failure towards where (HOST:PORT), from the shared table of hints.
void PrintSocketFailure(const Fernway::CSocketError& error, const std::string& where);

}  // namespace vornctl
