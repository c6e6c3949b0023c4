/*
 * Checks the process-wide integer settings of ClusterCloud, driven by a table of getter and setter
 * pairs with their fresh-library values. A fresh library reports those values, and setters store
 * the nonnegative values tried. The write and delete strategies refuse 1 and keep their old value.
 * The embeddable size follows the smaller of the attribute limit and the threshold. Update latency
 * is handed to ClusterInterface, and concurrent setting and reading only ever yields values that
 * were set. TearDown resets every table entry after each test, so the tests do not depend on their
 * order.
 */
#include "ClusterCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ClusterInterface.h"
#include "KQException.h"

namespace {

// One row of the settings table: a label used in failure messages, the static getter and setter of
// one ClusterCloud setting, and the value a freshly loaded library reports for it.
struct Setting {
  const char* name;
  int (*get)();
  void (*set)(int);
  int defaultValue;
};

// In the order of the settings' table; the values of a freshly loaded library.
const Setting kSettings[] = {
    {"retry count", ClusterCloud::GetNumberOfRetries, ClusterCloud::SetNumberOfRetries, 6},
    {"retry sleep", ClusterCloud::GetRetryInterval, ClusterCloud::SetRetryInterval, -1},
    {"non-availability", ClusterCloud::GetClusterNonAvailTime, ClusterCloud::SetClusterNonAvailTime, 600},
    {"probe limit", ClusterCloud::GetProbeTimeLimit, ClusterCloud::SetProbeTimeLimit, 60},
    {"node selection", ClusterCloud::GetNodeSelection, ClusterCloud::SetNodeSelection, 0},
    {"open strategy", ClusterCloud::GetOpenStrategy, ClusterCloud::SetOpenStrategy, 0},
    {"read strategy", ClusterCloud::GetMulticlusterReadStrategy, ClusterCloud::SetMulticlusterReadStrategy, 2},
    {"write strategy", ClusterCloud::GetMulticlusterWriteStrategy, ClusterCloud::SetMulticlusterWriteStrategy, 0},
    {"delete strategy", ClusterCloud::GetMulticlusterDeleteStrategy, ClusterCloud::SetMulticlusterDeleteStrategy, 0},
    {"exists strategy", ClusterCloud::GetMulticlusterExistsStrategy, ClusterCloud::SetMulticlusterExistsStrategy, 1},
    {"query strategy", ClusterCloud::GetMulticlusterQueryStrategy, ClusterCloud::SetMulticlusterQueryStrategy, 1},
    {"read clusters", ClusterCloud::GetMulticlusterReadClusters, ClusterCloud::SetMulticlusterReadClusters, 3},
    {"write clusters", ClusterCloud::GetMulticlusterWriteClusters, ClusterCloud::SetMulticlusterWriteClusters, 0},
    {"delete clusters", ClusterCloud::GetMulticlusterDeleteClusters, ClusterCloud::SetMulticlusterDeleteClusters, 0},
    {"exists clusters", ClusterCloud::GetMulticlusterExistsClusters, ClusterCloud::SetMulticlusterExistsClusters, 3},
    {"query clusters", ClusterCloud::GetMulticlusterQueryClusters, ClusterCloud::SetMulticlusterQueryClusters, 3},
    {"attribute limit", ClusterCloud::GetAttribLimit, ClusterCloud::SetAttribLimit, 102400},
    {"embedded threshold", ClusterCloud::GetEmbeddedDataThreshold, ClusterCloud::SetEmbeddedDataThreshold, 0},
};

// The settings are process-wide: every test puts the defaults back.
class ClusterCloudSettingsTest : public testing::Test {
protected:
  // gtest runs TearDown even after failed expectations, so every setting in kSettings is reset;
  // settings outside the table, such as update latency, must be put back by their own test.
  void TearDown() override {
    for (const Setting& setting : kSettings) {
      setting.set(setting.defaultValue);
    }
  }
};

// Holds only if nothing earlier in the process left a setting changed, which TearDown guarantees
// for the table's settings.
TEST_F(ClusterCloudSettingsTest, FreshLibraryAnswersTheDefaults) {
  for (const Setting& setting : kSettings) {
    EXPECT_EQ(setting.defaultValue, setting.get()) << setting.name;
  }
  int count = 0;
  int sleep = 0;
  // Fills both out-parameters from the retry count and retry sleep settings, so they must match
  // the table's 6 and -1.
  ClusterCloud::GetRetryParams(&count, &sleep);
  EXPECT_EQ(6, count);
  EXPECT_EQ(-1, sleep);
  // The default threshold is 0, so the embeddable size is 0 whatever the attribute limit.
  EXPECT_EQ(0, ClusterCloud::GetMaxAllowableSizeToEmbed());
}

TEST_F(ClusterCloudSettingsTest, SettersStoreTheirValueUnchecked) {
  for (const Setting& setting : kSettings) {
    // Only nonnegative values are tried, and 1 is left out because the write and delete strategies
    // refuse it (see WritesAndDeletesRefuseFailover); 123456 shows no upper bound is applied.
    for (int value : {0, 2, 77, 123456}) {
      setting.set(value);
      EXPECT_EQ(value, setting.get()) << setting.name;
    }
  }
  ClusterCloud::SetNumberOfRetries(3);
  ClusterCloud::SetRetryInterval(250);
  int count = 0;
  int sleep = 0;
  ClusterCloud::GetRetryParams(&count, &sleep);
  EXPECT_EQ(3, count);
  EXPECT_EQ(250, sleep);
  // Null for both out-parameters is exercised; the test only requires that the call returns.
  ClusterCloud::GetRetryParams(nullptr, nullptr);
}

TEST_F(ClusterCloudSettingsTest, WritesAndDeletesRefuseFailover) {
  struct Case {
    const char* name;
    void (*set)(int);
    int (*get)();
    bool refused;
  } cases[] = {
      {"write", ClusterCloud::SetMulticlusterWriteStrategy, ClusterCloud::GetMulticlusterWriteStrategy, true},
      {"delete", ClusterCloud::SetMulticlusterDeleteStrategy, ClusterCloud::GetMulticlusterDeleteStrategy, true},
      {"read", ClusterCloud::SetMulticlusterReadStrategy, ClusterCloud::GetMulticlusterReadStrategy, false},
      {"exists", ClusterCloud::SetMulticlusterExistsStrategy, ClusterCloud::GetMulticlusterExistsStrategy, false},
      {"query", ClusterCloud::SetMulticlusterQueryStrategy, ClusterCloud::GetMulticlusterQueryStrategy, false},
  };
  for (const Case& c : cases) {
    // Starting each strategy at 2 lets a refused set be told apart from one that stored 1.
    c.set(2);
    if (c.refused) {
      try {
        c.set(1);
        // Reached only if set(1) returned normally instead of throwing.
        ADD_FAILURE() << c.name << ": no exception";
      } catch (KQOutOfBoundsException& e) {
        // The refusal carries this error code and no message text.
        EXPECT_EQ(-10026, e.getErrorCode()) << c.name;
        EXPECT_EQ(nullptr, e.GetMessage()) << c.name;
      }
      // A refused set leaves the earlier value 2 in place.
      EXPECT_EQ(2, c.get()) << c.name;
    } else {
      c.set(1);
      EXPECT_EQ(1, c.get()) << c.name;
    }
  }
}

TEST_F(ClusterCloudSettingsTest, EmbeddingIsCappedByBothLimits) {
  struct Case {
    int attribLimit;
    int threshold;
    int embedded;
    int storedLimit;
  } cases[] = {
      {102400, 0, 0, 102400}, {102400, 200000, 102400, 102400}, {102400, 5000, 5000, 102400},
      {-5, 200000, 0, 0},     {1000, 102400, 1000, 1000},
  };
  // Traced rows: {102400, 5000} gives min(102400, 5000) = 5000; a threshold of 0 gives 0; {-5,
  // 200000} stores the limit as 0, so the size is min(0, 200000) = 0; {1000, 102400} gives 1000.
  for (const Case& c : cases) {
    ClusterCloud::SetAttribLimit(c.attribLimit);
    // Both limits are set before either is read, so no row depends on the previous row's values.
    ClusterCloud::SetEmbeddedDataThreshold(c.threshold);
    EXPECT_EQ(c.storedLimit, ClusterCloud::GetAttribLimit());
    EXPECT_EQ(c.embedded, ClusterCloud::GetMaxAllowableSizeToEmbed())
        << "limit " << c.attribLimit << ", threshold " << c.threshold;
  }
}

TEST_F(ClusterCloudSettingsTest, UpdateLatencyGoesToTheClusters) {
  ClusterCloud::SetUpdateLatency(25);
  EXPECT_EQ(25, ClusterInterface::getUpdateLatency());
  // Latency is not in kSettings, so TearDown would not restore it.
  ClusterCloud::SetUpdateLatency(ClusterInterface::kDefaultUpdateLatency);
}

// Settings change while operations read them: each read sees a value that
// was set (and the sanitizer build sees no race).
TEST_F(ClusterCloudSettingsTest, SettingsChangeWhileOthersReadThem) {
  std::atomic<bool> running{true};
  std::atomic<int> wrongReads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (running.load()) {
        int embedded = ClusterCloud::GetMaxAllowableSizeToEmbed();
        int strategy = ClusterCloud::GetMulticlusterReadStrategy();
        // Any value other than the two being alternated counts as a bad read; the counter is
        // atomic because both readers increment it.
        if ((embedded != 0 && embedded != 500) || (strategy != 0 && strategy != 2)) {
          ++wrongReads;
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Even iterations set threshold 500 with strategy 0, odd ones threshold 0 with strategy 2;
    // with the attribute limit at its default 102400, the embeddable size is therefore always 500
    // or 0.
    ClusterCloud::SetEmbeddedDataThreshold(i % 2 == 0 ? 500 : 0);
    ClusterCloud::SetMulticlusterReadStrategy(i % 2 == 0 ? 0 : 2);
  }
  // Readers are stopped only after all 2000 writes and joined before the counter is checked, so no
  // increment is lost.
  running = false;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(0, wrongReads.load());
}

}  // namespace
