#pragma once
// What the tools (vornctl's commands and the web console) do with a server
// around the library's calls: read where it is, reach it through relaying
// servers, select a device and read its catalogue, show its messages.

#include <cstdint>
#include <string>
#include <vector>

#include "client/socket_session.h"
#include "protocol/text_format.h"
#include "protocol/wire_limits.h"

inline constexpr std::uint16_t kDataPort = kDefaultPort;

struct HostAndPort {
  std::string host;
  std::uint16_t port = kDataPort;
};

// "HOST" or "HOST:PORT"; false for a port that is not a number below 65536.
bool ParseHostAndPort(const std::string& text, HostAndPort& result);

// How long the relaying server may take to answer: it connects to the next
// server and prepares it, and that one may relay further.
inline constexpr std::uint32_t kRelayAnswerTimeoutMs = 30000;

// Asks the server at the other end of session to relay it to the server
// `to`. The server's answer when it refused ("2": it does not know that
// server; "2250": it does not relay; code,"text": it could not reach it).
std::string AskForRelay(CSocketSession& session, const std::string& to);

// Selects the device and reads the error queue, which tells whether the
// server took the selection (throws the server's entry if not).
void SelectChecked(CSocketSession& session, const std::string& device);

// A library message as one line: the system text's CR LF taken off.
std::string OneLine(std::string text);
