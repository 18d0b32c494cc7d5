#include "tools/vornctl/connection.h"

#include <cstdio>
#include <exception>

#include "client/error.h"
#include "client/exit_codes.h"
#include "client/failure_hints.h"
#include "client/peer_text.h"
#include "tools/vornctl/json_run.h"

namespace vornctl {

void PrintSocketFailure(const Fernway::CSocketError& error, const std::string& where) {
  const CFailureText text = DescribeSocketError(error.Code(), where);
  std::fprintf(stderr, "vornctl: %s%s%s\n", PrintablePeerText(text.headline).c_str(),
               text.hint.empty() ? "" : ": ", text.hint.c_str());
  NoteFailure(PrintablePeerText(text.headline), text.hint, error.Code());
}

int WithSession(const std::string& hostText, const Relay& relay, std::uint32_t timeoutMs,
                const std::function<int(CSocketSession&, const HostAndPort&)>& work) {
  const std::string& connectTo = relay.Active() ? relay.via : hostText;
  HostAndPort where;
  if (!ParseHostAndPort(connectTo, where)) {
    const std::string text = "'" + PrintablePeerText(connectTo) + "' is not HOST or HOST:PORT";
    std::fprintf(stderr, "vornctl: %s\n", text.c_str());
    NoteFailure(text);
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
        const std::string text = reached + ": no relay to " + to + ": " +
                                 PrintablePeerText(OneLine(refusal)) +
                                 (refusal == "2" ? " (not found by that server's last scan)" : "");
        const std::string hint = HintForRelayRefusal(OneLine(refusal));
        std::fprintf(stderr, "vornctl: %s\nhint: %s\n", text.c_str(), hint.c_str());
        NoteFailure(text, hint);
        return kExitUnreachable;
      }
      reached = to;
    }
    const int code = work(session, where);
    // The outcome is known: a connection the server has already dropped
    // cannot be closed cleanly, and that changes nothing of it.
    try {
      session.Close();
    } catch (const Fernway::CError&) {
    }
    return code;
  } catch (const Fernway::CSocketError& error) {
    PrintSocketFailure(error, name);
    // A server that cannot be reached at all is the same failure for every
    // subcommand, whichever way the connection attempt ended.
    return error.IsTimeout() && connected ? kExitTimedOut : kExitUnreachable;
  } catch (const Fernway::CError& error) {
    // Mostly an error entry of the server's, quoted as it came.
    const std::string text = PrintablePeerText(OneLine(error.Message()));
    std::fprintf(stderr, "vornctl: %s: %s\n", name.c_str(), text.c_str());
    NoteFailure(text, HintForServerText(text));
    return kExitServerError;
  } catch (const std::exception& error) {
    // An answer the tool could not handle; the server is named so that one
    // bad server in a fleet can be found.
    const std::string text = "unexpected failure: " + PrintablePeerText(error.what());
    std::fprintf(stderr, "vornctl: %s: %s\n", name.c_str(), text.c_str());
    NoteFailure(text);
    return kExitInternal;
  }
}

}  // namespace vornctl
