#pragma once
// The record file: one record per line, appended and flushed to the disk
// before the outcome is reported. A power cut can leave a torn last line;
// reading skips it (and any other line that is not a record) and the next
// append starts on a line of its own, so one bad line never costs another
// record. When the file holds kRecordsPerFile records it becomes the
// previous file (".1", replacing the one before), so the newest
// kRecordsPerFile records are always readable and the two files stay
// bounded.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "install/installation_record.h"

class CInstallationRecordFile {
 public:
  static constexpr std::size_t kRecordsPerFile = 10000;
  // A longer line is no record of ours: skipped unread.
  static constexpr std::size_t kLongestLine = 1 << 20;

  explicit CInstallationRecordFile(std::string path, std::size_t recordsPerFile = kRecordsPerFile);

  const std::string& Path() const { return path_; }
  std::string PreviousPath() const { return path_ + ".1"; }

  // Gives the record the next sequence number, appends it and flushes the
  // file to the disk. False, with the reason in error, when it could not be
  // stored whole; the sequence number is then not used up.
  bool Append(CInstallationRecord& record, std::string& error);

  // The newest records first, at most limit (0: all), only those of device
  // when it is given.
  std::vector<CInstallationRecord> Newest(std::size_t limit,
                                          const std::optional<std::string>& device = {});
  // The record with this sequence number, when it is still kept.
  std::optional<CInstallationRecord> Find(std::uint64_t sequence);

 private:
  struct FileState {
    std::size_t records = 0;
    std::uint64_t highest = 0;
    bool endsInLine = true;  // empty, or its last byte is a line end
  };
  // Every record of a file in the order written; state from what was read.
  static std::vector<CInstallationRecord> ReadAll(const std::string& path, FileState* state);
  void LoadState();

  std::mutex lock_;
  const std::string path_;
  const std::size_t recordsPerFile_;
  bool loaded_ = false;
  FileState current_;
  std::uint64_t highest_ = 0;  // over both files
};
