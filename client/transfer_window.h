#pragma once
// How many transfer blocks, each followed by its error query, may be on the
// way to the server before the first of their answers is read. Set by hand,
// or adapted to the link: the first block goes alone so that its answer
// tells the round trip, and from then on about twice the bandwidth-delay
// product stays in flight, measured from the answers as they arrive.

#include <chrono>
#include <cstdint>

class CTransferWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // The most bytes in flight that the adapted window grows to: twice the
  // bandwidth-delay product of 400 Mbit/s over a 40 ms round trip.
  static constexpr std::uint64_t kLargestBytes = 4u * 1024 * 1024;
  // The most blocks in flight, whatever is set. Their answers then stay far
  // below what the socket buffers hold, so a server never blocks writing
  // answers while the client blocks sending it blocks.
  static constexpr std::uint32_t kMostBlocks = 256;
  // The fewest blocks the adapted window keeps in flight after the first
  // answer: one being checked, one arriving, two queued behind them.
  static constexpr std::uint32_t kFewestBlocks = 4;

  // blocks: 0 adapts, 1 is one block at a time, more is that many.
  CTransferWindow(std::uint32_t blocks, std::uint32_t blockSize);

  bool HasRoom(std::uint32_t blocksInFlight, std::uint64_t bytesInFlight) const;
  // The answer to a block arrived roundTrip after the block went out, and
  // ackedSince bytes (the block's own included) were acknowledged meanwhile.
  void OnAnswer(Clock::duration roundTrip, std::uint64_t ackedSince);

  std::uint64_t LimitBytes() const { return limitBytes_; }
  Clock::duration ShortestRoundTrip() const { return shortest_; }

 private:
  bool adapts_;
  std::uint32_t blockSize_;
  std::uint32_t fixedBlocks_;
  std::uint64_t limitBytes_;
  bool growing_ = true;
  bool measured_ = false;
  Clock::duration shortest_ = Clock::duration::max();
  double fastestBytesPerSecond_ = 0;
};
