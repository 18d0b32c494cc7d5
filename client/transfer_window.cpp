#include "client/transfer_window.h"

#include <algorithm>

CTransferWindow::CTransferWindow(std::uint32_t blocks, std::uint32_t blockSize)
    : adapts_(blocks == 0),
      blockSize_(std::max<std::uint32_t>(blockSize, 1)),
      fixedBlocks_(std::min(blocks, kMostBlocks)),
      limitBytes_(blockSize_) {}

bool CTransferWindow::HasRoom(std::uint32_t blocksInFlight, std::uint64_t bytesInFlight) const {
  if (!adapts_) return blocksInFlight < fixedBlocks_;
  if (blocksInFlight == 0) return true;
  return blocksInFlight < kMostBlocks && bytesInFlight + blockSize_ <= limitBytes_;
}

// Like a congestion window in its slow start, the limit grows by each
// acknowledged block (doubling once a round trip) until the round trip
// rises to twice its shortest: the link's queue then holds as much as the
// link itself, and the window settles at twice the bandwidth-delay product,
// taken from the fastest delivery seen and the shortest round trip.
void CTransferWindow::OnAnswer(Clock::duration roundTrip, std::uint64_t ackedSince) {
  if (!adapts_) return;
  if (roundTrip <= Clock::duration::zero()) roundTrip = Clock::duration(1);
  shortest_ = std::min(shortest_, roundTrip);
  const double seconds = std::chrono::duration<double>(roundTrip).count();
  fastestBytesPerSecond_ =
      std::max(fastestBytesPerSecond_, static_cast<double>(ackedSince) / seconds);
  const double product = fastestBytesPerSecond_ * std::chrono::duration<double>(shortest_).count();
  const auto twiceProduct = static_cast<std::uint64_t>(2.0 * product);
  if (measured_ && roundTrip >= 2 * shortest_) growing_ = false;
  measured_ = true;
  if (growing_) {
    limitBytes_ = std::max(limitBytes_ + blockSize_, twiceProduct);
  } else {
    limitBytes_ = twiceProduct;
  }
  const std::uint64_t fewest = static_cast<std::uint64_t>(kFewestBlocks) * blockSize_;
  const std::uint64_t most = std::max(kLargestBytes, fewest);
  limitBytes_ = std::clamp(limitBytes_, fewest, most);
}
