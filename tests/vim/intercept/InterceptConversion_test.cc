// Core failures that reach the call layer through the intercept library, as
// its entry throws them or records them as the thread's last error, become
// the VIM exception of their code; the layer's own clean-up still runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CoreFailures.h"
#include "InterceptStandIn.h"
#include "KQAPI_Access.h"
#include "VIMOrvalaException.h"
#include "VIM_Exception.h"

namespace {

// Fails the test unless call raises the VIM exception of row.
void interceptConversionExpect(const CoreFailureRow& row, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "nothing thrown";
  } catch (const VIMOrvalaException& e) {
    EXPECT_LT(row.status, 0) << "a XAM status travels as its own exception class";
    EXPECT_EQ(row.status, e.getStatus());
    EXPECT_EQ(std::string(row.message), e.getMessage());
  } catch (const VIM_Exception& e) {
    EXPECT_GT(row.status, 0) << "a core code travels as VIMOrvalaException";
    EXPECT_EQ(row.status, e.getStatus());
    EXPECT_EQ(std::string(row.message), e.getMessage());
  }
}

// The log defaults read the core's default log state: a failure of its path
// getter is converted, and the state made for the read is deleted all the same.
TEST(InterceptConversion, AFailingCoreGetterIsConvertedAndTheLogStateDeleted) {
  ASSERT_TRUE(interceptLoadedFrom(KQTEST_INTERCEPT_FULL));
  InterceptStandIn standIn(KQTEST_INTERCEPT_FULL);
  ASSERT_TRUE(standIn.ready());
  const struct {
    const char* name;
    int how;
  } ways[] = {{"thrown", kKQInterceptThrow}, {"recorded", kKQInterceptRecord}};
  for (const auto& way : ways) {
    for (const CoreFailureRow& row : kCoreFailureRows) {
      SCOPED_TRACE(std::string(way.name) + " " + std::to_string(row.coreCode));
      standIn.resetCounts();
      ASSERT_EQ(0, standIn.failNext("_IKQLogState_GetLogPath", row.coreCode, way.how));
      char path[KQAPI_Access::kLogPathSize] = "unchanged";
      long long level = -1;
      long long verbosity = -1;
      interceptConversionExpect(row, [&] { KQAPI_Access::KQLogging_GetDefaults(path, level, verbosity); });
      EXPECT_EQ(1, standIn.calls("_IKQLogState_GetLogPath"));
      EXPECT_EQ(standIn.calls("_IKQLogging_CreateLogState"), standIn.calls("_IKQLogState_Delete"));
      EXPECT_STREQ("", path);
      EXPECT_EQ(0, level);
      EXPECT_EQ(0, verbosity);
    }
  }
  // Once the ordered failures are taken, the defaults read as they are.
  char path[KQAPI_Access::kLogPathSize] = "";
  long long level = -1;
  long long verbosity = -1;
  KQAPI_Access::KQLogging_GetDefaults(path, level, verbosity);
  EXPECT_GE(level, 0);
}

}  // namespace
