/*
 * Tests CChangeCountCache over a fake registry. Get calls the caller's read function only when the
 * store changed since the last read, Load always reads, and Fix sets a value without reading. A
 * counting reader shows how many reads each step cost.
 */
#include "base/change_count_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/fake_registry.h"

namespace {

// Reads the value "V" of key "K" and counts the reads; an empty value is a
// failed read.
struct CountingRead {
  CFakeRegistry& store;
  int reads = 0;
  bool operator()(std::string& value) {
    ++reads;
    platform::RegistryValue stored;
    // A missing key and an empty value both count as a failed read, so a Put of "" makes the next
    // read fail.
    if (store.QueryValue("K", "V", stored) != platform::kRegOk || stored.data.empty()) return false;
    value.assign(stored.data.begin(), stored.data.end());
    return true;
  }
};

TEST(ChangeCountCacheTest, ReadsAgainOnlyAfterTheStoreChanged) {
  CFakeRegistry store;
  store.Put("K", "V", platform::kRegSz, "one");
  CChangeCountCache<std::string> cache;
  CountingRead read{store};
  EXPECT_EQ(cache.Get(store, std::ref(read)), "one");
  EXPECT_EQ(cache.Get(store, std::ref(read)), "one");
  EXPECT_EQ(read.reads, 1);
  store.Put("K", "V", platform::kRegSz, "two");
  EXPECT_EQ(cache.Get(store, std::ref(read)), "two");
  EXPECT_EQ(read.reads, 2);
}

// An edit that lands while the value is being read must not be lost: the
// count is the one from before the read.
TEST(ChangeCountCacheTest, AnEditDuringTheReadIsSeenNextTime) {
  CFakeRegistry store;
  store.Put("K", "V", platform::kRegSz, "old");
  CChangeCountCache<std::string> cache;
  CountingRead read{store};
  EXPECT_EQ(cache.Get(store,
                      [&](std::string& value) {
                        const bool ok = read(value);
                        store.Put("K", "V", platform::kRegSz, "edited");
                        return ok;
                      }),
            "old");
  // The count cached with "old" predates the edit made inside the read, so this Get reads again.
  EXPECT_EQ(cache.Get(store, std::ref(read)), "edited");
}

TEST(ChangeCountCacheTest, AFailedReadKeepsTheValueUntilTheNextChange) {
  CFakeRegistry store;
  CChangeCountCache<std::string> cache;
  CountingRead read{store};
  ASSERT_FALSE(cache.Load(store, std::ref(read)));
  store.Put("K", "V", platform::kRegSz, "good");
  ASSERT_TRUE(cache.Load(store, std::ref(read)));
  store.Put("K", "V", platform::kRegSz, "");
  EXPECT_EQ(cache.Get(store, std::ref(read)), "good");
  EXPECT_EQ(cache.Get(store, std::ref(read)), "good");
  // Reads: the failed Load (1), the good Load (2), and the first Get after the empty Put (3),
  // which fails and keeps "good". The second Get does not read, because a failed read also records
  // the count.
  EXPECT_EQ(read.reads, 3);
  // A failed Load changes nothing either.
  EXPECT_FALSE(cache.Load(store, std::ref(read)));
  EXPECT_EQ(cache.Get(store, std::ref(read)), "good");
  // The failed Load is read 4, and the Get after it reads nothing.
  EXPECT_EQ(read.reads, 4);
}

TEST(ChangeCountCacheTest, AFixedValueIsNeverRead) {
  CFakeRegistry store;
  store.Put("K", "V", platform::kRegSz, "stored");
  CChangeCountCache<std::string> cache;
  CountingRead read{store};
  cache.Fix("given");
  store.Put("K", "V", platform::kRegSz, "changed");
  EXPECT_EQ(cache.Get(store, std::ref(read)), "given");
  EXPECT_EQ(read.reads, 0);
  // Load reads even over a fixed value and replaces it with what the store holds.
  ASSERT_TRUE(cache.Load(store, std::ref(read)));
  EXPECT_EQ(cache.Get(store, std::ref(read)), "changed");
}

}  // namespace
