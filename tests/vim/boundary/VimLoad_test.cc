#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "XamVim.h"

namespace {

TEST(VimLoad, WithNothingBesideTheStandInTheLibraryPathIsSearched) {
  EXPECT_EQ("libkqtest_vim_absent.so", xamVimLocation("libkqtest_vim_absent.so"));
}

TEST(VimLoad, AVimThatCannotBeUsedIsRefusedAndUnloadedWithTheReason) {
  const struct {
    const char* file;
    int status;
    const char* named;
  } rows[] = {
      {KQTEST_VIM_WITHOUT_ENTRY, kXamStatusVimSymbolNotFound, "VIM_XAsync_IsComplete"},
      {KQTEST_VIM_WITHOUT_FLAG, kXamStatusVimSymbolNotFound, "vLogAsyncIsComplete"},
      {"/nonexistent/" XAM_VIM_FILE_NAME, kXamStatusVimNotFound, "/nonexistent/" XAM_VIM_FILE_NAME},
  };
  for (const auto& row : rows) {
    XamLoadFailure failure;
    EXPECT_EQ(nullptr, XamVim::load(row.file, &failure)) << row.file;
    EXPECT_EQ(row.status, failure.status) << row.file;
    EXPECT_NE(std::string::npos, failure.message.find(row.named)) << failure.message;
    EXPECT_EQ(nullptr, dlopen(row.file, RTLD_LAZY | RTLD_NOLOAD)) << row.file << " stayed loaded";
  }
}

}  // namespace
