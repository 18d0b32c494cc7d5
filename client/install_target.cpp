/*
 * Builds installation targets from a discovered endpoint or from typed text, and connects a
 * session along a target's relay path. ConnectTarget sets the time-out, connects to host and port,
 * then asks for each relay in order on that same session.
 */
#include "client/install_target.h"

CInstallTarget CInstallTarget::At(const platform::Endpoint& address) {
  CInstallTarget target;
  target.host = platform::FormatAddress(address.address);
  target.port = address.port;
  return target;
}

bool ParseInstallTarget(const std::string& text, CInstallTarget& target) {
  HostAndPort where;
  if (!ParseHostAndPort(text, where)) return false;
  target.host = where.host;
  target.port = where.port;
  return true;
}

std::optional<CFailureText> ConnectTarget(CSocketSession& session, const CInstallTarget& target,
                                          std::uint32_t timeoutMs) {
  session.SetTimeout(timeoutMs);
  session.Connect(target.host, target.port);
  std::string reached = target.Name();
  // reached names the last server opened, so a refusal names the server that refused: with relays
  // A then B, B's refusal reads "A: no relay to B: ...".
  for (const std::string& to : target.relayTo) {
    const std::string refusal = AskForRelay(session, to);
    if (!refusal.empty()) {
      const std::string answer = OneLine(refusal);
      return CFailureText{reached + ": no relay to " + to + ": " + answer +
                              (refusal == "2" ? " (not found by that server's last scan)" : ""),
                          HintForRelayRefusal(answer)};
    }
    reached = to;
  }
  return std::nullopt;
}
