#include "tools/console/task_pool.h"

#include <system_error>

namespace vornctl::console {

TaskPool::TaskPool(std::size_t mostWorkers) : mostWorkers_(mostWorkers == 0 ? 1 : mostWorkers) {}

TaskPool::~TaskPool() { Stop(); }

bool TaskPool::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  tasks_.push_back(std::move(task));
  // Idle workers already counted for the tasks that wait take this one.
  if (idle_ < tasks_.size() && workers_.size() < mostWorkers_) {
    try {
      workers_.emplace_back([this] { Work(); });
      ++idle_;
    } catch (const std::system_error&) {
      // No thread now: the workers there are take the task in turn.
    }
  }
  wake_.notify_one();
  return true;
}

void TaskPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    --idle_;
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // what it holds goes before the pool counts it ended
    lock.lock();
    --running_;
    ++idle_;
    if (running_ == 0 && tasks_.empty()) idle_cv_.notify_all();
  }
}

std::size_t TaskPool::Stop() {
  std::vector<std::thread> workers;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
  return dropped.size();
}

void TaskPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_cv_.wait(lock, [this] { return running_ == 0 && (tasks_.empty() || workers_.empty()); });
}

std::size_t TaskPool::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::size_t TaskPool::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

}  // namespace vornctl::console
