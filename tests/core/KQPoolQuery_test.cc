// Query expressions, the choice of the result a fetch hands out, and pool
// queries and time-range queries over test clusters on loopback: results of
// two clusters merged in time order, deleted clips, fields read from the
// result document, the end code kept, a cluster that fails in the middle,
// a cluster that keeps answering, and a pool that refuses to close while a
// query is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "CloudTestSupport.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQPoolQuery.h"
#include "KQQuery.h"
#include "KQQueryResult.h"
#include "QueryCursors.h"
#include "QueryExpression.h"
#include "QueryTestSupport.h"
#include "testcluster/ClusterSet.h"
#include "testcluster/QueryAnswers.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

using clustertest::messageOf;
using clustertest::traceOf;
using querytest::clipNamed;
using querytest::indexClip;
using querytest::kFetchTimeout;
using testcluster::ClusterSet;
using testcluster::kMsgQuery;
using testcluster::kQueryOpcode;
using testcluster::Reply;
using testcluster::Rule;
using testcluster::WirePacket;

const char kDeletionLogging[] = "<capabilities><deletionlogging supported=\"true\"/></capabilities>";
// Fetches one test makes at most.
const int kMaxFetches = 50;

// ---- Query expression ------------------------------------------------------------------

TEST(QueryExpression, SettersRefuseValuesOutOfRangeAndKeepTheOldOnes) {
  // A fresh expression starts at start 0, end -1 and type 1; the checks after the loop compare
  // against these same values to prove that a refused setter leaves them untouched.
  QueryExpression expression;
  EXPECT_EQ(0, expression.GetStartTime());
  EXPECT_EQ(-1, expression.GetEndTime());
  EXPECT_EQ(1, expression.GetType());
  // Each case pairs a label with one setter call that must throw KQParameterException; the label
  // goes into every failure message so the case that went wrong is named.
  struct Case {
    const char* what;
    std::function<void()> set;
  } refused[] = {
      {"start -1", [&] { expression.SetStartTime(-1); }}, {"end -2", [&] { expression.SetEndTime(-2); }},
      {"type 0", [&] { expression.SetClipType(0); }},     {"type 4", [&] { expression.SetClipType(4); }},
      {"type -1", [&] { expression.SetClipType(-1); }},
  };
  // A call that does not throw reaches ADD_FAILURE and the loop carries on, so one bad case does
  // not hide the others.
  for (const Case& c : refused) {
    try {
      c.set();
      ADD_FAILURE() << c.what;
    } catch (KQParameterException& e) {
      EXPECT_EQ("Parameter error (not valid)", messageOf(e)) << c.what;
    }
  }
  EXPECT_EQ(0, expression.GetStartTime());
  EXPECT_EQ(-1, expression.GetEndTime());
  EXPECT_EQ(1, expression.GetType());
  // End -1 is accepted as the open end, and type 3 is accepted where 0, 4 and -1 were refused, so
  // the values tried here are all taken.
  expression.SetStartTime(5);
  expression.SetEndTime(-1);
  expression.SetClipType(3);
  EXPECT_EQ(5, expression.GetStartTime());
  EXPECT_EQ(3, expression.GetType());
}

TEST(QueryExpression, FieldsAreSelectedOnceWhateverTheirCaseAndMoveDownWhenOneGoes) {
  QueryExpression expression;
  // SelectField returns a position counted from one: Owner gets 1, size 2, color 3.
  EXPECT_EQ(1, expression.SelectField(KQStringBuffer("Owner")));
  EXPECT_EQ(2, expression.SelectField(KQStringBuffer("size")));
  EXPECT_EQ(3, expression.SelectField(KQStringBuffer("color")));
  // Names are compared without regard to case, so OWNER adds nothing and the call returns the
  // position Owner already has.
  EXPECT_EQ(1, expression.SelectField(KQStringBuffer("OWNER"))) << "the existing position, plus one";
  EXPECT_EQ(3, expression.GetNumberOfSelectedFields());
  // GetFieldIndex counts from zero where SelectField's return counts from one: size, selected
  // second, gives 1.
  EXPECT_EQ(1, expression.GetFieldIndex(KQStringBuffer("SIZE")));
  // Removing owner moves size to index 0 and color to index 1; removing a name never selected
  // neither throws nor changes the list.
  expression.DeselectField(KQStringBuffer("owner"));
  expression.DeselectField(KQStringBuffer("absent"));
  KQStringBuffer name("unchanged");
  EXPECT_TRUE(expression.GetField(0, name));
  EXPECT_STREQ("size", name.toStringConst());
  EXPECT_TRUE(expression.GetField(1, name));
  EXPECT_STREQ("color", name.toStringConst());
  // The buffer is reset so the two refused GetField calls below can be seen to leave it as it was.
  name.strcpy("unchanged");
  // With two fields left, index 2 is past the end and -1 is below zero; both return false without
  // writing the buffer.
  EXPECT_FALSE(expression.GetField(2, name));
  EXPECT_FALSE(expression.GetField(-1, name));
  EXPECT_STREQ("unchanged", name.toStringConst());
}

// ---- The choice of a fetch -------------------------------------------------------------

TEST(QueryResultChoice, AbortAndNoResultComeFirstThenTheEarliestTimestamp) {
  using querycursors::chooseResult;
  using querycursors::Pending;
  // Each case gives two pending slots, each written as present flag, code and timestamp, plus the
  // rule for a clash, the index chooseResult must return and which slots it must mark for refresh;
  // the case labels name what the codes stand for. For example, "earliest" has two present slots
  // with code 0 and times 200 and 100, so slot 1 is chosen, while at a tie of 100 slot 0 wins.
  struct Case {
    const char* what;
    std::vector<Pending> pending;
    querycursors::ChoiceRule rule;
    int chosen;
    std::vector<bool> refresh;
  } cases[] = {
      {"earliest", {{true, 0, 200}, {true, 0, 100}}, querycursors::kLaterChoiceWins, 1, {false, false}},
      {"tie: the first", {{true, 0, 100}, {true, 2, 100}}, querycursors::kLaterChoiceWins, 0, {false, false}},
      {"ended one passed over", {{true, 3, 0}, {true, 0, 500}}, querycursors::kLaterChoiceWins, 1, {false, false}},
      {"all ended: the last", {{true, 3, 0}, {true, 3, 0}}, querycursors::kLaterChoiceWins, 1, {false, false}},
      {"no result first", {{true, 0, 1}, {true, 99, 0}}, querycursors::kLaterChoiceWins, 1, {false, true}},
      {"later no result wins", {{true, 99, 0}, {true, 99, 0}}, querycursors::kLaterChoiceWins, 1, {true, true}},
      {"abort ends the scan", {{true, 4, 0}, {true, 99, 0}}, querycursors::kLaterChoiceWins, 0, {false, false}},
      {"abort after no result", {{true, 99, 0}, {true, 4, 0}}, querycursors::kLaterChoiceWins, 1, {true, false}},
      {"no result before abort",
       {{true, 99, 0}, {true, 4, 0}},
       querycursors::kNoResultBeforeAbortWins,
       0,
       {true, false}},
      {"missing slot passed over", {{false, 0, 0}, {true, 0, 7}}, querycursors::kLaterChoiceWins, 1, {false, false}},
  };
  // The refresh flags start false for every case so only marks made by this call are compared; the
  // count 2 matches the two slots each case holds.
  for (const Case& c : cases) {
    bool refresh[2] = {false, false};
    EXPECT_EQ(c.chosen, chooseResult(c.pending.data(), 2, refresh, c.rule)) << c.what;
    EXPECT_EQ(c.refresh, (std::vector<bool>{refresh[0], refresh[1]})) << c.what;
  }
}

// ---- Queries over test clusters ----------------------------------------------------------

// Results with the timestamps next, next + 1, ... and never an end. The
// producer holds its own state: the cluster may still ask for more after
// the test has finished with it.
Reply endlessResults(long next) {
  using testcluster::intField;
  // One clip result packet carrying timestamp next, built from the same field constants the test
  // cluster's wire format uses.
  const WirePacket result{intField(testcluster::kFieldMessageId, kMsgQuery),
                          intField(testcluster::kFieldQueryOpcode, testcluster::kQueryResultOpcode),
                          intField(testcluster::kFieldQueryResultCode, testcluster::kQueryResultClip),
                          testcluster::longField(testcluster::kFieldQueryTimestamp, next)};
  // The next packet is built only when the cluster asks for more, so the chain never ends yet
  // holds one step at a time; the lambda captures next by value and so needs nothing from the test
  // that started it.
  return Reply::packet(result).then(Reply::more([next] { return endlessResults(next + 1); }));
}

// Two clusters of one node, whose query answers read `pageSize` clips of
// their index at a time.
std::vector<testcluster::ClusterConfig> twoClusters(size_t pageSize = testcluster::kDefaultQueryPageSize) {
  // Only the page size is set; every other setting of both configs keeps its default.
  std::vector<testcluster::ClusterConfig> configs(2);
  for (testcluster::ClusterConfig& config : configs) config.queryPageSize = pageSize;
  return configs;
}

// Fixture holding a set of test clusters and a pool whose cloud lists node 0 of each, with
// replication as the multicluster strategy unless a test picks another.
class PoolQueryTest : public clustertest::CloudSettingsTest {
protected:
  explicit PoolQueryTest(std::vector<testcluster::ClusterConfig> configs = twoClusters())
      : set(std::move(configs)), pool(new KQPool(0)) {
    for (size_t i = 0; i < set.size(); ++i) {
      // Deletion logging is advertised on every cluster, so opening a deleted-clip query is not
      // refused unless a test swaps the capabilities.
      set.cluster(i).engine().setCapabilities(kDeletionLogging);
    }
    // The cloud is given to the pool and the fixture keeps no pointer of its own to it.
    ClusterCloud* cloud = new ClusterCloud(nullptr, 0, pool, 0);
    pool->SetClusterCloud(cloud);
    for (size_t i = 0; i < set.size(); ++i) {
      add(*cloud, set.cluster(i).node(0).address());
    }
    // The strategy is set through a static call, so it outlives the test; each fixture constructor
    // sets replication again before the next test body runs.
    ClusterCloud::SetMulticlusterQueryStrategy(ClusterCloud::kReplicationStrategy);
  }
  // Close throws while a query is still open, as APoolWithAnOpenQueryRefusesToClose shows, so
  // every test closes its queries before this runs.
  ~PoolQueryTest() override { pool->Close(1); }

  // A copy of one result's fields, so the result object can be freed straight after the fetch.
  struct Fetched {
    int code;
    std::string clip;
    long timestamp;
    int type;
  };
  static Fetched fetch(KQPoolQuery* query) {
    // The result returned by FetchResult is deleted by this unique_ptr when fetch returns, after
    // its fields are copied.
    std::unique_ptr<KQQueryResult> result(query->FetchResult(kFetchTimeout));
    return {result->GetResultCode(), result->GetClipID().toString(), result->GetTimestamp(), result->GetType()};
  }
  // The clips handed out before the end code, with their times.
  static std::vector<std::pair<std::string, long>> untilEnd(KQPoolQuery* query) {
    std::vector<std::pair<std::string, long>> out;
    // kMaxFetches bounds the loop so a query that never ends fails the test instead of hanging it.
    for (int i = 0; i < kMaxFetches; ++i) {
      const Fetched result = fetch(query);
      // The end code itself is not added to the list.
      if (result.code == querycursors::kEnd) return out;
      out.emplace_back(result.clip, result.timestamp);
    }
    ADD_FAILURE() << "no end";
    return out;
  }

  ClusterSet set;
  KQPool* pool;
};

TEST_F(PoolQueryTest, ResultsOfTwoClustersComeOutMergedInTimeOrderThenTheEndForEver) {
  // Cluster 0 holds times 300 and 100; cluster 1 holds 200, 400, a second clip at 100 and one at
  // 5000.
  indexClip(set.cluster(0), "a300", 300);
  indexClip(set.cluster(0), "a100", 100);
  indexClip(set.cluster(1), "b200", 200);
  indexClip(set.cluster(1), "b400", 400);
  indexClip(set.cluster(1), "tie100", 100);
  indexClip(set.cluster(1), "late", 5000);
  // The range 50 to 1000 leaves out "late" at 5000; at the shared time 100 the expected list puts
  // a100 from cluster 0 ahead of tie100 from cluster 1.
  QueryExpression expression(50, 1000, QueryExpression::kExistingClips);
  KQPoolQuery* query = KQPoolQuery::Open(pool, &expression);
  EXPECT_EQ(pool, query->GetPool());
  const std::vector<std::pair<std::string, long>> expected = {{clipNamed("a100"), 100},
                                                              {clipNamed("tie100"), 100},
                                                              {clipNamed("b200"), 200},
                                                              {clipNamed("a300"), 300},
                                                              {clipNamed("b400"), 400}};
  EXPECT_EQ(expected, untilEnd(query));
  // Over: no cluster is asked again, yet the end comes every time.
  const size_t received = set.cluster(0).received().size() + set.cluster(1).received().size();
  EXPECT_EQ(querytest::kEnd, fetch(query).code);
  // A repeated end carries an empty clip id and timestamp 0.
  const Fetched again = fetch(query);
  EXPECT_EQ(querytest::kEnd, again.code);
  EXPECT_EQ("", again.clip);
  EXPECT_EQ(0, again.timestamp);
  EXPECT_EQ(received, set.cluster(0).received().size() + set.cluster(1).received().size());
  query->Close(1);
}

// Clusters that answer a page of their index at a time: a pool query and
// a time-range query longer than three pages of each hand out every clip
// once, in time order, then the end.
class PagedPoolQueryTest : public PoolQueryTest {
protected:
  static constexpr size_t kPage = 4;
  // Three pages of 4 plus one gives 13; the loop below indexes twice this many clips in all.
  static constexpr int kClipsPerCluster = 3 * kPage + 1;
  PagedPoolQueryTest() : PoolQueryTest(twoClusters(kPage)) {}
};

TEST_F(PagedPoolQueryTest, AQueryOverThreePagesAndABitHandsOutEveryClipOnceInOrder) {
  // Cluster 0 at even times, cluster 1 at odd ones, two clips of each time.
  std::vector<std::pair<std::string, long>> expected;
  // With i from 0 to 25, time = 100 + i / 2 runs from 100 to 112 with two clips at each time; the
  // time's parity picks the cluster, so i = 3 gives time 101 and cluster 1.
  for (int i = 0; i < 2 * kClipsPerCluster; ++i) {
    const long time = 100 + i / 2;
    const std::string name = "clip" + std::to_string(i);
    indexClip(set.cluster(static_cast<size_t>(time % 2)), name, time);
    expected.emplace_back(clipNamed(name), time);
  }
  // The expected list is ordered by time and, within one time, by clip id string.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  // Start 0 with end -1 covers every indexed clip.
  QueryExpression expression(0, -1, QueryExpression::kExistingClips);
  KQPoolQuery* poolQuery = KQPoolQuery::Open(pool, &expression);
  EXPECT_EQ(expected, untilEnd(poolQuery));
  poolQuery->Close(1);

  // The time-range query over the same clusters must give exactly the same list as the pool query.
  KQStringBuffer text("paged");
  KQQuery* query = KQQuery::Open(pool, 0, -1, &text);
  std::vector<std::pair<std::string, long>> results;
  for (int i = 0; i < kMaxFetches; ++i) {
    KQClipGuid clip;
    long timestamp = -1;
    // This FetchResult returns the code and fills the clip and timestamp through its arguments.
    if (query->FetchResult(clip, timestamp, kFetchTimeout) == querytest::kEnd) break;
    results.emplace_back(clip.toString(), timestamp);
  }
  EXPECT_EQ(expected, results);
  query->Close(1);
}

TEST_F(PoolQueryTest, ADeletedClipQueryFindsDeletedClipsWithTheirTypeAndFieldsFromTheDocument) {
  // Only "kept" has no third value; the expected orders put "gone too" (120) before "gone" (150)
  // although its second value, 60, is above 50, so these clips are ordered by the third value.
  indexClip(set.cluster(0), "kept", 100, std::nullopt, {{"owner", "ann"}});
  indexClip(set.cluster(0), "gone", 50, 150, {{"owner", "bob"}});
  indexClip(set.cluster(1), "gone too", 60, 120);
  // Each case gives the clip type asked for, fields to select, and the clips, types and owners
  // expected, with "-" where no owner is read.
  struct Case {
    int type;
    std::vector<const char*> fields;
    std::vector<std::string> clips;
    std::vector<int> types;
    std::vector<std::string> owners;
  } cases[] = {
      {QueryExpression::kDeletedClips, {}, {clipNamed("gone too"), clipNamed("gone")}, {2, 2}, {"-", "-"}},
      {QueryExpression::kAllClips,
       {"owner"},
       {clipNamed("kept"), clipNamed("gone too"), clipNamed("gone")},
       {1, 2, 2},
       {"ann", "-", "bob"}},
      {QueryExpression::kExistingClips, {}, {clipNamed("kept")}, {1}, {"-"}},
  };
  for (const Case& c : cases) {
    QueryExpression expression(0, -1, c.type);
    // Only the all-clips case selects owner; there bob is read back from the deleted clip "gone"
    // while "gone too", indexed without fields, keeps "-".
    for (const char* field : c.fields) expression.SelectField(KQStringBuffer(field));
    KQPoolQuery* query = KQPoolQuery::Open(pool, &expression);
    std::vector<std::string> clips;
    std::vector<int> types;
    std::vector<std::string> owners;
    for (int i = 0; i < kMaxFetches; ++i) {
      std::unique_ptr<KQQueryResult> result(query->FetchResult(kFetchTimeout));
      if (result->GetResultCode() == querytest::kEnd) break;
      clips.push_back(result->GetClipID().toString());
      types.push_back(result->GetType());
      // The field is asked for in upper case though it was selected as owner; the "-" preset stays
      // when the result holds no such field.
      KQStringBuffer name("OWNER");
      KQStringBuffer owner("-");
      result->GetField(name, owner);
      owners.push_back(owner.toStringConst());
    }
    EXPECT_EQ(c.clips, clips) << c.type;
    EXPECT_EQ(c.types, types) << c.type;
    EXPECT_EQ(c.owners, owners) << c.type;
    query->Close(1);
  }
}

TEST_F(PoolQueryTest, OpenRefusesWhatCannotBeAsked) {
  // Each case sets the capabilities of both clusters, then expects Open to throw with this code
  // and message.
  struct Case {
    const char* what;
    long start;
    long end;
    int type;
    std::string capabilities;
    int code;
    std::string message;
  } cases[] = {
      {"start at end", 5, 5, 1, kDeletionLogging, KQParameterException(0).getErrorCode(),
       "Parameter error (start >= stop)"},
      {"deleted clips not logged", 0, -1, 2, "<capabilities/>", KQNotSupportedException(0).getErrorCode(), ""},
  };
  for (const Case& c : cases) {
    // The last case leaves both clusters without deletion logging; the opens after the loop ask
    // for type 1 and are not affected.
    for (size_t i = 0; i < set.size(); ++i) set.cluster(i).engine().setCapabilities(c.capabilities);
    QueryExpression expression(c.start, c.end, c.type);
    try {
      KQPoolQuery::Open(pool, &expression)->Close(1);
      ADD_FAILURE() << c.what;
    } catch (KQException& e) {
      EXPECT_EQ(c.code, e.getErrorCode()) << c.what;
      EXPECT_EQ(c.message, messageOf(e)) << c.what;
      // The exception's trace names the call that raised it.
      EXPECT_NE(std::string::npos, traceOf(e).find("KQPoolQuery::Open(pool,query)")) << c.what;
    }
  }
  EXPECT_THROW(KQPoolQuery::Open(pool, nullptr), KQParameterException);
  // Start 5 with the open end -1 is accepted, unlike start 5 with end 5.
  QueryExpression openEnded(5, -1, 1);
  KQPoolQuery::Open(pool, &openEnded)->Close(1);
}

TEST_F(PoolQueryTest, AFetchTimeOutOutsideItsRangeIsRefused) {
  QueryExpression expression;
  KQPoolQuery* query = KQPoolQuery::Open(pool, &expression);
  // Timeouts below -1 or above 600000 are refused, while -1, 0 and 600000 are accepted; with
  // nothing indexed every accepted fetch gives the end at once.
  for (int timeout : {-2, 600001}) {
    EXPECT_THROW(query->FetchResult(timeout), KQOutOfBoundsException) << timeout;
  }
  for (int timeout : {-1, 0, 600000}) {
    std::unique_ptr<KQQueryResult> result(query->FetchResult(timeout));
    EXPECT_EQ(querytest::kEnd, result->GetResultCode()) << timeout;
  }
  query->Close(1);
}

TEST_F(PoolQueryTest, APoolWithAnOpenQueryRefusesToClose) {
  QueryExpression expression;
  KQPoolQuery* query = KQPoolQuery::Open(pool, &expression);
  // The time-range query also holds the pool open.
  KQQuery* older = KQQuery::Open(pool, 0, -1, nullptr);
  try {
    pool->Close(1);
    ADD_FAILURE() << "closed while in use";
  } catch (KQInUseException& e) {
    EXPECT_EQ("KQPool still in use", messageOf(e));
  }
  query->Close(1);
  // With the pool query closed, the older time-range query still keeps the pool from closing.
  EXPECT_THROW(pool->Close(1), KQInUseException);
  older->Close(1);
}

// A cluster that fails in the middle: that fetch fails, the other cluster's
// results wait, and the cluster that failed is asked again next time.
TEST_F(PoolQueryTest, AClusterThatFailsMidQueryFailsTheFetchAndIsAskedAgain) {
  indexClip(set.cluster(0), "a100", 100);
  indexClip(set.cluster(1), "b200", 200);
  // Cluster 1 closes its connection on every query message, so the fetch fails although cluster 0
  // has a100 ready.
  set.cluster(1).addRule(Rule::on(kMsgQuery, kQueryOpcode).close());
  QueryExpression expression;
  KQPoolQuery* query = KQPoolQuery::Open(pool, &expression);
  try {
    fetch(query);
    ADD_FAILURE() << "the closed connection went unnoticed";
  } catch (KQNetworkException& e) {
    const std::string trace = traceOf(e);
    EXPECT_NE(std::string::npos, trace.find("QueryTransaction.fetch")) << trace;
    EXPECT_NE(std::string::npos, trace.find("KQPoolQuery::FetchResult(2000)")) << trace;
  }
  // Cluster 1 is asked again, and the rule closes the connection again.
  EXPECT_THROW(fetch(query), KQNetworkException) << "the failed cursor is asked again";
  query->Close(1);
}

// A cluster that never ends: every fetch hands out one result, none waits
// for more, and the close returns with the cluster still sending.
TEST_F(PoolQueryTest, AClusterThatKeepsAnsweringIsReadOneReplyPerFetch) {
  set.cluster(0).addRule(Rule::on(kMsgQuery, kQueryOpcode).reply(endlessResults(1)));
  // Failover is chosen for this test only; the next fixture constructor sets replication again.
  ClusterCloud::SetMulticlusterQueryStrategy(ClusterCloud::kFailoverStrategy);
  QueryExpression expression;
  KQPoolQuery* query = KQPoolQuery::Open(pool, &expression);
  // Twenty fetches read one result each with timestamps 1 to 20, and the end is never reached.
  for (long i = 1; i <= 20; ++i) {
    const Fetched result = fetch(query);
    EXPECT_EQ(testcluster::kQueryResultClip, result.code);
    EXPECT_EQ(i, result.timestamp);
  }
  // Close returns while the cluster still has more to send.
  query->Close(1);
}

// A reply that reports a federation the client did not know: the cluster
// is refreshed into its federation and the query ends with the abort code,
// which every later fetch repeats without asking a cluster.
TEST_F(PoolQueryTest, AFederationChangeMetDuringAFetchEndsTheQueryWithAbort) {
  indexClip(set.cluster(0), "a100", 100);
  ClusterCloud::SetMulticlusterQueryStrategy(ClusterCloud::kFailoverStrategy);
  set.federate(2, {0, 1});
  QueryExpression expression;
  KQPoolQuery* query = KQPoolQuery::Open(pool, &expression);
  // The first fetch already ends with the abort code, without handing out a100.
  EXPECT_EQ(querycursors::kAbort, fetch(query).code);
  size_t discoveries = 0;
  // Counts the federation discovery packets cluster 0 received; exactly one shows the cluster was
  // refreshed.
  for (const testcluster::RecordedPacket& packet : set.cluster(0).received()) {
    discoveries += packet.messageId() == testcluster::kMsgZad &&
                   packet.packet.getInt(testcluster::kFieldZadOpcode, -1) == testcluster::kZadFederationDiscovery;
  }
  EXPECT_EQ(1u, discoveries) << "the cluster was refreshed";
  // Packet totals before the second fetch; unchanged totals prove the repeated abort asked no
  // cluster.
  const size_t received = set.cluster(0).received().size() + set.cluster(1).received().size();
  EXPECT_EQ(querycursors::kAbort, fetch(query).code);
  EXPECT_EQ(received, set.cluster(0).received().size() + set.cluster(1).received().size());
  query->Close(1);
}

// Code 5 is the cluster's refusal of the query: raised, never handed out.
TEST_F(PoolQueryTest, ACodeFiveFromAClusterIsRaisedAsNotAllowed) {
  using testcluster::intField;
  // Cluster 0 answers every query with a single result packet carrying the error result code and
  // no clip.
  set.cluster(0).addRule(Rule::on(kMsgQuery, kQueryOpcode)
                             .reply(Reply::packet(WirePacket{
                                 intField(testcluster::kFieldMessageId, kMsgQuery),
                                 intField(testcluster::kFieldQueryOpcode, testcluster::kQueryResultOpcode),
                                 intField(testcluster::kFieldQueryResultCode, testcluster::kQueryResultError)})));
  QueryExpression expression;
  KQPoolQuery* query = KQPoolQuery::Open(pool, &expression);
  EXPECT_THROW(fetch(query), KQNotAllowedException);
  query->Close(1);
}

// ---- The time-range query ----------------------------------------------------------------

TEST_F(PoolQueryTest, ATimeRangeQueryNeedsClipEnumerationAllowed) {
  // Every cluster forbids clip enumeration, so opening a time-range query must throw
  // KQNotAllowedException.
  for (size_t i = 0; i < set.size(); ++i) {
    set.cluster(i).engine().setCapabilities("<capabilities><clip-enumeration allowed=\"false\"/></capabilities>");
  }
  try {
    KQQuery::Open(pool, 0, -1, nullptr)->Close(1);
    ADD_FAILURE() << "opened";
  } catch (KQNotAllowedException& e) {
    // A null text shows up as NULL in the trace.
    EXPECT_NE(std::string::npos, traceOf(e).find("KQQuery.Open(pool,0,-1,NULL)")) << traceOf(e);
  }
}

TEST_F(PoolQueryTest, TheTimeRangeQueryMergesTheClustersAndKeepsItsEnd) {
  indexClip(set.cluster(0), "a300", 300);
  indexClip(set.cluster(1), "b200", 200);
  KQStringBuffer text("for the trace");
  KQQuery* query = KQQuery::Open(pool, 0, -1, &text);
  std::vector<std::pair<std::string, long>> results;
  int code = 0;
  for (int i = 0; i < kMaxFetches; ++i) {
    KQClipGuid clip;
    long timestamp = -1;
    code = query->FetchResult(clip, timestamp, kFetchTimeout);
    if (code == querytest::kEnd) {
      // The end comes with timestamp 0.
      EXPECT_EQ(0, timestamp);
      break;
    }
    results.emplace_back(clip.toString(), timestamp);
  }
  // b200 from cluster 1 comes before a300 from cluster 0, since results are merged by time, not by
  // cluster.
  EXPECT_EQ((std::vector<std::pair<std::string, long>>{{clipNamed("b200"), 200}, {clipNamed("a300"), 300}}), results);
  KQClipGuid clip;
  long timestamp = -1;
  // A fetch after the end gives the end code again.
  EXPECT_EQ(querytest::kEnd, query->FetchResult(clip, timestamp, kFetchTimeout));
  query->Close(1);

  // Start -1 and stop -2 are refused as not valid, and start equal to stop as start >= stop.
  struct Case {
    long start;
    long stop;
    std::string message;
  } refused[] = {{-1, 10, "Parameter error (not valid)"},
                 {0, -2, "Parameter error (not valid)"},
                 {7, 7, "Parameter error (start >= stop)"}};
  for (const Case& c : refused) {
    try {
      KQQuery::Open(pool, c.start, c.stop, &text)->Close(1);
      ADD_FAILURE() << c.start;
    } catch (KQParameterException& e) {
      EXPECT_EQ(c.message, messageOf(e));
      // The trace repeats the start, the stop and the text buffer's contents.
      EXPECT_NE(std::string::npos, traceOf(e).find("KQQuery.Open(pool," + std::to_string(c.start) + "," +
                                                   std::to_string(c.stop) + ",for the trace)"))
          << traceOf(e);
    }
  }
}

}  // namespace
