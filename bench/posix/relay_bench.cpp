// Upload time through a relaying server against the same upload made
// directly, in the same run, printed as a ratio, and what the relaying costs
// in CPU time per relayed MiB. Both servers run in this process on loopback:
// A on the usual ports relays to B on ports of its own; the tool is the
// client library, as vornctl uses it. Each upload is the transfer of a
// package (description and data, 64 KiB blocks, each waiting for its
// error-queue answer) without the installation. Each figure is the best of
// the rounds, less the best time of a 1-byte upload the same way, so that
// the connection and the session's set-up, which the relay lengthens by
// its own connection, count on neither side. The relay's CPU time is the
// process's CPU time in a relayed upload less that in a direct one: the
// tool and the target do the same work in both.
//
// The servers bind 13217 and 13227/13228, so run it in a namespace of its own:
//   scripts/run-isolated.sh build/linux/bench/relay_bench [MiB, default 256] [rounds, default 2]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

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

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double seconds = 0;
  double cpuSeconds = 0;  // of the whole process
};

// One upload of data, through the relay when targetId is given.
Timing Upload(std::uint16_t port, const std::string& targetId, const std::string& data) {
  CSocketSession session;
  session.SetTimeout(10000);
  session.Connect("127.0.0.1", port);
  if (!targetId.empty()) {
    const std::string answer =
        session.Query("DIAG:VORN:CONN? 'bench'," + QuoteString(targetId) + "\n");
    if (answer != "0\n") Fail("relay refused: " + answer);
  }
  session.Select("__TRL_Tool__");
  session.CheckError();
  CPackageDescription description;
  description.FileName = "upload.bin";
  std::istringstream in(data);
  const double cpuBefore = CpuSeconds();
  const auto began = Clock::now();
  session.TransferOnly(description, in, static_cast<std::uint32_t>(data.size()));
  Timing timing;
  timing.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  timing.cpuSeconds = CpuSeconds() - cpuBefore;
  session.Close();
  return timing;
}

// The best of the rounds of each kind of upload.
struct Best {
  double direct = 1e9;
  double relayed = 1e9;
  double directCpu = 1e9;
  double relayedCpu = 1e9;
  void Add(const Timing& d, const Timing& r) {
    direct = std::min(direct, d.seconds);
    relayed = std::min(relayed, r.seconds);
    directCpu = std::min(directCpu, d.cpuSeconds);
    relayedCpu = std::min(relayedCpu, r.cpuSeconds);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  if (mib == 0 || rounds <= 0) Fail("usage: relay_bench [MiB] [rounds]");
  // The packages go to memory where it can be had: the figure is the relay's,
  // and the sync of each package at its close would add the disk's moods to
  // both sides.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  const std::filesystem::path directory =
      base / ("vorn-relay-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(directory);

  vorn_test::CRunningServer relay;
  vorn_test::CRunningServer::Options options;
  options.start = false;
  vorn_test::CRunningServer target(options);
  target.Server().ControlChannel().SetPort(kTargetControlPort);
  target.Server().SetDataPort(kTargetDataPort);
  target.Registry().PutString(kPlatformKey, CInstallManager::kTransferDirectoryValue,
                              directory.string());
  if (!relay.Started() || !target.Server().StartControlChannel() ||
      !target.Server().StartDataChannel()) {
    Fail("servers did not start (run it in a namespace of its own)");
  }
  const std::string targetId = target.Server().GetServerId();
  CKnownServers::Instance().EndScan(
      {{QuoteString(targetId), platform::Endpoint{platform::kLoopbackAddress, kTargetDataPort}}});

  std::string data(mib << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 3);

  const std::string oneByte(1, 'x');
  const std::string direct;  // no target: the upload goes straight to B
  // A warm-up round goes uncounted; then the side that goes first alternates,
  // so that a load that comes and goes on the machine falls on both.
  Best big;
  Best small;
  try {
    Upload(kTargetDataPort, direct, data);
    Upload(vorn_test::kServicePort, targetId, data);
    for (int round = 0; round < rounds; ++round) {
      const bool directFirst = round % 2 == 0;
      Timing d;
      Timing r;
      for (const std::string* what : {&oneByte, static_cast<const std::string*>(&data)}) {
        if (directFirst) d = Upload(kTargetDataPort, direct, *what);
        r = Upload(vorn_test::kServicePort, targetId, *what);
        if (!directFirst) d = Upload(kTargetDataPort, direct, *what);
        (what == &data ? big : small).Add(d, r);
      }
      std::printf("round %d: direct %.1f MiB/s, relayed %.1f MiB/s (whole uploads)\n", round + 1,
                  static_cast<double>(mib) / d.seconds, static_cast<double>(mib) / r.seconds);
    }
  } catch (const Fernway::CError& error) {
    Fail(error.Message());
  }
  const double directNet = big.direct - small.direct;
  const double relayedNet = big.relayed - small.relayed;
  std::printf(
      "upload of %zu MiB, best of %d less a 1-byte upload: direct %.3f s, relayed %.3f s, "
      "relayed/direct %.2f\n",
      mib, rounds, directNet, relayedNet, directNet / relayedNet);
  std::printf("relaying CPU time per relayed MiB: %.2f ms (process CPU %.3f s relayed, %.3f s "
              "direct)\n",
              (big.relayedCpu - big.directCpu) * 1000.0 / static_cast<double>(mib),
              big.relayedCpu, big.directCpu);
  relay.StopAndDelete();
  target.StopAndDelete();
  std::filesystem::remove_all(directory);
  return 0;
}
