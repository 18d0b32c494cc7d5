#include "session/session_context.h"

#include <algorithm>
#include <optional>

#include "federation/relay.h"
#include "net/client_networks.h"
#include "protocol/text_format.h"
#include "session/session_host.h"

namespace {

// Responses are logged only this far: a long catalogue or a block answer
// would flood the log.
constexpr std::size_t kLoggedResponseBytes = 250;

// The peer link is kept alive while the tool is silent (an installation
// followed for a long time); a peer that went away is noticed within a
// minute or so.
constexpr std::uint32_t kKeepAliveIdleMs = 30000;
constexpr std::uint32_t kKeepAliveIntervalMs = 3000;

}  // namespace

CSessionContext::CSessionContext(ISessionHost* host)
    : server_(host),
      responses_(host->Sockets(), &socket_),
      reader_(host, host->Sockets(), &socket_, &responses_) {}

bool CSessionContext::Select(const std::string& id) {
  ReleaseSelection();
  if (!server_->OpenDevice(id, updateTarget_, device_)) return false;
  selectedId_ = id;
  return true;
}

void CSessionContext::ReleaseSelection() {
  WritePendingChunk();
  if (device_ || updateTarget_) server_->ReleaseDevice(updateTarget_, device_);
  selectedId_.clear();
}

void CSessionContext::KeepPendingChunk(const std::uint8_t* data, std::uint32_t length) {
  pendingChunk_ = data;
  pendingChunkLength_ = length;
}

void CSessionContext::WritePendingChunk() {
  if (pendingChunk_ == nullptr) return;
  const std::uint8_t* const chunk = pendingChunk_;
  pendingChunk_ = nullptr;
  if (updateTarget_ != nullptr &&
      updateTarget_->WriteAcceptedChunk(chunk, pendingChunkLength_) != 0) {
    QueueLastError();
  }
}

void CSessionContext::QueueError(std::int32_t code, std::string_view detail) {
  errors_.Push(code, detail);
}

void CSessionContext::QueueLastError() {
  std::string text;
  updateTarget_->GetLastError(text);
  QueueError(-200, text);
}

std::int32_t CSessionContext::SendNextError() {
  const std::int32_t sent = SendResponse(errors_.Front());
  errors_.Pop();
  return sent;
}

void CSessionContext::ClearErrorQueue() { errors_.Clear(); }

// The answer and its line feed are queued as they are, without a copy that
// joins them; the log shows both, cut to kLoggedResponseBytes.
std::int32_t CSessionContext::SendResponse(const std::string& text) {
  if (trafficLog_) {
    std::string shown;
    if (text.size() < kLoggedResponseBytes) {
      shown = EscapeForLog(text.data(), text.size());
      shown += "\\n";
    } else {
      shown = EscapeForLog(text.data(), kLoggedResponseBytes);
    }
    server_->LogTraffic(SocketForLog(), false, shown);
  }
  const std::int32_t sent = responses_.Append(text.data(), text.size());
  if (sent == platform::kSocketError) return sent;
  const std::int32_t end = responses_.Append(&kLf, 1);
  return end == platform::kSocketError ? end : sent + end;
}

std::int32_t CSessionContext::SendRawResponse(const char* bytes, std::size_t length) {
  if (trafficLog_) {
    server_->LogTraffic(SocketForLog(), false,
                        EscapeForLog(bytes, std::min(length, kLoggedResponseBytes)));
  }
  return responses_.Append(bytes, length);
}

std::int32_t CSessionContext::FlushResponses() { return responses_.Flush(); }

std::int32_t CSessionContext::ExpectMnemonic(std::string& output) {
  if (terminator_ == kLf) {
    QueueError(-109, "a mnemonic was expected");
    return 0;
  }
  const std::int32_t r = reader_.ReadToken(output, terminator_, false);
  if (r <= 0) QueueError(-109, "a mnemonic was expected");
  return r;
}

std::int32_t CSessionContext::ExpectString(std::string& output) {
  if (terminator_ == kLf) {
    QueueError(-109, "a string was expected");
    return 0;
  }
  const std::int32_t r = reader_.ReadString(output, terminator_);
  if (r <= 0) QueueError(-150);
  return r;
}

std::int32_t CSessionContext::ExpectBlock(const std::uint8_t*& output) {
  if (terminator_ == kLf) {
    QueueError(-109, "a block was expected");
    return 0;
  }
  const std::int32_t r = reader_.ReadBlock(output, terminator_);
  if (r <= 0) QueueError(-160);
  return r;
}

std::int32_t CSessionContext::ExpectNumber(std::int32_t& output) {
  if (terminator_ == kLf) {
    QueueError(-109, "numeric data was expected");
    return 0;
  }
  const std::int32_t r = reader_.ReadNumber(output, terminator_);
  if (r <= 0) QueueError(-120);
  return r;
}

std::int32_t CSessionContext::ReadMnemonic(std::string& output) {
  return reader_.ReadToken(output, terminator_, false);
}

std::int32_t CSessionContext::ReadString(std::string& output) {
  return reader_.ReadString(output, terminator_);
}

std::int32_t CSessionContext::ReadBlock(const std::uint8_t*& output) {
  return reader_.ReadBlock(output, terminator_);
}

int CSessionContext::PeerName(platform::Endpoint& address) {
  return server_->Sockets().GetPeerName(socket_, address);
}

int CSessionContext::SockName(platform::Endpoint& address) {
  return server_->Sockets().GetSockName(socket_, address);
}

// The origin of a request names who the session is for. A tool gives its host
// name, which nobody can check; a relaying server gives the address of its
// own client as it sees it, and that address must pass this server's
// "AllowedClients" as if that client had connected here.
bool CSessionContext::IsOriginAllowed(const std::string& origin, const AccessSettings& settings) {
  const std::optional<std::uint32_t> address = ParseIpv4Address(origin);
  if (!address || !settings.allowedClients || settings.allowedClients->Contains(*address)) {
    return true;
  }
  server_->Log("Socket[%X]: Relay for %s refused: not in AllowedClients", SocketForLog(),
               EscapeForLog(origin.data(), origin.size()).c_str());
  return false;
}

void CSessionContext::ShutdownPeer() {
  CLock guard(connectionLock_);
  stopping_ = true;
  if (peerSocket_ != platform::kInvalidSocket) {
    server_->Sockets().Shutdown(peerSocket_);
  }
}

void CSessionContext::WatchPeer(platform::SocketHandle peer) {
  CLock guard(connectionLock_);
  peerSocket_ = peer;
  if (peer != platform::kInvalidSocket && stopping_) server_->Sockets().Shutdown(peer);
}

std::int32_t CSessionContext::RelayToPeer(platform::SocketHandle peer) {
  platform::ISocketApi& sockets = server_->Sockets();
  if (sockets.SetKeepAlive(peer, 1, kKeepAliveIdleMs, kKeepAliveIntervalMs) != 0) {
    server_->Log("Warning: Cannot set keep alive options. Failed with %d", sockets.LastError());
  }
  {
    CLock guard(connectionLock_);
    peerSocket_ = peer;
  }
  // What the tool sent behind its request is already here; it belongs to
  // the peer as well.
  std::int32_t r = 1;
  const std::string ahead = reader_.TakeBuffered();
  if (!ahead.empty() && sockets.Send(peer, ahead.data(), static_cast<int>(ahead.size())) !=
                            static_cast<int>(ahead.size())) {
    r = platform::kSocketError;
  }
  if (r > 0) r = Relay(sockets, socket_, peerSocket_);
  {
    CLock guard(connectionLock_);
    peer = peerSocket_.exchange(platform::kInvalidSocket);
    sockets.Shutdown(peer);
    sockets.Close(peer);
  }
  return r;
}
