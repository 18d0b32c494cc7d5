#pragma once
// Where an installation goes: a server by its address and port, and through
// it, when a relay path is given, the server each VORN id of the path names
// (each asked of the server reached before it: tool -> HOST -> first ->
// second ...).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/failure_hints.h"
#include "client/socket_session.h"
#include "client/tool_session.h"
#include "platform/socket.h"

struct CInstallTarget {
  std::string host;  // a name or an address
  std::uint16_t port = kDataPort;
  std::vector<std::string> relayTo;  // VORN ids; empty: the server at host is the target

  // HOST:PORT of the server connected to, as failures name it.
  std::string Name() const { return host + ":" + std::to_string(port); }
  // A server found by discovery, by its address.
  static CInstallTarget At(const platform::Endpoint& address);
};

// "HOST" or "HOST:PORT" (ParseHostAndPort); false when it is neither.
bool ParseInstallTarget(const std::string& text, CInstallTarget& target);

// Connects session to target's server within timeoutMs and asks for each
// relay of the path. Nothing once the session reaches the target; else why
// a relaying server refused ("HOST:PORT: no relay to ID: 2250") and the
// hint. Socket failures are thrown as Fernway::CSocketError.
std::optional<CFailureText> ConnectTarget(CSocketSession& session, const CInstallTarget& target,
                                          std::uint32_t timeoutMs);
