// Logging driven the way an application meets it: the environment (or a
// state file in the working directory) is set, libKQUtils is loaded, a codec
// raises an exception, and the log file is read back line by line. The
// configuration is read when the library loads, so each case runs in a child
// process of its own that sets its environment, loads the library and exits
// normally (its unload closes the log file); the parent then checks the
// files. Each case is also a ctest test of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "kqos.h"

using logtest::expectedTabLine;
using logtest::fileExists;
using logtest::linesOf;
using logtest::readFile;
using logtest::writeFile;

namespace {

const int kInvalidXMLCode = -10214;

const char* const kLogVariables[] = {"KQ_LOGPATH",
                                     "KQ_LOGLEVEL",
                                     "KQ_LOGFILTER",
                                     "KQ_LOGFORMAT",
                                     "KQ_LOGKEEP",
                                     "KQ_LOG_MAX_SIZE",
                                     "KQ_LOG_MAX_OVERFLOWS",
                                     "KQ_LOG_DISABLE_CALLBACK",
                                     "KQ_LOG_STATE_PATH",
                                     "KQ_LOG_STATE_POLL_INTERVAL",
                                     "KQLIBRARY_LOG_FILE_DEBUG",
                                     "KQLIBRARY_LOG_DEBUG_FILTER"};

const char kStateHeader[] =
    "##################################\n# KQLoggingState\n##################################\n\n";

// Child exit codes.
enum ChildResult { kChildOk = 0, kLoadFailed = 10, kNoSymbol, kWrongException, kWrongLoggingState };

// The library seen from the child, resolved by name after loading.
struct LoadedLibrary {
  int (*raiseCodecException)();
  int (*isDebugLogging)();
};

int loadLibrary(LoadedLibrary& library) {
  // libKQUtils itself first, as an application's plug-in loader would; the
  // driver then finds it loaded.
  if (kq_dlopen(KQ_UTILS_LIBRARY) == nullptr) {
    fprintf(stderr, "cannot load %s: %s\n", KQ_UTILS_LIBRARY, kq_dlerror());
    return kLoadFailed;
  }
  void* driver = kq_dlopen(KQ_LOG_DRIVER_LIBRARY);
  if (driver == nullptr) {
    fprintf(stderr, "cannot load %s: %s\n", KQ_LOG_DRIVER_LIBRARY, kq_dlerror());
    return kLoadFailed;
  }
  library.raiseCodecException = reinterpret_cast<int (*)()>(kq_dlsym(driver, "kqtest_raise_codec_exception"));
  library.isDebugLogging = reinterpret_cast<int (*)()>(kq_dlsym(driver, "kqtest_is_debug_logging"));
  return library.raiseCodecException != nullptr && library.isDebugLogging != nullptr ? kChildOk : kNoSymbol;
}

int raiseOnce(const LoadedLibrary& library) {
  const int code = library.raiseCodecException();
  if (code != kInvalidXMLCode) {
    fprintf(stderr, "codec raised %d\n", code);
    return kWrongException;
  }
  return kChildOk;
}

// The process that wrote the log lines under test.
pid_t gChild = 0;

// Runs body in a child with only the given logging variables set and dir as
// its working directory; returns the child's exit code.
int runChild(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& environment,
             const std::function<int(const LoadedLibrary&)>& body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    for (const char* name : kLogVariables) {
      unsetenv(name);
    }
    for (const auto& variable : environment) {
      setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
    if (chdir(dir.c_str()) != 0) {
      _exit(kLoadFailed);
    }
    LoadedLibrary library;
    int result = loadLibrary(library);
    if (result == kChildOk) {
      result = body(library);
    }
    // A normal exit: the library's finalisers close the log file.
    exit(result);
  }
  gChild = child;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// The child's main thread has the same id as the parent's.

// Checks the lines that one logged codec exception leaves in a TAB log,
// starting at lines[first]; returns the index behind them.
size_t expectExceptionLines(const std::vector<std::string>& lines, size_t first) {
  EXPECT_GE(lines.size(), first + 6);
  if (lines.size() < first + 6) {
    return lines.size();
  }
  std::smatch match;
  const std::string& head = lines[first];
  EXPECT_TRUE(std::regex_search(head, match, std::regex("In 'KQXMLCodec.cc' at line ([0-9]+): Exception$"))) << head;
  const std::string source = "In 'KQXMLCodec.cc' at line " + (match.empty() ? std::string("?") : match[1].str());
  EXPECT_EQ(expectedTabLine(head, "debug", "EXCEPTION", source + ": Exception", gChild), head);
  EXPECT_EQ(" error=-10214", lines[first + 1]);
  EXPECT_EQ(" syserror=0", lines[first + 2]);
  EXPECT_EQ(" message=", lines[first + 3]);
  EXPECT_EQ(" trace=No trace available", lines[first + 4]);
  // The exception's text ends with a line feed, and so does the log line.
  EXPECT_EQ("", lines[first + 5]);
  return first + 6;
}

void expectTabHead(const std::vector<std::string>& lines, size_t first) {
  ASSERT_GE(lines.size(), first + 2);
  EXPECT_EQ(logtest::kTabHeaderLine, lines[first]);
  EXPECT_EQ(expectedTabLine(lines[first + 1], "none", "---", logtest::kVersionText, gChild), lines[first + 1]);
}

TEST(LoggingEndToEnd, TabLogFromTheEnvironment) {
  logtest::TempDir dir;
  const std::string log = dir.path("app.log");
  ASSERT_EQ(kChildOk, runChild(dir.path(), {{"KQ_LOGPATH", log}, {"KQ_LOGLEVEL", "4"}, {"KQ_LOGFILTER", "exception"}},
                               [](const LoadedLibrary& library) { return raiseOnce(library); }));
  std::vector<std::string> lines = linesOf(readFile(log));
  ASSERT_EQ(8u, lines.size()) << readFile(log);
  expectTabHead(lines, 0);
  EXPECT_EQ(8u, expectExceptionLines(lines, 2));
}

// Level 3 drops the exception's debug line; the file holds its head only.
TEST(LoggingEndToEnd, LevelFromTheEnvironmentDropsDebugLines) {
  logtest::TempDir dir;
  const std::string log = dir.path("app.log");
  ASSERT_EQ(kChildOk, runChild(dir.path(), {{"KQ_LOGPATH", log}, {"KQ_LOGLEVEL", "3"}},
                               [](const LoadedLibrary& library) { return raiseOnce(library); }));
  std::vector<std::string> lines = linesOf(readFile(log));
  ASSERT_EQ(2u, lines.size()) << readFile(log);
  expectTabHead(lines, 0);
}

TEST(LoggingEndToEnd, XmlLogBesideAnExistingFile) {
  logtest::TempDir dir;
  const std::string log = dir.path("app.xml");
  writeFile(log, "kept\n");
  // APPEND is not possible with XML: it becomes CREATE.
  ASSERT_EQ(kChildOk, runChild(dir.path(), {{"KQ_LOGPATH", log}, {"KQ_LOGFORMAT", "xml"}, {"KQ_LOGKEEP", "APPEND"}},
                               [](const LoadedLibrary& library) { return raiseOnce(library); }));
  EXPECT_EQ("kept\n", readFile(log));
  std::vector<std::string> files = dir.files();
  ASSERT_EQ(2u, files.size());
  ASSERT_TRUE(std::regex_match(files[1], std::regex("app\\.xml\\.[0-9]+"))) << files[1];
  std::vector<std::string> lines = linesOf(readFile(dir.path(files[1])));
  ASSERT_EQ(12u, lines.size()) << readFile(dir.path(files[1]));
  EXPECT_EQ("<?xml version='1.0' encoding='UTF-8' standalone='no'?>", lines[0]);
  EXPECT_EQ("<SDKLog SDKVersion=\"4.0.715\">", lines[1]);
  EXPECT_EQ("", lines[2]);
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("<debug procID=\"[0-9]+\" tID=\"-?[0-9]+\" msec=\"[0-9]+\" "
                                                    "usec=\"[0-9]+\" comp=\"EXCEPTION\"><!\\[CDATA\\[")))
      << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("In 'KQXMLCodec.cc' at line [0-9]+: Exception"))) << lines[4];
  EXPECT_EQ(" error=-10214", lines[5]);
  EXPECT_EQ(" syserror=0", lines[6]);
  EXPECT_EQ(" message=", lines[7]);
  EXPECT_EQ(" trace=No trace available", lines[8]);
  EXPECT_EQ("", lines[9]);
  EXPECT_EQ("]]></debug>", lines[10]);
  // Written when the library unloaded.
  EXPECT_EQ("</SDKLog>", lines[11]);
}

// "KQLogState.cfg" in the working directory wins over the environment.
TEST(LoggingEndToEnd, StateFileInTheWorkingDirectory) {
  logtest::TempDir dir;
  const std::string log = dir.path("from-state-file.log");
  writeFile(dir.path("KQLogState.cfg"),
            std::string(kStateHeader) + "KQ_LOGPATH=" + log + "\nKQ_LOGLEVEL=4\nKQ_LOGFILTER=EXCEPTION\n");
  ASSERT_EQ(kChildOk, runChild(dir.path(), {{"KQ_LOGPATH", dir.path("from-env.log")}, {"KQ_LOGLEVEL", "1"}},
                               [](const LoadedLibrary& library) { return raiseOnce(library); }));
  EXPECT_FALSE(fileExists(dir.path("from-env.log")));
  std::vector<std::string> lines = linesOf(readFile(log));
  ASSERT_EQ(8u, lines.size()) << readFile(log);
  expectTabHead(lines, 0);
  expectExceptionLines(lines, 2);
}

// No variables, no state file, no callback: the first message finds no
// writer, logging turns off, and nothing is written anywhere.
TEST(LoggingEndToEnd, WithoutConfigurationLoggingTurnsOff) {
  logtest::TempDir dir;
  ASSERT_EQ(kChildOk, runChild(dir.path(), {}, [](const LoadedLibrary& library) {
              if (library.isDebugLogging() != 1) {
                return static_cast<int>(kWrongLoggingState);  // not started yet counts as on
              }
              int result = raiseOnce(library);
              if (result == kChildOk && library.isDebugLogging() != 0) {
                result = kWrongLoggingState;
              }
              return result == kChildOk ? raiseOnce(library) : result;
            }));
  EXPECT_TRUE(dir.files().empty());
}

// The library's own debug switch appends to the named file whatever the
// other variables say.
TEST(LoggingEndToEnd, LibraryDebugFileAppends) {
  logtest::TempDir dir;
  const std::string log = dir.path("library-debug.log");
  writeFile(log, "earlier run\n");
  ASSERT_EQ(
      kChildOk,
      runChild(dir.path(),
               {{"KQLIBRARY_LOG_FILE_DEBUG", log + ";a"}, {"KQ_LOGPATH", dir.path("other.log")}, {"KQ_LOGLEVEL", "1"}},
               [](const LoadedLibrary& library) { return raiseOnce(library); }));
  EXPECT_FALSE(fileExists(dir.path("other.log")));
  std::vector<std::string> lines = linesOf(readFile(log));
  ASSERT_EQ(9u, lines.size()) << readFile(log);
  EXPECT_EQ("earlier run", lines[0]);
  expectTabHead(lines, 1);
  expectExceptionLines(lines, 3);
}

// KQ_LOG_STATE_PATH names a state file that is polled (interval 0: on every
// check): raising the level there makes the next exception appear.
TEST(LoggingEndToEnd, PolledStateFileRaisesTheLevel) {
  logtest::TempDir dir;
  const std::string log = dir.path("polled.log");
  const std::string state = dir.path("state.cfg");
  auto stateText = [log](const char* level) {
    return std::string(kStateHeader) + "KQ_LOGPATH=" + log + "\nKQ_LOGLEVEL=" + level +
           "\nKQ_LOG_STATE_POLL_INTERVAL=0\nKQ_LOGFILTER=EXCEPTION\n";
  };
  writeFile(state, stateText("3"));
  ASSERT_EQ(kChildOk, runChild(dir.path(), {{"KQ_LOG_STATE_PATH", state}, {"KQ_LOG_STATE_POLL_INTERVAL", "0"}},
                               [&](const LoadedLibrary& library) {
                                 int result = raiseOnce(library);  // level 3: not written
                                 writeFile(state, stateText("4"));
                                 library.isDebugLogging();  // polls
                                 return result == kChildOk ? raiseOnce(library) : result;
                               }));
  std::vector<std::string> lines = linesOf(readFile(log));
  ASSERT_EQ(8u, lines.size()) << readFile(log);
  expectTabHead(lines, 0);
  expectExceptionLines(lines, 2);
}

}  // namespace
