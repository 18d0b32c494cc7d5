// A replacement file large enough that it is synced while it is written:
// the bytes arrive whole and in order, and one dropped halfway leaves
// neither a temporary file nor a change behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;

class ReplacementFileTest : public testing::Test {
 protected:
  ReplacementFileTest()
      : directory_(fs::temp_directory_path() /
                   ("vorn-replacement-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    fs::create_directories(directory_);
    std::ofstream(directory_ / "package.bin", std::ios::binary) << "earlier";
  }
  ~ReplacementFileTest() override { fs::remove_all(directory_); }

  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t Entries() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory_), {}));
  }

  fs::path directory_;
};

// Pieces of an odd size, so that no piece ends where a stretch of the
// write-back does; 20 MiB spans several of them.
std::string Pattern(std::size_t bytes) {
  std::string text(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>((i * 131) ^ (i >> 11));
  return text;
}

TEST_F(ReplacementFileTest, ALargeFileArrivesWholeAfterTheCommit) {
  const std::string data = Pattern((20u << 20) + 5);
  platform::CReplacementFile file;
  const std::string path = (directory_ / "package.bin").string();
  ASSERT_TRUE(file.Open(path, directory_.string())) << file.ErrorText();
  constexpr std::size_t kPiece = (1u << 20) + 3;
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    ASSERT_TRUE(file.Write(data.data() + at, std::min(kPiece, data.size() - at)));
  }
  EXPECT_EQ(Read(path), "earlier");
  ASSERT_TRUE(file.Commit()) << file.ErrorText();
  EXPECT_TRUE(Read(path) == data);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplacementFileTest, ALargeFileDroppedHalfwayLeavesNothingBehind) {
  const std::string data = Pattern(17u << 20);
  {
    platform::CReplacementFile file;
    ASSERT_TRUE(file.Open((directory_ / "package.bin").string(), directory_.string()));
    ASSERT_TRUE(file.Write(data.data(), data.size()));
    ASSERT_TRUE(file.Write(data.data(), 9u << 20));
    file.Discard();
    // Opened again after the drop: the object is used for the next transfer.
    ASSERT_TRUE(file.Open((directory_ / "other.bin").string(), directory_.string()));
    ASSERT_TRUE(file.Write(data.data(), data.size()));
  }  // dropped by its destructor
  EXPECT_EQ(Read(directory_ / "package.bin"), "earlier");
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace

namespace {

// A file and its directory can be flushed; a path that names nothing cannot,
// and says so rather than pretending the bytes are safe.
TEST_F(ReplacementFileTest, SyncToDiskTellsWhetherThePathWasFlushed) {
  EXPECT_TRUE(platform::SyncToDisk((directory_ / "package.bin").string()));
  EXPECT_TRUE(platform::SyncToDisk(directory_.string()));
  EXPECT_FALSE(platform::SyncToDisk((directory_ / "missing.bin").string()));
}

}  // namespace
