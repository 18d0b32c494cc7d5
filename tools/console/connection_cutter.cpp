#include "tools/console/connection_cutter.h"

namespace vornctl::console {

// The socket tells its handle before it connects and forgets it, under the
// same lock, just before it closes: Cut never reaches a handle that was
// closed and handed to another socket.
void ConnectionCutter::Watch(CSocket& socket) {
  const CSocket* key = &socket;
  socket.SetHandleObserver([this, key](platform::SocketHandle handle) { Observe(key, handle); });
}

void ConnectionCutter::Observe(const CSocket* socket, platform::SocketHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == platform::kInvalidSocket) {
    open_.erase(socket);
    return;
  }
  open_[socket] = handle;
  if (cut_) sockets_.Interrupt(handle);
}

void ConnectionCutter::Cut() {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_ = true;
  for (const auto& [socket, handle] : open_) sockets_.Interrupt(handle);
}

bool ConnectionCutter::IsCut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cut_;
}

}  // namespace vornctl::console
