// The XSystem's computed fields through the exported functions: what an
// XSystem shows before any connection, and the logging fields, which every
// XSystem of the process shares and every new XSystem resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "VimEntryCalls.h"

namespace {

class VimComputedFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    vim = vimBoundaryTable();
    ASSERT_NE(nullptr, vim);
    ASSERT_EQ(0, vim->VIM_CreateXSystem(&xsystem));
  }
  void TearDown() override {
    if (vim != nullptr && xsystem != 0) {
      EXPECT_EQ(0, vim->VIM_XSystem_Close(xsystem));
    }
  }

  std::vector<std::string> listed(const char* prefix) {
    std::vector<std::string> names;
    int64_t iterator = 0;
    EXPECT_EQ(0, vim->VIM_XSystem_OpenFieldIterator(xsystem, prefix, &iterator));
    unsigned char more = 0;
    while (vim->VIM_XIterator_HasNext(iterator, &more) == 0 && more != 0) {
      char name[512];
      EXPECT_EQ(0, vim->VIM_XIterator_Next(iterator, name));
      names.push_back(name);
    }
    EXPECT_EQ(0, vim->VIM_XIterator_Close(iterator));
    return names;
  }

  testsupport::ScopedEnv logPath{"KQ_LOGPATH", nullptr};
  const XamVimTable* vim = nullptr;
  int64_t xsystem = 0;
};

TEST_F(VimComputedFieldsTest, BeforeConnectingOnlyTheSASLNamesAreListed) {
  EXPECT_EQ((std::vector<std::string>{".xsystem.auth.SASLmechanism.list.ANONYMOUS",
                                      ".xsystem.auth.SASLmechanism.list.PLAIN",
                                      ".xsystem.auth.SASLmechanism.default"}),
            listed(""));
  char text[512] = {};
  EXPECT_EQ(0, vim->VIM_XSystem_GetString(xsystem, ".xsystem.auth.SASLmechanism.default", text));
  EXPECT_STREQ("ANONYMOUS", text);
  EXPECT_EQ(1013, vim->VIM_XSystem_GetString(xsystem, ".xsystem.retention.duration.policy.list", text));
}

TEST_F(VimComputedFieldsTest, LoggingFieldsAreSharedAndResetByEveryNewXSystem) {
  testsupport::TempDir directory("vim_computed_log");
  const std::string path = directory.path("vim.log");
  ASSERT_EQ(0, vim->VIM_XSystem_SetString(xsystem, ".xsystem.log.path", path.c_str()));
  ASSERT_EQ(0, vim->VIM_XSystem_SetInt(xsystem, ".xsystem.log.verbosity", 5));
  ASSERT_EQ(0, vim->VIM_XSystem_SetInt(xsystem, ".xsystem.log.level", 9));
  int64_t other = 0;
  ASSERT_EQ(0, vim->VIM_CreateXSystem(&other));
  int64_t level = -1;
  EXPECT_EQ(0, vim->VIM_XSystem_GetInt(xsystem, ".xsystem.log.level", &level));
  EXPECT_EQ(0, level) << "the new XSystem took the core's defaults for every XSystem";
  char text[512] = {};
  EXPECT_EQ(0, vim->VIM_XSystem_GetString(other, ".xsystem.log.path", text));
  EXPECT_STREQ("orvala_vim.log", text);
  EXPECT_EQ(0, vim->VIM_XSystem_SetInt(other, ".xsystem.log.level", 0));
  EXPECT_EQ(0, vim->VIM_XSystem_Close(other));
  EXPECT_TRUE(testsupport::fileExists(path)) << "logging ran while both settings were above 0";
}

}  // namespace
