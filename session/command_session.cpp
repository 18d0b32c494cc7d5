#include "session/command_session.h"

#include <utility>

#include "base/text.h"
#include "protocol/command_words.h"
#include "session/command_table.h"
#include "session/session_host.h"

CCommandSession::CCommandSession(ISessionHost* server) : CSessionContext(server) {
  reader.SetBeforeReceive([this] { WritePendingChunk(); });
}

CCommandSession::~CCommandSession() {
  Stop();
  // A session that was handed a socket but never ran still holds it.
  CloseSocket();
  ReleaseSelection();
  reader.Reset();
  responses.Clear();
}

void CCommandSession::SetSocket(platform::SocketHandle handle) {
  CloseSocket();
  CLock guard(lock);
  socket = handle;
  stopping = false;
}

bool CCommandSession::Stop() {
  // Also while the thread is still starting: its first receive must fail too.
  if (IsCreated()) {
    ShutdownPeer();
    ShutdownSocketAndJoin(lock, server->Sockets(), socket);
  }
  return true;
}

void CCommandSession::BeginStop() {
  if (IsCreated()) {
    ShutdownPeer();
    ShutdownSocket(lock, server->Sockets(), socket);
  }
}

void CCommandSession::CloseIfStillRunning() {
  if (IsCreated()) CloseSocketIfStillRunning(lock, server->Sockets(), socket);
}

bool CCommandSession::CloseSocket() {
  platform::ISocketApi& sockets = server->Sockets();
  platform::SocketHandle closed;
  bool ok;
  int error = 0;
  {
    CLock guard(lock);
    closed = socket;
    if (closed == platform::kInvalidSocket) return false;
    sockets.Shutdown(closed);
    ok = sockets.Close(closed) == 0;
    if (!ok) error = sockets.LastError();
    socket = platform::kInvalidSocket;
  }
  // Logged after the lock is left: a line may wait for room in the log's
  // queue while its reader is slow, and a thread that is stopping this
  // session needs our lock meanwhile to shut the socket down.
  if (ok) {
    server->Log("Socket[%X]: socket normally closed.", static_cast<unsigned>(closed));
  } else {
    server->Log("Socket[%X]: closing socket failed with error %d", static_cast<unsigned>(closed),
                error);
  }
  return true;
}

void CCommandSession::Run() {
  logHandle = socket;
  errors.Clear();
  ReleaseSelection();
  relayedBy.clear();
  trafficLog = true;
  {
    CLock guard(lock);
    relayActive = false;
  }
  reader.Reset();
  responses.Clear();
  SignalStarted(true);

  std::int32_t r;
  for (;;) {
    r = reader.ReadToken(header, terminator, trafficLog);
    if (r <= 0) break;
    header = Upper(std::move(header));

    const CommandRow* const command = FindCommand(header);
    if (command == nullptr) {
      QueueError(-113, header);
      server->Log("Socket[%X]: Error: invalid command '%s'!", SocketForLog(), header.c_str());
      if (terminator != kLf && (r = reader.SkipTo(kLf)) <= 0) break;
      continue;
    }
    if (pendingChunk != nullptr && header != wire::kNextError) WritePendingChunk();
    if (!HasDevice() && command->needsDevice) {
      QueueError(-221, "No Device ID selected");
      server->Log("Socket[%X]: Error: No Device ID selected. Command '%s' not allowed yet!",
                  SocketForLog(), header.c_str());
      if (terminator != kLf && (r = reader.SkipTo(kLf)) <= 0) break;
      continue;
    }

    if (command->logging == TrafficLogging::kResumes) trafficLog = true;
    r = command->handler(*this);
    if (r <= 0) break;

    if (terminator != kLf) {
      server->Log(
          "Socket[%X]: Error: unexpected parameter or invalid program terminator '0x%X'!",
          SocketForLog(),
          static_cast<unsigned>(static_cast<std::int32_t>(static_cast<signed char>(terminator))));
      QueueError(-115);
      if ((r = reader.SkipTo(kLf)) <= 0) break;
    }
  }

  // Answers still waiting go out before the connection closes. A send that
  // fails here ends the session as a failed send always has.
  if (responses.Flush() == platform::kSocketError) r = platform::kSocketError;

  if (r == platform::kSocketError) {
    server->Log("Socket[%X]: Error: Data channel closed with error %d", SocketForLog(),
                server->Sockets().LastError());
  } else if (r == 0) {
    server->Log("Socket[%X]: Data channel normally closed (or due to unexpected data).",
                SocketForLog());
  }

  if (!CloseSocket() && logHandle != platform::kInvalidSocket) {
    // A stop that found this thread still in a call has closed the socket
    // under it (Winsock ends a blocked receive no other way). Closing a
    // closed handle fails, and the log says so as for any failed close; the
    // close itself is not tried, since the handle may already name another
    // connection.
    server->Log("Socket[%X]: closing socket failed with error %d", SocketForLog(),
                platform::kWsaEnotsock);
  }
  ReleaseSelection();
  // An idle session object keeps no buffers.
  reader.Reset();
  responses.Clear();
}
