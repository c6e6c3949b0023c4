// The VIM's process-wide logging settings behind ".xsystem.log.*": clamping,
// when core logging starts and stops, the default file in the working
// directory, and the refusal of a path that does not fit.
#include "KVL_XSystem_SyntheticLogSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "TestFiles.h"
#include "VIM_TestStatus.h"

namespace {

using LogSettings = KVL_XSystem_SyntheticLogSettings;

// Runs in a fresh working directory without log defaults from the
// environment, so that the default file lands there; stops core logging and
// returns to the old directory at the end.
class LogSettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    mOldDirectory = std::filesystem::current_path();
    std::filesystem::current_path(mDirectory.path());
    KQAPI_Access::KQLogging_Stop();
    LogSettings::resetToDefaults();
  }
  void TearDown() override {
    KQAPI_Access::KQLogging_Stop();
    std::filesystem::current_path(mOldDirectory);
  }

  static bool coreLogs() { return KQLogging::isDebugLogging(KQLogging::LEVEL_ERROR, KQLogging::EXCEPTION); }
  static std::string path() {
    char text[LogSettings::kPathSize] = {};
    LogSettings::getPath(text);
    return text;
  }

  testsupport::TempDir mDirectory{"vim_log_settings"};
  testsupport::ScopedEnv mLogPath{"KQ_LOGPATH", nullptr};
  testsupport::ScopedEnv mLogLevel{"KQ_LOGLEVEL", nullptr};
  testsupport::ScopedEnv mLogFile{"KQLIBRARY_LOG_FILE_DEBUG", nullptr};
  std::filesystem::path mOldDirectory;
};

TEST_F(LogSettingsTest, WithoutCoreDefaultsLoggingIsOffIntoTheDefaultFile) {
  EXPECT_EQ(0, LogSettings::getLevel());
  EXPECT_EQ(0, LogSettings::getVerbosity());
  EXPECT_EQ("orvala_vim.log", path());
  EXPECT_FALSE(coreLogs());
}

// Each row sets the level, then the verbosity, from the defaults (both 0).
TEST_F(LogSettingsTest, ValuesAreClampedAndLoggingRunsOnlyWhileBothAreAboveZero) {
  const struct {
    int64_t level;
    int64_t verbosity;
    int64_t storedLevel;
    int64_t storedVerbosity;
    bool logging;
  } rows[] = {
      {3, 5, 3, 5, true},         {9, 1, 5, 1, true},          {5, 0, 5, 0, false},
      {0, 5, 0, 5, false},        {-3, 5, 0, 5, false},        {INT64_MAX, INT64_MAX, 5, 5, true},
      {INT64_MIN, 2, 0, 2, false}, {0x100000003LL, 5, 5, 5, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.level) + "/" + std::to_string(row.verbosity));
    LogSettings::resetToDefaults();
    LogSettings::setLevel(row.level);
    LogSettings::setVerbosity(row.verbosity);
    EXPECT_EQ(row.storedLevel, LogSettings::getLevel());
    EXPECT_EQ(row.storedVerbosity, LogSettings::getVerbosity());
    // Verbosity 2 to 4 starts the core with an empty component filter.
    if (row.storedVerbosity == 1 || row.storedVerbosity == 5) {
      EXPECT_EQ(row.logging, coreLogs());
    }
    KQAPI_Access::KQLogging_Stop();
  }
}

TEST_F(LogSettingsTest, StartedLoggingWritesTheDefaultFileInTheWorkingDirectory) {
  LogSettings::setVerbosity(5);
  EXPECT_FALSE(coreLogs()) << "level still 0";
  LogSettings::setLevel(4);
  ASSERT_TRUE(coreLogs());
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "log settings test line");
  LogSettings::setLevel(-1);
  EXPECT_EQ(0, LogSettings::getLevel());
  EXPECT_FALSE(coreLogs());
  ASSERT_TRUE(testsupport::fileExists(mDirectory.path("orvala_vim.log")));
  EXPECT_NE(std::string::npos,
            testsupport::readFile(mDirectory.path("orvala_vim.log")).find("log settings test line"));
}

// An equal value or path asks nothing of the core: logging stopped behind
// the settings' back stays stopped.
TEST_F(LogSettingsTest, AnUnchangedValueDoesNotRestartLogging) {
  LogSettings::setLevel(3);
  LogSettings::setVerbosity(5);
  ASSERT_TRUE(coreLogs());
  KQLogging::Stop();
  LogSettings::setLevel(3);
  LogSettings::setLevel(7);  // stored as 5 ...
  KQLogging::Stop();
  LogSettings::setLevel(5);  // ... so 5 is no change
  LogSettings::setVerbosity(5);
  LogSettings::setPath(path().c_str());
  EXPECT_FALSE(coreLogs());
  LogSettings::setPath(mDirectory.path("other.log").c_str());
  EXPECT_TRUE(coreLogs());
  EXPECT_EQ(mDirectory.path("other.log"), path());
}

// A zero stops the core even when the settings did not start it.
TEST_F(LogSettingsTest, ZeroStopsLoggingStartedElsewhere) {
  std::string other = mDirectory.path("elsewhere.log");
  KQAPI_Access::KQLogging_Start(KQ_LOG_LEVEL_DEBUG, KQ_LOG_LEVEL_DBG1, other.data());
  ASSERT_TRUE(coreLogs());
  LogSettings::setVerbosity(0);
  EXPECT_FALSE(coreLogs());
}

TEST_F(LogSettingsTest, DefaultsComeBackWithEveryReset) {
  LogSettings::setLevel(2);
  LogSettings::setVerbosity(3);
  LogSettings::setPath("changed.log");
  const std::string corePath = mDirectory.path("core.log");
  testsupport::ScopedEnv logPath("KQ_LOGPATH", corePath.c_str());
  testsupport::ScopedEnv logLevel("KQ_LOGLEVEL", "4");
  LogSettings::resetToDefaults();
  EXPECT_EQ(4, LogSettings::getLevel());
  EXPECT_EQ(5, LogSettings::getVerbosity());
  EXPECT_EQ(corePath, path());
  EXPECT_FALSE(coreLogs()) << "a reset starts nothing";
}

// A cut path would name another file.
TEST_F(LogSettingsTest, APathThatDoesNotFitIsRefused) {
  const std::string longest(LogSettings::kPathSize - 1, 'p');
  const std::string tooLong(LogSettings::kPathSize, 'p');
  EXPECT_EQ(1003, vimStatusOf([&] { LogSettings::setPath(tooLong.c_str()); }));
  EXPECT_EQ(1003, vimStatusOf([] { LogSettings::setPath(nullptr); }));
  EXPECT_EQ("orvala_vim.log", path());
  EXPECT_EQ(0, vimStatusOf([&] { LogSettings::setPath(longest.c_str()); }));
  EXPECT_EQ(longest, path());
}

}  // namespace
