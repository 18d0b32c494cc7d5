/*
 * Builds one data block in a single buffer laid out as header room, block bytes, a newline and the
 * error query. The framed block and the query after it therefore lie contiguous, and the data is
 * read in place at a fixed position.
 */
#include "client/prepared_block.h"

#include <cstdio>
#include <istream>
#include <string>

#include "install/crc16.h"
#include "protocol/command_words.h"

namespace {

// The longest header: the data command and three numbers of at most ten
// digits, with room to spare.
constexpr std::size_t kHeaderRoom = 64;
static_assert(wire::kTransferData.size() + sizeof " 4294967295,4294967295,#104294967295" - 1 <=
              kHeaderRoom);
const std::string kErrorQuery = wire::Message(wire::kNextError);

}  // namespace

// The n given to Prepare must not exceed blockSize, the room this buffer has for data.
CPreparedBlock::CPreparedBlock(std::uint32_t blockSize)
    : bytes_(kHeaderRoom + static_cast<std::size_t>(blockSize) + 1 + kErrorQuery.size()) {}

int CPreparedBlock::LengthWithErrorQuery() const {
  return Length() + static_cast<int>(kErrorQuery.size());
}

bool CPreparedBlock::Prepare(std::istream& in, std::uint32_t offset, std::uint32_t n) {
  char* const block = bytes_.data() + kHeaderRoom;
  in.read(block, n);
  if (static_cast<std::uint32_t>(in.gcount()) != n) return false;
  const unsigned long checksum = Crc16X25(block, n);
  char length[16];
  std::snprintf(length, sizeof length, "%lu", static_cast<unsigned long>(n));
  char header[kHeaderRoom + 1];
  // The length goes out as # followed by its digit count and then the digits: 1000 bytes give
  // "#41000" after the offset and the checksum.
  const int headerLength = std::snprintf(
      header, sizeof header, "%.*s %lu,%lu,#%u%s", static_cast<int>(wire::kTransferData.size()),
      wire::kTransferData.data(), static_cast<unsigned long>(offset), checksum,
      static_cast<unsigned>(std::char_traits<char>::length(length)), length);
  // The header is written right-aligned against the block, so start_ moves with the header's
  // length and the data stays where it was read.
  start_ = kHeaderRoom - static_cast<std::size_t>(headerLength);
  std::char_traits<char>::copy(bytes_.data() + start_, header,
                               static_cast<std::size_t>(headerLength));
  block[n] = '\n';
  end_ = kHeaderRoom + n + 1;
  std::char_traits<char>::copy(bytes_.data() + end_, kErrorQuery.data(), kErrorQuery.size());
  return true;
}
