#pragma once
// The connections of the console's runs that a stop must not wait for: a
// server that takes the connection and never answers holds a blocked read
// for its whole answer time. Each session's socket is watched from its
// opening to its closing; Cut shuts every watched one down, so that a
// blocked connect or read ends at once, and every one opened after it.

#include <map>
#include <mutex>

#include "client/socket.h"
#include "platform/socket.h"

namespace vornctl::console {

class ConnectionCutter {
 public:
  explicit ConnectionCutter(platform::ISocketApi& sockets = platform::Sockets())
      : sockets_(sockets) {}
  ConnectionCutter(const ConnectionCutter&) = delete;
  ConnectionCutter& operator=(const ConnectionCutter&) = delete;

  // Before the socket connects; the cutter must outlive the socket's
  // connection (its Close tells the cutter).
  void Watch(CSocket& socket);
  // From any thread.
  void Cut();
  bool IsCut() const;

 private:
  void Observe(const CSocket* socket, platform::SocketHandle handle);

  platform::ISocketApi& sockets_;
  mutable std::mutex mutex_;
  bool cut_ = false;
  std::map<const CSocket*, platform::SocketHandle> open_;
};

}  // namespace vornctl::console
