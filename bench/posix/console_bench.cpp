// Figures of the web console (printed, not judged): the fleet API with 5,000
// servers listed, threads and memory after 400 jobs one after another,
// memory while 50 targets install with live events, and a 1 GiB upload
// against what the disk under the console's directory writes (dd).
//   console_bench [SERVERS] [TARGETS] [UPLOAD_MIB] [DIRECTORY]
// With --serve SERVERS it only serves the console on 127.0.0.1 with that
// many servers listed, prints "port N", and ends when its input ends (for
// console_page_bench.py, which times the page in chromium).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
// clang-format off
#include <boost/asio.hpp>
// clang-format on

#include "tools/console/api.h"

namespace {

using namespace vornctl::console;
namespace net = boost::asio;
using tcp = net::ip::tcp;

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

std::string Head(const std::string& method, const std::string& target, std::uint16_t port,
                 const std::string& extra = std::string()) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n" + extra + "\r\n";
}

// Sends the request and reads the answer to its end; the answer's size.
std::size_t Exchange(std::uint16_t port, const std::string& request) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(socket, net::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(answer), ec);
  return answer.size();
}

std::string Exchange(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::string& body) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(socket, net::buffer(Head(method, target, port,
                                      "Content-Type: application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n") +
                                 body));
  std::string answer;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(answer), ec);
  return answer;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The highest resident size while work runs, sampled every 5 ms.
template <typename Work>
long PeakResidentDuring(Work work) {
  std::atomic<bool> done{false};
  std::atomic<long> peak{StatusKiB("VmRSS:")};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), StatusKiB("VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  work();
  done = true;
  sampler.join();
  return std::max(peak.load(), StatusKiB("VmRSS:"));
}

// What the disk under dir writes: dd of mib MiB, synced, as the console's
// answer to an upload is.
double DiskMiBPerSecond(const std::filesystem::path& dir, long mib) {
  const std::filesystem::path file = dir / "dd.bin";
  const std::string command = "dd if=/dev/zero of='" + file.string() +
                              "' bs=1M count=" + std::to_string(mib) + " conv=fsync status=none";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = SecondsSince(start);
  std::filesystem::remove(file);
  return status == 0 ? mib / seconds : 0;
}

// Uploads mib MiB of a program in 1 MiB writes; the answer's status line.
std::string Upload(std::uint16_t port, long mib, double& seconds) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const std::uint64_t total = static_cast<std::uint64_t>(mib) << 20;
  const auto start = std::chrono::steady_clock::now();
  net::write(socket, net::buffer(Head("POST", "/api/v1/packages?kind=program&name=big.exe", port,
                                      "Content-Length: " + std::to_string(total) + "\r\n")));
  const std::string chunk(1 << 20, 'v');
  for (long i = 0; i < mib; ++i) net::write(socket, net::buffer(chunk));
  std::string answer;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(answer), ec);
  seconds = SecondsSince(start);
  return answer.substr(0, answer.find('\r'));
}

}  // namespace

int main(int argc, char** argv) {
  const bool serveOnly = argc > 2 && std::string(argv[1]) == "--serve";
  if (serveOnly) ++argv, --argc;
  const int servers = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int targets = argc > 2 ? std::atoi(argv[2]) : 50;
  const long uploadMiB = argc > 3 ? std::atol(argv[3]) : 1024;
  const std::filesystem::path dir =
      (argc > 4 ? std::filesystem::path(argv[4]) : std::filesystem::temp_directory_path()) /
      ("console_bench." + std::to_string(getpid()));

  EventBus events;
  FleetOptions fleetOptions;
  fleetOptions.discover = false;
  Fleet fleet(fleetOptions);
  for (int i = 0; i < servers; ++i) {
    ServerEntry entry;
    entry.id = "198.51.100." + std::to_string(i % 250 + 1) + ":" + std::to_string(13217 + i / 250);
    entry.how = "discovery";
    entry.link.address = entry.id;
    entry.hostName = "instrument-" + std::to_string(i);
    entry.vornId = "V" + std::to_string(i);
    entry.name = "Installation Server";
    entry.version = "2.35.2";
    entry.group = "DEFAULT";
    entry.devices.push_back(
        {"1234.5678.02", "1234.5678.02", std::to_string(100000 + i), "Sample Analyzer", "1.20"});
    entry.reachable = true;
    entry.lastSeen = NowSeconds();
    fleet.Insert(entry);
  }
  PackageStore packages((dir / "store").string());
  History history((dir / "history.jsonl").string());
  // Each target reports a percent every 20 ms, as a fast transfer would
  // (at once while the jobs one after another run).
  std::atomic<int> stepMs{20};
  Jobs jobs(fleet, packages, history, events,
            [&stepMs](const ServerLink&, const std::string&, const vornctl::console::Package&,
                      const InstallProgressCallback& progress, FollowControl&) {
              CInstallProgress report;
              for (int percent = 0; percent <= 100; ++percent) {
                report.percent = percent;
                report.text = "Binary";
                progress(report);
                std::this_thread::sleep_for(std::chrono::milliseconds(stepMs.load()));
              }
              CInstallOutcome outcome;
              outcome.result = CInstallOutcome::kInstalled;
              return outcome;
            });
  AccessPolicy policy;
  ConsoleApi api(policy, 4096ull << 20, fleet, packages, jobs, history, events);
  HttpServer server(api);
  server.Listen("127.0.0.1", 0);
  const std::uint16_t port = server.Port();
  api.SetHostNames({"127.0.0.1:" + std::to_string(port)});
  std::thread serving([&] { server.Run(false); });
  if (serveOnly) {
    std::printf("port %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.Stop();
    serving.join();
    std::filesystem::remove_all(dir);
    return 0;
  }

  // 1. The fleet API.
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    bytes = Exchange(port, Head("GET", "/api/v1/servers", port));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("fleet API, %d servers (%zu bytes): median %.2f ms, slowest %.2f ms (goal <= 50)\n",
              servers, bytes, ms[ms.size() / 2], ms.back());

  const std::string body = "x";
  const std::string small =
      Head("POST", "/api/v1/packages?kind=program&name=s.exe", port, "Content-Length: 1\r\n") +
      body;
  Exchange(port, small);
  const std::string packageId = packages.List().front().id;

  // 2. Jobs one after another through the API, as a day's work adds up:
  // every thread a job started has ended, and memory is back where it was.
  {
    stepMs = 0;
    nlohmann::json five = nlohmann::json::array();
    for (int i = 0; i < 5 && i < servers; ++i) five.push_back(fleet.Servers()[i].id);
    const std::string request =
        nlohmann::json({{"package", packageId}, {"device", "1234.5678.02"}, {"servers", five}})
            .dump();
    const auto runJob = [&] {
      const std::string answer = Exchange(port, "POST", "/api/v1/jobs", request);
      if (answer.rfind("HTTP/1.1 201", 0) != 0) {
        std::fprintf(stderr, "job refused: %s\n", answer.c_str());
        std::exit(1);
      }
      jobs.Wait();
    };
    runJob();  // the first one's allocations (history file, caches) stay
    const long threadsBefore = StatusKiB("Threads:");
    const long residentBefore = StatusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    // Resident after each 100: a leak grows with every hundred, an
    // allocator's cache does not.
    std::string after;
    for (int i = 1; i <= 400; ++i) {
      runJob();
      if (i % 100 == 0) after += " " + std::to_string(StatusKiB("VmRSS:"));
    }
    const double seconds = SecondsSince(start);
    std::printf(
        "400 jobs one after another (5 targets each, %.1f s): threads %ld before, %ld after; "
        "resident %ld KiB before, after each 100 jobs (KiB):%s\n",
        seconds, threadsBefore, StatusKiB("Threads:"), residentBefore, after.c_str());
    stepMs = 20;
  }

  // 3. Targets installing at once, a page following the events.
  std::thread page([&] { Exchange(port, Head("GET", "/api/v1/events", port)); });
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < targets && i < servers; ++i) list.push_back(fleet.Servers()[i].id);
  JobRequest request;
  request.package = packageId;
  request.device = "1234.5678.02";
  request.servers = list.get<std::vector<std::string>>();
  request.parallel = static_cast<unsigned>(targets);
  const long before = StatusKiB("VmRSS:");
  long peak = 0;
  peak = PeakResidentDuring([&] {
    static_cast<void>(jobs.Start(request));
    jobs.Wait();
  });
  std::printf(
      "%d targets installing with live events: resident %ld KiB before, peak %ld KiB "
      "(goal < 65536)\n",
      targets, before, peak);

  // 4. Uploads through the API against the disk: the rate (the answer
  // comes once the file is written and its digest taken), and the memory, the
  // same for a small upload as for a large one.
  {
    const double disk = DiskMiBPerSecond(dir, uploadMiB);
    std::printf("disk under %s: %.0f MiB/s (dd, %ld MiB, synced)\n", dir.c_str(), disk, uploadMiB);
    for (const long mib : {std::min(64L, uploadMiB), uploadMiB}) {
      const long residentBefore = StatusKiB("VmRSS:");
      double seconds = 0;
      std::string status;
      const long residentPeak = PeakResidentDuring([&] { status = Upload(port, mib, seconds); });
      std::printf(
          "upload of %ld MiB: %s; %.1f s, %.0f MiB/s = %.2f of the disk (goal >= 0.8); resident "
          "%ld KiB before, peak %ld KiB (+%ld)\n",
          mib, status.c_str(), seconds, mib / seconds, disk > 0 ? mib / seconds / disk : 0.0,
          residentBefore, residentPeak, residentPeak - residentBefore);
      for (const StoredPackage& stored : packages.List()) {
        if (stored.id != packageId) static_cast<void>(packages.Remove(stored.id));
      }
    }
  }
  server.Stop();
  serving.join();
  page.join();
  std::filesystem::remove_all(dir);
  return 0;
}
