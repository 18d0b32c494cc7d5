#pragma once
// A bounded set of worker threads that run posted tasks, oldest first. A
// worker is started when a task finds none idle, up to the bound; the rest
// wait. Stop drops the tasks not yet begun, waits for those that run and
// joins every worker: nothing of the pool runs after it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vornctl::console {

class TaskPool {
 public:
  explicit TaskPool(std::size_t mostWorkers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False once the pool stops: the task is dropped. A task must not throw;
  // one that does ends there, and the worker goes on.
  bool Post(std::function<void()> task);
  // Not from a task of this pool. Returns how many posted tasks never ran.
  std::size_t Stop();
  // Until no task runs or waits; not from a task of this pool.
  void WaitIdle();
  // Tasks that run now, and those that wait for a worker.
  std::size_t Running() const;
  std::size_t Waiting() const;

 private:
  void Work();

  const std::size_t mostWorkers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace vornctl::console
