#pragma once

#include <cstdint>
#include <utility>

#include "platform/registry.h"

// A value read from the configuration store, read again only when the store
// may have changed: some are asked for with every datagram or connection.
// The store's change count is taken before a read, so an edit that lands
// during the read is seen at the next use, never missed.
template <typename T>
class CChangeCountCache {
 public:
  // Empty: read at the first use.
  CChangeCountCache() = default;

  // The value, read first (read(T&) -> bool) when there is none yet or the
  // store changed since the last read. A read that fails keeps the value in
  // use and is not tried again until the store changes once more. A fixed
  // value is returned as it is.
  template <typename Read>
  T& Get(platform::IRegistry& store, Read&& read) {
    if (state_ == State::kFixed) return value_;
    const std::uint64_t changeCount = store.ChangeCount();
    if (state_ == State::kRead && changeCount == changeCount_) return value_;
    state_ = State::kRead;
    changeCount_ = changeCount;
    T fresh{};
    if (read(fresh)) value_ = std::move(fresh);
    return value_;
  }

  // Reads now, whatever was read before. False, with nothing changed, when
  // the read fails.
  template <typename Read>
  bool Load(platform::IRegistry& store, Read&& read) {
    const std::uint64_t changeCount = store.ChangeCount();
    T fresh{};
    if (!read(fresh)) return false;
    value_ = std::move(fresh);
    state_ = State::kRead;
    changeCount_ = changeCount;
    return true;
  }

  // Uses value from now on without reading the store.
  void Fix(T value) {
    value_ = std::move(value);
    state_ = State::kFixed;
  }

 private:
  enum class State { kEmpty, kRead, kFixed };
  State state_ = State::kEmpty;
  std::uint64_t changeCount_ = 0;
  T value_{};
};
