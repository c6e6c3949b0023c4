#include <gtest/gtest.h>

#include <string>

#include "VIM_InterceptLocation.h"
#include "kq_os.h"

namespace {

// A file name without a directory would make the loader search the library
// path, so it gives no candidate at all.
TEST(VIMInterceptLocationTest, CandidateIsBesideTheModuleOnly) {
  const struct {
    const char* moduleFile;
    const char* expected;  // null: no candidate
  } rows[] = {
      {"/a/b/liborvala_vim64.so", "/a/b/libKQIntercept64.so"},
      {"/liborvala_vim64.so", "/libKQIntercept64.so"},
      {"rel/x", "rel/libKQIntercept64.so"},
      {"./vim_tests", "./libKQIntercept64.so"},
      {"/a/b/", "/a/b/libKQIntercept64.so"},
      {"x", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.moduleFile != nullptr ? row.moduleFile : "(null)");
    char* path = interceptPathBeside(row.moduleFile);
    if (row.expected == nullptr) {
      EXPECT_EQ(nullptr, path);
    } else {
      ASSERT_NE(nullptr, path);
      EXPECT_EQ(std::string(row.expected), path);
    }
    kq_free(path);
  }
}

// The test program's directory holds no intercept library; neither does any
// directory on the library search path matter.
TEST(VIMInterceptLocationTest, NothingBesideTheProgramMeansNoCandidate) {
  EXPECT_EQ(nullptr, findInterceptBesideVim());
}

}  // namespace
