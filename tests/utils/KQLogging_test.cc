// The process-wide logging facade. Every test leaves the logger stopped and
// writes into a directory of its own; the lazy start at library load is
// tested by the logging_e2e program, in processes of its own.
#include "KQLogging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KQError.h"
#include "KQLoggingState.h"
#include "KQStringConversion.h"
#include "LogTestSupport.h"
#include "TakenText.h"
#include "ThreadWaits.h"
#include "kqos.h"

using logtest::linesOf;
using logtest::readFile;
using logtest::ScopedEnv;
using logtest::writeFile;

namespace {

// Reads the process environment into a fresh _logOptions when constructed, so each holder shows
// what GetEnvVarOptions makes of the variables set at that moment. The destructor frees only
// newLogFileName, through kq_free.
struct OptionsHolder {
  OptionsHolder() { KQLogging::GetEnvVarOptions(options); }
  ~OptionsHolder() { kq_free(options.newLogFileName); }
  _logOptions options;
};

using takentext::takeText;
using takentext::textOrNull;

// ---- The environment and the option names ----------------------------------------

class LogOptionsTest : public ::testing::Test {
protected:
  // Constructed before and destroyed after each test body, so whatever it does to the environment
  // brackets every ScopedEnv in these tests.
  logtest::CleanLogEnvironment mEnvironment;
};

// These start values are what the later tables fall back to whenever a variable is empty, unset or
// not understood, e.g. a maximum size of 1048576 for the text "abc".
TEST_F(LogOptionsTest, StartValuesWithoutEnvironment) {
  OptionsHolder holder;
  const _logOptions& o = holder.options;
  EXPECT_EQ(nullptr, o.logPath);
  EXPECT_EQ(nullptr, o.newLogFileName);
  EXPECT_EQ(nullptr, o.logStatePath);
  EXPECT_EQ(KQLogging::FORMAT_TAB, o.format);
  EXPECT_EQ(KQLogging::LEVEL_DEBUG, o.level);
  EXPECT_EQ(KQLogging::CREATION_OVERWRITE, o.creationMode);
  EXPECT_EQ(1, o.maxOverflows);
  EXPECT_EQ(5, o.pollIntervalInMins);
  EXPECT_EQ(static_cast<unsigned>(KQLogging::ALL), o.componentFilter);
  EXPECT_EQ(0, o.append);
  EXPECT_EQ(0, o.keepExisting);
  EXPECT_EQ(0, o.disableCallback);
  EXPECT_EQ(1048576, o.maxSizeInKb);
}

// Numbers 0 to 8 are taken as they are. "9" and "-1" fall back to the start value 4, and so do
// empty and unset. Both "abc" and "00" give 3, not the start value.
TEST_F(LogOptionsTest, LevelFromEnvironment) {
  const struct {
    const char* text;
    int level;
  } cases[] = {{"abc", 3}, {"9", 4}, {"-1", 4}, {"0", 0}, {"00", 3}, {"8", 8}, {"5", 5}, {"", 4}, {nullptr, 4}};
  for (const auto& row : cases) {
    ScopedEnv level("KQ_LOGLEVEL", row.text);
    OptionsHolder holder;
    EXPECT_EQ(row.level, holder.options.level) << textOrNull(row.text);
  }
}

// Each row is checked through GetFilterOpts directly and through KQ_LOGFILTER, so both paths must
// agree. Names match whatever their case. Unknown names and empty items between commas are
// skipped. "NONE" and a lone comma give 0. "ALL" alone gives KQLogging::ALL, but "ALL,REFS" sets
// all 32 bits.
TEST_F(LogOptionsTest, FilterFromEnvironmentAndByName) {
  const struct {
    const char* text;
    unsigned int mask;
  } cases[] = {{"api,net", 0x18},
               {"ALL", KQLogging::ALL},
               {"REFS,bogus", 0x100},
               {"api, net", 0x8},  // the space belongs to the name
               {"pool,,xml", 0x5},
               {"CSOD,cso_transactions", 0x800 | 0x20000},
               {"NONE", 0},
               {",", 0},
               {"ALL,REFS", 0xFFFFFFFF}};
  for (const auto& row : cases) {
    EXPECT_EQ(row.mask, KQLogging::GetFilterOpts(row.text)) << row.text;
    ScopedEnv filter("KQ_LOGFILTER", row.text);
    OptionsHolder holder;
    EXPECT_EQ(row.mask, holder.options.componentFilter) << row.text;
  }
  // A null text parses to no components, yet an empty KQ_LOGFILTER leaves the option at its start
  // value ALL. An empty variable therefore behaves as unset, not as an empty filter.
  EXPECT_EQ(0u, KQLogging::GetFilterOpts(nullptr));
  ScopedEnv empty("KQ_LOGFILTER", "");
  OptionsHolder holder;
  EXPECT_EQ(static_cast<unsigned>(KQLogging::ALL), holder.options.componentFilter);
}

// Format names match whatever their case. An unknown name such as "csv" gives 1, the XML value,
// while an empty or unset format keeps TAB (2). KQ_LOGKEEP sets the creation mode and its two
// switches together. The rows expect mode 2 with append for "append", mode 3 with keepExisting for
// "APPEND" and "create", and mode 1 with both switches clear for anything else.
TEST_F(LogOptionsTest, FormatAndCreationModeFromEnvironment) {
  const struct {
    const char* format;
    const char* keep;
    int expectedFormat;
    int mode;
    unsigned char append;
    unsigned char keepExisting;
  } cases[] = {
      {"tab", nullptr, 2, 1, 0, 0},       {"XML", nullptr, 1, 1, 0, 0},       {"csv", nullptr, 1, 1, 0, 0},
      {nullptr, "append", 2, 2, 1, 0},    {"XML", "APPEND", 1, 3, 0, 1},      {"Tab", "create", 2, 3, 0, 1},
      {nullptr, "overwrite", 2, 1, 0, 0}, {nullptr, "sometimes", 2, 1, 0, 0}, {"", "", 2, 1, 0, 0},
  };
  for (const auto& row : cases) {
    ScopedEnv format("KQ_LOGFORMAT", row.format);
    ScopedEnv keep("KQ_LOGKEEP", row.keep);
    OptionsHolder holder;
    // The failure label joins both texts, e.g. "XML/APPEND" or "<null>"-style text for an unset
    // row, whatever textOrNull prints.
    const std::string label = textOrNull(row.format) + "/" + textOrNull(row.keep);
    EXPECT_EQ(row.expectedFormat, holder.options.format) << label;
    EXPECT_EQ(row.mode, holder.options.creationMode) << label;
    EXPECT_EQ(row.append, holder.options.append) << label;
    EXPECT_EQ(row.keepExisting, holder.options.keepExisting) << label;
  }
}

// Any text that reads as a number is kept as the size in KB, including 0 and negative values.
// Non-numeric, empty and unset text keep 1048576. For overflows, "0" gives the start value 1, just
// as empty and unset do.
TEST_F(LogOptionsTest, SizeAndOverflowsFromEnvironment) {
  const struct {
    const char* size;
    long long expected;
  } sizes[] = {{"0", 0}, {"abc", 1048576}, {"-1", -1}, {"2048", 2048}, {"-7", -7}, {"", 1048576}, {nullptr, 1048576}};
  for (const auto& row : sizes) {
    ScopedEnv size("KQ_LOG_MAX_SIZE", row.size);
    OptionsHolder holder;
    EXPECT_EQ(row.expected, holder.options.maxSizeInKb) << textOrNull(row.size);
  }
  const struct {
    const char* count;
    int expected;
  } overflows[] = {{"0", 1}, {"3", 3}, {"", 1}, {nullptr, 1}};
  for (const auto& row : overflows) {
    ScopedEnv count("KQ_LOG_MAX_OVERFLOWS", row.count);
    OptionsHolder holder;
    EXPECT_EQ(row.expected, holder.options.maxOverflows) << textOrNull(row.count);
  }
}

// Each block ends its ScopedEnv objects with the block, so no case sees another's variables.
TEST_F(LogOptionsTest, PathsAndSwitchesFromEnvironment) {
  {
    ScopedEnv path("KQ_LOGPATH", "/tmp/app.log");
    // The switch accepts "TrUe" whatever its case.
    ScopedEnv disable("KQ_LOG_DISABLE_CALLBACK", "TrUe");
    OptionsHolder holder;
    EXPECT_EQ("/tmp/app.log", textOrNull(holder.options.logPath));
    EXPECT_EQ(1, holder.options.disableCallback);
  }
  {
    // An empty path leaves logPath null rather than an empty string, and "yes" does not count as
    // switching the callback off.
    ScopedEnv path("KQ_LOGPATH", "");
    ScopedEnv disable("KQ_LOG_DISABLE_CALLBACK", "yes");
    OptionsHolder holder;
    EXPECT_EQ(nullptr, holder.options.logPath);
    EXPECT_EQ(0, holder.options.disableCallback);
  }
  {
    // The interval counts only together with a state path.
    ScopedEnv interval("KQ_LOG_STATE_POLL_INTERVAL", "7");
    // Both holders read the environment when constructed, so `without` is built while the interval
    // 7 is already set but before the state path exists.
    OptionsHolder without;
    EXPECT_EQ(nullptr, without.options.logStatePath);
    EXPECT_EQ(5, without.options.pollIntervalInMins);
    ScopedEnv statePath("KQ_LOG_STATE_PATH", "/tmp/state.cfg");
    OptionsHolder with;
    EXPECT_EQ("/tmp/state.cfg", textOrNull(with.options.logStatePath));
    EXPECT_EQ(7, with.options.pollIntervalInMins);
  }
}

// The library's own debug switch overrides every other variable.
TEST_F(LogOptionsTest, LibraryDebugFileOverridesEverything) {
  // Every ordinary variable is given a non-default value first, so any of them leaking past the
  // debug switch would show in the checks below.
  ScopedEnv path("KQ_LOGPATH", "/tmp/ignored.log");
  ScopedEnv level("KQ_LOGLEVEL", "1");
  ScopedEnv format("KQ_LOGFORMAT", "XML");
  ScopedEnv size("KQ_LOG_MAX_SIZE", "5");
  ScopedEnv filter("KQ_LOGFILTER", "POOL");
  {
    // A debug file value with semicolons is cut at the first one. That part becomes newLogFileName
    // with append on, and logPath stays null. Level, format, size and filter keep their start
    // values despite the variables set above.
    ScopedEnv debugFile("KQLIBRARY_LOG_FILE_DEBUG", "/tmp/debug.log;a;b");
    OptionsHolder holder;
    EXPECT_EQ("/tmp/debug.log", textOrNull(holder.options.newLogFileName));
    EXPECT_EQ(nullptr, holder.options.logPath);
    EXPECT_EQ(1, holder.options.append);
    EXPECT_EQ(KQLogging::LEVEL_DEBUG, holder.options.level);
    EXPECT_EQ(KQLogging::FORMAT_TAB, holder.options.format);
    EXPECT_EQ(1048576, holder.options.maxSizeInKb);
    EXPECT_EQ(static_cast<unsigned>(KQLogging::ALL), holder.options.componentFilter);
  }
  {
    // Without a semicolon, the same text becomes logPath with append off.
    // KQLIBRARY_LOG_DEBUG_FILTER then replaces KQ_LOGFILTER, so "net,exception" yields 0x90
    // instead of the POOL bit.
    ScopedEnv debugFile("KQLIBRARY_LOG_FILE_DEBUG", "/tmp/debug.log");
    ScopedEnv debugFilter("KQLIBRARY_LOG_DEBUG_FILTER", "net,exception");
    OptionsHolder holder;
    EXPECT_EQ("/tmp/debug.log", textOrNull(holder.options.logPath));
    EXPECT_EQ(nullptr, holder.options.newLogFileName);
    EXPECT_EQ(0, holder.options.append);
    EXPECT_EQ(0x90u, holder.options.componentFilter);
  }
}

// Names are joined with commas and no spaces. A full mask collapses to "ALL". A mask with no named
// bit, such as 0 or STATS alone, gives "<null>".
TEST(KQLoggingNamesTest, NamesOfOptionValues) {
  EXPECT_EQ("API,APP", takeText(KQLogging::FilterOptsToString(KQLogging::API | KQLogging::APP)));
  EXPECT_EQ("ALL", takeText(KQLogging::FilterOptsToString(KQLogging::ALL)));
  EXPECT_EQ("CSOD", takeText(KQLogging::FilterOptsToString(KQLogging::CSOD)));
  // Table order, not bit order.
  EXPECT_EQ("CORE,QDN,MD5", takeText(KQLogging::FilterOptsToString(KQLogging::MD5 | KQLogging::QDN | KQLogging::CORE)));
  EXPECT_EQ("<null>", takeText(KQLogging::FilterOptsToString(0)));
  EXPECT_EQ("<null>", takeText(KQLogging::FilterOptsToString(KQLogging::STATS)));
  // Every name reads back as the bits it was written from.
  const unsigned int mask = KQLogging::POOL | KQLogging::REFS | KQLogging::SCRATCH | KQLogging::CSO_REPLICATOR;
  // The text written for a mask must parse back to the same mask through GetFilterOpts.
  EXPECT_EQ(mask, KQLogging::GetFilterOpts(takeText(KQLogging::FilterOptsToString(mask)).c_str()));

  // Values outside the known range get a null name rather than text. A null text parses to XML
  // format and overwrite mode.
  EXPECT_STREQ("XML", KQLogging::FormatOptToString(1));
  EXPECT_STREQ("TAB", KQLogging::FormatOptToString(2));
  EXPECT_EQ(nullptr, KQLogging::FormatOptToString(3));
  EXPECT_STREQ("OVERWRITE", KQLogging::CreationOptToString(1));
  EXPECT_STREQ("APPEND", KQLogging::CreationOptToString(2));
  EXPECT_STREQ("CREATE", KQLogging::CreationOptToString(3));
  EXPECT_EQ(nullptr, KQLogging::CreationOptToString(0));
  EXPECT_EQ(KQLogging::FORMAT_XML, KQLogging::GetFormatOpt(nullptr));
  EXPECT_EQ(KQLogging::CREATION_OVERWRITE, KQLogging::GetCreationOpt(nullptr));
}

// ---- Writing through the facade -----------------------------------------------------

// Leaves the process-wide logger stopped and without a callback before and
// after each test, whatever the test did.
class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Run both before and after each test. A failed assertion that skips a test's own Stop still
  // leaves the next test with a stopped logger and no callback.
  static void reset() {
    KQLogging::Stop();
    KQLogging::RegisterCallback(nullptr);
  }
  // Each test gets its own directory, so checks such as mDir.files() see only what that test
  // wrote.
  logtest::CleanLogEnvironment mEnvironment;
  logtest::TempDir mDir;
};

class LoggingFacadeTest : public LoggerTest {
protected:
  // A TAB log in the test's directory, every level, every component.
  std::unique_ptr<KQLoggingState> makeState(const char* name = "facade.log") {
    // Returns an unstarted state and sets mLogPath as a side effect, which messages() reads later.
    // LEVEL_DBG_PLUS with ALL lets every message through. kNoSizeLimit keeps rollover out of tests
    // that do not ask for it.
    std::unique_ptr<KQLoggingState> state(new KQLoggingState());
    mLogPath = mDir.path(name);
    state->setPath(mLogPath.c_str());
    state->setFormat(KQLogging::FORMAT_TAB);
    state->setLevel(KQLogging::LEVEL_DBG_PLUS);
    state->setComponents(KQLogging::ALL);
    state->setMaxSizeInKb(KQLoggingState::kNoSizeLimit);
    state->setPollIntervalInMins(-1);
    return state;
  }

  // The messages written after the header and the version line.
  std::vector<std::string> messages() {
    // Skips vector entries 0 and 1, the header and version line, and keeps the text after each
    // line's last tab. A line with no tab gives npos, and npos + 1 wraps to 0, so the whole line
    // is kept. A message containing a tab would be cut at it.
    std::vector<std::string> result;
    std::vector<std::string> lines = linesOf(readFile(mLogPath));
    for (size_t i = 2; i < lines.size(); ++i) {
      result.push_back(lines[i].substr(lines[i].rfind('\t') + 1));
    }
    return result;
  }

  std::string mLogPath;
};

// At DBG_PLUS, isDebugLogging() is true once started. Debug without a component is dropped, and so
// is any call after Stop. Log without a component is written under APP. That gives five lines: the
// header, the version line at level "none", and the three messages.
TEST_F(LoggingFacadeTest, StartWritesUntilStop) {
  auto state = makeState();
  KQLogging::Start(state.get());
  EXPECT_TRUE(KQLogging::isDebugLogging());
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::NET, "error %d under %s", 7, "NET");
  KQLogging::Debug(KQLogging::POOL, "debug line");
  KQLogging::Debug("never written: no component");
  KQLogging::Log(KQLogging::LEVEL_LOG, "application line");
  KQLogging::Stop();
  EXPECT_FALSE(KQLogging::isDebugLogging());
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::NET, "after stop");

  std::vector<std::string> lines = linesOf(readFile(mLogPath));
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ(logtest::kTabHeaderLine, lines[0]);
  EXPECT_EQ(logtest::expectedTabLine(lines[1], "none", "---", logtest::kVersionText), lines[1]);
  EXPECT_EQ(logtest::expectedTabLine(lines[2], "error", "NET", "error 7 under NET"), lines[2]);
  EXPECT_EQ(logtest::expectedTabLine(lines[3], "debug", "POOL", "debug line"), lines[3]);
  EXPECT_EQ(logtest::expectedTabLine(lines[4], "log", "APP", "application line"), lines[4]);
}

// With level LOG and components API|APP, a message needs both a level no more verbose than LOG and
// a listed component. Calls without a component count as APP, so only "kept" and "app kept" pass.
TEST_F(LoggingFacadeTest, LevelAndFilterOfTheOptions) {
  auto state = makeState();
  state->setLevel(KQLogging::LEVEL_LOG);
  state->setComponents(static_cast<KQLogging::component_t>(KQLogging::API | KQLogging::APP));
  KQLogging::Start(state.get());
  EXPECT_FALSE(KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::API));
  EXPECT_FALSE(KQLogging::isDebugLogging(KQLogging::LEVEL_LOG, KQLogging::NET));
  EXPECT_TRUE(KQLogging::isDebugLogging(KQLogging::LEVEL_LOG, KQLogging::API));
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::API, "too verbose");
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "filtered");
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::API, "kept");
  KQLogging::Log(KQLogging::LEVEL_WARN, "app kept");
  KQLogging::Log(KQLogging::LEVEL_DEBUG, "app too verbose");
  KQLogging::Stop();
  EXPECT_EQ((std::vector<std::string>{"kept", "app kept"}), messages());
}

// Only one writer writes at a time: lines from several threads never mix.
TEST_F(LoggingFacadeTest, ThreadsWriteWholeLines) {
  auto state = makeState();
  KQLogging::Start(state.get());
  const int kThreads = 4;
  const int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Each line ends with 40 copies of one letter per thread: 'a' for thread 0, 'b' for thread
        // 1, and so on. A torn or mixed line then shows a suffix that does not match its thread
        // number.
        KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "thread %d line %d %s", t, i,
                       std::string(40, 'a' + t).c_str());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  KQLogging::Stop();
  std::vector<std::string> written = messages();
  // 4 threads times 200 lines give 800 messages; a lost or split line changes the count.
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), written.size());
  for (const std::string& message : written) {
    // "thread " is seven characters, so index 7 holds the thread number, read as a single digit;
    // this only works while kThreads stays at 10 or below.
    const int t = message[7] - '0';
    EXPECT_EQ(std::string(40, 'a' + t), message.substr(message.size() - 40)) << message;
  }
}

// The 300- and 1200-character messages must come out whole. The 100000-character one is expected
// to be absent. The short message after it must still be written, so the logger keeps working past
// an oversized message.
TEST_F(LoggingFacadeTest, LongMessagesGrowTheSharedBuffer) {
  auto state = makeState();
  KQLogging::Start(state.get());
  const std::string medium(300, 'm');
  const std::string longest(1200, 'l');
  const std::string tooLong(100000, 't');
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "%s", medium.c_str());
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "%s", longest.c_str());
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "%s", tooLong.c_str());
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "%s", "short again");
  KQLogging::Stop();
  EXPECT_EQ((std::vector<std::string>{medium, longest, "short again"}), messages());
}

// Outside text inside a message never acts as a format: conversions in it are
// written as they stand, and a text passed through removePercent comes out
// exactly as it was.
TEST_F(LoggingFacadeTest, OutsideTextIsNeverAFormat) {
  // Expected output: text passed through %s keeps its conversions as written but has "%%"
  // collapsed to "%", so "%%s" becomes "%s". The same happens when that text is the format itself.
  // "%%%%" in a format also ends up as a single "%". Only the removePercent output survives byte
  // for byte.
  auto state = makeState();
  KQLogging::Start(state.get());
  const char* hostile = "name %s %n %d %x %%s 100%";
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "raw: %s", hostile);
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "escaped: %s", KQStringConversion::removePercent(hostile));
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "rate %d%%", 50);
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "plain text");
  KQLogging::Log(KQLogging::LEVEL_LOG, hostile);
  KQLogging::Log(KQLogging::LEVEL_LOG, "100%% done, 100%%%% sure");
  KQLogging::Stop();
  EXPECT_EQ((std::vector<std::string>{"raw: name %s %n %d %x %s 100%", std::string("escaped: ") + hostile, "rate 50%",
                                      "plain text", "name %s %n %d %x %s 100%", "100% done, 100% sure"}),
            messages());
}

// Messages logged after the inner scope show that the level and filter outlast the variables. The
// logger keeps level 2 and NET only, so the DEBUG message and the POOL component are dropped while
// WARN on NET is written.
TEST_F(LoggingFacadeTest, UpdateConfigAppliesTheEnvironmentToTheWriter) {
  auto state = makeState();
  KQLogging::Start(state.get());
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::NET, "before");
  {
    ScopedEnv level("KQ_LOGLEVEL", "2");
    ScopedEnv filter("KQ_LOGFILTER", "NET");
    KQLogging::UpdateConfig();
  }
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::NET, "too verbose now");
  KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::POOL, "other component");
  KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::NET, "after");
  KQLogging::Stop();
  EXPECT_EQ((std::vector<std::string>{"before", "after"}), messages());
}

// A size of 0 rolls the file over before every message; once its directory
// is gone the new file cannot be created, and logging turns off with the
// failure as the thread's last error.
TEST_F(LoggingFacadeTest, RolloverFailureTurnsLoggingOff) {
  // The log lives in a subdirectory so that removing that directory later makes the next
  // rollover's file creation fail.
  std::filesystem::create_directory(mDir.path("sub"));
  auto state = makeState("sub/rolling.log");
  state->setMaxSizeInKb(0);
  KQLogging::Start(state.get());
  // With size 0, this first message already rolled the file once. That leaves rolling_ovr1.log
  // beside the fresh file that holds the message.
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "rolled over once");
  EXPECT_EQ(std::vector<std::string>{"rolled over once"}, messages());
  EXPECT_TRUE(logtest::fileExists(mDir.path("sub/rolling_ovr1.log")));
  std::filesystem::remove_all(mDir.path("sub"));
  // Cleared first so the code read afterwards can only come from the failed write; cleared again
  // at the end so later tests start without it.
  KQError::ClearError();
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "cannot be written");
  EXPECT_FALSE(KQLogging::isDebugLogging());
  KQErrorInfo* info = KQError::GetErrorInfo();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(-10027, info->errorCode);
  KQError::ClearError();
}

// A default state has no path and no callback is registered, so isEnabled() is false. Starting
// with it must create no file in the test directory.
TEST_F(LoggingFacadeTest, StartWithoutAFileOrCallbackWritesNothing) {
  std::unique_ptr<KQLoggingState> state(new KQLoggingState());
  ASSERT_FALSE(state->isEnabled());
  KQLogging::Start(state.get());
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::NET, "nowhere");
  KQLogging::Stop();
  EXPECT_TRUE(mDir.files().empty());
}

// ---- The application callback ---------------------------------------------------------

std::vector<std::string> gCallbackTexts;
// Kept global because the callback gets only the text, with no user pointer. LoggingCallbackTest
// resets both values before each test. gCallbackResult is what the callback returns, which lets a
// test make the logger see a refusal.
int gCallbackResult = 0;

// Records the already formatted text and returns the test-chosen result; a nonzero result makes
// the logger turn off.
int recordingCallback(char* text) {
  gCallbackTexts.push_back(text);
  return gCallbackResult;
}

// Logs from inside the callback, as an application might; with the logger
// lock held by this very thread, all of it must return at once.
int loggingCallback(char* text) {
  // Every call below needs the logger lock this thread already holds for the outer message. The
  // later test finds none of their effects: no nested message, the callback still registered, and
  // the logger still started.
  gCallbackTexts.push_back(text);
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "nested %s", "message");
  KQLogging::Log(KQLogging::LEVEL_ERROR, "nested application message");
  KQLogging::Debug(KQLogging::NET, "nested debug");
  KQLogging::isDebugLogging();
  KQLogging::RegisterCallback(nullptr);
  KQLogging::UpdateConfig();
  KQLogging::Stop();
  return 0;
}

class LoggingCallbackTest : public LoggingFacadeTest {
protected:
  // Runs the base SetUp first, so the logger is reset before the globals are cleared of an earlier
  // test's texts and result.
  void SetUp() override {
    LoggingFacadeTest::SetUp();
    gCallbackTexts.clear();
    gCallbackResult = 0;
  }
};

// The callback receives each message as its formatted text only, with no level or component
// columns and with "%%" already collapsed. The file is still created by Start.
TEST_F(LoggingCallbackTest, CallbackReceivesEveryMessageInsteadOfTheFile) {
  auto state = makeState();
  KQLogging::RegisterCallback(recordingCallback);
  KQLogging::Start(state.get());
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "first %d", 1);
  KQLogging::Log(KQLogging::LEVEL_LOG, "second 100%%");
  KQLogging::Stop();
  EXPECT_EQ((std::vector<std::string>{"first 1", "second 100%"}), gCallbackTexts);
  // The file has its header and version line only.
  EXPECT_TRUE(messages().empty());
  // Two lines: the header and the version line.
  EXPECT_EQ(2u, linesOf(readFile(mLogPath)).size());
}

// A callback alone is enough for messages to be delivered, and no file appears when the state has
// no path.
TEST_F(LoggingCallbackTest, CallbackWorksWithoutALogFile) {
  std::unique_ptr<KQLoggingState> state(new KQLoggingState());
  KQLogging::RegisterCallback(recordingCallback);
  KQLogging::Start(state.get());
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "only %s", "here");
  KQLogging::Stop();
  EXPECT_EQ(std::vector<std::string>{"only here"}, gCallbackTexts);
  EXPECT_TRUE(mDir.files().empty());
}

TEST_F(LoggingCallbackTest, DisabledCallbackLeavesMessagesInTheFile) {
  auto state = makeState();
  // With the callback disabled in the state, the registered callback is bypassed and messages go
  // to the file as if none were registered.
  state->setDisableCallback(1);
  KQLogging::RegisterCallback(recordingCallback);
  KQLogging::Start(state.get());
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "to the file");
  KQLogging::Stop();
  EXPECT_TRUE(gCallbackTexts.empty());
  EXPECT_EQ(std::vector<std::string>{"to the file"}, messages());
}

// A nonzero callback result turns logging off. The error code is -10216, systemError carries the
// callback's own result 5, and the trace names LogList. The next message, logged with the result
// back at 0, still does not reach the callback.
TEST_F(LoggingCallbackTest, RefusingCallbackTurnsLoggingOffAndSetsTheLastError) {
  auto state = makeState();
  KQLogging::RegisterCallback(recordingCallback);
  KQLogging::Start(state.get());
  KQError::ClearError();
  gCallbackResult = 5;
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "refused");
  EXPECT_FALSE(KQLogging::isDebugLogging());
  KQErrorInfo* info = KQError::GetErrorInfo();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(-10216, info->errorCode);
  EXPECT_EQ(5, info->systemError);
  EXPECT_NE(std::string::npos, textOrNull(info->trace).find("KQLogging::LogList(-,-,-,-)"));
  gCallbackResult = 0;
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "while off");
  EXPECT_EQ(std::vector<std::string>{"refused"}, gCallbackTexts);
  KQError::ClearError();
}

// Runs body on a thread of its own and fails the whole program when it does
// not finish in time: a deadlocked logger would otherwise hang the tests.
void runWithDeadline(const std::function<void()>& body) {
  // std::_Exit ends the process without destructors or atexit handlers, so a thread stuck on the
  // logger lock cannot block shutdown. Every remaining test in the program is lost with it.
  if (!testsupport::finishesWithin(testsupport::kHangLimit, body)) {
    fprintf(stderr, "the logger deadlocked\n");
    std::_Exit(1);
  }
}

// The nested calls run on the first outer message. The second outer message still reaching the
// callback shows that the nested RegisterCallback(nullptr) and Stop had no effect.
TEST_F(LoggingCallbackTest, CallbackThatLogsDoesNotDeadlock) {
  auto state = makeState();
  KQLogging::RegisterCallback(loggingCallback);
  KQLogging::Start(state.get());
  runWithDeadline([] {
    KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "outer");
    KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "outer again");
  });
  // The nested calls were dropped; the logger itself goes on.
  EXPECT_EQ((std::vector<std::string>{"outer", "outer again"}), gCallbackTexts);
  EXPECT_TRUE(KQLogging::isDebugLogging());
  // Removing the callback from outside it works, and messages go back to the file, which until now
  // held no message.
  KQLogging::RegisterCallback(nullptr);
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "to the file again");
  KQLogging::Stop();
  EXPECT_EQ(std::vector<std::string>{"to the file again"}, messages());
}

// A message that the active level drops does not wait for the logger lock:
// it returns while another thread sits inside the callback. The callback says
// when it is inside, then waits (bounded) for the dropped call to return.
std::promise<void>* gInsideCallback = nullptr;
// Globals because the callback has no user argument. The test sets the promise pointer before any
// message can reach the callback. The shared future lets the callback wait for the dropped call to
// return.
std::shared_future<void> gDroppedCallReturned;
bool gReturnedWhileInside = false;

int waitingCallback(char* text) {
  gCallbackTexts.push_back(text);
  gInsideCallback->set_value();
  // Waits at most 10 seconds. If the dropped call blocked on the lock held around this callback,
  // it could only return after this wait ends, so the flag would stay false.
  gReturnedWhileInside = gDroppedCallReturned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  return 0;
}

// Order matters. The holder thread enters the callback and signals, and the main thread waits for
// that signal. Then the main thread logs at DBG1, more verbose than the DEBUG level set here, and
// signals once the call returns. inside.set_value() may run only once, so exactly one message must
// reach the callback.
TEST_F(LoggingCallbackTest, FilteredMessagesTakeNoLock) {
  auto state = makeState();
  state->setLevel(KQLogging::LEVEL_DEBUG);
  KQLogging::RegisterCallback(waitingCallback);
  KQLogging::Start(state.get());
  std::promise<void> inside;
  std::promise<void> returned;
  gInsideCallback = &inside;
  gDroppedCallReturned = returned.get_future().share();
  gReturnedWhileInside = false;
  std::thread holder([] { KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "holding the lock"); });
  inside.get_future().wait();
  runWithDeadline([&returned] {
    // If this call waited for the lock, it would return only after the callback's 10-second wait
    // ran out, and the flag would record the failure.
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::API, "dropped");
    returned.set_value();
  });
  holder.join();
  KQLogging::Stop();
  EXPECT_TRUE(gReturnedWhileInside);
  EXPECT_EQ(std::vector<std::string>{"holding the lock"}, gCallbackTexts);
}

// ---- Polling the log state file ----------------------------------------------------------

const char kStateHeader[] =
    "##################################\n# KQLoggingState\n##################################\n\n";

// KQ_LOG_STATE_POLL_INTERVAL=0 makes every isDebugLogging() call reread the file, so each rewrite
// takes effect at the next such call. Traced levels: at 3, DEBUG is dropped and LOG kept. At 4,
// DEBUG is written. At 1, WARN is dropped and ERROR kept. At 2, WARN is written.
TEST_F(LoggingFacadeTest, PolledStateFileChangesLoggingWhileRunning) {
  const std::string logPath = mDir.path("polled.log");
  const std::string statePath = mDir.path("KQLogState.cfg");
  auto writeState = [&](const std::string& body) { writeFile(statePath, kStateHeader + body); };
  writeState("KQ_LOGPATH=" + logPath + "\nKQ_LOGLEVEL=3\nKQ_LOG_STATE_POLL_INTERVAL=0\n");
  std::unique_ptr<KQLoggingState> state(new KQLoggingState(statePath.c_str()));
  KQLogging::Start(state.get());
  // Set only for messages(); the state file, not makeState, chose this path.
  mLogPath = logPath;

  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::NET, "debug at level 3");
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::NET, "log at level 3");
  EXPECT_FALSE(KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::NET));

  writeState("KQ_LOGPATH=" + logPath + "\nKQ_LOGLEVEL=4\nKQ_LOG_STATE_POLL_INTERVAL=0\n");
  EXPECT_TRUE(KQLogging::isDebugLogging());  // polls: interval 0
  EXPECT_TRUE(KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::NET));
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::NET, "debug at level 4");

  // No log path: logging turns off ...
  writeState("KQ_LOGLEVEL=4\nKQ_LOG_STATE_POLL_INTERVAL=0\n");
  // With no KQ_LOGPATH in the file, the poll turns logging off, and the ERROR message below is
  // written nowhere.
  EXPECT_FALSE(KQLogging::isDebugLogging());
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::NET, "while off");
  EXPECT_EQ((std::vector<std::string>{"log at level 3", "debug at level 4"}), messages());

  // ... and on again, into a new file when the path changes.
  const std::string otherLog = mDir.path("other.log");
  writeState("KQ_LOGPATH=" + otherLog + "\nKQ_LOGLEVEL=1\nKQ_LOG_STATE_POLL_INTERVAL=0\n");
  EXPECT_TRUE(KQLogging::isDebugLogging());
  KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::NET, "too verbose");
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::NET, "in the other file");
  writeState("KQ_LOGPATH=" + otherLog + "\nKQ_LOGLEVEL=2\nKQ_LOG_STATE_POLL_INTERVAL=0\n");
  // Called only to trigger the poll. A level change with the same path keeps the same file, so
  // other.log receives both messages.
  KQLogging::isDebugLogging();
  KQLogging::Log(KQLogging::LEVEL_WARN, KQLogging::NET, "same file, new level");
  KQLogging::Stop();
  // Points messages() at other.log; polled.log keeps the two messages checked earlier.
  mLogPath = otherLog;
  EXPECT_EQ((std::vector<std::string>{"in the other file", "same file, new level"}), messages());
}

TEST_F(LoggingFacadeTest, PollingWaitsForTheInterval) {
  const std::string statePath = mDir.path("KQLogState.cfg");
  writeFile(statePath,
            std::string(kStateHeader) + "KQ_LOGPATH=" + mDir.path("a.log") + "\nKQ_LOG_STATE_POLL_INTERVAL=60\n");
  std::unique_ptr<KQLoggingState> state(new KQLoggingState(statePath.c_str()));
  KQLogging::Start(state.get());
  // Starts the 60-minute wait now, so the rewrite below, which drops the path, cannot take effect
  // before the interval passes.
  KQLogging::resetPollTime();
  // Disabled in the file, but the hour has not passed.
  writeFile(statePath, std::string(kStateHeader) + "KQ_LOG_STATE_POLL_INTERVAL=60\n");
  EXPECT_FALSE(KQLogging::isPollEvent());
  EXPECT_TRUE(KQLogging::isDebugLogging());
  KQLogging::Stop();
  // Stopped: never polls.
  EXPECT_FALSE(KQLogging::isPollEvent());
}

}  // namespace
