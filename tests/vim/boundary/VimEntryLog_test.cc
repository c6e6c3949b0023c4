/*
 * Checks the line that VIM entry points write on entry, "[VIM API] " followed by the function's
 * name. Every function but VIM_XSystem_GetErrorToken writes it under API at LEVEL_LOG, and the
 * line appears only when both that level and API are enabled. VIM_XAsync_IsComplete writes it only
 * while the VIM's vLogAsyncIsComplete flag is set. Each call is captured through LogCapture,
 * keeping only the lines that carry the prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "VimEntryCalls.h"

namespace {

const char kEntryLogPrefix[] = "[VIM API] ";

// Puts the VIM's flag back to its value at load, whatever a test did to it.
class EntryLogFlagRestorer {
public:
  explicit EntryLogFlagRestorer(unsigned char* flag) : mFlag(flag) {}
  // Writes 1 rather than a saved value; 1 is the value at load that the first test asserts, so
  // later tests see IsComplete log again.
  ~EntryLogFlagRestorer() { *mFlag = 1; }

private:
  unsigned char* mFlag;
};

TEST(VimEntryLog, EveryEntryPointButTheErrorTokenLogsItsNameAtLevelLogUnderApi) {
  const XamVimTable* vim = vimBoundaryTable();
  ASSERT_NE(nullptr, vim);
  // With the flag at 0, VIM_XAsync_IsComplete would write no line and fail its expectation in the
  // loop.
  ASSERT_EQ(1, *vim->vLogAsyncIsComplete);
  for (const VimEntryCall& entry : vimEntryCalls()) {
    const std::string name = entry.name;
    VimCallArguments a;
    std::vector<std::string> lines;
    {
      LogCapture capture(KQLogging::LEVEL_LOG, KQLogging::API);
      // Every function gets handle 0; creation calls still make an XSystem, whose handle lands in
      // a.int64Out and is closed below so none outlives the loop.
      entry.call(*vim, 0, a);
      lines = capture.startingWith(kEntryLogPrefix);
    }
    const std::vector<std::string> expected =
        name == "VIM_XSystem_GetErrorToken" ? std::vector<std::string>{} : std::vector<std::string>{kEntryLogPrefix + name};
    EXPECT_EQ(expected, lines) << name;
    if (entry.family() == VimFamily::kCreation) {
      EXPECT_EQ(0, vim->VIM_XSystem_Close(a.int64Out));
    }
  }
}

TEST(VimEntryLog, TheEntryLineIsWrittenOnlyWhenLevelLogAndApiAreOn) {
  const XamVimTable* vim = vimBoundaryTable();
  ASSERT_NE(nullptr, vim);
  const struct {
    KQLogging::verbosity_level_t level;
    KQLogging::component_t components;
    bool written;
  } rows[] = {
      {KQLogging::LEVEL_LOG, KQLogging::API, true},
      {KQLogging::LEVEL_DBG_PLUS, KQLogging::ALL, true},
      {KQLogging::LEVEL_WARN, KQLogging::API, false},
      {KQLogging::LEVEL_DBG_PLUS, static_cast<KQLogging::component_t>(KQLogging::ALL & ~KQLogging::API), false},
  };
  for (const auto& row : rows) {
    char xuid[80];
    std::vector<std::string> lines;
    {
      LogCapture capture(row.level, row.components);
      vim->VIM_XSet_Commit(0, xuid);
      lines = capture.startingWith(kEntryLogPrefix);
    }
    const std::vector<std::string> expected =
        row.written ? std::vector<std::string>{"[VIM API] VIM_XSet_Commit"} : std::vector<std::string>{};
    EXPECT_EQ(expected, lines) << "level " << row.level << ", components 0x" << std::hex << row.components;
  }
}

TEST(VimEntryLog, IsCompleteLogsOnlyWhileTheFlagIsSetAndARefusedCallLeavesTheFlag) {
  const XamVimTable* vim = vimBoundaryTable();
  ASSERT_NE(nullptr, vim);
  EntryLogFlagRestorer restorer(vim->vLogAsyncIsComplete);
  // The order 1, 0, 1 shows the line returning once the flag is set again, not only stopping.
  for (unsigned char flag : {1, 0, 1}) {
    *vim->vLogAsyncIsComplete = flag;
    unsigned char complete = 7;
    std::vector<std::string> lines;
    {
      LogCapture capture(KQLogging::LEVEL_LOG, KQLogging::API);
      EXPECT_EQ(kXamStatusInvalidHandle, vim->VIM_XAsync_IsComplete(0, &complete));
      lines = capture.startingWith(kEntryLogPrefix);
    }
    EXPECT_EQ(flag != 0 ? 1u : 0u, lines.size()) << "flag " << int(flag);
    // Handle 0 is refused, so the call neither changes the flag nor writes complete, which keeps
    // its 7.
    EXPECT_EQ(flag, *vim->vLogAsyncIsComplete) << "a refused call has no answer to keep";
    EXPECT_EQ(7, complete);
  }
}

}  // namespace
