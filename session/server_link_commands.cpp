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
#include "net/client_networks.h"
#include "protocol/command_words.h"
#include "protocol/text_format.h"
#include "session/command_table.h"
#include "session/session_context.h"
#include "session/session_host.h"

namespace {

// The peer link is kept alive while the tool is silent (an installation
// followed for a long time); a peer that went away is noticed within a
// minute or so.
constexpr std::uint32_t kKeepAliveIdleMs = 30000;
constexpr std::uint32_t kKeepAliveIntervalMs = 3000;

}  // namespace

std::int32_t ConnectMultipleQuery(CSessionContext& session) {
  std::string ignored;
  while (session.terminator != CSessionContext::kLf) {
    const std::int32_t r = session.ExpectString(ignored);
    if (r <= 0) return r;
  }
  return session.SendResponse(std::string(wire::kRelayRefused));
}

// Who relayed the session here, sent by the server before this one. Only the
// first ids past the limit are kept: a longer chain is refused all the same.
std::int32_t RelayedBy(CSessionContext& session) {
  session.relayedBy.clear();
  while (session.terminator != CSessionContext::kLf) {
    std::string id;
    const std::int32_t r = session.ExpectString(id);
    if (r <= 0) return r;
    if (session.relayedBy.size() <= kMaxRelayHops) session.relayedBy.push_back(std::move(id));
  }
  return 1;
}

// The origin of a request names who the session is for. A tool gives its host
// name, which nobody can check; a relaying server gives the address of its
// own client as it sees it, and that address must pass this server's
// "AllowedClients" as if that client had connected here.
bool CSessionContext::IsOriginAllowed(const std::string& origin) {
  const std::optional<std::uint32_t> address = ParseIpv4Address(origin);
  if (!address || server->IsClientAllowed(*address)) return true;
  server->Log("Socket[%X]: Relay for %s refused: not in AllowedClients", SocketForLog(),
              EscapeForLog(origin.data(), origin.size()).c_str());
  return false;
}

std::int32_t ConnectQuery(CSessionContext& session) {
  std::string origin;
  std::int32_t r = session.ExpectString(origin);
  if (r <= 0) return r;
  std::string target;
  r = session.ExpectString(target);
  if (r <= 0) return r;

  if (!session.IsOriginAllowed(origin))
    return session.SendResponse(std::string(wire::kRelayRefused));
  if (target == session.server->GetServerId()) {
    session.server->Log("Socket[%X]: VORN connection established!", session.SocketForLog());
    return session.SendResponse(std::string(wire::kRelayOpened));
  }
  if (!session.server->IsRelayAllowed()) {
    if (session.server->FirstRelayRefusal()) {
      session.server->Log(
          "Socket[%X]: Relay refused: AllowRelay is 0 (further refusals are not logged)",
          session.SocketForLog());
    }
    return session.SendResponse(std::string(wire::kRelayRefused));
  }
  const std::string ownId = session.server->GetServerId();
  switch (JudgeRelayChain(session.relayedBy, ownId)) {
    case RelayChainVerdict::kGoOn:
      break;
    case RelayChainVerdict::kLoop:
      session.server->Log("Socket[%X]: Relay to %s refused: this server relays the session already",
                          session.SocketForLog(), EscapeForLog(target.data(), target.size()).c_str());
      return session.SendResponse(std::string(wire::kRelayRefused));
    case RelayChainVerdict::kFull:
      session.server->Log("Socket[%X]: Relay to %s refused: %u servers relay the session already",
                          session.SocketForLog(), EscapeForLog(target.data(), target.size()).c_str(),
                          static_cast<unsigned>(kMaxRelayHops));
      return session.SendResponse(std::string(wire::kRelayRefused));
  }

  const std::string quotedTarget = QuoteString(target);
  platform::Endpoint address;
  if (!CKnownServers::Instance().Find(quotedTarget, address))
    return session.SendResponse(std::string(wire::kRelayTargetUnknown));

  // The next server is told who this session is for as this server sees it,
  // not as the client claims.
  platform::Endpoint client;
  if (session.server->Sockets().GetPeerName(session.socket, client) != 0) {
    const int error = session.server->Sockets().LastError();
    return session.SendResponse(SocketErrorAnswer(error, Fernway::CSocketError(error).Message()));
  }
  const std::string clientAddress = platform::FormatAddress(client.address);

  platform::SocketHandle peer = platform::kInvalidSocket;
  try {
    CPeerLink link(session.server->Sockets());
    // A stop while the link is being made shuts its connection down, so the
    // stop does not wait for the link's time-outs.
    link.ObserveSocket([&session](platform::SocketHandle s) { session.WatchPeer(s); });
    std::vector<std::string> relayedBy = session.relayedBy;
    relayedBy.push_back(ownId);
    const std::optional<std::string> refusal =
        link.Open(address, clientAddress, target, relayedBy);
    // The link's destructor closes the connection to a peer that refused.
    if (refusal) return session.SendResponse(*refusal);
    r = session.SendResponse(std::string(wire::kRelayOpened));
    if (r <= 0) return r;
    // The answer must reach the tool before the relay takes the socket.
    if (session.responses.Flush() == platform::kSocketError) return platform::kSocketError;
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

void CSessionContext::ShutdownPeer() {
  CLock guard(lock);
  stopping = true;
  if (peerSocket != platform::kInvalidSocket) {
    server->Sockets().Shutdown(peerSocket);
  }
}

void CSessionContext::WatchPeer(platform::SocketHandle peer) {
  CLock guard(lock);
  peerSocket = peer;
  if (peer != platform::kInvalidSocket && stopping) server->Sockets().Shutdown(peer);
}

std::int32_t CSessionContext::RelayToPeer(platform::SocketHandle peer) {
  platform::ISocketApi& sockets = server->Sockets();
  if (sockets.SetKeepAlive(peer, 1, kKeepAliveIdleMs, kKeepAliveIntervalMs) != 0) {
    server->Log("Warning: Cannot set keep alive options. Failed with %d", sockets.LastError());
  }
  {
    CLock guard(lock);
    peerSocket = peer;
    relayActive = true;
  }
  // What the tool sent behind its request is already here; it belongs to
  // the peer as well.
  std::int32_t r = 1;
  const std::string ahead = reader.TakeBuffered();
  if (!ahead.empty() && sockets.Send(peer, ahead.data(), static_cast<int>(ahead.size())) !=
                            static_cast<int>(ahead.size())) {
    r = platform::kSocketError;
  }
  if (r > 0) r = Relay(sockets, socket, peerSocket);
  {
    CLock guard(lock);
    relayActive = false;
    peer = peerSocket.exchange(platform::kInvalidSocket);
    sockets.Shutdown(peer);
    sockets.Close(peer);
  }
  return r;
}
