/*
 * Checks that VIM_XSystem_GetErrorToken writes each status's token into the buffer and returns 1
 * for statuses it knows, and 0 for others, whose token is the shared unknown-error text.
 */
#include <gtest/gtest.h>

#include "VimEntryCalls.h"

namespace {

TEST(VimErrorToken, StatusesTurnIntoTheirTokensAndUnknownOnesSaySo) {
  const XamVimTable* vim = vimBoundaryTable();
  ASSERT_NE(nullptr, vim);
  const struct {
    int status;
    const char* token;
    int known;
  } rows[] = {
      {0, "kvlorvala/OK", 1},
      {1005, "kvlorvala/XAM_INVALID_HANDLE", 1},
      {1047, "kvlorvala/XAM_XASYNC_HALTED", 1},
      {1048, "kvlorvala/XAM_INVALID_POLICY_VALUE", 1},
      {-10166, "kvlorvala/KQ_METADATA_CONCURRENCY_ERR", 1},
      {-10222, "kvlorvala/KQ_INVALID_FEDERATION_ERR", 1},
      {1049, "kvlorvala/unknown error", 0},
      {-10028, "kvlorvala/unknown error", 0},
      {-10167, "kvlorvala/unknown error", 0},
  };
  // The unknown statuses sit next to known ones, such as 1049 beside 1048 and -10167 beside
  // -10166.
  for (const auto& row : rows) {
    char token[512];
    // No XSystem is needed: the handle is not looked at.
    EXPECT_EQ(row.known, vim->VIM_XSystem_GetErrorToken(0, row.status, token)) << row.status;
    EXPECT_STREQ(row.token, token) << row.status;
  }
}

}  // namespace
