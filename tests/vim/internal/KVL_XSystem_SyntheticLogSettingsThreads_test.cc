// The process-wide logging settings changed and read by several threads at
// once: every read sees a whole value that some thread stored.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KVL_XSystem_SyntheticLogSettings.h"
#include "TestFiles.h"

namespace {

using ThreadedLogSettings = KVL_XSystem_SyntheticLogSettings;

// Verbosity stays 0 throughout, so no change starts the core's logging and
// only the settings themselves are exercised.
TEST(LogSettingsThreadsTest, ConcurrentChangesLeaveWholeValues) {
  testsupport::ScopedEnv logPath("KQ_LOGPATH", nullptr);
  ThreadedLogSettings::resetToDefaults();
  ThreadedLogSettings::setVerbosity(0);
  const std::string paths[] = {std::string(300, 'a') + ".log", std::string(200, 'b') + ".log"};
  constexpr int kLogSettingsRounds = 2000;
  std::atomic<int> torn{0};
  std::atomic<int> badLevel{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kLogSettingsRounds; ++i) ThreadedLogSettings::setPath(paths[i % 2].c_str());
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kLogSettingsRounds; ++i) ThreadedLogSettings::setLevel(1 + i % 5);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kLogSettingsRounds; ++i) {
      char path[ThreadedLogSettings::kPathSize] = {};
      ThreadedLogSettings::getPath(path);
      if (paths[0] != path && paths[1] != path && std::strcmp(path, "orvala_vim.log") != 0) ++torn;
      const int64_t level = ThreadedLogSettings::getLevel();
      if (level < 0 || level > ThreadedLogSettings::kMaxLevel) ++badLevel;
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, torn.load());
  EXPECT_EQ(0, badLevel.load());
  ThreadedLogSettings::resetToDefaults();
}

}  // namespace
