// The XSystem's computed fields through the exported functions: what an
// XSystem shows before any connection, and the logging fields, which every
// XSystem of the process shares and every new XSystem resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "VimXSystemFixture.h"

namespace {

// Each case runs with KQ_LOGPATH held by a ScopedEnv given nullptr for as long as the fixture
// lives, so the log path the core reports below does not come from whatever the variable held
// before the case.
class VimComputedFieldsTest : public VimXSystemTest {
protected:
  testsupport::ScopedEnv logPath{"KQ_LOGPATH", nullptr};
};

// The iterator over the empty prefix lists exactly these three names and in this order; the
// default reads back as ANONYMOUS.
TEST_F(VimComputedFieldsTest, BeforeConnectingOnlyTheSASLNamesAreListed) {
  EXPECT_EQ((std::vector<std::string>{".xsystem.auth.SASLmechanism.list.ANONYMOUS",
                                      ".xsystem.auth.SASLmechanism.list.PLAIN",
                                      ".xsystem.auth.SASLmechanism.default"}),
            listed(""));
  char text[512] = {};
  EXPECT_EQ(0, vim->VIM_XSystem_GetString(xsystem, ".xsystem.auth.SASLmechanism.default", text));
  EXPECT_STREQ("ANONYMOUS", text);
  // The retention list is not among the listed names, and reading it answers 1013, the same status
  // a second DeleteField of a name gets in the fields test.
  EXPECT_EQ(1013, vim->VIM_XSystem_GetString(xsystem, ".xsystem.retention.duration.policy.list", text));
}

TEST_F(VimComputedFieldsTest, LoggingFieldsAreSharedAndResetByEveryNewXSystem) {
  testsupport::TempDir directory("vim_computed_log");
  const std::string path = directory.path("vim.log");
  ASSERT_EQ(0, vim->VIM_XSystem_SetString(xsystem, ".xsystem.log.path", path.c_str()));
  ASSERT_EQ(0, vim->VIM_XSystem_SetInt(xsystem, ".xsystem.log.verbosity", 5));
  ASSERT_EQ(0, vim->VIM_XSystem_SetInt(xsystem, ".xsystem.log.level", 9));
  int64_t other = 0;
  // Creating a second XSystem resets the logging fields that every XSystem shares: level 9,
  // written through xsystem, reads 0 through xsystem itself, and the path reads back as the
  // default rather than the scratch file.
  ASSERT_EQ(0, vim->VIM_CreateXSystem(&other));
  int64_t level = -1;
  EXPECT_EQ(0, vim->VIM_XSystem_GetInt(xsystem, ".xsystem.log.level", &level));
  EXPECT_EQ(0, level) << "the new XSystem took the core's defaults for every XSystem";
  char text[512] = {};
  EXPECT_EQ(0, vim->VIM_XSystem_GetString(other, ".xsystem.log.path", text));
  EXPECT_STREQ("orvala_vim.log", text);
  EXPECT_EQ(0, vim->VIM_XSystem_SetInt(other, ".xsystem.log.level", 0));
  EXPECT_EQ(0, vim->VIM_XSystem_Close(other));
  // The file exists because logging ran in the span after verbosity 5 and level 9 were set and
  // before the new XSystem reset them.
  EXPECT_TRUE(testsupport::fileExists(path)) << "logging ran while both settings were above 0";
}

}  // namespace
