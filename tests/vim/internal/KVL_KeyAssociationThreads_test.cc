// Threads of one process creating aliases for one key at the same moment:
// none fails and nothing is lost. The same pair gives one association; N
// values give N associations under contiguous suffixes, the lookup
// answering the one stored last.
#include "KVL_KeyAssociation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AliasDescriptor.h"
#include "KQAPI_Access.h"
#include "KVL_XSystem.h"
#include "VIM_Exception.h"
#include "../support/XSetStoreFixture.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/TestCluster.h"

namespace {

const char kThreadsKey[] = "FOREIGNXUIDFORTHREADS0123456789";
// Thread count; in the second test it is also the number of associations expected, each stored as
// one xuid item and one clipid item.
const int kAliasThreads = 8;

// Holds every thread until all are there, then lets them go together.
class AliasStartLine {
public:
  // Exactly count threads must call arriveAndWait once each; every caller blocks until the count
  // reaches zero.
  explicit AliasStartLine(int count) : mWaiting(count) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mMutex);
    // The mutex makes the decrement and the test one step, so exactly one thread sees zero and
    // wakes the others.
    if (--mWaiting == 0) {
      mOpen.notify_all();
      return;
    }
    // The predicate lets a thread that starts waiting after the notify return at once, and it
    // guards against spurious wakeups.
    mOpen.wait(lock, [this] { return mWaiting == 0; });
  }

private:
  std::mutex mMutex;
  std::condition_variable mOpen;
  int mWaiting;
};

class AliasThreadsTest : public testing::Test {
protected:
  static testcluster::ClusterConfig config() {
    testcluster::ClusterConfig config;
    config.clusterId = "alias-threads";
    config.report.metadataVersion = "1.0";
    config.profiles = {testcluster::Profile{"aliasuser", "Al1asSecret"}};
    return config;
  }
  void SetUp() override {
    // Retries are off during each test; TearDown restores the value that mRetries captured when
    // the fixture was built, before this call.
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    mXSystem.reset(new KVL_XSystem());
    mXSystem->connect((mCluster.connectionString() + "?name=aliasuser&secret=Al1asSecret").c_str());
  }
  void TearDown() override {
    mXSystem.reset();
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
  }

  // Runs create(i) on kAliasThreads threads released together; the status each
  // raised (0: none).
  std::vector<int> createTogether(const std::function<void(int)>& create) {
    AliasStartLine start(kAliasThreads);
    // Each thread writes only its own slot, and the slots are read only after every join, so no
    // lock is needed.
    std::vector<int> statuses(kAliasThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAliasThreads; ++i) {
      // start, statuses and create are captured by reference; i is captured by value so each
      // thread keeps its own index.
      threads.emplace_back([&, i] {
        start.arriveAndWait();
        try {
          create(i);
        } catch (const VIM_Exception& e) {
          statuses[i] = e.getStatus();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return statuses;
  }
  std::map<std::string, std::string> stored(const std::string& id) { return storedAliasItems(mCluster.engine(), id); }
  std::string lookup() {
    // The buffer is zeroed so that an unwritten answer reads back as an empty string; length
    // passes the buffer size in, and no alias id is asked for.
    char value[KVL_KeyAssociation::kValueSize] = {};
    int length = KVL_KeyAssociation::kValueSize;
    KVL_KeyAssociation::getAliasedValue(mXSystem.get(), kThreadsKey, value, &length, nullptr);
    return value;
  }

  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  testcluster::TestCluster mCluster{config()};
  std::unique_ptr<KVL_XSystem, XSetStoreRetire> mXSystem;
  // The alias id is derived with an empty pool id, because this cluster's config names no pool.
  const std::string mAliasID = expectedAliasID(expectedAliasDescriptor("", kThreadsKey));
};

TEST_F(AliasThreadsTest, ThreadsCreatingOnePairStoreItOnce) {
  const std::vector<int> statuses =
      createTogether([&](int) { KVL_KeyAssociation::createAlias(mXSystem.get(), kThreadsKey, "XSAME"); });
  EXPECT_EQ(std::vector<int>(kAliasThreads, 0), statuses);
  // Eight identical creations leave only the unsuffixed pair.
  const std::map<std::string, std::string> once = {{"xam.alias.xuid", kThreadsKey}, {"xam.alias.clipid", "XSAME"}};
  EXPECT_EQ(once, stored(mAliasID));
  EXPECT_EQ("XSAME", lookup());
}

TEST_F(AliasThreadsTest, ThreadsCreatingValuesLoseNone) {
  const std::vector<int> statuses = createTogether(
      [&](int i) { KVL_KeyAssociation::createAlias(mXSystem.get(), kThreadsKey, ("X" + std::to_string(i)).c_str()); });
  EXPECT_EQ(std::vector<int>(kAliasThreads, 0), statuses);
  const std::map<std::string, std::string> items = stored(mAliasID);
  std::vector<std::string> values;
  for (int entry = 1; entry <= kAliasThreads; ++entry) {
    // Entry 1 uses the bare item names and entry n the suffix n-1, so eight entries use "", "1"
    // through "7".
    const std::string suffix = entry == 1 ? "" : std::to_string(entry - 1);
    // A missing item compares as an empty string, so the failure reports its suffix instead of
    // at() throwing.
    EXPECT_EQ(kThreadsKey, items.count("xam.alias.xuid" + suffix) ? items.at("xam.alias.xuid" + suffix) : "") << suffix;
    const auto value = items.find("xam.alias.clipid" + suffix);
    ASSERT_NE(items.end(), value) << suffix;
    values.push_back(value->second);
  }
  // 2 × 8 = 16 items; any association stored past suffix 7 would raise the count.
  EXPECT_EQ(static_cast<size_t>(2 * kAliasThreads), items.size()) << "no association beyond the contiguous run";
  // The value under the highest suffix is the last one stored; it is taken before sorting reorders
  // the values.
  const std::string newest = values.back();
  std::sort(values.begin(), values.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kAliasThreads; ++i) expected.push_back("X" + std::to_string(i));
  // After sorting, the values must be exactly X0 to X7, so every thread's value was stored once.
  EXPECT_EQ(expected, values);
  EXPECT_EQ(newest, lookup());
}

}  // namespace
