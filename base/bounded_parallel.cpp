/*
 * The caller and its helper threads share one SharedWork on the caller's stack and claim indices
 * from its atomic counter, so each index runs once; the helpers are joined before that SharedWork
 * goes out of scope.
 */
#include "base/bounded_parallel.h"

#include <atomic>
#include <vector>

#include "platform/thread.h"

namespace {

struct SharedWork {
  std::size_t count;
  const std::function<void(std::size_t)>* work;
  std::atomic<std::size_t> next{0};
};

void TakeUntilDone(SharedWork& shared) {
  for (;;) {
    const std::size_t index = shared.next.fetch_add(1);
    if (index >= shared.count) return;
    try {
      (*shared.work)(index);
    } catch (...) {
    }
  }
}

unsigned HelperThread(void* argument) {
  TakeUntilDone(*static_cast<SharedWork*>(argument));
  return 0;
}

}  // namespace

void RunBounded(std::size_t count, std::size_t parallel,
                const std::function<void(std::size_t index)>& work) {
  SharedWork shared{count, &work};
  const std::size_t inFlight = parallel == 0 ? 1 : parallel;
  // Count 10 and parallel 4 give min(4, 10) - 1 = 3 helpers, the caller being the fourth; parallel
  // 0 counts as 1 and gives none.
  const std::size_t helpers = count == 0 ? 0 : (inFlight < count ? inFlight : count) - 1;
  std::vector<platform::ThreadHandle> threads;
  for (std::size_t i = 0; i < helpers; ++i) {
    platform::ThreadHandle thread = platform::CreateThread(&HelperThread, &shared);
    if (thread == nullptr) break;
    threads.push_back(thread);
  }
  TakeUntilDone(shared);
  for (platform::ThreadHandle thread : threads) platform::JoinThread(thread);
}
