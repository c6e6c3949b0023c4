// The frame of the exported functions: whatever the work raises comes back
// as a status, and a failure that is not a VIM exception also leaves one
// error line under APP.
#include "VIM_EntryFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "LogCapture.h"
#include "KQException.h"
#include "VIM_Exceptions.h"

namespace {

const char kFrameTestName[] = "VIM_FrameTest_Call";

struct FrameOutcome {
  const char* what;
  std::function<int()> body;
  int status;
  // Whether the frame reports the failure on an APP error line.
  bool errorLine;
};

TEST(VIMEntryFrameTest, EachFailureBecomesItsStatusAndNothingEscapes) {
  const FrameOutcome rows[] = {
      {"success", [] { return 0; }, 0, false},
      {"a status of the work's own", [] { return 1027; }, 1027, false},
      {"a VIM exception", []() -> int { throw VIMObjectInUseException(); }, 1034, false},
      {"a plain VIM exception with a core code", []() -> int { throw VIM_Exception(-10021); }, -10021, false},
      {"the core's out of memory", []() -> int { throw KQOutOfMemException(0); }, 1002, true},
      {"std::bad_alloc", []() -> int { throw std::bad_alloc(); }, 1002, true},
      {"another core exception", []() -> int { throw KQSDKInternalException(0); }, 1001, true},
      {"a std::exception", []() -> int { throw std::runtime_error("%s%n secret"); }, 1001, true},
      {"an int", []() -> int { throw 7; }, 1001, true},
  };
  for (const FrameOutcome& row : rows) {
    LogCapture errors(KQLogging::LEVEL_ERROR, KQLogging::APP);
    int status = -1;
    EXPECT_NO_THROW(status = vimEntry(kFrameTestName, row.body)) << row.what;
    errors.stop();
    EXPECT_EQ(row.status, status) << row.what;
    const auto lines = errors.startingWith(std::string("[VIM API] ") + kFrameTestName + ": unexpected failure");
    EXPECT_EQ(row.errorLine ? 1u : 0u, lines.size()) << row.what;
    // What the exception says is never copied into the line.
    EXPECT_FALSE(errors.contains("secret")) << row.what;
  }
}

TEST(VIMEntryFrameTest, WritesTheEntryLineUnderApiBeforeTheWork) {
  LogCapture api(KQLogging::LEVEL_LOG, KQLogging::API);
  bool ranAfterLine = false;
  vimEntry(kFrameTestName, [&] { ranAfterLine = api.contains(std::string("[VIM API] ") + kFrameTestName); });
  api.stop();
  EXPECT_TRUE(ranAfterLine);
  EXPECT_EQ(1u, api.startingWith("[VIM API] ").size());
}

TEST(VIMEntryFrameTest, WritesNoEntryLineWhenTold) {
  LogCapture all;
  const int status = vimEntryFrame(kFrameTestName, VIM_EntryLine::kOmit, [] { return 1; });
  all.stop();
  EXPECT_EQ(1, status);
  EXPECT_TRUE(all.startingWith("[VIM API]").empty());
}

}  // namespace
