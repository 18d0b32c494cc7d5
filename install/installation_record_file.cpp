/*
 * Keeps installation records in an append-only line file plus one previous file. When the current
 * file holds recordsPerFile_ records, it is renamed over the previous one and a new current file
 * begins. The first Append scans both files once to learn the highest sequence, the current file's
 * count and whether it ends in a newline. Later appends update that state in memory. Newest and
 * Find rescan the files on every call, under the same mutex as Append.
 */
#include "install/installation_record_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/file_system.h"

CInstallationRecordFile::CInstallationRecordFile(std::string path, std::size_t recordsPerFile)
    : path_(std::move(path)), recordsPerFile_(std::max<std::size_t>(recordsPerFile, 1)) {}

// Reads in pieces and keeps at most kLongestLine bytes of a line, so that a
// file of one endless line costs no more memory than a long record.
std::vector<CInstallationRecord> CInstallationRecordFile::ReadAll(const std::string& path,
                                                                 FileState* state) {
  std::vector<CInstallationRecord> records;
  FileState seen;
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file yields no records and a default state.
  if (!in) {
    if (state) *state = seen;
    return records;
  }
  std::string line;
  bool overlong = false;
  // Starts as a newline, so an empty file counts as ending in a line.
  char last = '\n';
  auto finishLine = [&] {
    if (!overlong && !line.empty()) {
      if (auto record = ParseRecordLine(line)) {
        seen.highest = std::max(seen.highest, record->sequence);
        records.push_back(std::move(*record));
      }
    }
    line.clear();
    overlong = false;
  };
  char buffer[64 * 1024];
  // Also runs for the final short read, where read fails but gcount is still positive.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    std::size_t start = 0;
    while (start < got) {
      const char* end = static_cast<const char*>(std::memchr(buffer + start, '\n', got - start));
      const std::size_t stop = end ? static_cast<std::size_t>(end - buffer) : got;
      if (!overlong) {
        // A line that would pass kLongestLine is discarded and the rest of it skipped up to its
        // newline, so finishLine parses nothing for it.
        if (line.size() + (stop - start) > kLongestLine) {
          overlong = true;
          line.clear();
        } else {
          line.append(buffer + start, stop - start);
        }
      }
      // A piece without a newline carries the line on into the next read.
      if (!end) break;
      finishLine();
      start = stop + 1;
    }
    // Remembers the last byte, so the state can tell whether the file ends in a newline.
    last = buffer[got - 1];
  }
  // A torn last line (no line end) is no record: a power cut came first.
  line.clear();
  // Counts parsed records only; skipped or unreadable lines count toward nothing, rotation
  // included.
  seen.records = records.size();
  seen.endsInLine = last == '\n';
  if (state) *state = seen;
  return records;
}

void CInstallationRecordFile::LoadState() {
  // Runs once. highest_ spans both files so numbering continues across a rotation, while current_
  // describes the current file alone.
  if (loaded_) return;
  FileState previous;
  ReadAll(PreviousPath(), &previous);
  ReadAll(path_, &current_);
  highest_ = std::max(previous.highest, current_.highest);
  loaded_ = true;
}

bool CInstallationRecordFile::Append(CInstallationRecord& record, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  LoadState();
  // Rotation comes before numbering, so the record that triggers it becomes the first of the new
  // file.
  if (current_.records >= recordsPerFile_) {
    std::error_code ec;
    std::filesystem::rename(path_, PreviousPath(), ec);
    if (ec) {
      error = "the full record file " + path_ + " could not become the previous one: " +
              ec.message();
      return false;
    }
    current_ = FileState{};
  }
  // One more would wrap to 0, which parsing rejects, so appending stops here.
  if (highest_ == UINT64_MAX) {
    error = "the record file " + path_ + " holds the highest record number there is";
    return false;
  }
  record.sequence = highest_ + 1;
  std::string bytes;
  if (!current_.endsInLine) bytes += '\n';  // the torn line stays a line of its own
  bytes += FormatRecordLine(record);
  bytes += '\n';
  std::FILE* file = std::fopen(path_.c_str(), "ab");
  if (!file) {
    error = "the record file " + path_ + " cannot be opened for writing";
    // Reset so the caller's record carries no number that was not stored.
    record.sequence = 0;
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  // SyncToDisk runs only after a complete write and a successful close.
  if (!written || !closed || !platform::SyncToDisk(path_)) {
    // What did reach the file may be a torn line: the next append starts
    // on a line of its own.
    current_.endsInLine = false;
    error = "the record could not be written to " + path_ + " (disk full?)";
    record.sequence = 0;
    return false;
  }
  // The in-memory state advances only once the record is on disk.
  current_.endsInLine = true;
  ++current_.records;
  highest_ = record.sequence;
  current_.highest = record.sequence;
  return true;
}

std::vector<CInstallationRecord> CInstallationRecordFile::Newest(
    std::size_t limit, const std::optional<std::string>& device) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<CInstallationRecord> newest;
  for (const std::string& path : {path_, PreviousPath()}) {
    std::vector<CInstallationRecord> records = ReadAll(path, nullptr);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (device && it->device != *device) continue;
      newest.push_back(std::move(*it));
      if (limit != 0 && newest.size() >= limit) return newest;
    }
  }
  return newest;
}

// Returns the first match, searching the current file first; each call rereads the files.
std::optional<CInstallationRecord> CInstallationRecordFile::Find(std::uint64_t sequence) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const std::string& path : {path_, PreviousPath()}) {
    for (CInstallationRecord& record : ReadAll(path, nullptr)) {
      if (record.sequence == sequence) return std::move(record);
    }
  }
  return std::nullopt;
}
