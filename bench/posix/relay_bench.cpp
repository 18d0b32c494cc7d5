// Upload time through a relaying server against the same upload made
// directly, in the same run, printed as a ratio beside the relaying server's
// CPU time per relayed MiB. All on loopback: the relaying server A runs in a
// child process on the usual ports, so that its CPU time is its own; the
// target B and the tool (the client library, as vornctl uses it) run in this
// one. Each upload is the transfer of a package (description and data, 64 KiB
// blocks under the adapting window) without the installation. Each time is
// the best of the rounds less the best time of a 1-byte upload the same way,
// so that what every transfer costs whatever its size (the description, the
// opens and closes) counts on neither side.
//
// The servers bind 13217 and 13227/13228, so run it in a namespace of its own:
//   scripts/run-isolated.sh build/linux/bench/relay_bench [MiB, default 256] [rounds, default 2]
//                                                        [window in blocks, default 0: adapting]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "client/error.h"
#include "client/socket_session.h"
#include "federation/known_servers.h"
#include "install/install_manager.h"
#include "install/package_description.h"
#include "net/control_channel.h"
#include "platform/registry_keys.h"
#include "protocol/text_format.h"
#include "service/install_server.h"
#include "tests/support/running_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kTargetControlPort = 13227;
constexpr std::uint16_t kTargetDataPort = 13228;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "relay_bench: %s\n", what.c_str());
  std::exit(1);
}

// CPU time of this process, its ended threads included.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool WriteAll(int fd, const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, void* bytes, std::size_t n) {
  char* p = static_cast<char*>(bytes);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The relaying server in a process of its own, told what to do over a pipe:
// 't' and a length-prefixed identifier makes that server known at B's data
// port (answered 'r' once it relays, 'f' when it could not start); 'c' asks
// for its CPU time (answered with a double); the pipe's end stops it.
class CRelayProcess {
 public:
  // Called before this process starts any thread: the child is a copy of it.
  void Start() {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) Fail("no pipe");
    pid_ = fork();
    if (pid_ < 0) Fail("no fork");
    if (pid_ == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      Serve(toChild[0], fromChild[1]);
      std::_Exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    to_ = toChild[1];
    from_ = fromChild[0];
  }

  bool RelayTo(const std::string& targetId) {
    const auto length = static_cast<std::uint32_t>(targetId.size());
    char answer = 0;
    return WriteAll(to_, "t", 1) && WriteAll(to_, &length, sizeof length) &&
           WriteAll(to_, targetId.data(), length) && ReadAll(from_, &answer, 1) && answer == 'r';
  }

  double CpuSeconds() {
    double seconds = 0;
    if (!WriteAll(to_, "c", 1) || !ReadAll(from_, &seconds, sizeof seconds)) {
      Fail("the relaying server's process ended");
    }
    return seconds;
  }

  void Stop() {
    if (pid_ <= 0) return;
    close(to_);
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  static void Serve(int in, int out) {
    vorn_test::CRunningServer relay;
    for (char command = 0; ReadAll(in, &command, 1);) {
      if (command == 'c') {
        const double seconds = ::CpuSeconds();
        if (!WriteAll(out, &seconds, sizeof seconds)) break;
      } else if (command == 't') {
        std::uint32_t length = 0;
        if (!ReadAll(in, &length, sizeof length) || length > 256) break;
        std::string id(length, '\0');
        if (!ReadAll(in, id.data(), length)) break;
        relay.Server().KnownServers().EndScan(
            {{QuoteString(id), platform::Endpoint{platform::kLoopbackAddress, kTargetDataPort}}});
        if (!WriteAll(out, relay.Started() ? "r" : "f", 1)) break;
      } else {
        break;
      }
    }
    relay.StopAndDelete();
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

struct Timing {
  double seconds = 0;
  double relayCpuSeconds = 0;  // the relaying server's, for a relayed upload
  double ownCpuSeconds = 0;    // this process's: the tool's and the target's
};

// One upload of data; through the relay when relay is given.
Timing Upload(CRelayProcess* relay, const std::string& targetId, std::uint32_t window,
              const std::string& data) {
  CSocketSession session;
  session.SetTimeout(10000);
  session.SetTransferWindow(window);
  session.Connect("127.0.0.1", relay != nullptr ? vorn_test::kServicePort : kTargetDataPort);
  if (relay != nullptr) {
    const std::string answer =
        session.Query("DIAG:VORN:CONN? 'bench'," + QuoteString(targetId) + "\n");
    if (answer != "0\n") Fail("relay refused: " + answer);
  }
  session.Select("__TRL_Tool__");
  session.CheckError();
  CPackageDescription description;
  description.FileName = "upload.bin";
  std::istringstream in(data);
  const double relayBefore = relay != nullptr ? relay->CpuSeconds() : 0;
  const double ownBefore = CpuSeconds();
  const auto began = Clock::now();
  session.TransferOnly(description, in, static_cast<std::uint32_t>(data.size()));
  Timing timing;
  timing.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  timing.ownCpuSeconds = CpuSeconds() - ownBefore;
  if (relay != nullptr) timing.relayCpuSeconds = relay->CpuSeconds() - relayBefore;
  session.Close();
  return timing;
}

// The best of the rounds of each kind of upload.
struct Best {
  Timing direct{1e9, 1e9, 1e9};
  Timing relayed{1e9, 1e9, 1e9};
  static void Keep(Timing& best, const Timing& t) {
    best.seconds = std::min(best.seconds, t.seconds);
    best.relayCpuSeconds = std::min(best.relayCpuSeconds, t.relayCpuSeconds);
    best.ownCpuSeconds = std::min(best.ownCpuSeconds, t.ownCpuSeconds);
  }
  void Add(const Timing& d, const Timing& r) {
    Keep(direct, d);
    Keep(relayed, r);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const long window = argc > 3 ? std::atol(argv[3]) : 0;
  if (mib == 0 || mib > 2047 || rounds <= 0 || window < 0) {
    Fail("usage: relay_bench [MiB] [rounds] [window]");
  }
  // A relaying server that has ended fails the next write to its pipe instead
  // of ending this process.
  std::signal(SIGPIPE, SIG_IGN);
  CRelayProcess relay;
  relay.Start();

  // The packages go to memory where it can be had: the figure is the relay's,
  // and the sync of each package at its close would add the disk's moods to
  // both sides.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  const std::filesystem::path directory =
      base / ("vorn-relay-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(directory);

  vorn_test::CRunningServer::Options options;
  options.start = false;
  vorn_test::CRunningServer target(options);
  target.Server().ControlChannel().SetPort(kTargetControlPort);
  target.Server().SetDataPort(kTargetDataPort);
  target.Registry().PutString(kPlatformKey, CInstallManager::kTransferDirectoryValue,
                              directory.string());
  if (!target.Server().StartControlChannel() || !target.Server().StartDataChannel()) {
    Fail("the target did not start (run it in a namespace of its own)");
  }
  const std::string targetId = target.Server().GetServerId();
  if (!relay.RelayTo(targetId)) Fail("the relaying server did not start");

  std::string data(mib << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 3);

  const std::string oneByte(1, 'x');
  const auto blocks = static_cast<std::uint32_t>(window);
  // A warm-up round goes uncounted; then the side that goes first alternates,
  // so that a load that comes and goes on the machine falls on both.
  Best big;
  Best small;
  try {
    Upload(nullptr, targetId, blocks, data);
    Upload(&relay, targetId, blocks, data);
    for (int round = 0; round < rounds; ++round) {
      const bool directFirst = round % 2 == 0;
      Timing d;
      Timing r;
      for (const std::string* what : {&oneByte, static_cast<const std::string*>(&data)}) {
        if (directFirst) d = Upload(nullptr, targetId, blocks, *what);
        r = Upload(&relay, targetId, blocks, *what);
        if (!directFirst) d = Upload(nullptr, targetId, blocks, *what);
        (what == &data ? big : small).Add(d, r);
      }
      std::printf("round %d: direct %.1f MiB/s, relayed %.1f MiB/s (whole uploads)\n", round + 1,
                  static_cast<double>(mib) / d.seconds, static_cast<double>(mib) / r.seconds);
    }
  } catch (const Fernway::CError& error) {
    Fail(error.Message());
  }
  const double directNet = big.direct.seconds - small.direct.seconds;
  const double relayedNet = big.relayed.seconds - small.relayed.seconds;
  std::printf(
      "upload of %zu MiB, best of %d less a 1-byte upload: direct %.3f s, relayed %.3f s, "
      "relayed/direct %.2f, relaying server's CPU %.2f ms per relayed MiB\n",
      mib, rounds, directNet, relayedNet, directNet / relayedNet,
      big.relayed.relayCpuSeconds * 1000.0 / static_cast<double>(mib));
  // Where no core is to spare, time follows CPU time: this is the ratio such
  // a machine gives, however the load came and went in the rounds.
  const double relayedCpu = big.relayed.ownCpuSeconds + big.relayed.relayCpuSeconds;
  std::printf(
      "CPU (best): tool and target %.3f s direct, %.3f s relayed, with the relaying server "
      "%.3f s; direct/relayed CPU %.2f\n",
      big.direct.ownCpuSeconds, big.relayed.ownCpuSeconds, relayedCpu,
      big.direct.ownCpuSeconds / relayedCpu);
  relay.Stop();
  target.StopAndDelete();
  std::filesystem::remove_all(directory);
  return 0;
}
