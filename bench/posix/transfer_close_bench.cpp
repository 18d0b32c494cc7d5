// The end of an upload: the time from the tool's last block to the answer of
// the transfer's close, which the service gives only once the package file is
// on disk (synced, renamed, the directory synced). Write-back that starts
// while the file is written leaves that last sync little to do; without it,
// the whole package waits in the page cache for the close. Also the upload's
// rate, as the tool sees it. The server runs in this process; the package
// goes to a directory on disk (not tmpfs, where a sync costs nothing).
//
// The server binds 13217, so run it in a namespace of its own:
//   scripts/run-isolated.sh build/linux/bench/transfer_close_bench [MiB, default 256] [rounds, default 3] [directory, default /var/tmp]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "client/error.h"
#include "client/socket_session.h"
#include "install/install_manager.h"
#include "install/package_description.h"
#include "platform/registry_keys.h"
#include "tests/support/running_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlock = 65536;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "transfer_close_bench: %s\n", what.c_str());
  std::exit(1);
}

// One block over and over, handed out as a file stream would.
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

// When the tool reported its last block (the data's progress below 100) and
// when the close was answered (100).
struct Marks {
  Clock::time_point lastBlock;
  Clock::time_point closed;
};

void Mark(std::uintptr_t context, int percent, int state, const char* text) {
  Marks& marks = *reinterpret_cast<Marks*>(context);
  if (state != CClientSession::kTran || std::string(text) != "Binary") return;
  (percent < 100 ? marks.lastBlock : marks.closed) = Clock::now();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::filesystem::path base = argc > 3 ? argv[3] : "/var/tmp";
  if (mib == 0 || mib > 2047 || rounds <= 0) Fail("usage: transfer_close_bench [MiB] [rounds] [directory]");
  const std::filesystem::path directory =
      base / ("vorn-close-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(directory);

  vorn_test::CRunningServer server;
  if (!server.Started()) Fail("the server did not start (run it in a namespace of its own)");
  server.Registry().PutString(kPlatformKey, CInstallManager::kTransferDirectoryValue,
                              directory.string());

  std::vector<char> block(kBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  const std::size_t bytes = mib << 20;
  std::vector<double> closeMs;
  std::vector<double> rates;
  try {
    CSocketSession session;
    session.SetTimeout(60000);
    session.Connect("127.0.0.1", vorn_test::kServicePort);
    session.Select("__TRL_Tool__");
    session.CheckError();
    for (int round = 0; round < rounds; ++round) {
      CPackageDescription description;
      description.FileName = "close" + std::to_string(round) + ".bin";
      description.ChunkSize = kBlock;
      CRepeatingBlock source(block, bytes);
      std::istream in(&source);
      Marks marks;
      session.SetProgressCallback(Mark, reinterpret_cast<std::uintptr_t>(&marks));
      const Clock::time_point began = Clock::now();
      session.TransferOnly(description, in, static_cast<std::uint32_t>(bytes));
      const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
      // The marks come from the tool's progress reports: one before each data
      // block, and 100 once the close was answered.
      if (marks.lastBlock == Clock::time_point() || marks.closed < marks.lastBlock) {
        Fail("the tool's progress reports no longer mark the last block and the close");
      }
      const double ms =
          std::chrono::duration<double, std::milli>(marks.closed - marks.lastBlock).count();
      closeMs.push_back(ms);
      rates.push_back(static_cast<double>(mib) / seconds);
      std::printf("round %d: %.1f MiB/s, last block to the close's answer %.1f ms\n", round + 1,
                  rates.back(), ms);
      std::filesystem::remove(directory / description.FileName);
    }
    session.Close();
  } catch (const Fernway::CError& error) {
    Fail(error.Message());
  }
  std::printf("upload of %zu MiB, %d rounds: %.1f MiB/s, last block to the close's answer %.1f ms "
              "(medians)\n",
              mib, rounds, Median(rates), Median(closeMs));
  server.StopAndDelete();
  std::filesystem::remove_all(directory);
  return 0;
}
