#pragma once

#include "base/thread.h"
#include "net/connection_session.h"
#include "platform/socket.h"
#include "session/session_context.h"

class ISessionHost;

// Serves one TCP connection of the data channel on a thread of its own: reads
// program messages, looks each header up in the command table
// (session/command_table.*), runs its handler over the session's context,
// keeps the connection's error queue. A finished session may be handed the
// next connection (SetSocket, Start).
class CCommandSession : public CConnectionSession, private CSessionContext {
 public:
  explicit CCommandSession(ISessionHost* server);
  ~CCommandSession() override;

  // Under the lock: closes a socket still held, then keeps the new one.
  void SetSocket(platform::SocketHandle handle) override;
  // The receive loop. Runs on the session's thread; may also be called
  // directly on the caller's thread, which then serves the connection to its
  // end (fuzzing, measurements).
  void Run() override;
  // Shuts down and closes the socket, which makes a receive blocked in Run
  // fail, and waits for the loop to end. Callable from any other thread;
  // always true.
  bool Stop() override;
  // Stop in steps, for stopping many sessions together (the data channel):
  // shut every socket down, wait once for all (WaitForEnd), close the
  // sockets of the sessions still in a call, then Join each.
  void BeginStop() override;
  void CloseIfStillRunning() override;

 private:
  // Shuts down and closes a socket still held (under the lock), then logs how
  // the close went. False when no socket was held.
  bool CloseSocket();
};
