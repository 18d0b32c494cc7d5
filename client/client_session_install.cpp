// The package transfer and the installation that follows it.
#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client_session.h"
#include "client/error.h"
#include "client/prepared_block.h"
#include "client/transfer_window.h"
#include "install/crc16.h"
#include "install/package_description.h"
#include "protocol/command_words.h"
#include "protocol/wire_limits.h"

namespace {

constexpr std::uint32_t kDefaultBlock = 65536;

// A description with no chunk size would send empty blocks for ever, and one
// beyond what the server takes would only get the connection closed; the
// size is kept within what the server accepts.
std::uint32_t BlockSizeOf(const CPackageDescription& description) {
  if (description.ChunkSize == 0) return kDefaultBlock;
  return std::min(description.ChunkSize, kLargestBlock);
}

}  // namespace

void CClientSession::Wait(std::uint32_t ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!abort_ && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Refused before anything is sent: the server would take the first 2 GiB
// and then refuse the next offset.
void CClientSession::RefuseOversizedData(std::uint32_t dataSize) {
  if (dataSize > kLargestDataBytes) {
    throw Fernway::CError("Transfer Error: " + std::to_string(dataSize) +
                          " bytes of data; a server takes at most " +
                          std::to_string(kLargestDataBytes));
  }
}

namespace {

struct SentTransferBlock {
  std::uint32_t offset;
  std::uint32_t length;
  CTransferWindow::Clock::time_point sentAt;
  std::uint64_t ackedBefore;
};

bool IsChecksumRefusal(const std::string& answer) {
  return answer.find("invalid checksum") != std::string::npos;
}

}  // namespace

void CClientSession::TransferBlocks(TransferKind kind, std::istream& in, std::uint32_t blockSize,
                                    std::uint32_t total, bool opened) {
  const bool data = kind == TransferKind::kData;
  if (!opened) {
    SendText(wire::Message(wire::kOpenTransfer,
                           data ? wire::kDataTransfer : wire::kDescriptionTransfer));
    CheckError();
  }
  if (const std::optional<Fernway::CBlockRefusedError> refused =
          SendBlocks(kind, in, blockSize, total)) {
    throw *refused;
  }
  if (abort_) return;
  SendText(wire::Message(wire::kCloseTransfer));
  CheckError();
  if (data) Report(100, kTran, "Binary");
}

// A server that still holds the data transfer open (nothing went out behind
// the refused block) refuses the first open and drops the file with it.
void CClientSession::ReopenTransfer(const std::string& open) {
  SendText(open);
  if (NextError().compare(0, 2, "0,") == 0) return;
  SendText(open);
  CheckError();
}

std::optional<Fernway::CBlockRefusedError> CClientSession::SendBlocks(TransferKind kind,
                                                                      std::istream& in,
                                                                      std::uint32_t blockSize,
                                                                      std::uint32_t total) {
  using Clock = CTransferWindow::Clock;
  const bool data = kind == TransferKind::kData;
  CTransferWindow window(transferWindow_, blockSize);
  std::deque<SentTransferBlock> inFlight;
  std::uint64_t bytesInFlight = 0;
  std::uint64_t acked = 0;
  // Progress is what the server has acknowledged, told at the start and at
  // each answer; the whole is told after the close.
  const auto report = [&] {
    if (!data || acked >= total) return;
    Report(static_cast<int>(static_cast<double>(acked) * 100.0 / static_cast<double>(total)), kTran,
           "Binary");
  };
  const auto take = [&]() -> std::optional<Fernway::CBlockRefusedError> {
    const std::string answer = ReceiveResponse();
    const SentTransferBlock block = inFlight.front();
    inFlight.pop_front();
    bytesInFlight -= block.length;
    if (answer.compare(0, 2, "0,") != 0) return Fernway::CBlockRefusedError(answer, block.offset);
    acked += block.length;
    window.OnAnswer(Clock::now() - block.sentAt, acked - block.ackedBefore);
    report();
    return std::nullopt;
  };
  // After a refusal nothing more goes out, and the answers still owed are
  // read, so that the next command's answer is its own.
  const auto settle = [&](Fernway::CBlockRefusedError refused) {
    while (!inFlight.empty()) {
      ReceiveResponse();
      inFlight.pop_front();
    }
    return std::optional<Fernway::CBlockRefusedError>(std::move(refused));
  };
  // The answers owed when an abort is requested are taken off the channel
  // but not judged; a channel that fails meanwhile does not turn the abort
  // into an error.
  const auto leave = [&]() -> std::optional<Fernway::CBlockRefusedError> {
    try {
      for (; !inFlight.empty(); inFlight.pop_front()) ReceiveResponse();
    } catch (const Fernway::CError&) {
    }
    return std::nullopt;
  };

  // Two blocks in turn: the next one is read and checksummed while the
  // server checks and writes the one before it.
  CPreparedBlock blocks[2] = {CPreparedBlock(blockSize), CPreparedBlock(blockSize)};
  int current = 0;
  std::uint32_t offset = 0;
  std::uint32_t remaining = total;
  bool readable = remaining == 0 || blocks[0].Prepare(in, 0, std::min(remaining, blockSize));
  // Header, block, LF and the error query go in one Send, with END on its
  // last byte: the bytes are those of the block message followed by the
  // query, but the server wakes once for them instead of once for each.
  SetAttribute(kSendEndAttribute, 1);
  report();
  while (remaining > 0 || !inFlight.empty()) {
    if (remaining == 0 ||
        !window.HasRoom(static_cast<std::uint32_t>(inFlight.size()), bytesInFlight)) {
      if (auto refused = take()) return settle(*refused);
      continue;
    }
    if (!readable) {
      // A read failure is reported only after the verdicts on the blocks
      // before it, as when the block was read after them.
      while (!inFlight.empty()) {
        if (auto refused = take()) return settle(*refused);
      }
      throw Fernway::CError("Could not read from input file");
    }
    const std::uint32_t n = std::min(remaining, blockSize);
    if (abort_) {
      Send(blocks[current].Message(), blocks[current].Length());
      return leave();
    }
    Send(blocks[current].Message(), blocks[current].LengthWithErrorQuery());
    inFlight.push_back(SentTransferBlock{offset, n, Clock::now(), acked});
    bytesInFlight += n;
    if (abort_) return leave();
    offset += n;
    remaining -= n;
    if (remaining > 0) {
      readable = blocks[current ^ 1].Prepare(in, offset, std::min(remaining, blockSize));
    }
    current ^= 1;
    // Answers that arrived meanwhile are taken at once: the window learns
    // the round trip from them, and the server's answers never pile up
    // unread while blocks go out.
    while (!inFlight.empty() && ResponseWaiting()) {
      if (auto refused = take()) return settle(*refused);
    }
  }
  return std::nullopt;
}

// A data block refused for its checksum has the package sent again, once:
// the blocks behind it in the window were refused for their offset and the
// server dropped the file, and it takes a data file only right after its
// description. A second refusal is no accident of the link. One block at a
// time keeps the old exchange, which gives up at once.
void CClientSession::Transfer(const CPackageDescription& description, std::istream& data,
                              std::uint32_t dataSize) {
  SendText(wire::Message(wire::kClearErrors));
  SendText(wire::Message(wire::kCloseTransfer));
  if (!abort_) CheckError();
  if (!identified_ && !abort_) Identify();
  const std::uint32_t blockSize = BlockSizeOf(description);
  const std::streampos start = dataSize > 0 ? data.tellg() : std::streampos(-1);
  bool mayRestart = transferWindow_ != 1 && start != std::streampos(-1);
  bool opened = false;
  for (;;) {
    std::stringstream serialised(std::ios::in | std::ios::out | std::ios::binary);
    description.WriteTo(serialised);
    if (!abort_) {
      TransferBlocks(TransferKind::kDescription, serialised, blockSize,
                     description.SerializedSize(), opened);
    }
    if (dataSize == 0 || abort_) return;
    try {
      TransferBlocks(TransferKind::kData, data, blockSize, dataSize, false);
      return;
    } catch (const Fernway::CBlockRefusedError& refused) {
      if (!mayRestart || !IsChecksumRefusal(refused.Message())) throw;
      data.clear();
      if (!data.seekg(start)) throw;
    }
    mayRestart = false;
    ReopenTransfer(wire::Message(wire::kOpenTransfer, wire::kDescriptionTransfer));
    opened = true;
  }
}

// Ends at the follow's own limit or at the channel's deadline (the whole
// installation's), whichever comes first.
int CClientSession::FollowProgress() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline = Deadline();
  std::string within = "before the deadline";
  if (installDeadlineSeconds_ != 0) {
    const Clock::time_point own = Clock::now() + std::chrono::seconds(installDeadlineSeconds_);
    if (!deadline || own <= *deadline) {
      deadline = own;
      within = "within " + std::to_string(installDeadlineSeconds_) + " s";
    }
  }
  int state = kErr;
  do {
    std::uint32_t wait = pollIntervalMs_;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      wait = static_cast<std::uint32_t>(
          std::clamp<long long>(left.count(), 0, static_cast<long long>(wait)));
    }
    Wait(wait);
    if (abort_) return kErr;
    if (deadline && Clock::now() >= *deadline) {
      throw Fernway::CDeadlineError("Installation Error: no result " + within);
    }
    state = PollProgress();
  } while (state <= kInst);
  return state;
}

int CClientSession::FollowInstallation(const CPackageDescription& description) {
  if (ProtocolVersion() >= 110) return FollowProgress();
  // Servers without progress reports: wait the time the package names.
  if (callback_ == nullptr) {
    for (std::uint32_t i = 0; i < description.InstallWaitSeconds && !abort_; ++i) Wait(1000);
    return kErr;
  }
  Report(0, kInst, "");
  for (std::uint32_t i = 0; i < description.InstallWaitSeconds; ++i) {
    Wait(1000);
    if (abort_) break;
    Report(static_cast<int>(i * 100u / description.InstallWaitSeconds), kInst, "");
  }
  Report(100, kSucc, "");
  return kSucc;
}

// Both ways of sending a package start alike and give the channel back its
// time-out however they end. What went wrong is rethrown as it is: a caller
// tells a lost connection (CSocketError) from a refused package by its type.
template <typename Steps>
auto CClientSession::RunTransfer(std::uint32_t dataSize, Steps steps) {
  abort_ = false;
  if (!IsOpen()) throw Fernway::CError("Transfer Error: Channel not open!");
  RefuseOversizedData(dataSize);
  Report(0, kTran, "Initialize");
  const std::uint32_t timeout = GetTimeout();
  if (timeout < 5000) SetTimeout(5000);
  struct TimeoutRestore {
    CClientSession& session;
    std::uint32_t timeout;
    ~TimeoutRestore() { session.SetTimeout(timeout); }
  } restore{*this, timeout};
  Clear();
  return steps();
}

bool CClientSession::Install(const CPackageDescription& description, std::istream& data,
                             std::uint32_t dataSize) {
  const int state = RunTransfer(dataSize, [&] {
    Transfer(description, data, dataSize);
    if (!abort_) SendText(wire::Message(wire::kInstall, "''"));
    return FollowInstallation(description);
  });
  return state != kErr;
}

bool CClientSession::TransferOnly(const CPackageDescription& description, std::istream& data,
                                  std::uint32_t dataSize) {
  return RunTransfer(dataSize, [&] {
    Transfer(description, data, dataSize);
    return true;
  });
}

bool CClientSession::InstallFile(const CPackageDescription& description,
                                 const std::optional<std::string>& dataPath) {
  if (!dataPath) {
    std::istringstream empty;
    return Install(description, empty, 0);
  }
  const std::string failure = "Could not open file '" + *dataPath + "'";
  std::ifstream probe(*dataPath);
  if (!probe) throw Fernway::CError(failure);
  probe.seekg(0, std::ios::end);
  const std::streamoff size = probe.tellg();
  probe.close();
  // Offsets travel as 32-bit numbers; a larger file cannot be transferred.
  if (size < 0 || size > 0xFFFFFFFFLL) throw Fernway::CError(failure);
  std::ifstream in(*dataPath, std::ios::binary);
  if (!in) throw Fernway::CError(failure);
  return Install(description, in, static_cast<std::uint32_t>(size));
}
