// Query jobs through the exported functions against a test cluster whose
// query answer a rule may hold back on a clock the test moves: the
// permission refused, results as 80-byte XUIDs that name exactly the
// matching XSets, precedence at the job level, the result codes that end a
// job, close and halt while the thread waits for the cluster, and a thread
// the system refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KQAPI_Access.h"
#include "KVL_FieldContainer.h"
#include "KVL_OrvalaQueryJob.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "OsFaults.h"
#include "StKQHandle.h"
#include "ThreadWaits.h"
#include "VIM_API.h"
#include "VIM_HandleRegistry.h"
#include "kq_test_hooks.h"
#include "testcluster/Capabilities.h"
#include "testcluster/Clock.h"
#include "testcluster/QueryAnswers.h"
#include "testcluster/Rule.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

const char kQueryJobProfile[] = "qjob";
const char kQueryJobSecret[] = "Qj0bSecret";
const size_t kQueryXUIDSize = 80;
// How long a rule holds the query's answer on the test's clock.
const std::chrono::milliseconds kHeldQuery{5000};

testcluster::ClusterConfig queryJobClusterConfig(const std::string& capabilities) {
  testcluster::ClusterConfig config;
  config.clusterId = "queryjob";
  config.report.metadataVersion = "1.0";
  config.profiles = {testcluster::Profile{kQueryJobProfile, kQueryJobSecret}};
  config.capabilities = capabilities;
  return config;
}

// The default capability document with "clip-enumeration"/"allowed" set to
// allowed.
std::string capabilitiesAllowingEnumeration(const std::string& allowed) {
  std::string document = testcluster::Capabilities().document();
  const std::string standard = "<clip-enumeration allowed=\"true\"/>";
  const size_t at = document.find(standard);
  EXPECT_NE(std::string::npos, at);
  document.replace(at, standard.size(), "<clip-enumeration allowed=\"" + allowed + "\"/>");
  return document;
}

class QueryJobTest : public ::testing::Test {
protected:
  explicit QueryJobTest(const std::string& allowed = "true")
      : mClock(std::make_shared<testcluster::ManualClock>()),
        mCluster(queryJobClusterConfig(capabilitiesAllowingEnumeration(allowed)), mClock) {}

  void SetUp() override {
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", 0);
    ASSERT_EQ(0, VIM_CreateXSystem(&mXSystem));
    const std::string connection =
        mCluster.connectionString() + "?name=" + kQueryJobProfile + "&secret=" + kQueryJobSecret;
    ASSERT_EQ(0, VIM_XSystem_Connect(mXSystem, connection.c_str()));
  }
  void TearDown() override {
    EXPECT_TRUE(threadsEnd()) << "a query thread outlived its test";
    if (mXSystem != 0) {
      EXPECT_EQ(0, VIM_XSystem_Close(mXSystem));
    }
    KQAPI_Access::KQPool_SetGlobalOption("retrycount", mRetries);
  }

  // Committed and closed: an XSet with the int fields given; its XUID.
  std::string storedXSet(const std::vector<std::pair<std::string, int64_t>>& ints,
                         const std::vector<std::pair<std::string, std::string>>& strings = {}) {
    int64_t xset = 0;
    EXPECT_EQ(0, VIM_XSystem_CreateXSet(mXSystem, "unrestricted", &xset));
    for (const auto& [name, value] : ints) EXPECT_EQ(0, VIM_XSet_CreateInt(xset, name.c_str(), 1, value));
    for (const auto& [name, value] : strings) {
      EXPECT_EQ(0, VIM_XSet_CreateString(xset, name.c_str(), 1, value.c_str()));
    }
    char xuid[kQueryXUIDSize] = {};
    EXPECT_EQ(0, VIM_XSet_Commit(xset, xuid));
    EXPECT_EQ(0, VIM_XSet_Close(xset));
    return std::string(xuid, sizeof xuid);
  }

  // A new XSet that carries command as a query job; the submit's status.
  int submitQuery(const std::string& command, int64_t* xsetOut) {
    EXPECT_EQ(0, VIM_XSystem_CreateXSet(mXSystem, "unrestricted", xsetOut));
    const int64_t xset = *xsetOut;
    EXPECT_EQ(0, VIM_XSet_CreateString(xset, KVL_XSet::kJobCommandField, 0, KVL_XSet::kQueryJobCommand));
    int64_t stream = 0;
    EXPECT_EQ(0, VIM_XSet_CreateXStream(xset, KVL_OrvalaQueryJob::kCommandField, 0,
                                        KVL_OrvalaQueryJob::kCommandMimeType, &stream));
    int64_t written = 0;
    EXPECT_EQ(0, VIM_XStream_Write(stream, command.data(), static_cast<int64_t>(command.size()), &written));
    EXPECT_EQ(0, VIM_XStream_Close(stream));
    return VIM_XSet_SubmitJob(xset);
  }

  static KQPool* poolOf(int64_t xsystem) {
    VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XSystem), xsystem);
    return dynamic_cast<KVL_XSystem&>(*pin.get<VIM_Interface>()).getPool();
  }
  static std::shared_ptr<KVL_OrvalaJob> jobOf(int64_t xset) {
    VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XSet), xset);
    return dynamic_cast<KVL_XSet&>(*pin.get<VIM_Interface>()).getAttachedJob();
  }
  static std::string statusOf(int64_t xset) {
    char text[KVL_OrvalaJob::kTextSize] = {};
    jobOf(xset)->getStatus(&text);
    return text;
  }
  static std::string errorOf(int64_t xset) {
    char text[KVL_OrvalaJob::kTextSize] = {};
    jobOf(xset)->getError(&text);
    return text;
  }
  // Waits while the job is active; false at the hang limit.
  static bool jobEnds(int64_t xset) {
    const std::shared_ptr<KVL_OrvalaJob> job = jobOf(xset);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
    while (job->isActive()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Waits until every query thread has let its job go.
  static bool threadsEnd() {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
    while (KVL_OrvalaQueryJob::runningThreads() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The result stream's XUIDs; each 80 bytes, their number the count field.
  static std::set<std::string> resultsOf(int64_t xset) {
    int64_t stream = 0;
    EXPECT_EQ(0, VIM_XSet_OpenXStream(xset, KVL_OrvalaQueryJob::kResultsField, "readonly", &stream));
    std::string bytes;
    char buffer[1024];
    int64_t count = 0;
    while (VIM_XStream_Read(stream, buffer, sizeof buffer, &count) == 0 && count > 0) {
      bytes.append(buffer, static_cast<size_t>(count));
    }
    EXPECT_EQ(0, VIM_XStream_Close(stream));
    EXPECT_EQ(0u, bytes.size() % kQueryXUIDSize);
    int64_t counted = -1;
    EXPECT_EQ(0, VIM_XSet_GetInt(xset, KVL_OrvalaQueryJob::kResultsCountField, &counted));
    EXPECT_EQ(static_cast<int64_t>(bytes.size() / kQueryXUIDSize), counted);
    std::set<std::string> xuids;
    for (size_t at = 0; at + kQueryXUIDSize <= bytes.size(); at += kQueryXUIDSize) {
      xuids.insert(bytes.substr(at, kQueryXUIDSize));
    }
    EXPECT_EQ(static_cast<size_t>(counted), xuids.size()) << "no XUID twice";
    return xuids;
  }

  // Holds back the next query's answer for kHeldQuery on the test's clock.
  void holdNextQuery() {
    mCluster.addRule(testcluster::Rule::on(testcluster::kMsgQuery, testcluster::kQueryOpcode).delay(kHeldQuery));
  }

  // Waits until the job's thread sleeps in the receive of the held answer,
  // past the opening of its pool query: the cluster holds the request, the
  // thread that sent it (the last to send) has polled or received since,
  // and sleeps. sockets watches the sockets' OS layer from before the
  // submit; nothing else sends meanwhile.
  bool waitForTheHeldFetch(const testsupport::OsFaultScript& sockets) {
    using testsupport::OsCall;
    if (!mClock->waitForWaiters(1, testsupport::kHangLimit)) return false;
    const testsupport::OsFaultScript::LastCall request = sockets.last(OsCall::send);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
    for (;;) {
      const bool waiting = [&] {
        for (OsCall call : {OsCall::poll, OsCall::recv}) {
          const testsupport::OsFaultScript::LastCall receive = sockets.last(call);
          if (receive.sequence > request.sequence && receive.thread == request.thread) return true;
        }
        return false;
      }();
      if (waiting) break;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return testsupport::waitUntilBlocked(request.thread);
  }

  // One XSet stored, then a job selecting every XSet submitted; the job,
  // once its thread sleeps in the fetch the cluster holds, or 0.
  int64_t submitHeldJob(const testsupport::OsFaultScript& sockets) {
    storedXSet({{"f", 1}});
    holdNextQuery();
    int64_t job = 0;
    EXPECT_EQ(0, submitQuery("select \".xset.xuid\"", &job));
    if (job == 0 || !waitForTheHeldFetch(sockets)) return 0;
    return job;
  }

  const int mRetries = KQAPI_Access::KQPool_GetGlobalOption("retrycount");
  std::shared_ptr<testcluster::ManualClock> mClock;
  testcluster::TestCluster mCluster;
  int64_t mXSystem = 0;
};

// ---- the permission ----

class QueryJobRefusedTest : public QueryJobTest, public ::testing::WithParamInterface<const char*> {
protected:
  QueryJobRefusedTest() : QueryJobTest(GetParam()) {}
};

TEST_P(QueryJobRefusedTest, APoolThatDoesNotAllowEnumerationRefusesTheJob) {
  int64_t xset = 0;
  EXPECT_EQ(1039, submitQuery("select \".xset.xuid\"", &xset));
  EXPECT_EQ("NEW", statusOf(xset));
  EXPECT_EQ("xam.job.query::insufficient_permission", errorOf(xset));
  EXPECT_TRUE(jobOf(xset)->hasError());
  EXPECT_EQ(0, KVL_OrvalaQueryJob::runningThreads());
  EXPECT_EQ(0, VIM_XSet_Close(xset));
}

// Only exactly "true" allows.
INSTANTIATE_TEST_SUITE_P(AnythingButTrue, QueryJobRefusedTest, ::testing::Values("false", "TRUE", "yes"));

// ---- the command ----

// A command field that is missing or not "text/plain" ends the job at once
// with 1036 and its text; an empty command is refused by the parser.
TEST_F(QueryJobTest, ACommandThatCannotBeReadCompletesTheJobWithItsError) {
  const struct {
    const char* what;
    const char* mimeType;  // null: no command field
    int status;
    const char* error;  // null: any
  } rows[] = {
      {"no command field", nullptr, 1036, "org.snia.xam.query::unspecified_command"},
      {"another MIME type", "application/octet-stream", 1036, "org.snia.xam.query::unspecified_command"},
      {"an empty command", "text/plain", 1037, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int64_t xset = 0;
    ASSERT_EQ(0, VIM_XSystem_CreateXSet(mXSystem, "unrestricted", &xset));
    EXPECT_EQ(0, VIM_XSet_CreateString(xset, KVL_XSet::kJobCommandField, 0, KVL_XSet::kQueryJobCommand));
    if (row.mimeType != nullptr) {
      int64_t stream = 0;
      EXPECT_EQ(0, VIM_XSet_CreateXStream(xset, KVL_OrvalaQueryJob::kCommandField, 0, row.mimeType, &stream));
      EXPECT_EQ(0, VIM_XStream_Close(stream));
    }
    EXPECT_EQ(row.status, VIM_XSet_SubmitJob(xset));
    EXPECT_EQ("COMPLETE", statusOf(xset));
    EXPECT_TRUE(jobOf(xset)->hasError());
    if (row.error != nullptr) {
      EXPECT_EQ(row.error, errorOf(xset));
    }
    EXPECT_EQ(0, KVL_OrvalaQueryJob::runningThreads());
    EXPECT_EQ(0, VIM_XSet_Close(xset));
  }
}

// ---- results ----

// A handful of XSets; each command finds exactly the expected ones, written
// as 80-byte XUIDs counted by the count field; each opens.
TEST_F(QueryJobTest, AQueryFindsExactlyTheMatchingXSets) {
  const std::vector<std::string> xsets = {
      storedXSet({{"f", 1}}, {{"s", "abc"}}),
      storedXSet({{"f", 2}}, {{"s", "abd"}}),
      storedXSet({{"f", 3}}),
      storedXSet({{"g", 7}}, {{"s", "Abc"}}),
  };
  const struct {
    const char* command;
    std::vector<int> expected;
  } rows[] = {
      {"select \".xset.xuid\"", {0, 1, 2, 3}},
      {"select \".xset.xuid\" where \"f\" = 2", {1}},
      {"select \".xset.xuid\" where \"f\" >= 2", {1, 2}},
      {"select \".xset.xuid\" where \"f\" <> 2", {0, 2}},
      {"select \".xset.xuid\" where \"s\" like 'ab%'", {0, 1}},
      {"select \".xset.xuid\" where \"s\" < 'abd'", {0, 3}},
      {"select \".xset.xuid\" where exists(\"s\") = false", {2}},
      {"select \".xset.xuid\" where not exists(\"g\")", {0, 1, 2}},
      {"select \".xset.xuid\" where \"f\" = 9", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    int64_t job = 0;
    ASSERT_EQ(0, submitQuery(row.command, &job));
    ASSERT_TRUE(jobEnds(job));
    EXPECT_EQ("COMPLETE", statusOf(job));
    EXPECT_FALSE(jobOf(job)->hasError()) << errorOf(job);
    std::set<std::string> expected;
    for (int index : row.expected) expected.insert(xsets[static_cast<size_t>(index)]);
    const std::set<std::string> found = resultsOf(job);
    EXPECT_EQ(expected, found);
    for (const std::string& xuid : found) {
      int64_t opened = 0;
      EXPECT_EQ(0, VIM_XSystem_OpenXSet(mXSystem, xuid.data(), "readonly", &opened));
      EXPECT_EQ(0, VIM_XSet_Close(opened));
    }
    unsigned char readOnly = 1;
    EXPECT_EQ(0, VIM_XSet_GetFieldReadOnly(job, KVL_OrvalaQueryJob::kCommandField, &readOnly));
    EXPECT_EQ(0, readOnly) << "writable again once the job ended";
    EXPECT_EQ(0, VIM_XSet_Close(job));
  }
}

// Eight XSets carry every assignment of a, b and c (1 true, 0 false); each
// command finds those its precedence makes true: NOT before AND before OR,
// parentheses as written.
TEST_F(QueryJobTest, ConditionsCombineByPrecedenceAndParentheses) {
  std::vector<std::string> xsets;
  for (int bits = 0; bits < 8; ++bits) {
    xsets.push_back(storedXSet({{"a", (bits >> 2) & 1}, {"b", (bits >> 1) & 1}, {"c", bits & 1}}));
  }
  const struct {
    const char* where;
    bool (*holds)(bool a, bool b, bool c);
  } rows[] = {
      {"( \"a\" = 1 or \"b\" = 1 ) and \"c\" = 1", [](bool a, bool b, bool c) { return (a || b) && c; }},
      {"\"a\" = 1 or \"b\" = 1 and \"c\" = 1", [](bool a, bool b, bool c) { return a || (b && c); }},
      {"\"a\" = 1 or ( \"b\" = 1 and \"c\" = 1 )", [](bool a, bool b, bool c) { return a || (b && c); }},
      {"not ( \"a\" = 1 or \"b\" = 1 ) and \"c\" = 1", [](bool a, bool b, bool c) { return !(a || b) && c; }},
      {"not \"a\" = 1 and not \"c\" = 1", [](bool a, bool, bool c) { return !a && !c; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    int64_t job = 0;
    ASSERT_EQ(0, submitQuery(std::string("select \".xset.xuid\" where ") + row.where, &job));
    ASSERT_TRUE(jobEnds(job));
    std::set<std::string> expected;
    for (int bits = 0; bits < 8; ++bits) {
      if (row.holds((bits >> 2) & 1, (bits >> 1) & 1, bits & 1)) expected.insert(xsets[static_cast<size_t>(bits)]);
    }
    EXPECT_EQ(expected, resultsOf(job));
    EXPECT_EQ(0, VIM_XSet_Close(job));
  }
}

// Plain clips written by core calls are decided from the fields the
// cluster returns with each result; a value longer than a string field
// holds is skipped and counted, never cut.
TEST_F(QueryJobTest, LegacyClipsAreMatchedFromTheReturnedFields) {
  const auto plainClip = [&](const char* dept) {
    StKQClip clip(KQAPI_Access::KQClip_Create(poolOf(mXSystem), "legacy report"));
    KQAPI_Access::KQClip_SetDescriptionAttribute(clip.get(), "dept", dept);
    char id[KVL_XSet::kClipIDSize] = {};
    KQAPI_Access::KQClip_Write(clip.get(), id, 0);
    char xuid[KVL_XUID::kXUIDSize];
    KVL_XUID(id, true).getXUID(xuid);
    return std::string(xuid, sizeof xuid);
  };
  const std::string sales = plainClip("sales");
  plainClip("hr");
  plainClip(std::string(600, 's').c_str());
  storedXSet({{"f", 1}});

  int64_t job = 0;
  ASSERT_EQ(0, submitQuery("select \".xset.xuid\" where \"kvlorvala.meta.custom.dept\" like 's%'", &job));
  ASSERT_TRUE(jobEnds(job));
  EXPECT_EQ("COMPLETE", statusOf(job));
  EXPECT_EQ(std::set<std::string>{sales}, resultsOf(job));
  EXPECT_EQ(1, std::dynamic_pointer_cast<KVL_OrvalaQueryJob>(jobOf(job))->getSkippedResultCount());
  EXPECT_EQ(0, VIM_XSet_Close(job));

  ASSERT_EQ(
      0,
      submitQuery("select \".xset.xuid\" where \".vnd.kvlorvala.meta.standard.binding.name\" = 'legacy report'", &job));
  ASSERT_TRUE(jobEnds(job));
  EXPECT_EQ(3u, resultsOf(job).size()) << "every plain clip, no XSet";
  EXPECT_EQ(0, VIM_XSet_Close(job));
}

// A residency range that ends before it starts finds nothing, without
// asking the cluster (which would close the connection here).
TEST_F(QueryJobTest, AnEmptyTimeRangeFindsNothingWithoutAQuery) {
  storedXSet({{"f", 1}});
  mCluster.addRule(testcluster::Rule::on(testcluster::kMsgQuery, testcluster::kQueryOpcode).always().close());
  int64_t job = 0;
  ASSERT_EQ(0, submitQuery("select \".xset.xuid\" where \".xset.time.residency\" >= date('2009-01-01T00:00:00') "
                           "and \".xset.time.residency\" < date('2008-01-01T00:00:00')",
                           &job));
  ASSERT_TRUE(jobEnds(job));
  EXPECT_EQ("COMPLETE", statusOf(job));
  EXPECT_FALSE(jobOf(job)->hasError()) << errorOf(job);
  EXPECT_EQ(std::set<std::string>{}, resultsOf(job));
  EXPECT_EQ(0, VIM_XSet_Close(job));
}

// ---- result codes ----

// Codes the cluster sends among the results: the tenth incomplete of the
// job ends it (nine do not), as do one complete, abort or unknown code.
TEST_F(QueryJobTest, ResultCodesThatEndTheJob) {
  const std::string xuid = storedXSet({{"f", 1}});
  using testcluster::QueryCode;
  std::vector<QueryCode> aroundTheResult(5, {0, testcluster::kQueryResultIncomplete});
  aroundTheResult.insert(aroundTheResult.end(), 5, {1, testcluster::kQueryResultIncomplete});
  const struct {
    const char* what;
    std::vector<QueryCode> codes;
    const char* error;  // null: none
    bool resultWritten;
  } rows[] = {
      {"nine incomplete", std::vector<QueryCode>(9, {0, testcluster::kQueryResultIncomplete}), nullptr, true},
      {"ten incomplete", std::vector<QueryCode>(10, {0, testcluster::kQueryResultIncomplete}),
       "KQ_QUERY_RESULT_CODE_INCOMPLETE", false},
      {"ten incomplete around a result", aroundTheResult, "KQ_QUERY_RESULT_CODE_INCOMPLETE", true},
      {"complete", {{0, testcluster::kQueryResultComplete}}, "KQ_QUERY_RESULT_CODE_COMPLETE", false},
      {"abort", {{0, testcluster::kQueryResultAbort}}, "KQ_QUERY_RESULT_CODE_ABORT", false},
      {"unknown", {{0, 77}}, "KQ_QUERY_RESULT_CODE_ERROR", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    mCluster.addRule(testcluster::Rule::on(testcluster::kMsgQuery, testcluster::kQueryOpcode)
                         .answer(testcluster::answerQueryWithCodes(mCluster.engine(), row.codes)));
    int64_t job = 0;
    ASSERT_EQ(0, submitQuery("select \".xset.xuid\"", &job));
    ASSERT_TRUE(jobEnds(job));
    EXPECT_EQ("COMPLETE", statusOf(job));
    EXPECT_EQ(row.error != nullptr, jobOf(job)->hasError());
    EXPECT_EQ(row.error != nullptr ? row.error : "", errorOf(job));
    const std::set<std::string> expected = row.resultWritten ? std::set<std::string>{xuid} : std::set<std::string>{};
    EXPECT_EQ(expected, resultsOf(job));
    EXPECT_EQ(0, VIM_XSet_Close(job));
  }
}

// A clip result whose id the core could not read is skipped and counted;
// the results after it are still written.
TEST_F(QueryJobTest, AResultWithoutAClipIDIsSkippedAndTheQueryGoesOn) {
  const std::set<std::string> xuids = {storedXSet({{"f", 1}}), storedXSet({{"f", 2}})};
  mCluster.addRule(testcluster::Rule::on(testcluster::kMsgQuery, testcluster::kQueryOpcode)
                       .answer(testcluster::answerQueryWithCodes(mCluster.engine(), {{0, testcluster::kQueryResultClip}})));
  int64_t job = 0;
  ASSERT_EQ(0, submitQuery("select \".xset.xuid\"", &job));
  ASSERT_TRUE(jobEnds(job));
  EXPECT_EQ("COMPLETE", statusOf(job));
  EXPECT_FALSE(jobOf(job)->hasError()) << errorOf(job);
  EXPECT_EQ(xuids, resultsOf(job));
  EXPECT_EQ(1, std::dynamic_pointer_cast<KVL_OrvalaQueryJob>(jobOf(job))->getSkippedResultCount());
  EXPECT_EQ(0, VIM_XSet_Close(job));
}

// ---- halt and close ----

// A halt waits for the fetch the cluster holds, then the job is "HALTED",
// wrote nothing and keeps its command fields read-only.
TEST_F(QueryJobTest, AHaltWaitsForTheHeldFetchAndLeavesTheJobHalted) {
  testsupport::OsFaultScript sockets;
  testsupport::StOsFaults watching(KQUtils_setOsTestHooks, sockets);
  const int64_t job = submitHeldJob(sockets);
  ASSERT_NE(0, job);
  EXPECT_EQ("RUNNING", statusOf(job));
  // The job's computed fields answer while its thread waits for the cluster.
  char text[KVL_OrvalaJob::kTextSize] = {};
  EXPECT_EQ(0, VIM_XSet_GetString(job, ".xam.job.status", text));
  EXPECT_STREQ("RUNNING", text);
  EXPECT_EQ(0, VIM_XSet_GetString(job, "xam.job.query.level", text));
  EXPECT_STREQ("org.snia.xam.job.query.level.1", text);

  std::atomic<int> halted{-1};
  std::atomic<pid_t> halter{0};
  std::thread halting([&] {
    halter = testsupport::currentThreadId();
    halted = VIM_XSet_HaltJob(job);
  });
  while (halter.load() == 0) std::this_thread::yield();
  // Blocked only in the join: the halt flag is set before it.
  EXPECT_TRUE(testsupport::waitUntilBlocked(halter.load()));
  EXPECT_EQ(-1, halted.load()) << "the fetch is still held";
  mClock->advance(kHeldQuery);
  halting.join();
  EXPECT_EQ(0, halted.load());
  EXPECT_EQ("HALTED", statusOf(job));
  EXPECT_EQ(0, VIM_XSet_GetString(job, ".xam.job.status", text));
  EXPECT_STREQ("HALTED", text);
  EXPECT_EQ(std::set<std::string>{}, resultsOf(job));
  for (const char* field : {KVL_XSet::kJobCommandField, KVL_OrvalaQueryJob::kCommandField}) {
    unsigned char readOnly = 0;
    EXPECT_EQ(0, VIM_XSet_GetFieldReadOnly(job, field, &readOnly));
    EXPECT_EQ(1, readOnly) << field;
  }
  EXPECT_EQ(0, VIM_XSet_Close(job));
}

// The XSet and its XSystem close while the cluster holds the fetch: both
// return at once; the thread ends once the answer comes, without touching
// the XSet.
TEST_F(QueryJobTest, CloseDuringAHeldFetchReturnsAtOnce) {
  testsupport::OsFaultScript sockets;
  testsupport::StOsFaults watching(KQUtils_setOsTestHooks, sockets);
  const int64_t job = submitHeldJob(sockets);
  ASSERT_NE(0, job);

  const int64_t xsystem = mXSystem;
  const auto closed = std::make_shared<std::atomic<int>>(-1);
  ASSERT_TRUE(testsupport::finishesWithin(testsupport::kHangLimit, [job, xsystem, closed] {
    if (VIM_XSet_Close(job) == 0) closed->store(VIM_XSystem_Close(xsystem));
  })) << "the job's thread holds the close back";
  EXPECT_EQ(0, closed->load());
  mXSystem = 0;
  EXPECT_EQ(1, KVL_OrvalaQueryJob::runningThreads()) << "still waiting for the cluster";
  mClock->advance(kHeldQuery);
  EXPECT_TRUE(threadsEnd());
}

// Closes race the running job's results: each close succeeds, whatever the
// thread is doing, and the thread ends.
TEST_F(QueryJobTest, CloseWhileTheJobRunsSucceeds) {
  for (int i = 0; i < 3; ++i) storedXSet({{"f", i}});
  for (int round = 0; round < 20; ++round) {
    int64_t job = 0;
    ASSERT_EQ(0, submitQuery("select \".xset.xuid\" where \"f\" >= 0", &job));
    ASSERT_EQ(0, VIM_XSet_Close(job));
  }
  EXPECT_TRUE(threadsEnd());
}

// A job whose query failed is replaced by a new submission: the old job's
// thread, done once its job reads complete, never makes the command fields
// writable under the new job nor reaches the XSet once it is closed.
TEST_F(QueryJobTest, AFailedJobIsReplacedWithoutItsThreadReachingTheXSet) {
  storedXSet({{"f", 1}});
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    mCluster.addRule(testcluster::Rule::on(testcluster::kMsgQuery, testcluster::kQueryOpcode).close());
    int64_t job = 0;
    ASSERT_EQ(0, submitQuery("select \".xset.xuid\"", &job));
    ASSERT_TRUE(jobEnds(job));
    EXPECT_TRUE(jobOf(job)->hasError()) << "the cluster closed the connection";

    holdNextQuery();
    ASSERT_EQ(0, VIM_XSet_SubmitJob(job));
    // The new job's thread made the fields read-only before it asked.
    ASSERT_TRUE(mClock->waitForWaiters(1, testsupport::kHangLimit));
    for (const char* field : {KVL_XSet::kJobCommandField, KVL_OrvalaQueryJob::kCommandField}) {
      unsigned char readOnly = 0;
      EXPECT_EQ(0, VIM_XSet_GetFieldReadOnly(job, field, &readOnly));
      EXPECT_EQ(1, readOnly) << field;
    }
    EXPECT_EQ(0, VIM_XSet_Close(job));
    mClock->advance(kHeldQuery);
    ASSERT_TRUE(threadsEnd());
  }
}

// ---- faults and bounds ----

// The system refuses the thread: the submit fails, the job is complete with
// an error, and nothing stays counted on the XSystem.
TEST_F(QueryJobTest, AThreadTheSystemRefusesFailsTheSubmit) {
  int64_t job = 0;
  testsupport::OsFaultScript script;
  script.from(testsupport::OsCall::thread, 0, testsupport::OsFault::fail(EAGAIN));
  {
    testsupport::StOsFaults faults(kq_test_setHooks, script);
    EXPECT_EQ(1002, submitQuery("select \".xset.xuid\"", &job));
  }
  EXPECT_EQ(1u, script.faulted(testsupport::OsCall::thread));
  EXPECT_EQ("COMPLETE", statusOf(job));
  EXPECT_NE("", errorOf(job));
  EXPECT_FALSE(jobOf(job)->isActive());
  EXPECT_EQ(0, KVL_OrvalaQueryJob::runningThreads());
  {
    VIM_HandlePin pin(VIM_HandleRegistry::of(VIM_HandleFamily::XSystem), mXSystem);
    EXPECT_EQ(0,
              dynamic_cast<KVL_FieldContainer&>(*pin.get<VIM_Interface>()).getIndirection()->getXAsyncInstanceCount());
  }
  EXPECT_EQ(0, VIM_XSet_Close(job));
}

// The clip kind by the XUID's rule, bounded by the id's length: the type
// digit at character 38 only in ids long enough to have one.
TEST(KVL_OrvalaQueryJob, TheClipKindOfAResultFollowsTheXUIDRule) {
  using Kind = KVL_OrvalaQueryJob::ResultKind;
  // 'e' at character 13 names a clip.
  const std::string base = "ABCDEFGHIJKLMeOPQRSTUVABCDE";  // 27 characters
  const auto withDigit = [&](size_t length, char digit) {
    std::string id = base + std::string(length - base.size(), 'G');
    if (length > 38) id[38] = digit;
    return id;
  };
  const struct {
    std::string id;
    Kind kind;
  } rows[] = {
      {base, Kind::kPlainClip},
      {withDigit(38, '1'), Kind::kPlainClip},
      {withDigit(39, '1'), Kind::kBindingClip},
      {withDigit(39, '0'), Kind::kPlainClip},
      {withDigit(39, '2'), Kind::kSkipped},
      {withDigit(39, '3'), Kind::kSkipped},
      {withDigit(52, 'G'), Kind::kPlainClip},
      {withDigit(64, '1'), Kind::kBindingClip},
      {withDigit(65, '1'), Kind::kSkipped},
      {withDigit(255, '1'), Kind::kSkipped},
      {"ABCDEFGHIJKLMfOPQRSTUVABCDE", Kind::kSkipped},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(row.kind, KVL_OrvalaQueryJob::classifyClipID(row.id.c_str()));
  }
}

}  // namespace
