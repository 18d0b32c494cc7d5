#pragma once
// The journal of runs: one JSON object a line, appended to history.jsonl in
// the console's directory as each run ends, read again at start. A line
// that cannot be read (a run cut off by a crash) is skipped, not fatal.
// Memory holds the newest runs as their lines of text, within a count and a
// byte budget, so a console that runs for months stays the size it was; the
// file keeps every run.

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace vornctl::console {

class History {
 public:
  explicit History(std::string path);
  // False when the journal could not be written (the run is still listed).
  bool Append(const nlohmann::json& run);
  // The runs held in memory, oldest first.
  nlohmann::json All() const;
  // The run with this id among them, or null.
  nlohmann::json Find(const std::string& id) const;
  std::size_t Skipped() const { return skipped_; }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  void Keep(std::string line);

  std::deque<std::string> runs_;
  std::size_t bytes_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace vornctl::console
