#pragma once
// A slow link between two programs on loopback, for a kernel without netem:
// a relay that listens on a port of its own, connects each client it takes
// to the target port, and delivers every byte a fixed time after it arrived,
// in both directions, no faster than an optional rate. Bytes wait in the
// relay as they would in the link and its router's queue; that queue is
// bounded, so a sender that outruns the link is held back by TCP as on a
// real one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {

class CLinkEmulator {
 public:
  using Clock = std::chrono::steady_clock;

  // oneWay: the delay of each direction (the round trip is twice it);
  // bitsPerSecond: 0 for no limit. The queue of each direction holds at
  // most queueBytes beyond what is in flight on the link.
  CLinkEmulator(std::uint16_t targetPort, std::chrono::microseconds oneWay,
                std::uint64_t bitsPerSecond, std::size_t queueBytes = 4u << 20)
      : target_(targetPort), delay_(oneWay), bitsPerSecond_(bitsPerSecond) {
    const double bytesPerSecond = static_cast<double>(bitsPerSecond) / 8.0;
    const double inFlight = bytesPerSecond * std::chrono::duration<double>(oneWay).count();
    limit_ =
        queueBytes + static_cast<std::size_t>(bitsPerSecond == 0 ? 64.0 * 1024 * 1024 : inFlight);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = Loopback(0);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      throw std::runtime_error("link emulator cannot listen");
    }
    port_ = ntohs(at.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CLinkEmulator() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& link : links_) link->Stop();
    links_.clear();
  }
  CLinkEmulator(const CLinkEmulator&) = delete;
  CLinkEmulator& operator=(const CLinkEmulator&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
  }

  // One direction: a reader that stamps each piece with the time it leaves
  // the link, and a writer that hands it on at that time.
  class CDirection {
   public:
    CDirection(int from, int to, const CLinkEmulator& link) : from_(from), to_(to), link_(link) {
      reader_ = std::thread([this] { Read(); });
      writer_ = std::thread([this] { Write(); });
    }
    void Join() {
      reader_.join();
      writer_.join();
    }
    void Stop() {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        stopped_ = true;
      }
      changed_.notify_all();
    }

   private:
    struct Piece {
      Clock::time_point due;
      std::vector<char> bytes;  // empty: the sender closed its side
    };

    void Read() {
      std::vector<char> buffer(64 * 1024);
      Clock::time_point linkFree = Clock::now();
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return stopped_ || queued_ < link_.limit_; });
          if (stopped_) return;
        }
        const ssize_t n = ::recv(from_, buffer.data(), buffer.size(), 0);
        const Clock::time_point now = Clock::now();
        Piece piece{now + link_.delay_, {}};
        if (n > 0) {
          piece.bytes.assign(buffer.data(), buffer.data() + n);
          if (link_.bitsPerSecond_ != 0) {
            // The link sends one piece after the other at its rate; the
            // last bit arrives the delay after it was put on the wire.
            linkFree =
                std::max(linkFree, now) +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                    static_cast<double>(n) * 8.0 / static_cast<double>(link_.bitsPerSecond_)));
            piece.due = linkFree + link_.delay_;
          }
        }
        {
          std::lock_guard<std::mutex> guard(mutex_);
          queued_ += piece.bytes.size();
          pieces_.push_back(std::move(piece));
        }
        changed_.notify_all();
        if (n <= 0) return;
      }
    }

    void Write() {
      for (;;) {
        Piece piece;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return stopped_ || !pieces_.empty(); });
          if (stopped_) return;
          const Clock::time_point due = pieces_.front().due;
          if (changed_.wait_until(lock, due, [&] { return stopped_.load(); })) return;
          piece = std::move(pieces_.front());
          pieces_.pop_front();
        }
        if (piece.bytes.empty()) {
          ::shutdown(to_, SHUT_WR);
          return;
        }
        const char* at = piece.bytes.data();
        std::size_t left = piece.bytes.size();
        while (left > 0) {
          const ssize_t n = ::send(to_, at, left, MSG_NOSIGNAL);
          if (n <= 0) {
            // The receiver is gone: the sender learns it as from a link
            // that broke.
            ::shutdown(from_, SHUT_RDWR);
            return;
          }
          at += n;
          left -= static_cast<std::size_t>(n);
        }
        {
          std::lock_guard<std::mutex> guard(mutex_);
          queued_ -= piece.bytes.size();
        }
        changed_.notify_all();
      }
    }

    int from_;
    int to_;
    const CLinkEmulator& link_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> pieces_;
    std::size_t queued_ = 0;
    std::atomic<bool> stopped_{false};
    std::thread reader_;
    std::thread writer_;
  };

  struct CLink {
    CLink(int client, int server, const CLinkEmulator& emulator)
        : client_(client),
          server_(server),
          up_(client, server, emulator),
          down_(server, client, emulator) {}
    void Stop() {
      ::shutdown(client_, SHUT_RDWR);
      ::shutdown(server_, SHUT_RDWR);
      up_.Stop();
      down_.Stop();
      up_.Join();
      down_.Join();
      ::close(client_);
      ::close(server_);
    }
    int client_;
    int server_;
    CDirection up_;
    CDirection down_;
  };

  void Accept() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to = Loopback(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> guard(mutex_);
      links_.push_back(std::make_unique<CLink>(client, server, *this));
    }
  }

  std::uint16_t target_;
  Clock::duration delay_;
  std::uint64_t bitsPerSecond_;
  std::size_t limit_ = 0;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::unique_ptr<CLink>> links_;
  std::thread acceptor_;
};

}  // namespace bench
