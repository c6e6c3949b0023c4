/*
 * Tests the logging entry points of KQAPI_Access: KQLogging_Start with a level, a verbosity and a
 * file path, KQLogging_Stop, and KQLogging_GetDefaults, which reads KQ_LOGPATH and KQ_LOGLEVEL.
 * Each test keeps its files in a TempDir and its environment in ScopedEnv guards, so nothing
 * outlives the test. LogCapture records the lines written through KQLogging, and isDebugLogging
 * shows which level and component pairs are switched on.
 */
#include <gtest/gtest.h>

#include <string>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "LogCapture.h"
#include "TestFiles.h"

namespace {

// Nothing is started, and the logging that runs is not even stopped.
TEST(KQAPIAccessLoggingTest, StartWithoutLevelVerbosityOrPathChangesNothing) {
  testsupport::TempDir directory("kqapi_logging");
  std::string path = directory.path("core.log");
  // The third row passes a zero-length path and the fourth passes no path at all; both must be
  // refused like a missing level or verbosity.
  std::string empty;
  const struct {
    KQLogLevel level;
    KQLogLevel verbosity;
    char* path;
  } rows[] = {
      {KQ_LOG_LEVEL_NONE, KQ_LOG_LEVEL_DBG1, path.data()},
      {KQ_LOG_LEVEL_DEBUG, KQ_LOG_LEVEL_NONE, path.data()},
      {KQ_LOG_LEVEL_DEBUG, KQ_LOG_LEVEL_DBG1, empty.data()},
      {KQ_LOG_LEVEL_DEBUG, KQ_LOG_LEVEL_DBG1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.level) + "/" + std::to_string(row.verbosity));
    // Each row has its own capture, so a row sees only the lines its own call wrote.
    LogCapture capture;
    KQAPI_Access::KQLogging_Start(row.level, row.verbosity, row.path);
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "still captured");
    EXPECT_TRUE(capture.contains("still captured"));
    // If there is no KQAPI_Access line, the refused start was not logged as having started
    // anything.
    EXPECT_FALSE(capture.contains("[KQAPI_Access]"));
  }
  // No row, not even those with a valid path, may create a file in the directory.
  EXPECT_TRUE(directory.files().empty());
}

// Verbosity 1 lets the core's exceptions through, 5 everything, 2 to 4
// nothing at all.
TEST(KQAPIAccessLoggingTest, VerbositySelectsTheComponentFilter) {
  const struct {
    KQLogLevel verbosity;
    bool exceptions;
    bool application;
  } rows[] = {
      {KQ_LOG_LEVEL_ERROR, true, false}, {KQ_LOG_LEVEL_WARN, false, false}, {KQ_LOG_LEVEL_LOG, false, false},
      {KQ_LOG_LEVEL_DEBUG, false, false}, {KQ_LOG_LEVEL_DBG1, true, true},
  };
  testsupport::TempDir directory("kqapi_logging");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.verbosity);
    // A file name per row keeps one row's output out of the next row's file.
    std::string path = directory.path("core" + std::to_string(row.verbosity) + ".log");
    KQAPI_Access::KQLogging_Start(KQ_LOG_LEVEL_DEBUG, row.verbosity, path.data());
    EXPECT_EQ(row.exceptions, KQLogging::isDebugLogging(KQLogging::LEVEL_ERROR, KQLogging::EXCEPTION));
    EXPECT_EQ(row.application, KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::APP));
    // DBG1 is above the DEBUG level passed as the first argument, so it stays off even at the
    // widest verbosity.
    EXPECT_FALSE(KQLogging::isDebugLogging(KQLogging::LEVEL_DBG1, KQLogging::APP)) << "above the level";
    KQAPI_Access::KQLogging_Stop();
    // After Stop even the exception filter is off, so every row starts from nothing.
    EXPECT_FALSE(KQLogging::isDebugLogging(KQLogging::LEVEL_ERROR, KQLogging::EXCEPTION));
  }
}

TEST(KQAPIAccessLoggingTest, DefaultsComeFromTheEnvironment) {
  testsupport::TempDir directory("kqapi_logging");
  const std::string path = directory.path("defaults.log");
  testsupport::ScopedEnv logPath("KQ_LOGPATH", path.c_str());
  testsupport::ScopedEnv logLevel("KQ_LOGLEVEL", "4");
  // The buffer is filled in advance so the test shows that GetDefaults overwrote it.
  char defaultPath[KQAPI_Access::kLogPathSize] = "untouched";
  long long level = -1;
  long long verbosity = -1;
  KQAPI_Access::KQLogging_GetDefaults(defaultPath, level, verbosity);
  EXPECT_EQ(path, defaultPath);
  EXPECT_EQ(4, level);
  EXPECT_EQ(5, verbosity);
}

// A cut path would name another file: no default at all, and one error line.
TEST(KQAPIAccessLoggingTest, DefaultPathLongerThanTheBufferIsNoDefault) {
  // Started first: the capture's own settings would take the path too.
  LogCapture capture(KQLogging::LEVEL_ERROR, KQLogging::APP);
  // "/tmp/" is 5 bytes and 595 more make 600, which is the size the expected error line reports.
  const std::string longPath = "/tmp/" + std::string(595, 'p');
  testsupport::ScopedEnv logPath("KQ_LOGPATH", longPath.c_str());
  testsupport::ScopedEnv logLevel("KQ_LOGLEVEL", "4");
  char defaultPath[KQAPI_Access::kLogPathSize] = "untouched";
  long long level = -1;
  long long verbosity = -1;
  KQAPI_Access::KQLogging_GetDefaults(defaultPath, level, verbosity);
  // The capture stops before the checks, so only lines from GetDefaults are counted.
  capture.stop();
  EXPECT_STREQ("", defaultPath);
  // Level and verbosity are zeroed as well, so a refused path leaves no partial default.
  EXPECT_EQ(0, level);
  EXPECT_EQ(0, verbosity);
  const auto lines = capture.startingWith("[KQAPI_Access] Default log path too long");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("[KQAPI_Access] Default log path too long (600 bytes); ignored", lines[0]);
}

}  // namespace
