/*
 * Checks that XAM_GetFieldType refuses a handle that cannot supply the field and leaves the
 * caller's buffer unwritten. It also checks that a null name or buffer is reported as an invalid
 * parameter. The live XSystem is created through the boundary table and closed at the end.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "VimEntryCalls.h"
#include "XamFieldType.h"

namespace {

TEST(XamGetFieldType, AHandleWithoutTheFieldIsRefusedAndTheTypeLeftAlone) {
  const XamVimTable* vim = vimBoundaryTable();
  ASSERT_NE(nullptr, vim);
  int64_t live = 0;
  ASSERT_EQ(0, vim->VIM_CreateXSystem(&live));
  const int64_t closed = vimClosedXSystem(*vim);
  // The address of this local serves as a handle value the library never handed out.
  int64_t notAnObject = 0;

  const struct {
    const char* kind;
    int64_t handle;
    int status;
  } rows[] = {
      {"0", 0, kXamStatusInvalidHandle},
      {"of a closed XSystem", closed, kXamStatusInvalidHandle},
      {"that was never given out", static_cast<int64_t>(reinterpret_cast<intptr_t>(&notAnObject)),
       kXamStatusInvalidHandle},
      // A live XSystem without the field: field not found.
      {"of a live XSystem", live, 1013},
  };
  for (const auto& row : rows) {
    char type[512];
    // Filling with 'x' lets the check below see that a refused call wrote nothing, not even a
    // terminating zero at type[0].
    memset(type, 'x', sizeof type);
    EXPECT_EQ(row.status, XAM_GetFieldType(row.handle, "xam.field", type)) << "handle " << row.kind;
    EXPECT_EQ('x', type[0]) << "handle " << row.kind;
  }
  EXPECT_EQ(0, vim->VIM_XSystem_Close(live));
}

TEST(XamGetFieldType, ANullNameOrBufferIsAnInvalidParameter) {
  char type[512] = "untouched";
  // Handle 0 is refused as an invalid handle above, yet here the status is invalid parameter, so
  // the null checks come before the handle check.
  EXPECT_EQ(kXamStatusInvalidParam, XAM_GetFieldType(0, nullptr, type));
  EXPECT_STREQ("untouched", type);
  EXPECT_EQ(kXamStatusInvalidParam, XAM_GetFieldType(0, "xam.field", nullptr));
}

}  // namespace
