/*
 * Keeps a window of the latest numbered events under one mutex. Publish appends, trims the oldest
 * and wakes both the subscribed callbacks and blocked readers. Read waits for numbers at or after
 * a cursor, returns those still held and advances the cursor.
 */
#include "tools/console/event_bus.h"

namespace vornctl::console {

void EventBus::Publish(std::string name, std::string data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{next_++, std::move(name), std::move(data)});
    while (events_.size() > window_) events_.pop_front();
    // The callbacks run under the lock, so one that calls back into the bus would deadlock.
    for (const auto& [id, wake] : watchers_) wake();
  }
  arrived_.notify_all();
}

std::uint64_t EventBus::Next() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_;
}

std::vector<Event> EventBus::Read(std::uint64_t& from, std::chrono::milliseconds wait, bool& lost) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, wait, [&] { return next_ > from; });
  // lost is set when events at or after from have already left the window. With from 5 and a
  // window starting at 8, events 5 to 7 were dropped.
  lost = !events_.empty() && events_.front().number > from;
  std::vector<Event> out;
  for (const Event& event : events_) {
    if (event.number >= from) out.push_back(event);
  }
  from = next_;
  return out;
}

std::uint64_t EventBus::Subscribe(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t id = nextWatcher_++;
  watchers_[id] = std::move(wake);
  return id;
}

void EventBus::Unsubscribe(std::uint64_t subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  watchers_.erase(subscription);
}

}  // namespace vornctl::console
