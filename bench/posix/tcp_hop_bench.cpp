// The floor under relay_bench's ratio: what one more TCP hop costs on this
// machine when nothing but bytes goes over it. A plain stream of 64 KiB
// writes over loopback, straight to a sink and through a bare forwarder
// (blocking read and write through a 256 KiB buffer, or splice through a
// pipe of that size), with each party's CPU time per MiB. Best of the rounds
// for each figure. Ports are the kernel's choice, so no namespace is needed:
//   build/linux/bench/tcp_hop_bench [MiB, default 256] [rounds, default 3]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::size_t kWriteBytes = 64 * 1024;

enum class Hop { kNone, kCopy, kSplice };

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return at;
}

// A listening socket on a port the kernel picks.
int Listen(std::uint16_t& port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = Loopback(0);
  socklen_t size = sizeof at;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    Fail("listen");
  }
  port = ntohs(at.sin_port);
  return s;
}

int Connect(std::uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const sockaddr_in at = Loopback(port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) Fail("connect");
  return s;
}

int Accept(int listener) {
  const int s = accept(listener, nullptr, nullptr);
  if (s < 0) Fail("accept");
  return s;
}

bool WriteAll(int s, const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(s, bytes, n);
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void Forward(int in, int out, Hop hop) {
  if (hop == Hop::kCopy) {
    std::vector<char> buffer(kBufferBytes);
    for (ssize_t r; (r = read(in, buffer.data(), buffer.size())) > 0;) {
      if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(r))) return;
    }
    return;
  }
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) Fail("pipe");
  fcntl(pipeEnds[1], F_SETPIPE_SZ, static_cast<int>(kBufferBytes));
  for (ssize_t r;
       (r = splice(in, nullptr, pipeEnds[1], nullptr, kBufferBytes, SPLICE_F_MOVE)) > 0;) {
    while (r > 0) {
      const ssize_t w =
          splice(pipeEnds[0], nullptr, out, nullptr, static_cast<std::size_t>(r), SPLICE_F_MOVE);
      if (w <= 0) return;
      r -= w;
    }
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

struct Result {
  double seconds = 1e9;
  double sourceCpu = 1e9;
  double hopCpu = 1e9;
  double sinkCpu = 1e9;
  void Keep(const Result& r) {
    seconds = std::min(seconds, r.seconds);
    sourceCpu = std::min(sourceCpu, r.sourceCpu);
    hopCpu = std::min(hopCpu, r.hopCpu);
    sinkCpu = std::min(sinkCpu, r.sinkCpu);
  }
};

// One stream of mib MiB from the source (this thread) to the sink, through a
// forwarder unless hop is kNone; the time runs to the sink's last read.
Result Stream(std::size_t mib, Hop hop) {
  Result result;
  std::uint16_t sinkPort = 0;
  std::uint16_t hopPort = 0;
  const int sinkListener = Listen(sinkPort);
  const int hopListener = hop == Hop::kNone ? -1 : Listen(hopPort);
  Clock::time_point end;
  std::thread sink([&] {
    const int s = Accept(sinkListener);
    const double before = ThreadCpuSeconds();
    std::vector<char> buffer(kBufferBytes);
    while (read(s, buffer.data(), buffer.size()) > 0) {
    }
    end = Clock::now();
    result.sinkCpu = ThreadCpuSeconds() - before;
    close(s);
  });
  std::thread forwarder;
  if (hop != Hop::kNone) {
    forwarder = std::thread([&] {
      const int in = Accept(hopListener);
      const int out = Connect(sinkPort);
      const double before = ThreadCpuSeconds();
      Forward(in, out, hop);
      result.hopCpu = ThreadCpuSeconds() - before;
      close(out);
      close(in);
    });
  }
  const int s = Connect(hop == Hop::kNone ? sinkPort : hopPort);
  const std::vector<char> block(kWriteBytes, '\x5a');
  const double before = ThreadCpuSeconds();
  const auto began = Clock::now();
  for (std::size_t i = 0; i < (mib << 20) / kWriteBytes; ++i) {
    if (!WriteAll(s, block.data(), block.size())) Fail("write");
  }
  result.sourceCpu = ThreadCpuSeconds() - before;
  close(s);
  if (forwarder.joinable()) forwarder.join();
  sink.join();
  result.seconds = std::chrono::duration<double>(end - began).count();
  close(sinkListener);
  if (hopListener >= 0) close(hopListener);
  if (hop == Hop::kNone) result.hopCpu = 0;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (mib == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: tcp_hop_bench [MiB] [rounds]\n");
    return 1;
  }
  const Hop hops[] = {Hop::kNone, Hop::kCopy, Hop::kSplice};
  const char* names[] = {"straight", "through a copying forwarder", "through a splicing forwarder"};
  Result best[3];
  // The kinds take turns in every round, so that a load that comes and goes
  // falls on all of them.
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 3; ++k) best[k].Keep(Stream(mib, hops[k]));
  }
  const double perMib = 1000.0 / static_cast<double>(mib);
  for (int k = 0; k < 3; ++k) {
    std::printf(
        "%-30s %.3f s (%.2f of straight); CPU per MiB: source %.2f ms, forwarder %.2f ms, "
        "sink %.2f ms, all %.2f ms\n",
        names[k], best[k].seconds, best[0].seconds / best[k].seconds, best[k].sourceCpu * perMib,
        best[k].hopCpu * perMib, best[k].sinkCpu * perMib,
        (best[k].sourceCpu + best[k].hopCpu + best[k].sinkCpu) * perMib);
  }
  return 0;
}
