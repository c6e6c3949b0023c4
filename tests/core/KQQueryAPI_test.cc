// The flat query and retention-class functions: their checks and texts, the
// trace lines of those that add one, the last error cleared on success, and
// a pool query, a time-range query and the retention classes through them
// against test clusters on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "APITestSupport.h"
#include "ClusterCloud.h"
#include "CloudTestSupport.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQPoolQuery.h"
#include "KQQuery.h"
#include "KQQueryAPI.h"
#include "KQQueryResult.h"
#include "KQRetentionClassAPI.h"
#include "QueryExpression.h"
#include "QueryTestSupport.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/Clock.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/QueryAnswers.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

using apitest::Failure;
using apitest::failureOf;
using apitest::kParameter;
using apitest::kWrongReference;
using apitest::lastError;
using apitest::setSomeLastError;
using querytest::clipNamed;
using querytest::indexClip;
using querytest::kFetchTimeout;
using testcluster::Rule;

// The fetch time-out of a query job, and the longest item value it reads.
const int kJobFetchTimeout = 120000;
// Buffers of kLongItem + 1 bytes hold an item of this length with its terminating NUL.
const size_t kLongItem = 1023;
// A result code the client gives no meaning and hands on.
const int kUnassignedCode = 6;

// Each case calls one flat function with a null or invalid argument and compares the recorded
// failure: code, text and trace, the trace empty for functions that add no line.
TEST(QueryExpressionAPI, NullHandlesAndFieldNamesAreRefusedWithTheirTexts) {
  // One expression serves the cases that need a valid handle and the success checks after them.
  QueryExpression* expression = _KQQueryExpression_Create();
  struct Case {
    const char* what;
    std::function<void()> call;
    Failure failure;
  } cases[] = {
      {"set type on null",
       [] { _KQQueryExpression_SetType(nullptr, 1); },
       {kWrongReference, "Query expression reference is NULL", ""}},
      {"start of null",
       [] { _KQQueryExpression_GetStartTime(nullptr); },
       {kWrongReference, "Query expression reference is NULL", ""}},
      {"select null name",
       [&] { _KQQueryExpression_SelectField(expression, nullptr); },
       {kParameter, "Description Attribute is NULL", "_KQQueryExpression_SelectField(-,NULL)"}},
      {"deselect empty name",
       [&] { _KQQueryExpression_DeselectField(expression, ""); },
       {kParameter, "Description Attribute is invalid", "_KQQueryExpression_DeselectField(-,)"}},
      {"is selected on null",
       [] { _KQQueryExpression_IsFieldSelected(nullptr, "a"); },
       {kWrongReference, "Query expression reference is NULL", "_KQQueryExpression_IsFieldSelected(-,a)"}},
      {"type 4", [&] { _KQQueryExpression_SetType(expression, 4); }, {kParameter, "Parameter error (not valid)", ""}},
      {"type 0", [&] { _KQQueryExpression_SetType(expression, 0); }, {kParameter, "Parameter error (not valid)", ""}},
      {"type -1", [&] { _KQQueryExpression_SetType(expression, -1); }, {kParameter, "Parameter error (not valid)", ""}},
      {"pool query of null pool",
       [&] { _KQPoolQuery_Open(nullptr, expression); },
       {kWrongReference, "Pool reference is NULL", ""}},
      {"fetch of null", [] { _KQPoolQuery_FetchResult(nullptr, 0); }, {kWrongReference, "Query reference is NULL", ""}},
      {"type of null result",
       [] { _KQQueryResult_GetType(nullptr); },
       {kWrongReference, "Query result reference is NULL", ""}},
      {"time-range query of null pool",
       [] { _KQQuery_Open(nullptr, 1, 2, "why"); },
       {kWrongReference, "Pool reference is NULL", "_KQQuery_Open(-,1,2,why)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, failureOf(c.call)) << c.what;
  }
  // After the refused types 4, 0 and -1 the expression still has type 1, what it had when created.
  EXPECT_EQ(1, _KQQueryExpression_GetType(expression)) << "refused types leave the type alone";

  // A last error is set before the successful calls, so an empty lastError shows that success
  // cleared it.
  setSomeLastError();
  _KQQueryExpression_SelectField(expression, "Owner");
  EXPECT_EQ(Failure(), lastError());
  // Field names are matched without regard to letter case: selected as "Owner", found as "OWNER",
  // deselected as "owner".
  EXPECT_TRUE(_KQQueryExpression_IsFieldSelected(expression, "OWNER"));
  _KQQueryExpression_DeselectField(expression, "owner");
  EXPECT_FALSE(_KQQueryExpression_IsFieldSelected(expression, "Owner"));
  _KQQueryExpression_SetStartTime(expression, 10);
  _KQQueryExpression_SetEndTime(expression, 20);
  // Type 3 is accepted where 0, 4 and -1 were refused.
  _KQQueryExpression_SetType(expression, 3);
  EXPECT_EQ(10, _KQQueryExpression_GetStartTime(expression));
  EXPECT_EQ(20, _KQQueryExpression_GetEndTime(expression));
  EXPECT_EQ(3, _KQQueryExpression_GetType(expression));

  setSomeLastError();
  // Unary + turns each capture-less lambda into a function pointer, so the braced list has one
  // element type.
  for (auto close : {+[] { _KQQueryExpression_Close(nullptr); }, +[] { _KQPoolQuery_Close(nullptr); },
                     +[] { _KQQueryResult_Close(nullptr); }, +[] { _KQQuery_Close(nullptr); },
                     +[] { _KQRetentionClassContext_Close(nullptr); }, +[] { _KQRetentionClass_Close(nullptr); }}) {
    close();
  }
  EXPECT_EQ(Failure(), lastError()) << "a null handle closes nothing and succeeds";
  _KQQueryExpression_Close(expression);
}

class QueryAPITest : public clustertest::CloudSettingsTest {
protected:
  // The cluster's delays wait on a manual clock the test advances; the pool is built directly and
  // given a cloud holding the test cluster's first node.
  QueryAPITest()
      : clock(std::make_shared<testcluster::ManualClock>()), testCluster(config(), clock), pool(new KQPool(0)) {
    ClusterCloud* cloud = new ClusterCloud(nullptr, 0, pool, 0);
    pool->SetClusterCloud(cloud);
    add(*cloud, testCluster.node(0).address());
  }
  // The pool is closed with Close(1) when each test ends.
  ~QueryAPITest() override { pool->Close(1); }
  static testcluster::ClusterConfig config() {
    testcluster::ClusterConfig c;
    // Two classes, walked in this order by the retention-class test.
    c.retentionClasses = {{"short", 60}, {"long", 3600}};
    return c;
  }

  std::shared_ptr<testcluster::ManualClock> clock;  // what the cluster's delays wait on
  testcluster::TestCluster testCluster;
  KQPool* pool;
};

TEST_F(QueryAPITest, APoolQueryDeliversClipsTimesAndFieldsAndEnds) {
  // One clip, "first", indexed at time 100 with owner ann.
  indexClip(testCluster, "first", 100, std::nullopt, {{"owner", "ann"}});
  QueryExpression* expression = _KQQueryExpression_Create();
  _KQQueryExpression_SelectField(expression, "owner");
  KQPoolQuery* query = _KQPoolQuery_Open(pool, expression);
  EXPECT_EQ(pool, _KQPoolQuery_GetPoolRef(query));

  KQQueryResult* result = _KQPoolQuery_FetchResult(query, kFetchTimeout);
  char clip[128];
  _KQQueryResult_GetClipID(result, clip);
  EXPECT_EQ(clipNamed("first"), clip);
  EXPECT_EQ(100, _KQQueryResult_GetTimestamp(result));
  EXPECT_EQ(1, _KQQueryResult_GetType(result));
  char value[16];
  // length carries the buffer size in and the length out: "ann" gives 4, so the count includes the
  // terminating NUL.
  int length = sizeof value;
  _KQQueryResult_GetField(result, "OWNER", sizeof value, value, &length, KQ_RETURN_UTF8);
  EXPECT_STREQ("ann", value);
  EXPECT_EQ(4, length);
  length = sizeof value;
  _KQQueryResult_GetField(result, "absent", sizeof value, value, &length, KQ_RETURN_UTF8);
  EXPECT_STREQ("", value);
  // An absent field therefore gives length 1: the empty text and its NUL.
  EXPECT_EQ(1, length) << "an absent field is the empty text";
  // Set to 5 so that the failing call resetting it to 0 is visible.
  length = 5;
  EXPECT_EQ(
      (Failure{kParameter, "Buffer for storing attribute value is NULL", "_KQQueryResult_GetField(-,owner,16,-,0,-)"}),
      failureOf([&] { _KQQueryResult_GetField(result, "owner", 16, nullptr, &length, KQ_RETURN_UTF8); }));
  EXPECT_EQ(0, length);
  // A null clip buffer fails with an empty trace.
  EXPECT_EQ((Failure{kParameter, "Content address pointer is NULL", ""}),
            failureOf([&] { _KQQueryResult_GetClipID(result, nullptr); }));
  _KQQueryResult_Close(result);

  // The end result carries no time, whatever its timestamp field says.
  KQQueryResult* end = _KQPoolQuery_FetchResult(query, kFetchTimeout);
  EXPECT_EQ(querytest::kEnd, _KQQueryResult_GetResultCode(end));
  // The end result's timestamp is set to 77 to show that GetTimestamp reports 0 for it whatever
  // the field holds.
  end->setTimestamp(77);
  EXPECT_EQ(0, _KQQueryResult_GetTimestamp(end));
  _KQQueryResult_Close(end);
  _KQPoolQuery_Close(query);
  _KQQueryExpression_Close(expression);
}

// What a query job reads: the items of the stored descriptor it asks for
// (a long one whole), and each result code the cluster sends, the first
// reply held back as long as the cluster's clock says.
TEST_F(QueryAPITest, APoolQuerySeesTheStoredItemsAndTheResultCodesOfASlowAnswer) {
  // A 1023-character value shows that a long item is read whole.
  const std::string longName(kLongItem, 'n');
  const std::string address = clipNamed("binding");
  // The custom-meta value holds an escaped ampersand, which the query must give back as "r&d".
  testcluster::indexClip(testCluster.engine(), address,
                         "<vcml><vclipdescription><meta name=\"type\" value=\"xam.binding\"/>"
                         "<meta name=\"foreign.xuid\" value=\"AAAQ-foreign\"/>"
                         "<meta name=\"name\" value=\"" +
                             longName + "\"/><custom-meta name=\"dept\" value=\"r&amp;d\"/></vclipdescription></vcml>",
                         100);
  // The delay equals the job's own fetch time-out, so the held fetch can still succeed once the
  // clock moves.
  const std::chrono::milliseconds slow(kJobFetchTimeout);
  // Query requests are delayed by slow on the cluster's manual clock and then answered with these
  // result codes in order.
  testCluster.addRule(
      Rule::on(testcluster::kMsgQuery, testcluster::kQueryOpcode)
          .delay(slow)
          .answer(testcluster::answerQueryWithCodes(testCluster.engine(), {{0, testcluster::kQueryResultIncomplete},
                                                                           {0, testcluster::kQueryResultComplete},
                                                                           {1, kUnassignedCode},
                                                                           {1, testcluster::kQueryResultAbort}})));
  QueryExpression* expression = _KQQueryExpression_Create();
  for (const char* name : {"foreign.xuid", "type", "name", "dept", "absent"}) {
    _KQQueryExpression_SelectField(expression, name);
  }
  KQPoolQuery* query = _KQPoolQuery_Open(pool, expression);

  // Atomic because the fetching thread writes it while the main thread reads it.
  std::atomic<KQQueryResult*> held{nullptr};
  std::thread fetching([&] { held = _KQPoolQuery_FetchResult(query, kJobFetchTimeout); });
  // Returns once the cluster's delay is waiting on the clock; held still null then shows the fetch
  // is blocked in that delay.
  ASSERT_TRUE(clock->waitForWaiters(1, std::chrono::milliseconds(kFetchTimeout)));
  EXPECT_EQ(nullptr, held.load());
  // Advancing by slow releases the delay, so the fetch returns and the thread can be joined.
  clock->advance(slow);
  fetching.join();
  EXPECT_EQ(testcluster::kQueryResultIncomplete, _KQQueryResult_GetResultCode(held));
  _KQQueryResult_Close(held);

  std::vector<int> codes;
  std::map<std::string, std::string> fields;
  // Six fetches after the held one: the rest of the answer's codes, then the fetches that follow
  // the abort.
  for (int i = 0; i < 6; ++i) {
    KQQueryResult* result = _KQPoolQuery_FetchResult(query, kFetchTimeout);
    codes.push_back(_KQQueryResult_GetResultCode(result));
    if (codes.back() == testcluster::kQueryResultClip) {
      char clip[128];
      _KQQueryResult_GetClipID(result, clip);
      EXPECT_EQ(address, clip);
      for (const char* name : {"foreign.xuid", "type", "name", "dept", "absent"}) {
        // Sized to fit the 1023-character name plus its NUL.
        char value[kLongItem + 1];
        int length = sizeof value;
        _KQQueryResult_GetField(result, name, sizeof value, value, &length, KQ_RETURN_UTF8);
        fields[name] = value;
      }
    }
    _KQQueryResult_Close(result);
  }
  // An abort ends the query: the fetches after it ask nobody.
  EXPECT_EQ((std::vector<int>{2, 0, kUnassignedCode, 4, 4, 4}), codes);
  // The foreign.xuid, type and name meta items and the dept custom-meta come back as stored, and
  // the absent field as empty text.
  EXPECT_EQ((std::map<std::string, std::string>{{"foreign.xuid", "AAAQ-foreign"},
                                                {"type", "xam.binding"},
                                                {"name", longName},
                                                {"dept", "r&d"},
                                                {"absent", ""}}),
            fields);
  _KQPoolQuery_Close(query);
  _KQQueryExpression_Close(expression);
}

TEST_F(QueryAPITest, ATimeRangeQueryFillsTheCallersVariables) {
  indexClip(testCluster, "first", 100);
  KQQuery* query = _KQQuery_Open(pool, 0, -1, "all");
  EXPECT_EQ(pool, _KQQuery_GetPoolRef(query));
  // Preset with text, so that emptying the buffer is visible.
  char clip[128] = "left over";
  EXPECT_EQ((Failure{kParameter, "Content address pointer is NULL", ""}),
            failureOf([&] { _KQQuery_FetchResult(query, clip, nullptr, kFetchTimeout); }));
  EXPECT_STREQ("", clip) << "the buffer is emptied before the timestamp pointer is checked";
  long timestamp = -1;
  // A clip result returns 0 and fills both the clip address and its timestamp.
  EXPECT_EQ(0, _KQQuery_FetchResult(query, clip, &timestamp, kFetchTimeout));
  EXPECT_EQ(clipNamed("first"), clip);
  EXPECT_EQ(100, timestamp);
  // At the end of the results the call returns kEnd and empties the clip buffer.
  EXPECT_EQ(querytest::kEnd, _KQQuery_FetchResult(query, clip, &timestamp, kFetchTimeout));
  EXPECT_STREQ("", clip);
  _KQQuery_Close(query);

  // A start equal to its stop is refused; the trace has two lines joined by '|', KQQuery.Open
  // first and then the flat function.
  EXPECT_EQ(
      (Failure{kParameter, "Parameter error (start >= stop)", "KQQuery.Open(pool,5,5,why)|_KQQuery_Open(-,5,5,why)"}),
      failureOf([&] { _KQQuery_Open(pool, 5, 5, "why"); }));
}

TEST_F(QueryAPITest, TheRetentionClassesComeThroughTheFlatFunctions) {
  // The context holds the fixture's two classes.
  KQRetentionClassContext* classes = _KQPool_GetRetentionClassContext(pool);
  EXPECT_EQ(2, _KQRetentionClassContext_GetNumClasses(classes));
  std::vector<std::pair<std::string, long>> walked;
  // Each class returned while walking is closed by the caller within the loop.
  for (KQRetentionClass* c = _KQRetentionClassContext_GetFirstClass(classes); c != nullptr;
       c = _KQRetentionClassContext_GetNextClass(classes)) {
    char name[32];
    int length = sizeof name;
    _KQRetentionClass_GetName(c, sizeof name, name, &length, KQ_RETURN_UTF8);
    walked.emplace_back(name, _KQRetentionClass_GetPeriod(c));
    _KQRetentionClass_Close(c);
  }
  EXPECT_EQ((std::vector<std::pair<std::string, long>>{{"short", 60}, {"long", 3600}}), walked);
  // The last class is "long", with 3600.
  KQRetentionClass* last = _KQRetentionClassContext_GetLastClass(classes);
  EXPECT_EQ(3600, _KQRetentionClass_GetPeriod(last));
  _KQRetentionClass_Close(last);
  KQRetentionClass* named = _KQRetentionClassContext_GetNamedClass(classes, "short");
  EXPECT_EQ(60, _KQRetentionClass_GetPeriod(named));
  _KQRetentionClass_Close(named);

  // A null name fails with an empty text and two trace lines, the context's getClass then the flat
  // function.
  EXPECT_EQ((Failure{kParameter, "",
                     "KQRetentionClassContext.getClass(NULL)|_KQRetentionClassContext_GetNamedClass(-,NULL)"}),
            failureOf([&] { _KQRetentionClassContext_GetNamedClass(classes, nullptr); }));
  EXPECT_EQ((Failure{kWrongReference, "Retention class context reference is NULL", ""}),
            failureOf([] { _KQRetentionClassContext_GetNumClasses(nullptr); }));
  // The trace line shows the sizes 8 and 8, with pointers written as "-".
  EXPECT_EQ((Failure{kWrongReference, "Class reference is NULL", "_KQRetentionClass_GetName(-,8,-,8,-)"}),
            failureOf([] {
              char name[8];
              int length = 8;
              _KQRetentionClass_GetName(nullptr, 8, name, &length, KQ_RETURN_UTF8);
            }));
  EXPECT_EQ((Failure{kWrongReference, "Retention class reference is NULL", ""}),
            failureOf([] { _KQRetentionClass_GetPeriod(nullptr); }));
  _KQRetentionClassContext_Close(classes);
}

}  // namespace
