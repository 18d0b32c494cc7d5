// Upload throughput of one package from the client library to the service,
// over loopback and over emulated slow links (a relay that delays each byte
// in both directions and limits the rate, bench/posix/link_emulator.h): one
// block at a time (--window 1), with the window that adapts to the link, and
// a plain TCP stream of the same size over the same link, which is what the
// link can carry. On loopback also a bare stop-and-wait echo of the same
// 64 KiB blocks (the limit of one block at a time) and a fixed window of the
// largest size; and the service's peak memory, which should grow neither
// with the package's size nor with the window. The package comes from a
// stream that repeats one block, as a file would come from the page cache.
//
// The service runs as a child process (build/linux/vornsvc) over a registry
// file of its own, so its peak resident set (VmHWM) is its alone. It binds
// port 13217, so run the benchmark in a namespace of its own:
//   scripts/run-isolated.sh build/linux/bench/upload_bench [loopback MiB, default 256]
//       [MiB over the emulated links, default 64]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/posix/link_emulator.h"
#include "client/error.h"
#include "client/socket_session.h"
#include "client/transfer_window.h"
#include "install/package_description.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlock = 65536;
constexpr std::uint16_t kServicePort = 13217;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "upload_bench: %s\n", what.c_str());
  std::exit(1);
}

int Connect(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

void SendAll(int s, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(s, data, length, MSG_NOSIGNAL);
    if (n <= 0) Fail("send failed");
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void ReceiveExactly(int s, char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::recv(s, data, length, 0);
    if (n <= 0) Fail("connection closed");
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Every byte received goes straight back; one connection.
class CEchoServer {
 public:
  CEchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      Fail("echo server cannot listen");
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] {
      const int s = ::accept(listener_, nullptr, nullptr);
      const int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::vector<char> buffer(kBlock);
      for (;;) {
        const ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        SendAll(s, buffer.data(), static_cast<std::size_t>(n));
      }
      ::close(s);
    });
  }
  ~CEchoServer() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

double EchoSeconds(const std::vector<char>& block, std::size_t blocks) {
  CEchoServer echo;
  const int s = Connect(echo.Port());
  if (s < 0) Fail("cannot connect to the echo server");
  std::vector<char> back(block.size());
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < blocks; ++i) {
    SendAll(s, block.data(), block.size());
    ReceiveExactly(s, back.data(), back.size());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(s);
  return seconds;
}

class CService {
 public:
  explicit CService(const std::filesystem::path& dir) {
    const std::filesystem::path registry = dir / "registry.reg";
    {
      std::ifstream defaults(VORN_SOURCE_DIR "/config/default-registry.reg");
      std::ofstream out(registry);
      out << defaults.rdbuf() << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane]\n"
          << "\"SoftwareInstallationPath\"=\"" << (dir / "transfer").string() << "\"\n";
    }
    const std::string program = VORN_BINARY_DIR "/vornsvc";
    const std::string registryPath = registry.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--registry"),
                            const_cast<char*>(registryPath.c_str()), nullptr};
    // Its log line per block goes nowhere: the transfer is measured, not the
    // terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      Fail("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~CService() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // kB, from /proc/PID/status.
  long Status(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
      if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// The package's bytes: one block over and over, handed out the way a file
// stream hands them out, so the tool copies every block as it would from a
// file.
class CRepeatingBlock : public std::streambuf {
 public:
  CRepeatingBlock(std::vector<char>& block, std::size_t total) : block_(block), left_(total) {}

 protected:
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    const std::size_t n = std::min(left_, block_.size());
    left_ -= n;
    setg(block_.data(), block_.data(), block_.data() + n);
    return traits_type::to_int_type(block_[0]);
  }

 private:
  std::vector<char>& block_;
  std::size_t left_;
};

void ConnectThrough(CSocketSession& session, std::uint16_t port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    try {
      session.Connect("127.0.0.1", port);
      return;
    } catch (const Fernway::CError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Fail("the service does not accept connections");
}

// Seconds for one upload of blocks * kBlock bytes through port with the
// window given; the file is checked for its size and removed afterwards.
double UploadSeconds(std::uint16_t port, std::uint32_t window, std::vector<char>& block,
                     std::size_t blocks, const std::filesystem::path& dir) {
  static int uploads = 0;
  CPackageDescription description;
  description.Name = "Bench";
  description.FileName = "bench" + std::to_string(++uploads) + ".bin";
  description.PackageType = CPackageDescription::kTypeNotInstallable;
  description.ChunkSize = kBlock;
  CSocketSession session;
  session.SetTimeout(10000);
  session.SetTransferWindow(window);
  ConnectThrough(session, port);
  double seconds = 0;
  try {
    // The identity queries are the connection's, asked once before its
    // first transfer: not part of the upload's time.
    session.Select("1234.5678.02");
    session.CheckError();
    session.Identify();
    CRepeatingBlock source(block, blocks * kBlock);
    std::istream in(&source);
    const Clock::time_point start = Clock::now();
    session.TransferOnly(description, in, static_cast<std::uint32_t>(blocks * kBlock));
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } catch (const Fernway::CError& error) {
    Fail("upload: " + error.Message());
  }
  session.Close();
  const std::filesystem::path file = dir / "transfer" / description.FileName;
  if (std::filesystem::file_size(file) != blocks * kBlock) {
    Fail("the uploaded file has the wrong size");
  }
  std::filesystem::remove(file);
  return seconds;
}

// Takes one connection, reads the given number of bytes and answers with
// one byte: the sender's time then covers the last byte's arrival, as an
// upload's covers the last answer.
class CStreamSink {
 public:
  explicit CStreamSink(std::size_t bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      Fail("stream sink cannot listen");
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this, bytes] {
      const int s = ::accept(listener_, nullptr, nullptr);
      std::vector<char> buffer(1 << 20);
      std::size_t left = bytes;
      while (left > 0) {
        const ssize_t n = ::recv(s, buffer.data(), std::min(left, buffer.size()), 0);
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
      SendAll(s, "k", 1);
      char end;
      (void)::recv(s, &end, 1, 0);
      ::close(s);
    });
  }
  ~CStreamSink() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

double StreamSeconds(std::uint16_t port, const std::vector<char>& block, std::size_t blocks) {
  const int s = Connect(port);
  if (s < 0) Fail("cannot connect to the stream sink");
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < blocks; ++i) SendAll(s, block.data(), block.size());
  char done;
  ReceiveExactly(s, &done, 1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(s);
  return seconds;
}

struct LinkRow {
  const char* name;
  std::chrono::microseconds oneWay;
  std::uint64_t bitsPerSecond;
  std::size_t mib;          // windowed and stream
  std::size_t stopWaitMib;  // one block at a time, slow on a long link
  int rounds;
};

double MibPerSecond(std::size_t mib, double seconds) { return static_cast<double>(mib) / seconds; }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t linkMib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
  if (mib == 0 || linkMib == 0) Fail("usage: upload_bench [loopback MiB > 0] [link MiB > 0]");
  std::vector<char> block(kBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  const auto blocksOf = [](std::size_t m) { return m * 1024 * 1024 / kBlock; };

  char pattern[] = "/tmp/vorn-upload-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) Fail("cannot make a directory");
  const std::filesystem::path dir = pattern;

  const LinkRow rows[] = {
      {"loopback", std::chrono::microseconds(0), 0, mib, mib, 5},
      {"2 ms, 400 Mbit/s", std::chrono::microseconds(1000), 400'000'000, linkMib, linkMib, 1},
      {"20 ms, 400 Mbit/s", std::chrono::microseconds(10000), 400'000'000, linkMib,
       std::max<std::size_t>(linkMib / 4, 1), 1},
  };
  long rssBefore = 0;
  long peakFirst = 0;
  long peak = 0;
  std::vector<double> echoRatios;
  double echoBest = 1e9;
  double largestWindowBest = 1e9;
  struct Figures {
    double stopWait = 1e9, windowed = 1e9, stream = 1e9;
  };
  std::vector<Figures> figures;
  {
    CService service(dir);
    {
      CSocketSession probe;
      ConnectThrough(probe, kServicePort);
      probe.Close();
    }
    rssBefore = service.Status("VmRSS");
    for (const LinkRow& row : rows) {
      Figures f;
      const bool emulated = row.oneWay.count() != 0;
      std::unique_ptr<bench::CLinkEmulator> toService;
      if (emulated) {
        toService =
            std::make_unique<bench::CLinkEmulator>(kServicePort, row.oneWay, row.bitsPerSecond);
      }
      const std::uint16_t servicePort = emulated ? toService->Port() : kServicePort;
      // The three alternate, so that a slow spell of the machine falls on
      // all of them; the best round of each is the figure.
      for (int round = 0; round < row.rounds; ++round) {
        const double stopWait =
            UploadSeconds(servicePort, 1, block, blocksOf(row.stopWaitMib), dir);
        f.stopWait = std::min(f.stopWait, stopWait);
        if (peakFirst == 0) peakFirst = service.Status("VmHWM");
        f.windowed =
            std::min(f.windowed, UploadSeconds(servicePort, 0, block, blocksOf(row.mib), dir));
        {
          CStreamSink sink(blocksOf(row.mib) * kBlock);
          std::unique_ptr<bench::CLinkEmulator> toSink;
          if (emulated) {
            toSink =
                std::make_unique<bench::CLinkEmulator>(sink.Port(), row.oneWay, row.bitsPerSecond);
          }
          f.stream = std::min(f.stream, StreamSeconds(emulated ? toSink->Port() : sink.Port(),
                                                      block, blocksOf(row.mib)));
        }
        if (!emulated) {
          const double echo = EchoSeconds(block, blocksOf(row.stopWaitMib));
          echoBest = std::min(echoBest, echo);
          echoRatios.push_back(echo / stopWait);
          largestWindowBest =
              std::min(largestWindowBest, UploadSeconds(servicePort, CTransferWindow::kMostBlocks,
                                                        block, blocksOf(row.mib), dir));
        }
      }
      figures.push_back(f);
    }
    peak = service.Status("VmHWM");
  }
  std::filesystem::remove_all(dir);

  std::printf(
      "upload throughput in MiB/s (blocks of %zu bytes; loopback %zu MiB, links %zu MiB,\n"
      "one block at a time on the 20 ms link %zu MiB)\n",
      kBlock, mib, linkMib, rows[2].stopWaitMib);
  std::printf("%-20s %14s %10s %12s %17s %22s\n", "round trip", "stop-and-wait", "windowed",
              "TCP stream", "windowed/stream", "windowed/stop-and-wait");
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const LinkRow& row = rows[i];
    const double stopWait = MibPerSecond(row.stopWaitMib, figures[i].stopWait);
    const double windowed = MibPerSecond(row.mib, figures[i].windowed);
    const double stream = MibPerSecond(row.mib, figures[i].stream);
    std::printf("%-20s %14.1f %10.1f %12.1f %17.2f %22.2f\n", row.name, stopWait, windowed, stream,
                windowed / stream, windowed / stopWait);
  }
  std::printf("goals: 20 ms windowed/stream >= 0.8; loopback windowed/stop-and-wait >= 1.5\n");
  std::sort(echoRatios.begin(), echoRatios.end());
  std::printf("loopback, window of %u blocks %8.1f MiB/s\n", CTransferWindow::kMostBlocks,
              MibPerSecond(mib, largestWindowBest));
  std::printf("stop-and-wait echo      %8.1f MiB/s\n", MibPerSecond(mib, echoBest));
  std::printf("stop-and-wait / echo    %8.2f median of %zu rounds, %.2f to %.2f (goal >= 0.85)\n",
              echoRatios[echoRatios.size() / 2], echoRatios.size(), echoRatios.front(),
              echoRatios.back());
  std::printf("service RSS before data %8ld kB\n", rssBefore);
  std::printf("service peak (VmHWM)    %8ld kB after the first upload, one block at a time\n",
              peakFirst);
  std::printf("service peak (VmHWM)    %8ld kB after all (goal: no more than after the first)\n",
              peak);
  return 0;
}
