#include "session/command_session.h"

#include <utility>

#include "base/text.h"
#include "protocol/command_words.h"
#include "session/command_table.h"
#include "session/session_host.h"

CCommandSession::CCommandSession(ISessionHost* server) : CSessionContext(server) {
  reader_.SetBeforeReceive([this] { WritePendingChunk(); });
}

CCommandSession::~CCommandSession() {
  Stop();
  // A session that was handed a socket but never ran still holds it.
  CloseSocket();
  ReleaseSelection();
  reader_.Reset();
  responses_.Clear();
}

void CCommandSession::SetSocket(platform::SocketHandle handle) {
  CloseSocket();
  CLock guard(connectionLock_);
  socket_ = handle;
  stopping_ = false;
}

bool CCommandSession::Stop() {
  // Also while the thread is still starting: its first receive must fail too.
  if (IsCreated()) {
    ShutdownPeer();
    ShutdownSocketAndJoin(connectionLock_, server_->Sockets(), socket_);
  }
  return true;
}

void CCommandSession::BeginStop() {
  if (IsCreated()) {
    ShutdownPeer();
    ShutdownSocket(connectionLock_, server_->Sockets(), socket_);
  }
}

void CCommandSession::CloseIfStillRunning() {
  if (IsCreated()) CloseSocketIfStillRunning(connectionLock_, server_->Sockets(), socket_);
}

bool CCommandSession::CloseSocket() {
  platform::ISocketApi& sockets = server_->Sockets();
  platform::SocketHandle closed;
  bool ok;
  int error = 0;
  {
    CLock guard(connectionLock_);
    closed = socket_;
    if (closed == platform::kInvalidSocket) return false;
    sockets.Shutdown(closed);
    ok = sockets.Close(closed) == 0;
    if (!ok) error = sockets.LastError();
    socket_ = platform::kInvalidSocket;
  }
  // Logged after the lock is left: a line may wait for room in the log's
  // queue while its reader is slow, and a thread that is stopping this
  // session needs our lock meanwhile to shut the socket down.
  if (ok) {
    server_->Log("Socket[%X]: socket normally closed.", static_cast<unsigned>(closed));
  } else {
    server_->Log("Socket[%X]: closing socket failed with error %d", static_cast<unsigned>(closed),
                 error);
  }
  return true;
}

void CCommandSession::Run() {
  logHandle_ = socket_;
  errors_.Clear();
  ReleaseSelection();
  relayedBy_.clear();
  trafficLog_ = true;
  reader_.Reset();
  responses_.Clear();
  SignalStarted(true);

  std::int32_t r;
  for (;;) {
    r = reader_.ReadToken(header_, terminator_, trafficLog_);
    if (r <= 0) break;
    header_ = Upper(std::move(header_));

    const CommandRow* const command = FindCommand(header_);
    if (command == nullptr) {
      QueueError(-113, header_);
      server_->Log("Socket[%X]: Error: invalid command '%s'!", SocketForLog(), header_.c_str());
      if (terminator_ != kLf && (r = reader_.SkipTo(kLf)) <= 0) break;
      continue;
    }
    if (pendingChunk_ != nullptr && header_ != wire::kNextError) WritePendingChunk();
    if (!HasDevice() && command->needsDevice) {
      QueueError(-221, "No Device ID selected");
      server_->Log("Socket[%X]: Error: No Device ID selected. Command '%s' not allowed yet!",
                   SocketForLog(), header_.c_str());
      if (terminator_ != kLf && (r = reader_.SkipTo(kLf)) <= 0) break;
      continue;
    }

    if (command->logging == TrafficLogging::kResumes) trafficLog_ = true;
    r = command->handler(*this);
    if (r <= 0) break;

    if (terminator_ != kLf) {
      server_->Log(
          "Socket[%X]: Error: unexpected parameter or invalid program terminator '0x%X'!",
          SocketForLog(),
          static_cast<unsigned>(static_cast<std::int32_t>(static_cast<signed char>(terminator_))));
      QueueError(-115);
      if ((r = reader_.SkipTo(kLf)) <= 0) break;
    }
  }

  // Answers still waiting go out before the connection closes. A send that
  // fails here ends the session as a failed send always has.
  if (responses_.Flush() == platform::kSocketError) r = platform::kSocketError;

  if (r == platform::kSocketError) {
    server_->Log("Socket[%X]: Error: Data channel closed with error %d", SocketForLog(),
                 server_->Sockets().LastError());
  } else if (r == 0) {
    server_->Log("Socket[%X]: Data channel normally closed (or due to unexpected data).",
                 SocketForLog());
  }

  if (!CloseSocket() && logHandle_ != platform::kInvalidSocket) {
    // A stop that found this thread still in a call has closed the socket
    // under it (Winsock ends a blocked receive no other way). Closing a
    // closed handle fails, and the log says so as for any failed close; the
    // close itself is not tried, since the handle may already name another
    // connection.
    server_->Log("Socket[%X]: closing socket failed with error %d", SocketForLog(),
                 platform::kWsaEnotsock);
  }
  ReleaseSelection();
  // An idle session object keeps no buffers.
  reader_.Reset();
  responses_.Clear();
}
