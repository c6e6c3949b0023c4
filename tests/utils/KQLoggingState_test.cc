/*
 * Checks how KQLoggingState builds its options. A state file overrides the environment's level,
 * format, size and filter, but the environment's path, poll interval and callback switch stay when
 * the file leaves them out. Each key is parsed into level, format, component filter, creation
 * mode, size, overflow count, poll interval or callback flag. Options written with writeToFile
 * read back unchanged. The creation mode follows the append and keep-existing flags in either
 * setter order, and the state keeps its own copies of the paths it is given until
 * cleanupLogOptions clears them. Each test writes its state files into its own temporary
 * directory.
 */
#include "KQLoggingState.h"

#include <gtest/gtest.h>

#include <string>

#include "KQException.h"
#include "LogTestSupport.h"
#include "TakenText.h"
#include "kqos.h"

using logtest::readFile;
using logtest::ScopedEnv;
using logtest::writeFile;

namespace {

// The banner every state file starts with: stateFile puts it before each body, and writeToFile's
// output begins with it.
const char kLoggingStateHeader[] =
    "##################################\n# KQLoggingState\n##################################\n\n";

class LoggingStateTest : public ::testing::Test {
protected:
  // Each call overwrites state.cfg, so a test with several rows reuses one file.
  std::string stateFile(const std::string& body) {
    const std::string path = mDir.path("state.cfg");
    writeFile(path, kLoggingStateHeader + body);
    return path;
  }

  logtest::CleanLogEnvironment mEnvironment;
  logtest::TempDir mDir;
};

using takentext::textOrNull;

// Keys absent from the file take the file's defaults, not the environment's.
TEST_F(LoggingStateTest, FileWithOnlyAPathTakesTheFileDefaults) {
  ScopedEnv level("KQ_LOGLEVEL", "1");
  ScopedEnv format("KQ_LOGFORMAT", "XML");
  ScopedEnv size("KQ_LOG_MAX_SIZE", "77");
  ScopedEnv filter("KQ_LOGFILTER", "NET");
  const std::string path = stateFile("KQ_LOGPATH=/tmp/from-file.log\n");
  KQLoggingState state(path.c_str());
  EXPECT_EQ("/tmp/from-file.log", textOrNull(state.getLogPath()));
  EXPECT_EQ(path, textOrNull(state.getLogStatePath()));
  // The file's defaults: debug level, TAB format, ALL components, no size limit, one overflow file
  // and overwrite; the path alone makes the state enabled.
  EXPECT_EQ(KQLogging::LEVEL_DEBUG, state.getLevel());
  EXPECT_EQ(KQLogging::FORMAT_TAB, state.getFormat());
  EXPECT_EQ(KQLogging::ALL, state.getComponents());
  EXPECT_EQ(KQLoggingState::kNoSizeLimit, state.getMaxSizeInKb());
  EXPECT_EQ(1, state.getMaxOverflows());
  EXPECT_EQ(KQLogging::CREATION_OVERWRITE, state.getCreationMode());
  EXPECT_TRUE(state.isEnabled());
}

// The path, the poll interval and the callback switch of the environment
// stay when the file does not name them.
TEST_F(LoggingStateTest, EnvironmentSuppliesWhatTheFileLeavesOut) {
  ScopedEnv logPath("KQ_LOGPATH", "/tmp/from-env.log");
  ScopedEnv statePath("KQ_LOG_STATE_PATH", "/elsewhere.cfg");
  ScopedEnv interval("KQ_LOG_STATE_POLL_INTERVAL", "9");
  ScopedEnv disable("KQ_LOG_DISABLE_CALLBACK", "TRUE");
  // KQ_LOG_STATE_POLL_INTERVAL and the others stay, but KQ_LOG_STATE_POLL_PATH does not win:
  // getLogStatePath returns the file actually read, not the environment's value.
  const std::string path = stateFile("KQ_LOGLEVEL=6\n");
  KQLoggingState state(path.c_str());
  EXPECT_EQ("/tmp/from-env.log", textOrNull(state.getLogPath()));
  EXPECT_EQ(path, textOrNull(state.getLogStatePath()));
  EXPECT_EQ(9, state.getPollIntervalInMins());
  EXPECT_EQ(1, state.getDisableCallback());
  EXPECT_EQ(6, state.getLevel());
}

TEST_F(LoggingStateTest, FileValues) {
  const struct {
    const char* body;
    int level;
    int format;
    unsigned int filter;
    int mode;
    long long size;
    int overflows;
    int interval;
    unsigned char disable;
  } cases[] = {
      {"KQ_LOGLEVEL=abc\nKQ_LOGFORMAT=tab\n", 3, 2, KQLogging::ALL, 1, -1, 1, 5, 0},
      {"KQ_LOGLEVEL=9\nKQ_LOGFORMAT=json\nKQ_LOGFILTER=api,NET\n", 4, 1, 0x18, 1, -1, 1, 5, 0},
      {"KQ_LOGLEVEL=0\nKQ_LOGKEEP=append\n", 0, 2, KQLogging::ALL, 2, -1, 1, 5, 0},
      {"KQ_LOGKEEP=APPEND\nKQ_LOGFORMAT=XML\n", 4, 1, KQLogging::ALL, 3, -1, 1, 5, 0},
      {"KQ_LOG_MAX_SIZE=0\nKQ_LOG_MAX_OVERFLOWS=0\n", 4, 2, KQLogging::ALL, 1, 0, 0, 5, 0},
      {"KQ_LOG_MAX_SIZE=kq_log_size_unbounded\nKQ_LOG_MAX_OVERFLOWS=3\n", 4, 2, KQLogging::ALL, 1, -1, 3, 5, 0},
      {"KQ_LOG_MAX_SIZE=abc\n", 4, 2, KQLogging::ALL, 1, -1, 1, 5, 0},
      {"KQ_LOG_MAX_SIZE=4096\nKQ_LOGKEEP=create\n", 4, 2, KQLogging::ALL, 3, 4096, 1, 5, 0},
      {"KQ_LOG_STATE_POLL_INTERVAL=0\nKQ_LOG_DISABLE_CALLBACK=True\n", 4, 2, KQLogging::ALL, 1, -1, 1, 0, 1},
      {"KQ_LOG_DISABLE_CALLBACK=yes\nKQ_LOGFILTER=REFS,bogus\n", 4, 2, 0x100, 1, -1, 1, 5, 0},
      // Empty and placeholder values count as absent.
      {"KQ_LOGLEVEL=\nKQ_LOGFORMAT=<NULL>\n", 4, 2, KQLogging::ALL, 1, -1, 1, 5, 0},
  };
  // By the rows, the defaults are level 4, format 2, filter ALL, mode 1, size -1, one overflow,
  // interval 5 and callback 0. Lower-case "tab" and "api" and mixed-case "True" are accepted.
  // "yes" leaves the callback on, "abc" as a size means no limit, and "bogus" is dropped while
  // REFS stays.
  for (const auto& row : cases) {
    KQLoggingState state(stateFile(row.body).c_str());
    EXPECT_EQ(row.level, state.getLevel()) << row.body;
    EXPECT_EQ(row.format, state.getFormat()) << row.body;
    EXPECT_EQ(row.filter, static_cast<unsigned>(state.getComponents())) << row.body;
    EXPECT_EQ(row.mode, state.getCreationMode()) << row.body;
    // getAppend and getKeepExisting mirror the creation mode: append goes with mode 2,
    // keepExisting with mode 3.
    EXPECT_EQ(row.mode == 2, state.getAppend() != 0) << row.body;
    EXPECT_EQ(row.mode == 3, state.getKeepExisting() != 0) << row.body;
    EXPECT_EQ(row.size, state.getMaxSizeInKb()) << row.body;
    EXPECT_EQ(row.overflows, state.getMaxOverflows()) << row.body;
    EXPECT_EQ(row.interval, state.getPollIntervalInMins()) << row.body;
    EXPECT_EQ(row.disable, state.getDisableCallback()) << row.body;
    // No body names KQ_LOGPATH, so none of these states has a file to write and none is enabled.
    EXPECT_FALSE(state.isEnabled()) << row.body;
  }
}

TEST_F(LoggingStateTest, MissingOrNullStateFileThrows) {
  // A missing file throws KQFileSystemException, and a null path throws KQParameterException.
  EXPECT_THROW(KQLoggingState state(mDir.path("missing.cfg").c_str()), KQFileSystemException);
  EXPECT_THROW(KQLoggingState state(static_cast<const char*>(nullptr)), KQParameterException);
}

// Reloading from the state's own state path: the path is released while the
// file is read.
TEST_F(LoggingStateTest, ReloadFromItsOwnStatePath) {
  const std::string path = stateFile("KQ_LOGLEVEL=2\n");
  KQLoggingState state(path.c_str());
  writeFile(path, std::string(kLoggingStateHeader) + "KQ_LOGLEVEL=7\n");
  // Passes the very string getLogStatePath hands out, so loadFile reads a pointer into the state
  // it is changing; level 7 and the unchanged path afterwards show the reload went through.
  state.loadFile(state.getLogStatePath());
  EXPECT_EQ(7, state.getLevel());
  EXPECT_EQ(path, textOrNull(state.getLogStatePath()));
}

TEST_F(LoggingStateTest, WriteAndReadBack) {
  KQLoggingState written;
  written.setPath(mDir.path("app.log").c_str());
  written.setLevel(6);
  written.setFormat(KQLogging::FORMAT_XML);
  written.setComponents(static_cast<KQLogging::component_t>(KQLogging::NET | KQLogging::API));
  written.setKeepExisting(1);
  written.setDisableCallback(1);
  written.setPollIntervalInMins(3);
  written.setMaxSizeInKb(KQLoggingState::kNoSizeLimit);
  written.setMaxOverflows(4);
  const std::string path = mDir.path("written.cfg");
  written.writeToFile(path.c_str());

  const std::string text = readFile(path);
  EXPECT_EQ(0u, text.find(kLoggingStateHeader));
  // Only the presence of each line is checked, not their order. The filter is written as names,
  // API before NET, and the unbounded size, the callback switch and keepExisting are written as
  // words rather than numbers.
  for (const char* line : {"KQ_LOGFILTER=API,NET\n", "KQ_LOG_MAX_SIZE=KQ_LOG_SIZE_UNBOUNDED\n",
                           "KQ_LOG_DISABLE_CALLBACK=TRUE\n", "KQ_LOGKEEP=CREATE\n", "KQ_LOGFORMAT=XML\n",
                           "KQ_LOGLEVEL=6\n", "KQ_LOG_STATE_POLL_INTERVAL=3\n", "KQ_LOG_MAX_OVERFLOWS=4\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
  }

  KQLoggingState read(path.c_str());
  EXPECT_EQ(mDir.path("app.log"), textOrNull(read.getLogPath()));
  EXPECT_EQ(6, read.getLevel());
  EXPECT_EQ(KQLogging::FORMAT_XML, read.getFormat());
  EXPECT_EQ(static_cast<unsigned>(KQLogging::NET | KQLogging::API), static_cast<unsigned>(read.getComponents()));
  // keepExisting, set before writing, reads back as CREATION_CREATE.
  EXPECT_EQ(KQLogging::CREATION_CREATE, read.getCreationMode());
  EXPECT_EQ(1, read.getDisableCallback());
  EXPECT_EQ(3, read.getPollIntervalInMins());
  EXPECT_EQ(KQLoggingState::kNoSizeLimit, read.getMaxSizeInKb());
  EXPECT_EQ(4, read.getMaxOverflows());

  // Without a path and with the callback on, the values are placeholders.
  KQLoggingState bare;
  bare.setMaxSizeInKb(12);
  bare.writeToFile(path.c_str());
  const std::string bareText = readFile(path);
  // "<NULL>" reads back as absent: a null path and callback flag 0, while the numeric size
  // survives as 12.
  EXPECT_NE(std::string::npos, bareText.find("KQ_LOGPATH=<NULL>\n"));
  EXPECT_NE(std::string::npos, bareText.find("KQ_LOG_DISABLE_CALLBACK=<NULL>\n"));
  EXPECT_NE(std::string::npos, bareText.find("KQ_LOG_MAX_SIZE=12\n"));
  KQLoggingState readBare(path.c_str());
  EXPECT_EQ(nullptr, readBare.getLogPath());
  EXPECT_EQ(0, readBare.getDisableCallback());
  EXPECT_EQ(12, readBare.getMaxSizeInKb());
}

TEST_F(LoggingStateTest, AppendAndKeepExistingSetTheCreationMode) {
  const struct {
    unsigned char append;
    unsigned char keepExisting;
    int mode;
  } cases[] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 3}};
  for (const auto& row : cases) {
    // Each row runs twice, with the two setters called in opposite order.
    KQLoggingState byAppend;
    byAppend.setKeepExisting(row.keepExisting);
    byAppend.setAppend(row.append);
    EXPECT_EQ(row.mode, byAppend.getCreationMode());
    KQLoggingState byKeep;
    byKeep.setAppend(row.append);
    byKeep.setKeepExisting(row.keepExisting);
    EXPECT_EQ(row.mode, byKeep.getCreationMode());
  }
}

TEST_F(LoggingStateTest, PathsAreOwnCopies) {
  KQLoggingState state;
  EXPECT_FALSE(state.isEnabled());
  std::string path = "/tmp/a.log";
  // setPath copies the text, so changing the caller's string afterwards leaves the stored path as
  // it was.
  state.setPath(path.c_str());
  path[1] = 'X';
  EXPECT_EQ("/tmp/a.log", textOrNull(state.getLogPath()));
  EXPECT_TRUE(state.isEnabled());
  // An empty path disables the state, and a new log file name alone enables it again.
  state.setPath("");
  EXPECT_FALSE(state.isEnabled());
  state.setNewLogFileName("/tmp/b.log");
  EXPECT_TRUE(state.isEnabled());
  // Taking its own options again keeps them intact.
  state.setLogStatePath("/tmp/s.cfg");
  // Passing the state its own options back must leave both stored strings readable and unchanged.
  state.setLogOptions(state.getLogOptions());
  EXPECT_EQ("/tmp/b.log", textOrNull(state.getNewLogFileName()));
  EXPECT_EQ("/tmp/s.cfg", textOrNull(state.getLogStatePath()));
  state.setNewLogFileName(nullptr);
  // After cleanupLogOptions the log path and the state path are null, and the state is disabled
  // again.
  state.cleanupLogOptions();
  EXPECT_EQ(nullptr, state.getLogPath());
  EXPECT_EQ(nullptr, state.getLogStatePath());
  EXPECT_FALSE(state.isEnabled());
}

}  // namespace
