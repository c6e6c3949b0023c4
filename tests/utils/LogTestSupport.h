// Helpers of the logging tests: a private temporary directory, file reading,
// environment variables set for one test and the exact text of a TAB line.
// They use no part of libKQUtils, so that programs that load it at run time
// can use them too.
#ifndef LOGTESTSUPPORT_H
#define LOGTESTSUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "kqos.h"

namespace logtest {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::writeFile;

// A private temporary directory for a logging test.
class TempDir : public testsupport::TempDir {
public:
  TempDir() : testsupport::TempDir("kqlogtest") {}
};

// Lines without their line feeds; a final line feed ends the last line.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every variable the logger reads, unset for the test.
class CleanLogEnvironment {
public:
  CleanLogEnvironment()
      : mPath("KQ_LOGPATH", nullptr),
        mLevel("KQ_LOGLEVEL", nullptr),
        mFilter("KQ_LOGFILTER", nullptr),
        mFormat("KQ_LOGFORMAT", nullptr),
        mKeep("KQ_LOGKEEP", nullptr),
        mMaxSize("KQ_LOG_MAX_SIZE", nullptr),
        mOverflows("KQ_LOG_MAX_OVERFLOWS", nullptr),
        mDisable("KQ_LOG_DISABLE_CALLBACK", nullptr),
        mStatePath("KQ_LOG_STATE_PATH", nullptr),
        mPoll("KQ_LOG_STATE_POLL_INTERVAL", nullptr),
        mDebugFile("KQLIBRARY_LOG_FILE_DEBUG", nullptr),
        mDebugFilter("KQLIBRARY_LOG_DEBUG_FILTER", nullptr) {}

private:
  ScopedEnv mPath, mLevel, mFilter, mFormat, mKeep, mMaxSize, mOverflows, mDisable, mStatePath, mPoll, mDebugFile,
      mDebugFilter;
};

// A TAB line as the writer must write it, from the time fields read back
// from the line itself ("<seconds><milliseconds>" in its first field), for a
// line of this process and thread unless others are named.
inline std::string expectedTabLine(const std::string& actual, const std::string& level, const std::string& component,
                                   const std::string& message, long processId = static_cast<long>(getpid()),
                                   long threadId = static_cast<long>(kq_thread_self())) {
  const std::string stamp = actual.substr(0, actual.find('\t'));
  if (stamp.size() < 4) {
    return "<no time stamp in: " + actual + ">";
  }
  const time_t seconds = static_cast<time_t>(std::stoll(stamp.substr(0, stamp.size() - 3)));
  const std::string milliseconds = stamp.substr(stamp.size() - 3);
  struct tm calendar;
  gmtime_r(&seconds, &calendar);
  char formatted[64];
  strftime(formatted, sizeof formatted, "%Y-%m-%d %H:%M:%S", &calendar);
  std::ostringstream line;
  line << stamp << '\t' << formatted << '.' << milliseconds << "\t\t[" << level << "]\t\t" << processId << '.'
       << threadId << "\t[" << component << "]\t" << message;
  return line.str();
}

const char kTabHeaderLine[] = "Time         \tFormattedTime        \t\tLogLevel\tPID.Thread\tModule\tMessage";
const char kVersionText[] = "SDK Version 4.0.715";

}  // namespace logtest

#endif
