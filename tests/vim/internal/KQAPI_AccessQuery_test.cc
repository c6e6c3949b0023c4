// The stream, retention-class, query-expression and time-text operations of
// the call layer against the embedded cluster.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "AccessQdnPool.h"
#include "KQAPI_Access.h"
#include "KQClipIDAPI.h"
#include "KQError.h"
#include "KQStreamInfo.h"
#include "KQStringBuffer.h"
#include "LogCapture.h"
#include "VIM_TestStatus.h"

namespace {

constexpr int kAccessQueryInvalidParam = 1003;

using AccessQueryTest = AccessQdnPoolTest;

TEST_F(AccessQueryTest, StreamsAreCreatedInspectedAndClosed) {
  char data[] = "bytes";
  const struct {
    const char* what;
    std::function<KQBasicGenericStream*()> create;
  } cases[] = {
      {"temporary file", [] { return KQAPI_Access::KQStream_CreateTemporaryFile(1024); }},
      {"output buffer", [&] { return KQAPI_Access::KQStream_CreateBufferForOutput(data, sizeof data); }},
      {"input buffer", [&] { return KQAPI_Access::KQStream_CreateBufferForInput(data, strlen(data)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KQBasicGenericStream* stream = c.create();
    ASSERT_NE(nullptr, stream);
    KQStreamInfo* info = KQAPI_Access::KQStream_GetInfo(stream);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(0, info->mStreamPos);
    KQAPI_Access::KQStream_Close(stream);
  }
  EXPECT_EQ(nullptr, KQAPI_Access::KQStream_GetInfo(nullptr)) << "no stream, no record";
}

TEST_F(AccessQueryTest, AQueryExpressionKeepsWhatIsSetOnIt) {
  QueryExpression* expression = KQAPI_Access::KQQueryExpression_Create();
  ASSERT_NE(nullptr, expression);
  KQAPI_Access::KQQueryExpression_SetStartTime(expression, 1700000000000LL);
  KQAPI_Access::KQQueryExpression_SetEndTime(expression, 1800000000000LL);
  KQAPI_Access::KQQueryExpression_SetType(expression, 2);
  KQAPI_Access::KQQueryExpression_SelectField(expression, "owner");
  EXPECT_EQ(1700000000000LL, KQAPI_Access::KQQueryExpression_GetStartTime(expression));
  EXPECT_EQ(1800000000000LL, KQAPI_Access::KQQueryExpression_GetEndTime(expression));
  EXPECT_EQ(2, KQAPI_Access::KQQueryExpression_GetType(expression));
  EXPECT_TRUE(KQAPI_Access::KQQueryExpression_IsFieldSelected(expression, "owner"));
  KQAPI_Access::KQQueryExpression_DeselectField(expression, "owner");
  EXPECT_FALSE(KQAPI_Access::KQQueryExpression_IsFieldSelected(expression, "owner"));
  KQAPI_Access::KQQueryExpression_Close(expression);
}

TEST_F(AccessQueryTest, ATimeTextCarriesMillisecondsAndReadsBack) {
  const long long when = 1700000000123LL;
  KQStringBuffer text;
  KQAPI_Access::KQTime_MillisecondsToString(when, text);
  EXPECT_STREQ("2023.11.14 22:13:20.123 GMT", text.toStringConst());
  EXPECT_EQ(when, KQAPI_Access::KQTime_StringToMilliseconds(text.toStringConst()));
  EXPECT_EQ(kAccessQueryInvalidParam, vimStatusOf([] { KQAPI_Access::KQTime_StringToMilliseconds(nullptr); }));
}

TEST_F(AccessQueryTest, TheTimeLinesShowTheValueAndTheText) {
  LogCapture log(KQLogging::LEVEL_LOG, KQLogging::API);
  KQStringBuffer text;
  KQAPI_Access::KQTime_MillisecondsToString(0, text);
  EXPECT_TRUE(log.contains("[KQAPI_Access] Start KQTime_MillisecondsToString(\"0\")"));
  EXPECT_TRUE(log.contains("[KQAPI_Access] End KQTime_MillisecondsToString -> (1970.01.01 00:00:00.000 GMT)"));
}

// The embedded cluster defines no retention classes: the walk finds none and
// a name is refused by the core.
TEST_F(AccessQueryTest, TheRetentionClassesOfThePoolAreWalked) {
  KQRetentionClassContext* context = KQAPI_Access::KQPool_GetRetentionClassContext(mPool);
  ASSERT_NE(nullptr, context);
  EXPECT_EQ(0, KQAPI_Access::KQRetentionClassContext_GetNumClasses(context));
  EXPECT_EQ(nullptr, KQAPI_Access::KQRetentionClassContext_GetFirstClass(context));
  EXPECT_EQ(nullptr, KQAPI_Access::KQRetentionClassContext_GetLastClass(context));
  EXPECT_EQ(KQ_INVALID_NAME,
            vimStatusOf([&] { KQAPI_Access::KQRetentionClassContext_GetNamedClass(context, "none"); }));
  KQAPI_Access::KQRetentionClassContext_Close(context);
}

// The field's buffer size is the in/out length: without one the core is
// told of no room and refuses, rather than the length being read.
TEST_F(AccessQueryTest, AQueryResultFieldWithoutALengthIsRefusedNotRead) {
  char buffer[16] = {};
  EXPECT_NE(0, vimStatusOf([&] { KQAPI_Access::KQQueryResult_GetField(nullptr, "name", buffer, nullptr); }));
}

// How long a fetch waits for the cluster's next result.
constexpr int kAccessQueryFetchTimeout = 2000;
// Result codes: a clip, and the last result of a query.
constexpr int kAccessQueryClipFound = 0;
constexpr int kAccessQueryEnd = 3;
// The most results a walk takes: the pool also holds the clips that earlier
// cases of the process wrote, a few dozen.
constexpr int kAccessQueryMostResults = 10000;

// A query of the pool finds a written clip among those the process wrote
// before, then reports its end. The embedded cluster keeps no field values
// for queries: a selected field arrives as the empty text, its length
// counting the terminator.
TEST_F(AccessQueryTest, APoolQueryFindsAWrittenClipAndEnds) {
  char id[kContentAddressTextSize] = {};
  {
    AccessQdnClip clip(KQAPI_Access::KQClip_Create(mPool, "access-query"));
    KQAPI_Access::KQClip_Write(clip.get(), id, 1);
  }
  QueryExpression* expression = KQAPI_Access::KQQueryExpression_Create();
  KQAPI_Access::KQQueryExpression_SelectField(expression, "owner");
  KQPoolQuery* query = KQAPI_Access::KQPoolQuery_Open(mPool, expression);
  ASSERT_NE(nullptr, query);
  bool found = false;
  bool ended = false;
  for (int results = 0; results < kAccessQueryMostResults && !ended; ++results) {
    KQQueryResult* result = KQAPI_Access::KQPoolQuery_FetchResult(query, kAccessQueryFetchTimeout);
    ASSERT_NE(nullptr, result);
    const int code = KQAPI_Access::KQQueryResult_GetResultCode(result);
    ended = code == kAccessQueryEnd;
    char clip[kContentAddressTextSize] = {};
    if (!ended) KQAPI_Access::KQQueryResult_GetClipID(result, clip);
    if (!ended && strcmp(id, clip) == 0) {
      found = true;
      EXPECT_EQ(kAccessQueryClipFound, code);
      EXPECT_LT(0, KQAPI_Access::KQQueryResult_GetTimestamp(result));
      char value[16] = "left over";
      int length = sizeof value;
      KQAPI_Access::KQQueryResult_GetField(result, "owner", value, &length);
      EXPECT_STREQ("", value);
      EXPECT_EQ(1, length);
    }
    KQAPI_Access::KQQueryResult_Close(result);
  }
  EXPECT_TRUE(found) << id;
  EXPECT_TRUE(ended);
  KQAPI_Access::KQPoolQuery_Close(query);
  KQAPI_Access::KQQueryExpression_Close(expression);
}

}  // namespace
