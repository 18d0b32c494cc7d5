#include "tools/vornctl/connection.h"

#include <cstdio>
#include <exception>

#include "client/error.h"
#include "client/exit_codes.h"
#include "client/failure_hints.h"
#include "client/peer_text.h"

namespace vornctl {

void PrintSocketFailure(const Fernway::CSocketError& error, const std::string& where) {
  const CFailureText text = DescribeSocketError(error.Code(), where);
  std::fprintf(stderr, "vornctl: %s%s%s\n", PrintablePeerText(text.headline).c_str(),
               text.hint.empty() ? "" : ": ", text.hint.c_str());
}

int WithSession(const std::string& hostText, const Relay& relay, std::uint32_t timeoutMs,
                const std::function<int(CSocketSession&, const HostAndPort&)>& work) {
  const std::string& connectTo = relay.Active() ? relay.via : hostText;
  HostAndPort where;
  if (!ParseHostAndPort(connectTo, where)) {
    std::fprintf(stderr, "vornctl: '%s' is not HOST or HOST:PORT\n", connectTo.c_str());
    return kExitUsage;
  }
  const std::string name = where.host + ":" + std::to_string(where.port);
  bool connected = false;
  try {
    CSocketSession session;
    session.SetTimeout(timeoutMs);
    session.Connect(where.host, where.port);
    connected = true;
    std::string reached = name;
    for (const std::string& to : relay.to) {
      const std::string refusal = AskForRelay(session, to);
      if (!refusal.empty()) {
        std::fprintf(stderr, "vornctl: %s: no relay to %s: %s%s\n", reached.c_str(), to.c_str(),
                     PrintablePeerText(OneLine(refusal)).c_str(),
                     refusal == "2" ? " (not found by that server's last scan)" : "");
        std::fprintf(stderr, "hint: %s\n", HintForRelayRefusal(OneLine(refusal)).c_str());
        return kExitUnreachable;
      }
      reached = to;
    }
    const int code = work(session, where);
    session.Close();
    return code;
  } catch (const Fernway::CSocketError& error) {
    PrintSocketFailure(error, name);
    // A server that cannot be reached at all is the same failure for every
    // subcommand, whichever way the connection attempt ended.
    return error.IsTimeout() && connected ? kExitTimedOut : kExitUnreachable;
  } catch (const Fernway::CError& error) {
    // Mostly an error entry of the server's, quoted as it came.
    std::fprintf(stderr, "vornctl: %s: %s\n", name.c_str(),
                 PrintablePeerText(OneLine(error.Message())).c_str());
    return kExitServerError;
  } catch (const std::exception& error) {
    // An answer the tool could not handle; the server is named so that one
    // bad server in a fleet can be found.
    std::fprintf(stderr, "vornctl: %s: unexpected failure: %s\n", name.c_str(),
                 PrintablePeerText(error.what()).c_str());
    return kExitInternal;
  }
}

}  // namespace vornctl
