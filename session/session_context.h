#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_lease.h"
#include "install/update_target.h"
#include "base/critical_section.h"
#include "platform/socket.h"
#include "session/error_queue.h"
#include "session/message_reader.h"
#include "session/response_buffer.h"

class ISessionHost;

// What every command handler works on: the connection, the current message,
// the selected device and the helpers that read parameters and queue answers
// and errors. The session's thread owns it; handlers are free functions over
// it (session/*_commands.cpp), so a command is one row and one function.
class CSessionContext {
 public:
  // What ends a message (a command may also end at a semicolon).
  static constexpr char kLf = '\n';

  explicit CSessionContext(ISessionHost* host);
  CSessionContext(const CSessionContext&) = delete;
  CSessionContext& operator=(const CSessionContext&) = delete;

  // Parameter readers: a parameter that is missing (the message already
  // ended) or malformed is queued and ends the session.
  std::int32_t ExpectMnemonic(std::string& output);
  std::int32_t ExpectString(std::string& output);
  std::int32_t ExpectBlock(const std::uint8_t*& output);
  std::int32_t ExpectNumber(std::int32_t& output);

  // Queues text plus LF behind the answers still waiting; they go out in one
  // send before the session waits for input. The result is that of a send
  // of this answer alone, or kSocketError when a due send failed.
  std::int32_t SendResponse(const std::string& text);
  // The same for an answer that brings its own end (a definite-length block
  // and its LF): queued and logged as it is, nothing added.
  std::int32_t SendRawResponse(const char* bytes, std::size_t length);
  void QueueError(std::int32_t code, std::string_view detail = {});
  // Queues -200 with the update target's last error (no detail when empty).
  void QueueLastError();

  bool HasDevice() const { return device != nullptr && updateTarget != nullptr; }
  void ReleaseSelection();
  // Writes the transfer chunk that was accepted but not written yet, if any
  // (a failure is queued). A chunk is written after its verdict has gone
  // out, while the tool prepares the next one; it lies in the reader's
  // buffer, so it is written before the reader receives again, before any
  // command but the error query runs, and before the selection goes.
  void WritePendingChunk();

  // The connection's handle as the log lines show it; kept apart from socket
  // because a stop may already have closed that.
  unsigned SocketForLog() const { return static_cast<unsigned>(logHandle); }

  // Relaying (server_link_commands.cpp). Relays between the tool and the
  // peer until either side closes, then shuts the peer down and closes it;
  // the relay's result.
  std::int32_t RelayToPeer(platform::SocketHandle peer);
  // Under the lock: a stop ends a running relay, or one being set up, from
  // the peer's side too.
  void ShutdownPeer();
  // The peer link's connection while it is made and prepared (kInvalidSocket
  // once closed), shut down at once when the session is stopping.
  void WatchPeer(platform::SocketHandle peer);
  // False (logged) for an origin that is an address outside "AllowedClients".
  bool IsOriginAllowed(const std::string& origin);

  ISessionHost* const server;
  // The current message: its upper-case header and the terminator that
  // followed it. A handler reads its own parameters and leaves the last
  // terminator here.
  std::string header;
  char terminator = 0;

  // The selected device and its update target: both set, or both empty.
  CDeviceLease device;
  std::unique_ptr<IUpdateTarget> updateTarget;
  std::string selectedId;
  CErrorQueue errors;
  const std::uint8_t* pendingChunk = nullptr;
  std::uint32_t pendingChunkLength = 0;
  bool trafficLog = true;
  bool relayActive = false;
  // The servers that relayed this connection's session here (DIAG:VORN:VIA),
  // the first kMaxRelayHops + 1 of them; empty for a tool's own connection.
  std::vector<std::string> relayedBy;
  // Set under the lock by a stop, cleared when the session is given its
  // next connection.
  bool stopping = false;
  // The connection to the next server while the relay is set up and runs.
  // Set and taken back under the lock; only the session's own thread closes
  // it, so a stop never closes it under a running call.
  std::atomic<platform::SocketHandle> peerSocket{platform::kInvalidSocket};
  // Written under the lock; read without it only by this session's own
  // thread (the reader), hence atomic.
  std::atomic<platform::SocketHandle> socket{platform::kInvalidSocket};
  platform::SocketHandle logHandle = platform::kInvalidSocket;
  CCriticalSection lock;
  CResponseBuffer responses;
  CMessageReader reader;
};
