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
  int64_t notAnObject = 0;

  const struct {
    const char* kind;
    int64_t handle;
  } rows[] = {
      {"0", 0},
      {"of a closed XSystem", closed},
      {"that was never given out", static_cast<int64_t>(reinterpret_cast<intptr_t>(&notAnObject))},
      // The XSystem has no fields yet: its field operations answer the
      // invalid handle of an operation it does not implement.
      {"of a live XSystem", live},
  };
  for (const auto& row : rows) {
    char type[512];
    memset(type, 'x', sizeof type);
    EXPECT_EQ(kXamStatusInvalidHandle, XAM_GetFieldType(row.handle, "xam.field", type)) << "handle " << row.kind;
    EXPECT_EQ('x', type[0]) << "handle " << row.kind;
  }
  EXPECT_EQ(0, vim->VIM_XSystem_Close(live));
}

TEST(XamGetFieldType, ANullNameOrBufferIsAnInvalidParameter) {
  char type[512] = "untouched";
  EXPECT_EQ(kXamStatusInvalidParam, XAM_GetFieldType(0, nullptr, type));
  EXPECT_STREQ("untouched", type);
  EXPECT_EQ(kXamStatusInvalidParam, XAM_GetFieldType(0, "xam.field", nullptr));
}

}  // namespace
