// Blocks sent ahead of their answers: the order in which answers are read,
// a refused block in the middle of the window, a server that goes away in
// the middle of it, and one block at a time as the old exchange.
#include "client/transfer_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "client/error.h"
#include "client/socket_session.h"
#include "install/install_manager.h"
#include "install/package_description.h"
#include "platform/registry_keys.h"
#include "protocol/wire_limits.h"
#include "service/install_server.h"
#include "tests/install/install_test_support.h"
#include "tests/support/fault_injecting_socket_api.h"
#include "tests/support/running_server.h"
#include "tests/support/scripted_server.h"

namespace {

using vorn_test::CScriptedServer;

constexpr char kChecksumRefusal[] = "-200,\"Execution error;invalid checksum\"\n";
constexpr char kDataBlockStart[] = "DIAG:UPD:TRAN:DATA ";

// The client's own socket calls, as the client made them: "S" and the
// start of what it sent, or "R" for a receive. The data file's block with a
// chosen number (1-based) can have one byte of its data flipped on the way.
class CClientWireLog : public vorn_test::CFaultInjectingSocketApi {
 public:
  CClientWireLog() : CFaultInjectingSocketApi(platform::Sockets()) {}

  void CorruptDataBlock(int number) { corrupt_ = number; }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }

  int Send(platform::SocketHandle s, const void* data, int length) override {
    std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(length));
    {
      std::lock_guard<std::mutex> guard(mutex_);
      calls_.push_back("S" + bytes.substr(0, 40));
      if (bytes.rfind("DIAG:UPD:TRAN:OPEN DATA", 0) == 0) data_ = true;
      if (data_ && bytes.rfind(kDataBlockStart, 0) == 0 && ++dataBlocks_ == corrupt_) {
        bytes[bytes.find('#') + 8] ^= 0x20;
      }
    }
    return CFaultInjectingSocketApi::Send(s, bytes.data(), length);
  }
  int Recv(platform::SocketHandle s, void* buffer, int length) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      calls_.push_back("R");
    }
    return CFaultInjectingSocketApi::Recv(s, buffer, length);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  bool data_ = false;
  int dataBlocks_ = 0;
  int corrupt_ = 0;
};

bool IsDataBlockCall(const std::string& call) { return call.rfind("SDIAG:UPD:TRAN:DATA ", 0) == 0; }

// How many data blocks of the data transfer went out before the client
// first read an answer to one of them.
int BlocksSentAhead(const std::vector<std::string>& calls) {
  bool data = false;
  int ahead = 0;
  for (const std::string& call : calls) {
    if (call.rfind("SDIAG:UPD:TRAN:OPEN DATA", 0) == 0) data = true;
    if (!data) continue;
    if (IsDataBlockCall(call)) ++ahead;
    if (call == "R" && ahead > 0) return ahead;
  }
  return ahead;
}

std::vector<std::uint32_t> DataOffsets(const std::vector<std::string>& messages) {
  std::vector<std::uint32_t> offsets;
  bool data = false;
  for (const std::string& message : messages) {
    if (message == "DIAG:UPD:TRAN:OPEN DATA") data = true;
    if (message == "DIAG:UPD:TRAN:CLOSE" || message == "DIAG:UPD:TRAN:OPEN DESCR") data = false;
    if (data && message.rfind(kDataBlockStart, 0) == 0) {
      offsets.push_back(static_cast<std::uint32_t>(std::stoul(message.substr(19))));
    }
  }
  return offsets;
}

std::vector<std::uint32_t> Offsets(std::uint32_t from, std::uint32_t to, std::uint32_t step) {
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t at = from; at < to; at += step) offsets.push_back(at);
  return offsets;
}

void RecordPercent(std::uintptr_t context, int percent, int state, const char* text) {
  if (state == CClientSession::kTran)
    reinterpret_cast<std::vector<int>*>(context)->push_back(percent);
  (void)text;
}

// A scripted server that knows the update commands; the answer to the error
// query after each data block comes from the test (the block's 0-based
// number in the connection), and "0,..." to everything else.
struct BlockJudge {
  using Verdict = std::function<std::optional<std::string>(int block)>;
  explicit BlockJudge(Verdict verdict)
      : verdict_(std::move(verdict)),
        server([this](const std::string& message) -> std::optional<std::string> {
          if (message.rfind(kDataBlockStart, 0) == 0) {
            afterBlock_ = true;
            return std::nullopt;
          }
          if (message == "SYST:ERR?" && afterBlock_) {
            afterBlock_ = false;
            if (auto answer = verdict_(blocks_++)) return answer;
          }
          return CScriptedServer::IdentityAnswer(message);
        }) {}

  Verdict verdict_;
  bool afterBlock_ = false;
  int blocks_ = 0;
  CScriptedServer server;
};

class TransferWindowWire : public ::testing::Test {
 protected:
  TransferWindowWire() : session(wire) {
    description.ChunkSize = 1000;
    description.FileName = "window.bin";
    description.PackageType = CPackageDescription::kTypeNotInstallable;
  }
  void Connect(std::uint16_t port, std::uint32_t window) {
    session.SetTimeout(3000);
    session.SetTransferWindow(window);
    session.Connect("127.0.0.1", port);
  }
  void Transfer(const std::string& data) {
    std::istringstream in(data);
    vorn_test::RunWithin("transfer", 20000, [&] {
      session.TransferOnly(description, in, static_cast<std::uint32_t>(data.size()));
    });
  }

  CClientWireLog wire;
  CPackageDescription description;
  CSocketSession session;
};

// The description goes first: its one block is number 0 on the scripted
// servers below, and the data blocks follow from 1.
TEST_F(TransferWindowWire, BlocksGoOutAheadOfTheirAnswersUpToTheWindow) {
  const struct {
    std::uint32_t window;
    int ahead;
  } cases[] = {{1, 1}, {4, 4}, {0, 1}};  // adapting: the first block measures alone
  for (const auto& c : cases) {
    // The answer to the first data block is late: whatever the window
    // allows goes out meanwhile.
    BlockJudge judge([](int block) -> std::optional<std::string> {
      if (block == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return std::nullopt;
    });
    CClientWireLog each;
    CSocketSession windowed(each);
    windowed.SetTransferWindow(c.window);
    std::vector<int> percents;
    windowed.SetProgressCallback(&RecordPercent, reinterpret_cast<std::uintptr_t>(&percents));
    windowed.Connect("127.0.0.1", judge.server.Port());
    std::istringstream in(std::string(8000, 'w'));
    ASSERT_TRUE(windowed.TransferOnly(description, in, 8000)) << c.window;
    EXPECT_EQ(BlocksSentAhead(each.Calls()), c.ahead) << c.window;
    // The progress is what was acknowledged, answer by answer, however far
    // ahead the blocks went.
    EXPECT_EQ(percents, (std::vector<int>{0, 0, 12, 25, 37, 50, 62, 75, 87, 100})) << c.window;
    EXPECT_EQ(DataOffsets(judge.server.Messages()), Offsets(0, 8000, 1000)) << c.window;
  }
}

// The answers are the blocks' in their order: the one refused is named by
// its offset, nothing is sent after the refusal is read, no close commits
// what arrived, and the session's next answer is its own.
TEST_F(TransferWindowWire, RefusedBlockInTheWindowStopsTheTransferAtItsOffset) {
  const std::string refusal = "-222,\"Data out of range;unexpected offset value\"\n";
  BlockJudge judge([&](int block) -> std::optional<std::string> {
    if (block == 4) return refusal;  // the data block at offset 3000
    if (block > 4) return std::string("-200,\"Execution error;transfer of data was not opened\"\n");
    return std::nullopt;
  });
  Connect(judge.server.Port(), 6);
  try {
    Transfer(std::string(20000, 'r'));
    ADD_FAILURE() << "the refusal was not reported";
  } catch (const Fernway::CBlockRefusedError& error) {
    EXPECT_EQ(error.Message(), refusal);
    EXPECT_EQ(error.Offset(), 3000u);
  }
  const std::vector<std::string> messages = judge.server.Messages();
  const std::vector<std::uint32_t> sent = DataOffsets(messages);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_LE(sent.size(), 4u + 6u);
  EXPECT_EQ(sent, Offsets(0, static_cast<std::uint32_t>(sent.size()) * 1000, 1000));
  // The closes before the description's transfer and after it, none after the data.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "DIAG:UPD:TRAN:CLOSE"), 2);
  EXPECT_EQ(messages.back(), "SYST:ERR?");
  EXPECT_NO_THROW(session.CheckError());
}

// A block refused for its checksum sends the whole package again, once;
// refused again, the transfer fails there. One block at a time never
// starts again: it keeps the old exchange.
TEST_F(TransferWindowWire, ChecksumRefusalStartsTheDataOverOnce) {
  const struct {
    std::uint32_t window;
    int refusals;
    bool succeeds;
    std::vector<std::uint32_t> offsets;
  } cases[] = {
      {4, 1, true, {}},
      {0, 1, true, {}},
      {4, 2, false, {}},
      {1, 1, false, {0, 1000, 2000}},
  };
  for (const auto& c : cases) {
    int refused = 0;
    // Every pass refuses its third data block for its checksum while
    // refusals remain; the blocks behind it in the window are refused for
    // their offset, as the service does.
    std::unique_ptr<CScriptedServer> judge = std::make_unique<CScriptedServer>(
        [&, data = false, block = 0, afterBlock = false, pending = std::string()](
            const std::string& message) mutable -> std::optional<std::string> {
          if (message.rfind("DIAG:UPD:TRAN:OPEN ", 0) == 0) {
            data = message == "DIAG:UPD:TRAN:OPEN DATA";
            block = 0;
            pending.clear();
          }
          if (data && message.rfind(kDataBlockStart, 0) == 0) {
            ++block;
            afterBlock = true;
            if (block == 3 && refused < c.refusals) {
              ++refused;
              pending = kChecksumRefusal;
            } else if (!pending.empty()) {
              pending = "-222,\"Data out of range;unexpected offset value\"\n";
            }
            return std::nullopt;
          }
          if (message == "SYST:ERR?" && afterBlock) {
            afterBlock = false;
            if (!pending.empty()) return pending;
          }
          return CScriptedServer::IdentityAnswer(message);
        });
    CSocketSession each;
    each.SetTimeout(3000);
    each.SetTransferWindow(c.window);
    each.Connect("127.0.0.1", judge->Port());
    std::istringstream in(std::string(6000, 'c'));
    std::string error;
    vorn_test::RunWithin("checksum refusal", 20000, [&] {
      try {
        each.TransferOnly(description, in, 6000);
      } catch (const Fernway::CBlockRefusedError& refusal) {
        error = refusal.Message() + " at " + std::to_string(refusal.Offset());
      }
    });
    const std::vector<std::uint32_t> offsets = DataOffsets(judge->Messages());
    if (c.succeeds) {
      EXPECT_EQ(error, "") << c.window;
      // The second pass is whole and comes last.
      ASSERT_GE(offsets.size(), 6u + 3u) << c.window;
      EXPECT_EQ(std::vector<std::uint32_t>(offsets.end() - 6, offsets.end()),
                Offsets(0, 6000, 1000))
          << c.window;
    } else {
      EXPECT_EQ(error, std::string(kChecksumRefusal) + " at 2000") << c.window;
    }
    if (!c.offsets.empty()) {
      EXPECT_EQ(offsets, c.offsets) << c.window;
    }
  }
}

// A server that closes the connection in the middle of the window ends the
// transfer with a socket error, never with success or a hang.
TEST_F(TransferWindowWire, ServerClosingInTheMiddleOfTheWindowIsASocketError) {
  for (const std::uint32_t window : {1u, 4u, 0u}) {
    // Declared before the server: its thread may still answer while the
    // server is being destroyed at the end of the pass.
    int blocks = 0;
    std::unique_ptr<CScriptedServer> server;
    server = std::make_unique<CScriptedServer>(
        [&](const std::string& message) -> std::optional<std::string> {
          if (message.rfind(kDataBlockStart, 0) == 0 && ++blocks == 4) {
            server->Disconnect();
            return std::nullopt;
          }
          return CScriptedServer::IdentityAnswer(message);
        });
    CSocketSession each;
    each.SetTimeout(3000);
    each.SetTransferWindow(window);
    each.Connect("127.0.0.1", server->Port());
    std::istringstream in(std::string(200000, 'x'));
    bool socketError = false;
    vorn_test::RunWithin("close in the window", 20000, [&] {
      try {
        each.TransferOnly(description, in, 200000);
      } catch (const Fernway::CSocketError&) {
        socketError = true;
      }
    });
    EXPECT_TRUE(socketError) << window;
  }
}

// One block at a time is the old exchange: each block with its query in
// one send, and its answer read before the next block goes out. A window
// changes when the bytes go, not which bytes.
TEST_F(TransferWindowWire, WindowOfOneIsTheOldExchangeByteForByte) {
  std::string received[2];
  const std::uint32_t windows[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    BlockJudge judge([](int) { return std::nullopt; });
    CClientWireLog each;
    CSocketSession session(each);
    session.SetTransferWindow(windows[i]);
    session.Connect("127.0.0.1", judge.server.Port());
    std::istringstream in(std::string(5500, 'o'));
    ASSERT_TRUE(session.TransferOnly(description, in, 5500));
    received[i] = judge.server.Received();
    if (windows[i] != 1) continue;
    std::vector<std::string> order;
    for (const std::string& call : each.Calls()) {
      if (IsDataBlockCall(call)) order.push_back("block");
      if (call == "R" && !order.empty() && order.back() == "block") order.push_back("answer");
    }
    std::vector<std::string> expected;
    for (int block = 0; block < 7; ++block) {  // the description's and six of data
      expected.push_back("block");
      expected.push_back("answer");
    }
    EXPECT_EQ(order, expected);
  }
  EXPECT_EQ(received[0], received[1]);
}

// Tiny blocks and the largest window: the answers pile up faster than
// anything else, and are read while blocks still go out.
TEST_F(TransferWindowWire, LargestWindowOfTinyBlocksDoesNotDeadlock) {
  BlockJudge judge([](int) { return std::nullopt; });
  Connect(judge.server.Port(), CTransferWindow::kMostBlocks);
  description.ChunkSize = 1;
  Transfer(std::string(4000, 't'));
  EXPECT_EQ(DataOffsets(judge.server.Messages()).size(), 4000u);
}

// A link of a given speed and round trip, modelled answer by answer: the
// window is always full, what is in flight beyond the bandwidth-delay
// product waits in the link's queue and lengthens the round trip.
TEST(TransferWindowAdaptation, SettlesAtTwiceTheBandwidthDelayProductWithinItsBounds) {
  constexpr std::uint32_t kBlockBytes = 65536;
  const struct {
    const char* name;
    double bytesPerSecond;
    double roundTripSeconds;
  } cases[] = {
      {"20 ms at 400 Mbit/s", 50e6, 0.020},
      {"2 ms at 400 Mbit/s", 50e6, 0.002},
      {"loopback: the fewest blocks", 1e9, 0.0001},
      {"40 ms at 1 Gbit/s: the cap", 125e6, 0.040},
  };
  for (const auto& c : cases) {
    CTransferWindow window(0, kBlockBytes);
    EXPECT_TRUE(window.HasRoom(0, 0)) << c.name;
    EXPECT_FALSE(window.HasRoom(1, kBlockBytes)) << c.name << ": the first block goes alone";
    // The shortest round trip a block sees includes its own time on the link.
    const double product = c.bytesPerSecond * c.roundTripSeconds + kBlockBytes;
    const double expected = std::clamp(2 * product, 4.0 * kBlockBytes,
                                       static_cast<double>(CTransferWindow::kLargestBytes));
    for (int answer = 0; answer < 2000; ++answer) {
      const double inFlight = static_cast<double>(window.LimitBytes());
      const double roundTrip = std::max(c.roundTripSeconds, inFlight / c.bytesPerSecond) +
                               kBlockBytes / c.bytesPerSecond;
      window.OnAnswer(std::chrono::duration_cast<CTransferWindow::Clock::duration>(
                          std::chrono::duration<double>(roundTrip)),
                      static_cast<std::uint64_t>(std::min(inFlight, c.bytesPerSecond * roundTrip)));
    }
    const double limit = static_cast<double>(window.LimitBytes());
    EXPECT_GE(limit, 0.7 * expected) << c.name << " (bandwidth-delay product " << product << ")";
    EXPECT_LE(limit, 1.3 * expected) << c.name << " (bandwidth-delay product " << product << ")";
    EXPECT_LE(window.LimitBytes(), CTransferWindow::kLargestBytes) << c.name;
  }
}

TEST(TransferWindowAdaptation, FixedWindowCountsBlocksUpToTheLargest) {
  const struct {
    std::uint32_t blocks;
    std::uint32_t room;  // blocks in flight with room for one more, at most
  } cases[] = {{1, 0}, {8, 7}, {256, 255}, {100000, CTransferWindow::kMostBlocks - 1}};
  for (const auto& c : cases) {
    CTransferWindow window(c.blocks, 1);
    EXPECT_TRUE(window.HasRoom(c.room, c.room)) << c.blocks;
    EXPECT_FALSE(window.HasRoom(c.room + 1, c.room + 1)) << c.blocks;
  }
}

// Against the real service: a windowed upload, one with a block corrupted
// on the way, and one whose answers come slowly, all end in the same file.
class TransferWindowService : public ::testing::Test {
 protected:
  TransferWindowService() : directory_(vorn_test::ScratchDirectory("vorn-window")) {
    server_.Registry().PutString(kPlatformKey, CInstallManager::kTransferDirectoryValue,
                                 directory_.string());
    description_.FileName = "window.bin";
    description_.PackageType = CPackageDescription::kTypeNotInstallable;
    description_.ChunkSize = 65536;
  }
  ~TransferWindowService() override {
    server_.StopAndDelete();
    std::filesystem::remove_all(directory_);
  }
  std::string Stored() { return vorn_test::ReadWholeFile(directory_ / description_.FileName); }

  std::filesystem::path directory_;
  vorn_test::CRunningServer server_;
  CPackageDescription description_;
};

TEST_F(TransferWindowService, WindowedUploadsEndInAnIdenticalFile) {
  std::string data(3 * 1024 * 1024 + 4321, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const struct {
    const char* name;
    std::uint32_t window;
    int corrupt;  // data block number (1-based) flipped on the way, 0: none
  } cases[] = {{"adapting", 0, 0},
               {"fixed", 16, 0},
               {"one at a time", 1, 0},
               {"checksum fault in the window", 16, 7},
               {"checksum fault, adapting", 0, 20}};
  for (const auto& c : cases) {
    std::filesystem::remove(directory_ / description_.FileName);
    CClientWireLog wire;
    wire.CorruptDataBlock(c.corrupt);
    CSocketSession session(wire);
    session.SetTimeout(5000);
    session.SetTransferWindow(c.window);
    session.Connect("127.0.0.1", kDefaultPort);
    session.Select("__TRL_Tool__");
    std::istringstream in(data);
    vorn_test::RunWithin(c.name, 30000, [&] {
      try {
        EXPECT_TRUE(
            session.TransferOnly(description_, in, static_cast<std::uint32_t>(data.size())));
      } catch (const Fernway::CError& error) {
        ADD_FAILURE() << c.name << ": " << error.Message();
      }
    });
    EXPECT_TRUE(Stored() == data) << c.name;
  }
}

// One block at a time, a corrupted block stays an error; the file is not
// replaced by what arrived before it.
TEST_F(TransferWindowService, RefusedBlockLeavesNoFileBehind) {
  CClientWireLog wire;
  wire.CorruptDataBlock(3);
  CSocketSession session(wire);
  session.SetTimeout(5000);
  session.SetTransferWindow(1);
  session.Connect("127.0.0.1", kDefaultPort);
  session.Select("__TRL_Tool__");
  std::istringstream in(std::string(400000, 'f'));
  try {
    session.TransferOnly(description_, in, 400000);
    ADD_FAILURE() << "the refusal was not reported";
  } catch (const Fernway::CBlockRefusedError& error) {
    EXPECT_NE(error.Message().find("checksum"), std::string::npos) << error.Message();
    EXPECT_EQ(error.Offset(), 2u * 65536u);
  }
  EXPECT_FALSE(std::filesystem::exists(directory_ / description_.FileName));
}

}  // namespace
