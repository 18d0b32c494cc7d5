// Relaying a tool's session to another server: the tool names the target by
// its VORN identifier; this server reaches it (through further servers when
// the target is only known there) and from then on carries the bytes of both
// directions until either side closes.
#include <optional>
#include <string>
#include <vector>

#include "client/error.h"
#include "federation/known_servers.h"
#include "federation/peer_link.h"
#include "federation/relay.h"
#include "federation/relay_chain.h"
#include "protocol/command_words.h"
#include "protocol/text_format.h"
#include "session/command_table.h"
#include "session/session_context.h"
#include "session/session_host.h"

std::int32_t ConnectMultipleQuery(CSessionContext& session) {
  std::string ignored;
  while (!session.MessageEnded()) {
    const std::int32_t r = session.ExpectString(ignored);
    if (r <= 0) return r;
  }
  return session.SendResponse(std::string(wire::kRelayRefused));
}

// Who relayed the session here, sent by the server before this one. Only the
// first ids past the limit are kept: a longer chain is refused all the same.
std::int32_t RelayedBy(CSessionContext& session) {
  std::vector<std::string> relayedBy;
  while (!session.MessageEnded()) {
    std::string id;
    const std::int32_t r = session.ExpectString(id);
    if (r <= 0) return r;
    if (relayedBy.size() <= kMaxRelayHops) relayedBy.push_back(std::move(id));
  }
  session.SetRelayedBy(std::move(relayedBy));
  return 1;
}

std::int32_t ConnectQuery(CSessionContext& session) {
  std::string origin;
  std::int32_t r = session.ExpectString(origin);
  if (r <= 0) return r;
  std::string target;
  r = session.ExpectString(target);
  if (r <= 0) return r;

  ISessionHost& host = session.Host();
  const AccessSettings settings = host.Settings();
  if (!session.IsOriginAllowed(origin, settings))
    return session.SendResponse(std::string(wire::kRelayRefused));
  if (target == host.GetServerId()) {
    host.Log("Socket[%X]: VORN connection established!", session.SocketForLog());
    return session.SendResponse(std::string(wire::kRelayOpened));
  }
  if (!settings.allowRelay) {
    if (host.FirstRelayRefusal()) {
      host.Log("Socket[%X]: Relay refused: AllowRelay is 0 (further refusals are not logged)",
               session.SocketForLog());
    }
    return session.SendResponse(std::string(wire::kRelayRefused));
  }
  const std::string ownId = host.GetServerId();
  switch (JudgeRelayChain(session.RelayedBy(), ownId)) {
    case RelayChainVerdict::kGoOn:
      break;
    case RelayChainVerdict::kLoop:
      host.Log("Socket[%X]: Relay to %s refused: this server relays the session already",
               session.SocketForLog(), EscapeForLog(target.data(), target.size()).c_str());
      return session.SendResponse(std::string(wire::kRelayRefused));
    case RelayChainVerdict::kFull:
      host.Log("Socket[%X]: Relay to %s refused: %u servers relay the session already",
               session.SocketForLog(), EscapeForLog(target.data(), target.size()).c_str(),
               static_cast<unsigned>(kMaxRelayHops));
      return session.SendResponse(std::string(wire::kRelayRefused));
  }

  const std::string quotedTarget = QuoteString(target);
  platform::Endpoint address;
  if (!host.KnownServers().Find(quotedTarget, address))
    return session.SendResponse(std::string(wire::kRelayTargetUnknown));

  // The next server is told who this session is for as this server sees it,
  // not as the client claims.
  platform::Endpoint client;
  if (session.PeerName(client) != 0) {
    const int error = host.Sockets().LastError();
    return session.SendResponse(SocketErrorAnswer(error, Fernway::CSocketError(error).Message()));
  }
  const std::string clientAddress = platform::FormatAddress(client.address);

  platform::SocketHandle peer = platform::kInvalidSocket;
  try {
    CPeerLink link(host.Sockets());
    // A stop while the link is being made shuts its connection down, so the
    // stop does not wait for the link's time-outs.
    link.ObserveSocket([&session](platform::SocketHandle s) { session.WatchPeer(s); });
    std::vector<std::string> relayedBy = session.RelayedBy();
    relayedBy.push_back(ownId);
    const std::optional<std::string> refusal = link.Open(address, clientAddress, target, relayedBy);
    // The link's destructor closes the connection to a peer that refused.
    if (refusal) return session.SendResponse(*refusal);
    r = session.SendResponse(std::string(wire::kRelayOpened));
    if (r <= 0) return r;
    // The answer must reach the tool before the relay takes the socket.
    if (session.FlushResponses() == platform::kSocketError) return platform::kSocketError;
    peer = link.Detach();
  } catch (const Fernway::CSocketError& error) {
    return session.SendResponse(SocketErrorAnswer(error.Code(), error.Message()));
  } catch (const Fernway::CError&) {
    // The peer took the connection but did not identify itself. Nothing
    // the tool could go on with: the session ends and its connection closes.
    return 0;
  }
  return session.RelayToPeer(peer);
}
