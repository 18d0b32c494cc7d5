#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/critical_section.h"
#include "device/device_lease.h"
#include "install/update_target.h"
#include "platform/socket.h"
#include "session/access_settings.h"
#include "session/error_queue.h"
#include "session/message_reader.h"
#include "session/response_buffer.h"

class IDevice;
class ISessionHost;

// What every command handler works on: the connection, the current message,
// the selected device and the helpers that read parameters and queue answers
// and errors. The session's thread owns it; handlers are free functions over
// it (session/*_commands.cpp), so a command is one row and one function.
// Its state is the session's (CCommandSession, which runs the connection);
// a handler reaches it only through these methods.
class CSessionContext {
 public:
  // What ends a message (a command may also end at a semicolon).
  static constexpr char kLf = '\n';

  explicit CSessionContext(ISessionHost* host);
  CSessionContext(const CSessionContext&) = delete;
  CSessionContext& operator=(const CSessionContext&) = delete;

  // The server the session runs in.
  ISessionHost& Host() const { return *server_; }

  // True once the current message has ended: no parameter follows.
  bool MessageEnded() const { return terminator_ == kLf; }
  // Parameter readers: a parameter that is missing (the message already
  // ended) or malformed is queued and ends the session.
  std::int32_t ExpectMnemonic(std::string& output);
  std::int32_t ExpectString(std::string& output);
  std::int32_t ExpectBlock(const std::uint8_t*& output);
  std::int32_t ExpectNumber(std::int32_t& output);
  // The next parameter as it comes, for a handler that says itself what a
  // missing or malformed one means: nothing is queued here. A mnemonic is
  // kept out of the traffic log.
  std::int32_t ReadMnemonic(std::string& output);
  std::int32_t ReadString(std::string& output);
  std::int32_t ReadBlock(const std::uint8_t*& output);

  // Queues text plus LF behind the answers still waiting; they go out in one
  // send before the session waits for input. The result is that of a send
  // of this answer alone, or kSocketError when a due send failed.
  std::int32_t SendResponse(const std::string& text);
  // The same for an answer that brings its own end (a definite-length block
  // and its LF): queued and logged as it is, nothing added.
  std::int32_t SendRawResponse(const char* bytes, std::size_t length);
  // Sends the answers waiting now; kSocketError when that failed.
  std::int32_t FlushResponses();
  void QueueError(std::int32_t code, std::string_view detail = {});
  // Queues -200 with the update target's last error (no detail when empty).
  void QueueLastError();
  // Answers the oldest queued error (or "no error") and takes it off the
  // queue, also when the send failed: the session is ending then.
  std::int32_t SendNextError();
  void ClearErrorQueue();

  // Opened data transfers keep their binary chunks out of the traffic log
  // until a command whose row resumes it (the transfer's close).
  void PauseTrafficLog() { trafficLog_ = false; }

  bool HasDevice() const { return device_ != nullptr && updateTarget_ != nullptr; }
  // Releases the selection, then opens the device of this equipment number
  // with its update target and remembers the id; false when there is no
  // such device (nothing is selected then).
  bool Select(const std::string& id);
  // The id of the selected device as the tool gave it; empty without one.
  const std::string& SelectedId() const { return selectedId_; }
  // The selected device and its update target; only while HasDevice.
  IDevice& Device() const { return *device_.Get(); }
  IUpdateTarget& Target() const { return *updateTarget_; }
  void ReleaseSelection();
  // A transfer chunk that its target accepted, to be written by
  // WritePendingChunk; it lies in the reader's buffer.
  void KeepPendingChunk(const std::uint8_t* data, std::uint32_t length);
  // Writes the transfer chunk that was accepted but not written yet, if any
  // (a failure is queued). A chunk is written after its verdict has gone
  // out, while the tool prepares the next one; it lies in the reader's
  // buffer, so it is written before the reader receives again, before any
  // command but the error query runs, and before the selection goes.
  void WritePendingChunk();

  // The connection's handle as the log lines show it; kept apart from the
  // socket because a stop may already have closed that.
  unsigned SocketForLog() const { return static_cast<unsigned>(logHandle_); }
  // The connection's two ends; 0, or the socket call's failure.
  int PeerName(platform::Endpoint& address);
  int SockName(platform::Endpoint& address);

  // Relaying. The servers that relayed this connection's session here
  // (DIAG:VORN:VIA), the first kMaxRelayHops + 1 of them; empty for a
  // tool's own connection.
  const std::vector<std::string>& RelayedBy() const { return relayedBy_; }
  void SetRelayedBy(std::vector<std::string> ids) { relayedBy_ = std::move(ids); }
  // False (logged) for an origin that is an address outside "AllowedClients".
  bool IsOriginAllowed(const std::string& origin, const AccessSettings& settings);
  // Relays between the tool and the peer until either side closes, then
  // shuts the peer down and closes it; the relay's result.
  std::int32_t RelayToPeer(platform::SocketHandle peer);
  // The peer link's connection while it is made and prepared (kInvalidSocket
  // once closed), shut down at once when the session is stopping.
  void WatchPeer(platform::SocketHandle peer);

 private:
  // The session runs the connection: it hands the context its socket, reads
  // each message's header and resets the state between connections.
  friend class CCommandSession;

  // Under the lock: a stop ends a running relay, or one being set up, from
  // the peer's side too.
  void ShutdownPeer();

  ISessionHost* const server_;
  // The current message: its upper-case header and the terminator that
  // followed it. A handler reads its own parameters and leaves the last
  // terminator here.
  std::string header_;
  char terminator_ = 0;

  // The selected device and its update target: both set, or both empty.
  CDeviceLease device_;
  std::unique_ptr<IUpdateTarget> updateTarget_;
  std::string selectedId_;
  CErrorQueue errors_;
  const std::uint8_t* pendingChunk_ = nullptr;
  std::uint32_t pendingChunkLength_ = 0;
  bool trafficLog_ = true;
  std::vector<std::string> relayedBy_;
  // Set under the lock by a stop, cleared when the session is given its
  // next connection.
  bool stopping_ = false;
  // The connection to the next server while the relay is set up and runs.
  // Set and taken back under the lock; only the session's own thread closes
  // it, so a stop never closes it under a running call.
  std::atomic<platform::SocketHandle> peerSocket_{platform::kInvalidSocket};
  // Written under the lock; read without it only by this session's own
  // thread (the reader), hence atomic.
  std::atomic<platform::SocketHandle> socket_{platform::kInvalidSocket};
  platform::SocketHandle logHandle_ = platform::kInvalidSocket;
  CCriticalSection connectionLock_;
  CResponseBuffer responses_;
  CMessageReader reader_;
};
