#include "tools/console/history.h"

#include <fstream>

namespace vornctl::console {
namespace {

// Runs kept in memory for the page; the file keeps every one.
constexpr std::size_t kRunsShown = 10000;
constexpr std::size_t kBytesShown = 8u << 20;

nlohmann::json Parsed(const std::string& line) { return nlohmann::json::parse(line, nullptr, false); }

}  // namespace

History::History(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const nlohmann::json run = Parsed(line);
    if (!run.is_object()) {
      ++skipped_;
      continue;
    }
    // Written again as this console writes it, whatever wrote the file.
    Keep(run.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // A line cut off by a crash is ended, so that the next run starts a line
  // of its own instead of spoiling itself.
  std::ifstream tail(path_, std::ios::binary | std::ios::ate);
  if (tail && tail.tellg() > 0) {
    tail.seekg(-1, std::ios::end);
    char last = '\n';
    tail.get(last);
    if (last != '\n') std::ofstream(path_, std::ios::binary | std::ios::app) << '\n';
  }
}

bool History::Append(const nlohmann::json& run) {
  const std::string line = run.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard<std::mutex> lock(mutex_);
  Keep(line);
  std::ofstream out(path_, std::ios::binary | std::ios::app);
  out << line << '\n';
  out.flush();
  return static_cast<bool>(out);
}

void History::Keep(std::string line) {
  bytes_ += line.size();
  runs_.push_back(std::move(line));
  while (runs_.size() > 1 && (runs_.size() > kRunsShown || bytes_ > kBytesShown)) {
    bytes_ -= runs_.front().size();
    runs_.pop_front();
  }
}

nlohmann::json History::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json all = nlohmann::json::array();
  for (const std::string& line : runs_) all.push_back(Parsed(line));
  return all;
}

nlohmann::json History::Find(const std::string& id) const {
  // Only a line that holds the id as a value is worth parsing.
  const std::string needle =
      nlohmann::json(id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto line = runs_.rbegin(); line != runs_.rend(); ++line) {
    if (line->find(needle) == std::string::npos) continue;
    nlohmann::json run = Parsed(*line);
    if (run.is_object() && run.value("id", std::string()) == id) return run;
  }
  return nlohmann::json();
}

}  // namespace vornctl::console
