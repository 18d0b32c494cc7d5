/*
 * Opens the console's session to one server, directly or by asking for each relay in link.to in
 * turn, and trims peer text for keeping. A bad address or a relay refusal is thrown as
 * Fernway::CError, with the refusal's text.
 */
#include "tools/console/server_link.h"

#include "client/error.h"
#include "client/tool_session.h"

namespace vornctl::console {

void Connect(CSocketSession& session, const ServerLink& link, std::uint32_t timeoutMs) {
  HostAndPort where;
  if (!ParseHostAndPort(link.address, where)) {
    throw Fernway::CError("'" + link.address + "' is not HOST or HOST:PORT");
  }
  session.SetTimeout(timeoutMs);
  session.Connect(where.host, where.port);
  for (const std::string& to : link.to) {
    const std::string refusal = AskForRelay(session, to);
    if (!refusal.empty()) {
      throw Fernway::CError("no relay to " + to + ": " + OneLine(refusal) +
                            (refusal == "2" ? " (not found by that server's last scan)" : ""));
    }
  }
}

std::string Bounded(const std::string& text, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    // The limit counts bytes kept before trailing blanks go, so "ok\r\n" becomes "ok  " and then
    // "ok".
    if (out.size() >= limit) break;
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace vornctl::console
